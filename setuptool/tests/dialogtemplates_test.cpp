// The tool's dialog templates as the windows made from them show them: each control's id,
// window class, text, place and size in dialog units, visibility and order (the tab order).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "tesselfstoken.h"
#include "tesselinstdlg.h"
#include "tesselvtautodlg.h"
#include "testfiles.h"

namespace {

// One row per control, in the order the dialog manager made them; x, y, width and height are in
// dialog units and are turned into pixels against the dialog being checked, and visible is
// compared with the control's own WS_VISIBLE bit.
struct ControlRow {
  int id;
  const wchar_t* windowClass;
  const wchar_t* text;  // NULL: not compared (edits, tree, the install page's report)
  int x, y, width, height;
  bool visible;
};

// The 64-character buffer holds every class name the tables use; ExpectControls compares the
// result without regard to case.
std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// Reads at most 255 characters, so any table text must be shorter than that to compare whole.
std::wstring TextOf(HWND window) {
  wchar_t buffer[256] = {};
  GetWindowTextW(window, buffer, 256);
  return buffer;
}

// Compares the controls of a dialog, in creation order, with the table.
void ExpectControls(HWND dialog, const std::vector<ControlRow>& rows) {
  std::vector<HWND> children;
  // Walks the children from GW_CHILD along GW_HWNDNEXT, the z order, which for a dialog built from
  // a template follows the template's order and so the tab order.
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  // A fatal check, so the loop below never indexes past the children found.
  ASSERT_EQ(children.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const ControlRow& row = rows[i];
    HWND control = children[i];
    SCOPED_TRACE(row.id);
    // The id goes through short so that a template id stored as 0xFFFF compares equal to the
    // table's -1: 65535 becomes -1.
    EXPECT_EQ(static_cast<int>(static_cast<short>(GetDlgCtrlID(control))), row.id) << "order";
    EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), row.windowClass), 0) << testing::PrintToString(ClassOf(control));
    if (row.text != nullptr) {
      EXPECT_EQ(TextOf(control), row.text);
    }
    // The dialog manager converts the place and the size each on its own.
    RECT expected = {row.x, row.y, row.width, row.height};
    // MapDialogRect scales all four fields alike, so right and bottom, which hold width and height
    // here, come out as converted sizes rather than converted corners.
    MapDialogRect(dialog, &expected);
    RECT actual;
    GetWindowRect(control, &actual);
    // Two points: the control's screen rectangle becomes client coordinates of the dialog, where
    // the template places its controls.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right - actual.left, expected.right) << "width";
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom) << "height";
    // The style bit is used rather than IsWindowVisible, so a control on a page that is hidden
    // still counts by its own flag.
    EXPECT_EQ((GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0, row.visible);
  }
}

LONG_PTR StyleOf(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

// Each test gets the whole main dialog with its pages, made in SetUp and destroyed in TearDown.
class DialogTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AutoInstall = 0;
    AutoDeInstall = 0;
    // The token page lists the tokens when it starts: none, from a state of its own.
    SetEnvironmentVariableW(L"TESSEL_EMU_STATE", L"C:\\TesselEmuTests\\no-tokens.state");
    tessel_test::DeletePath(L"C:\\TesselEmuTests\\no-tokens.state");
    // If creation fails, the test body does not run.
    ASSERT_TRUE(dialog.Create(nullptr));
  }
  void TearDown() override { dialog.DestroyWindow(); }
  CTesselVTAutoDlg dialog{nullptr};
};

TEST_F(DialogTemplatesTest, MainDialog) {
  const LONG_PTR style = StyleOf(dialog.Handle());
  for (LONG_PTR bit : {static_cast<LONG_PTR>(WS_POPUP), static_cast<LONG_PTR>(WS_VISIBLE),
                       static_cast<LONG_PTR>(WS_CAPTION), static_cast<LONG_PTR>(DS_MODALFRAME)}) {
    EXPECT_EQ(style & bit, bit) << std::hex << bit;
  }
  // None of the system menu, child and sizing frame bits may be set.
  EXPECT_EQ(style & (WS_SYSMENU | WS_CHILD | WS_THICKFRAME), 0);
  EXPECT_EQ(GetWindowLongPtrW(dialog.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, WS_EX_APPWINDOW);
  RECT client;
  GetClientRect(dialog.Handle(), &client);
  // The template's client size is 389 by 239 dialog units, converted with this dialog's own base
  // units before comparing with pixels.
  RECT size = {0, 0, 389, 239};
  MapDialogRect(dialog.Handle(), &size);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);

  // The pages are children of the tab control, which is the dialog's one control.
  ExpectControls(dialog.Handle(), {{IDC_TAB_PAGES, L"SysTabControl32", L"", 7, 7, 375, 224, true}});
  // The mask 0xFFFF takes in the control-specific low word of the style, so the tab control
  // carries neither WS_TABSTOP, WS_BORDER nor any tab-control style bit.
  EXPECT_EQ(StyleOf(dialog.TabCtrl.Handle()) & (WS_TABSTOP | WS_BORDER | 0xFFFF), 0) << "no style of its own";
}

TEST_F(DialogTemplatesTest, InstallPage) {
  HWND page = dialog.Page(0)->Handle();
  // A child with WS_SYSMENU but without a caption.
  EXPECT_EQ(StyleOf(page) & (WS_CHILD | WS_SYSMENU | WS_CAPTION), WS_CHILD | WS_SYSMENU);
  ExpectControls(page, {
      {IDC_INST_EXIT, L"Button", L"Выход", 298, 165, 50, 14, true},
      {-1, L"Button", L"Регистрация/Удаление считывателя Вестрел Token для Норд Крипт 3.6, 3.9, 4.0", 7, 15, 341, 140,
       true},
      {IDC_INST_STATUS, L"Static", nullptr, 18, 28, 322, 121, true},
      {IDC_INST_REMOVE, L"Button", L"Удалить", 133, 165, 50, 14, true},
      {IDC_INST_INSTALL, L"Button", L"Установить", 213, 165, 50, 14, true},
  });
  // Each of the three buttons is a tab stop.
  for (int id : {IDC_INST_EXIT, IDC_INST_REMOVE, IDC_INST_INSTALL}) {
    EXPECT_NE(StyleOf(GetDlgItem(page, id)) & WS_TABSTOP, 0) << id;
  }
  EXPECT_NE(StyleOf(GetDlgItem(page, IDC_INST_STATUS)) & WS_GROUP, 0);
  // The table leaves this text uncompared; here it only has to differ from the template's
  // placeholder.
  EXPECT_NE(TextOf(GetDlgItem(page, IDC_INST_STATUS)), L"Static") << "the report replaces the placeholder";
}

TEST_F(DialogTemplatesTest, TokenPage) {
  HWND page = dialog.Page(1)->Handle();
  EXPECT_EQ(StyleOf(page) & (WS_CHILD | WS_CAPTION), WS_CHILD);
  const wchar_t* placeholder = L"Размер: lkjldfg dflgjkdfg dkfjgldkfjg dlfkgjdlkfgj dlkfgjldkfg";
  // As the page shows itself once its first refresh found no token: the panel's token lines
  // are their prefixes alone, and the object part is hidden.
  ExpectControls(page, {
      {IDC_TREE_FSTOKEN, L"SysTreeView32", nullptr, 7, 19, 213, 176, true},
      {IDC_TOKEN_FRAME, L"Button", L"Токен SN: ", 224, 7, 130, 95, true},
      {IDC_TOKEN_PUBLIC_MEMORY, L"Static", L"Незащищенной: ", 227, 30, 119, 8, true},
      {IDC_TOKEN_PRIVATE_MEMORY, L"Static", L"Защищенной: ", 225, 41, 122, 8, true},
      {IDC_TOKEN_PIN, L"Edit", nullptr, 243, 54, 55, 11, true},
      {IDC_TOKEN_PIN_LABEL, L"Static", L"Pin:", 227, 55, 13, 8, true},
      {IDC_TOKEN_OPEN, L"Button", L"открыть", 303, 54, 44, 12, true},
      {IDC_TOKEN_FORMAT, L"Button", L"форматировать", 228, 71, 118, 11, true},
      {IDC_SAVE_TO_PUBLIC, L"Button", L"в незащищенную", 141, 139, 69, 10, false},
      {IDC_SAVE_TO_PRIVATE, L"Button", L"в защищенную", 141, 163, 69, 10, false},
      {IDC_PUBLIC_FILE, L"Edit", nullptr, 141, 151, 67, 11, false},
      {IDC_PRIVATE_FILE, L"Edit", nullptr, 143, 174, 48, 11, false},
      {IDC_OBJECT_FRAME, L"Button", L"Объект", 224, 103, 130, 62, false},
      {IDC_OBJECT_SIZE, L"Static", placeholder, 17, 133, 103, 28, false},
      {IDC_TOKEN_EXIT, L"Button", L"Выход", 300, 181, 54, 14, true},
      {IDC_OBJECT_DELETE, L"Button", L"удалить", 299, 166, 55, 11, false},
      {IDC_TOKEN_EXPORT, L"Button", L"выгрузить", 15, 92, 117, 11, false},
      {IDC_EXPORT_DIRECTORY, L"Edit", nullptr, 16, 108, 118, 11, false},
      {IDC_TOKEN_FORMAT_NOTE, L"Static", L"(PIN и SO PIN коды будут сброшены по умолчанию)", 225, 83, 120, 17, true},
      {IDC_TOKEN_MODEL, L"Static", L"Модель: ", 226, 19, 119, 8, true},
      {IDC_TOKEN_REFRESH, L"Button", L"обновить", 7, 7, 60, 11, true},
      {IDC_OBJECT_INFO, L"Static", placeholder, 226, 111, 120, 51, false},
      {IDC_COPY_HEADER, L"Button", L"копировать заголовок", 224, 166, 89, 11, false},
  });
  // The dialog manager may draw a border as a sunken client edge instead.
  const auto bordered = [](HWND control) {
    return (StyleOf(control) & WS_BORDER) != 0 || (GetWindowLongPtrW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
  };
  HWND tree = GetDlgItem(page, IDC_TREE_FSTOKEN);
  // The page adds expand buttons and lines to the template's styles.
  const LONG_PTR treeBits = TVS_SHOWSELALWAYS | TVS_FULLROWSELECT | TVS_NOHSCROLL | WS_TABSTOP | TVS_HASBUTTONS |
                            TVS_HASLINES | TVS_LINESATROOT;
  // Every bit of treeBits must be present, both the template's and the ones the page adds.
  EXPECT_EQ(StyleOf(tree) & treeBits, treeBits);
  EXPECT_TRUE(bordered(tree));
  EXPECT_NE(StyleOf(GetDlgItem(page, IDC_TOKEN_PIN)) & ES_PASSWORD, 0);
  // Each edit scrolls its text sideways, is a tab stop and is bordered in either form.
  for (int id : {IDC_TOKEN_PIN, IDC_PUBLIC_FILE, IDC_PRIVATE_FILE, IDC_EXPORT_DIRECTORY}) {
    HWND edit = GetDlgItem(page, id);
    EXPECT_EQ(StyleOf(edit) & (ES_AUTOHSCROLL | WS_TABSTOP), ES_AUTOHSCROLL | WS_TABSTOP) << id;
    EXPECT_TRUE(bordered(edit)) << id;
  }
}

TEST(DialogResourcesTest, BitmapsAndIconLoad) {
  // Loads every id from IDB_ALL_OBJECTS through IDB_OBJECT, so each id in between must be a
  // bitmap; LR_CREATEDIBSECTION keeps the file's depth, which is how bmBitsPixel can show 32.
  for (UINT id = IDB_ALL_OBJECTS; id <= IDB_OBJECT; ++id) {
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(bitmap, nullptr) << id;
    BITMAP info = {};
    GetObjectW(bitmap, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 16) << id;
    EXPECT_EQ(info.bmHeight, 16) << id;
    EXPECT_EQ(info.bmBitsPixel, 32) << id;
    // Each loaded bitmap is freed before the next one is loaded.
    DeleteObject(bitmap);
  }
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)), nullptr);
}

}  // namespace
