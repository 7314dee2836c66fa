// TesselVTAuto.exe of the x86 tree, the deliverable itself, run with "inst" and "dinst" on a
// fake host of 64-bit Windows with both registry views: the files it leaves in the host's
// folders and the common application data folder, its registry entries in both views, its
// status text and result box, and a host left as it was after "dinst". The 32-bit tool runs
// under WOW64 (in the x86 stage's Wine prefix, under emulation); this 64-bit program makes the
// fake host, starts the tool as a child process, answers its result box from outside and looks
// at both views and the real system folders, with no WOW64 redirection of its own in the way.
//
//   setuptool_x86_check.exe X86_BIN   (X86_BIN: the x86 tree's bin folder, a Windows path)
//
// Each tool run costs about a minute under emulation and has a time limit of its own. The
// program names every check, prints each failed one with "FAILED" and ends with
// "PASSED: n checks" or "FAILED: ...", as the x86 stage (tools/run-x86-stage) expects.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include "fakehost.h"
#include "installtexts.h"
#include "plainchecks.h"
#include "testfiles.h"
#include "toolrun.h"

namespace {

static_assert(sizeof(void*) == 8, "the fake host's folders and views are named as a 64-bit program sees them");

using fake_host::Arch;
using fake_host::View;

// About a minute under emulation, several on a busy machine: the limit only ends a hang.
constexpr DWORD kToolLimitMilliseconds = 900000;

const wchar_t kWorkFolder[] = L"C:\\TesselX86Setup";
const wchar_t kPackage[] = L"C:\\TesselX86Setup\\package";
const wchar_t kNoTokensState[] = L"C:\\TesselX86Setup\\no-tokens.state";
const wchar_t kCurrentVersion[] = L"SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion";
const wchar_t kVendorX86[] = L"HalvardTessel4200FlexCSP11Win32.dll";
const wchar_t kVendorX64[] = L"HalvardTessel4200FlexCSP11x64.dll";

using install_texts::kInstalled;
using install_texts::kInstallStatusBothViews;
using install_texts::kRemoved;
using install_texts::kRemoveStatusBothViews;
using tessel_test::Utf8;
using Checks = tessel_test::PlainChecks;

// Passed checks are listed too: a run takes minutes.
Checks g_checks(true);

void Note(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// ---- Files and registry values as this 64-bit program sees them.

// The PE optional header's magic of a file: PE32 (x86) or PE32+ (x64); None otherwise.
Arch ArchitectureOf(const std::wstring& path) {
  const std::vector<unsigned char> bytes = tessel_test::ReadFileBytes(path);
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return Arch::None;
  const uint32_t pe = bytes[60] | (bytes[61] << 8) | (bytes[62] << 16) | (static_cast<uint32_t>(bytes[63]) << 24);
  if (pe > bytes.size() || bytes.size() - pe < 26 || bytes[pe] != 'P' || bytes[pe + 1] != 'E') return Arch::None;
  const unsigned magic = bytes[pe + 24] | (bytes[pe + 25] << 8);
  return magic == 0x10B ? Arch::X86 : magic == 0x20B ? Arch::X64 : Arch::None;
}

const char* ArchName(Arch arch) { return arch == Arch::X86 ? "PE32" : arch == Arch::X64 ? "PE32+" : "no PE image"; }

using fake_host::DwordValue;
using fake_host::KeyExists;
using fake_host::ReadValue;
using fake_host::RegValue;
using fake_host::StringValue;

const char* ViewName(View view) { return view == View::X64 ? "64-bit view" : "32-bit view"; }

std::string Describe(const RegValue& value) {
  if (!value.present) return "no such value";
  if (value.type == REG_SZ) {
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    for (wchar_t& unit : text) {
      if (unit == 0) unit = L'|';  // the terminating zero shows
    }
    return "REG_SZ \"" + Utf8(text) + "\" (" + std::to_string(value.data.size()) + " bytes)";
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    return "REG_DWORD " + std::to_string(value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                         (static_cast<uint32_t>(value.data[3]) << 24));
  }
  return "type " + std::to_string(value.type) + ", " + std::to_string(value.data.size()) + " bytes";
}

void CheckValue(View view, const wchar_t* subKey, const wchar_t* name, const RegValue& expected) {
  const RegValue actual = ReadValue(view, std::wstring(kCurrentVersion) + L"\\" + subKey, name);
  g_checks.That(fake_host::SameValue(actual, expected),
                std::string(ViewName(view)) + ": " + Utf8(subKey) + " \"" + Utf8(name) + "\" is " + Describe(expected),
                "found " + Describe(actual));
}

// ---- The tool, run from outside with one time limit for the whole run.

using fake_host::ToolRun;

ToolRun RunTool(const std::wstring& tool, const wchar_t* arguments) {
  const ULONGLONG start = GetTickCount64();
  const ToolRun run = fake_host::RunTool(tool, arguments, kWorkFolder, kToolLimitMilliseconds);
  Note("   TesselVTAuto.exe " + Utf8(arguments) + ": " + std::to_string((GetTickCount64() - start) / 1000) + " s");
  return run;
}

// What a run shows and how it ends.
bool CheckRun(const ToolRun& run, const wchar_t* boxText, const wchar_t* statusText) {
  if (!g_checks.That(run.started, "the tool starts")) return false;
  const std::string limit = "not within " + std::to_string(kToolLimitMilliseconds / 1000) + " s";
  if (!g_checks.That(run.boxSeen, "a result box", limit)) return false;
  g_checks.Equal(run.box.text, boxText, "result box text");
  g_checks.Equal(run.box.caption, L"TesselVTAuto", "result box caption");
  g_checks.Equal(run.statusText, statusText, "status text");
  g_checks.That(run.ended, "the tool ends after the box", limit);
  return g_checks.That(run.ended && run.exitCode == 0, "exit code 0", "exit code " + std::to_string(run.exitCode));
}

// ---- The host layouts.

struct Layout {
  const char* name;
  fake_host::Setup host;
  // Where the plug-in builds go, as this program names the files, and the path that each
  // view's AppPath entry "tessel.dll" names, as the 32-bit tool names it.
  std::wstring x86Plugin;
  std::wstring x64Plugin;
  std::wstring x86Registered;
  std::wstring x64Registered;
};

std::vector<Layout> Layouts() {
  const std::wstring system = fake_host::kSystemFolder;
  const std::wstring wow64 = fake_host::kWow64SystemFolder;
  const std::wstring x86Folder = fake_host::kX86Folder;
  const std::wstring x64Folder = fake_host::kX64Folder;
  // Both views register the support library in the system folder; for the 32-bit tool that
  // name leads to the WOW64 system folder unless it turns redirection off.
  return {
      {"system layout", fake_host::SystemFolderLayout(L"4.0.10"), wow64 + L"\\Tessel.dll", system + L"\\Tessel.dll",
       L"C:\\Windows\\system32\\Tessel.dll", L"C:\\Windows\\system32\\Tessel.dll"},
      {"folders layout", fake_host::BothViews(L"4.0.10"), x86Folder + L"\\Tessel.dll", x64Folder + L"\\Tessel.dll",
       x86Folder + L"\\Tessel.dll", x64Folder + L"\\Tessel.dll"},
  };
}

bool ContainsIgnoringCase(std::wstring text, const std::wstring& lowerPiece) {
  for (wchar_t& unit : text) unit = static_cast<wchar_t>(std::towlower(unit));
  return text.find(lowerPiece) != std::wstring::npos;
}

void CheckInstalled(const Layout& layout) {
  const std::wstring package = kPackage;
  const std::wstring common = fake_host::CommonAppDataFolder() + L"\\";
  struct Placed {
    std::wstring file;
    const wchar_t* source;
  };
  const Placed placed[] = {
      {layout.x86Plugin, L"Tessel40Win32.dll"},
      {layout.x64Plugin, L"Tessel40x64.dll"},
      {common + kVendorX86, kVendorX86},
      {common + kVendorX64, kVendorX64},
  };
  for (const auto& p : placed) {
    bool exists = false;
    const std::vector<unsigned char> bytes = tessel_test::ReadFileBytes(p.file, &exists);
    g_checks.That(exists && bytes == tessel_test::ReadFileBytes(package + L"\\" + p.source),
                  Utf8(p.file) + " is the package's " + Utf8(p.source),
                  exists ? std::to_string(bytes.size()) + " bytes of something else" : "no such file");
  }
  for (View view : {View::X86, View::X64}) {
    const std::wstring& registered = view == View::X64 ? layout.x64Registered : layout.x86Registered;
    CheckValue(view, L"AppPath\\tessel.dll", L"", StringValue(registered));
    CheckValue(view, L"KeyCarriers\\Tessel", L"DLL", StringValue(L"Tessel.dll"));
    CheckValue(view, L"KeyDevices\\TESSEL", L"DLL", StringValue(L"Tessel.dll"));
    CheckValue(view, L"KeyDevices\\TESSEL", L"Group", DwordValue(1));
    for (const wchar_t* subKey : {L"KeyDevices\\TESSEL\\PNP Tessel", L"KeyDevices\\TESSEL\\PNP Tessel\\Default"}) {
      g_checks.That(KeyExists(view, std::wstring(kCurrentVersion) + L"\\" + subKey),
                    std::string(ViewName(view)) + ": " + Utf8(subKey) + " exists");
    }
  }
}

void CheckLayout(const Layout& layout, const std::wstring& x86Bin) {
  Checks::Scope scope(g_checks, layout.name);
  fake_host::Setup host = layout.host;
  // Real support libraries of each architecture, so that the tool reads real PE headers.
  host.x86Support = x86Bin + L"\\" + fake_host::kSupportLibraryName;
  host.x64Support = tessel_test::ProgramFolder() + L"\\" + fake_host::kSupportLibraryName;
  std::wstring error;
  if (!g_checks.That(fake_host::Install(host, &error), "fake host installed", Utf8(error))) return;
  const std::wstring before = fake_host::Snapshot();
  g_checks.That(!ContainsIgnoringCase(before, L"tessel"), "no reader installed before the run", Utf8(before));
  const std::wstring tool = std::wstring(kPackage) + L"\\TesselVTAuto.exe";
  {
    Checks::Scope run(g_checks, "inst");
    if (!CheckRun(RunTool(tool, L"inst"), kInstalled, kInstallStatusBothViews)) return;
    CheckInstalled(layout);
  }
  {
    Checks::Scope run(g_checks, "dinst");
    CheckRun(RunTool(tool, L"dinst"), kRemoved, kRemoveStatusBothViews);
    const std::wstring after = fake_host::Snapshot();
    g_checks.That(after == before, "the fake host is as it was before the install",
                  "before:\n" + Utf8(before) + "after:\n" + Utf8(after));
  }
}

// The prefix is the x86 stage's, shared with the x86 reader check, which installs both x86
// plug-in builds in the WOW64 system folder and registers them in the 32-bit view.
void ClearEarlierRuns() {
  const std::wstring wow64 = fake_host::kWow64SystemFolder;
  g_checks.That(fake_host::Clear() && tessel_test::DeletePath(wow64 + L"\\Tessel36Win32") &&
                    tessel_test::DeletePath(L"C:\\TesselX86") && tessel_test::DeletePath(kWorkFolder),
                "what earlier runs left in the prefix is cleared");
}

bool MakePackage(const std::wstring& x86Bin) {
  Checks::Scope scope(g_checks, "package");
  // x86 files from the x86 tree, x64 files from this (x64) tree; the tool's auxiliary library
  // comes from beside the tool.
  std::wstring error;
  if (!g_checks.That(fake_host::MakePackage(kPackage, x86Bin + L"\\TesselVTAuto.exe",
                                            {x86Bin, tessel_test::ProgramFolder()}, false, nullptr, &error),
                     "made from the x86 and x64 trees", Utf8(error))) {
    return false;
  }
  bool ok = g_checks.That(ArchitectureOf(std::wstring(kPackage) + L"\\TesselVTAuto.exe") == Arch::X86,
                          "TesselVTAuto.exe is PE32");
  for (const auto& file : fake_host::PackageFiles()) {
    const Arch found = ArchitectureOf(std::wstring(kPackage) + L"\\" + file.name);
    ok = g_checks.That(found == file.arch, Utf8(file.name) + " is " + ArchName(file.arch), ArchName(found)) && ok;
  }
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: setuptool_x86_check X86_BIN_FOLDER\nFAILED: no x86 tree named\n");
    return 2;
  }
  const std::wstring x86Bin = argv[1];
  Note("The x86 setup tool TesselVTAuto.exe, \"inst\" and \"dinst\" on a fake host of 64-bit Windows");
  ClearEarlierRuns();
  // The tool's token page lists the tokens at start: none, so that it shows no box of its own.
  tessel_test::CreateDirectories(kWorkFolder);
  SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kNoTokensState);
  if (MakePackage(x86Bin)) {
    for (const Layout& layout : Layouts()) CheckLayout(layout, x86Bin);
  }
  fake_host::Clear();
  tessel_test::DeletePath(kWorkFolder);
  return g_checks.Finish();
}
