// The token reader's folder and PIN handlers, driven through the stand-in host.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "debuglogfile.h"
#include "handlerfixture.h"
#include "tesselstore.h"
#include "testfiles.h"

namespace handler_test {
namespace {

using tessel_test::DebugLogFile;

// kNewPinW is a twelve-digit PIN, inside the 4 to 16 digits LOGIN accepts. PasswordChange
// registers it as a secret.
constexpr wchar_t kNewPinW[] = L"771133550099";

using FolderHandlersTest = HandlerTest;

// Whether the context has a PIN cached, as CONNECT's trace tells it (the PIN itself is never logged).
bool PinCached(HandlerTest* test, void* context) {
  // Mark limits the later Contains to output written after this point, so only this CONNECT's
  // trace is checked.
  DebugLogFile::Mark();
  Record r = RecordFor(SUPSYS_FUN_CONNECT);
  EXPECT_EQ(test->Call(SUPSYS_FUN_CONNECT, context, r), 0u);
  return DebugLogFile::Contains(L" Tessel_connect: pin-code is cached");
}

// Whether the context still holds a new PIN: the plug-in's context, read as the store lays it out.
bool NewPinKept(void* context) {
  const auto* ctx = static_cast<const TesselContext*>(context);
  // Any nonzero unit counts as kept. Only a fully zeroed NewPin counts as wiped.
  for (wchar_t unit : ctx->NewPin) {
    if (unit != 0) return true;
  }
  return false;
}

// The application is compared as ten bytes, which takes in the literal's terminating NUL.
// Counting, and not just finding, lets tests catch duplicate folder objects.
size_t FolderObjects(tokenemu::Emulator& emu, uint32_t slot, const std::string& name) {
  size_t n = 0;
  for (const auto& o : emu.Objects(slot)) {
    if (o.label == "Folder_" + name && o.application == std::string("NordCrypt", 10)) ++n;
  }
  return n;
}

// Accepted PINs are 4 to 16 digits. Length is checked before the characters: seventeen digits
// followed by a letter is reported as too long. A null pointer and an empty string give different
// traces.
TEST_P(FolderHandlersTest, LoginChecksThePinsFormAndCachesOnlyAGoodOne) {
  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  const struct {
    const char* name;
    const wchar_t* pin;  // NULL: no pointer
    uint32_t status;
    const wchar_t* trace;
  } cases[] = {
      {"four digits", L"1234", 0, L" Tessel_login: Ok, exit"},
      {"sixteen digits", L"1234567890123456", 0, L" Tessel_login: Ok, exit"},
      {"three digits", L"123", 0x3007, L" Tessel_login: error, pin-code length is too small!"},
      {"a letter among digits", L"12a4", 0x3007, L" Tessel_login: error, pin-code, here is wrong symbol (non number)!"},
      {"a letter after seventeen digits", L"12345678901234567a", 0x3007, L" Tessel_login: error, pin-code length is too big!"},
      {"seventeen digits", L"12345678901234567", 0x3007, L" Tessel_login: error, pin-code length is too big!"},
      {"empty", L"", 0x3007, L" Tessel_login: error, pin-code length is too small!"},
      {"no pointer", nullptr, 0x3007, L" Tessel_login: error, pin-code is empty!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A PIN cached before does not survive a failed LOGIN.
    ASSERT_EQ(Login(ctx, L"9999"), 0u);
    DebugLogFile::Mark();
    Record r = RecordFor(READER_FUN_LOGIN);
    // The buffer is made even for the null case, so it lives through the call; only the pointer is
    // withheld.
    GuardedBuffer text = GuardedBuffer::Text(c.pin != nullptr ? c.pin : L"");
    // record_size is preset to 99 so the test can see whether the handler wrote it: 32 on success,
    // and untouched on failure.
    r.SetPointer("pin", c.pin != nullptr ? text.Wide() : nullptr).Set("record_size", 99);
    EXPECT_EQ(Call(READER_FUN_LOGIN, ctx, r), c.status);
    EXPECT_EQ(r.RecordSize(), c.status == 0 ? 32u : 99u);
    EXPECT_TRUE(DebugLogFile::Contains(c.trace));
    // After each case, the cache must hold a PIN exactly when the LOGIN succeeded, even though a
    // PIN was cached before the call.
    EXPECT_EQ(PinCached(this, ctx), c.status == 0);
  }

  ASSERT_EQ(Login(ctx), 0u);
  Record logout = RecordFor(READER_FUN_LOGOUT);
  EXPECT_EQ(Call(READER_FUN_LOGOUT, ctx, logout), 0u);
  // LOGOUT reports record size 8, and afterwards CONNECT finds no cached PIN.
  EXPECT_EQ(logout.RecordSize(), 8u);
  EXPECT_FALSE(PinCached(this, ctx));
  EXPECT_EQ(Unregister(ctx), 0u);
}

// PASSWD_TYPE always answers type 3 and PASSWD_LENGTH always answers 4 to 16. The input type shows
// only in their traces. The two handlers word the fallback for 77 differently.
TEST_P(FolderHandlersTest, PasswordDescriptionsAnswerTheSameWhateverTheType) {
  const struct {
    uint32_t type;
    const wchar_t* typeName;
    const wchar_t* lengthName;
  } types[] = {
      {0, L"RDR_LOGIN_INFO_NO", L"RDR_LOGIN_INFO_NO"},
      {1, L"RDR_LOGIN_INFO_PASSWD", L"RDR_LOGIN_INFO_PASSWD"},
      {2, L"RDR_LOGIN_INFO_PASSWD_MASTER", L"RDR_LOGIN_INFO_PASSWD_MASTER"},
      {3, L"RDR_LOGIN_INFO_PRIME_PASSWD", L"RDR_LOGIN_INFO_PRIME_PASSWD"},
      {4, L"RDR_LOGIN_INFO_PUBLIC", L"RDR_LOGIN_INFO_PUBLIC"},
      {0xFFFF, L"RDR_LOGIN_INFO_UNKNOWN", L"RDR_LOGIN_INFO_UNKNOWN"},
      {77, L"Totaly unknown!", L"totaly unknown!"},
  };
  for (const auto& t : types) {
    SCOPED_TRACE(t.type);
    DebugLogFile::Mark();
    Record type = RecordFor(READER_FUN_PASSWD_TYPE);
    type.Set("login_type", t.type);
    // These handlers are called with a null context, so they need no registered one.
    EXPECT_EQ(Call(READER_FUN_PASSWD_TYPE, nullptr, type), 0u);
    EXPECT_EQ(type.Get("login_type"), 3u);
    EXPECT_EQ(type.RecordSize(), 16u);
    EXPECT_TRUE(DebugLogFile::Contains(std::wstring(L" Tessel_passwd_type: curent is: ") + t.typeName));
    EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_passwd_type: Ok, new type is RDR_LOGIN_INFO_PRIME_PASSWD;"));

    Record length = RecordFor(READER_FUN_PASSWD_LENGTH);
    length.Set("login_type", t.type);
    EXPECT_EQ(Call(READER_FUN_PASSWD_LENGTH, nullptr, length), 0u);
    EXPECT_EQ(length.Get("longest"), 16u);
    EXPECT_EQ(length.Get("shortest"), 4u);
    EXPECT_EQ(length.RecordSize(), 32u);
    EXPECT_TRUE(DebugLogFile::Contains(std::wstring(L" Tessel_passwd_length: for password type: ") + t.lengthName));
  }

  // PASSWD_TERM: 2 bytes per unit of "Tessel пин-код" and 2 for the terminator.
  const std::wstring term = L"Tessel пин-код";
  // The string has 14 units, so needed is (14 + 1) * 2 = 30 bytes.
  const uintptr_t needed = (term.size() + 1) * 2;
  const struct {
    const char* name;
    bool buffer;
    uintptr_t length;
    bool filled;
  } cases[] = {
      {"length call", false, 0, false},
      {"buffer one byte short", true, needed - 1, false},
      {"no buffer but a length", false, 100, false},
      {"exact buffer", true, needed, true},
  };
  // In every case, needed is reported in "length" with status 0. Only the exact 30-byte buffer
  // gets the text and record size 24; the short 29-byte buffer is left unwritten.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBuffer buffer(c.length);
    Record r = RecordFor(READER_FUN_PASSWD_TERM);
    r.Set("length", c.length).SetPointer("buffer", c.buffer ? buffer.Data() : nullptr).Set("record_size", 99);
    EXPECT_EQ(Call(READER_FUN_PASSWD_TERM, nullptr, r), 0u);
    EXPECT_EQ(r.Get("length"), needed);
    EXPECT_EQ(r.RecordSize(), c.filled ? 24u : 99u);
    if (c.filled) {
      EXPECT_EQ(buffer.WideText(), term);
    } else if (c.buffer) {
      // The first byte still holds the fill marker, so the short buffer was not partly written.
      EXPECT_EQ(buffer.Data()[0], Record::kMarker);
    }
    EXPECT_TRUE(buffer.GuardIntact());
  }
}

TEST_P(FolderHandlersTest, FolderOpenByModeAndExistence) {
  // "present" is added straight to the emulator, so its existence does not depend on FOLDER_OPEN
  // creating it.
  ASSERT_NE(emu().AddObject(slot_, FolderObject(L"present")), 0u);
  const struct {
    const char* name;
    const wchar_t* folder;  // NULL: no name pointer
    bool create;
    uint32_t status;
    bool open;  // a container is open afterwards (the one opened before stays only without a name)
    const wchar_t* trace;
  } cases[] = {
      {"open existing", L"present", false, 0, true, L" Tessel_folder_open: ok, folder is open"},
      {"open missing", L"absent", false, RDR_ERR_FILE_NOT_FOUND, false,
       L" Tessel_folder_open: RDR_ERR_FILE_NOT_FOUND, folder is missing"},
      {"create existing", L"present", true, RDR_ERR_FILE_EXIST, false,
       L" Tessel_folder_open: RDR_ERR_FILE_EXIST, couldn't create - folder is exist"},
      {"create missing", L"made", true, 0, true, L" Tessel_folder_open: ok, new folder is created"},
      {"no name", nullptr, false, RDR_ERR_FILE_NOT_FOUND, true,
       L" Tessel_folder_open: ok, but folder name is empty ?!? RDR_ERR_FILE_NOT_FOUND"},
      {"empty name", L"", false, SUP_ERR_PARAM, false, L" Tessel_folder_open: SUP_ERR_PARAM, Tessel error!"},
  };
  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with "present" open.
    ASSERT_EQ(FolderOpen(ctx, L"present", false), 0u);
    DebugLogFile::Mark();
    Record r = RecordFor(READER_FUN_FOLDER_OPEN);
    GuardedBuffer text = GuardedBuffer::Text(c.folder != nullptr ? c.folder : L"");
    // Mode 0x8 is sent for the create cases and 0 otherwise, as FolderOpen does.
    uint32_t mode = c.create ? 0x8 : 0;
    r.Set("name_length", c.folder != nullptr ? wcslen(c.folder) : 0)
        .SetPointer("name", c.folder != nullptr ? text.Wide() : nullptr)
        .SetPointer("mode", &mode)
        .Set("record_size", 99);
    EXPECT_EQ(Call(READER_FUN_FOLDER_OPEN, ctx, r), c.status);
    // Unlike LOGIN, FOLDER_OPEN sets record size 40 whether it succeeds or fails.
    EXPECT_EQ(r.RecordSize(), 40u);
    EXPECT_TRUE(DebugLogFile::Contains(c.trace)) << standin_host::Narrow(DebugLogFile::Text());
    Record connect = RecordFor(SUPSYS_FUN_CONNECT);
    ASSERT_EQ(Call(SUPSYS_FUN_CONNECT, ctx, connect), 0u);
    // After success, CONNECT's trace must name the new folder. A failure with a name leaves
    // nothing open, while the no-name case keeps "present" open.
    const std::wstring open = c.folder != nullptr && c.status == 0 ? c.folder : L"present";
    EXPECT_EQ(DebugLogFile::Contains(L" Tessel_connect: ctx->FolderName: " + open), c.open);
  }
  // "made" exists exactly once, the plain open of "absent" created nothing, and the refused create
  // did not add a second "present".
  EXPECT_EQ(FolderObjects(emu(), slot_, "made"), 1u);
  EXPECT_EQ(FolderObjects(emu(), slot_, "absent"), 0u);
  EXPECT_EQ(FolderObjects(emu(), slot_, "present"), 1u);
  EXPECT_EQ(Unregister(ctx), 0u);
}

// The token holds names in code page 1251. A name with a character the code page lacks would be
// stored with '?' in its place and never found again: every create would add one more object.
// Such names are refused before the token is even listed.
TEST_P(FolderHandlersTest, NamesThatCodePage1251CannotHoldAreRefused) {
  void* ctx = OpenContainer(L"keys");
  ASSERT_NE(ctx, nullptr);
  // The object count is compared after each refused call, so no object may be added.
  const size_t objectsBefore = emu().Objects(slot_).size();
  const std::wstring check = L"\u2713";  // a check mark: no code page 1251 form
  const struct {
    const char* name;
    std::function<uint32_t()> call;
  } cases[] = {
      {"FOLDER_OPEN creating", [&] { return FolderOpen(ctx, (L"ключ" + check).c_str(), true); }},
      {"FOLDER_OPEN creating, twice", [&] { return FolderOpen(ctx, (L"ключ" + check).c_str(), true); }},
      {"FOLDER_OPEN of a Latin name with an umlaut", [&] { return FolderOpen(ctx, L"Schl\u00FCssel", false); }},
      {"OPEN creating", [&] {
         // "keys" is opened again because an earlier refused case leaves no container open. The
         // journal is then cleared so the slot-list count covers only OPEN itself.
         EXPECT_EQ(FolderOpen(ctx, L"keys", false), 0u);
         emu().ClearJournal();
         return Open(ctx, L"файл" + check + L".key", true);
       }},
      {"UNLINK", [&] {
         EXPECT_EQ(FolderOpen(ctx, L"keys", false), 0u);
         emu().ClearJournal();
         return Unlink(ctx, L"x" + check);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu().ClearJournal();
    EXPECT_EQ(c.call(), SUP_ERR_PARAM);
    // A count of zero shows the name was refused before any token call was made.
    EXPECT_EQ(emu().Count("C_GetSlotList"), 0u) << "refused before the token is listed";
    EXPECT_EQ(emu().Objects(slot_).size(), objectsBefore) << "nothing was created";
  }
  // Cyrillic names have their code page 1251 form and are kept.
  EXPECT_EQ(FolderOpen(ctx, L"ключи", true), 0u);
  // The folder label is compared in code page 1251 bytes, as the token holds it.
  EXPECT_EQ(FolderObjects(emu(), slot_, tessel_test::ToCp1251(L"ключи")), 1u);
  StoreFile(ctx, L"файл.key", "cyrillic-2Vb");
  std::string value;
  // The value is read from the emulator directly, not through READ, so it proves what was stored.
  EXPECT_TRUE(TokenFile(L"ключи", L"файл.key", &value));
  EXPECT_EQ(value, "cyrillic-2Vb");
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(FolderHandlersTest, FolderCloseAndClear) {
  void* ctx = OpenContainer(L"doomed");
  ASSERT_NE(ctx, nullptr);
  StoreFile(ctx, L"header.key", "header-7Rw");
  StoreFile(ctx, L"primary.key", "primary-7Rw");
  StoreFile(ctx, L"masks.key", "masks-7Rw");
  ASSERT_NE(emu().AddObject(slot_, FolderObject(L"neighbour")), 0u);
  ASSERT_NE(emu().AddObject(slot_, FileObject(L"neighbour", L"header.key", "other", false)), 0u);
  // The six objects are: the doomed folder, its three files, the neighbour folder and the
  // neighbour's file.
  ASSERT_EQ(emu().Objects(slot_).size(), 6u);

  // Without a PIN the container cannot be deleted, and stays open.
  ASSERT_EQ(Logout(ctx), 0u);
  Record denied = RecordFor(READER_FUN_FOLDER_CLEAR);
  EXPECT_EQ(Call(READER_FUN_FOLDER_CLEAR, ctx, denied), SUP_ERR_PARAM);
  EXPECT_EQ(denied.RecordSize(), 40u);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_folder_clear: SUP_ERR_PARAM, Tessel Folder delete error"));
  EXPECT_EQ(emu().Objects(slot_).size(), 6u);
  // A refused PIN is not told apart either.
  ASSERT_EQ(Login(ctx, kWrongPinW), 0u);
  EXPECT_EQ(FolderClear(ctx), SUP_ERR_PARAM);
  EXPECT_EQ(emu().Objects(slot_).size(), 6u);

  ASSERT_EQ(Login(ctx), 0u);
  // A file is open before the clear, so the test can show that clearing closes it too.
  ASSERT_EQ(Open(ctx, L"header.key", false), 0u);
  Record cleared = RecordFor(READER_FUN_FOLDER_CLEAR);
  EXPECT_EQ(Call(READER_FUN_FOLDER_CLEAR, ctx, cleared), 0u);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_folder_clear: ok, folder was deleted"));
  const auto left = emu().Objects(slot_);
  // The two objects left are the neighbour's folder and its file. Objects are listed in the order
  // they were added.
  ASSERT_EQ(left.size(), 2u) << "the container's folder and its three files are gone, the neighbour stays";
  EXPECT_EQ(left[0].label, "Folder_neighbour");
  // Nothing is open any more: the file's READ and a second CLEAR find nothing.
  EXPECT_EQ(Read(ctx, 0, 4), SUP_ERR_PARAM);
  Record again = RecordFor(READER_FUN_FOLDER_CLEAR);
  // A second CLEAR with nothing open still returns 0, with its own trace.
  EXPECT_EQ(Call(READER_FUN_FOLDER_CLEAR, ctx, again), 0u);
  EXPECT_EQ(again.RecordSize(), 40u);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_folder_clear: ok, but no folder name parameter come"));

  // FOLDER_CLOSE closes the container and its file, twice without complaint.
  ASSERT_EQ(FolderOpen(ctx, L"neighbour", false), 0u);
  ASSERT_EQ(Open(ctx, L"header.key", false), 0u);
  // Both closes return 0 and leave record size at its preset 99.
  for (int i = 0; i < 2; ++i) {
    Record r = RecordFor(READER_FUN_FOLDER_CLOSE);
    r.Set("record_size", 99);
    EXPECT_EQ(Call(READER_FUN_FOLDER_CLOSE, ctx, r), 0u);
    EXPECT_EQ(r.RecordSize(), 99u);
  }
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_folder_close: for FolderName: TS00000000000001\\neighbour ... ok"));
  EXPECT_EQ(Read(ctx, 0, 4), SUP_ERR_PARAM);
  EXPECT_EQ(Unregister(ctx), 0u);
}

// Each refused change leaves the old PIN cached and wipes the new one. The accepted change calls
// C_SetPIN once without C_Login, then shows one OK-only box with no owner and an empty caption.
TEST_P(FolderHandlersTest, PasswordChange) {
  // The new PIN is registered as a secret, so TearDown fails if it reaches the log.
  Secret(kNewPinW);
  void* ctx = OpenContainer(L"pins");
  ASSERT_NE(ctx, nullptr);
  StoreFile(ctx, L"primary.key", "primary-9Kd");

  const struct {
    const char* name;
    const wchar_t* cached;  // the PIN cached before the change
    const wchar_t* newPin;
    uint32_t status;
  } refused[] = {
      {"new PIN outside the rules", kPinW, L"12", 0x3007},
      {"new PIN with a letter", kPinW, L"1234x", 0x3007},
      {"old PIN refused by the token", kWrongPinW, kNewPinW, 0x3007},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Login(ctx, c.cached), 0u);
    // A refused change leaves record size at its preset 99; the accepted one sets 24.
    Record r = RecordFor(READER_FUN_PASSWD_CHANGE);
    GuardedBuffer text = GuardedBuffer::Text(c.newPin);
    r.SetPointer("new_pin", text.Wide()).Set("record_size", 99);
    EXPECT_EQ(Call(READER_FUN_PASSWD_CHANGE, ctx, r), c.status);
    EXPECT_EQ(r.RecordSize(), 99u);
    EXPECT_TRUE(PinCached(this, ctx)) << "the old PIN stays cached";
    EXPECT_FALSE(NewPinKept(ctx)) << "the refused new PIN is not left in the context";
  }

  // The token refused kWrongPinW at the change; the store remembers only PINs refused at a
  // file access, so the right PIN reads again.
  ASSERT_EQ(Login(ctx), 0u);
  // The file is opened before the change, so the later READ shows that the context goes on with
  // the new PIN.
  ASSERT_EQ(Open(ctx, L"primary.key", false), 0u);
  // The journal is cleared so the C_SetPIN and C_Login counts cover only the change.
  emu().ClearJournal();
  host().ExpectBox(kPinChangedText, L"");
  Record r = RecordFor(READER_FUN_PASSWD_CHANGE);
  GuardedBuffer text = GuardedBuffer::Text(kNewPinW);
  r.SetPointer("new_pin", text.Wide());
  EXPECT_EQ(Call(READER_FUN_PASSWD_CHANGE, ctx, r), 0u);
  EXPECT_EQ(r.RecordSize(), 24u);
  EXPECT_FALSE(NewPinKept(ctx)) << "the new PIN is cached as the PIN, not kept as the new one";
  EXPECT_EQ(host().MissingBoxes(), 0u);
  ASSERT_FALSE(host().Boxes().empty());
  const auto& box = host().Boxes().back();
  EXPECT_EQ(box.caption, L"");
  EXPECT_FALSE(box.hasOwner);
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  EXPECT_EQ(emu().Count("C_SetPIN"), 1u);
  EXPECT_EQ(emu().Count("C_Login"), 0u) << "the change presents both PINs without a login";

  // The new PIN is cached and the token takes it.
  std::string data;
  EXPECT_EQ(Read(ctx, 0, 100, &data), 0u);
  EXPECT_EQ(data, "primary-9Kd");
  // A new context with the old PIN is refused, and the refusal box is expected first.
  void* fresh = Register();
  ASSERT_EQ(FolderOpen(fresh, L"pins", false), 0u);
  ASSERT_EQ(Login(fresh, kPinW), 0u);
  host().ExpectBox(kStorePinRefusedText, kStorePinRefusedCaption);
  EXPECT_EQ(Open(fresh, L"primary.key", false), RDR_ERR_INVALID_PASSWD) << "the old PIN is gone";
  EXPECT_EQ(Unregister(fresh), 0u);
  EXPECT_EQ(Unregister(ctx), 0u);
}

// One instance is made for the build given by BuildUnderTest, named by BuildName.
INSTANTIATE_TEST_SUITE_P(Build, FolderHandlersTest, ::testing::Values(BuildUnderTest()), BuildName);

}  // namespace
}  // namespace handler_test
