// A dialog on a template of the program's resources, run modally (DoModal) or created as a
// modeless window, for example a page inside a tab control (Create).
//
// The window keeps a pointer to its object in its user data from WM_INITDIALOG on. A message
// goes to the handler that the object's message map names for it; WM_COMMAND and WM_NOTIFY
// entries name the control and its notification code:
//
//   const dlg::MessageMap& CMyPage::GetMessageMap() const {
//     static const dlg::MessageMap map = {
//         dlg::OnClicked(IDC_MY_BUTTON, &CMyPage::OnMyButton),
//         dlg::OnNotify(IDC_MY_TREE, TVN_SELCHANGEDW, &CMyPage::OnTreeSelChanged),
//         dlg::OnMessage(WM_PAINT, &CMyPage::OnPaint),
//     };
//     return map;
//   }
//
// A message without an entry gets the system's default dialog handling; so does one whose
// handler calls Default(). IDOK and IDCANCEL without an entry end a modal dialog (OnOK,
// OnCancel); a modeless one ignores them.
#pragma once

#include <windows.h>

#include <functional>
#include <type_traits>
#include <vector>

#include "dlg/controls.h"

namespace dlg {

class Dialog;

struct MessageEntry {
  UINT message;
  UINT_PTR id;  // WM_COMMAND, WM_NOTIFY: the control's id
  UINT code;    // WM_COMMAND, WM_NOTIFY: the notification code
  std::function<LRESULT(Dialog&, WPARAM, LPARAM)> call;
};
using MessageMap = std::vector<MessageEntry>;

class Dialog {
 public:
  explicit Dialog(UINT templateId, Dialog* parent = nullptr);
  // Destroys a window that is still there.
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Runs the dialog until EndDialog; its result, or -1 when the window could not be made.
  INT_PTR DoModal();
  // Makes the window of a modeless dialog, with `parent` as parent (a WS_CHILD template) or
  // owner; OnInitDialog runs before it returns.
  bool Create(HWND parent);
  void DestroyWindow();
  // Ends DoModal with the result once the current message has been handled.
  void EndDialog(INT_PTR result);

  HWND Handle() const { return hwnd_; }
  UINT TemplateId() const { return templateId_; }
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  void SetText(const wchar_t* text) const;
  void Show(int command) const;  // SW_SHOW, SW_HIDE
  bool IsVisible() const;
  void SetIcon(HICON icon, bool big) const;
  // A message box owned by this dialog; a NULL caption stands for the application's name.
  int ShowMessage(const wchar_t* text, const wchar_t* caption = nullptr, UINT type = MB_OK) const;

 protected:
  // Binds the controls (DoDataExchange). TRUE: the system gives the focus to the first control.
  virtual BOOL OnInitDialog();
  // Binds each control member to its item with Bind.
  virtual void DoDataExchange() {}
  // False when the template has no such item (a fault of the program).
  bool Bind(int id, Control& control);
  virtual const MessageMap& GetMessageMap() const;
  virtual void OnOK();
  virtual void OnCancel();
  // Called from a handler: the system's default handling of the message follows it.
  void Default() { defaultWanted_ = true; }
  // For WM_PAINT: while the window is minimised, paints the icon centred in it and answers
  // true; otherwise paints nothing and answers false.
  bool PaintMinimisedIcon(HICON icon);

 private:
  static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  const MessageEntry* Find(UINT message, WPARAM wParam, LPARAM lParam) const;

  UINT templateId_;
  Dialog* parent_;
  HWND hwnd_ = nullptr;
  bool modal_ = false;
  bool ended_ = false;
  INT_PTR result_ = -1;
  bool defaultWanted_ = false;
};

// Message-map entries. A handler is a member function without arguments (its result, if any,
// is the message's result), or for WM_NOTIFY one that takes the notice and its result.
template <class D, class R>
MessageEntry OnMessage(UINT message, R (D::*handler)()) {
  return {message, 0, 0, [handler](Dialog& dialog, WPARAM, LPARAM) -> LRESULT {
            if constexpr (std::is_void_v<R>) {
              (static_cast<D&>(dialog).*handler)();
              return 0;
            } else if constexpr (std::is_pointer_v<R>) {
              return reinterpret_cast<LRESULT>((static_cast<D&>(dialog).*handler)());
            } else {
              return static_cast<LRESULT>((static_cast<D&>(dialog).*handler)());
            }
          }};
}

template <class D, class R>
MessageEntry OnCommand(UINT_PTR id, UINT code, R (D::*handler)()) {
  MessageEntry entry = OnMessage(WM_COMMAND, handler);
  entry.id = id;
  entry.code = code;
  return entry;
}

template <class D, class R>
MessageEntry OnClicked(UINT_PTR id, R (D::*handler)()) {
  return OnCommand(id, BN_CLICKED, handler);
}

template <class D>
MessageEntry OnNotify(UINT_PTR id, UINT code, void (D::*handler)(NMHDR*, LRESULT*)) {
  return {WM_NOTIFY, id, code, [handler](Dialog& dialog, WPARAM, LPARAM lParam) -> LRESULT {
            LRESULT result = 0;
            (static_cast<D&>(dialog).*handler)(reinterpret_cast<NMHDR*>(lParam), &result);
            return result;
          }};
}

}  // namespace dlg
