// The token page's buttons driven as a click drives them, against emulated tokens: the boxes each
// action shows, in order, what it does to the token, and the refresh that ends it.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debuglogfile.h"
#include "dlg/app.h"
#include "tesselvtautodlg.h"
#include "testfiles.h"
#include "tokenformat.h"
#include "tokenpage_fixture.h"

namespace tokenpage_test {
namespace {

using tessel_test::DebugLogFile;
using tessel_test::ObjectsNamed;
using tokenemu::Fault;
using Lines = std::vector<std::wstring>;
using Texts = std::vector<std::wstring>;

const wchar_t kWarning[] = L"Предупреждение";
const wchar_t kRefreshTrace[] = L"CTesselFSToken:UpDateFSTreeView: start ...";
const wchar_t kDeleteFolderQuestion[] = L"Контейнер будет удален, его нельзя будет восстановить, продолжить?";
const wchar_t kDeleteFileQuestion[] = L"Объект контейнера будет удален, его нельзя будет восстановить, продолжить?";
const wchar_t kFormatQuestion[] =
    L"Форматирование приведет к потере всей информации на такене, продолжить форматирование?";
const wchar_t kNoPinBox[] = L"Отсутствует пин-код для токена!";
const wchar_t kRefusedPinBox[] = L"Не верный пин-код!";
const wchar_t kWrongPinBox[] = L"Ошибка. Неверный PIN код?";
const wchar_t kCopied[] = L"Заголовок контейнера успешно скопирован!";
// The folder object's application, with its terminating zero as the store writes it.
const std::string kFolderApplication("NordCrypt", 10);

std::string Application(const char* container) { return std::string("NordCrypt_") + container; }

class ActionsTest : public TokenPageTest {
 protected:
  // Sends the click of a button to the page (a hidden or disabled button too).
  void Click(int id) {
    SendMessageW(page().Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(page().Item(id)));
  }
  void SetPin(const wchar_t* pin) { page().PinEdit.SetText(pin); }
  // Texts of the boxes shown since the last Clear.
  Texts BoxTexts() const {
    Texts texts;
    for (const auto& box : boxes_.Boxes()) texts.push_back(box.text);
    return texts;
  }
  static size_t Refreshes() { return DebugLogFile::Count(kRefreshTrace); }
  // Starts a step: no boxes seen, the log read from here on, the journal empty.
  void Mark() {
    boxes_.Clear();
    DebugLogFile::Mark();
    emu().ClearJournal();
  }
  size_t Calls(const std::string& call) { return emu().Count(call); }
  // The confirmations guard destructive steps: warning icon, Yes and No, No the default.
  void ExpectConfirmation(const tessel_test::ObservedBox& box, const std::wstring& question) {
    EXPECT_EQ(box.text, question);
    EXPECT_EQ(box.caption, kWarning);
    EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(box.defaultButton, IDNO);
    EXPECT_EQ(box.icon, LoadIconW(nullptr, IDI_WARNING));
    EXPECT_TRUE(box.hasOwner);
  }
  // Every other box of the page: owned, the application's name as caption, OK alone.
  static void ExpectPlainBox(const tessel_test::ObservedBox& box) {
    EXPECT_EQ(box.caption, dlg::AppName()) << testing::PrintToString(box.text);
    EXPECT_TRUE(box.hasOwner);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  }
  // The boxes after the confirmation: the store's own (no owner, a caption of their own) and the
  // page's plain ones.
  void ExpectBoxesAfterConfirmation() {
    const auto& seen = boxes_.Boxes();
    for (size_t i = 1; i < seen.size(); ++i) {
      if (seen[i].text == kNoPinBox || seen[i].text == kRefusedPinBox) {
        EXPECT_EQ(seen[i].caption, seen[i].text == kNoPinBox ? L"Ошибка 12.9" : L"Ошибка 12.11");
        EXPECT_FALSE(seen[i].hasOwner);
      } else {
        ExpectPlainBox(seen[i]);
      }
    }
  }
  std::vector<tokenemu::ObjectView> Objects(uint32_t slot) { return emu().Objects(slot); }
  bool Has(uint32_t slot, const std::string& application, const std::string& label) {
    return !ObjectsNamed(slot, application, label).empty();
  }
  std::string Value(uint32_t slot, const std::string& application, const std::string& label) {
    const auto found = ObjectsNamed(slot, application, label);
    return found.size() == 1 ? found[0].value : "<" + std::to_string(found.size()) + " objects>";
  }
};

// Without a fitting selection every button stops at its first box: nothing reaches the token and
// the tree is not listed again.
TEST_F(ActionsTest, ButtonsWithoutAFittingSelectionStopAtOnce) {
  const uint32_t slot = AddToken(kSerial1);
  AddContainer(slot, L"c1", SoundContainerFiles());
  struct Case {
    const char* name;
    int button;
    std::vector<std::wstring> select;  // the item's path; empty: no selection
    std::wstring box;
  };
  const std::wstring token = L"Vestrel TS00000000000001";
  const Case cases[] = {
      {"open, nothing selected", IDC_TOKEN_OPEN, {}, L"Не выбран такен."},
      {"format, nothing selected", IDC_TOKEN_FORMAT, {}, L"Не выбран такен."},
      {"export, nothing selected", IDC_TOKEN_EXPORT, {}, L"Не выбран такен."},
      {"save to public memory, nothing selected", IDC_SAVE_TO_PUBLIC, {}, L"Не выбран такен."},
      {"delete, nothing selected", IDC_OBJECT_DELETE, {}, L"Не выбран объект."},
      {"delete, the token selected", IDC_OBJECT_DELETE, {token},
       L"Ошибка работы программы, отсутствует информация по объекту токена!"},
      {"copy header, nothing selected", IDC_COPY_HEADER, {}, L"Ошибка (1.0) работы программы, не выбран контейнер!"},
      {"copy header, the token selected", IDC_COPY_HEADER, {token},
       L"Ошибка (1.2) работы программы, не выбран контейнер!"},
      {"copy header, a file selected", IDC_COPY_HEADER, {token, L"c1", L"(откр) name.key"},
       L"Ошибка (1.5) работы программы, не выбран контейнер!"},
  };
  OpenPage();
  const Lines before = TreeLines();
  const auto objects = Objects(slot).size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTREEITEM item = c.select.empty() ? nullptr : Find(c.select);
    ASSERT_EQ(item == nullptr, c.select.empty());
    Select(item);
    Mark();
    Click(c.button);
    // The hidden save lists the tokens again whatever its result.
    const bool refreshes = c.button == IDC_SAVE_TO_PUBLIC;
    std::vector<std::wstring> texts = BoxTexts();
    ASSERT_EQ(texts, Texts{c.box});
    ExpectPlainBox(boxes_.Boxes()[0]);
    EXPECT_EQ(Refreshes(), refreshes ? 1u : 0u);
    EXPECT_EQ(Calls("C_Login") + Calls("C_DestroyObject") + Calls("C_CreateObject") + Calls("C_SetAttributeValue"), 0u);
    EXPECT_EQ(TreeLines(), before);
    EXPECT_EQ(Objects(slot).size(), objects);
  }
}

// Delete: the confirmation, the store's boxes where it refuses, the handler's result, and a
// refresh with the PIN (or without one the token has refused). A file is deleted in the memory
// of the selected object, not in the one its name gives: a stray twin in the other memory goes
// alone.
TEST_F(ActionsTest, DeleteAContainerOrAFile) {
  enum Memory { kEither, kPublic, kPrivate };
  struct Object {
    std::string application, label;
    Memory memory = kEither;
  };
  struct Case {
    const char* name;
    std::vector<std::wstring> select;
    const wchar_t* pin;
    int answer;
    Texts boxes;  // after the confirmation
    std::vector<Object> gone, kept;
    size_t logins;
    bool loggedInAfter;
    std::vector<FilePlan> strays = {};  // more files of c1; the page is opened with the PIN first
  };
  const std::wstring token = L"Vestrel TS00000000000001";
  const std::string c1 = Application("c1");
  const Case cases[] = {
      {"container",
       {token, L"c1"},
       kPinW,
       IDYES,
       {L"Контейнер удален."},
       {{kFolderApplication, "Folder_c1"}, {c1, "File_name.key"}, {c1, "File_primary.key"}},
       {{kFolderApplication, "Folder_c2"}, {Application("c2"), "File_name.key"}},
       2,
       true},
      {"container, answered No", {token, L"c1"}, kPinW, IDNO, {}, {}, {{kFolderApplication, "Folder_c1"}}, 0, false},
      {"container with a PIN the token refuses",
       {token, L"c1"},
       L"Wrong1",
       IDYES,
       {L"Ошибка удаления контейнера!"},
       {},
       {{kFolderApplication, "Folder_c1"}, {c1, "File_primary.key"}},
       1,
       false},
      {"container without a PIN", {token, L"c1"}, L"", IDYES, {L"Ошибка удаления контейнера!"}, {},
       {{kFolderApplication, "Folder_c1"}}, 0, false},
      {"public file", {token, L"c1", L"(откр) header.key"}, kPinW, IDYES, {L"Объект контейнера удален."},
       {{c1, "File_header.key"}}, {{c1, "File_name.key"}, {kFolderApplication, "Folder_c1"}}, 2, true},
      {"public file with a PIN the token refuses",
       {token, L"c1", L"(откр) header.key"},
       L"Wrong1",
       IDYES,
       {kRefusedPinBox, L"Ошибка удаления объекта контейнера!"},
       {},
       {{c1, "File_header.key"}},
       1,
       false},
      {"public file, answered No", {token, L"c1", L"(откр) header.key"}, kPinW, IDNO, {}, {}, {{c1, "File_header.key"}},
       0, false},
      {"a private name.key beside the public one",
       {token, L"c1", L"(закр) name.key"},
       kPinW,
       IDYES,
       {L"Объект контейнера удален."},
       {{c1, "File_name.key", kPrivate}},
       {{c1, "File_name.key", kPublic}},
       2,
       true,
       {{L"name.key", true, "stray"}}},
      {"a public primary.key beside the private one",
       {token, L"c1", L"(откр) primary.key"},
       kPinW,
       IDYES,
       {L"Объект контейнера удален."},
       {{c1, "File_primary.key", kPublic}},
       {{c1, "File_primary.key", kPrivate}},
       2,
       true,
       {{L"primary.key", false, "stray"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu().Reset();
    const uint32_t slot = AddToken(kSerial1);
    AddContainer(slot, L"c1", SoundContainerFiles());
    AddContainer(slot, L"c2", {{L"name.key", false, "2"}});
    for (const auto& stray : c.strays) AddFile(slot, L"c1", stray);
    OpenPage();
    if (!c.strays.empty()) page().UpDateFSTreeView(kSerial1W, kPinW, L"");
    SetPin(c.pin);
    Select(Find(c.select));
    Mark();
    boxes_.SetAnswer(c.answer);
    Click(IDC_OBJECT_DELETE);
    boxes_.SetAnswer(IDOK);

    const auto& seen = boxes_.Boxes();
    ASSERT_GE(seen.size(), 1u);
    ExpectConfirmation(seen[0], c.select.size() == 2 ? kDeleteFolderQuestion : kDeleteFileQuestion);
    const Texts texts = BoxTexts();
    EXPECT_EQ(Texts(texts.begin() + 1, texts.end()), c.boxes);
    ExpectBoxesAfterConfirmation();
    const auto count = [&](const Object& object) {
      size_t n = 0;
      for (const auto& found : ObjectsNamed(slot, object.application, object.label)) {
        if (object.memory == kEither || found.isPrivate == (object.memory == kPrivate)) ++n;
      }
      return n;
    };
    for (const auto& object : c.gone) EXPECT_EQ(count(object), 0u) << object.label << " " << object.memory;
    for (const auto& object : c.kept) EXPECT_NE(count(object), 0u) << object.label << " " << object.memory;
    // Answered No: no refresh. Otherwise one, logging in with the PIN unless it was refused:
    // a refused PIN is presented once, and the refresh shows no second refusal.
    EXPECT_EQ(Refreshes(), c.answer == IDYES ? 1u : 0u);
    EXPECT_EQ(Calls("C_Login"), c.logins);
    ASSERT_NE(page().TokenList, nullptr);
    ASSERT_NE(page().TokenList->Tokens, nullptr);
    EXPECT_EQ(page().TokenList->Tokens->LoggedIn, c.loggedInAfter ? 1 : 0);
    ClosePage();
  }
}

TEST_F(ActionsTest, DeletingAPrivateFileNeedsThePin) {
  const uint32_t slot = AddToken(kSerial1);
  AddContainer(slot, L"c1", SoundContainerFiles());
  OpenPage();
  page().UpDateFSTreeView(kSerial1W, kPinW, L"");
  Select(Find({L"Vestrel TS00000000000001", L"c1", L"(закр) primary.key"}));
  Mark();
  boxes_.SetAnswer(IDYES);
  Click(IDC_OBJECT_DELETE);
  // The PIN edit is empty: the store refuses for want of a PIN with its own box.
  ASSERT_EQ(BoxTexts(), (Texts{kDeleteFileQuestion, kNoPinBox, L"Ошибка удаления объекта контейнера!"}));
  EXPECT_EQ(boxes_.Boxes()[1].caption, L"Ошибка 12.9");
  EXPECT_TRUE(Has(slot, Application("c1"), "File_primary.key"));
  EXPECT_EQ(Refreshes(), 1u);

  SetPin(kPinW);
  page().UpDateFSTreeView(kSerial1W, kPinW, L"");
  Select(Find({L"Vestrel TS00000000000001", L"c1", L"(закр) primary.key"}));
  Mark();
  Click(IDC_OBJECT_DELETE);
  EXPECT_EQ(BoxTexts(), (Texts{kDeleteFileQuestion, L"Объект контейнера удален."}));
  EXPECT_FALSE(Has(slot, Application("c1"), "File_primary.key"));
  // The private twin of the name is untouched: the memory of the selected object decides.
  EXPECT_TRUE(Has(slot, Application("c1"), "File_primary2.key"));
  EXPECT_EQ(TreeLines(), (Lines{L"16 Vestrel TS00000000000001", L"  64 c1", L"    80 (откр) name.key",
                                L"    80 (откр) header.key", L"    80 (закр) masks.key", L"    80 (закр) masks2.key",
                                L"    80 (закр) primary2.key"}));
}

// In expert mode every data object is listed, and the store types objects by their application
// alone: what is not a container or a file as the store writes them is not deleted as one (it
// would take the real container or file of the same name with it).
TEST_F(ActionsTest, ExpertDeleteActsOnlyOnRealContainersAndFiles) {
  const uint32_t slot = AddToken(kSerial1);
  AddContainer(slot, L"c1", SoundContainerFiles());
  emu().AddObject(slot, tessel_test::DataObject(kFolderApplication, "FolderXc1"));
  emu().AddObject(slot, tessel_test::DataObject("NordCryptXc1", "File_name.key"));
  emu().AddObject(slot, tessel_test::DataObject(Application("c1"), "Xile_name.key"));
  ExpertMode = 1;
  OpenPage();
  const auto before = Objects(slot).size();
  const std::wstring token = L"Vestrel TS00000000000001";
  for (const wchar_t* item : {L"(откр) NordCrypt/FolderXc1", L"(откр) NordCryptXc1/File_name.key",
                              L"(откр) NordCrypt_c1/Xile_name.key"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(item)));
    HTREEITEM found = Find({token, L"Все объекты", item});
    ASSERT_NE(found, nullptr);
    Select(found);
    Mark();
    boxes_.SetAnswer(IDYES);
    Click(IDC_OBJECT_DELETE);
    EXPECT_EQ(BoxTexts(), Texts{L"Ошибка работы программы, не известный тип объекта токена!"});
    EXPECT_EQ(Objects(slot).size(), before);
    EXPECT_EQ(Refreshes(), 0u);
  }
  // The real folder object, selected among all objects, is a container like any other.
  SetPin(kPinW);
  Select(Find({token, L"Все объекты", L"(откр) NordCrypt/Folder_c1"}));
  Mark();
  Click(IDC_OBJECT_DELETE);
  EXPECT_EQ(BoxTexts(), (Texts{kDeleteFolderQuestion, L"Контейнер удален."}));
  EXPECT_FALSE(Has(slot, kFolderApplication, "Folder_c1"));
  EXPECT_FALSE(Has(slot, Application("c1"), "File_name.key"));
  EXPECT_TRUE(Has(slot, kFolderApplication, "FolderXc1"));
  EXPECT_TRUE(Has(slot, "NordCryptXc1", "File_name.key"));
}

// Header copy from private to public memory, from a container written by an old driver.
TEST_F(ActionsTest, CopyHeader) {
  const std::string header = "HEADER-private-0123456789";
  struct Case {
    const char* name;
    const wchar_t* pin;
    std::string privateHeader;  // empty: none
    bool hasPublicHeader;
    std::string publicHeader;   // before
    Fault fault;
    Texts boxes;
    bool hasPublicAfter;
    std::string publicAfter;
    bool refreshed;
  };
  const std::string big(50000, 'B');
  const Case cases[] = {
      {"no public header yet", kPinW, header, false, "", Fault::None, {kCopied}, true, header, true},
      {"over a longer public header", kPinW, header, true, "OLD-public-header-that-is-much-longer-than-the-new",
       Fault::None, {kCopied}, true, header, true},
      {"over a shorter public header", kPinW, header, true, "OLD", Fault::None, {kCopied}, true, header, true},
      {"a header of 50000 bytes", kPinW, big, false, "", Fault::None, {kCopied}, true, big, true},
      {"a header of 50001 bytes", kPinW, big + "X", false, "", Fault::None,
       {L"Ошибка (1.4) копирования заголовка контейнера!"}, false, "", false},
      {"an empty private header", kPinW, std::string(), false, "", Fault::None,
       {L"Ошибка (1.4) копирования заголовка контейнера!"}, false, "", false},
      {"without a PIN", L"", header, false, "", Fault::None,
       {kNoPinBox, L"Ошибка (1.4) копирования заголовка контейнера!"}, false, "", false},
      {"the public header cannot be created", kPinW, header, false, "", Fault::CreateObjectFails,
       {L"Ошибка (1.6) копирования заголовка контейнера!"}, false, "", false},
      {"the write fails: the header this copy created goes again", kPinW, header, false, "",
       Fault::SetAttributeFails, {L"Ошибка (1.12) копирования заголовка контейнера!"}, false, "", false},
      {"the write fails: an older public header stays", kPinW, header, true, "OLD", Fault::SetAttributeFails,
       {L"Ошибка (1.12) копирования заголовка контейнера!"}, true, "OLD", false},
  };
  const std::string app = Application("c1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu().Reset();
    tokenemu::TokenSetup setup;
    setup.serial = kSerial1;
    setup.userPin = kPin;
    setup.totalPublicMemory = setup.totalPrivateMemory = 200000;
    const uint32_t slot = emu().AddToken(setup);
    ASSERT_NE(slot, 0u);
    AddContainer(slot, L"c1", {{L"name.key", false, "N"}, {L"masks.key", true, "M"}, {L"masks2.key", true, "M2"},
                               {L"primary.key", true, "P"}, {L"primary2.key", true, "P2"}});
    // An empty private header is a file object without content, as a new file is.
    AddFile(slot, L"c1", {L"header.key", true, c.privateHeader});
    if (c.hasPublicHeader) AddFile(slot, L"c1", {L"header.key", false, c.publicHeader});
    OpenPage();
    page().UpDateFSTreeView(kSerial1W, kPinW, L"");
    SetPin(c.pin);
    Select(Find({L"Vestrel TS00000000000001", L"c1"}));
    if (!c.hasPublicHeader) {
      // The page is not shown: the button's own style tells what the panel left.
      EXPECT_NE(GetWindowLongPtrW(page().CopyHeaderButton.Handle(), GWL_STYLE) & WS_VISIBLE, 0)
          << "the panel offers the copy";
    }
    if (c.fault != Fault::None) emu().SetFault(c.fault);
    Mark();
    Click(IDC_COPY_HEADER);
    emu().ClearFaults();

    EXPECT_EQ(BoxTexts(), c.boxes);
    std::vector<tokenemu::ObjectView> publicHeaders;
    for (const auto& object : ObjectsNamed(slot, app, "File_header.key")) {
      if (!object.isPrivate) publicHeaders.push_back(object);
    }
    ASSERT_EQ(publicHeaders.size(), c.hasPublicAfter ? 1u : 0u);
    if (c.hasPublicAfter) {
      EXPECT_EQ(publicHeaders[0].value.size(), c.publicAfter.size());
      EXPECT_TRUE(publicHeaders[0].value == c.publicAfter);
    }
    // The private header is never touched.
    size_t privateHeaders = 0;
    for (const auto& object : ObjectsNamed(slot, app, "File_header.key")) {
      if (object.isPrivate) {
        ++privateHeaders;
        EXPECT_TRUE(object.value == c.privateHeader);
      }
    }
    EXPECT_EQ(privateHeaders, 1u);
    EXPECT_EQ(Refreshes(), c.refreshed ? 1u : 0u);
    if (c.refreshed) {
      EXPECT_NE(Find({L"Vestrel TS00000000000001", L"c1", L"(откр) header.key"}), nullptr);
      EXPECT_NE(Find({L"Vestrel TS00000000000001", L"c1", L"(закр) header.key"}), nullptr) << "logged in again";
    }
    ClosePage();
  }
}

// Format: the confirmation, the page's own sessions closed and the library unloaded before the
// vendor's format, the attempts in order, the result box and a fresh tree.
TEST_F(ActionsTest, FormatATokenWithContainers) {
  const uint32_t slot1 = AddToken(kSerial1);
  AddContainer(slot1, L"c1", SoundContainerFiles());
  AddContainer(slot1, L"c2", {{L"name.key", false, "2"}});
  const uint32_t slot2 = AddToken(kSerial2);
  AddContainer(slot2, L"b1", {{L"name.key", false, "B"}});
  OpenPage();
  page().UpDateFSTreeView(kSerial1W, kPinW, L"");
  ASSERT_EQ(page().TokenList->Tokens->LoggedIn, 1);
  Select(Find({L"Vestrel TS00000000000001", L"c1"}));
  Mark();
  boxes_.SetAnswer(IDYES);
  // The client's own reference would keep the PKCS#11 library in the process.
  emu().Unload();
  Click(IDC_TOKEN_FORMAT);

  const auto& seen = boxes_.Boxes();
  ASSERT_EQ(BoxTexts(), (Texts{kFormatQuestion, L"Такен отформатирован."}));
  ExpectConfirmation(seen[0], kFormatQuestion);
  ExpectPlainBox(seen[1]);
  const auto formats = emu().FormatJournal();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].slot, slot1);
  EXPECT_EQ(formats[0].value1, 24000u);
  EXPECT_EQ(formats[0].value2, 5000u);
  EXPECT_EQ(formats[0].rv, 0u);
  EXPECT_EQ(formats[0].label, "Tessel4200flex");
  EXPECT_TRUE(Objects(slot1).empty());
  EXPECT_EQ(Objects(slot2).size(), 2u) << "the other token is untouched";
  EXPECT_TRUE(DebugLogFile::Contains(L"TesselUnLoadTokenDll"));
  // A fresh tree without login: the formatted token is empty.
  EXPECT_EQ(TreeLines(), (Lines{L"16 Vestrel TS00000000000001", L"16 Vestrel TS00000000000002", L"  64 b1",
                                L"    80 (откр) name.key"}));
  EXPECT_EQ(Refreshes(), 1u);

  // The new user PIN is the second PIN setting's default.
  Select(Find({L"Vestrel TS00000000000001"}));
  SetPin(L"6083");
  Mark();
  Click(IDC_TOKEN_OPEN);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(page().TokenList->Tokens->LoggedIn, 1);
}

TEST_F(ActionsTest, FormatAttemptsAndFailures) {
  struct Case {
    const char* name;
    int answer;
    Fault fault;
    uint32_t acceptedAttempt;  // FormatAcceptsOnly
    bool pullToken;            // the token is gone when the format starts
    Texts boxes;               // after the confirmation
    std::vector<std::pair<uint32_t, uint32_t>> attempts;
    bool erased;
    size_t refreshes;
  };
  const std::pair<uint32_t, uint32_t> first{24000, 5000}, second{9500, 43000}, third{9000, 15000};
  const Case cases[] = {
      {"answered No", IDNO, Fault::None, 0, false, {}, {}, false, 0},
      {"accepted at the second attempt", IDYES, Fault::FormatAcceptsOnly, 2, false, {L"Такен отформатирован."},
       {first, second}, true, 1},
      {"accepted at the third attempt", IDYES, Fault::FormatAcceptsOnly, 3, false, {L"Такен отформатирован."},
       {first, second, third}, true, 1},
      {"refused at every attempt", IDYES, Fault::FormatAcceptsOnly, 0, false, {L"Ошибка форматирования!"},
       {first, second, third}, false, 1},
      {"no auxiliary function list", IDYES, Fault::AuxListNull, 0, false, {L"Ошибка форматирования!"}, {}, false, 1},
      {"the token was pulled", IDYES, Fault::None, 0, true, {L"Ошибка подготовки к форматированию!"}, {}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu().Reset();
    const uint32_t slot = AddToken(kSerial1);
    AddContainer(slot, L"c1", SoundContainerFiles());
    const uint32_t other = AddToken(kSerial2);
    OpenPage();
    Select(Find({L"Vestrel TS00000000000001"}));
    if (c.fault != Fault::None) emu().SetFault(c.fault, 0x30, tokenemu::kAnySlot, c.acceptedAttempt);
    if (c.pullToken) emu().RemoveToken(slot);
    Mark();
    boxes_.SetAnswer(c.answer);
    emu().Unload();
    Click(IDC_TOKEN_FORMAT);
    boxes_.SetAnswer(IDOK);
    emu().ClearFaults();

    const Texts texts = BoxTexts();
    ASSERT_GE(texts.size(), 1u);
    ExpectConfirmation(boxes_.Boxes()[0], kFormatQuestion);
    EXPECT_EQ(Texts(texts.begin() + 1, texts.end()), c.boxes);
    ExpectBoxesAfterConfirmation();
    std::vector<std::pair<uint32_t, uint32_t>> attempts;
    for (const auto& call : emu().FormatJournal()) {
      EXPECT_EQ(call.slot, slot);
      attempts.emplace_back(call.value1, call.value2);
    }
    EXPECT_EQ(attempts, c.attempts);
    if (!c.pullToken) {
      EXPECT_EQ(Objects(slot).empty(), c.erased);
    }
    EXPECT_EQ(Refreshes(), c.refreshes);
    // Answered No, the page keeps its tree; after a format, or a format that could not start,
    // it lists what is present now.
    const Lines tree = TreeLines();
    if (c.pullToken) {
      EXPECT_EQ(tree, Lines{L"16 Vestrel TS00000000000002"});
    } else {
      EXPECT_EQ(tree.front(), L"16 Vestrel TS00000000000001");
      EXPECT_EQ(tree.size(), c.erased ? 2u : 5u);
    }
    EXPECT_TRUE(Objects(other).empty());
    ClosePage();
  }
}

// Serial numbers need not be unique: the format reaches the selected token in its slot, and finds
// it by its serial number alone only where it has moved to another slot and it was, and is, the
// one token of that number. A twin left behind when the selected token is pulled out while the
// confirmation is up is not the selected token. Every token the format does not reach keeps its
// objects and label byte for byte.
TEST_F(ActionsTest, FormatReachesTheSelectedToken) {
  enum class AfterSelection { kStays, kMoved, kPulledOut };  // what happens to the selected token
  struct Case {
    const char* name;
    std::vector<const char*> serials;  // the tokens, in slot order
    size_t selected;                   // the selected token item, counted from the first
    AfterSelection after;
    bool formatted;                    // the selected token (in its new slot when moved) is formatted
    Texts boxes;                       // after the confirmation
  };
  const Case cases[] = {
      {"the selected token second in the list", {kSerial1, kSerial2}, 1, AfterSelection::kStays, true,
       {L"Такен отформатирован."}},
      {"two tokens of one serial number, the first selected", {kSerial1, kSerial1}, 0, AfterSelection::kStays, true,
       {L"Такен отформатирован."}},
      {"two tokens of one serial number, the second selected", {kSerial1, kSerial1}, 1, AfterSelection::kStays, true,
       {L"Такен отформатирован."}},
      {"the selected token moved to another slot", {kSerial1, kSerial2}, 0, AfterSelection::kMoved, true,
       {L"Такен отформатирован."}},
      {"two tokens of one serial number, the selected one moved", {kSerial1, kSerial1}, 0, AfterSelection::kMoved,
       false, {L"Ошибка подготовки к форматированию!"}},
      {"the selected token pulled out", {kSerial1, kSerial2}, 0, AfterSelection::kPulledOut, false,
       {L"Ошибка подготовки к форматированию!"}},
      {"two tokens of one serial number, the first pulled out", {kSerial1, kSerial1}, 0, AfterSelection::kPulledOut,
       false, {L"Ошибка подготовки к форматированию!"}},
      {"two tokens of one serial number, the second pulled out", {kSerial1, kSerial1}, 1,
       AfterSelection::kPulledOut, false, {L"Ошибка подготовки к форматированию!"}},
  };
  // What a format changes: the label and every object, with its exact bytes.
  const auto snapshot = [this](uint32_t slot) {
    std::string text;
    for (const auto& token : emu().Tokens()) {
      if (token.slot == slot) text += "label " + token.label + "\n";
    }
    for (const auto& object : Objects(slot)) {
      text += std::to_string(object.handle) + " " + std::to_string(object.objectClass) + " " +
              std::to_string(object.isPrivate) + " " + object.application + "|" + object.label + "|" + object.value +
              "\n";
    }
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu().Reset();
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < c.serials.size(); ++i) {
      slots.push_back(AddToken(c.serials[i]));
      AddContainer(slots.back(), L"c" + std::to_wstring(i), {{L"name.key", false, "token " + std::to_string(i)}});
    }
    OpenPage();
    HTREEITEM item = page().TreeFSToken.GetRootItem();
    for (size_t i = 0; i < c.selected && item != nullptr; ++i) item = page().TreeFSToken.GetNextSiblingItem(item);
    ASSERT_NE(item, nullptr);
    Select(item);
    ASSERT_EQ(page().SelectedItemData()->TokenInfo->SlotId, slots[c.selected]);
    uint32_t target = slots[c.selected];
    if (c.after != AfterSelection::kStays) {
      ASSERT_TRUE(emu().RemoveToken(target));
    }
    if (c.after == AfterSelection::kMoved) {
      target = AddToken(c.serials[c.selected]);
      AddContainer(target, L"moved", {{L"name.key", false, "moved"}});
    }
    std::vector<std::pair<uint32_t, std::string>> before;
    for (const auto& token : emu().Tokens()) before.emplace_back(token.slot, snapshot(token.slot));
    Mark();
    boxes_.SetAnswer(IDYES);
    emu().Unload();
    Click(IDC_TOKEN_FORMAT);
    boxes_.SetAnswer(IDOK);

    const Texts texts = BoxTexts();
    ASSERT_GE(texts.size(), 1u);
    ExpectConfirmation(boxes_.Boxes()[0], kFormatQuestion);
    EXPECT_EQ(Texts(texts.begin() + 1, texts.end()), c.boxes);
    const auto formats = emu().FormatJournal();
    ASSERT_EQ(formats.size(), c.formatted ? 1u : 0u);
    if (c.formatted) {
      EXPECT_EQ(formats[0].slot, target);
    }
    for (const auto& token : before) {
      if (c.formatted && token.first == target) {
        EXPECT_TRUE(Objects(token.first).empty()) << "the selected token is erased";
      } else {
        EXPECT_EQ(snapshot(token.first), token.second) << "slot " << token.first;
      }
    }
    EXPECT_EQ(Refreshes(), 1u);
    ClosePage();
  }
}

TEST_F(ActionsTest, OpenRefreshAndExport) {
  const uint32_t slot = AddToken(kSerial1);
  AddContainer(slot, L"c1", {{L"name.key", false, "N"}, {L"primary.key", true, "P"}});
  OpenPage();
  Select(Find({L"Vestrel TS00000000000001"}));

  struct Case {
    const char* name;
    const wchar_t* pin;
    Texts boxes;
    bool loggedIn;
    size_t refreshes;
  };
  const Case cases[] = {
      {"the right PIN", kPinW, {}, true, 1},
      {"a wrong PIN", L"Wrong1", {kWrongPinBox}, false, 1},
      {"a PIN of 17 characters", L"12345678901234567", {L"Ошибка. PIN код не может быть длиннее 16 символов!"}, false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page().UpDateFSTreeView(L"", L"", L"");
    Select(Find({L"Vestrel TS00000000000001"}));
    SetPin(c.pin);
    Mark();
    Click(IDC_TOKEN_OPEN);
    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_EQ(Refreshes(), c.refreshes);
    EXPECT_EQ(page().TokenList->Tokens->LoggedIn, c.loggedIn ? 1 : 0);
    EXPECT_EQ(Find({L"Vestrel TS00000000000001", L"c1", L"(закр) primary.key"}) != nullptr, c.loggedIn);
  }

  // Refresh: what the token holds now, without a login.
  AddContainer(slot, L"c2", {{L"name.key", false, "2"}});
  Mark();
  Click(IDC_TOKEN_REFRESH);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(Calls("C_Login"), 0u);
  EXPECT_EQ(TreeLines(), (Lines{L"16 Vestrel TS00000000000001", L"  64 c1", L"    80 (откр) name.key", L"  64 c2",
                                L"    80 (откр) name.key"}));

  // The hidden export writes the selected token's files into the directory of edit 1037.
  const std::wstring directory = L"C:\\TesselEmuTests\\actions-export";
  tessel_test::DeletePath(directory);
  page().ExportDirectoryEdit.SetText(directory.c_str());
  SetPin(kPinW);
  Select(Find({L"Vestrel TS00000000000001"}));
  Click(IDC_TOKEN_EXPORT);
  EXPECT_EQ(tessel_test::ReadFileBytes(directory + L"\\c1\\(закр) primary.key"), std::vector<unsigned char>{'P'});
  EXPECT_EQ(tessel_test::ReadFileBytes(directory + L"\\c2\\(откр) name.key"), std::vector<unsigned char>{'2'});
  tessel_test::DeletePath(directory);
}

// The hidden saves put a local file into a file object of no container, in the memory that the
// button names; the token file holds exactly the new content, also where an older, longer file
// of that name was. A local file is refused unread when it is larger than the token's memory or
// than the fixed ceiling of 1 MB, which holds also where the token reports no memory size. That a
// refused file is not read first shows only in the memory the tool takes, which no check here
// can see: the rows show the refusal and the token left as it was.
TEST_F(ActionsTest, HiddenSavesToPublicAndPrivateMemory) {
  const std::wstring folder = L"C:\\TesselEmuTests\\actions-save";
  tessel_test::CreateDirectories(folder);
  const std::wstring local = folder + L"\\notes.txt";
  ASSERT_TRUE(tessel_test::WriteFileBytes(local, std::string("text\0tail", 9).data(), 9));
  // One byte more than the token's public memory (the emulator's default) holds.
  const std::wstring large = folder + L"\\large.txt";
  ASSERT_TRUE(tessel_test::WriteFileBytes(large, std::string(32769, 'L').data(), 32769));
  constexpr size_t kCeiling = 1024 * 1024;
  const std::string atCeiling(kCeiling, 'C');
  const std::wstring ceiling = folder + L"\\ceiling.txt";
  ASSERT_TRUE(tessel_test::WriteFileBytes(ceiling, atCeiling.data(), atCeiling.size()));
  const std::wstring over = folder + L"\\over.txt";
  ASSERT_TRUE(tessel_test::WriteFileBytes(over, std::string(kCeiling + 1, 'O').data(), kCeiling + 1));
  const std::string oldLonger = "OLD-content-much-longer-than-the-new";
  struct Case {
    const char* name;
    int button;
    std::wstring path;
    const wchar_t* pin;
    Texts boxes;
    bool saved;
    bool isPrivate;
    std::string content = "text";    // the token file's value when saved
    std::string before = "";         // an older file of that name, in the button's memory
    bool memoryUnreported = false;   // the token reports its memory sizes as unavailable
  };
  const Case cases[] = {
      {"public", IDC_SAVE_TO_PUBLIC, local, L"", {}, true, false},
      {"private with the PIN", IDC_SAVE_TO_PRIVATE, local, kPinW, {}, true, true},
      {"private without a PIN", IDC_SAVE_TO_PRIVATE, local, L"", {L"Ошибка, не указан пин код."}, false, false},
      {"a missing local file", IDC_SAVE_TO_PUBLIC, folder + L"\\missing.txt", L"", {L"Ошибка открытия файла."}, false,
       false},
      {"a file larger than the token's memory", IDC_SAVE_TO_PUBLIC, large, L"", {L"Ошибка открытия файла."}, false,
       false},
      {"public, over a longer file", IDC_SAVE_TO_PUBLIC, local, L"", {}, true, false, "text", oldLonger},
      {"private, over a longer file", IDC_SAVE_TO_PRIVATE, local, kPinW, {}, true, true, "text", oldLonger},
      {"a file of the ceiling's size, memory not reported", IDC_SAVE_TO_PUBLIC, ceiling, L"", {}, true, false,
       atCeiling, "", true},
      {"one byte over the ceiling, memory not reported", IDC_SAVE_TO_PUBLIC, over, L"", {L"Ошибка открытия файла."},
       false, false, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu().Reset();
    const uint32_t slot = AddToken(kSerial1);
    if (c.memoryUnreported) {
      ASSERT_TRUE(emu().SetMemory(slot, 0xFFFFFFFFu, 0xFFFFFFFFu));
    }
    const std::string label = "File_" + tessel_test::ToCp1251(c.path.substr(c.path.rfind(L'\\') + 1));
    if (!c.before.empty()) {
      tokenemu::ObjectView older = tessel_test::DataObject("NordCrypt_", label, c.isPrivate);
      older.value = c.before;
      ASSERT_NE(emu().AddObject(slot, older), 0u);
    }
    OpenPage();
    page().PublicFileEdit.SetText(c.path.c_str());
    page().PrivateFileEdit.SetText(c.path.c_str());
    SetPin(c.pin);
    Select(Find({L"Vestrel TS00000000000001"}));
    Mark();
    Click(c.button);
    EXPECT_EQ(BoxTexts(), c.boxes);
    const auto saved = ObjectsNamed(slot, "NordCrypt_", label);
    ASSERT_EQ(saved.size(), c.saved || !c.before.empty() ? 1u : 0u);
    EXPECT_EQ(Objects(slot).size(), saved.size());
    if (c.saved) {
      // The content ends at the first zero byte, and nothing of an older file follows it.
      EXPECT_EQ(saved[0].value.size(), c.content.size());
      EXPECT_TRUE(saved[0].value == c.content);
      EXPECT_EQ(saved[0].isPrivate, c.isPrivate);
    }
    EXPECT_EQ(Refreshes(), 1u);
    ClosePage();
  }
  tessel_test::DeletePath(folder);
}

TEST_F(ActionsTest, ItemChangedNoticeShowsItsBox) {
  AddToken(kSerial1);
  OpenPage();
  NMTVITEMCHANGE notice = {};
  notice.hdr.hwndFrom = page().TreeFSToken.Handle();
  notice.hdr.idFrom = IDC_TREE_FSTOKEN;
  notice.hdr.code = TVN_ITEMCHANGEDW;
  Mark();
  const LRESULT result =
      SendMessageW(page().Handle(), WM_NOTIFY, IDC_TREE_FSTOKEN, reinterpret_cast<LPARAM>(&notice));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(BoxTexts(), Texts{L"OnTvnItemChangedTreefstoken"});
  ExpectPlainBox(boxes_.Boxes()[0]);
}

}  // namespace
}  // namespace tokenpage_test
