// The elevated tool takes the current directory out of its library search at start.
#include <gtest/gtest.h>

#include <windows.h>

#include "dllsearch.h"
#include "testfiles.h"

namespace {

TEST(DllSearchTest, TheCurrentDirectoryNoLongerServesLibraries) {
  const std::wstring folder = tessel_test::ProgramFolder() + L"\\dllsearch";
  ASSERT_TRUE(tessel_test::FileExists(folder + L"\\dllsearch_probe.dll"));
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));

  HMODULE before = LoadLibraryW(L"dllsearch_probe.dll");
  ASSERT_NE(before, nullptr) << "the probe is found through the current directory";
  FreeLibrary(before);

  EXPECT_TRUE(RemoveCurrentDirectoryFromDllSearch());
  HMODULE after = LoadLibraryW(L"dllsearch_probe.dll");
  EXPECT_EQ(after, nullptr);
  if (after != nullptr) FreeLibrary(after);

  // A full path still loads.
  HMODULE byPath = LoadLibraryW((folder + L"\\dllsearch_probe.dll").c_str());
  EXPECT_NE(byPath, nullptr);
  if (byPath != nullptr) FreeLibrary(byPath);
}

}  // namespace
