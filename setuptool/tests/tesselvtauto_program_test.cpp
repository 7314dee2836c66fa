// TesselVTAuto.exe run as a separate program, as a user or a setup script starts it: its
// window and pages seen from outside, its result box found and answered from this process.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "containerobjects.h"
#include "debuglogfile.h"
#include "fakehost.h"
#include "installtexts.h"
#include "processwindows.h"
#include "resource.h"
#include "testfiles.h"
#include "tokenemu_client.h"
#include "toolrun.h"
#include "waituntil.h"

namespace {

using tessel_test::DebugLogFile;

const wchar_t* const kTitle = fake_host::kToolTitle;
constexpr DWORD kWaitMilliseconds = 60000;
const wchar_t kNoTokensState[] = L"C:\\TesselEmuTests\\no-tokens.state";

std::wstring Program() { return tessel_test::ProgramFolder() + L"\\TesselVTAuto.exe"; }

std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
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

// With no host to install into, each run ends with its error box that asks for a restart.
TEST_F(ProgramTest, AutomaticRunsShowTheirResultAndEnd) {
  struct Case {
    const wchar_t* arguments;
    const wchar_t* detected;
    const wchar_t* launch;
    const wchar_t* text;
  };
  const Case cases[] = {
      {L"inst", L"auto install detected!", L"... launch auto install...",
       L"Cчитыватель Норд-Крипт Vestrel не установлен или установлен с ошибками! Перезагрузите систему и повторите "
       L"установку."},
      {L"dinst", L"auto de-install detected!", L"... launch auto de-install...",
       L"Cчитыватель Норд-Крипт Vestrel не удален или удален с ошибками! Перезагрузите систему и повторите удаление."},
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
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.caption, L"Ошибка");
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
  HWND install = tessel_test::ChildDialogWith(tabs, IDC_INST_INSTALL);
  HWND token = tessel_test::ChildDialogWith(tabs, IDC_TREE_FSTOKEN);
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
  EXPECT_EQ(inst.box.text, install_texts::kInstalled);
  EXPECT_EQ(inst.box.caption, L"TesselVTAuto");
  EXPECT_TRUE(inst.ended);
  EXPECT_EQ(inst.exitCode, 0u);
  EXPECT_EQ(inst.statusText, install_texts::kInstallStatusBothViews);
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
  EXPECT_EQ(dinst.box.text, install_texts::kRemoved);
  EXPECT_TRUE(dinst.ended);
  EXPECT_EQ(dinst.exitCode, 0u);
  EXPECT_EQ(dinst.statusText, install_texts::kRemoveStatusBothViews);
  EXPECT_EQ(fake_host::Snapshot(), before) << "dinst leaves the host as it was";
}

// The token page of the running program, as a user works it: open the token with its PIN,
// select a container and delete it, then leave with the page's exit button. The program keeps
// its own login (emulator logins belong to the process that made them); this process sees the
// token only through the emulator's shared state.
TEST_F(ProgramTest, TokenPageOpensATokenAndDeletesAContainer) {
  const wchar_t state[] = L"C:\\TesselEmuTests\\program-token.state";
  tessel_test::CreateDirectories(L"C:\\TesselEmuTests");
  SetEnvironmentVariableW(L"TESSEL_EMU_STATE", state);
  tokenemu::Emulator& emu = tokenemu::Emulator::Instance();
  ASSERT_TRUE(emu.ok());
  ASSERT_EQ(emu.StatePath(), state);
  emu.Reset();
  tokenemu::TokenSetup setup;
  setup.serial = "TS00000000000077";
  setup.userPin = "Zx81pin";
  const uint32_t slot = emu.AddToken(setup);
  ASSERT_NE(slot, 0u);
  // c1 lacks most of its private part, so the panel offers its deletion.
  const std::string c1 = "NordCrypt_c1", c2 = "NordCrypt_c2";
  ASSERT_NE(emu.AddObject(slot, tessel_test::FolderObject(L"c1")), 0u);
  ASSERT_NE(emu.AddObject(slot, tessel_test::FileObject(L"c1", L"name.key", "N", false)), 0u);
  ASSERT_NE(emu.AddObject(slot, tessel_test::FileObject(L"c1", L"primary.key", "P", true)), 0u);
  ASSERT_NE(emu.AddObject(slot, tessel_test::FolderObject(L"c2")), 0u);
  ASSERT_NE(emu.AddObject(slot, tessel_test::FileObject(L"c2", L"name.key", "2", false)), 0u);

  tessel_test::ChildProcess tool;
  ASSERT_TRUE(tool.Start(Program(), L""));
  HWND main = tessel_test::WaitForWindow(tool.Id(), kTitle, kWaitMilliseconds);
  ASSERT_NE(main, nullptr);
  HWND tabs = GetDlgItem(main, IDC_TAB_PAGES);
  SendMessageW(tabs, TCM_SETCURFOCUS, 1, 0);
  HWND page = tessel_test::ChildDialogWith(tabs, IDC_TREE_FSTOKEN);
  ASSERT_NE(page, nullptr);
  HWND tree = GetDlgItem(page, IDC_TREE_FSTOKEN);
  const auto itemCount = [tree] { return static_cast<int>(SendMessageW(tree, TVM_GETCOUNT, 0, 0)); };
  // Waits until the tree, listed again by the program, holds that many items.
  const auto waitForItems = [&](int count) {
    return tessel_test::WaitUntil([&] { return itemCount() == count; }, kWaitMilliseconds);
  };
  // Token, two containers, their public files.
  ASSERT_TRUE(waitForItems(5));
  HTREEITEM token = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  ASSERT_NE(token, nullptr);
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(token));
  SendMessageW(GetDlgItem(page, IDC_TOKEN_PIN), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Zx81pin"));
  ASSERT_TRUE(tessel_test::ClickButton(page, IDC_TOKEN_OPEN));
  ASSERT_TRUE(waitForItems(6)) << "the private file does not show after the login";

  token = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  HTREEITEM container = reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(token)));
  ASSERT_NE(container, nullptr);
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(container));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, IDC_OBJECT_DELETE)));
  ASSERT_TRUE(tessel_test::ClickButton(page, IDC_OBJECT_DELETE));

  HWND box = tessel_test::WaitForMessageBox(tool.Id(), kWaitMilliseconds);
  ASSERT_NE(box, nullptr) << "no confirmation";
  // The box marks its default button once it is up.
  EXPECT_TRUE(tessel_test::WaitUntil([box] { return tessel_test::DescribeMessageBox(box).defaultButton != 0; },
                                     kWaitMilliseconds));
  const tessel_test::ObservedBox question = tessel_test::AnswerMessageBox(box, IDYES);
  EXPECT_EQ(question.text, L"Контейнер будет удален, его нельзя будет восстановить, продолжить?");
  EXPECT_EQ(question.caption, L"Предупреждение");
  EXPECT_EQ(question.buttons, (std::vector<int>{IDYES, IDNO}));
  EXPECT_EQ(question.defaultButton, IDNO);
  EXPECT_TRUE(tessel_test::WaitUntil([box] { return !IsWindow(box); }, kWaitMilliseconds)) << "the question stays";
  box = tessel_test::WaitForMessageBox(tool.Id(), kWaitMilliseconds);
  ASSERT_NE(box, nullptr) << "no result box";
  EXPECT_EQ(tessel_test::AnswerMessageBox(box, IDOK).text, L"Контейнер удален.");

  // The refresh after the deletion logs in again: c2 with its file.
  EXPECT_TRUE(waitForItems(3));
  EXPECT_TRUE(tessel_test::ObjectsNamed(slot, std::string("NordCrypt", 10), "Folder_c1").empty());
  EXPECT_TRUE(tessel_test::ObjectsNamed(slot, c1, "File_name.key").empty());
  EXPECT_TRUE(tessel_test::ObjectsNamed(slot, c1, "File_primary.key").empty());
  EXPECT_EQ(tessel_test::ObjectsNamed(slot, std::string("NordCrypt", 10), "Folder_c2").size(), 1u);
  EXPECT_EQ(tessel_test::ObjectsNamed(slot, c2, "File_name.key").size(), 1u);
  // The program presented the PIN itself: at the open, the deletion and the refresh after it
  // (the deletion's own session finds the token logged in already through the page's).
  size_t logins = 0;
  for (const auto& call : emu.SharedJournal()) {
    if (call.call == "C_Login" && call.process == tool.Id() && (call.rv == 0 || call.rv == 0x100)) ++logins;
  }
  EXPECT_EQ(logins, 3u);

  ASSERT_TRUE(tessel_test::ClickButton(page, IDC_TOKEN_EXIT));
  DWORD exitCode = 1;
  ASSERT_TRUE(tool.WaitForExit(kWaitMilliseconds, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  emu.Reset();
}

}  // namespace
