#include "dlg/controls.h"

#include <commctrl.h>

namespace dlg {

LRESULT Control::Send(UINT message, WPARAM wParam, LPARAM lParam) const {
  return SendMessageW(hwnd_, message, wParam, lParam);
}

void Control::SetText(const wchar_t* text) const { SetWindowTextW(hwnd_, text != nullptr ? text : L""); }

int Control::GetText(wchar_t* buffer, int units) const {
  if (buffer == nullptr || units <= 0) return 0;
  buffer[0] = 0;
  return GetWindowTextW(hwnd_, buffer, units);
}

void Control::Show(int command) const { ShowWindow(hwnd_, command); }

bool Control::IsVisible() const { return IsWindowVisible(hwnd_) != 0; }

void Control::Enable(bool enabled) const { EnableWindow(hwnd_, enabled ? TRUE : FALSE); }

void Control::SetFocus() const { ::SetFocus(hwnd_); }

int TabCtrl::InsertItem(int index, const wchar_t* text) const {
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<wchar_t*>(text != nullptr ? text : L"");
  return static_cast<int>(Send(TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

bool TabCtrl::SetItemParam(int index, LPARAM param) const {
  TCITEMW item = {};
  item.mask = TCIF_PARAM;
  item.lParam = param;
  return Send(TCM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) != 0;
}

LPARAM TabCtrl::GetItemParam(int index) const {
  TCITEMW item = {};
  item.mask = TCIF_PARAM;
  if (Send(TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) == 0) return 0;
  return item.lParam;
}

int TabCtrl::GetItemCount() const { return static_cast<int>(Send(TCM_GETITEMCOUNT)); }

int TabCtrl::GetCurSel() const { return static_cast<int>(Send(TCM_GETCURSEL)); }

int TabCtrl::SetCurSel(int index) const { return static_cast<int>(Send(TCM_SETCURSEL, static_cast<WPARAM>(index))); }

}  // namespace dlg
