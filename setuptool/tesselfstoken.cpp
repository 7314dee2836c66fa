#include "tesselfstoken.h"

#include <clocale>
#include <cwchar>
#include <new>
#include <string>

#include "buildconfig.h"
#include "debuglog.h"
#include "dlg/app.h"
#include "tesselvtautodlg.h"
#include "tokenformat.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

namespace {

// The vendor library the page loads by its bare name. The deliverable is an x86 program; the
// x64 build of the page (tests only) loads the x64 library instead.
const wchar_t* const kTokenDllName =
    tessel_build::kPointer64 ? L"HalvardTessel4200FlexCSP11x64.dll" : L"HalvardTessel4200FlexCSP11Win32.dll";

const wchar_t kPinTooLong[] = L"Ошибка. PIN код не может быть длиннее 16 символов!";

// Room of CreateDirectoryPath's working text: a path and its terminator.
constexpr size_t kDirectoryPathUnits = 260;

const wchar_t kOpenPrefix[] = L"(откр) ";
const wchar_t kClosedPrefix[] = L"(закр) ";
const wchar_t kFolderLabelPrefix[] = L"Folder_";
constexpr size_t kFolderLabelPrefixLength = 7;
const wchar_t kLineBreak[] = L"\r\n";
const wchar_t kFileApplicationPrefix[] = L"NordCrypt_";
constexpr size_t kFileApplicationPrefixLength = 10;
const wchar_t kFileLabelPrefix[] = L"File_";
constexpr size_t kFileLabelPrefixLength = 5;

// The header copy goes through a buffer of this size: a longer header is not copied.
const wchar_t kHeaderFileName[] = L"header.key";
constexpr size_t kHeaderCopyBufferSize = 50000;
// The largest local file the hidden saves take, whatever memory the token reports: a token that
// reports its memory as unavailable (all bits set) would otherwise let a file of nearly 4 GB be
// read into memory.
constexpr DWORD kLargestSavedFile = 1024 * 1024;

const wchar_t* OrEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

bool Equal(const wchar_t* a, const wchar_t* b) { return a != nullptr && b != nullptr && wcscmp(a, b) == 0; }

bool IsDataObject(const TesselObjectInfo* object) { return Equal(object->ClassName, L"CKO_DATA"); }

bool IsPrivate(const TesselObjectInfo* object) { return object->Private == 1; }


// A name read from the token that, put into a path, could lead out of the export directory:
// a separator, a drive or stream colon, or a name that the system reads as "." or ".." once it
// has dropped the trailing dots and blanks of a path component.
bool IsUnsafeExportName(const wchar_t* name) {
  if (name == nullptr) return false;
  if (wcspbrk(name, L"\\/:") != nullptr) return true;
  size_t length = wcslen(name);
  if (length == 0) return false;
  size_t dots = 0;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == L'.') {
      ++dots;
    } else if (name[i] != L' ') {
      return false;
    }
  }
  return dots > 0;
}

// What the store itself writes as a container's folder object and as a container file.
bool IsStoredFolder(const TesselObjectInfo* object) {
  return IsDataObject(object) && Equal(object->Application, L"NordCrypt") && object->Label != nullptr &&
         wcsncmp(object->Label, kFolderLabelPrefix, kFolderLabelPrefixLength) == 0;
}

// A container's folder object that the tree has not placed yet.
bool IsContainerObject(const TesselObjectInfo* object) { return object->Placed != 1 && IsStoredFolder(object); }

bool IsStoredFile(const TesselObjectInfo* object) {
  return IsDataObject(object) && object->Application != nullptr &&
         wcsncmp(object->Application, kFileApplicationPrefix, kFileApplicationPrefixLength) == 0 &&
         object->Label != nullptr && wcsncmp(object->Label, kFileLabelPrefix, kFileLabelPrefixLength) == 0;
}

// A new token context that names the token and carries the PIN; null when none can be made
// or the texts do not fit its fields (a cut serial number would name another token).
TesselContext* NewTokenContext(const wchar_t* serial, const wchar_t* pin) {
  TesselContext* context = TesselContextCreate();
  if (context == nullptr) return nullptr;
  if (!tessel::CopyToField(context->Tessel_Connect, kTesselNameUnits, serial) ||
      !tessel::CopyToField(context->pin, kTesselPinUnits, pin)) {
    TesselContextFree(context);
    return nullptr;
  }
  return context;
}

// The whole text of an edit control.
std::wstring ControlText(const dlg::Control& control) {
  const int length = GetWindowTextLengthW(control.Handle());
  std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
  text.resize(static_cast<size_t>(control.GetText(&text[0], static_cast<int>(text.size()))));
  return text;
}

bool IsDirectory(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

CTesselFSToken::CTesselFSToken(dlg::Dialog* parent) : dlg::Dialog(IDD, parent) {}

CTesselFSToken::~CTesselFSToken() {
  ReleaseTokenList();
  TesselUnLoadTokenDll();
  // The tree may outlive the list by a moment: it lets go of it first.
  if (TreeFSToken.Handle() != nullptr && IsWindow(TreeFSToken.Handle())) TreeFSToken.SetImageList(nullptr);
  if (ImageList != nullptr) ImageList_Destroy(ImageList);
  ImageList = nullptr;
}

void CTesselFSToken::DoDataExchange() {
  Bind(IDC_TREE_FSTOKEN, TreeFSToken);
  Bind(IDC_TOKEN_FRAME, TokenFrame);
  Bind(IDC_TOKEN_PUBLIC_MEMORY, PublicMemoryText);
  Bind(IDC_TOKEN_PRIVATE_MEMORY, PrivateMemoryText);
  Bind(IDC_TOKEN_PIN, PinEdit);
  Bind(IDC_TOKEN_PIN_LABEL, PinLabel);
  Bind(IDC_TOKEN_OPEN, OpenButton);
  Bind(IDC_TOKEN_FORMAT, FormatButton);
  Bind(IDC_SAVE_TO_PUBLIC, SaveToPublicButton);
  Bind(IDC_SAVE_TO_PRIVATE, SaveToPrivateButton);
  Bind(IDC_PUBLIC_FILE, PublicFileEdit);
  Bind(IDC_PRIVATE_FILE, PrivateFileEdit);
  Bind(IDC_OBJECT_FRAME, ObjectFrame);
  Bind(IDC_OBJECT_SIZE, ObjectSizeText);
  Bind(IDC_TOKEN_EXIT, ExitButton);
  Bind(IDC_OBJECT_DELETE, DeleteButton);
  Bind(IDC_TOKEN_EXPORT, ExportButton);
  Bind(IDC_EXPORT_DIRECTORY, ExportDirectoryEdit);
  Bind(IDC_TOKEN_MODEL, ModelText);
  Bind(IDC_TOKEN_REFRESH, RefreshButton);
  Bind(IDC_OBJECT_INFO, ObjectInfoText);
  Bind(IDC_COPY_HEADER, CopyHeaderButton);
}

const dlg::MessageMap& CTesselFSToken::GetMessageMap() const {
  static const dlg::MessageMap map = {
      dlg::OnNotify(IDC_TREE_FSTOKEN, TVN_SELCHANGEDW, &CTesselFSToken::OnTvnSelChangedTreefstoken),
      dlg::OnNotify(IDC_TREE_FSTOKEN, TVN_ITEMCHANGEDW, &CTesselFSToken::OnTvnItemChangedTreefstoken),
      dlg::OnClicked(IDC_TOKEN_OPEN, &CTesselFSToken::OnOpenToken),
      dlg::OnClicked(IDC_TOKEN_FORMAT, &CTesselFSToken::OnFormatToken),
      dlg::OnClicked(IDC_TOKEN_REFRESH, &CTesselFSToken::OnRefresh),
      dlg::OnClicked(IDC_SAVE_TO_PUBLIC, &CTesselFSToken::OnSaveToPublic),
      dlg::OnClicked(IDC_SAVE_TO_PRIVATE, &CTesselFSToken::OnSaveToPrivate),
      dlg::OnClicked(IDC_TOKEN_EXIT, &CTesselFSToken::OnExit),
      dlg::OnClicked(IDC_OBJECT_DELETE, &CTesselFSToken::OnDeleteObject),
      dlg::OnClicked(IDC_TOKEN_EXPORT, &CTesselFSToken::OnExportToken),
      dlg::OnCommand(IDC_OBJECT_SIZE, STN_CLICKED, &CTesselFSToken::OnObjectSizeCommand),
      dlg::OnClicked(IDC_COPY_HEADER, &CTesselFSToken::OnCopyHeader),
  };
  return map;
}

BOOL CTesselFSToken::OnInitDialog() {
  dlg::Dialog::OnInitDialog();
  setlocale(LC_ALL, "Russian");
  PublicFileEdit.SetText(L"c:\\VTTessel\\pub01.txt");
  PrivateFileEdit.SetText(L"c:\\VTTessel\\prv01.txt");
  TreeFSToken.ModifyStyle(0, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
  CreateImageList();
  UpDateFSTreeView(WString(), L"", WString());
  return TRUE;
}

void CTesselFSToken::CreateImageList() {
  ImageAllObjects = ImageObject = ImageContainer = ImageContainerFile = 0;
  ImageUnrecognised = ImageUnrecognisedObject = ImageToken = 0;
  ImageList = ImageList_Create(16, 16, ILC_COLOR32, 0, 0);
  if (ImageList == nullptr) {
    ShowMessage(L"Ошибка инициализации p1!");
    return;
  }
  struct Bitmap {
    UINT id;
    const wchar_t* failure;
    int32_t* indexes[2];
  };
  const Bitmap bitmaps[] = {
      {IDB_ALL_OBJECTS, L"Ошибка инициализации (2)!", {&ImageAllObjects, nullptr}},
      {IDB_CONTAINER, L"Ошибка инициализации (2)!", {&ImageContainer, nullptr}},
      {IDB_UNRECOGNISED, L"Ошибка инициализации (2)!", {&ImageUnrecognised, nullptr}},
      {IDB_TOKEN, L"Ошибка инициализации (2.3)!", {&ImageToken, nullptr}},
      {IDB_CONTAINER_FILE, L"Ошибка инициализации (2.4)!", {&ImageContainerFile, nullptr}},
      {IDB_OBJECT, L"Ошибка инициализации (2.5)!", {&ImageObject, &ImageUnrecognisedObject}},
  };
  int added = 0;
  for (const Bitmap& bitmap : bitmaps) {
    auto* handle = static_cast<HBITMAP>(
        LoadImageW(dlg::Instance(), MAKEINTRESOURCEW(bitmap.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (handle == nullptr) {
      ShowMessage(bitmap.failure);
      continue;
    }
    const int index = ImageList_Add(ImageList, handle, nullptr);
    for (int32_t* slot : bitmap.indexes) {
      if (slot != nullptr) *slot = index;
    }
    DeleteObject(handle);
    ++added;
  }
  if (ImageList_GetImageCount(ImageList) < added) {
    ShowMessage(L"Ошибка инициализации (3)!");
    return;
  }
  TreeFSToken.SetImageList(ImageList);
}

bool CTesselFSToken::GetPinText(PinText& pin) const {
  // A text too long to be a PIN is refused unread.
  if (GetWindowTextLengthW(PinEdit.Handle()) > kTesselPagePinMaxLength) {
    ShowMessage(kPinTooLong);
    return false;
  }
  pin.Wipe();
  PinEdit.GetText(pin.text_, static_cast<int>(sizeof(pin.text_) / sizeof(pin.text_[0])));
  return true;
}

TreeItemData* CTesselFSToken::SelectedItemData() const {
  return reinterpret_cast<TreeItemData*>(TreeFSToken.GetItemData(TreeFSToken.GetSelectedItem()));
}

HTREEITEM CTesselFSToken::AddItem(const WString& text, int32_t image, HTREEITEM parentItem, int32_t itemType,
                                  TesselTokenInfo* token, TesselObjectInfo* object, TreeItemData* parentRecord) {
  auto record = std::make_unique<TreeItemData>(TreeItemData{itemType, token, object, parentRecord});
  HTREEITEM item = TreeFSToken.InsertItem(text.Text(), image, reinterpret_cast<LPARAM>(record.get()), parentItem);
  if (item != nullptr) itemRecords_.push_back(std::move(record));
  return item;
}

void CTesselFSToken::ClearTree() {
  // The items go first: notices sent while they are deleted may still read their records.
  TreeFSToken.DeleteAllItems();
  itemRecords_.clear();
}

void CTesselFSToken::UpDateFSTreeView(const WString& serial, const wchar_t* pin, const WString& exportDir) {
  if (pin == nullptr) pin = L"";
  if (wcslen(pin) > static_cast<size_t>(kTesselPagePinMaxLength)) {
    ShowMessage(kPinTooLong);
    return;
  }
  DebugOut(L"\n CTesselFSToken:UpDateFSTreeView: start ...");
  ClearTree();

  if (TesselLoadTokenDll(kTokenDllName) != TESSEL_LOAD_OK) {
    DebugOut(L"\n CTesselFSToken:UpDateFSTreeView: error of load of token driver dll");
    ShowMessage(L"CTesselFSToken:UpDateFSTreeView: error of load of token driver dll");
    return;
  }

  ReleaseTokenList();
  TokenList = new FSTokenList();

  if (TesselGetTokensInfo(&TokenList->Tokens, 0, nullptr) != TESSEL_OK) {
    ShowMessage(L"Ошибка получения информации по такенам.");
    return;
  }
  if (TokenList->Tokens == nullptr) UpDatePanelInfo(nullptr);

  for (TesselTokenInfo* token = TokenList->Tokens; token != nullptr; token = token->Next) {
    TokenList->Placing = token;
    WString tokenText(L"Vestrel ");
    tokenText += token->SerialNumber;
    HTREEITEM tokenItem = AddItem(tokenText, ImageToken, TVI_ROOT, ITEM_TYPE_TOKEN, token, nullptr, nullptr);
    TreeItemData* tokenRecord = tokenItem != nullptr ? itemRecords_.back().get() : nullptr;

    TesselContext* context = NewTokenContext(serial.Text(), pin);
    if (context == nullptr) {
      ShowMessage(L"Ошибка получения контекста токена.");
      TokenList->Placing = nullptr;
      return;
    }
    context->CurrentToken = token;

    bool exportOn = false;
    if (!serial.IsEmpty() && serial == OrEmpty(token->SerialNumber)) {
      if (pin[0] != 0 && TesselLogIn(context) != TESSEL_OK) ShowMessage(L"Ошибка. Неверный PIN код?");
      exportOn = !exportDir.IsEmpty();
    }
    if (TesselGetObjectsInfo(context, nullptr) != TESSEL_OK) ShowMessage(L"Ошибка получения объектов токена?");
    token->LoggedIn = context->LoggedIn;

    PlaceToken(token, tokenItem, tokenRecord, exportOn, exportDir);
    TesselContextFree(context);
  }
  TokenList->Placing = nullptr;
  TreeFSToken.SetFocus();
}

void CTesselFSToken::PlaceToken(TesselTokenInfo* token, HTREEITEM tokenItem, TreeItemData* tokenRecord,
                                bool exportOn, const WString& exportDir) {
  if (ExpertMode) {
    HTREEITEM groupItem = nullptr;
    TreeItemData* groupRecord = nullptr;
    for (TesselObjectInfo* object = token->Objects; object != nullptr; object = object->Next) {
      object->Placed = 0;
      if (object == token->Objects) {
        groupItem = AddItem(WString(L"Все объекты"), ImageAllObjects, tokenItem, ITEM_TYPE_ALL_OBJECTS, token,
                            nullptr, tokenRecord);
        groupRecord = groupItem != nullptr ? itemRecords_.back().get() : nullptr;
      }
      WString text(IsPrivate(object) ? kClosedPrefix : kOpenPrefix);
      text += object->Application;
      text += L"/";
      text += object->Label;
      AddItem(text, ImageObject, groupItem, ITEM_TYPE_OBJECT, token, object, groupRecord);
    }
  }

  for (TesselObjectInfo* folder = token->Objects; folder != nullptr; folder = folder->Next) {
    if (!IsContainerObject(folder)) continue;
    folder->Placed = 1;
    const WString containerName(folder->Label + kFolderLabelPrefixLength);
    HTREEITEM containerItem =
        AddItem(containerName, ImageContainer, tokenItem, ITEM_TYPE_CONTAINER, token, folder, tokenRecord);
    TreeItemData* containerRecord = containerItem != nullptr ? itemRecords_.back().get() : nullptr;
    WString application(L"NordCrypt_");
    application += containerName;
    for (TesselObjectInfo* file = token->Objects; file != nullptr; file = file->Next) {
      if (file->Placed == 1 || !IsDataObject(file) || application != OrEmpty(file->Application)) continue;
      file->Placed = 1;
      WString text(IsPrivate(file) ? kClosedPrefix : kOpenPrefix);
      text += file->ObjectName;
      AddItem(text, ImageContainerFile, containerItem, ITEM_TYPE_CONTAINER_FILE, token, file, containerRecord);
      if (exportOn) ExportFile(file, containerName, text, exportDir);
    }
  }

  if (ExpertMode) {
    HTREEITEM groupItem = nullptr;
    TreeItemData* groupRecord = nullptr;
    bool first = true;
    for (TesselObjectInfo* object = token->Objects; object != nullptr; object = object->Next) {
      if (object->Placed == 1) continue;
      if (first) {
        first = false;
        groupItem = AddItem(WString(L"Нераспознанные объекты"), ImageUnrecognised, tokenItem, ITEM_TYPE_UNRECOGNISED,
                            token, nullptr, tokenRecord);
        groupRecord = groupItem != nullptr ? itemRecords_.back().get() : nullptr;
      }
      WString text(object->Application);
      text += L"/";
      text += object->Label;
      AddItem(text, ImageUnrecognisedObject, groupItem, ITEM_TYPE_UNRECOGNISED_OBJECT, token, object, groupRecord);
    }
  }
}

void CTesselFSToken::ExportFile(const TesselObjectInfo* file, const WString& containerName, const WString& itemText,
                                const WString& exportDir) {
  // Names come from the token: a file is written below the export directory or not at all.
  if (IsUnsafeExportName(containerName.Text()) || IsUnsafeExportName(file->ObjectName)) return;

  WString directory(exportDir);
  directory += L"\\\\";
  directory += containerName;
  if (!CreateDirectoryPath(directory.Text())) {
    WString message(L"Ошибка создания директории \"");
    message += directory;
    message += L"\"";
    ShowMessage(message.Text());
    return;
  }

  WString path(directory);
  path += L"\\\\";
  path += itemText;
  HANDLE handle = CreateFileW(path.Text(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    WString message(L"Ошибка открытия/создания файла \"");
    message += path;
    message += L"\"";
    ShowMessage(message.Text());
    return;
  }
  if (file->DataLength != 0) {
    DWORD written = 0;
    const DWORD length = file->DataLength > MAXDWORD ? MAXDWORD : static_cast<DWORD>(file->DataLength);
    if (!WriteFile(handle, file->Value, length, &written, nullptr) || written != file->DataLength) {
      WString message(L"Ошибка записи в файл \"");
      message += path;
      message += L"\"";
      ShowMessage(message.Text());
    }
  }
  // An older, longer file of the same name keeps no bytes of its own behind the new content.
  SetEndOfFile(handle);
  CloseHandle(handle);
}

bool CTesselFSToken::CreateDirectoryPath(const wchar_t* path) {
  if (path == nullptr || path[0] == 0) return false;
  const size_t length = wcslen(path);
  if (length >= kDirectoryPathUnits) return false;
  if (IsDirectory(path)) return true;

  wchar_t working[kDirectoryPathUnits];
  for (;;) {
    if (CreateDirectoryW(path, nullptr)) return true;
    // Each pass creates the deepest missing parent it can reach, then tries the whole path again.
    wmemcpy(working, path, length + 1);
    size_t end = length;
    for (;;) {
      if (CreateDirectoryW(working, nullptr)) break;
      // Back to the previous backslash: the text just tried may itself end in one.
      size_t at = end - 1;
      if (working[at] == L'\\') {
        if (at == 0) return false;
        --at;
      }
      while (working[at] != L'\\') {
        if (at < 2) return false;
        --at;
      }
      working[at + 1] = 0;
      end = at + 1;
    }
  }
}

void CTesselFSToken::UpDatePanelInfo(TreeItemData* prmItemData) {
  const TesselTokenInfo* token = prmItemData != nullptr ? prmItemData->TokenInfo : nullptr;
  const TesselObjectInfo* object = prmItemData != nullptr ? prmItemData->DataObjectInfo : nullptr;

  WString serialLine(L"Токен SN: ");
  WString modelLine(L"Модель: ");
  WString publicLine(L"Незащищенной: ");
  WString privateLine(L"Защищенной: ");
  if (token != nullptr) {
    serialLine += token->SerialNumber;
    modelLine += token->Model;
    modelLine += L", ";
    modelLine += static_cast<int32_t>(token->HardwareVersion.major);
    modelLine += L".";
    modelLine += static_cast<int32_t>(token->HardwareVersion.minor);
    // Sizes as signed numbers: a size the token reports as unavailable (all bits set) reads -1.
    publicLine += static_cast<int32_t>(token->FreePublicMemory);
    publicLine += L"/";
    publicLine += static_cast<int32_t>(token->TotalPublicMemory);
    publicLine += L" (bytes)";
    privateLine += static_cast<int32_t>(token->FreePrivateMemory);
    privateLine += L"/";
    privateLine += static_cast<int32_t>(token->TotalPrivateMemory);
    privateLine += L" (bytes)";
  }
  TokenFrame.SetText(serialLine.Text());
  ModelText.SetText(modelLine.Text());
  PublicMemoryText.SetText(publicLine.Text());
  PrivateMemoryText.SetText(privateLine.Text());
  FormatButton.Enable(token != nullptr);
  OpenButton.Enable(token != nullptr);
  PinEdit.Enable(token != nullptr);
  ExportButton.Show(SW_HIDE);

  if (object != nullptr && object->ObjectType == OBJECT_TYPE_FOLDER) {
    ShowContainerPanel(object);
  } else {
    ShowOtherItemPanel(prmItemData);
  }
  ObjectSizeText.Show(SW_HIDE);
}

void CTesselFSToken::ShowContainerPanel(const TesselObjectInfo* container) {
  DebugOut(L"\n CTesselFSToken::UpDatePanelInfo: Выводим информацию по контейнеру!");
  ObjectFrame.SetText(L"Контейнер");
  ObjectFrame.Show(SW_SHOW);

  WString text(L"\"");
  text += container->ObjectName;
  text += L"\". ";
  // Until the files have been judged, no action is offered for the container.
  bool deleteShown = false;
  bool copyShown = false;
  const TesselTokenInfo* owner = container->OwnerToken;
  if (owner == nullptr) {
    text += L"Ошибка проверки контейнера!";
  } else if (owner->LoggedIn == 0) {
    text += kLineBreak;
    text += L"Введите пин-код!";
  } else {
    struct Row {
      const wchar_t* name;
      bool isPrivate;
      bool seen;
    };
    enum { kPublicName, kPublicHeader, kPrivateHeader, kMasks, kMasks2, kPrimary, kPrimary2, kRows };
    Row rows[kRows] = {
        {L"name.key", false, false},  {L"header.key", false, false},  {L"header.key", true, false},
        {L"masks.key", true, false},  {L"masks2.key", true, false},   {L"primary.key", true, false},
        {L"primary2.key", true, false},
    };
    for (const TesselObjectInfo* file = owner->Objects; file != nullptr; file = file->Next) {
      if (file->ObjectType != OBJECT_TYPE_FILE || !Equal(file->ObjectFolder, container->ObjectName)) continue;
      bool matched = false;
      for (Row& row : rows) {
        if (!row.seen && row.isPrivate == IsPrivate(file) && Equal(file->ObjectName, row.name)) {
          row.seen = true;
          matched = true;
          break;
        }
      }
      if (!matched) text += L"Неизвестная ошибка!";
    }
    const bool privatePartSound = rows[kMasks].seen && rows[kMasks2].seen && rows[kPrimary].seen && rows[kPrimary2].seen;
    text += kLineBreak;
    text += L"Открытая часть: ";
    if (!rows[kPublicName].seen || (!rows[kPublicHeader].seen && !rows[kPrivateHeader].seen)) {
      text += L"не исправна!";
      deleteShown = true;
    } else {
      if (rows[kPublicHeader].seen) {
        text += L"исправна.";
      } else {
        text += L"создана устаревшей версией драйвера!";
        text += L" Рекомендуется скопировать заголовок!";
        copyShown = true;
      }
      text += kLineBreak;
      text += L"Закрытая часть: ";
      text += privatePartSound ? L"исправна." : L"не исправна!";
      deleteShown = !privatePartSound;
    }
  }
  DeleteButton.Show(deleteShown ? SW_SHOW : SW_HIDE);
  CopyHeaderButton.Show(copyShown ? SW_SHOW : SW_HIDE);
  ObjectInfoText.SetText(text.Text());
  ObjectInfoText.Show(SW_SHOW);
}

void CTesselFSToken::ShowOtherItemPanel(const TreeItemData* prmItemData) {
  WString line(L"\n CTesselFSToken::UpDatePanelInfo: Это не контейнер: ");
  if (prmItemData == nullptr) {
    line += L"NULL == prmItemData";
  } else if (prmItemData->DataObjectInfo == nullptr) {
    line += L"NULL == prmItemData->DataObjectInfo";
  } else {
    line += L"OBJECT_TYPE_FOLDER != prmItemData->DataObjectInfo->ObjectType";
  }
  DebugOut(line.Text());

  const TesselObjectInfo* object = prmItemData != nullptr ? prmItemData->DataObjectInfo : nullptr;
  if (ExpertMode && object != nullptr && object->ObjectType == OBJECT_TYPE_FILE &&
      Equal(object->ObjectName, L"header.key") && !IsPrivate(object)) {
    DebugOut(L"\n CTesselFSToken::UpDatePanelInfo: Выводим информацию по объекту header.key!");
    const TesselTokenInfo* owner = object->OwnerToken;
    for (const TesselObjectInfo* other = owner != nullptr ? owner->Objects : nullptr; other != nullptr;
         other = other->Next) {
      if (other->ObjectType == OBJECT_TYPE_FILE && Equal(other->ObjectName, L"header.key") &&
          Equal(other->ObjectFolder, object->ObjectFolder) && IsPrivate(other)) {
        ObjectInfoText.SetText(L"Присутствует копия header.key в защищенной области памяти!");
        ObjectFrame.SetText(L"Объект");
        ObjectFrame.Show(SW_SHOW);
        ObjectInfoText.Show(SW_SHOW);
        DeleteButton.Show(SW_SHOW);
        CopyHeaderButton.Show(SW_HIDE);
        return;
      }
    }
  }
  ObjectFrame.Show(SW_HIDE);
  CopyHeaderButton.Show(SW_HIDE);
  ObjectInfoText.Show(SW_HIDE);
  DeleteButton.Show(SW_HIDE);
}

void CTesselFSToken::OnTvnSelChangedTreefstoken(NMHDR* notice, LRESULT* result) {
  const auto* change = reinterpret_cast<const NMTREEVIEWW*>(notice);
  HTREEITEM item = change != nullptr ? change->itemNew.hItem : nullptr;
  UpDatePanelInfo(item != nullptr ? reinterpret_cast<TreeItemData*>(TreeFSToken.GetItemData(item)) : nullptr);
  *result = 0;
}

// The tree's item-changed notice. The tool's manifest keeps the common controls of version 5,
// whose tree does not send this notice; the box shows only where one arrives.
void CTesselFSToken::OnTvnItemChangedTreefstoken(NMHDR*, LRESULT* result) {
  ShowMessage(L"OnTvnItemChangedTreefstoken");
  *result = 0;
}

TesselTokenInfo* CTesselFSToken::SelectedToken() const {
  if (TreeFSToken.GetSelectedItem() == nullptr) {
    ShowMessage(L"Не выбран такен.");
    return nullptr;
  }
  const TreeItemData* record = SelectedItemData();
  if (record == nullptr || record->TokenInfo == nullptr) {
    ShowMessage(L"Ошибка работы программы!");
    return nullptr;
  }
  return record->TokenInfo;
}

bool CTesselFSToken::Confirm(const wchar_t* question) const {
  // Every confirmation guards a destructive step: No is the default answer.
  return ShowMessage(question, L"Предупреждение", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void CTesselFSToken::ReleaseTokenList() {
  if (TokenList == nullptr) return;
  TesselClearTokensInfo(&TokenList->Tokens);
  delete TokenList;
  TokenList = nullptr;
}

void CTesselFSToken::OnOpenToken() {
  const TesselTokenInfo* token = SelectedToken();
  if (token == nullptr) return;
  PinText pin;
  if (!GetPinText(pin)) return;
  // The refresh frees the list that the token lives in: its serial number goes as a copy.
  const WString serial(token->SerialNumber);
  UpDateFSTreeView(serial, pin.Text(), WString());
}

void CTesselFSToken::OnFormatToken() {
  const TesselTokenInfo* token = SelectedToken();
  if (token == nullptr) return;
  const WString serial(token->SerialNumber);
  const uint32_t selectedSlot = token->SlotId;
  // Tokens of that serial number in the listing the user chose from: the number alone names the
  // selected token only where it was the one of its number.
  size_t listedSameSerial = 0;
  for (const TesselTokenInfo* t = TokenList != nullptr ? TokenList->Tokens : nullptr; t != nullptr; t = t->Next) {
    if (serial == OrEmpty(t->SerialNumber)) ++listedSameSerial;
  }
  if (!Confirm(L"Форматирование приведет к потере всей информации на такене, продолжить форматирование?")) return;

  // The vendor's format needs the token to itself: the page closes its own sessions first (the
  // tree's records point into the list, so the tree goes too). A fresh listing then finds the
  // token again and closes its sessions at once. Only then may the PKCS#11 library go.
  ClearTree();
  ReleaseTokenList();
  uint32_t slot = 0;
  bool found = false;
  TesselTokenInfo* present = nullptr;
  if (TesselGetTokensInfo(&present, 1, nullptr) == TESSEL_OK) {
    // Serial numbers need not be unique: the token is the one in the selected slot with the
    // selected serial number. Only where no token has both (it was pulled and put back into
    // another slot) is it found by its serial number alone, and then only when it was the one
    // token of that number when the user chose it and is the one token of it now: a twin left
    // behind when the selected token was pulled out is a token the user did not select, and a
    // format must never erase that.
    size_t sameSerial = 0;
    for (const TesselTokenInfo* t = present; t != nullptr; t = t->Next) {
      if (serial != OrEmpty(t->SerialNumber)) continue;
      if (t->SlotId == selectedSlot) {
        slot = t->SlotId;
        found = true;
        break;
      }
      ++sameSerial;
      slot = t->SlotId;
    }
    if (!found && sameSerial == 1 && listedSameSerial == 1) found = true;
  }
  TesselClearTokensInfo(&present);

  if (!found || TesselUnLoadTokenDll() != 0) {
    ShowMessage(L"Ошибка подготовки к форматированию!");
  } else {
    // The format reads only the slot.
    TesselTokenInfo target = {};
    target.SlotId = slot;
    ShowMessage(TesselFormatToken(&target) == TESSEL_FORMAT_OK ? L"Такен отформатирован." : L"Ошибка форматирования!");
  }
  // The page gave up its tree above: it lists the tokens again whatever the outcome.
  UpDateFSTreeView(WString(), L"", WString());
}

void CTesselFSToken::OnRefresh() { UpDateFSTreeView(WString(), L"", WString()); }

void CTesselFSToken::OnSaveToPublic() {
  SaveFileToToken(WString(ControlText(PublicFileEdit).c_str()), true);
  UpDateFSTreeView(WString(), L"", WString());
}

void CTesselFSToken::OnSaveToPrivate() {
  SaveFileToToken(WString(ControlText(PrivateFileEdit).c_str()), false);
  UpDateFSTreeView(WString(), L"", WString());
}

int32_t CTesselFSToken::SaveFileToToken(const WString& path, bool isPublic) {
  if (TreeFSToken.GetSelectedItem() == nullptr) {
    ShowMessage(L"Не выбран такен.");
    return 1;
  }
  const TreeItemData* record = SelectedItemData();
  if (record == nullptr || record->TokenInfo == nullptr) {
    ShowMessage(L"Ошибка работы программы!");
    return 2;
  }
  TesselTokenInfo* token = record->TokenInfo;

  HANDLE file = CreateFileW(path.Text(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ShowMessage(L"Ошибка открытия файла.");
    return 51;
  }
  // A file larger than the memory it would go to, or than the fixed ceiling, cannot be saved,
  // and is not read into memory first.
  const uint32_t memory = isPublic ? token->TotalPublicMemory : token->TotalPrivateMemory;
  const DWORD largest = memory < kLargestSavedFile ? memory : kLargestSavedFile;
  LARGE_INTEGER size = {};
  std::unique_ptr<char[]> data;
  DWORD read = 0;
  bool loaded = GetFileSizeEx(file, &size) && size.QuadPart <= static_cast<LONGLONG>(largest);
  if (loaded) {
    const DWORD length = static_cast<DWORD>(size.QuadPart);
    data.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    loaded = data != nullptr;
    while (loaded && read < length) {
      DWORD piece = 0;
      if (!ReadFile(file, data.get() + read, length - read, &piece, nullptr) || piece == 0) break;
      read += piece;
    }
    // A file that cannot be read whole is not saved in part.
    loaded = loaded && read == length;
  }
  CloseHandle(file);
  if (!loaded) {
    ShowMessage(L"Ошибка открытия файла.");
    return 51;
  }
  data[read] = 0;
  // The content is the file's text up to its first zero byte.
  const WString content(data.get());

  PinText pin;
  if (!isPublic) {
    if (!GetPinText(pin)) return 51;
    if (pin.IsEmpty()) {
      ShowMessage(L"Ошибка, не указан пин код.");
      return 51;
    }
  }
  WString name;
  name.AppendAfter(path, L'\\', -1);

  TesselContext* context = NewTokenContext(token->SerialNumber, pin.Text());
  if (context == nullptr) {
    ShowMessage(L"Ошибка создания контекста токена.");
    return 68;
  }
  context->CurrentToken = token;
  // The button names the memory: a file of any name goes to private memory through the one
  // save and to public memory through the other.
  const int32_t level = isPublic ? TESSEL_LEVEL_FORCED_PUBLIC : TESSEL_LEVEL_FORCED_PRIVATE;
  context->Deffensy = level;
  if (TesselOpenFile(context, name.Text(), 1) != TESSEL_OK) {
    ShowMessage(L"Ошибка открытия файла токена.");
    TesselContextFree(context);
    return 68;
  }
  context->FileName = xnString_wcsdup(name.Text());
  // A write never shortens a file: an older, longer file of that name is cut to the new length,
  // or it would keep its old tail behind the new content.
  const size_t length = static_cast<size_t>(content.Length());
  context->Deffensy = level;
  bool written = TesselWriteToFile(context, content.AnsiText(), 0, length) == TESSEL_OK;
  if (written) {
    context->Deffensy = level;
    written = TesselSetFileSize(context, length) == TESSEL_OK;
  }
  if (!written) {
    ShowMessage(L"Ошибка записи файла на такен.");
    TesselContextFree(context);
    return 85;
  }
  TesselContextFree(context);
  return 0;
}

void CTesselFSToken::OnExit() {
  if (dlg::Dialog* main = dlg::MainWindow()) main->Send(WM_CLOSE, 0, 0);
}

void CTesselFSToken::OnDeleteObject() {
  if (TreeFSToken.GetSelectedItem() == nullptr) {
    ShowMessage(L"Не выбран объект.");
    return;
  }
  const TreeItemData* record = SelectedItemData();
  if (record == nullptr || record->DataObjectInfo == nullptr) {
    ShowMessage(L"Ошибка работы программы, отсутствует информация по объекту токена!");
    return;
  }
  const TesselObjectInfo* object = record->DataObjectInfo;
  // The store types objects by their application alone; the expert mode lists every data
  // object, so only what the store itself writes as a container or a file may be deleted as one.
  const bool isFolder = object->ObjectType == OBJECT_TYPE_FOLDER && IsStoredFolder(object);
  const bool isFile = object->ObjectType == OBJECT_TYPE_FILE && IsStoredFile(object);
  if (!isFolder && !isFile) {
    ShowMessage(L"Ошибка работы программы, не известный тип объекта токена!");
    return;
  }
  if (object->OwnerToken == nullptr) {
    ShowMessage(L"Ошибка работы программы, отсутствует информация по токену!");
    return;
  }
  PinText pin;
  if (!GetPinText(pin)) return;
  // Everything the deletion needs is copied before the first box: the list the record points
  // into may be gone by the time it is needed.
  const WString serial(object->OwnerToken->SerialNumber);
  const WString folderName(object->ObjectFolder);
  const WString fileName(object->ObjectName);
  const bool isPrivate = IsPrivate(object);
  if (!Confirm(isFolder ? L"Контейнер будет удален, его нельзя будет восстановить, продолжить?"
                        : L"Объект контейнера будет удален, его нельзя будет восстановить, продолжить?")) {
    return;
  }

  TesselContext* context = NewTokenContext(serial.Text(), pin.Text());
  if (context == nullptr) {
    ShowMessage(L"Ошибка получения контекста токена.");
    return;
  }
  context->FolderName = xnString_wcsdup(folderName.Text());
  int32_t result;
  if (isFolder) {
    result = TesselClearFolder(context, folderName.Text());
    ShowMessage(result == TESSEL_OK ? L"Контейнер удален." : L"Ошибка удаления контейнера!");
  } else {
    context->Deffensy = isPrivate ? TESSEL_LEVEL_FORCED_PRIVATE : TESSEL_LEVEL_FORCED_PUBLIC;
    result = TesselClearFile(context, fileName.Text());
    ShowMessage(result == TESSEL_OK ? L"Объект контейнера удален." : L"Ошибка удаления объекта контейнера!");
  }
  TesselContextFree(context);
  // A PIN the token has just refused is not presented again: every try costs one of its retries.
  UpDateFSTreeView(serial, result == TESSEL_PIN_REFUSED ? L"" : pin.Text(), WString());
}

void CTesselFSToken::OnExportToken() {
  const TesselTokenInfo* token = SelectedToken();
  if (token == nullptr) return;
  PinText pin;
  if (!GetPinText(pin)) return;
  const WString serial(token->SerialNumber);
  const WString directory(ControlText(ExportDirectoryEdit).c_str());
  UpDateFSTreeView(serial, pin.Text(), directory);
}

void CTesselFSToken::OnCopyHeader() {
  if (TreeFSToken.GetSelectedItem() == nullptr) {
    ShowMessage(L"Ошибка (1.0) работы программы, не выбран контейнер!");
    return;
  }
  const TreeItemData* record = SelectedItemData();
  if (record == nullptr || record->DataObjectInfo == nullptr) {
    ShowMessage(L"Ошибка (1.2) работы программы, не выбран контейнер!");
    return;
  }
  const TesselObjectInfo* object = record->DataObjectInfo;
  if (object->ObjectType != OBJECT_TYPE_FOLDER) {
    ShowMessage(L"Ошибка (1.5) работы программы, не выбран контейнер!");
    return;
  }
  if (object->OwnerToken == nullptr) {
    ShowMessage(L"Ошибка (1.8) работы программы, не выбран контейнер!");
    return;
  }
  PinText pin;
  if (!GetPinText(pin)) return;
  const WString serial(object->OwnerToken->SerialNumber);
  const WString folderName(object->ObjectFolder);

  TesselContext* context = NewTokenContext(serial.Text(), pin.Text());
  if (context == nullptr) {
    ShowMessage(L"Ошибка получения контекста токена.");
    return;
  }
  context->FolderName = xnString_wcsdup(folderName.Text());
  context->FileName = xnString_wcsdup(kHeaderFileName);
  // A public header that this copy creates goes again when the copy fails; an existing one is
  // used as it is and kept.
  bool created = false;
  const auto fail = [&](const wchar_t* message) {
    ShowMessage(message);
    if (created) {
      context->Deffensy = TESSEL_LEVEL_FORCED_PUBLIC;
      TesselClearFile(context, kHeaderFileName);
    }
    TesselContextFree(context);
  };

  // The private header's length: an empty one, or one longer than the copy buffer, is refused
  // before anything on the token changes.
  size_t length = 0;
  context->Deffensy = TESSEL_LEVEL_FORCED_PRIVATE;
  if (TesselGetFileSize(context, &length) != TESSEL_OK || length == 0 || length > kHeaderCopyBufferSize) {
    fail(L"Ошибка (1.4) копирования заголовка контейнера!");
    return;
  }

  context->Deffensy = TESSEL_LEVEL_FORCED_PUBLIC;
  int32_t opened = TesselOpenFile(context, kHeaderFileName, 0);
  if (opened == TESSEL_FILE_NOT_FOUND) {
    context->Deffensy = TESSEL_LEVEL_FORCED_PUBLIC;
    opened = TesselOpenFile(context, kHeaderFileName, 1);
    created = opened == TESSEL_OK;
  }
  if (opened != TESSEL_OK) {
    fail(L"Ошибка (1.6) копирования заголовка контейнера!");
    return;
  }

  std::vector<unsigned char> buffer(kHeaderCopyBufferSize);
  size_t read = 0;
  context->Deffensy = TESSEL_LEVEL_FORCED_PRIVATE;
  if (TesselReadFromFile(context, buffer.data(), 0, length, &read) != TESSEL_OK || read < length) {
    fail(L"Ошибка (1.9) копирования заголовка контейнера!");
    return;
  }

  // A write never shortens a file: an older, longer public header is cut to the new length.
  context->Deffensy = TESSEL_LEVEL_FORCED_PUBLIC;
  bool written = TesselWriteToFile(context, buffer.data(), 0, length) == TESSEL_OK;
  if (written) {
    context->Deffensy = TESSEL_LEVEL_FORCED_PUBLIC;
    written = TesselSetFileSize(context, length) == TESSEL_OK;
  }
  if (!written) {
    fail(L"Ошибка (1.12) копирования заголовка контейнера!");
    return;
  }
  ShowMessage(L"Заголовок контейнера успешно скопирован!");
  TesselContextFree(context);
  UpDateFSTreeView(serial, pin.Text(), WString());
}

// Command of static 1032: nothing to do.
void CTesselFSToken::OnObjectSizeCommand() {}
