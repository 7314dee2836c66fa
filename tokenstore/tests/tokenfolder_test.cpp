// Containers on the token: the folder object's bytes, existence, creation and deletion with
// the container's files.
#include <gtest/gtest.h>

#include <string>

#include "debuglogfile.h"
#include "storefixture.h"
#include "tesselstore.h"
#include "testfiles.h"

namespace {

using store_test::DataObject;
using store_test::FileObject;
using store_test::FolderObject;
using store_test::MakeContext;
using store_test::ObjectsNamed;
using store_test::TokenList;
using tessel_test::DebugLogFile;

const std::string kFolderApplication("NordCrypt", 10);

// Fixture over the shared StoreTest. slot_ is the emulated token's slot and emu() is its emulator;
// the helpers read token state through them.
class FolderTest : public store_test::StoreTest {
 protected:
  // Counts what the emulator holds on the token, not what the library lists, so creations and
  // deletions show up directly.
  size_t ObjectCount() { return emu().Objects(slot_).size(); }
  // Starts at -1 so that a call returning OK without writing the flag can be told apart from 0 or
  // 1. The OK result is a non-fatal expectation, so the calling test goes on with the returned
  // value.
  int32_t Exists(TesselContext* context, const wchar_t* name) {
    int32_t exists = -1;
    EXPECT_EQ(TesselIsFolderExist(context, name, &exists), TESSEL_OK) << testing::PrintToString(name);
    return exists;
  }
};

// Creating a folder writes exactly one object and logs each step. The container is then found by
// its exact name and listed as a folder object.
TEST_F(FolderTest, CreatedFolderHasTheLayoutEveryTokenHolds) {
  auto context = MakeContext();
  EXPECT_EQ(TesselOpenFolder(context.get(), L"box", 1), TESSEL_OK);
  const auto objects = emu().Objects(slot_);
  ASSERT_EQ(objects.size(), 1u);
  const auto& folder = objects[0];
  EXPECT_EQ(folder.objectClass, 0u);
  EXPECT_TRUE(folder.token);
  EXPECT_FALSE(folder.isPrivate);
  EXPECT_EQ(folder.application, kFolderApplication) << "10 bytes with the terminating zero";
  EXPECT_EQ(folder.label, "Folder_box") << "no terminating zero";
  EXPECT_EQ(folder.value, "");
  // The folder object is not private, and creating it needs no login: C_Login stays at zero while
  // C_CreateObject runs once.
  EXPECT_EQ(Calls("C_Login"), 0u);
  EXPECT_EQ(Calls("C_CreateObject"), 1u);
  const std::wstring log = DebugLogFile::Text();
  // Each line is searched for anywhere in the whole log, so presence is checked, not order.
  for (const wchar_t* line : {L" TesselOpenFolder: check prmTokenSerialNumber\n", L" TesselOpenFolder: check prmFolderName\n",
                              L" TesselOpenFolder: get fresh info about all tokens\n",
                              L" TesselOpenFolder: check on token session is open\n",
                              L" TesselOpenFolder: try to create new folder\n",
                              L" TesselOpenFolder:  ok, folder create Successfully!"}) {
    EXPECT_NE(log.find(line), std::wstring::npos) << testing::PrintToString(line);
  }

  // "box" is found and "Box" is not: the name lookup is case-sensitive.
  EXPECT_EQ(Exists(context.get(), L"box"), 1);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselIsFolderExist:  ok, folder is exist!"));
  EXPECT_EQ(Exists(context.get(), L"Box"), 0);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselIsFolderExist: ok, folder is not exist!"));
  // Listing the tokens with this context sets CurrentToken, and TesselGetObjectsInfo then fills
  // its Objects. The folder's object name is "box", without the "Folder_" prefix its label
  // carries.
  TokenList list;
  ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
  ASSERT_EQ(TesselGetObjectsInfo(context.get(), nullptr), TESSEL_OK);
  ASSERT_NE(context->CurrentToken->Objects, nullptr);
  EXPECT_EQ(context->CurrentToken->Objects->ObjectType, OBJECT_TYPE_FOLDER);
  EXPECT_EQ(std::wstring(context->CurrentToken->Objects->ObjectName), L"box");
}

// The same wide name is converted the same way when the container is created and when it is looked
// up, so it is found again after the round trip.
TEST_F(FolderTest, CyrillicNameIsStoredInCodePage1251) {
  auto context = MakeContext();
  EXPECT_EQ(TesselOpenFolder(context.get(), L"Контейнер №1", 1), TESSEL_OK);
  const auto objects = emu().Objects(slot_);
  ASSERT_EQ(objects.size(), 1u);
  // The literal is split before "1" so the 1 is not read as a further hex digit of the preceding
  // escape.
  EXPECT_EQ(objects[0].label, "Folder_\xCA\xEE\xED\xF2\xE5\xE9\xED\xE5\xF0 \xB9" "1");
  EXPECT_EQ(Exists(context.get(), L"Контейнер №1"), 1);
}

// Table of an existing or missing folder, opened with create 0 or 1. C_CreateObject is never
// called, so an existing folder is not created twice, and a missing one opened without create
// fails and creates nothing.
TEST_F(FolderTest, OpeningNeverDuplicatesAContainer) {
  const struct {
    const char* name;
    bool present;
    int32_t create;
    int32_t result;
    const wchar_t* logged;
  } cases[] = {
      {"present, open", true, 0, TESSEL_OK, L" TesselOpenFolder:  ok, exit"},
      {"present, create", true, 1, TESSEL_OK, L" TesselOpenFolder:  we want to create but folder is already exist\n"},
      {"missing, open", false, 0, TESSEL_FAILURE, L" TesselOpenFolder: error, folder is not exist"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh emulator and a freshly created log file, so counts and log
    // searches see only that case.
    ResetEmulator();
    // FolderObject puts the folder straight into the emulator, bypassing the library, so
    // C_CreateObject stays at 0 even in the present cases.
    if (c.present) emu().AddObject(slot_, FolderObject(L"box"));
    ASSERT_TRUE(DebugLogFile::Create());
    auto context = MakeContext();
    EXPECT_EQ(TesselOpenFolder(context.get(), L"box", c.create), c.result) << c.name;
    EXPECT_EQ(ObjectCount(), c.present ? 1u : 0u) << c.name;
    EXPECT_EQ(Calls("C_CreateObject"), 0u) << c.name;
    EXPECT_TRUE(DebugLogFile::Contains(c.logged)) << c.name;
  }
}

// Existence rests on the folder object alone. A file of "box" and a data object labelled
// "Folder_box" with a different application do not make the container exist.
TEST_F(FolderTest, FilesWithoutTheirFolderObjectAreNoContainer) {
  emu().AddObject(slot_, FileObject(L"box", L"name.key", "x", false));
  emu().AddObject(slot_, DataObject("NordCrypt_", "Folder_box"));
  auto context = MakeContext();
  EXPECT_EQ(Exists(context.get(), L"box"), 0);
}

// Null and empty names fail in all three calls before any slot listing. exists keeps its prior 7,
// so it is not written on failure.
TEST_F(FolderTest, EmptyNamesAreRefusedBeforeAnyListing) {
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, store_test::kUserPinW);
  for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L""}) {
    int32_t exists = 7;
    EXPECT_EQ(TesselIsFolderExist(context.get(), name, &exists), TESSEL_FAILURE);
    EXPECT_EQ(exists, 7);
    EXPECT_EQ(TesselOpenFolder(context.get(), name, 1), TESSEL_FAILURE);
    EXPECT_EQ(TesselClearFolder(context.get(), name), TESSEL_FAILURE);
  }
  EXPECT_EQ(Calls("C_GetSlotList"), 0u);
  const std::wstring log = DebugLogFile::Text();
  for (const wchar_t* line : {L" TesselIsFolderExist: Bad second parameter, parameter is empty",
                              L" TesselOpenFolder: check prmFolderName, error, bad second parameter, parameter is empty",
                              L" TesselCLearFolder: error, bad second parameter, parameter is empty"}) {
    // Each line is expected twice, once for nullptr and once for the empty name.
    EXPECT_EQ(DebugLogFile::Count(line), 2u) << testing::PrintToString(line);
  }
  // A null context fails each call too, and the logs report it as the first parameter.
  int32_t exists = 7;
  EXPECT_EQ(TesselIsFolderExist(nullptr, L"box", &exists), TESSEL_FAILURE);
  EXPECT_EQ(TesselOpenFolder(nullptr, L"box", 1), TESSEL_FAILURE);
  EXPECT_EQ(TesselClearFolder(nullptr, L"box"), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselOpenFolder: check prmTokenSerialNumber, error, bad first parameter, parameter is empty"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselCLearFolder: error, bad first parameter, parameter is empty"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselIsFolderExist: Bad first parameter, parameter is empty"));
}

// A name whose characters code page 1251 cannot all hold would reach the token with '?' in
// their place and never be found again. Such names are refused before any listing, also where
// a container of the '?' form exists.
TEST_F(FolderTest, NamesOutsideCodePage1251AreRefusedBeforeAnyListing) {
  // The "a?" container stands ready to match a name whose unmappable character had been turned
  // into '?'. Because the calls below still fail and the count stays at 2, no such conversion
  // reaches the token.
  emu().AddObject(slot_, FolderObject(L"a?"));
  emu().AddObject(slot_, FileObject(L"a?", L"name.key", "x", false));
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, store_test::kUserPinW);
  // Each name holds at least one character outside code page 1251; the last is a letter followed
  // by a combining mark.
  for (const wchar_t* name : {L"a\u2713", L"Schl\u00FCssel", L"\u9375", L"\u0415\u0308"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    int32_t exists = 7;
    EXPECT_EQ(TesselIsFolderExist(context.get(), name, &exists), TESSEL_FAILURE);
    EXPECT_EQ(exists, 7);
    EXPECT_EQ(TesselOpenFolder(context.get(), name, 1), TESSEL_FAILURE);
    EXPECT_EQ(TesselClearFolder(context.get(), name), TESSEL_FAILURE);
  }
  EXPECT_EQ(Calls("C_GetSlotList"), 0u);
  EXPECT_EQ(ObjectCount(), 2u) << "nothing created, the container \"a?\" kept";
  // Exactly four occurrences of this line are expected across the twelve refused calls.
  EXPECT_EQ(DebugLogFile::Count(
                L" TesselClearFolder: error, the name holds a character that code page 1251 does not have"),
            4u);
  // '?' itself is a character of the code page.
  EXPECT_EQ(Exists(context.get(), L"a?"), 1);
}

// Two cases are covered: the slot emptied, or the context asking for a serial the emulator does
// not hold. In both, all three calls fail with no create, destroy or login, and exists keeps 7.
TEST_F(FolderTest, WithoutTheContextsTokenEveryOperationFails) {
  const struct {
    const char* name;
    const wchar_t* serial;
    bool removeToken;
  } cases[] = {{"no token at all", store_test::kSerialW, true}, {"only another token", L"TS99999999999999", false}};
  for (const auto& c : cases) {
    ResetEmulator();
    emu().AddObject(slot_, FolderObject(L"box"));
    if (c.removeToken) emu().RemoveToken(slot_);
    auto context = MakeContext(c.serial, nullptr, nullptr, store_test::kUserPinW);
    int32_t exists = 7;
    EXPECT_EQ(TesselIsFolderExist(context.get(), L"box", &exists), TESSEL_FAILURE) << c.name;
    EXPECT_EQ(exists, 7) << c.name;
    EXPECT_EQ(TesselOpenFolder(context.get(), L"box", 1), TESSEL_FAILURE) << c.name;
    EXPECT_EQ(TesselClearFolder(context.get(), L"box"), TESSEL_FAILURE) << c.name;
    EXPECT_EQ(Calls("C_CreateObject") + Calls("C_DestroyObject") + Calls("C_Login"), 0u) << c.name;
  }
  // These lines are searched after both cases have run, so each one may come from either case.
  for (const wchar_t* line : {L" TesselIsFolderExist: Ошибка, токены не найдeны!", L" TesselIsFolderExist: Ошибка, токен не найден!",
                              L" TesselCLearFolder: Ошибка, токены не найдены!", L" TesselCLearFolder: Ошибка, токен не обнаружен!",
                              L" TesselOpenFolder: ошибка проверки существования папки!"}) {
    EXPECT_TRUE(DebugLogFile::Contains(line)) << testing::PrintToString(line);
  }
}

// Each case fails and both objects stay on the token. The cases are no PIN in the context, a PIN
// the token refuses, and a PIN already recorded as rejected.
TEST_F(FolderTest, DeletionNeedsTheCachedPinAndShowsNoBox) {
  emu().AddObject(slot_, FolderObject(L"box"));
  emu().AddObject(slot_, FileObject(L"box", L"primary.key", "key bytes", true));
  const struct {
    const char* name;
    const wchar_t* pin;
    const wchar_t* rejected;
    int32_t result;
    size_t logins;
    const wchar_t* logged;
  } cases[] = {
      {"no PIN", L"", L"", TESSEL_NO_PIN, 0, L" TesselClearFolder: Ошибка, не указан пин-код!"},
      {"PIN refused by the token", L"Wrong77", L"", TESSEL_PIN_REFUSED, 1,
       L" TesselClearFolder: error, couldn't login token!"},
      {"PIN refused before", L"Wrong77", L"Wrong77", TESSEL_PIN_REFUSED, 0, L" TesselLogIn: error exit, PRE-wrong password!"},
  };
  Secret(L"Wrong77");
  for (const auto& c : cases) {
    // The journal is cleared per case, so Calls("C_Login") counts only that case's logins.
    emu().ClearJournal();
    ASSERT_TRUE(DebugLogFile::Create());
    auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, c.pin);
    wcscpy(context->RejectedPin, c.rejected);
    EXPECT_EQ(TesselClearFolder(context.get(), L"box"), c.result) << c.name;
    EXPECT_EQ(Calls("C_Login"), c.logins) << c.name;
    EXPECT_EQ(std::wstring(context->RejectedPin), c.rejected) << c.name;
    EXPECT_EQ(ObjectCount(), 2u) << c.name;
    EXPECT_TRUE(DebugLogFile::Contains(c.logged)) << c.name;
  }
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// Seven objects are added. Deleting "box" takes its two folder objects, its two files and the data
// object whose application ends in "box". That leaves two, the file and folder of "box2", so
// matching is exact and "box" never takes "box2": 7 - 5 = 2.
TEST_F(FolderTest, DeletionTakesEveryObjectOfTheContainerAndNothingElse) {
  emu().AddObject(slot_, FolderObject(L"box"));
  emu().AddObject(slot_, FileObject(L"box", L"primary.key", "key bytes", true));
  emu().AddObject(slot_, FileObject(L"box2", L"name.key", "other", false));
  emu().AddObject(slot_, FileObject(L"box", L"name.key", "name", false));
  emu().AddObject(slot_, FolderObject(L"box2"));
  emu().AddObject(slot_, DataObject("NordCrypt_box", "no file prefix"));
  emu().AddObject(slot_, FolderObject(L"box"));
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, store_test::kUserPinW);
  EXPECT_EQ(TesselClearFolder(context.get(), L"box"), TESSEL_OK);
  const auto left = emu().Objects(slot_);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].application, "NordCrypt_box2");
  EXPECT_EQ(left[1].label, "Folder_box2");
  EXPECT_EQ(Calls("C_DestroyObject"), 5u);
  // Two deletions are logged with only the serial and the container name, and one with the file
  // name name.key.
  EXPECT_EQ(DebugLogFile::Count(L" TesselClearFolder: try to delete object \"TS00000000000001\", \"box\"\n"), 2u);
  EXPECT_EQ(DebugLogFile::Count(L" TesselClearFolder: try to delete object \"TS00000000000001\", \"box\", \"name.key\""),
            1u);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselCLearFolder:  folder was deleted Successfully!"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselClearFolder: start delete folder: \"TS00000000000001\", \"box\""));
}

// The result depends on whether anything was deleted. A name with no objects fails. "orphan" has a
// file but no folder object, yet it deletes successfully and leaves the token empty.
TEST_F(FolderTest, DeletionAnswersByWhatWasDeleted) {
  emu().AddObject(slot_, FileObject(L"orphan", L"name.key", "x", false));
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, store_test::kUserPinW);
  EXPECT_EQ(TesselClearFolder(context.get(), L"nothing"), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselCLearFolder:  error, no objects was deleted"));
  EXPECT_EQ(TesselClearFolder(context.get(), L"orphan"), TESSEL_OK);
  EXPECT_EQ(ObjectCount(), 0u);
}

// Files go first and the folder object last: a deletion that stops half way leaves a container
// that is still listed and can be deleted again.
TEST_F(FolderTest, DeletionStoppedHalfWayLeavesADeletableContainer) {
  // The fault set here stops the deletion part way: one of the three objects goes, and the folder
  // object stays.
  emu().AddObject(slot_, FolderObject(L"box"));
  emu().AddObject(slot_, FileObject(L"box", L"primary.key", "key bytes", true));
  emu().AddObject(slot_, FileObject(L"box", L"name.key", "name", false));
  emu().SetFault(tokenemu::Fault::DestroyObjectFails, 0x30, tokenemu::kAnySlot, 1);
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, store_test::kUserPinW);
  EXPECT_EQ(TesselClearFolder(context.get(), L"box"), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselClearFolder: Couldn't delete File"));
  EXPECT_EQ(ObjectsNamed(slot_, kFolderApplication, "Folder_box").size(), 1u);
  EXPECT_EQ(ObjectCount(), 2u);
  // Because the folder object is still there, the container is still found. After ClearFaults a
  // second deletion removes the remaining two objects.
  EXPECT_EQ(Exists(context.get(), L"box"), 1);

  emu().ClearFaults();
  EXPECT_EQ(TesselClearFolder(context.get(), L"box"), TESSEL_OK);
  EXPECT_EQ(ObjectCount(), 0u);
}

// The folder object is the only object, so the destroy fault hits it. The call fails, and the
// folder stays on the token.
TEST_F(FolderTest, FolderObjectThatCannotBeDeleted) {
  emu().AddObject(slot_, FolderObject(L"box"));
  emu().SetFault(tokenemu::Fault::DestroyObjectFails, 0x30);
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, store_test::kUserPinW);
  EXPECT_EQ(TesselClearFolder(context.get(), L"box"), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselClearFolder: Couldn't delete Folder"));
  EXPECT_EQ(ObjectCount(), 1u);
}

// The token refuses the creation, so the call fails, the failure is logged and no object is left
// behind.
TEST_F(FolderTest, CreationRefusedByTheToken) {
  emu().SetFault(tokenemu::Fault::CreateObjectFails, 0x31 /* CKR_DEVICE_MEMORY */);
  auto context = MakeContext();
  EXPECT_EQ(TesselOpenFolder(context.get(), L"box", 1), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselOpenFolder:  error, can not create folder"));
  EXPECT_EQ(ObjectCount(), 0u);
}

}  // namespace
