// The dialog layer, driven through probe dialogs on the tool's own templates: message maps and
// their results, control binding, modal runs and how they end, keyboard routing to pages,
// message box captions and the command line.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "dlg/app.h"
#include "dlg/controls.h"
#include "dlg/dialog.h"
#include "msgboxwatch.h"
#include "resource.h"

namespace {

// A page on the install page's template.
class PageProbe : public dlg::Dialog {
 public:
  // Bound to the install page's template, so its status, install and remove controls exist.
  PageProbe() : dlg::Dialog(IDD_TESSELINSTDLG) {}
  int installClicks = 0;
  int setTextCalls = 0;
  bool passSetText = false;
  int cancels = 0;
  bool boundStatus = false;
  // Starts true, so a false value after binding shows that Bind itself reported the missing
  // control.
  bool boundMissing = true;
  dlg::Control status;

 protected:
  void DoDataExchange() override {
    boundStatus = Bind(IDC_INST_STATUS, status);
    dlg::Control missing;
    // No control with this id is on the template.
    boundMissing = Bind(4711, missing);
  }
  const dlg::MessageMap& GetMessageMap() const override {
    static const dlg::MessageMap map = {
        dlg::OnClicked(IDC_INST_INSTALL, &PageProbe::OnInstall),
        dlg::OnMessage(WM_SETTEXT, &PageProbe::OnSetText),
    };
    return map;
  }
  // Counts every cancel, then lets the base class decide whether the dialog ends.
  void OnCancel() override {
    ++cancels;
    dlg::Dialog::OnCancel();
  }

 private:
  void OnInstall() { ++installClicks; }
  // Unless passSetText is set, Default is not called, so the window text stays as it was.
  void OnSetText() {
    ++setTextCalls;
    if (passSetText) Default();
  }
};

// A top-level dialog on the main dialog's template, with two tabs.
class TabProbe : public dlg::Dialog {
 public:
  TabProbe() : dlg::Dialog(IDD_TESSELVTAUTO_DIALOG) {}
  dlg::TabCtrl tabs;
  bool vetoChange = false;
  int changes = 0;
  // The value a tab change passes to EndDialog, and so the result DoModal returns.
  INT_PTR endOnChange = 0;  // nonzero: a tab change ends the dialog with it
  bool closeAtStart = false;
  bool switchAtStart = false;
  PageProbe* page = nullptr;  // made as a child of the tab control at start when set

 protected:
  BOOL OnInitDialog() override {
    dlg::Dialog::OnInitDialog();
    tabs.InsertItem(0, L"first");
    tabs.InsertItem(1, L"second");
    if (page != nullptr) page->Create(tabs.Handle());
    // Posted, so WM_CLOSE is handled only once a message loop runs, which is the modal loop under
    // DoModal.
    if (closeAtStart) PostMessageW(Handle(), WM_CLOSE, 0, 0);
    // Moving the focus to tab 1 makes the tab control send the selection-changing and
    // selection-changed notices, as a user's click would.
    if (switchAtStart) PostMessageW(tabs.Handle(), TCM_SETCURFOCUS, 1, 0);
    return TRUE;
  }
  void DoDataExchange() override { Bind(IDC_TAB_PAGES, tabs); }
  const dlg::MessageMap& GetMessageMap() const override {
    static const dlg::MessageMap map = {
        dlg::OnNotify(IDC_TAB_PAGES, TCN_SELCHANGING, &TabProbe::OnChanging),
        dlg::OnNotify(IDC_TAB_PAGES, TCN_SELCHANGE, &TabProbe::OnChange),
    };
    return map;
  }

 private:
  // TRUE answers the changing notice with a veto, so the selection stays put.
  void OnChanging(NMHDR*, LRESULT* result) { *result = vetoChange ? TRUE : FALSE; }
  void OnChange(NMHDR* notice, LRESULT* result) {
    EXPECT_EQ(notice->hwndFrom, tabs.Handle());
    ++changes;
    *result = 0;
    if (endOnChange != 0) EndDialog(endOnChange);
  }
};

std::wstring TextOf(HWND window) {
  // At most 255 characters come back; longer text is cut off.
  wchar_t buffer[256] = {};
  GetWindowTextW(window, buffer, 256);
  return buffer;
}

TEST(DialogLayerTest, HandlersGetTheirMessagesAndTheirResultsCount) {
  TabProbe top;
  ASSERT_TRUE(top.Create(nullptr));
  ASSERT_EQ(top.tabs.GetItemCount(), 2);

  // WM_NOTIFY: the handler's result is the notice's answer; a vetoed change is not announced.
  top.vetoChange = true;
  // Vetoed: the selection stays on tab 0, and no change notice is counted.
  top.tabs.Send(TCM_SETCURFOCUS, 1);
  EXPECT_EQ(top.changes, 0);
  top.vetoChange = false;
  // Tab 0 is already selected here, yet the move still produces one change notice.
  top.tabs.Send(TCM_SETCURFOCUS, 0);
  EXPECT_EQ(top.tabs.GetCurSel(), 0);
  EXPECT_EQ(top.changes, 1);

  PageProbe page;
  ASSERT_TRUE(page.Create(top.tabs.Handle()));
  EXPECT_EQ(GetParent(page.Handle()), top.tabs.Handle());
  // Create does not show the page; the main dialog's AddPage shows it on purpose.
  EXPECT_FALSE(page.IsVisible()) << "the page template has no visible style";
  EXPECT_TRUE(page.boundStatus);
  EXPECT_FALSE(page.boundMissing);
  EXPECT_EQ(page.status.Handle(), page.Item(IDC_INST_STATUS));

  // WM_COMMAND: the mapped button reaches its handler, another button nothing.
  SendMessageW(page.Item(IDC_INST_INSTALL), BM_CLICK, 0, 0);
  // The remove button has no entry in the probe's map, so the click count stays at 1.
  SendMessageW(page.Item(IDC_INST_REMOVE), BM_CLICK, 0, 0);
  EXPECT_EQ(page.installClicks, 1);

  // A handled message skips the system's handling unless the handler asks for it.
  page.SetText(L"blocked");
  EXPECT_EQ(TextOf(page.Handle()), L"");
  page.passSetText = true;
  page.SetText(L"passed");
  EXPECT_EQ(TextOf(page.Handle()), L"passed");
  // Both SetText calls reached the handler; only the second, which called Default, changed the
  // text.
  EXPECT_EQ(page.setTextCalls, 2);

  // A page does not end on Esc or Enter (IDCANCEL, IDOK).
  page.Show(SW_SHOW);
  // IDCANCEL reaches OnCancel once. IDOK does not count, and neither ends the page, which stays
  // alive and visible.
  page.Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  page.Send(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_EQ(page.cancels, 1);
  EXPECT_TRUE(IsWindow(page.Handle()));
  EXPECT_TRUE(page.IsVisible());

  page.DestroyWindow();
  // After DestroyWindow the object no longer holds a handle.
  EXPECT_EQ(page.Handle(), nullptr);
  top.DestroyWindow();
}

TEST(DialogLayerTest, TabItemsCarryTheirValues) {
  TabProbe top;
  ASSERT_TRUE(top.Create(nullptr));
  EXPECT_TRUE(top.tabs.SetItemParam(1, 0x1234));
  EXPECT_EQ(top.tabs.GetItemParam(1), 0x1234);
  EXPECT_EQ(top.tabs.GetItemParam(0), 0);
  // An index past the two items reads as 0, and setting it fails.
  EXPECT_EQ(top.tabs.GetItemParam(5), 0) << "no such item";
  EXPECT_FALSE(top.tabs.SetItemParam(5, 1));
  // SetCurSel returns the previous selection, here 0.
  EXPECT_EQ(top.tabs.SetCurSel(1), 0);
  EXPECT_EQ(top.tabs.GetCurSel(), 1);
  EXPECT_EQ(top.changes, 0) << "selecting by program sends no notice";
  top.DestroyWindow();
}

TEST(DialogLayerTest, ModalRunsEndWithTheirResult) {
  struct Case {
    const char* name;
    bool closeAtStart;
    bool switchAtStart;
    INT_PTR endOnChange;
    INT_PTR expected;
  };
  // The first case ends through WM_CLOSE and gives IDCANCEL. The second posts a switch to tab 1,
  // whose change handler ends the dialog with 42.
  const Case cases[] = {
      {"WM_CLOSE ends as Cancel", true, false, 0, IDCANCEL},
      {"a handler's EndDialog", false, true, 42, 42},
  };
  for (const auto& c : cases) {
    TabProbe probe;
    probe.closeAtStart = c.closeAtStart;
    probe.switchAtStart = c.switchAtStart;
    probe.endOnChange = c.endOnChange;
    EXPECT_EQ(probe.DoModal(), c.expected) << c.name;
    // DoModal leaves no window behind after it returns.
    EXPECT_EQ(probe.Handle(), nullptr) << c.name << ": the window is gone";
  }
}

// Runs inside the modal loop of the probe below.
void CALLBACK PressEscapeInPageThenOnTabs(HWND, UINT, UINT_PTR id, DWORD) {
  // The timer is stopped first, so the callback runs once.
  KillTimer(nullptr, id);
  // Finds the main dialog by the dialog window class and the template's caption.
  HWND dialog = FindWindowW(L"#32770", L"TesselVTAuto");
  HWND tabs = GetDlgItem(dialog, IDC_TAB_PAGES);
  // The first dialog-class child of the tab control is the probe page.
  HWND page = FindWindowExW(tabs, nullptr, L"#32770", nullptr);
  // Esc on the page's install button reaches the page's OnCancel. The page stays open.
  PostMessageW(GetDlgItem(page, IDC_INST_INSTALL), WM_KEYDOWN, VK_ESCAPE, 0);
  // Esc on the tab control belongs to the main dialog and ends it with IDCANCEL.
  PostMessageW(tabs, WM_KEYDOWN, VK_ESCAPE, 0);
}

// Keys go to the innermost dialog: Esc inside a page reaches the page, which stays; Esc on the
// main dialog's own control ends it.
TEST(DialogLayerTest, KeysGoToTheDialogThatHoldsTheControl) {
  PageProbe page;
  TabProbe top;
  top.page = &page;
  // A timer with no window; the id it gets is handed to the callback, which stops it.
  SetTimer(nullptr, 0, 10, &PressEscapeInPageThenOnTabs);
  EXPECT_EQ(top.DoModal(), IDCANCEL);
  EXPECT_EQ(page.cancels, 1);
  // The page was created as a child of the main dialog, so it goes away when the main dialog does.
  EXPECT_EQ(page.Handle(), nullptr) << "destroyed with its parent";
}

TEST(DialogLayerTest, DeletingADialogDestroysItsWindow) {
  TabProbe top;
  ASSERT_TRUE(top.Create(nullptr));
  auto* page = new PageProbe;
  ASSERT_TRUE(page->Create(top.tabs.Handle()));
  HWND window = page->Handle();
  // Deleting the object alone, without DestroyWindow, must take the window with it.
  delete page;
  EXPECT_FALSE(IsWindow(window));
  top.DestroyWindow();
}

TEST(DialogLayerTest, MessageBoxesWithoutCaptionShowTheProgramName) {
  // The program name is the test executable's name.
  EXPECT_STREQ(dlg::AppName(), L"setuptool_dialog_test");
  TabProbe top;
  ASSERT_TRUE(top.Create(nullptr));
  tessel_test::MessageBoxWatcher watcher;
  top.ShowMessage(L"Считыватель Норд-Крипт Vestrel успешно установлен.");
  // A given caption replaces the program name; the owner-less call still gets the program name.
  top.ShowMessage(L"текст", L"Ошибка", MB_ICONERROR);
  dlg::ShowMessage(nullptr, L"без владельца");
  ASSERT_EQ(watcher.Boxes().size(), 3u);
  EXPECT_EQ(watcher.Boxes()[0].caption, L"setuptool_dialog_test");
  EXPECT_EQ(watcher.Boxes()[0].text, L"Считыватель Норд-Крипт Vestrel успешно установлен.");
  EXPECT_TRUE(watcher.Boxes()[0].hasOwner);
  // The default box offers only an OK button.
  EXPECT_EQ(watcher.Boxes()[0].buttons, std::vector<int>{IDOK});
  EXPECT_EQ(watcher.Boxes()[1].caption, L"Ошибка");
  EXPECT_EQ(watcher.Boxes()[2].caption, L"setuptool_dialog_test");
  EXPECT_FALSE(watcher.Boxes()[2].hasOwner);
  top.DestroyWindow();
}

TEST(DialogLayerTest, TheApplicationObjectHoldsTheMainWindow) {
  // No application object exists yet, so there is no main window.
  EXPECT_EQ(dlg::MainWindow(), nullptr);
  {
    dlg::App app;
    EXPECT_EQ(dlg::App::Current(), &app);
    TabProbe top;
    app.SetMainWindow(&top);
    EXPECT_EQ(dlg::MainWindow(), &top);
    EXPECT_STREQ(app.CommandLine(), L"");
  }
  // The application object's lifetime bounds both Current and MainWindow; both clear when it is
  // destroyed.
  EXPECT_EQ(dlg::App::Current(), nullptr);
  EXPECT_EQ(dlg::MainWindow(), nullptr);
}

// The text after the program name is kept, with the leading blanks and tabs skipped. Trailing
// blanks and quotes in the arguments stay. A quoted name may run straight into its argument. An
// unclosed quote, only blanks, an empty string or NULL all give the empty string.
TEST(DialogLayerTest, TheCommandLineIsTheTextBehindTheProgramName) {
  const struct {
    const wchar_t* processCommandLine;
    const wchar_t* expected;
  } cases[] = {
      {L"TesselVTAuto.exe inst", L"inst"},
      {L"\"C:\\Program Files\\Tessel\\TesselVTAuto.exe\" dinst", L"dinst"},
      {L"\"TesselVTAuto.exe\"inst", L"inst"},
      {L"TesselVTAuto.exe  inst", L"inst"},
      {L"TesselVTAuto.exe \t  dinst", L"dinst"},
      {L"\"TesselVTAuto.exe\"   inst", L"inst"},
      {L"TesselVTAuto.exe inst ", L"inst "},
      {L"TesselVTAuto.exe  inst  ", L"inst  "},
      {L"TesselVTAuto.exe\t\"inst\"", L"\"inst\""},
      {L"TesselVTAuto.exe \"C:\\a b\\marker.txt\"", L"\"C:\\a b\\marker.txt\""},
      {L"TesselVTAuto.exe", L""},
      {L"TesselVTAuto.exe ", L""},
      {L"TesselVTAuto.exe   ", L""},
      {L"\"TesselVTAuto.exe", L""},
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(dlg::SkipProgramName(c.processCommandLine), c.expected)
        << testing::PrintToString(std::wstring(c.processCommandLine));
  }
  EXPECT_STREQ(dlg::SkipProgramName(nullptr), L"");
}

}  // namespace
