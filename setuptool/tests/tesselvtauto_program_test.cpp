// TesselVTAuto.exe run as a separate program, as a user or a setup script starts it: its
// window and pages seen from outside, its result box found and answered from this process.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debuglogfile.h"
#include "processwindows.h"
#include "resource.h"
#include "testfiles.h"

namespace {

using tessel_test::DebugLogFile;

const wchar_t kTitle[] = L"Вестрел Tessel4200Flex 4.0.6nqe";
constexpr DWORD kWaitMilliseconds = 60000;
const wchar_t kNoTokensState[] = L"C:\\TesselEmuTests\\no-tokens.state";

std::wstring Program() { return tessel_test::ProgramFolder() + L"\\TesselVTAuto.exe"; }

std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

// The page of the tab control that holds the item.
HWND PageWith(HWND tabs, int itemId) {
  for (HWND page = FindWindowExW(tabs, nullptr, L"#32770", nullptr); page != nullptr;
       page = FindWindowExW(tabs, page, L"#32770", nullptr)) {
    if (GetDlgItem(page, itemId) != nullptr) return page;
  }
  return nullptr;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tessel_test::FileExists(Program()));
    // The program inherits the emulator's state file: no tokens, so its token page shows no box.
    SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kNoTokensState);
    tessel_test::DeletePath(kNoTokensState);
  }
  void TearDown() override { DebugLogFile::Remove(); }
};

TEST_F(ProgramTest, AutomaticRunsShowTheirResultAndEnd) {
  struct Case {
    const wchar_t* arguments;
    const wchar_t* detected;
    const wchar_t* launch;
    std::vector<std::wstring> texts;  // the last one tells success
  };
  const Case cases[] = {
      {L"inst", L"auto install detected!", L"... launch auto install...",
       {L"Cчитыватель Норд-Крипт Vestrel не установлен или установлен с ошибками! Перезагрузите систему и повторите "
        L"установку.",
        L"Считыватель Норд-Крипт Vestrel не установлен или установлен с ошибками!",
        L"Считыватель Норд-Крипт Vestrel успешно установлен."}},
      {L"dinst", L"auto de-install detected!", L"... launch auto de-install...",
       {L"Cчитыватель Норд-Крипт Vestrel не удален или удален с ошибками! Перезагрузите систему и повторите удаление.",
        L"Считыватель Норд-Крипт Vestrel не удален или удален с ошибками!",
        L"Считыватель Норд-Крипт Vestrel успешно удален."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.arguments)));
    ASSERT_TRUE(DebugLogFile::Create());
    tessel_test::ChildProcess tool;
    ASSERT_TRUE(tool.Start(Program(), c.arguments));
    HWND box = tessel_test::WaitForMessageBox(tool.Id(), kWaitMilliseconds);
    ASSERT_NE(box, nullptr) << "no result box";
    // The box comes while the main dialog initialises, before the dialog is first shown.
    const auto windows = tessel_test::TopLevelWindows(tool.Id());
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](HWND w) { return TextOf(w) == kTitle; }));
    const tessel_test::ObservedBox seen = tessel_test::AnswerMessageBox(box, IDOK);
    EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), seen.text), c.texts.end()) << testing::PrintToString(seen.text);
    EXPECT_EQ(seen.caption, seen.text == c.texts.back() ? L"TesselVTAuto" : L"Ошибка");
    EXPECT_EQ(seen.buttons, std::vector<int>{IDOK});
    EXPECT_TRUE(seen.hasOwner);

    DWORD exitCode = 1;
    ASSERT_TRUE(tool.WaitForExit(kWaitMilliseconds, &exitCode)) << "the program goes on after the box";
    EXPECT_EQ(exitCode, 0u);
    const std::wstring init = L" CTesselVTAutoDlg::OnInitDialog: ";
    EXPECT_TRUE(DebugLogFile::Contains(init + L"parameter: " + c.arguments));
    EXPECT_TRUE(DebugLogFile::Contains(init + c.detected));
    EXPECT_TRUE(DebugLogFile::Contains(init + c.launch));
    EXPECT_TRUE(DebugLogFile::Contains(init + L"... finish"));
  }
}

TEST_F(ProgramTest, InteractiveRunShowsThePagesAndEndsOnExit) {
  ASSERT_TRUE(DebugLogFile::Create());
  tessel_test::ChildProcess tool;
  ASSERT_TRUE(tool.Start(Program(), L""));
  HWND main = tessel_test::WaitForWindow(tool.Id(), kTitle, kWaitMilliseconds);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(main, GWL_STYLE) & WS_SYSMENU, 0) << "no close box";

  HWND tabs = GetDlgItem(main, IDC_TAB_PAGES);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
  HWND install = PageWith(tabs, IDC_INST_INSTALL);
  HWND token = PageWith(tabs, IDC_TREE_FSTOKEN);
  ASSERT_NE(install, nullptr);
  ASSERT_NE(token, nullptr);
  EXPECT_TRUE(IsWindowVisible(install));
  EXPECT_FALSE(IsWindowVisible(token));
  EXPECT_EQ(TextOf(GetDlgItem(install, IDC_INST_INSTALL)), L"Установить");
  EXPECT_EQ(TextOf(GetDlgItem(install, IDC_INST_REMOVE)), L"Удалить");
  EXPECT_EQ(TextOf(GetDlgItem(install, IDC_INST_EXIT)), L"Выход");

  SendMessageW(tabs, TCM_SETCURFOCUS, 1, 0);
  EXPECT_FALSE(IsWindowVisible(install));
  EXPECT_TRUE(IsWindowVisible(token));
  SendMessageW(tabs, TCM_SETCURFOCUS, 0, 0);
  EXPECT_TRUE(IsWindowVisible(install));

  ASSERT_TRUE(tessel_test::ClickButton(install, IDC_INST_EXIT));
  DWORD exitCode = 1;
  ASSERT_TRUE(tool.WaitForExit(kWaitMilliseconds, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_TRUE(tessel_test::WaitForWindow(tool.Id(), kTitle, 0) == nullptr);
  EXPECT_EQ(DebugLogFile::Count(L"parameter: "), 0u);
}

}  // namespace
