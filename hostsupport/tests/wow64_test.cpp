// The x86 builds' view of the plug-in's own path under WOW64, driven in an x64 program built
// with the x86 behaviour: the two kernel32 caches hold this test's own functions.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostsupport_fixture.h"
#include "sup_lib.h"
#include "variants/sup_lib_variants.h"

using namespace hostsupport_test;

namespace {

static_assert(tessel_build::kX86, "this program is built with the x86 behaviour");

// How FakeIsWow64Process answers the next question.
enum class Answer { Yes, No, Fails };

// State shared by the two fakes and the tests; g_questions counts calls to FakeIsWow64Process.
Answer g_answer = Answer::Yes;
std::wstring g_wow64Folder;
int g_questions = 0;

// Answers only for the current process; Answer::Fails returns FALSE with ERROR_ACCESS_DENIED as
// last error.
BOOL WINAPI FakeIsWow64Process(HANDLE process, PBOOL flag) {
  ++g_questions;
  if (process != GetCurrentProcess()) return FALSE;
  switch (g_answer) {
    case Answer::Yes: *flag = TRUE; return TRUE;
    case Answer::No: *flag = FALSE; return TRUE;
    case Answer::Fails: break;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// Follows the real function's contract: a buffer too small gets the needed length including the
// terminator, otherwise the copied length without it; "C:\Windows\SysWOW64" is 19 units and needs
// capacity 20.
UINT WINAPI FakeGetSystemWow64DirectoryW(LPWSTR buffer, UINT capacity) {
  const UINT length = static_cast<UINT>(g_wow64Folder.size());
  if (length + 1 > capacity) return length + 1;
  std::memcpy(buffer, g_wow64Folder.c_str(), (length + 1) * sizeof(wchar_t));
  return length;
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

class Wow64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    g_answer = Answer::Yes;
    g_wow64Folder = L"C:\\Windows\\SysWOW64";
    g_questions = 0;
    // The fakes go straight into the binding's caches, so no lookup in kernel32 happens while they
    // are set.
    sup_lib_is_wow64_process_cache = reinterpret_cast<uintptr_t>(&FakeIsWow64Process);
    sup_lib_wow64_directory_cache = reinterpret_cast<uintptr_t>(&FakeGetSystemWow64DirectoryW);
    // Resets the binding so no bound state from earlier tests carries over.
    ResetBinding();
  }
  void TearDown() override {
    // kSupLibNotLookedUp makes the next call look the function up in kernel32 again.
    sup_lib_is_wow64_process_cache = kSupLibNotLookedUp;
    sup_lib_wow64_directory_cache = kSupLibNotLookedUp;
    ResetBinding();
  }
};

TEST_F(Wow64Test, WowQuestionInBothForms) {
  struct Case {
    const char* name;
    Answer answer;
    bool available;
    int answer40;    // sup_lib_is_wow64()
    int answer36;    // sup_lib_is_wow64(&flag)
    BOOL flag36;
  };
  // The form without an argument answers 1 only under WOW64; the form with a flag reports whether
  // the question itself succeeded and writes the flag, and without IsWow64Process it answers 1
  // with FALSE.
  const Case cases[] = {
      {"under WOW64", Answer::Yes, true, 1, 1, TRUE},
      {"not under WOW64", Answer::No, true, 0, 1, FALSE},
      {"question fails", Answer::Fails, true, 0, 0, FALSE},
      {"system without IsWow64Process", Answer::Yes, false, 0, 1, FALSE},
  };
  for (const auto& c : cases) {
    g_answer = c.answer;
    // A cache of 0 plays a system without the function.
    sup_lib_is_wow64_process_cache = c.available ? reinterpret_cast<uintptr_t>(&FakeIsWow64Process) : 0;
    EXPECT_EQ(sup_lib_is_wow64() != 0, c.answer40 != 0) << c.name;
    BOOL flag = FALSE;
    EXPECT_EQ(sup_lib_is_wow64(&flag) != 0, c.answer36 != 0) << c.name;
    if (c.answer36) {
      EXPECT_EQ(flag != FALSE, c.flag36 != FALSE) << c.name;
    }
  }
}

TEST_F(Wow64Test, KernelFunctionsAreLookedUpOnce) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32");
  sup_lib_is_wow64_process_cache = kSupLibNotLookedUp;
  sup_lib_wow64_directory_cache = kSupLibNotLookedUp;

  // The first call finds the cache not looked up, looks the function up and stores its address.
  EXPECT_EQ(sup_lib_is_wow64(), 0) << "a 64-bit process is not under WOW64";
  EXPECT_EQ(sup_lib_is_wow64_process_cache, reinterpret_cast<uintptr_t>(GetProcAddress(kernel, "IsWow64Process")));
  wchar_t buffer[MAX_PATH];
  sup_lib_wow64_system_directory(buffer, MAX_PATH);
  EXPECT_EQ(sup_lib_wow64_directory_cache,
            reinterpret_cast<uintptr_t>(GetProcAddress(kernel, "GetSystemWow64DirectoryW")));

  // Once looked up, the cached function is called without a new lookup.
  sup_lib_is_wow64_process_cache = reinterpret_cast<uintptr_t>(&FakeIsWow64Process);
  EXPECT_EQ(sup_lib_is_wow64(), 1);
  EXPECT_EQ(g_questions, 1);
  // A cache of 0 plays a system without GetSystemWow64DirectoryW, and the call then returns 0.
  sup_lib_wow64_directory_cache = 0;
  EXPECT_EQ(sup_lib_wow64_system_directory(buffer, MAX_PATH), 0u) << "a system without the function";
}

TEST_F(Wow64Test, OwnPathInTheWowFolderIsSeenInTheSystemFolder) {
  const std::wstring system = SystemFolder();
  // 252 units: "C:\W64\" plus this name makes 259 units, and replacing the six-unit "C:\W64" with
  // the longer system folder pushes the result past 259.
  const std::wstring longName = std::wstring(248, L'a') + L".dll";
  struct Case {
    const char* name;
    Answer answer;
    bool isWow64Available;
    bool directoryAvailable;
    const wchar_t* wow64Folder;
    std::wstring path;
    size_t capacity;  // 0: 260
    int answer40;
    int answer36;
    std::wstring result;  // the buffer afterwards, when answered 1
  };
  // The WOW64 folder prefix is matched without regard to letter case and without requiring a
  // separator after it, and is replaced with the system folder; paths outside it, or shorter than
  // it, stay as they are.
  const Case cases[] = {
      {"not under WOW64", Answer::No, true, true, L"C:\\Windows\\SysWOW64", L"C:\\Windows\\SysWOW64\\Tessel.dll", 0, 1,
       1, L"C:\\Windows\\SysWOW64\\Tessel.dll"},
      {"in the WOW64 folder, other letter case", Answer::Yes, true, true, L"C:\\Windows\\SysWOW64",
       L"c:\\windows\\syswow64\\Tessel.dll", 0, 1, 1, system + L"\\Tessel.dll"},
      {"folder name continued without a separator", Answer::Yes, true, true, L"C:\\Windows\\SysWOW64",
       L"C:\\Windows\\SysWOW64x\\Tessel.dll", 0, 1, 1, system + L"x\\Tessel.dll"},
      {"elsewhere", Answer::Yes, true, true, L"C:\\Windows\\SysWOW64", L"C:\\Program Files\\NordCrypt\\Tessel.dll", 0,
       1, 1, L"C:\\Program Files\\NordCrypt\\Tessel.dll"},
      {"shorter than the WOW64 folder", Answer::Yes, true, true, L"C:\\Windows\\SysWOW64", L"C:\\Windows", 0, 1, 1,
       L"C:\\Windows"},
      {"rewritten path longer than 259 units", Answer::Yes, true, true, L"C:\\W64", L"C:\\W64\\" + longName, 0, 0, 0,
       L""},
      {"rewritten path does not fit the caller's buffer", Answer::Yes, true, true, L"C:\\W64", L"C:\\W64\\Tessel.dll",
       system.size() + 11, 0, 0, L""},
      {"WOW64 question fails", Answer::Fails, true, true, L"C:\\Windows\\SysWOW64", L"C:\\Windows\\SysWOW64\\Tessel.dll",
       0, 1, 0, L"C:\\Windows\\SysWOW64\\Tessel.dll"},
      {"system without IsWow64Process", Answer::Yes, false, true, L"C:\\Windows\\SysWOW64",
       L"C:\\Windows\\SysWOW64\\Tessel.dll", 0, 1, 1, L"C:\\Windows\\SysWOW64\\Tessel.dll"},
      {"system without GetSystemWow64DirectoryW", Answer::Yes, true, false, L"C:\\Windows\\SysWOW64",
       L"C:\\Windows\\SysWOW64\\Tessel.dll", 0, 0, 0, L""},
  };
  for (const auto& c : cases) {
    g_answer = c.answer;
    g_wow64Folder = c.wow64Folder;
    sup_lib_is_wow64_process_cache = c.isWow64Available ? reinterpret_cast<uintptr_t>(&FakeIsWow64Process) : 0;
    sup_lib_wow64_directory_cache =
        c.directoryAvailable ? reinterpret_cast<uintptr_t>(&FakeGetSystemWow64DirectoryW) : 0;
    const size_t capacity = c.capacity ? c.capacity : 260;
    // 300 units of '#' leave room past any capacity here, so a write beyond it shows up.
    std::vector<wchar_t> buffer(300, L'#');
    std::memcpy(buffer.data(), c.path.c_str(), (c.path.size() + 1) * sizeof(wchar_t));

    const int answer = sup_lib_own_path_wow64_rewrite(buffer.data(), static_cast<uint32_t>(capacity));
    // The same row may answer differently for the two host versions, as when the WOW64 question
    // fails.
    EXPECT_EQ(answer, tessel_build::kHostVersion36 ? c.answer36 : c.answer40) << c.name;
    if (answer) {
      EXPECT_EQ(std::wstring(buffer.data()), c.result) << c.name;
    }
    // Only the row with an explicit capacity checks the sentinel, and that row answers 0, so its
    // buffer must start empty.
    if (c.capacity) {
      EXPECT_EQ(buffer[0], L'\0') << c.name << ": a cut path must not be left behind";
      EXPECT_EQ(buffer[capacity], L'#') << c.name << ": written past the capacity";
    }
  }
}

// The locator compares the rewritten path with the host's registration and builds the own
// folder from it.
TEST_F(Wow64Test, LocatorUsesTheRewrittenPath) {
  const std::wstring own = OwnPath();
  const size_t slash = own.find_last_of(L'\\');
  std::wstring ownFolder = own.substr(0, slash);
  // Uppercasing shows the match ignores case; with this as the WOW64 folder, the program's real
  // path is rewritten into the system folder.
  CharUpperBuffW(&ownFolder[0], static_cast<DWORD>(ownFolder.size()));
  g_wow64Folder = ownFolder;
  const std::wstring rewritten = SystemFolder() + own.substr(slash);

  wchar_t buffer[260];
  // The own module path already carries the rewrite.
  ASSERT_EQ(sup_lib_own_module_path(buffer, 260), 1);
  EXPECT_EQ(std::wstring(buffer), rewritten);

  // The two-call pattern: size first, then the path; "(none)" when either call answers 0.
  auto locate = []() {
    DWORD size = 0;
    if (!sup_lib_locate(kLibraryName, nullptr, &size)) return std::wstring(L"(none)");
    std::vector<wchar_t> path(size / sizeof(wchar_t));
    if (!sup_lib_locate(kLibraryName, path.data(), &size)) return std::wstring(L"(none)");
    return std::wstring(path.data());
  };

  DeleteAppPath(OwnFileName());
  // Without an own entry the own folder comes from the rewritten path, that is, the system folder.
  EXPECT_EQ(locate(), SystemFolder() + L"\\" + kLibraryName) << "own folder, as the system folder";

  ASSERT_TRUE(SetAppPathString(OwnFileName(), rewritten));
  ASSERT_TRUE(SetAppPathString(kLibraryName, StandinPath()));
  // The own entry matches only when it holds the rewritten path; the library entry is then
  // followed.
  EXPECT_TRUE(SamePath(locate(), StandinPath())) << "own entry matched through the rewritten path";

  ASSERT_TRUE(SetAppPathString(OwnFileName(), own));
  // The real path no longer matches the rewritten one, so the own entry is ignored.
  EXPECT_EQ(locate(), SystemFolder() + L"\\" + kLibraryName) << "the unrewritten path is another file";

  // A failed WOW64 question: host 4.0 goes on with the path unchanged, which the own entry now
  // names; host 3.6 finds no path, and the loader falls back to the bare name.
  g_answer = Answer::Fails;
  // Under host 3.6 the failed question leaves no own path, so both locator calls answer 0.
  if (tessel_build::kHostVersion36) {
    EXPECT_EQ(locate(), L"(none)");
  } else {
    EXPECT_TRUE(SamePath(locate(), StandinPath()));
  }

  // Removes both entries so later tests start without them.
  DeleteAppPath(OwnFileName());
  DeleteAppPath(kLibraryName);
}

}  // namespace
