// The stand-in host CSP as a command-line program.
//
//   standin_host tables BUILD.dll FOLDER [--exit-loaded]
//     installs the build into FOLDER as "Tessel.dll", loads it and lists the tables that its
//     exports hand out, by name and by ordinal; --exit-loaded ends the process with the
//     plug-in still loaded, as a host process that never unloads its readers does.
#include <windows.h>

#include <cstdio>
#include <string>

#include "hostcodes.h"
#include "standinhost.h"

namespace {

using standin_host::HostTable;
using standin_host::ReaderKind;
using standin_host::StandinHost;

int Usage() {
  std::fprintf(stderr, "usage: standin_host tables BUILD.dll FOLDER [--exit-loaded]\n");
  return 2;
}

void PrintTable(StandinHost& host, ReaderKind kind) {
  const auto exp = standin_host::ExportOf(kind);
  const HostTable* byName = host.Table(kind);
  const HostTable* byOrdinal = host.TableByOrdinal(kind);
  std::printf("%s: %s (ordinal %u)", standin_host::Narrow(standin_host::KindName(kind)).c_str(), exp.name,
              static_cast<unsigned>(exp.ordinal));
  if (byName == nullptr && byOrdinal == nullptr) {
    std::printf(": not exported\n");
    return;
  }
  if (byName != byOrdinal) {
    std::printf(": the name and the ordinal give different tables\n");
    return;
  }
  std::printf(": header %llu bytes, %llu entries\n", static_cast<unsigned long long>(byName->table_size),
              static_cast<unsigned long long>(byName->count));
  const auto base = reinterpret_cast<uintptr_t>(host.Module());
  for (uintptr_t i = 0; i < byName->count; ++i) {
    const auto& e = byName->entries[i];
    const wchar_t* name = host_function_name(e.code);
    std::printf("  0x%04llX %-32s handler at +0x%llX\n", static_cast<unsigned long long>(e.code),
                name ? standin_host::Narrow(name).c_str() : "(unknown code)",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(e.handler) - base));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || std::wstring(argv[1]) != L"tables") return Usage();
  const bool exitLoaded = argc > 4 && std::wstring(argv[4]) == L"--exit-loaded";
  if (!StandinHost::Install(argv[2], argv[3])) {
    std::fprintf(stderr, "cannot install %s into %s\n", standin_host::Narrow(argv[2]).c_str(),
                 standin_host::Narrow(argv[3]).c_str());
    return 1;
  }
  StandinHost host(argv[3]);
  if (!host.Load()) return 1;
  std::printf("%s\n", standin_host::Narrow(host.ModulePath()).c_str());
  for (ReaderKind kind : {ReaderKind::Token, ReaderKind::TokenGroup, ReaderKind::Hdimage, ReaderKind::Hsm}) {
    PrintTable(host, kind);
  }
  std::fflush(stdout);
  if (exitLoaded) ExitProcess(host.FailureCount() == 0 ? 0 : 1);
  host.Unload();
  return host.FailureCount() == 0 ? 0 : 1;
}
