// Where the loader looks for the vendor library: this program lives in a folder without it,
// while the emulator lies in the folder above.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <string>

#include "debuglog.h"
#include "debuglogfile.h"
#include "kernelcalls.h"
#include "loaderpaths.h"
#include "tesselstore.h"
#include "testfiles.h"
#include "tokenemu_client.h"

namespace {

using tessel_test::DebugLogFile;

// Gives the shell's all-users application data folder, the place where attempt (3) of the load
// looks for a copy, as the expected log lines show.
std::wstring CommonAppData() {
  wchar_t folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  return folder;
}

using loader_test::Lower;
using loader_test::ModulePath;
using loader_test::ParentFolder;

// Each test starts with a fresh log and no copy in common application data, so attempt (3) finds a
// library only where a test puts one.
class LoaderSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DebugLogFile::Create());
    tessel::DebugLogSetSkipCounter(0);
    name_ = tokenemu::EmulatorFileName();
    copy_ = CommonAppData() + L"\\" + name_;
    ASSERT_TRUE(tessel_test::DeletePath(copy_));
    // PATH is saved so that TearDown can undo the folder a test puts in front of it.
    GetEnvironmentVariableW(L"PATH", path_, kPathUnits);
  }
  // A test that stops early leaves nothing changed for the next one.
  void TearDown() override {
    TesselUnLoadTokenDll();
    SetCurrentDirectoryW(tessel_test::ProgramFolder().c_str());
    SetEnvironmentVariableW(L"PATH", path_);
    // kKernelNotLookedUp makes the next load look the kernel call up again, undoing a case that
    // set the cache to 0.
    tessel::kernel_add_dll_directory_cache = tessel::kKernelNotLookedUp;
    // A copy left beside the program by a test that stopped early would be found by later loads.
    tessel_test::DeletePath(tessel_test::ProgramFolder() + L"\\" + name_);
    tessel_test::DeletePath(copy_);
  }
  static constexpr DWORD kPathUnits = 8192;
  std::wstring name_;
  std::wstring copy_;
  wchar_t path_[kPathUnits] = {};
};

// The current directory and PATH may be anyone's: a library planted there must not be loaded.
TEST_F(LoaderSearchTest, NothingFoundGivesSeventeenAndTheCurrentDirectoryIsNotSearched) {
  // The parent folder holds the emulator and is made both the current directory and the first PATH
  // entry, so any load that searched either would succeed.
  ASSERT_TRUE(tessel_test::FileExists(ParentFolder() + L"\\" + name_));
  ASSERT_TRUE(SetCurrentDirectoryW(ParentFolder().c_str()));
  wchar_t path[8192] = {};
  GetEnvironmentVariableW(L"PATH", path, 8192);
  SetEnvironmentVariableW(L"PATH", (ParentFolder() + L";" + path).c_str());

  EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_NOT_FOUND);
  // The module must not be in the process at all, not merely reported as missing.
  EXPECT_EQ(GetModuleHandleW(name_.c_str()), nullptr);
  SetEnvironmentVariableW(L"PATH", path);

  wchar_t program[MAX_PATH] = {};
  // The expected "current directory" line carries this full module path, not the folder set above.
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::wstring log = DebugLogFile::Text();
  const std::wstring expected[] = {
      L" TesselDll: TesselLoadTokenDll: (1) try load from  \"" + name_ + L"\"\n",
      L" TesselDll: error, Load Token Library Error! 126\n",
      std::wstring(L" TesselDll: current directory is: ") + program + L"\n",
      L" TesselDll: TesselLoadTokenDll: (3) try load from \"" + copy_ + L"\"... error any way (((",
  };
  // Each line is searched from where the previous one was found, so the lines must appear in this
  // order; a missing line leaves `at` where it was, so the later lines are still checked.
  size_t at = 0;
  for (const auto& line : expected) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::wstring::npos) << testing::PrintToString(line) << " in " << testing::PrintToString(log);
    if (found != std::wstring::npos) at = found;
  }
}

// Attempt (1) by bare name, also on a system whose LoadLibraryExW has no search flags: from the
// program's folder, never from the current directory or PATH.
TEST_F(LoaderSearchTest, BareNameWithAndWithoutSearchFlags) {
  ASSERT_TRUE(SetCurrentDirectoryW(ParentFolder().c_str()));
  wchar_t path[8192] = {};
  GetEnvironmentVariableW(L"PATH", path, 8192);
  SetEnvironmentVariableW(L"PATH", (ParentFolder() + L";" + path).c_str());
  const std::wstring beside = tessel_test::ProgramFolder() + L"\\" + name_;
  const struct {
    const char* name;
    bool searchFlags;
    bool besideProgram;
    int32_t result;
  } cases[] = {
      {"only in the current directory and on PATH", true, false, TESSEL_LOAD_NOT_FOUND},
      {"only in the current directory and on PATH, no search flags", false, false, TESSEL_LOAD_NOT_FOUND},
      {"beside the program", true, true, TESSEL_LOAD_OK},
      {"beside the program, no search flags", false, true, TESSEL_LOAD_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Per the case names, 0 stands for a LoadLibraryExW without search flags, and
    // kKernelNotLookedUp lets the loader find out for itself.
    tessel::kernel_add_dll_directory_cache = c.searchFlags ? tessel::kKernelNotLookedUp : 0;
    if (c.besideProgram) {
      // FALSE lets the copy replace a file left by an earlier case.
      ASSERT_TRUE(CopyFileW((ParentFolder() + L"\\" + name_).c_str(), beside.c_str(), FALSE));
    }
    EXPECT_EQ(TesselLoadTokenDll(nullptr), c.result);
    HMODULE module = GetModuleHandleW(name_.c_str());
    if (c.result == TESSEL_LOAD_OK) {
      // Paths are lowercased because Windows file names compare without regard to case.
      EXPECT_EQ(Lower(ModulePath(module)), Lower(beside));
    } else {
      EXPECT_EQ(module, nullptr) << "loaded " << testing::PrintToString(ModulePath(module));
    }
    // The library is unloaded before its file is deleted, since Windows refuses to delete a loaded
    // DLL.
    TesselUnLoadTokenDll();
    tessel_test::DeletePath(beside);
  }
  tessel::kernel_add_dll_directory_cache = tessel::kKernelNotLookedUp;
  SetEnvironmentVariableW(L"PATH", path);
}

TEST_F(LoaderSearchTest, CopyInCommonApplicationDataIsLoadedByAttemptThree) {
  // The copy lies only in common application data, so only attempt (3) can succeed.
  ASSERT_TRUE(CopyFileW((ParentFolder() + L"\\" + name_).c_str(), copy_.c_str(), FALSE));
  EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_OK);
  HMODULE module = GetModuleHandleW(name_.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Lower(ModulePath(module)), Lower(copy_));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselDll: TesselLoadTokenDll: (3) try load from \"" + copy_ + L"\"ok"))
      << testing::PrintToString(DebugLogFile::Text());

  TesselTokenInfo* head = nullptr;
  EXPECT_EQ(TesselGetTokensInfo(&head, 1, nullptr), TESSEL_OK);
  TesselClearTokensInfo(&head);
  // After the unload the module must be gone from the process, so nothing else keeps it loaded.
  EXPECT_EQ(TesselUnLoadTokenDll(), 0);
  EXPECT_EQ(GetModuleHandleW(name_.c_str()), nullptr);
}

}  // namespace
