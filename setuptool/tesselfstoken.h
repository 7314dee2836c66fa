// The token page, second tab of the main dialog: the tokens present as a tree, with their
// containers and container files, an information panel for the selected item, and the actions
// on them.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dlg/controls.h"
#include "dlg/dialog.h"
#include "resource.h"
#include "tesselstore.h"
#include "wstring.h"

// Kinds of tree items (TreeItemData::ItemType).
enum : int32_t {
  ITEM_TYPE_TOKEN = 16,
  ITEM_TYPE_ALL_OBJECTS = 32,          // expert mode: group of every data object
  ITEM_TYPE_OBJECT = 48,               // expert mode: one data object
  ITEM_TYPE_CONTAINER = 64,
  ITEM_TYPE_CONTAINER_FILE = 80,
  ITEM_TYPE_UNRECOGNISED = 96,         // expert mode: group of the objects placed nowhere else
  ITEM_TYPE_UNRECOGNISED_OBJECT = 112,
};

// The record behind every tree item; the page owns it. The panel and the buttons read it back
// from the selected item.
struct TreeItemData {
  int32_t ItemType;
  TesselTokenInfo* TokenInfo;         // the item's token, a node of the page's token list
  TesselObjectInfo* DataObjectInfo;   // NULL for a token item and the group items
  TreeItemData* Parent;               // NULL for a token item
};

// The page's token list: what the last refresh listed, with one open session per token.
struct FSTokenList {
  TesselTokenInfo* Tokens = nullptr;   // head, filled by TesselGetTokensInfo
  TesselTokenInfo* Placing = nullptr;  // the token the running refresh is placing
};

// Longest PIN the page hands to the store: the store presents 4 to 16 characters, and a longer
// text cut down to fit would spend one of the token's retries on a wrong PIN.
constexpr int32_t kTesselPagePinMaxLength = 16;

// The PIN edit's text, kept in a buffer of its own that is wiped when it goes: the PIN never
// passes through a heap string, whose buffer would go back to the heap as it was.
class PinText {
 public:
  PinText() = default;
  ~PinText() { Wipe(); }
  PinText(const PinText&) = delete;
  PinText& operator=(const PinText&) = delete;

  const wchar_t* Text() const { return text_; }
  bool IsEmpty() const { return text_[0] == 0; }

 private:
  friend class CTesselFSToken;
  void Wipe() { SecureZeroMemory(text_, sizeof(text_)); }

  wchar_t text_[kTesselPagePinMaxLength + 1] = {};
};

class CTesselFSToken : public dlg::Dialog {
 public:
  enum { IDD = IDD_TESSELFSTOKEN };

  explicit CTesselFSToken(dlg::Dialog* parent = nullptr);
  // Frees the token list (closing its sessions) and unloads the vendor library.
  ~CTesselFSToken() override;

  // Lists the tokens again and rebuilds the tree. `serial` names the token to log in to with
  // `pin` and to export into `exportDir` (each empty or, for the PIN, NULL: none). The PIN is a
  // plain text so that no string object of the page ever holds a copy of it.
  void UpDateFSTreeView(const WString& serial, const wchar_t* pin, const WString& exportDir);
  // Rewrites the information panel for an item's record, or for no item (NULL).
  void UpDatePanelInfo(TreeItemData* prmItemData);
  // True when the directory exists or has been created with its missing parents.
  static bool CreateDirectoryPath(const wchar_t* path);

  // The whole text of the PIN edit into `pin`; false, after a message box and with `pin` left
  // as it was, when it is longer than kTesselPagePinMaxLength (the handlers then stop before
  // any store call).
  bool GetPinText(PinText& pin) const;

  // The record of the selected tree item, or NULL.
  TreeItemData* SelectedItemData() const;

  // Saves a local file into a file object of the selected token that belongs to no container:
  // into public memory (`isPublic`, no PIN) or private memory (with the PIN edit's text). 0
  // saved; 1 no item selected; 2 the item has no token; 51 the local file cannot be read or the
  // PIN is missing; 68 no context or the token file cannot be opened; 85 the write failed.
  int32_t SaveFileToToken(const WString& path, bool isPublic);

  // Controls (all but the note under the format button).
  dlg::TreeCtrl TreeFSToken;          // 1016
  dlg::Control TokenFrame;            // 1022, caption: serial number line
  dlg::Control ModelText;             // 1019
  dlg::Control PublicMemoryText;      // 1018
  dlg::Control PrivateMemoryText;     // 1020
  dlg::Control PinEdit;               // 1023
  dlg::Control PinLabel;              // 1024
  dlg::Control OpenButton;            // 1025
  dlg::Control FormatButton;          // 1026
  dlg::Control SaveToPublicButton;    // 1027, hidden
  dlg::Control SaveToPrivateButton;   // 1028, hidden
  dlg::Control PublicFileEdit;        // 1029, hidden
  dlg::Control PrivateFileEdit;       // 1030, hidden
  dlg::Control ObjectFrame;           // 1031
  dlg::Control ObjectSizeText;        // 1032, always hidden by the panel
  dlg::Control ExitButton;            // 1034
  dlg::Control DeleteButton;          // 1035
  dlg::Control ExportButton;          // 1036, hidden
  dlg::Control ExportDirectoryEdit;   // 1037, hidden
  dlg::Control RefreshButton;         // 1038
  dlg::Control ObjectInfoText;        // 1039
  dlg::Control CopyHeaderButton;      // 1040

  // Tree images: one index per kind of item into ImageList.
  HIMAGELIST ImageList = nullptr;
  int32_t ImageAllObjects = 0;
  int32_t ImageObject = 0;
  int32_t ImageContainer = 0;
  int32_t ImageContainerFile = 0;
  int32_t ImageUnrecognised = 0;
  int32_t ImageUnrecognisedObject = 0;
  int32_t ImageToken = 0;

  FSTokenList* TokenList = nullptr;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  const dlg::MessageMap& GetMessageMap() const override;

  // Tree notices.
  void OnTvnSelChangedTreefstoken(NMHDR* notice, LRESULT* result);
  void OnTvnItemChangedTreefstoken(NMHDR* notice, LRESULT* result);

  // Buttons.
  void OnOpenToken();
  void OnFormatToken();
  void OnRefresh();
  void OnSaveToPublic();
  void OnSaveToPrivate();
  void OnExit();
  void OnDeleteObject();
  void OnExportToken();
  void OnCopyHeader();
  void OnObjectSizeCommand();

 private:
  void CreateImageList();
  // The selected item's token; NULL after a box when there is no selection or no token.
  TesselTokenInfo* SelectedToken() const;
  // A confirmation box; true only for the answer Yes.
  bool Confirm(const wchar_t* question) const;
  // Frees the token list, closing its sessions.
  void ReleaseTokenList();
  // Appends an item under `parentItem` with a new record; NULL when the tree refuses it.
  HTREEITEM AddItem(const WString& text, int32_t image, HTREEITEM parentItem, int32_t itemType,
                    TesselTokenInfo* token, TesselObjectInfo* object, TreeItemData* parentRecord);
  // Deletes every item, then the records behind them.
  void ClearTree();
  void PlaceToken(TesselTokenInfo* token, HTREEITEM tokenItem, TreeItemData* tokenRecord, bool exportOn,
                  const WString& exportDir);
  void ExportFile(const TesselObjectInfo* file, const WString& containerName, const WString& itemText,
                  const WString& exportDir);
  void ShowContainerPanel(const TesselObjectInfo* container);
  void ShowOtherItemPanel(const TreeItemData* prmItemData);

  std::vector<std::unique_ptr<TreeItemData>> itemRecords_;
};
