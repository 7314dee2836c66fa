/*
 * Thin wrappers that drive Win32 controls through their window messages. Each method sends a
 * message to the held window handle through Send. The tab and tree wrappers first fill a TCITEMW,
 * TVITEMW or TVINSERTSTRUCTW whose mask names the only fields the control reads or writes.
 * Failures come back as 0, -1, false or NULL, as each method documents.
 */
#include "dlg/controls.h"

#include <commctrl.h>

namespace dlg {

// Every wrapper below funnels through here, and the control's LRESULT is returned unconverted.
LRESULT Control::Send(UINT message, WPARAM wParam, LPARAM lParam) const {
  return SendMessageW(hwnd_, message, wParam, lParam);
}

void Control::SetText(const wchar_t* text) const { SetWindowTextW(hwnd_, text != nullptr ? text : L""); }

// units counts the terminator as well. The result is the number of characters copied, not counting
// the terminator.
int Control::GetText(wchar_t* buffer, int units) const {
  if (buffer == nullptr || units <= 0) return 0;
  // The buffer holds an empty string even if GetWindowTextW copies nothing.
  buffer[0] = 0;
  return GetWindowTextW(hwnd_, buffer, units);
}

void Control::Show(int command) const { ShowWindow(hwnd_, command); }

bool Control::IsVisible() const { return IsWindowVisible(hwnd_) != 0; }

void Control::Enable(bool enabled) const { EnableWindow(hwnd_, enabled ? TRUE : FALSE); }

bool Control::IsEnabled() const { return IsWindowEnabled(hwnd_) != 0; }

void Control::SetFocus() const { ::SetFocus(hwnd_); }

// This reads, modifies and writes the style. Removed bits are cleared before added bits are set,
// so a bit in both ends up set. For example, style 0x0C with remove 0x04 and add 0x01 gives 0x09.
void Control::ModifyStyle(DWORD remove, DWORD add) const {
  const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  SetWindowLongPtrW(hwnd_, GWL_STYLE, (style & ~static_cast<LONG_PTR>(remove)) | static_cast<LONG_PTR>(add));
}

// Returns the new item's index, or -1 if the control refuses the insert.
int TabCtrl::InsertItem(int index, const wchar_t* text) const {
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  // The cast only satisfies the non-const field; inserting reads the text and never writes to it.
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
  // On failure 0 is returned, which is the same value as a stored parameter of 0.
  if (Send(TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) == 0) return 0;
  return item.lParam;
}

int TabCtrl::GetItemCount() const { return static_cast<int>(Send(TCM_GETITEMCOUNT)); }

int TabCtrl::GetCurSel() const { return static_cast<int>(Send(TCM_GETCURSEL)); }

// Returns the previously selected index, or -1 if none was selected.
int TabCtrl::SetCurSel(int index) const { return static_cast<int>(Send(TCM_SETCURSEL, static_cast<WPARAM>(index))); }

// The item is appended last under parent; a NULL parent places it at the top level. The same image
// is used when selected, so the icon does not change on selection.
HTREEITEM TreeCtrl::InsertItem(const wchar_t* text, int image, LPARAM param, HTREEITEM parent) const {
  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  insert.item.pszText = const_cast<wchar_t*>(text != nullptr ? text : L"");
  insert.item.iImage = image;
  insert.item.iSelectedImage = image;
  insert.item.lParam = param;
  return reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

bool TreeCtrl::DeleteAllItems() const {
  // Passing TVI_ROOT deletes every item in the tree.
  return Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)) != 0;
}

int TreeCtrl::GetCount() const { return static_cast<int>(Send(TVM_GETCOUNT)); }

HTREEITEM TreeCtrl::GetRootItem() const {
  return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_ROOT, 0));
}

HTREEITEM TreeCtrl::GetChildItem(HTREEITEM item) const {
  return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM TreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
  return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM TreeCtrl::GetParentItem(HTREEITEM item) const {
  return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM TreeCtrl::GetSelectedItem() const {
  // TVGN_CARET names the selected item; the result is NULL when nothing is selected.
  return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_CARET, 0));
}

bool TreeCtrl::SelectItem(HTREEITEM item) const {
  return Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) != 0;
}

// code is a TVE_ value such as TVE_EXPAND or TVE_COLLAPSE.
bool TreeCtrl::Expand(HTREEITEM item, UINT code) const {
  return Send(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)) != 0;
}

LPARAM TreeCtrl::GetItemData(HTREEITEM item) const {
  // A NULL item or a failed query both give 0.
  if (item == nullptr) return 0;
  TVITEMW entry = {};
  entry.mask = TVIF_HANDLE | TVIF_PARAM;
  entry.hItem = item;
  if (Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&entry)) == 0) return 0;
  return entry.lParam;
}

bool TreeCtrl::GetItemText(HTREEITEM item, wchar_t* buffer, int units) const {
  if (buffer == nullptr || units <= 0) return false;
  // The buffer is emptied before the other checks, so every false return leaves an empty string.
  // Text longer than units - 1 is cut.
  buffer[0] = 0;
  if (item == nullptr) return false;
  TVITEMW entry = {};
  entry.mask = TVIF_HANDLE | TVIF_TEXT;
  entry.hItem = item;
  entry.pszText = buffer;
  entry.cchTextMax = units;
  return Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&entry)) != 0;
}

int TreeCtrl::GetItemImage(HTREEITEM item) const {
  // -1 marks a NULL item or a failed query, since valid image indexes start at 0.
  if (item == nullptr) return -1;
  TVITEMW entry = {};
  entry.mask = TVIF_HANDLE | TVIF_IMAGE;
  entry.hItem = item;
  if (Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&entry)) == 0) return -1;
  return entry.iImage;
}

// Returns the list previously set for that type; type is a TVSIL_ value such as TVSIL_NORMAL.
HIMAGELIST TreeCtrl::SetImageList(HIMAGELIST list, int type) const {
  return reinterpret_cast<HIMAGELIST>(Send(TVM_SETIMAGELIST, static_cast<WPARAM>(type), reinterpret_cast<LPARAM>(list)));
}

HIMAGELIST TreeCtrl::GetImageList(int type) const {
  return reinterpret_cast<HIMAGELIST>(Send(TVM_GETIMAGELIST, static_cast<WPARAM>(type)));
}

}  // namespace dlg
