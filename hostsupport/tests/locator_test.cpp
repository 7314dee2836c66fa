// Finding and loading the support library: the whole search as one table of cases, and the
// locator's pieces.
//
// Each case of the search runs in a fresh process: a copy of this program, started with
// --hostsupport-probe=<file>, takes one reference with sup_lib_load and writes the status and
// the loaded file's path into <file>. The copy is the "plug-in": its own AppPath entry is
// named by its file name, its folder is its own folder.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "hostsupport_fixture.h"
#include "kernelcalls.h"
#include "sup_lib.h"
#include "variants/sup_lib_variants.h"
#include "testfiles.h"

using namespace hostsupport_test;

namespace {

// The rest of the command line after this flag is taken as the output file, so RunProbe always
// puts the flag last, after --no-search-flags.
constexpr wchar_t kProbeFlag[] = L"--hostsupport-probe=";
// Before the probe flag: the probe plays a system whose LoadLibraryExW has no search flags.
constexpr wchar_t kNoSearchFlags[] = L"--no-search-flags";
// The copy's file name, which is also the subkey of its own AppPath entry, since that entry is
// named by the program's file name.
constexpr wchar_t kProbeName[] = L"probe.exe";

// Child side: runs before the test framework starts when the flag is on the command line.
bool RunProbeWhenAsked() {
  // Runs during static initialisation, before main, so it searches the raw command line instead of
  // parsed arguments; in the parent process it finds nothing and returns false.
  const wchar_t* flag = std::wcsstr(GetCommandLineW(), kProbeFlag);
  if (!flag) return false;
  // Everything after the flag is the path, quoted or not: for
  // `--hostsupport-probe="C:\t\probe.txt"` the tail is `"C:\t\probe.txt"`, and the next two lines
  // reduce it to `C:\t\probe.txt`.
  std::wstring output = flag + std::wcslen(kProbeFlag);
  while (!output.empty() && (output.back() == L' ' || output.back() == L'"')) output.pop_back();
  if (!output.empty() && output.front() == L'"') output.erase(0, 1);
  // Clearing this cache before the single load below is how the probe plays a system without the
  // search flags; it has to happen before sup_lib_load runs.
  if (std::wcsstr(GetCommandLineW(), kNoSearchFlags)) tessel::kernel_add_dll_directory_cache = 0;

  // Status 0 means a library was bound, and only then is sup_lib_handle read; on any other status
  // the path written is empty.
  const uint32_t status = sup_lib_load();
  const std::wstring loaded = status == 0 ? ModulePath(sup_lib_handle) : std::wstring();
  // The file holds the decimal status, a newline and the path, as UTF-16 without a terminator;
  // RunProbe parses exactly this layout.
  const std::wstring text = std::to_wstring(status) + L"\n" + loaded;
  tessel_test::WriteFileBytes(output, text.c_str(), text.size() * sizeof(wchar_t));
  // Ends the child here so the test framework never starts in it; the exit code is always 0, and
  // the parent reads only the file.
  ExitProcess(0);
}

// The initialiser is what runs the probe in a child; the value itself is never read.
[[maybe_unused]] const bool g_probeRan = RunProbeWhenAsked();

// ran stays false when the child could not be started or left no usable file; status and loaded
// are then meaningless.
struct ProbeResult {
  bool ran = false;
  uint32_t status = 0;
  std::wstring loaded;
};

// Starts the copy of this program with the probe flag and reads back what it wrote; every failure
// returns a result with ran false.
ProbeResult RunProbe(const std::wstring& program, const std::wstring& currentDirectory, const std::wstring& output,
                     bool searchFlags) {
  ProbeResult result;
  // Removes the previous run's file first, so a child that fails to write cannot leave an earlier
  // case's answer to be read.
  tessel_test::DeletePath(output);
  // For example `"<root>\own\probe.exe" --no-search-flags --hostsupport-probe="<root>\probe.txt"`,
  // with the probe flag last as the child requires.
  std::wstring commandLine = L"\"" + program + L"\" " + (searchFlags ? L"" : std::wstring(kNoSearchFlags) + L" ") +
                             kProbeFlag + L"\"" + output + L"\"";
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  // CreateProcessW may modify the command line, hence the writable buffer; the environment is
  // inherited, so the child sees the PATH and HOSTSUP_LIB that the test set.
  if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      currentDirectory.c_str(), &startup, &process)) {
    return result;
  }
  // A child that hangs for 60 seconds is killed; it then usually has no file, and the result
  // reports ran false.
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  bool exists = false;
  const std::vector<unsigned char> bytes = tessel_test::ReadFileBytes(output, &exists);
  if (!exists) return result;
  // The bytes are read as UTF-16 units; an odd trailing byte is dropped by the integer division.
  std::wstring content(bytes.size() / sizeof(wchar_t), L'\0');
  if (!content.empty()) std::memcpy(&content[0], bytes.data(), content.size() * sizeof(wchar_t));
  const size_t newline = content.find(L'\n');
  // Without the newline the file is incomplete, so the run counts as not having happened.
  if (newline == std::wstring::npos) return result;
  result.ran = true;
  result.status = static_cast<uint32_t>(std::wcstoul(content.substr(0, newline).c_str(), nullptr, 10));
  result.loaded = content.substr(newline + 1);
  return result;
}

// Where: the copy of the library a case expects to be loaded, or None when the load must fail.
enum class Where { Own, Lib, System, None };
// OwnEntry: how WriteOwnEntry writes the probe's own AppPath entry.
enum class OwnEntry { Exact, OtherCase, Missing, OtherPath, TooLong, NotString };
// LibEntry: how WriteLibraryEntry writes the library's AppPath entry.
enum class LibEntry { Path, Missing, Empty, Relative, NotString, Expandable, Unterminated };

// Only for failure messages.
const char* Describe(Where where) {
  switch (where) {
    case Where::Own: return "own folder";
    case Where::Lib: return "folder of the library's entry";
    case Where::System: return "system folder";
    case Where::None: return "nothing";
  }
  return "?";
}

// One row of the search table: the registry state, where copies are placed, and the expected
// source for each host version, chosen at compile time by kHostVersion36.
struct SearchCase {
  const char* name;
  OwnEntry own;
  LibEntry lib;
  bool deepOwnFolder;  // own folder + "\ncsuprt.dll" longer than 259 units
  bool inOwn, inLib, inSystem;  // where copies of the library are placed
  Where host40;
  Where host36;
};

// Decoys sit in the current directory and in a folder on PATH in every case: no case may load
// them.
const SearchCase kSearchCases[] = {
    {"own entry exact, library entry read", OwnEntry::Exact, LibEntry::Path, false, true, true, true, Where::Lib,
     Where::Lib},
    {"own entry in other letter case", OwnEntry::OtherCase, LibEntry::Path, false, true, true, true, Where::Lib,
     Where::Lib},
    {"own entry missing", OwnEntry::Missing, LibEntry::Path, false, true, true, true, Where::Own, Where::Own},
    {"own entry names another path", OwnEntry::OtherPath, LibEntry::Path, false, true, true, true, Where::Own,
     Where::Own},
    {"own entry too long", OwnEntry::TooLong, LibEntry::Path, false, true, true, true, Where::Own, Where::Own},
    {"own entry not a string", OwnEntry::NotString, LibEntry::Path, false, true, true, true, Where::Own, Where::Own},
    {"library entry missing", OwnEntry::Exact, LibEntry::Missing, false, false, true, true, Where::None,
     Where::System},
    {"library entry missing, own folder has the library", OwnEntry::Exact, LibEntry::Missing, false, true, true,
     false, Where::Own, Where::Own},
    {"library entry empty", OwnEntry::Exact, LibEntry::Empty, false, false, true, true, Where::None, Where::System},
    {"library entry a relative path", OwnEntry::Exact, LibEntry::Relative, false, false, true, true, Where::None,
     Where::System},
    {"library entry not a string", OwnEntry::Exact, LibEntry::NotString, false, false, true, true, Where::None,
     Where::System},
    {"library entry expandable", OwnEntry::Exact, LibEntry::Expandable, false, true, true, true, Where::Lib,
     Where::Lib},
    {"library entry stored without terminator", OwnEntry::Exact, LibEntry::Unterminated, false, true, true, true,
     Where::Lib, Where::Lib},
    {"library absent at the entry's path", OwnEntry::Exact, LibEntry::Path, false, true, false, true, Where::None,
     Where::None},
    {"library absent in the own folder", OwnEntry::Missing, LibEntry::Path, false, false, true, true, Where::None,
     Where::None},
    {"own folder path too long", OwnEntry::Missing, LibEntry::Path, true, false, true, true, Where::System,
     Where::System},
    {"bare name, library only in the current directory and on PATH", OwnEntry::Missing, LibEntry::Path, true, false,
     true, false, Where::None, Where::None},
};

// Each test gets a fresh temporary root holding the folders own, lib, cwd and pathdir; a further
// copy may go into the real system folder.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    systemCopy_ = std::wstring(system, n) + L"\\" + kLibraryName;
    // A copy left in the system folder by an earlier run would change the outcome, so it is
    // removed before any case.
    tessel_test::DeletePath(systemCopy_);
    for (const wchar_t* folder : {L"own", L"lib", L"cwd", L"pathdir"}) {
      ASSERT_TRUE(tessel_test::CreateDirectories(root_ / folder));
    }
    // These copies stay for the whole test, and no row expects either of them to be loaded.
    ASSERT_TRUE(CopyStandinTo(root_ / L"cwd\\ncsuprt.dll"));
    ASSERT_TRUE(CopyStandinTo(root_ / L"pathdir\\ncsuprt.dll"));
    // The copy of this program is the plug-in whose own folder is root\own.
    ASSERT_TRUE(CopyFileW(OwnPath().c_str(), (root_ / L"own\\probe.exe").c_str(), FALSE));
  }
  void TearDown() override {
    // Also runs when an ASSERT aborts a case midway, so no copy in the system folder and no
    // AppPath entry outlives the test.
    tessel_test::DeletePath(systemCopy_);
    DeleteAppPath(kProbeName);
    DeleteAppPath(kLibraryName);
  }

  // A folder whose path is 248 units long: the program's path fits 259 units, the library's
  // path beside it does not.
  std::wstring DeepFolder() {
    std::wstring folder = root_.path() + L"\\deep";
    // Adds pieces of at most 100 units, each after a separator, sizing the last so the total
    // reaches 248. With 248 units, "\probe.exe" gives 258 units, within 259, while "\ncsuprt.dll"
    // gives 260, beyond it.
    while (folder.size() < 248) {
      const size_t part = std::min<size_t>(100, 248 - folder.size() - 1);
      if (part == 0) break;
      folder += L"\\" + std::wstring(part, L'd');
    }
    return folder;
  }

  // Returns false when the entry could not be written, which the caller turns into a failed
  // ASSERT.
  bool WriteOwnEntry(OwnEntry kind, const std::wstring& program) {
    switch (kind) {
      case OwnEntry::Exact: return SetAppPathString(kProbeName, program);
      case OwnEntry::OtherCase: {
        std::wstring upper = program;
        // Uppercases the path in place; a path with nothing to uppercase would equal the exact
        // case and test nothing, so the method reports false.
        CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
        return upper != program && SetAppPathString(kProbeName, upper);
      }
      case OwnEntry::Missing: return true;
      // Names a probe.exe in the lib folder, a different path from the running copy's.
      case OwnEntry::OtherPath: return SetAppPathString(kProbeName, root_ / L"lib\\probe.exe");
      // The 300 trailing spaces make the value too long; the table expects this to be treated like
      // a missing entry, so the library comes from the own folder.
      case OwnEntry::TooLong: return SetAppPathString(kProbeName, program + std::wstring(300, L' '));
      case OwnEntry::NotString:
        // Same text with its terminator, stored under the binary type.
        return SetAppPathValue(kProbeName, REG_BINARY, program.c_str(),
                               static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    }
    return false;
  }

  bool WriteLibraryEntry(LibEntry kind) {
    const std::wstring path = root_ / L"lib\\ncsuprt.dll";
    switch (kind) {
      case LibEntry::Path: return SetAppPathString(kLibraryName, path);
      case LibEntry::Missing: return true;
      case LibEntry::Empty: return SetAppPathString(kLibraryName, L"");
      // The bare file name, which is not an absolute path.
      case LibEntry::Relative: return SetAppPathString(kLibraryName, kLibraryName);
      case LibEntry::NotString: {
        const DWORD value = 1;
        return SetAppPathValue(kLibraryName, REG_DWORD, &value, sizeof(value));
      }
      // Expands through HOSTSUP_LIB, which DecisionTable points at the lib folder, so the entry
      // ends up naming the same file as LibEntry::Path.
      case LibEntry::Expandable: return SetAppPathString(kLibraryName, L"%HOSTSUP_LIB%\\ncsuprt.dll", REG_EXPAND_SZ);
      case LibEntry::Unterminated:
        // The byte count leaves out the terminator.
        return SetAppPathValue(kLibraryName, REG_SZ, path.c_str(), static_cast<DWORD>(path.size() * sizeof(wchar_t)));
    }
    return false;
  }

  // Created when the fixture is built and removed with all its content when it is destroyed.
  TempFolder root_{L"search"};
  std::wstring systemCopy_;
};

TEST_F(SearchTest, DecisionTable) {
  const std::wstring oldPath = [] {
    std::vector<wchar_t> buffer(32768);
    // If PATH does not fit the buffer, the call returns the needed size and the old PATH is
    // treated as empty; if PATH is unset it returns 0.
    const DWORD n = GetEnvironmentVariableW(L"PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), n < buffer.size() ? n : 0);
  }();
  // Puts the pathdir copy first on the PATH the child inherits.
  ScopedEnvironment path(L"PATH", (root_ / L"pathdir") + L";" + oldPath);
  ScopedEnvironment libraryFolder(L"HOSTSUP_LIB", root_ / L"lib");

  for (const auto& c : kSearchCases) {
    // Each case starts with no entries and no copies in own, lib or the system folder; only the
    // cwd and pathdir copies remain.
    DeleteAppPath(kProbeName);
    DeleteAppPath(kLibraryName);
    tessel_test::DeletePath(systemCopy_);
    tessel_test::DeletePath(root_ / L"own\\ncsuprt.dll");
    tessel_test::DeletePath(root_ / L"lib\\ncsuprt.dll");

    std::wstring ownFolder = root_ / L"own";
    // Deep cases run a copy placed in the deep folder; all other cases run the copy SetUp put in
    // root\own.
    if (c.deepOwnFolder) {
      ownFolder = DeepFolder();
      ASSERT_EQ(ownFolder.size(), 248u);
      ASSERT_TRUE(tessel_test::CreateDirectories(ownFolder)) << c.name;
      ASSERT_TRUE(CopyFileW(OwnPath().c_str(), (ownFolder + L"\\" + kProbeName).c_str(), FALSE)) << c.name;
    }
    const std::wstring program = ownFolder + L"\\" + kProbeName;

    // Both entries are written before any copy, so the copies depend only on the row's flags.
    ASSERT_TRUE(WriteOwnEntry(c.own, program)) << c.name;
    ASSERT_TRUE(WriteLibraryEntry(c.lib)) << c.name;
    if (c.inOwn) {
      ASSERT_TRUE(CopyStandinTo(ownFolder + L"\\ncsuprt.dll")) << c.name;
    }
    if (c.inLib) {
      ASSERT_TRUE(CopyStandinTo(root_ / L"lib\\ncsuprt.dll")) << c.name;
    }
    if (c.inSystem) {
      ASSERT_TRUE(CopyStandinTo(systemCopy_)) << c.name;
    }

    // The same row can expect different sources for the two host versions, e.g. "library entry
    // missing" expects nothing for 4.0 and the system folder for 3.6.
    const Where expected = tessel_build::kHostVersion36 ? c.host36 : c.host40;
    std::wstring expectedPath;
    switch (expected) {
      case Where::Own: expectedPath = ownFolder + L"\\ncsuprt.dll"; break;
      case Where::Lib: expectedPath = root_ / L"lib\\ncsuprt.dll"; break;
      case Where::System: expectedPath = systemCopy_; break;
      case Where::None: break;
    }
    // Where LoadLibraryExW lacks the search flags the outcome is the same.
    for (const bool searchFlags : {true, false}) {
      const std::string name = std::string(c.name) + (searchFlags ? "" : ", no search flags");
      // The child runs with root\cwd as its current directory, so a load from the current
      // directory would show up as a wrong path.
      const ProbeResult result = RunProbe(program, root_ / L"cwd", root_ / L"probe.txt", searchFlags);
      ASSERT_TRUE(result.ran) << name;
      if (expected == Where::None) {
        // Where nothing may load, the status must be exactly 0x1002, and the message names any
        // file that was loaded instead.
        EXPECT_EQ(result.status, 0x1002u) << name << ": loaded " << result.loaded;
      } else {
        EXPECT_EQ(result.status, 0u) << name << ": expected the library from the " << Describe(expected);
        // SamePath ignores letter case, since the loaded module's path may differ in case from the
        // path built here.
        EXPECT_TRUE(SamePath(result.loaded, expectedPath))
            << name << ": expected the library from the " << Describe(expected) << ", loaded " << result.loaded;
      }
    }
    // Removes the deep tree, including its program copy and library, before the next case.
    if (c.deepOwnFolder) tessel_test::DeletePath(root_ / L"deep");
  }
}

// The locator's answers for the caller's buffer: size first, then the path.
TEST(Locator, TwoCallPatternWithTheCallersBuffer) {
  // Without the program's own entry, the locator's answer is the library name in this program's
  // folder.
  DeleteAppPath(OwnFileName());
  const std::wstring expected = OwnPath().substr(0, OwnPath().find_last_of(L'\\') + 1) + kLibraryName;
  // Sizes are in bytes, terminator included: a 40-unit path needs 82 bytes.
  const DWORD needed = static_cast<DWORD>((expected.size() + 1) * sizeof(wchar_t));

  DWORD size = 0;
  // The size query with no buffer answers 1 and reports the bytes needed.
  ASSERT_EQ(sup_lib_locate(kLibraryName, nullptr, &size), 1);
  EXPECT_EQ(size, needed);

  struct Case {
    const char* name;
    DWORD size;
    int answer;
  };
  // needed - 2 is one UTF-16 unit too small.
  const Case cases[] = {{"one unit short", needed - 2, 0}, {"exact size", needed, 1}, {"larger", needed + 8, 1}};
  for (const auto& c : cases) {
    // 16 extra bytes of 0xCC reveal any write past the size the caller states.
    std::vector<unsigned char> buffer(c.size + 16, 0xCC);
    size = c.size;
    EXPECT_EQ(sup_lib_locate(kLibraryName, reinterpret_cast<wchar_t*>(buffer.data()), &size), c.answer) << c.name;
    if (c.answer) {
      EXPECT_TRUE(SamePath(reinterpret_cast<wchar_t*>(buffer.data()), expected)) << c.name;
      // buffer[needed] is the first byte after the terminator.
      EXPECT_EQ(buffer[needed], 0xCC) << c.name << ": written past the path";
    } else {
      // A short buffer gets 0, the needed size and no partial write.
      EXPECT_EQ(size, needed) << c.name;
      EXPECT_EQ(buffer[0], 0xCC) << c.name << ": buffer touched";
    }
    // buffer[c.size] is the first byte beyond what the caller offered.
    EXPECT_EQ(buffer[c.size], 0xCC) << c.name << ": written past the buffer";
  }
}

// The library's entry may be longer than the caller's buffer (an installer rewrote it between
// the loader's size call and its read). The own-folder fallback must then be measured against
// the buffer the caller has, not against the entry's size that the query reported.
TEST(Locator, LibraryEntryLongerThanTheBufferLeavesTheBufferAlone) {
  TempFolder folder(L"longentry");
  // The 120-unit folder makes the entry's path far longer than the own folder's; no file exists
  // there.
  const std::wstring entry = folder.path() + L"\\" + std::wstring(120, L'e') + L"\\" + kLibraryName;
  Registration registration(entry);
  ASSERT_TRUE(registration.ok());
  const std::wstring ownFolderPath = OwnPath().substr(0, OwnPath().find_last_of(L'\\') + 1) + kLibraryName;
  const DWORD ownNeeded = static_cast<DWORD>((ownFolderPath.size() + 1) * sizeof(wchar_t));
  const DWORD entryNeeded = static_cast<DWORD>((entry.size() + 1) * sizeof(wchar_t));
  // The gap has to exceed 16 bytes so that the "own folder fits" size lies strictly between the
  // two needed sizes.
  ASSERT_GT(entryNeeded, ownNeeded + 16);

  // In builds with this setting, a missing own-folder answer is left for the loader's bare-name
  // load, so the table changes: the smallest buffer keeps the caller's size and the middle case
  // answers 0.
  const bool bareName = kSupLibBareNameWithoutLibraryEntry;
  struct Case {
    const char* name;
    DWORD size;
    int answer;
    std::wstring path;  // the path delivered with answer 1
    DWORD sizeAfter;
  };
  const Case cases[] = {
      {"smaller than either path", ownNeeded - 2, 0, L"", bareName ? ownNeeded - 2 : ownNeeded},
      {"own folder fits, the entry does not", ownNeeded, bareName ? 0 : 1, bareName ? L"" : ownFolderPath,
       ownNeeded},
      {"the entry fits", entryNeeded, 1, entry, entryNeeded},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> buffer(c.size + 64, 0xCC);
    DWORD size = c.size;
    EXPECT_EQ(sup_lib_locate(kLibraryName, reinterpret_cast<wchar_t*>(buffer.data()), &size), c.answer) << c.name;
    EXPECT_EQ(size, c.sizeAfter) << c.name;
    if (c.answer) {
      EXPECT_TRUE(SamePath(reinterpret_cast<wchar_t*>(buffer.data()), c.path)) << c.name;
    }
    // Every byte from the caller's size to the end of the vector must still be 0xCC.
    for (size_t i = c.size; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xCC) << c.name << ": written past the buffer at byte " << i;
    }
  }
}

TEST(Locator, OwnModulePathIsThisProgramsLongPath) {
  const std::wstring own = OwnPath();
  struct Case {
    const char* name;
    uint32_t capacity;
    int answer;
  };
  // 260 units is MAX_PATH; own.size() + 1 fits the path exactly with its terminator, and
  // own.size() is one unit short.
  const Case cases[] = {
      {"full capacity", 260, 1},
      {"room for the terminator", static_cast<uint32_t>(own.size() + 1), 1},
      {"no room for the terminator", static_cast<uint32_t>(own.size()), 0},
      {"half the path", static_cast<uint32_t>(own.size() / 2), 0},
  };
  for (const auto& c : cases) {
    // One unit beyond the capacity serves as a sentinel.
    std::vector<wchar_t> buffer(c.capacity + 1, L'#');
    EXPECT_EQ(sup_lib_own_module_path(buffer.data(), c.capacity), c.answer) << c.name;
    if (c.answer) {
      EXPECT_TRUE(SamePath(buffer.data(), own)) << c.name;
    } else {
      // On 0 the buffer starts with a terminator, so no cut path can be mistaken for a whole one.
      EXPECT_EQ(buffer[0], L'\0') << c.name << ": a cut path must not be left behind";
    }
    EXPECT_EQ(buffer[c.capacity], L'#') << c.name << ": written past the capacity";
  }
}

TEST(Locator, AppPathValueCountsOnlyAsAnAbsolutePathString) {
  // The subkey includes the process id, so concurrent runs do not share it.
  const std::wstring subkey = L"hostsupport-query-" + std::to_wstring(GetCurrentProcessId());
  ScopedEnvironment variable(L"HOSTSUP_QUERY", L"C:\\Expanded");
  // The file need not exist: the query judges only the stored value.
  const std::wstring path = L"C:\\Program Files\\NordCrypt\\ncsuprt.dll";
  const DWORD pathBytes = static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t));
  struct Case {
    const char* name;
    DWORD type;
    std::wstring text;
    bool terminated;     // stored with its terminator
    DWORD bufferSize;    // 0: size query without a buffer
    int answer;
    std::wstring read;   // text delivered when answered 1
  };
  // Only REG_SZ and REG_EXPAND_SZ values holding an absolute drive path or a network path answer
  // 1; relative, bare, drive-relative, rooted, empty, binary and multi-string values answer 0.
  const Case cases[] = {
      {"string", REG_SZ, path, true, 520, 1, path},
      {"size query", REG_SZ, path, true, 0, 1, L""},
      {"exact buffer", REG_SZ, path, true, pathBytes, 1, path},
      {"buffer one unit short", REG_SZ, path, true, pathBytes - 2, 0, L""},
      {"stored without terminator", REG_SZ, path, false, 520, 1, path},
      {"expandable string", REG_EXPAND_SZ, L"%HOSTSUP_QUERY%\\ncsuprt.dll", true, 520, 1, L"C:\\Expanded\\ncsuprt.dll"},
      {"network path", REG_SZ, L"\\\\server\\share\\ncsuprt.dll", true, 520, 1, L"\\\\server\\share\\ncsuprt.dll"},
      {"empty", REG_SZ, L"", true, 520, 0, L""},
      {"relative path", REG_SZ, L"lib\\ncsuprt.dll", true, 520, 0, L""},
      {"bare name", REG_SZ, L"ncsuprt.dll", true, 520, 0, L""},
      {"drive-relative path", REG_SZ, L"C:ncsuprt.dll", true, 520, 0, L""},
      {"rooted without drive", REG_SZ, L"\\ncsuprt.dll", true, 520, 0, L""},
      {"binary holding a path", REG_BINARY, path, true, 520, 0, L""},
      {"multi-string", REG_MULTI_SZ, path + L'\0', true, 520, 0, L""},
  };
  for (const auto& c : cases) {
    // Unterminated cases store only the text's own bytes.
    const DWORD bytes = static_cast<DWORD>((c.text.size() + (c.terminated ? 1 : 0)) * sizeof(wchar_t));
    ASSERT_TRUE(SetAppPathValue(subkey, c.type, c.text.c_str(), bytes)) << c.name;
    std::vector<unsigned char> buffer(600, 0xCC);
    DWORD size = c.bufferSize;
    const int answer = sup_lib_apppath_query(subkey.c_str(), L"", c.bufferSize ? buffer.data() : nullptr, &size);
    EXPECT_EQ(answer, c.answer) << c.name;
    if (answer && c.bufferSize) {
      // The reported size is that of the delivered text with its terminator, also for a value
      // stored without one or expanded: "C:\Expanded\ncsuprt.dll" is 23 units, so 48 bytes.
      const DWORD readBytes = static_cast<DWORD>((c.read.size() + 1) * sizeof(wchar_t));
      EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(buffer.data())), c.read) << c.name;
      EXPECT_EQ(size, readBytes) << c.name;
      EXPECT_EQ(buffer[readBytes], 0xCC) << c.name << ": written past the text";
    }
    if (answer && !c.bufferSize) {
      // The size query on the path value reports the bytes of the path with its terminator.
      EXPECT_EQ(size, pathBytes) << c.name;
    }
    // A buffer too small for the stored path gets 0 and the size it would need.
    if (!answer && c.bufferSize && c.bufferSize < pathBytes) {
      EXPECT_EQ(size, pathBytes) << c.name;
    }
    if (c.bufferSize) {
      EXPECT_EQ(buffer[c.bufferSize], 0xCC) << c.name << ": written past the buffer";
    }
  }
  DeleteAppPath(subkey);

  // The subkey was just deleted, so the query must answer 0 for a missing key.
  DWORD size = 520;
  std::vector<unsigned char> buffer(520);
  EXPECT_EQ(sup_lib_apppath_query(subkey.c_str(), L"", buffer.data(), &size), 0) << "missing key";
  const std::wstring longSubkey(220, L'k');  // does not fit the key name's 256 units
  ASSERT_TRUE(SetAppPathString(longSubkey, path));
  EXPECT_EQ(sup_lib_apppath_query(longSubkey.c_str(), L"", buffer.data(), &size), 0) << "key name too long";
  DeleteAppPath(longSubkey);
}

TEST(Locator, BoundedAppend) {
  struct Case {
    const char* name;
    const wchar_t* initial;  // null: no destination
    size_t capacity;
    const wchar_t* source;
    int result;
    const wchar_t* text;     // destination afterwards
  };
  // Capacity counts units, terminator included: "ab" plus "cd" needs 5, so capacity 5 fits and 4
  // gives ERANGE. After ERANGE, and with no source, the destination is left empty; with capacity 0
  // it keeps its text.
  const Case cases[] = {
      {"fits", L"ab", 5, L"cd", 0, L"abcd"},
      {"fits into empty", L"", 1, L"", 0, L""},
      {"one unit too long", L"ab", 4, L"cd", ERANGE, L""},
      {"no destination", nullptr, 5, L"cd", EINVAL, nullptr},
      {"capacity 0", L"ab", 0, L"cd", EINVAL, L"ab"},
      {"no source", L"ab", 5, nullptr, EINVAL, L""},
      {"destination not terminated within capacity", L"abcd", 3, L"e", EINVAL, L""},
  };
  for (const auto& c : cases) {
    wchar_t buffer[8];
    // '#' marks every unit the call may not write.
    for (auto& unit : buffer) unit = L'#';
    if (c.initial) std::memcpy(buffer, c.initial, (std::wcslen(c.initial) + 1) * sizeof(wchar_t));
    EXPECT_EQ(sup_lib_bounded_append(c.initial ? buffer : nullptr, c.capacity, c.source), c.result) << c.name;
    if (c.text) {
      EXPECT_EQ(std::wstring(buffer), c.text) << c.name;
    }
    // The sentinel check applies only when the initial text, with its terminator, fits the
    // capacity inside the 8-unit array.
    if (c.capacity < 8 && c.initial && std::wcslen(c.initial) < c.capacity) {
      EXPECT_EQ(buffer[c.capacity], L'#') << c.name << ": written past the capacity";
    }
  }
}

// Its address lies inside this program's image.
void AnyFunction() {}

TEST(Locator, ModuleOfAnAddressWithoutTheSystemsFunction) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  struct Case {
    const char* name;
    DWORD flags;
    const void* address;
    BOOL answer;
    HMODULE module;
    DWORD error;
  };
  // Only the single FROM_ADDRESS flag is accepted: other flags fail with E_NOTIMPL as last error,
  // an address outside every module fails with E_INVALIDARG, and a failure leaves the module null.
  const Case cases[] = {
      {"this program", GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const void*>(&AnyFunction), TRUE,
       GetModuleHandleW(nullptr), 0},
      {"a system library", GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const char*>(kernel) + 0x40, TRUE,
       kernel, 0},
      {"other flags", GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
       reinterpret_cast<const void*>(&AnyFunction), FALSE, nullptr, static_cast<DWORD>(E_NOTIMPL)},
      {"address outside the process", GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
       reinterpret_cast<const void*>(~uintptr_t{0} - 0xFFF), FALSE, nullptr, static_cast<DWORD>(E_INVALIDARG)},
  };
  for (const auto& c : cases) {
    HMODULE module = nullptr;
    // Cleared so that the error check sees only what the call itself set.
    SetLastError(0);
    EXPECT_EQ(sup_lib_module_from_address(c.flags, c.address, &module), c.answer) << c.name;
    EXPECT_EQ(module, c.module) << c.name;
    if (!c.answer) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
  }
  HMODULE module = nullptr;
  // The combination that sup_lib_module_from_address rejects is accepted here and still finds this
  // program.
  EXPECT_TRUE(sup_lib_get_module_handle_ex(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                           reinterpret_cast<const void*>(&AnyFunction), &module));
  EXPECT_EQ(module, GetModuleHandleW(nullptr));
}

TEST(Locator, LoadLeavesTheErrorModesAsTheyWere) {
  TempFolder folder(L"errormode");
  // No library file is placed there, so the load fails.
  Registration registration(folder / kLibraryName);  // no file there: the load fails
  ASSERT_TRUE(registration.ok());
  // Both modes are set to a known value and their previous values kept for restoring.
  const UINT processMode = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  DWORD threadMode = 0;
  SetThreadErrorMode(SEM_NOGPFAULTERRORBOX, &threadMode);

  EXPECT_EQ(sup_lib_load_library(kLibraryName, 1), nullptr);
  // After the failed load both modes must be exactly what the test set, not what the load may have
  // used meanwhile.
  EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
  EXPECT_EQ(GetThreadErrorMode(), static_cast<DWORD>(SEM_NOGPFAULTERRORBOX));

  // Restores the modes in reverse order of setting.
  SetThreadErrorMode(threadMode, nullptr);
  SetErrorMode(processMode);
}

}  // namespace
