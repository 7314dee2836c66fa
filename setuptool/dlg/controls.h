// Controls of a dialog, bound to their window by Dialog::Bind in the dialog's DoDataExchange.
#pragma once

#include <windows.h>

namespace dlg {

class Control {
 public:
  virtual ~Control() = default;
  HWND Handle() const { return hwnd_; }
  void Attach(HWND hwnd) { hwnd_ = hwnd; }
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  void SetText(const wchar_t* text) const;
  // Copies at most units - 1 characters and the terminator; the characters copied.
  int GetText(wchar_t* buffer, int units) const;
  void Show(int command) const;  // SW_SHOW, SW_HIDE
  bool IsVisible() const;
  void Enable(bool enabled) const;
  void SetFocus() const;

 protected:
  HWND hwnd_ = nullptr;
};

// A tab control whose items carry a text and an application value (a page object).
class TabCtrl : public Control {
 public:
  // The index of the new item, or -1.
  int InsertItem(int index, const wchar_t* text) const;
  bool SetItemParam(int index, LPARAM param) const;
  // The item's value; 0 for a missing item or one that has none.
  LPARAM GetItemParam(int index) const;
  int GetItemCount() const;
  int GetCurSel() const;       // -1: no selection
  int SetCurSel(int index) const;  // no selection-change notice; the previous selection or -1
};

}  // namespace dlg
