// The token page where the vendor library cannot be loaded: this program lives in a folder of
// its own, without the library, and none lies in the common application data folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <string>

#include "debuglog.h"
#include "debuglogfile.h"
#include "dlg/app.h"
#include "msgboxwatch.h"
#include "tesselfstoken.h"
#include "testfiles.h"

namespace {

using tessel_test::DebugLogFile;

const wchar_t kLoadFailure[] = L"CTesselFSToken:UpDateFSTreeView: error of load of token driver dll";

std::wstring VendorCopy() {
  wchar_t folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  return std::wstring(folder) + L"\\HalvardTessel4200FlexCSP11x64.dll";
}

class NoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy another test left behind would be found by the loader's last attempt.
    aside_ = VendorCopy() + L".tokenpage-aside";
    moved_ = MoveFileExW(VendorCopy().c_str(), aside_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    ASSERT_FALSE(tessel_test::FileExists(VendorCopy()));
    ASSERT_TRUE(DebugLogFile::Create());
    tessel::DebugLogSetSkipCounter(0);
    host_ = CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    if (host_ != nullptr) DestroyWindow(host_);
    if (moved_) MoveFileExW(aside_.c_str(), VendorCopy().c_str(), MOVEFILE_REPLACE_EXISTING);
    DebugLogFile::Remove();
  }
  std::wstring aside_;
  bool moved_ = false;
  HWND host_ = nullptr;
  tessel_test::MessageBoxWatcher boxes_;
};

TEST_F(NoLibraryTest, TheTreeStaysEmptyAfterTheEnglishBox) {
  CTesselFSToken page(nullptr);
  ASSERT_TRUE(page.Create(host_));
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  const auto& box = boxes_.Boxes()[0];
  EXPECT_EQ(box.text, kLoadFailure);
  EXPECT_EQ(box.caption, dlg::AppName());
  EXPECT_TRUE(box.hasOwner);
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  EXPECT_EQ(page.TreeFSToken.GetCount(), 0);
  EXPECT_EQ(page.TokenList, nullptr);
  EXPECT_TRUE(DebugLogFile::Contains(std::wstring(L" ") + kLoadFailure));

  // Every refresh tries again and fails the same way.
  boxes_.Clear();
  page.UpDateFSTreeView(L"TS00000000000001", L"1234", L"C:\\VTTessel\\nolib-export");
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, kLoadFailure);
  EXPECT_FALSE(tessel_test::FileExists(L"C:\\VTTessel\\nolib-export"));
  EXPECT_EQ(DebugLogFile::Count(L"CTesselFSToken:UpDateFSTreeView: start ..."), 2u);
}

}  // namespace
