// Controls of a dialog, bound to their window by Dialog::Bind in the dialog's DoDataExchange.
#pragma once

#include <windows.h>
#include <commctrl.h>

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
  bool IsEnabled() const;
  void SetFocus() const;
  // Changes the window style bits (remove first, then add).
  void ModifyStyle(DWORD remove, DWORD add) const;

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

// A tree view whose items carry a text, an image and an application value (a record of the
// dialog's own).
class TreeCtrl : public Control {
 public:
  // A new last child of `parent` (TVI_ROOT: a root item), with the same image selected or
  // not; NULL when it cannot be made.
  HTREEITEM InsertItem(const wchar_t* text, int image, LPARAM param, HTREEITEM parent = TVI_ROOT) const;
  bool DeleteAllItems() const;
  int GetCount() const;
  HTREEITEM GetRootItem() const;
  HTREEITEM GetChildItem(HTREEITEM item) const;
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
  HTREEITEM GetParentItem(HTREEITEM item) const;
  HTREEITEM GetSelectedItem() const;  // NULL: no selection
  // Selects the item (NULL: none); the tree sends its selection notices.
  bool SelectItem(HTREEITEM item) const;
  bool Expand(HTREEITEM item, UINT code = TVE_EXPAND) const;
  // The item's value; 0 for a missing item.
  LPARAM GetItemData(HTREEITEM item) const;
  // Copies at most units - 1 characters and the terminator; false for a missing item.
  bool GetItemText(HTREEITEM item, wchar_t* buffer, int units) const;
  // The item's image, or -1 for a missing item.
  int GetItemImage(HTREEITEM item) const;
  // The list that was set before.
  HIMAGELIST SetImageList(HIMAGELIST list, int type = TVSIL_NORMAL) const;
  HIMAGELIST GetImageList(int type = TVSIL_NORMAL) const;
};

}  // namespace dlg
