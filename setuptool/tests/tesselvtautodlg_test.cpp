// The main dialog created in the test's process from its template: title, tabs and pages, page
// switching, the command line and its flags, the automatic runs and their trace lines.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "debuglog.h"
#include "debuglogfile.h"
#include "expertmarker.h"
#include "fakehost.h"
#include "msgboxwatch.h"
#include "tesselfstoken.h"
#include "tesselinstdlg.h"
#include "tesselvtauto.h"
#include "tesselvtautodlg.h"
#include "testfiles.h"

namespace {

using tessel_test::DebugLogFile;

const wchar_t kTitle[] = L"Вестрел Tessel4200Flex 4.0.6nqe";
const wchar_t kMarkerFolder[] = L"C:\\VTTessel\\markertest";
const wchar_t kNoTokensState[] = L"C:\\TesselEmuTests\\no-tokens.state";

// Reads at most 511 characters into a zeroed buffer, so a failed read gives an empty string and a
// longer text is cut. Callers compare the title or the first line of a report.
std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

// Sets only TCIF_TEXT, so the control fills just the text. For an index with no item the zeroed
// buffer stays as it is, and the result is an empty string.
std::wstring TabText(const dlg::TabCtrl& tabs, int index) {
  wchar_t buffer[128] = {};
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = buffer;
  item.cchTextMax = 128;
  tabs.Send(TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  return buffer;
}

// GetWindowRect gives screen coordinates. Converting the top-left corner into the parent's client
// area gives the offset that the first test expects to be (10, 30) inside the tab control.
POINT PositionInParent(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  POINT corner = {rect.left, rect.top};
  ScreenToClient(GetParent(window), &corner);
  return corner;
}

// Fills the bytes with '.' and then puts each marker value at its position plus shift. A value
// that would land at or past the length is dropped. For example, with shift 16 and length 64 every
// marker byte sits 16 bytes further on than the check looks for it.
std::vector<unsigned char> MarkerBytes(size_t length, size_t shift = 0) {
  std::vector<unsigned char> bytes(length, '.');
  for (const auto& marker : kExpertMarker) {
    if (marker.position + shift < length) bytes[marker.position + shift] = marker.value;
  }
  return bytes;
}

// Gives the largest marker position, or 0 if the marker has no bytes. The smallest length that
// still holds the whole marker is this value plus one.
size_t FurthestMarkerPosition() {
  size_t furthest = 0;
  for (const auto& marker : kExpertMarker) furthest = marker.position > furthest ? marker.position : furthest;
  return furthest;
}

// Final texts of the install page, per mode; success alone has the program's name as caption.
const std::vector<std::wstring> kInstallTexts = {
    L"Cчитыватель Норд-Крипт Vestrel не установлен или установлен с ошибками! Перезагрузите систему и повторите "
    L"установку.",
    L"Считыватель Норд-Крипт Vestrel не установлен или установлен с ошибками!",
    L"Считыватель Норд-Крипт Vestrel успешно установлен.",
};
// The removal run's texts follow the same order as kInstallTexts. The caption check compares
// against back(), so the success text must stay last.
const std::vector<std::wstring> kRemoveTexts = {
    L"Cчитыватель Норд-Крипт Vestrel не удален или удален с ошибками! Перезагрузите систему и повторите удаление.",
    L"Считыватель Норд-Крипт Vestrel не удален или удален с ошибками!",
    L"Считыватель Норд-Крипт Vestrel успешно удален.",
};

// Only CloseMainWindow sets this. It is cleared in SetUp and before each modal run. DoModal
// answers IDCANCEL whether the run ended by itself or was closed, and this flag tells the two
// apart.
bool g_closedByWatchdog = false;

// Ends a modal run that would otherwise wait for a user.
void CALLBACK CloseMainWindow(HWND, UINT, UINT_PTR id, DWORD) {
  // A thread timer keeps firing until it is killed, so it is killed at once and the callback acts
  // only once.
  KillTimer(nullptr, id);
  g_closedByWatchdog = true;
  // Posting leaves the close to the modal loop after the callback returns. Without a main window
  // nothing is posted, but the flag still reports that the watchdog fired.
  if (dlg::Dialog* main = dlg::MainWindow()) PostMessageW(main->Handle(), WM_CLOSE, 0, 0);
}

// Clicks "Выход" on the install page, as a user would.
void CALLBACK ClickExit(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  // Relies on the test having passed a CTesselVTAutoDlg to SetMainWindow; page 0 is the install
  // page.
  auto* main = static_cast<CTesselVTAutoDlg*>(dlg::MainWindow());
  // The command carries BN_CLICKED and the button's handle, the same notification a real click
  // sends to the page.
  HWND page = main->Page(0)->Handle();
  PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_INST_EXIT, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_INST_EXIT)));
}

class MainDialogTest : public ::testing::Test {
 protected:
  // The automatic runs install into and remove from whatever host the prefix holds: none.
  void SetUp() override {
    // AutoInstall, AutoDeInstall and ExpertMode are globals that the dialog sets from its command
    // line. Resetting them before and after each test keeps one test's flags out of the next.
    ResetFlags();
    ASSERT_TRUE(fake_host::Clear());
    // The token page lists the tokens when the dialog starts: none, from a state of its own.
    SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kNoTokensState);
    // Deleting the file leaves no state from an earlier run at that path.
    tessel_test::DeletePath(kNoTokensState);
    ASSERT_TRUE(DebugLogFile::Create());
    tessel::DebugLogSetSkipCounter(0);
    g_closedByWatchdog = false;
  }
  void TearDown() override {
    ResetFlags();
    DebugLogFile::Remove();
    // The folder is removed even by tests that never created it.
    tessel_test::DeletePath(kMarkerFolder);
    fake_host::Clear();
  }
  static void ResetFlags() {
    AutoInstall = 0;
    AutoDeInstall = 0;
    ExpertMode = 0;
  }
  // Positions of the texts in the log, in the order given; npos for a missing one.
  static bool InOrder(const std::vector<std::wstring>& texts) {
    const std::wstring log = DebugLogFile::Text();
    size_t from = 0;
    for (const auto& text : texts) {
      const size_t at = log.find(text, from);
      if (at == std::wstring::npos) {
        ADD_FAILURE() << "missing or out of order: " << testing::PrintToString(text);
        return false;
      }
      from = at + text.size();
    }
    return true;
  }

  // SetMainWindow must get the dialog before Create or DoModal, because the timer callbacks find
  // the dialog through dlg::MainWindow.
  CTesselVTAutoApp app;
};

TEST_F(MainDialogTest, StartsWithBothPagesAndTheInstallPageShown) {
  CTesselVTAutoDlg dialog(nullptr);
  app.SetMainWindow(&dialog);
  // Create returns once initialization is done, so the window can be inspected while no message
  // loop runs.
  ASSERT_TRUE(dialog.Create(nullptr));

  EXPECT_EQ(TextOf(dialog.Handle()), kTitle);
  const LONG_PTR style = GetWindowLongPtrW(dialog.Handle(), GWL_STYLE);
  // Without WS_SYSMENU the caption has no close box. With WS_EX_APPWINDOW the window gets a
  // taskbar button.
  EXPECT_EQ(style & WS_SYSMENU, 0) << "no close box";
  EXPECT_NE(GetWindowLongPtrW(dialog.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  ASSERT_NE(dialog.Icon, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(dialog.Send(WM_GETICON, ICON_BIG)), dialog.Icon);
  EXPECT_EQ(reinterpret_cast<HICON>(dialog.Send(WM_GETICON, ICON_SMALL)), dialog.Icon);
  EXPECT_EQ(reinterpret_cast<HICON>(dialog.Send(WM_QUERYDRAGICON)), dialog.Icon);

  EXPECT_EQ(dialog.TabCount, 2);
  ASSERT_EQ(dialog.TabCtrl.GetItemCount(), 2);
  EXPECT_EQ(TabText(dialog.TabCtrl, 0), L"Установка драйвера");
  EXPECT_EQ(TabText(dialog.TabCtrl, 1), L"Инструменты");
  EXPECT_EQ(dialog.TabCtrl.GetCurSel(), 0);

  auto* install = dynamic_cast<CTesselInstDlg*>(dialog.Page(0));
  auto* token = dynamic_cast<CTesselFSToken*>(dialog.Page(1));
  ASSERT_NE(install, nullptr);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(install->TemplateId(), 129u);
  EXPECT_EQ(token->TemplateId(), 131u);
  // Both pages are children of the tab control at the same offset, whether they are shown or
  // hidden.
  for (dlg::Dialog* page : {dialog.Page(0), dialog.Page(1)}) {
    EXPECT_EQ(GetParent(page->Handle()), dialog.TabCtrl.Handle());
    const POINT at = PositionInParent(page->Handle());
    EXPECT_EQ(at.x, 10);
    EXPECT_EQ(at.y, 30);
  }
  EXPECT_TRUE(install->IsVisible());
  EXPECT_FALSE(token->IsVisible());
  // Its report is made before the page is first shown; the prefix holds no host.
  const std::wstring report = TextOf(install->StatusText.Handle());
  EXPECT_EQ(report.substr(0, report.find(L'\n')), L"Программа НордКрипт не установлена?!");
  EXPECT_EQ(reinterpret_cast<HICON>(install->Send(WM_GETICON, ICON_BIG)), install->Icon);

  // The handles are kept before DestroyWindow, so that IsWindow can show that destroying the main
  // dialog also destroyed both pages.
  const HWND pages[] = {install->Handle(), token->Handle()};
  dialog.DestroyWindow();
  EXPECT_FALSE(IsWindow(pages[0]));
  EXPECT_FALSE(IsWindow(pages[1]));
}

TEST_F(MainDialogTest, TabsSwitchThePages) {
  CTesselVTAutoDlg dialog(nullptr);
  app.SetMainWindow(&dialog);
  ASSERT_TRUE(dialog.Create(nullptr));
  struct Step {
    const char* name;
    int select;  // TCM_SETCURFOCUS, as a click on the tab; -1: ActivateTabPage(-1)
    bool installShown;
    bool tokenShown;
  };
  const Step steps[] = {
      {"token tab", 1, false, true},
      {"install tab", 0, true, false},
      {"token tab again", 1, false, true},
      {"no selection", -1, false, false},
  };
  for (const auto& s : steps) {
    if (s.select >= 0) {
      // TCM_SETCURFOCUS changes the selection with the notifications a click gives. TCM_SETCURSEL
      // would send no TCN_SELCHANGE, so the pages would not switch.
      dialog.TabCtrl.Send(TCM_SETCURFOCUS, static_cast<WPARAM>(s.select));
      EXPECT_EQ(dialog.TabCtrl.GetCurSel(), s.select) << s.name;
    } else {
      // An index of -1 hides both pages.
      dialog.ActivateTabPage(-1);
    }
    EXPECT_EQ(dialog.Page(0)->IsVisible(), s.installShown) << s.name;
    EXPECT_EQ(dialog.Page(1)->IsVisible(), s.tokenShown) << s.name;
  }
  dialog.DestroyWindow();
}

TEST_F(MainDialogTest, StartTracesItsSteps) {
  CTesselVTAutoDlg dialog(nullptr);
  app.SetMainWindow(&dialog);
  ASSERT_TRUE(dialog.Create(nullptr));
  dialog.DestroyWindow();
  const std::wstring init = L"\n CTesselVTAutoDlg::OnInitDialog: ";
  const std::wstring activate = L"\n CTesselVTAutoDlg::ActivateTabPage: ";
  // A logged line starts with its stamp: the texts are checked behind it.
  const auto line = [](const std::wstring& prefix, const std::wstring& text) { return prefix.substr(1) + text; };
  // The boolean result is ignored, because a missing text already fails the test through
  // ADD_FAILURE.
  InOrder({line(init, L"start ..."),
           line(init, L"Instance: " + std::to_wstring(reinterpret_cast<intptr_t>(GetModuleHandleW(nullptr)))),
           line(init, L"start to set tab"), line(init, L"start to set page for tab"),
           line(activate, L"start ... "), line(activate, L"... finish"), line(init, L"... finish")});
  EXPECT_EQ(DebugLogFile::Count(L"parameter: "), 0u) << "an empty command line is not traced";
  // Exactly one page activation happens while the dialog is created.
  EXPECT_EQ(DebugLogFile::Count(L"ActivateTabPage: start ... "), 1u);
}

TEST_F(MainDialogTest, CommandLinesThatAreNoKeyword) {
  ASSERT_TRUE(tessel_test::CreateDirectories(kMarkerFolder));
  const std::wstring marker = std::wstring(kMarkerFolder) + L"\\expert.dat";
  // Sixteen bytes with the marker at its positions, so that only the unquoted path case turns on
  // ExpertMode.
  const auto bytes = MarkerBytes(16);
  ASSERT_TRUE(tessel_test::WriteFileBytes(marker, bytes.data(), bytes.size()));
  struct Case {
    std::wstring commandLine;
    int32_t expertMode;
  };
  // Case, padding and quotes all matter. "INST", " inst", "inst " and "\"inst\"" start no run. A
  // quoted marker path leaves ExpertMode at 0.
  const Case cases[] = {
      {L"", 0},        {L"INST", 0},       {L" inst", 0}, {L"inst ", 0}, {L"\"inst\"", 0},
      {L"DINST", 0},   {L"dinst2", 0},     {marker, 1},   {L"\"" + marker + L"\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.commandLine));
    ResetFlags();
    // A fresh log for each case, so Count and Contains see only this case's lines.
    DebugLogFile::Create();
    CTesselVTAutoDlg dialog(nullptr);
    app.SetMainWindow(&dialog);
    // The pointer refers to the case's string, which outlives the dialog.
    dialog.CommandLine = c.commandLine.c_str();
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_TRUE(IsWindow(dialog.Handle())) << "the dialog waits for the user";
    EXPECT_EQ(AutoInstall, 0);
    EXPECT_EQ(AutoDeInstall, 0);
    EXPECT_EQ(ExpertMode, c.expertMode);
    dialog.DestroyWindow();
    if (c.commandLine.empty()) {
      EXPECT_EQ(DebugLogFile::Count(L"parameter: "), 0u);
    } else {
      EXPECT_TRUE(DebugLogFile::Contains(L"CTesselVTAutoDlg::OnInitDialog: parameter: " + c.commandLine));
    }
    EXPECT_EQ(DebugLogFile::Count(L"auto install detected!") + DebugLogFile::Count(L"auto de-install detected!"), 0u);
  }
}

TEST_F(MainDialogTest, AutomaticRunsShowTheResultAndEnd) {
  struct Case {
    const wchar_t* commandLine;
    // The global that this case's command line must set to 1.
    const int32_t* flag;
    const wchar_t* detected;
    const wchar_t* launch;
    const std::vector<std::wstring>* texts;
  };
  const Case cases[] = {
      {L"inst", &AutoInstall, L"auto install detected!", L"... launch auto install...", &kInstallTexts},
      {L"dinst", &AutoDeInstall, L"auto de-install detected!", L"... launch auto de-install...", &kRemoveTexts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.commandLine)));
    ResetFlags();
    DebugLogFile::Create();
    // Made before the run, so it records the one result box that the automatic run shows.
    tessel_test::MessageBoxWatcher watcher;
    CTesselVTAutoDlg dialog(nullptr);
    app.SetMainWindow(&dialog);
    dialog.CommandLine = c.commandLine;
    g_closedByWatchdog = false;
    // After 30 seconds a hung run is closed by the watchdog instead of blocking the test for good.
    const UINT_PTR watchdog = SetTimer(nullptr, 0, 30000, &CloseMainWindow);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    KillTimer(nullptr, watchdog);
    EXPECT_FALSE(g_closedByWatchdog) << "the run did not end by itself";
    EXPECT_EQ(*c.flag, 1);
    // A sum of 1 means only the matching flag was set.
    EXPECT_EQ(AutoInstall + AutoDeInstall, 1);

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    const auto& box = watcher.Boxes()[0];
    // Which of the three texts appears depends on the run's outcome, so any of them is accepted.
    // Only the success text, which is last, carries the program's name as caption.
    ASSERT_NE(std::find(c.texts->begin(), c.texts->end(), box.text), c.texts->end()) << testing::PrintToString(box.text);
    EXPECT_EQ(box.caption, box.text == c.texts->back() ? std::wstring(dlg::AppName()) : L"Ошибка");
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    EXPECT_TRUE(box.hasOwner);

    const std::wstring init = L" CTesselVTAutoDlg::OnInitDialog: ";
    InOrder({init + L"parameter: " + c.commandLine, init + c.detected, init + L"start to set tab", init + c.launch,
             init + L"... finish"});
  }
}

TEST_F(MainDialogTest, ExitOnTheInstallPageEndsTheRun) {
  CTesselVTAutoDlg dialog(nullptr);
  app.SetMainWindow(&dialog);
  // The 50 ms timer fires inside DoModal's message loop, after the dialog and its pages exist.
  const UINT_PTR click = SetTimer(nullptr, 0, 50, &ClickExit);
  const UINT_PTR watchdog = SetTimer(nullptr, 0, 30000, &CloseMainWindow);
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  KillTimer(nullptr, click);
  KillTimer(nullptr, watchdog);
  EXPECT_FALSE(g_closedByWatchdog);
  // Once DoModal returns, the dialog no longer holds a window handle.
  EXPECT_EQ(dialog.Handle(), nullptr);
}

class ExpertMarkerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tessel_test::CreateDirectories(kMarkerFolder)); }
  void TearDown() override { tessel_test::DeletePath(kMarkerFolder); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The path is
  // returned even if writing failed, and the case that uses it then fails.
  static std::wstring Write(const wchar_t* name, const std::vector<unsigned char>& bytes) {
    const std::wstring path = std::wstring(kMarkerFolder) + L"\\" + name;
    EXPECT_TRUE(tessel_test::WriteFileBytes(path, bytes.data(), bytes.size()));
    return path;
  }
};

TEST_F(ExpertMarkerTest, OnlyAWritableDiskFileWithTheMarkerCounts) {
  // The smallest file that holds every marker byte. One byte less drops the furthest one.
  const size_t end = FurthestMarkerPosition() + 1;
  auto wrong = MarkerBytes(16);
  // Flipping one bit makes the byte differ whatever its value.
  wrong[kExpertMarker[1].position] ^= 0x20;
  struct Case {
    const char* name;
    std::wstring path;
    bool expected;
  };
  // A missing file, a folder and the NUL device must all give false, not an error or a hang.
  const Case cases[] = {
      {"16 bytes with the marker", Write(L"full", MarkerBytes(16)), true},
      {"ends right behind the marker", Write(L"exact", MarkerBytes(end)), true},
      {"longer than what is read", Write(L"long", MarkerBytes(300)), true},
      {"ends before the last marker byte", Write(L"short", MarkerBytes(end - 1)), false},
      {"a marker byte differs", Write(L"wrong", wrong), false},
      {"the marker further on", Write(L"shifted", MarkerBytes(64, 16)), false},
      {"empty", Write(L"empty", {}), false},
      {"missing", std::wstring(kMarkerFolder) + L"\\missing", false},
      {"a folder", kMarkerFolder, false},
      {"a device", L"NUL", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasExpertMarker(c.path.c_str()), c.expected) << c.name;
}

TEST_F(ExpertMarkerTest, AFileThatCannotBeWrittenDoesNotCount) {
  const std::wstring locked = Write(L"locked", MarkerBytes(16));
  // The file is held open with read sharing only, so any open that asks for write access fails
  // while the handle exists. Once the handle is closed, the same file counts again.
  HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(HasExpertMarker(locked.c_str())) << "held open without write sharing";
  CloseHandle(holder);
  EXPECT_TRUE(HasExpertMarker(locked.c_str()));
}

// A pipe named as the marker file is not read: its server could hold up the start (and would
// hand out the marker here).
TEST_F(ExpertMarkerTest, APipeIsNotRead) {
  const wchar_t name[] = L"\\\\.\\pipe\\TesselExpertMarkerTest";
  // A single-instance pipe. The server thread blocks in ConnectNamedPipe until some client
  // connects.
  HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::thread server([pipe] {
    ConnectNamedPipe(pipe, nullptr);
    const auto bytes = MarkerBytes(16);
    DWORD written = 0;
    WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  });
  EXPECT_FALSE(HasExpertMarker(name));
  // Should the check not have connected, this client lets the server go on.
  HANDLE nudge = CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (nudge != INVALID_HANDLE_VALUE) CloseHandle(nudge);
  server.join();
  CloseHandle(pipe);
}

}  // namespace
