// The thread's quiet error mode and the loads by bare name, with and without the newer kernel32
// functions (their caches hold what a system without them would give).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "kernelcalls.h"
#include "loaderpaths.h"
#include "testfiles.h"
#include "tokenemu_client.h"

namespace {

using loader_test::Lower;
using loader_test::ModulePath;
using loader_test::ParentFolder;

// Puts the caches back to "not looked up" at the end of a test.
class KernelCallsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tessel::kernel_set_thread_error_mode_cache = tessel::kKernelNotLookedUp;
    tessel::kernel_add_dll_directory_cache = tessel::kKernelNotLookedUp;
  }
};

TEST_F(KernelCallsTest, ErrorModeScopeChangesTheThreadsModeOnlyAndSetsItBack) {
  const struct {
    const char* name;
    UINT threadBefore;
    bool keepOtherBits;
    UINT threadDuring;
  } cases[] = {
      {"added to an empty mode", 0, true, tessel::kQuietErrorMode},
      {"added to another bit", SEM_NOGPFAULTERRORBOX, true, tessel::kQuietErrorMode | SEM_NOGPFAULTERRORBOX},
      {"exactly, another bit dropped", SEM_NOGPFAULTERRORBOX, false, tessel::kQuietErrorMode},
      {"already quiet", tessel::kQuietErrorMode, true, tessel::kQuietErrorMode},
  };
  const UINT process = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD saved = 0;
    ASSERT_TRUE(SetThreadErrorMode(c.threadBefore, &saved));
    {
      tessel::ThreadErrorModeScope quiet(tessel::kQuietErrorMode, c.keepOtherBits);
      EXPECT_EQ(GetThreadErrorMode(), static_cast<DWORD>(c.threadDuring));
      EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX)) << "the process's mode is not touched";
      SetLastError(1234);
    }
    EXPECT_EQ(GetLastError(), 1234u) << "the scope's end keeps the last error";
    EXPECT_EQ(GetThreadErrorMode(), static_cast<DWORD>(c.threadBefore));
    EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
    SetThreadErrorMode(saved, nullptr);
  }
  SetErrorMode(process);
}

// Only a system without a thread error mode has the process's mode changed.
TEST_F(KernelCallsTest, ErrorModeScopeWithoutAThreadModeUsesTheProcesssMode) {
  tessel::kernel_set_thread_error_mode_cache = 0;
  const UINT process = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  const DWORD thread = GetThreadErrorMode();
  {
    tessel::ThreadErrorModeScope quiet(tessel::kQuietErrorMode);
    EXPECT_EQ(GetErrorMode(), static_cast<UINT>(tessel::kQuietErrorMode | SEM_NOGPFAULTERRORBOX));
    EXPECT_EQ(GetThreadErrorMode(), thread);
  }
  EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
  {
    tessel::ThreadErrorModeScope quiet(tessel::kQuietErrorMode, false);
    EXPECT_EQ(GetErrorMode(), static_cast<UINT>(tessel::kQuietErrorMode));
  }
  EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
  SetErrorMode(process);
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, n);
}

// A library under a name of its own, placed where each case says; the current directory and a
// folder on PATH always hold a copy, which no case may load.
TEST_F(KernelCallsTest, BareNameComesFromTheApplicationsOrTheSystemFolderOnly) {
  const std::wstring source = ParentFolder() + L"\\" + tokenemu::EmulatorFileName();
  ASSERT_TRUE(tessel_test::FileExists(source));
  const std::wstring name = L"tessel_bare_name_probe.dll";
  const std::wstring decoys = ParentFolder() + L"\\decoys";
  ASSERT_TRUE(tessel_test::CreateDirectories(decoys));
  ASSERT_TRUE(CopyFileW(source.c_str(), (decoys + L"\\" + name).c_str(), FALSE));
  wchar_t path[8192] = {};
  GetEnvironmentVariableW(L"PATH", path, 8192);
  SetEnvironmentVariableW(L"PATH", (decoys + L";" + path).c_str());
  ASSERT_TRUE(SetCurrentDirectoryW(decoys.c_str()));

  const std::wstring inApplication = tessel_test::ProgramFolder() + L"\\" + name;
  const std::wstring inSystem = SystemFolder() + L"\\" + name;
  const struct {
    const char* name;
    bool searchFlags;
    bool application, system;  // copies placed there
    std::wstring loaded;       // empty: nothing
  } cases[] = {
      {"application folder", true, true, true, inApplication},
      {"system folder", true, false, true, inSystem},
      {"only the current directory and PATH", true, false, false, L""},
      {"application folder, no search flags", false, true, true, inApplication},
      {"system folder, no search flags", false, false, true, inSystem},
      {"only the current directory and PATH, no search flags", false, false, false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tessel::kernel_add_dll_directory_cache = c.searchFlags ? tessel::kKernelNotLookedUp : 0;
    tessel_test::DeletePath(inApplication);
    tessel_test::DeletePath(inSystem);
    // No early return inside the loop: the end of the test puts PATH, the current directory and
    // the system folder back.
    if (c.application && !CopyFileW(source.c_str(), inApplication.c_str(), FALSE)) {
      ADD_FAILURE() << "copy to the application folder";
      continue;
    }
    if (c.system && !CopyFileW(source.c_str(), inSystem.c_str(), FALSE)) {
      ADD_FAILURE() << "copy to the system folder";
      continue;
    }
    HMODULE module = tessel::LoadLibraryWithoutCurrentDirectory(
        name.c_str(), LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (c.loaded.empty()) {
      EXPECT_EQ(module, nullptr) << "loaded " << testing::PrintToString(ModulePath(module));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    } else {
      EXPECT_NE(module, nullptr);
      if (module != nullptr) {
        EXPECT_EQ(Lower(ModulePath(module)), Lower(c.loaded));
      }
    }
    if (module != nullptr) FreeLibrary(module);
  }
  // A name with a folder is loaded as given.
  tessel::kernel_add_dll_directory_cache = 0;
  HMODULE module = tessel::LoadLibraryWithoutCurrentDirectory((decoys + L"\\" + name).c_str(), 0);
  EXPECT_EQ(Lower(ModulePath(module)), Lower(decoys + L"\\" + name));
  if (module != nullptr) FreeLibrary(module);

  SetCurrentDirectoryW(tessel_test::ProgramFolder().c_str());
  SetEnvironmentVariableW(L"PATH", path);
  tessel_test::DeletePath(inApplication);
  tessel_test::DeletePath(inSystem);
  tessel_test::DeletePath(decoys);
}

}  // namespace
