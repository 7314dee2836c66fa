/*
 * Runs dialog templates from the program's resources as modal or modeless windows and routes their
 * messages to the owning Dialog object. Procedure links the window to its object through DWLP_USER
 * at WM_INITDIALOG and unlinks it at WM_NCDESTROY. Dispatch finds the handler with Find and turns
 * its result into the dialog-procedure convention. DoModal runs its own message loop, passing keys
 * through HandleDialogKey, until EndDialog sets ended_ or the window is gone.
 */
#include "dlg/dialog.h"

#include <commctrl.h>

#include <cwchar>

#include "dlg/app.h"

namespace dlg {
namespace {

// The templates name common controls (tab control, tree view): their window classes must be
// registered before the first dialog is made.
void RegisterCommonControls() {
  // Initialised once per process, so only the first DoModal or Create registers the classes; a
  // failed registration is not retried.
  static const bool registered = [] {
    INITCOMMONCONTROLSEX classes = {sizeof(classes), ICC_WIN95_CLASSES};
    return InitCommonControlsEx(&classes) != FALSE;
  }();
  (void)registered;
}

bool IsDialogWindow(HWND hwnd) {
  wchar_t className[16] = {};
  GetClassNameW(hwnd, className, 16);
  return wcscmp(className, L"#32770") == 0;
}

// Keyboard navigation (tab, arrows, mnemonics, Enter, Esc) belongs to the innermost dialog
// that holds the focused control: a page inside the main dialog handles its own controls.
bool HandleDialogKey(MSG& msg) {
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
  // Tests the target window, then each parent, and stops after the first window without WS_CHILD.
  // Example: a key in a tree on a page inside the main dialog reaches the page's IsDialogMessageW
  // first, and reaches the main dialog's only if the page declines it.
  for (HWND hwnd = msg.hwnd; hwnd != nullptr; hwnd = GetParent(hwnd)) {
    if (IsDialogWindow(hwnd) && IsDialogMessageW(hwnd, &msg)) return true;
    if ((GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) == 0) break;
  }
  return false;
}

// Messages whose result is the dialog procedure's own return value, not DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) {
  switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

}  // namespace

Dialog::Dialog(UINT templateId, Dialog* parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog() {
  if (hwnd_ != nullptr) {
    // The derived object is gone already: the window's last messages must not reach it.
    SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
    HWND hwnd = hwnd_;
    hwnd_ = nullptr;
    ::DestroyWindow(hwnd);
  }
}

INT_PTR Dialog::DoModal() {
  RegisterCommonControls();
  HWND owner = parent_ != nullptr ? parent_->Handle() : nullptr;
  // Set before the window exists, because handlers running inside CreateDialogParamW may call OnOK
  // or OnCancel, which end only a modal dialog.
  modal_ = true;
  ended_ = false;
  result_ = -1;
  if (CreateDialogParamW(Instance(), MAKEINTRESOURCEW(templateId_), owner, &Dialog::Procedure,
                         reinterpret_cast<LPARAM>(this)) == nullptr) {
    modal_ = false;
    return -1;
  }
  // The owner is disabled only once the window exists, and is re-enabled before the window is
  // hidden and destroyed, so activation can return to the owner.
  if (owner != nullptr) EnableWindow(owner, FALSE);
  MSG msg;
  // WM_NCDESTROY clears hwnd_, so a window destroyed without EndDialog also ends the loop, which
  // then answers the -1 set above.
  while (!ended_ && hwnd_ != nullptr) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT belongs to the loop outside this one.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    if (!HandleDialogKey(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (owner != nullptr) EnableWindow(owner, TRUE);
  if (hwnd_ != nullptr) {
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    DestroyWindow();
  }
  modal_ = false;
  return result_;
}

bool Dialog::Create(HWND parent) {
  RegisterCommonControls();
  modal_ = false;
  ended_ = false;
  return CreateDialogParamW(Instance(), MAKEINTRESOURCEW(templateId_), parent, &Dialog::Procedure,
                            reinterpret_cast<LPARAM>(this)) != nullptr;
}

void Dialog::DestroyWindow() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void Dialog::EndDialog(INT_PTR result) {
  // Only flags are set: DoModal's loop reads ended_ after the current message's dispatch has
  // returned.
  ended_ = true;
  result_ = result;
}

LRESULT Dialog::Send(UINT message, WPARAM wParam, LPARAM lParam) const {
  return SendMessageW(hwnd_, message, wParam, lParam);
}

void Dialog::SetText(const wchar_t* text) const { SetWindowTextW(hwnd_, text != nullptr ? text : L""); }

void Dialog::Show(int command) const { ShowWindow(hwnd_, command); }

bool Dialog::IsVisible() const { return IsWindowVisible(hwnd_) != 0; }

void Dialog::SetIcon(HICON icon, bool big) const {
  Send(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

int Dialog::ShowMessage(const wchar_t* text, const wchar_t* caption, UINT type) const {
  return dlg::ShowMessage(hwnd_, text, caption, type);
}

BOOL Dialog::OnInitDialog() {
  DoDataExchange();
  return TRUE;
}

bool Dialog::Bind(int id, Control& control) {
  control.Attach(GetDlgItem(hwnd_, id));
  return control.Handle() != nullptr;
}

bool Dialog::PaintMinimisedIcon(HICON icon) {
  if (!IsIconic(hwnd_)) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd_, &paint);
  Send(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(hwnd_, &client);
  // For a 36 by 36 client area and a 32 by 32 icon, x = (36 - 32 + 1) / 2 = 2; the + 1 rounds an
  // odd margin up.
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, icon);
  EndPaint(hwnd_, &paint);
  return true;
}

const MessageMap& Dialog::GetMessageMap() const {
  static const MessageMap none;
  return none;
}

void Dialog::OnOK() {
  if (modal_) EndDialog(IDOK);
}

void Dialog::OnCancel() {
  if (modal_) EndDialog(IDCANCEL);
}

INT_PTR CALLBACK Dialog::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Dialog* self = nullptr;
  // The object's pointer arrives as the CreateDialogParamW parameter; setting hwnd_ before
  // Dispatch lets the Bind calls in OnInitDialog find the items.
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->hwnd_ = hwnd;
  } else {
    self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  // Messages before WM_INITDIALOG (WM_SETFONT) and after the object let go of its window.
  if (self == nullptr) return FALSE;
  const INT_PTR result = self->Dispatch(message, wParam, lParam);
  // The link is cut after dispatch, so a WM_NCDESTROY handler still runs, and DoModal's loop then
  // sees hwnd_ null.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->hwnd_ = nullptr;
  }
  return result;
}

INT_PTR Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  if (const MessageEntry* entry = Find(message, wParam, lParam)) {
    // Saved and restored because a handler may send messages that are dispatched reentrantly; each
    // call sees only its own Default().
    const bool outer = defaultWanted_;
    defaultWanted_ = false;
    const LRESULT result = entry->call(*this, wParam, lParam);
    const bool wantDefault = defaultWanted_;
    defaultWanted_ = outer;
    if (wantDefault) return FALSE;
    if (ReturnsDirectly(message)) return static_cast<INT_PTR>(result);
    // Other results go in DWLP_MSGRESULT with TRUE; the store is skipped when the handler's
    // actions destroyed the window and cleared hwnd_.
    if (hwnd_ != nullptr) SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
    return TRUE;
  }
  // Reached only when the map has no entry: an entry for IDOK or IDCANCEL replaces OnOK and
  // OnCancel.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDOK:
        OnOK();
        return TRUE;
      case IDCANCEL:
        OnCancel();
        return TRUE;
      default:
        break;
    }
  }
  return FALSE;
}

const MessageEntry* Dialog::Find(UINT message, WPARAM wParam, LPARAM lParam) const {
  UINT_PTR id = 0;
  UINT code = 0;
  // Other messages keep id and code at 0, as OnMessage entries do. Example: a WM_COMMAND whose
  // wParam is MAKEWPARAM(IDC_X, BN_CLICKED) matches OnClicked(IDC_X, ...).
  if (message == WM_COMMAND) {
    id = LOWORD(wParam);
    code = HIWORD(wParam);
  } else if (message == WM_NOTIFY) {
    const NMHDR* notice = reinterpret_cast<const NMHDR*>(lParam);
    if (notice == nullptr) return nullptr;
    id = notice->idFrom;
    code = notice->code;
  }
  // The first match wins; a later duplicate entry is never called.
  for (const MessageEntry& entry : GetMessageMap()) {
    if (entry.message == message && entry.id == id && entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace dlg
