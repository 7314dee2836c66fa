// TesselVTAuto.exe run as a separate program, as a user or a setup script starts it: its
// window and pages seen from outside, its result box found and answered from this process.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debuglogfile.h"
#include "fakehost.h"
#include "processwindows.h"
#include "resource.h"
#include "testfiles.h"
#include "toolrun.h"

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

const wchar_t kRunFolder[] = L"C:\\TesselProgramTest";
const wchar_t kPackage[] = L"C:\\TesselProgramTest\\package";
const wchar_t kElsewhere[] = L"C:\\TesselProgramTest\\elsewhere";

class ProgramTest : public ::testing::Test {
 protected:
  // The automatic runs install into and remove from whatever host the prefix holds.
  void SetUp() override {
    ASSERT_TRUE(tessel_test::FileExists(Program()));
    ASSERT_TRUE(fake_host::Clear());
    // The program inherits the emulator's state file: no tokens, so its token page shows no box.
    SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kNoTokensState);
    tessel_test::DeletePath(kNoTokensState);
  }
  void TearDown() override {
    DebugLogFile::Remove();
    fake_host::Clear();
    tessel_test::DeletePath(kRunFolder);
  }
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

// "inst" and "dinst" of the program in its installation package, started from another folder
// that holds look-alikes of the package's files, on a host in both views of 64-bit Windows.
TEST_F(ProgramTest, InstAndDinstOnAFakeHost) {
  std::wstring error;
  ASSERT_TRUE(fake_host::MakePackage(kPackage, Program(), {tessel_test::ProgramFolder()}, true, nullptr, &error))
      << testing::PrintToString(error);
  ASSERT_TRUE(tessel_test::CreateDirectories(kElsewhere));
  for (const auto& file : fake_host::PackageFiles()) {
    ASSERT_TRUE(tessel_test::WriteFileBytes(std::wstring(kElsewhere) + L"\\" + file.name, "decoy", 5));
  }
  ASSERT_TRUE(fake_host::Install(fake_host::BothViews(L"4.0.10"), &error)) << testing::PrintToString(error);
  const std::wstring before = fake_host::Snapshot();
  const std::wstring tool = std::wstring(kPackage) + L"\\TesselVTAuto.exe";
  const std::wstring package = kPackage;

  const fake_host::ToolRun inst = fake_host::RunTool(tool, L"inst", kElsewhere, kWaitMilliseconds);
  ASSERT_TRUE(inst.boxSeen);
  EXPECT_EQ(inst.box.text, L"Считыватель Норд-Крипт Vestrel успешно установлен.");
  EXPECT_EQ(inst.box.caption, L"TesselVTAuto");
  EXPECT_TRUE(inst.ended);
  EXPECT_EQ(inst.exitCode, 0u);
  EXPECT_EQ(std::count(inst.statusText.begin(), inst.statusText.end(), L'\n'), 13);
  for (const wchar_t* line : {L"Отсутствует (x86) драйвер считывателя Vestrel Tessel....установлен.\n",
                              L"Отсутствует (x64) драйвер устройства Tessel....установлен.\n",
                              L"Отсутствует регистрационная информация (x64) считывателя Vestrel....создана."}) {
    EXPECT_NE(inst.statusText.find(line), std::wstring::npos) << testing::PrintToString(line);
  }
  struct Placed {
    std::wstring file;
    std::wstring source;
  };
  const Placed placed[] = {
      {L"C:\\Program Files (x86)\\Nord Crypt\\Tessel.dll", package + L"\\Tessel40Win32.dll"},
      {L"C:\\Program Files\\Nord Crypt\\Tessel.dll", package + L"\\Tessel40x64.dll"},
      {fake_host::CommonAppDataFolder() + L"\\HalvardTessel4200FlexCSP11Win32.dll",
       package + L"\\HalvardTessel4200FlexCSP11Win32.dll"},
      {fake_host::CommonAppDataFolder() + L"\\HalvardTessel4200FlexCSP11x64.dll",
       package + L"\\HalvardTessel4200FlexCSP11x64.dll"},
  };
  for (const auto& p : placed) {
    EXPECT_EQ(tessel_test::ReadFileBytes(p.file), tessel_test::ReadFileBytes(p.source)) << testing::PrintToString(p.file);
  }
  EXPECT_NE(fake_host::Snapshot(), before);

  const fake_host::ToolRun dinst = fake_host::RunTool(tool, L"dinst", kElsewhere, kWaitMilliseconds);
  ASSERT_TRUE(dinst.boxSeen);
  EXPECT_EQ(dinst.box.text, L"Считыватель Норд-Крипт Vestrel успешно удален.");
  EXPECT_TRUE(dinst.ended);
  EXPECT_EQ(dinst.exitCode, 0u);
  EXPECT_NE(dinst.statusText.find(L"Обнаружена регистрационная информация (x64) носителя Vestrel....удалена\n"),
            std::wstring::npos)
      << testing::PrintToString(dinst.statusText);
  EXPECT_EQ(fake_host::Snapshot(), before) << "dinst leaves the host as it was";
}

}  // namespace
