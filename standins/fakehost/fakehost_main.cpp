// The fake host as a command-line program, for scripts (run the x64 build: it names the
// folders as a 64-bit process sees them).
//
//   tessel_fakehost install [--views both|x86|x64|none] [--layout folders|system]
//                           [--version TEXT] [--x86-support FILE] [--x64-support FILE]
//       makes a fresh fake host (clearing any earlier one). Without --x86-support or
//       --x64-support the support library of that architecture is the stand-in ncsuprt.dll
//       beside this program when it fits, else a header-only PE file.
//   tessel_fakehost clear
//       takes the fake host away, with whatever an install of the tool left.
//   tessel_fakehost snapshot
//       prints the host's registry keys and values of both views and its files.
//   tessel_fakehost package FOLDER --tool FILE --from DIR [--from DIR ...] [--stub-missing]
//       copies the tool and the files it installs into FOLDER, each from the first DIR that
//       has it; with --stub-missing, a file that no DIR has becomes a header-only PE file.
//   tessel_fakehost run PROGRAM [ARGUMENTS]
//       runs the tool ("inst" or "dinst"), prints its status text and its result box, presses
//       OK and waits for its end; exit code 0 when it showed a box and ended with 0.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fakehost.h"
#include "plainchecks.h"
#include "toolrun.h"

namespace {

using tessel_test::Utf8;

void Print(const std::wstring& text) {
  std::fputs(Utf8(text).c_str(), stdout);
  std::fflush(stdout);
}

int Usage() {
  std::fputs(
      "usage: tessel_fakehost install [--views both|x86|x64|none] [--layout folders|system] [--version TEXT]\n"
      "                               [--x86-support FILE] [--x64-support FILE]\n"
      "       tessel_fakehost clear | snapshot\n"
      "       tessel_fakehost package FOLDER --tool FILE --from DIR [--from DIR ...] [--stub-missing]\n"
      "       tessel_fakehost run PROGRAM [ARGUMENTS]\n",
      stderr);
  return 2;
}

int Install(const std::vector<std::wstring>& args) {
  std::wstring views = L"both";
  std::wstring layout = L"folders";
  std::wstring version = fake_host::kDefaultVersion;
  std::wstring x86Support;
  std::wstring x64Support;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return Usage();
    const std::wstring& value = args[i + 1];
    if (args[i] == L"--views") {
      views = value;
    } else if (args[i] == L"--layout") {
      layout = value;
    } else if (args[i] == L"--version") {
      version = value;
    } else if (args[i] == L"--x86-support") {
      x86Support = value;
    } else if (args[i] == L"--x64-support") {
      x64Support = value;
    } else {
      return Usage();
    }
    ++i;
  }
  fake_host::Setup setup;
  if (layout == L"system") {
    setup = fake_host::SystemFolderLayout(version);
  } else if (layout == L"folders") {
    setup = fake_host::BothViews(version);
  } else {
    return Usage();
  }
  if (views == L"x86" || views == L"none") setup.x64 = fake_host::NoHostView();
  if (views == L"x64" || views == L"none") setup.x86 = fake_host::NoHostView();
  if (views != L"both" && views != L"x86" && views != L"x64" && views != L"none") return Usage();
  setup.x86Support = x86Support;
  setup.x64Support = x64Support;
  std::wstring error;
  if (!fake_host::Install(setup, &error)) {
    Print(L"fake host: " + error + L"\n");
    return 1;
  }
  Print(fake_host::Snapshot());
  return 0;
}

int Package(const std::vector<std::wstring>& args) {
  if (args.empty()) return Usage();
  const std::wstring folder = args[0];
  std::wstring tool;
  std::vector<std::wstring> sources;
  bool stubMissing = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == L"--stub-missing") {
      stubMissing = true;
    } else if (i + 1 < args.size() && args[i] == L"--tool") {
      tool = args[++i];
    } else if (i + 1 < args.size() && args[i] == L"--from") {
      sources.push_back(args[++i]);
    } else {
      return Usage();
    }
  }
  if (tool.empty()) return Usage();
  std::vector<std::wstring> stubbed;
  std::wstring error;
  if (!fake_host::MakePackage(folder, tool, sources, stubMissing, &stubbed, &error)) {
    Print(L"package: " + error + L"\n");
    return 1;
  }
  for (const auto& name : stubbed) Print(L"package: " + name + L" is a header-only stand-in\n");
  return 0;
}

int Run(const std::vector<std::wstring>& args) {
  if (args.empty()) return Usage();
  std::wstring arguments;
  for (size_t i = 1; i < args.size(); ++i) arguments += (i > 1 ? L" " : L"") + args[i];
  const fake_host::ToolRun run = fake_host::RunTool(args[0], arguments, L"", 600000);
  if (!run.started) {
    Print(L"run: " + args[0] + L" does not start\n");
    return 1;
  }
  Print(L"status text:\n" + run.statusText + L"\n");
  if (run.boxSeen) Print(L"result box: \"" + run.box.text + L"\" (caption \"" + run.box.caption + L"\")\n");
  Print(run.ended ? L"the tool ended with " + std::to_wstring(run.exitCode) + L"\n" : L"the tool did not end\n");
  return run.boxSeen && run.ended && run.exitCode == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring command = argv[1];
  const std::vector<std::wstring> args(argv + 2, argv + argc);
  if (command == L"install") return Install(args);
  if (command == L"clear") return fake_host::Clear() ? 0 : 1;
  if (command == L"snapshot") {
    Print(fake_host::Snapshot());
    return 0;
  }
  if (command == L"package") return Package(args);
  if (command == L"run") return Run(args);
  return Usage();
}
