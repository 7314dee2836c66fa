// The context record and the listing of a token's data objects: typing, the found file object
// and what a listing without a login can see.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debuglogfile.h"
#include "storefixture.h"
#include "tesselstore.h"
#include "testfiles.h"
#include "xnstring.h"

namespace {

using store_test::DataObject;
using store_test::FileObject;
using store_test::FolderObject;
using store_test::MakeContext;
using store_test::TokenList;
using tessel_test::DebugLogFile;

// Maps null to a visible marker, so EXPECT_EQ can compare a missing name with an expected null.
std::wstring Text(const wchar_t* text) { return text != nullptr ? text : L"(null)"; }

TEST(TesselContextTest, NewContextIsEmptyEvenInReusedPoolMemory) {
  // Releases every chunk first, so the next allocation of this size gets the chunk that is freed
  // just below.
  xnString_free(XNSTRING_RELEASE_ALL);
  void* dirty = xnString_alloc(sizeof(TesselContext));
  ASSERT_NE(dirty, nullptr);
  // Any field that TesselContextCreate fails to clear would read back as 0xAB bytes.
  std::memset(dirty, 0xAB, sizeof(TesselContext));
  xnString_free(dirty);

  TesselContext* context = TesselContextCreate();
  // The zero checks below prove something only if the pool handed the dirty chunk back.
  ASSERT_EQ(static_cast<void*>(context), dirty) << "the pool did not reuse the chunk";
  EXPECT_EQ(context->Tessel_NickName[0], 0);
  EXPECT_EQ(context->Tessel_Connect[0], 0);
  EXPECT_EQ(context->FolderName, nullptr);
  EXPECT_EQ(context->FileName, nullptr);
  EXPECT_EQ(context->pin[0], 0);
  EXPECT_EQ(context->LoggedIn, 0);
  EXPECT_EQ(context->NewPin[0], 0);
  EXPECT_EQ(context->RejectedPin[0], 0);
  EXPECT_EQ(context->TokenVersion, 0);
  EXPECT_EQ(context->Deffensy, 0);
  EXPECT_EQ(context->CurrentToken, nullptr);
  EXPECT_EQ(context->FoundDataObject, nullptr);
  TesselContextFree(context);
}

TEST(TesselContextTest, FreeWipesEveryPinAndReleasesTheNames) {
  auto owned = MakeContext(store_test::kSerialW, L"box", L"primary.key", L"Zp4Secret");
  // Taken out of the ContextPtr because the test frees the context itself and then reads the freed
  // memory.
  TesselContext* context = owned.release();
  wcscpy(context->NewPin, L"Nw5Secret");
  wcscpy(context->RejectedPin, L"Rj6Secret");
  wchar_t* folder = context->FolderName;
  wchar_t* file = context->FileName;

  TesselContextFree(context);
  // The pool keeps the freed chunk as it was left: the PINs must not be readable there.
  EXPECT_TRUE(xnString_isfree(context));
  EXPECT_TRUE(xnString_isfree(folder));
  EXPECT_TRUE(xnString_isfree(file));
  // Reading the freed chunk relies on the pool leaving its contents in place.
  const auto* bytes = reinterpret_cast<const unsigned char*>(context);
  const struct {
    const char* field;
    size_t offset;
    size_t size;
  } fields[] = {
      {"pin", offsetof(TesselContext, pin), sizeof(context->pin)},
      {"NewPin", offsetof(TesselContext, NewPin), sizeof(context->NewPin)},
      {"RejectedPin", offsetof(TesselContext, RejectedPin), sizeof(context->RejectedPin)},
  };
  // Every byte of the three PIN buffers must be zero, not just the first, so no part of a longer
  // PIN survives behind a terminator.
  for (const auto& f : fields) {
    for (size_t i = 0; i < f.size; ++i) ASSERT_EQ(bytes[f.offset + i], 0) << f.field << " byte " << i;
  }
  // Freed once already: a second release leaves the pool alone.
  TesselContextFree(context);
  EXPECT_TRUE(xnString_isfree(context));
}

// Keeps the token list for the whole test, because CurrentToken points into it.
class ObjectListTest : public store_test::StoreTest {
 protected:
  // Lists the tokens with the context; the context's token is then current.
  void List(TesselContext* context) {
    // The assertion after the call needs CurrentToken, which the listing sets to the context's
    // token.
    ASSERT_EQ(TesselGetTokensInfo(&list_.head, 0, context), TESSEL_OK);
    ASSERT_NE(context->CurrentToken, nullptr);
  }
  void TearDown() override {
    // The list is cleared before the base checks run; the member's own destructor would run only
    // after TearDown.
    TesselClearTokensInfo(&list_.head);
    StoreTest::TearDown();
  }
  TokenList list_;
};

TEST_F(ObjectListTest, ObjectsAreTypedByApplicationAndLabelLengths) {
  // The application decides the type and the folder, and the label gives the name. For
  // "Abcdefghijk" and "Whatever", dropping the first 10 characters of the application leaves "k",
  // and dropping 5 of the label leaves "ver". A 3-letter application types as none. "Folder" is
  // shorter than "Folder_", so it leaves both names null. std::string("NordCrypt", 10) keeps the
  // terminating zero as a tenth byte; the case without it must give the same folder.
  const struct {
    const char* name;
    std::string application;
    std::string label;
    int32_t type;
    const wchar_t* objectName;
    const wchar_t* objectFolder;
  } cases[] = {
      {"folder", std::string("NordCrypt", 10), "Folder_abc", OBJECT_TYPE_FOLDER, L"abc", L"abc"},
      {"folder without a name", std::string("NordCrypt", 10), "Folder_", OBJECT_TYPE_FOLDER, L"", L""},
      {"folder label too short", std::string("NordCrypt", 10), "Folder", OBJECT_TYPE_FOLDER, nullptr, nullptr},
      {"folder application without zero", "NordCrypt", "Folder_x", OBJECT_TYPE_FOLDER, L"x", L"x"},
      {"file", "NordCrypt_box", "File_name.key", OBJECT_TYPE_FILE, L"name.key", L"box"},
      {"file without a name", "NordCrypt_box", "File_", OBJECT_TYPE_FILE, nullptr, L"box"},
      {"other application of 11 letters", "Abcdefghijk", "Whatever", OBJECT_TYPE_FILE, L"ver", L"k"},
      {"cyrillic names", "NordCrypt_" + tessel_test::ToCp1251(L"Ключ"), "File_" + tessel_test::ToCp1251(L"файл"),
       OBJECT_TYPE_FILE, L"файл", L"Ключ"},
      {"application of 3 letters", "abc", "File_x", OBJECT_TYPE_NONE, nullptr, nullptr},
      {"empty application and label", "", "", OBJECT_TYPE_NONE, nullptr, nullptr},
  };
  // Objects go in in case order, and the listing is walked in that same order below.
  for (const auto& c : cases) ASSERT_NE(emu().AddObject(slot_, DataObject(c.application, c.label)), 0u) << c.name;
  // Not a data object: the listing never sees it.
  emu().AddObject(slot_, DataObject(std::string("NordCrypt", 10), "Folder_cert", false, 1 /* CKO_CERTIFICATE */));

  auto context = MakeContext();
  List(context.get());
  // A null file name lists every data object without looking for one file.
  ASSERT_EQ(TesselGetObjectsInfo(context.get(), nullptr), TESSEL_OK);
  const TesselObjectInfo* object = context->CurrentToken->Objects;
  // Every node must have a label and an application, no value and a zero length, and must point
  // back at the current token.
  for (const auto& c : cases) {
    ASSERT_NE(object, nullptr) << c.name;
    EXPECT_EQ(Text(object->ClassName), L"CKO_DATA") << c.name;
    EXPECT_EQ(object->ObjectType, c.type) << c.name;
    EXPECT_EQ(Text(object->ObjectName), Text(c.objectName)) << c.name;
    EXPECT_EQ(Text(object->ObjectFolder), Text(c.objectFolder)) << c.name;
    EXPECT_NE(object->Label, nullptr) << c.name;
    EXPECT_NE(object->Application, nullptr) << c.name;
    EXPECT_EQ(object->Value, nullptr) << c.name;
    EXPECT_EQ(object->DataLength, 0u) << c.name;
    EXPECT_EQ(object->OwnerToken, context->CurrentToken) << c.name;
    object = object->Next;
  }
  // Once the cases are used up, the list must end: the certificate added last may not follow.
  EXPECT_EQ(object, nullptr) << "an object of another class was listed";
  const std::wstring log = DebugLogFile::Text();
  // Each message must appear exactly once, tying it to a single case. The 0.4 lines carry the
  // folder text: "abc" for the first case and empty for the nameless folder.
  EXPECT_EQ(DebugLogFile::Count(L" TesselGetObjectsInfo: ошибка 0.2!"), 1u);
  EXPECT_EQ(DebugLogFile::Count(L" TesselGetObjectsInfo: ошибка 0.3!"), 1u);
  EXPECT_EQ(DebugLogFile::Count(L" TesselGetObjectsInfo: ошибка 0.4: abc\n"), 1u) << log;
  EXPECT_EQ(DebugLogFile::Count(L" TesselGetObjectsInfo: ошибка 0.4: \n"), 1u) << log;
}

TEST_F(ObjectListTest, NodeCarriesTheValueAndThePrivateFlag) {
  // The value has a zero byte at index 1, so a copy that stopped at the first zero would keep only
  // "k". Comparing against DataLength catches that. The text after the zero is registered as a
  // secret, so TearDown fails if the value reaches the log.
  const std::string value("k\0ey bytes", 10);
  emu().AddObject(slot_, FileObject(L"box", L"primary.key", value, true));
  Secret(L"ey bytes");
  auto context = MakeContext(store_test::kSerialW, L"box", nullptr, store_test::kUserPinW);
  List(context.get());
  // The file is private, so it is listed only after a login.
  ASSERT_EQ(TesselLogIn(context.get()), TESSEL_OK);
  ASSERT_EQ(TesselGetObjectsInfo(context.get(), L"primary.key"), TESSEL_OK);
  const TesselObjectInfo* object = context->CurrentToken->Objects;
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Private, 1);
  ASSERT_EQ(object->DataLength, value.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(object->Value), object->DataLength), value);
  EXPECT_EQ(Text(object->Label), L"File_primary.key");
  EXPECT_EQ(Text(object->Application), L"NordCrypt_box");
  // FoundDataObject must point at the listed node itself.
  EXPECT_EQ(context->FoundDataObject, object);
  EXPECT_EQ(context->LoggedIn, 1);
}

// The first object in the token's order whose names match and whose privacy fits the level.
TEST_F(ObjectListTest, FoundObjectFollowsNamesAndProtectionLevel) {
  // The order matters: the private object comes first, then two public ones, then one with an
  // empty file name.
  emu().AddObject(slot_, FileObject(L"box", L"f.key", "private", true));
  emu().AddObject(slot_, FileObject(L"box", L"f.key", "public", false));
  emu().AddObject(slot_, FileObject(L"box", L"f.key", "public twin", false));
  emu().AddObject(slot_, FileObject(L"box", L"", "nameless", false));
  // The level goes into Deffensy. Unset, private and both forced levels take the first, private
  // object, and the public level skips it. Names match with case, and a null file name matches
  // only a label that ends right after "File_".
  const struct {
    const char* name;
    int32_t level;
    const wchar_t* folder;
    const wchar_t* file;
    const char* found;  // value of the found object, NULL for none
  } cases[] = {
      {"unset level takes the first", TESSEL_LEVEL_UNSET, L"box", L"f.key", "private"},
      {"private level", TESSEL_LEVEL_PRIVATE, L"box", L"f.key", "private"},
      {"public level skips the private one", TESSEL_LEVEL_PUBLIC, L"box", L"f.key", "public"},
      {"forced private accepts either", TESSEL_LEVEL_FORCED_PRIVATE, L"box", L"f.key", "private"},
      {"forced public accepts either", TESSEL_LEVEL_FORCED_PUBLIC, L"box", L"f.key", "private"},
      {"no file name finds File_ alone", TESSEL_LEVEL_UNSET, L"box", nullptr, "nameless"},
      {"file name differs in case", TESSEL_LEVEL_UNSET, L"box", L"F.key", nullptr},
      {"container differs in case", TESSEL_LEVEL_UNSET, L"Box", L"f.key", nullptr},
      {"no container open", TESSEL_LEVEL_UNSET, nullptr, L"f.key", nullptr},
  };
  for (const auto& c : cases) {
    auto context = MakeContext(store_test::kSerialW, c.folder, nullptr, store_test::kUserPinW);
    // Each case lists with its own TokenList, freed when the iteration ends.
    TokenList list;
    ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK) << c.name;
    ASSERT_EQ(TesselLogIn(context.get()), TESSEL_OK) << c.name;
    context->Deffensy = c.level;
    // Plants a stale pointer, so a case that expects no match proves the listing resets
    // FoundDataObject to null.
    TesselObjectInfo stale{};
    context->FoundDataObject = &stale;
    ASSERT_EQ(TesselGetObjectsInfo(context.get(), c.file), TESSEL_OK) << c.name;
    if (c.found == nullptr) {
      EXPECT_EQ(context->FoundDataObject, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(context->FoundDataObject, nullptr) << c.name;
    const TesselObjectInfo* found = context->FoundDataObject;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->Value), found->DataLength), c.found) << c.name;
  }
}

TEST_F(ObjectListTest, PrivateObjectsAreListedOnlyAfterLogin) {
  emu().AddObject(slot_, FolderObject(L"box"));
  emu().AddObject(slot_, FileObject(L"box", L"primary.key", "secret", true));
  // The folder object is public and the file is private, so the count is 1 before a login and 2
  // after it.
  const struct {
    const char* name;
    bool login;
    size_t objects;
  } cases[] = {{"without login", false, 1}, {"after login", true, 2}};
  for (const auto& c : cases) {
    auto context = MakeContext(store_test::kSerialW, L"box", nullptr, store_test::kUserPinW);
    TokenList list;
    ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
    if (c.login) {
      ASSERT_EQ(TesselLogIn(context.get()), TESSEL_OK);
    }
    // The bogus 7 checks that the listing sets LoggedIn from the session it finds, 1 after a login
    // and 0 without one.
    context->LoggedIn = 7;
    ASSERT_EQ(TesselGetObjectsInfo(context.get(), L"primary.key"), TESSEL_OK) << c.name;
    size_t count = 0;
    for (auto* o = context->CurrentToken->Objects; o != nullptr; o = o->Next) ++count;
    EXPECT_EQ(count, c.objects) << c.name;
    EXPECT_EQ(context->LoggedIn, c.login ? 1 : 0) << c.name;
    EXPECT_EQ(context->FoundDataObject != nullptr, c.login) << c.name;
  }
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselGetObjectsInfo: SessionInfo.state = 3\n"));
}

TEST_F(ObjectListTest, UnreadableObjectsAreLeftOut) {
  emu().AddObject(slot_, FolderObject(L"box"));
  // An object without a value attribute is dropped, so only the folder stays listed.
  tokenemu::ObjectView noValue = DataObject("NordCrypt_box", "File_a");
  noValue.hasValue = false;
  emu().AddObject(slot_, noValue);
  auto context = MakeContext();
  {
    // This inner list is freed before the second listing starts.
    TokenList list;
    ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
    ASSERT_EQ(TesselGetObjectsInfo(context.get(), nullptr), TESSEL_OK);
    ASSERT_NE(context->CurrentToken->Objects, nullptr);
    EXPECT_EQ(Text(context->CurrentToken->Objects->ObjectName), L"box");
    EXPECT_EQ(context->CurrentToken->Objects->Next, nullptr);
  }
  // With every attribute read failing, the listing still returns OK but holds no objects.
  emu().SetFault(tokenemu::Fault::GetAttributeFails);
  TokenList list;
  ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
  EXPECT_EQ(TesselGetObjectsInfo(context.get(), nullptr), TESSEL_OK);
  EXPECT_EQ(context->CurrentToken->Objects, nullptr);
}

// Only an empty answer ends the search. A search that the token fails, at its first step or part
// way, is no listing: the caller would take the objects it did not see for absent.
TEST_F(ObjectListTest, FailedSearchFailsTheListing) {
  emu().AddObject(slot_, FolderObject(L"box"));
  emu().AddObject(slot_, FileObject(L"box", L"name.key", "n", false));
  emu().AddObject(slot_, FileObject(L"box", L"header.key", "h", false));
  // Lets 0, 1 or 2 searches through before the failure, so it hits both at the first step and part
  // way through.
  for (const uint32_t searchesLetThrough : {0u, 1u, 2u}) {
    SCOPED_TRACE(std::to_string(searchesLetThrough) + " searches let through");
    auto context = MakeContext(store_test::kSerialW, L"box");
    TokenList list;
    ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
    // 0x30 is written to the log in decimal, as the 48 checked below.
    emu().SetFault(tokenemu::Fault::FindObjectsFails, 0x30 /* CKR_DEVICE_ERROR */, slot_, searchesLetThrough);
    EXPECT_EQ(TesselGetObjectsInfo(context.get(), L"header.key"), TESSEL_FAILURE);
    // A failed listing leaves no found object.
    EXPECT_EQ(context->FoundDataObject, nullptr);
    EXPECT_TRUE(DebugLogFile::Contains(L" TesselGetObjectsInfo: error, C_FindObjects failed: 48"));
    emu().ClearFaults();
  }
}

TEST_F(ObjectListTest, ParameterErrorsChangeNothing) {
  emu().AddObject(slot_, FolderObject(L"box"));
  auto context = MakeContext();
  List(context.get());
  ASSERT_EQ(TesselGetObjectsInfo(context.get(), nullptr), TESSEL_OK);
  TesselObjectInfo* objects = context->CurrentToken->Objects;
  // A second listing on a token that already has objects is refused, and the existing list stays
  // in place.
  EXPECT_EQ(TesselGetObjectsInfo(context.get(), nullptr), TESSEL_FAILURE);
  EXPECT_EQ(context->CurrentToken->Objects, objects);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselGetObjectsInfo: startОшибка, информация по объектам токена уже присутствует!"));

  // A null context is refused and logged.
  EXPECT_EQ(TesselGetObjectsInfo(nullptr, nullptr), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselGetObjectsInfo: starterror, bad first parameter, parameter is empty"));

  // A zeroed token info has no open session. It is also checked to stay without objects.
  TesselTokenInfo withoutSession{};
  const struct {
    const char* name;
    TesselTokenInfo* token;
  } cases[] = {{"no current token", nullptr}, {"token without session", &withoutSession}};
  for (const auto& c : cases) {
    // A fresh log for each case, so Contains proves that this case wrote the message.
    ASSERT_TRUE(DebugLogFile::Create());
    context->CurrentToken = c.token;
    EXPECT_EQ(TesselGetObjectsInfo(context.get(), nullptr), TESSEL_FAILURE) << c.name;
    EXPECT_EQ(withoutSession.Objects, nullptr) << c.name;
    EXPECT_TRUE(DebugLogFile::Contains(
        L" TesselGetObjectsInfo: startОшибка, отсутствует информация по токену или не открыта сессия токена!"))
        << c.name;
  }
}

}  // namespace
