// The token page's tree built from emulated tokens: containers with their files, the login
// that shows private files, the hidden expert mode, and the PIN that is refused before it
// reaches the store.
#include <windows.h>

#include "debuglogfile.h"
#include "dlg/app.h"
#include "tesselvtautodlg.h"
#include "tokenpage_fixture.h"

namespace tokenpage_test {
namespace {

using tessel_test::DebugLogFile;
using Lines = std::vector<std::wstring>;

const wchar_t kWrongPinBox[] = L"Ошибка. Неверный PIN код?";
const wchar_t kPinTooLongBox[] = L"Ошибка. PIN код не может быть длиннее 16 символов!";

// Two tokens: the first with a sound container, a Cyrillic one with a public file, files whose
// folder object is missing and an object of another application; the second with one
// container.
class TreeTest : public TokenPageTest {
 protected:
  void SetUp() override {
    TokenPageTest::SetUp();
    // When the base fixture has already failed fatally, no tokens are added, so the test body runs
    // against an emulator that was never filled rather than one filled halfway.
    if (HasFatalFailure()) return;
    slot1_ = AddToken(kSerial1);
    AddContainer(slot1_, L"c1", {{L"name.key", false, "N"}, {L"primary.key", true, "P"}, {L"header.key", false, "H"},
                                  {L"masks.key", true, "M"}});
    AddContainer(slot1_, L"Ключи", {{L"name.key", false, "K"}});
    // A file object whose container has no folder object of its own: the normal tree never shows
    // it, and expert mode lists it among the unrecognised objects.
    AddFile(slot1_, L"gone", {L"name.key", false, "G"});
    // An object of another application, not one of the tool's containers or files; it appears only
    // under the expert mode's groups.
    emu().AddObject(slot1_, tessel_test::DataObject("OtherApp", "thing"));
    slot2_ = AddToken(kSerial2);
    AddContainer(slot2_, L"b1", {{L"name.key", false, "B"}});
  }
  uint32_t slot1_ = 0, slot2_ = 0;
};

TEST_F(TreeTest, TokensWithTheirContainersAndPublicFiles) {
  OpenPage();
  EXPECT_EQ(TreeLines(), (Lines{
                             L"16 Vestrel TS00000000000001",
                             L"  64 c1",
                             L"    80 (откр) name.key",
                             L"    80 (откр) header.key",
                             L"  64 Ключи",
                             L"    80 (откр) name.key",
                             L"16 Vestrel TS00000000000002",
                             L"  64 b1",
                             L"    80 (откр) name.key",
                         }));
  EXPECT_TRUE(boxes_.Boxes().empty());
  // The debug log records each start of a tree build; the refresh test counts these lines.
  EXPECT_TRUE(DebugLogFile::Contains(L"CTesselFSToken:UpDateFSTreeView: start ..."));
  // No login without a PIN: both tokens read as not logged in.
  for (auto* token = page().TokenList->Tokens; token != nullptr; token = token->Next) EXPECT_EQ(token->LoggedIn, 0);
}

TEST_F(TreeTest, InitialisationPreparesTheControls) {
  OpenPage();
  // These paths are what the page puts into the two edits when it is initialised, before anyone
  // types.
  EXPECT_EQ(TextOf(page().PublicFileEdit), L"c:\\VTTessel\\pub01.txt");
  EXPECT_EQ(TextOf(page().PrivateFileEdit), L"c:\\VTTessel\\prv01.txt");
  // No path of the page shows the save and export controls.
  for (const dlg::Control* control : {&page().SaveToPublicButton, &page().SaveToPrivateButton, &page().PublicFileEdit,
                                      &page().PrivateFileEdit, &page().ExportButton, &page().ExportDirectoryEdit}) {
    // The control ID is streamed with a failure so the message names the control that is visible.
    EXPECT_EQ(GetWindowLongPtrW(control->Handle(), GWL_STYLE) & WS_VISIBLE, 0) << GetDlgCtrlID(control->Handle());
  }
  const LONG_PTR lines = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;
  EXPECT_EQ(GetWindowLongPtrW(page().TreeFSToken.Handle(), GWL_STYLE) & lines, lines);
}

TEST_F(TreeTest, RecordsAndImagesFollowTheItems) {
  OpenPage();
  // Logging in with the right PIN adds private files, so the record checks below cover tokens,
  // containers and both kinds of file.
  page().UpDateFSTreeView(kSerial1W, kPinW, L"");
  const auto items = Items();
  ASSERT_FALSE(items.empty());
  const CTesselFSToken& p = page();
  ASSERT_NE(p.TreeFSToken.GetImageList(), nullptr);
  EXPECT_EQ(ImageList_GetImageCount(p.TreeFSToken.GetImageList()), 6);
  for (const auto& item : items) {
    SCOPED_TRACE(testing::PrintToString(item.text));
    ASSERT_NE(item.record, nullptr);
    const TreeItemData& r = *item.record;
    // Each item's record comes from the tree's item data; top-level token items have no parent, so
    // their record's Parent must be null.
    const TreeItemData* parent =
        item.parent != nullptr ? reinterpret_cast<TreeItemData*>(p.TreeFSToken.GetItemData(item.parent)) : nullptr;
    EXPECT_EQ(r.Parent, parent);
    ASSERT_NE(r.TokenInfo, nullptr);
    if (parent != nullptr) {
      // Every record below a token points to that token's own info object, checked by comparing
      // each item with its parent.
      EXPECT_EQ(r.TokenInfo, parent->TokenInfo);
    }
    switch (r.ItemType) {
      case ITEM_TYPE_TOKEN:
        EXPECT_EQ(item.text, std::wstring(L"Vestrel ") + r.TokenInfo->SerialNumber);
        EXPECT_EQ(r.DataObjectInfo, nullptr);
        EXPECT_EQ(item.image, p.ImageToken);
        break;
      case ITEM_TYPE_CONTAINER:
        ASSERT_NE(r.DataObjectInfo, nullptr);
        EXPECT_EQ(r.DataObjectInfo->ObjectType, OBJECT_TYPE_FOLDER);
        EXPECT_EQ(item.text, r.DataObjectInfo->ObjectName);
        EXPECT_EQ(item.image, p.ImageContainer);
        break;
      case ITEM_TYPE_CONTAINER_FILE:
        ASSERT_NE(r.DataObjectInfo, nullptr);
        EXPECT_EQ(r.DataObjectInfo->ObjectType, OBJECT_TYPE_FILE);
        // A file item always sits under a container item, so parent is non-null here; the file's
        // folder name must equal that container's name.
        EXPECT_EQ(std::wstring(r.DataObjectInfo->ObjectFolder), parent->DataObjectInfo->ObjectName);
        // The prefix follows the Private field: 1 gives "(закр) ", anything else gives "(откр) ".
        EXPECT_EQ(item.text, std::wstring(r.DataObjectInfo->Private == 1 ? L"(закр) " : L"(откр) ") +
                                 r.DataObjectInfo->ObjectName);
        EXPECT_EQ(item.image, p.ImageContainerFile);
        break;
      default:
        ADD_FAILURE() << "unexpected item type " << r.ItemType;
    }
  }
  // The six bitmaps went into the list in resource order; single objects share one image.
  EXPECT_EQ(p.ImageAllObjects, 0);
  EXPECT_EQ(p.ImageContainer, 1);
  EXPECT_EQ(p.ImageUnrecognised, 2);
  EXPECT_EQ(p.ImageToken, 3);
  EXPECT_EQ(p.ImageContainerFile, 4);
  EXPECT_EQ(p.ImageObject, 5);
  // Plain objects and unrecognised objects share one image index, so six bitmaps serve seven image
  // fields.
  EXPECT_EQ(p.ImageUnrecognisedObject, 5);
}

TEST_F(TreeTest, LoginWithThePin) {
  struct Case {
    const char* name;
    std::wstring serial;
    std::wstring pin;
    std::vector<std::wstring> boxes;
    bool firstLoggedIn;
    Lines firstToken;
  };
  const Lines publicOnly = {
      L"16 Vestrel TS00000000000001", L"  64 c1", L"    80 (откр) name.key", L"    80 (откр) header.key",
      L"  64 Ключи",                  L"    80 (откр) name.key",
  };
  const Lines withPrivate = {
      L"16 Vestrel TS00000000000001", L"  64 c1",    L"    80 (откр) name.key", L"    80 (закр) primary.key",
      L"    80 (откр) header.key",    L"    80 (закр) masks.key", L"  64 Ключи", L"    80 (откр) name.key",
  };
  // Only the exact serial and the right PIN log in; a trailing blank or an absent serial finds no
  // token, so no box appears, and an empty PIN skips login without a box.
  const Case cases[] = {
      {"right PIN", kSerial1W, kPinW, {}, true, withPrivate},
      {"wrong PIN", kSerial1W, L"Wrong1", {kWrongPinBox}, false, publicOnly},
      {"PIN the token refuses unasked (3 characters)", kSerial1W, L"Kq7", {kWrongPinBox}, false, publicOnly},
      {"serial number with a trailing blank", L"TS00000000000001 ", kPinW, {}, false, publicOnly},
      {"serial number of no token present", L"TS00000000000009", kPinW, {}, false, publicOnly},
      {"serial number without a PIN", kSerial1W, L"", {}, false, publicOnly},
  };
  // One page serves every case, and each call rebuilds the tree; the wrong-PIN case after the
  // right-PIN one checks that a refresh drops the earlier login.
  OpenPage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Clear();
    // Clearing the journal first means only this case's store calls are checked below.
    emu().ClearJournal();
    page().UpDateFSTreeView(c.serial.c_str(), c.pin.c_str(), L"");
    std::vector<std::wstring> texts;
    for (const auto& box : boxes_.Boxes()) {
      texts.push_back(box.text);
      EXPECT_EQ(box.caption, dlg::AppName());
      EXPECT_TRUE(box.hasOwner);
      EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    }
    EXPECT_EQ(texts, c.boxes);
    Lines lines = TreeLines();
    // Truncating to the expected length compares only the first token's lines; a shorter tree is
    // padded with empty strings and then fails the comparison.
    lines.resize(c.firstToken.size());
    EXPECT_EQ(lines, c.firstToken);
    const TesselTokenInfo* first = page().TokenList->Tokens;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->LoggedIn, c.firstLoggedIn ? 1 : 0);
    // The second token is reached through Next, so this relies on both fixture tokens being
    // listed.
    EXPECT_EQ(first->Next->LoggedIn, 0) << "the other token is never logged in to";
    // Only the named token is asked, and a PIN only when one is given.
    for (const auto& call : emu().Journal()) {
      // Only login calls are checked, and only for their slot; a case that makes no login call
      // passes this loop trivially.
      if (call.call == "C_Login") {
        EXPECT_EQ(call.slot, slot1_);
      }
    }
  }
}

TEST_F(TreeTest, APinLongerThanSixteenIsRefusedBeforeAnyStoreCall) {
  OpenPage();
  const Lines before = TreeLines();
  emu().ClearJournal();
  boxes_.Clear();
  // Seventeen characters: one over the limit, so the page refuses before opening any session.
  page().UpDateFSTreeView(kSerial1W, L"12345678901234567", L"");
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, kPinTooLongBox);
  EXPECT_TRUE(boxes_.Boxes()[0].hasOwner);
  // An empty journal means no store call of any kind, not just no login.
  EXPECT_TRUE(emu().Journal().empty()) << "the token was reached";
  EXPECT_EQ(TreeLines(), before) << "the tree is left as it was";

  // Sixteen characters go to the token whole.
  boxes_.Clear();
  // Exactly sixteen characters pass the length check; the token's PIN differs, so it refuses and
  // the wrong-PIN box follows, while pinLength shows the text reached the store untruncated.
  page().UpDateFSTreeView(kSerial1W, L"1234567890123456", L"");
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, kWrongPinBox);
  size_t logins = 0;
  for (const auto& call : emu().Journal()) {
    if (call.call != "C_Login") continue;
    ++logins;
    EXPECT_EQ(call.pinLength, 16u);
  }
  EXPECT_EQ(logins, 1u);
}

TEST_F(TreeTest, ThePinEditTextIsTakenWholeOrRefused) {
  OpenPage();
  struct Case {
    const wchar_t* text;
    bool accepted;
  };
  // The empty text is accepted; the blank-padded text is 31 characters and would still exceed
  // sixteen without its blanks, so it is refused for length.
  const Case cases[] = {{L"", true}, {L"Kq7wPin", true}, {L"1234567890123456", true}, {L"12345678901234567", false},
                        {L"  leading and trailing blanks  ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    PinText pin;
    // Reading "unchanged" first gives pin a known content, so the refused cases can show that a
    // failed read leaves the previous text in place.
    page().PinEdit.SetText(L"unchanged");
    ASSERT_TRUE(page().GetPinText(pin));
    boxes_.Clear();
    page().PinEdit.SetText(c.text);
    EXPECT_EQ(page().GetPinText(pin), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(std::wstring(pin.Text()), c.text);
      EXPECT_TRUE(boxes_.Boxes().empty());
    } else {
      EXPECT_EQ(std::wstring(pin.Text()), L"unchanged");
      ASSERT_EQ(boxes_.Boxes().size(), 1u);
      EXPECT_EQ(boxes_.Boxes()[0].text, kPinTooLongBox);
    }
  }
}

TEST_F(TreeTest, ExpertModeAlsoListsEveryObjectAndTheUnrecognisedOnes) {
  // A token without objects gets no group items.
  emu().Reset();
  slot1_ = AddToken(kSerial1);
  AddContainer(slot1_, L"c1", {{L"name.key", false, "N"}, {L"primary.key", true, "P"}});
  AddFile(slot1_, L"gone", {L"name.key", false, "G"});
  emu().AddObject(slot1_, tessel_test::DataObject("OtherApp", "thing"));
  slot2_ = AddToken(kSerial2);
  struct Case {
    int32_t expert;
    Lines lines;
  };
  const Case cases[] = {
      {0,
       {
           L"16 Vestrel TS00000000000001",
           L"  64 c1",
           L"    80 (откр) name.key",
           L"    80 (закр) primary.key",
           L"16 Vestrel TS00000000000002",
       }},
      {1,
       {
           L"16 Vestrel TS00000000000001",
           L"  32 Все объекты",
           L"    48 (откр) NordCrypt/Folder_c1",
           L"    48 (откр) NordCrypt_c1/File_name.key",
           L"    48 (закр) NordCrypt_c1/File_primary.key",
           L"    48 (откр) NordCrypt_gone/File_name.key",
           L"    48 (откр) OtherApp/thing",
           L"  64 c1",
           L"    80 (откр) name.key",
           L"    80 (закр) primary.key",
           L"  96 Нераспознанные объекты",
           L"    112 NordCrypt_gone/File_name.key",
           L"    112 OtherApp/thing",
           L"16 Vestrel TS00000000000002",
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expert ? "expert mode" : "normal mode");
    // The mode is set before the page is opened and the tree rebuilt, so each case builds its tree
    // under its own setting.
    ExpertMode = c.expert;
    OpenPage();
    page().UpDateFSTreeView(kSerial1W, kPinW, L"");
    EXPECT_EQ(TreeLines(), c.lines);
    for (const auto& item : Items()) {
      const TreeItemData* r = item.record;
      ASSERT_NE(r, nullptr);
      // The two group items stand for no store object, so their records carry no object info.
      const bool group = r->ItemType == ITEM_TYPE_ALL_OBJECTS || r->ItemType == ITEM_TYPE_UNRECOGNISED;
      if (group) {
        EXPECT_EQ(r->DataObjectInfo, nullptr) << testing::PrintToString(item.text);
      }
      if (r->ItemType == ITEM_TYPE_OBJECT || r->ItemType == ITEM_TYPE_UNRECOGNISED_OBJECT) {
        ASSERT_NE(r->DataObjectInfo, nullptr);
        ASSERT_NE(r->Parent, nullptr);
        // Each object item must sit directly under the group matching its kind: plain objects
        // under all objects, unrecognised ones under the unrecognised group.
        EXPECT_EQ(r->Parent->ItemType, r->ItemType == ITEM_TYPE_OBJECT ? ITEM_TYPE_ALL_OBJECTS : ITEM_TYPE_UNRECOGNISED);
        EXPECT_EQ(item.image, page().ImageObject);
      }
      if (r->ItemType == ITEM_TYPE_ALL_OBJECTS) {
        EXPECT_EQ(item.image, page().ImageAllObjects);
      }
      if (r->ItemType == ITEM_TYPE_UNRECOGNISED) {
        EXPECT_EQ(item.image, page().ImageUnrecognised);
      }
    }
    ClosePage();
  }
}

// The tree takes as a container only a folder object whose label begins with "Folder_", where the
// store types any object of the application "NordCrypt" as a folder; such an object and the files
// of its name are not shown as a container. Labels of the prefix alone give an empty container
// name and a file without a name: the items read so, and the panel judges them.
TEST_F(TreeTest, OnlyFolderLabelsMakeContainersAndEmptyNamesAreShown) {
  // The count of ten copies the nine letters and the literal's terminating zero, so the
  // application label holds that trailing zero byte.
  const std::string folderApplication("NordCrypt", 10);
  emu().Reset();
  slot1_ = AddToken(kSerial1);
  AddContainer(slot1_, L"c1", {{L"name.key", false, "N"}});
  // A file label of the prefix alone, inside c1: it shows as a nameless public file under c1.
  emu().AddObject(slot1_, tessel_test::DataObject("NordCrypt_c1", "File_"));
  // "FolderX" is not the "Folder_" prefix, so this folder makes no container, and it and the c9
  // file below end up as unrecognised in expert mode.
  emu().AddObject(slot1_, tessel_test::DataObject(folderApplication, "FolderXc9"));
  AddFile(slot1_, L"c9", {L"name.key", false, "9"});
  // A folder label of the prefix alone yields a container with an empty name; the next object's
  // file of the same empty name sits under it.
  emu().AddObject(slot1_, tessel_test::DataObject(folderApplication, "Folder_"));
  emu().AddObject(slot1_, tessel_test::DataObject("NordCrypt_", "File_"));
  struct Case {
    int32_t expert;
    Lines lines;
  };
  const Lines containers = {
      L"  64 c1", L"    80 (откр) name.key", L"    80 (откр) ", L"  64 ", L"    80 (откр) ",
  };
  Lines expert = {
      L"16 Vestrel TS00000000000001",
      L"  32 Все объекты",
      L"    48 (откр) NordCrypt/Folder_c1",
      L"    48 (откр) NordCrypt_c1/File_name.key",
      L"    48 (откр) NordCrypt_c1/File_",
      L"    48 (откр) NordCrypt/FolderXc9",
      L"    48 (откр) NordCrypt_c9/File_name.key",
      L"    48 (откр) NordCrypt/Folder_",
      L"    48 (откр) NordCrypt_/File_",
  };
  // Expert order: all objects first, then the containers, then the unrecognised group.
  expert.insert(expert.end(), containers.begin(), containers.end());
  expert.insert(expert.end(), {L"  96 Нераспознанные объекты", L"    112 NordCrypt/FolderXc9",
                               L"    112 NordCrypt_c9/File_name.key"});
  Lines normal = {L"16 Vestrel TS00000000000001"};
  normal.insert(normal.end(), containers.begin(), containers.end());
  const Case cases[] = {{0, normal}, {1, expert}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expert ? "expert mode" : "normal mode");
    ExpertMode = c.expert;
    OpenPage();
    page().UpDateFSTreeView(kSerial1W, kPinW, L"");
    EXPECT_EQ(TreeLines(), c.lines);
    EXPECT_TRUE(boxes_.Boxes().empty());

    // The container of the empty name holds the file without a name, which fits no file the
    // container should have.
    HTREEITEM empty = Find({L"Vestrel TS00000000000001", L""});
    ASSERT_NE(empty, nullptr);
    Select(empty);
    const TreeItemData* record = page().SelectedItemData();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->DataObjectInfo, nullptr);
    EXPECT_EQ(std::wstring(record->DataObjectInfo->ObjectName), L"");
    // The panel reports an unknown error for the empty-named container because its only file
    // matches none of the files a container should hold.
    EXPECT_EQ(TextOf(page().ObjectInfoText), L"\"\". Неизвестная ошибка!\r\nОткрытая часть: не исправна!");
    Select(Find({L"Vestrel TS00000000000001", L"", L"(откр) "}));
    record = page().SelectedItemData();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->DataObjectInfo, nullptr);
    // The empty container keeps an empty name string, whereas the nameless file's ObjectName is
    // null.
    EXPECT_EQ(record->DataObjectInfo->ObjectName, nullptr);
    EXPECT_EQ(record->DataObjectInfo->ObjectType, OBJECT_TYPE_FILE);
    ClosePage();
  }
}

TEST_F(TreeTest, TwoFoldersOfOneNameShareTheFilesOnTheFirst) {
  emu().Reset();
  slot1_ = AddToken(kSerial1);
  AddContainer(slot1_, L"twin", {{L"name.key", false, "1"}});
  // A second folder with the same name: both containers' files are listed under the first twin
  // item, and the second stays empty.
  AddContainer(slot1_, L"twin", {{L"header.key", false, "2"}});
  OpenPage();
  EXPECT_EQ(TreeLines(), (Lines{
                             L"16 Vestrel TS00000000000001",
                             L"  64 twin",
                             L"    80 (откр) name.key",
                             L"    80 (откр) header.key",
                             L"  64 twin",
                         }));
}

TEST_F(TreeTest, ARefreshReplacesTheTreeAndTheList) {
  OpenPage();
  const TesselTokenInfo* before = page().TokenList->Tokens;
  ASSERT_NE(before, nullptr);
  // Between builds one token goes away and c1's token gains an empty container, so the refresh
  // must reflect both changes.
  emu().RemoveToken(slot2_);
  AddContainer(slot1_, L"new", {});
  // Empty serial and PIN: the tree is rebuilt without any login.
  page().UpDateFSTreeView(L"", L"", L"");
  EXPECT_EQ(TreeLines(), (Lines{
                             L"16 Vestrel TS00000000000001",
                             L"  64 c1",
                             L"    80 (откр) name.key",
                             L"    80 (откр) header.key",
                             L"  64 Ключи",
                             L"    80 (откр) name.key",
                             L"  64 new",
                         }));
  // With only one token left, a single open session shows the sessions of the earlier build were
  // closed.
  EXPECT_EQ(emu().OpenSessionCount(), 1u) << "one session per listed token, the old ones closed";
  // Two starts: one from opening the page and one from this refresh.
  EXPECT_EQ(DebugLogFile::Count(L"CTesselFSToken:UpDateFSTreeView: start ..."), 2u);
}

TEST_F(TreeTest, FailuresOfTheListingAreReported) {
  struct Case {
    const char* name;
    tokenemu::Fault fault;
    const wchar_t* box;
    Lines lines;
  };
  const Case cases[] = {
      {"slot list fails", tokenemu::Fault::SlotListFails, L"Ошибка получения информации по такенам.", {}},
      // No session: the token is shown, its objects cannot be listed.
      {"no session on the first token", tokenemu::Fault::OpenSessionFails, L"Ошибка получения объектов токена?",
       {L"16 Vestrel TS00000000000001", L"16 Vestrel TS00000000000002", L"  64 b1", L"    80 (откр) name.key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu().ClearFaults();
    // The session fault is limited to the first token's slot, while the slot-list fault applies to
    // any slot.
    emu().SetFault(c.fault, 0x5, c.fault == tokenemu::Fault::OpenSessionFails ? slot1_ : tokenemu::kAnySlot);
    boxes_.Clear();
    OpenPage();
    // A fault may bring more than one box; only the first box's text is compared.
    ASSERT_GE(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, c.box);
    // When the slot list fails the tree stays empty; when only the first token has no session,
    // that token shows without children and the second is listed normally.
    EXPECT_EQ(TreeLines(), c.lines);
    ClosePage();
  }
  emu().ClearFaults();
}

}  // namespace
}  // namespace tokenpage_test
