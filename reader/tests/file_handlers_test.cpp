// The token reader's file handlers, driven through the stand-in host: the host's key-file read
// end to end, PINs missing and refused, and each handler's answers at the edges.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "debuglogfile.h"
#include "handlerfixture.h"
#include "testfiles.h"

namespace handler_test {
namespace {

using tessel_test::DebugLogFile;

// File contents that must never reach the log.
const std::string kHeader = "HDR-content-4fGz";
const std::string kPrimary = "PRIMARY-secret-8wQ";

class FileFixture : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    if (HasFatalFailure()) return;
    Secret(L"HDR-content-4fGz");
    Secret(L"PRIMARY-secret-8wQ");
    ASSERT_NE(emu().AddObject(slot_, FolderObject(L"keyset")), 0u);
    ASSERT_NE(emu().AddObject(slot_, FileObject(L"keyset", L"header.key", kHeader, false)), 0u);
    ASSERT_NE(emu().AddObject(slot_, FileObject(L"keyset", L"primary.key", kPrimary, true)), 0u);
  }
  // A registered context with "keyset" open and, when asked, the PIN cached.
  void* Keyset(bool login) {
    void* ctx = Register();
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(FolderOpen(ctx, L"keyset", false), 0u);
    if (login) {
      EXPECT_EQ(Login(ctx), 0u);
    }
    return ctx;
  }
  std::string Content(const std::wstring& file) {
    std::string value;
    EXPECT_TRUE(TokenFile(L"keyset", file, &value)) << standin_host::Narrow(file);
    return value;
  }
};

// The host reads a key file: FOLDER_OPEN, LOGIN, OPEN, LENGTH, READ, CLOSE. OPEN, LENGTH and
// READ each list the token and log in again; FOLDER_OPEN lists it without a login.
TEST_P(FileFixture, KeyFileReadAsTheHostDoesIt) {
  emu().ClearJournal();
  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(FolderOpen(ctx, L"keyset", false), 0u);
  ASSERT_EQ(Login(ctx), 0u);
  EXPECT_EQ(emu().Count("C_Login"), 0u) << "LOGIN only caches the PIN";
  ASSERT_EQ(Open(ctx, L"primary.key", false), 0u);
  uintptr_t length = 0;
  ASSERT_EQ(Length(ctx, &length), 0u);
  ASSERT_EQ(length, kPrimary.size());
  std::string data;
  uintptr_t left = 99;
  ASSERT_EQ(Read(ctx, 0, length, &data, &left), 0u);
  EXPECT_EQ(data, kPrimary);
  EXPECT_EQ(left, 0u);
  ASSERT_EQ(Close(ctx), 0u);

  EXPECT_EQ(emu().Count("C_Login"), 3u) << "OPEN, LENGTH and READ";
  EXPECT_EQ(emu().Count("C_OpenSession"), 4u) << "one listing each for FOLDER_OPEN, OPEN, LENGTH and READ";
  EXPECT_EQ(emu().Count("C_GetSlotList"), 8u) << "each listing counts the slots, then lists them";
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_open: pin-code is cached"));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_read: for file: TS00000000000001\\keyset\\primary.key: "));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_length: get: 18"));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_close: for file: TS00000000000001\\keyset\\primary.key: "));
  EXPECT_EQ(Unregister(ctx), 0u);
}

// The calls one store operation makes on the vendor library, in the library's call table's
// order: the token listing, a login when a PIN is cached, the object listing of `objects` data
// objects (each read twice, for the lengths, then the values), and the session's close. The
// search is never ended, there is no logout, and no session is closed but the operation's own.
std::vector<std::string> OperationCalls(bool login, size_t objects) {
  std::vector<std::string> calls = {"C_GetSlotList", "C_GetSlotList", "C_GetTokenInfo", "C_OpenSession"};
  if (login) calls.push_back("C_Login");
  calls.push_back("C_GetSessionInfo");
  calls.push_back("C_FindObjectsInit");
  for (size_t i = 0; i < objects; ++i) {
    calls.insert(calls.end(), {"C_FindObjects", "C_GetAttributeValue", "C_GetAttributeValue"});
  }
  calls.push_back("C_FindObjects");  // CKR_OK with no handle: the end
  calls.push_back("C_CloseSession");
  return calls;
}

// The whole sequence of the key-file read above, compared call by call with the emulator's
// journal: FOLDER_OPEN lists the public objects without a login (the folder and header.key),
// LOGIN and CLOSE reach no token, OPEN, LENGTH and READ each log in and list all three objects.
TEST_P(FileFixture, KeyFileReadMakesTheVendorCallsInTheirOrder) {
  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  // The vendor library is loaded and initialised before the journal starts.
  ASSERT_EQ(FolderOpen(ctx, L"keyset", false), 0u);
  emu().ClearJournal();

  ASSERT_EQ(FolderOpen(ctx, L"keyset", false), 0u);
  ASSERT_EQ(Login(ctx), 0u);
  ASSERT_EQ(Open(ctx, L"primary.key", false), 0u);
  uintptr_t length = 0;
  ASSERT_EQ(Length(ctx, &length), 0u);
  std::string data;
  ASSERT_EQ(Read(ctx, 0, length, &data), 0u);
  EXPECT_EQ(data, kPrimary);
  ASSERT_EQ(Close(ctx), 0u);

  std::vector<std::string> expected = OperationCalls(false, 2);  // FOLDER_OPEN
  for (int i = 0; i < 3; ++i) {                                  // OPEN, LENGTH, READ
    const std::vector<std::string> operation = OperationCalls(true, 3);
    expected.insert(expected.end(), operation.begin(), operation.end());
  }
  const std::vector<tokenemu::JournalEntry> journal = emu().Journal();
  std::vector<std::string> calls;
  for (const auto& entry : journal) calls.push_back(entry.call);
  EXPECT_EQ(calls, expected);

  // Every call succeeds, and every call of an operation uses the session that it opened.
  uint32_t session = 0;
  for (size_t i = 0; i < journal.size(); ++i) {
    const tokenemu::JournalEntry& entry = journal[i];
    SCOPED_TRACE("call " + std::to_string(i) + " " + entry.call);
    EXPECT_EQ(entry.rv, 0u);
    if (entry.call == "C_OpenSession") {
      session = entry.session;
      EXPECT_EQ(entry.slot, slot_);
    } else if (entry.session != 0) {
      EXPECT_EQ(entry.session, session);
    }
    if (entry.call == "C_Login") {
      EXPECT_EQ(entry.pinLength, std::string(kPin).size());
    }
  }
  for (const char* never : {"C_FindObjectsFinal", "C_Logout", "C_CloseAllSessions", "C_Initialize", "C_Finalize"}) {
    EXPECT_EQ(emu().Count(never), 0u) << never;
  }
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(FileFixture, ReadWithARefusedPinShowsItsBoxEveryTime) {
  void* ctx = Keyset(true);
  ASSERT_EQ(Open(ctx, L"primary.key", false), 0u);
  ASSERT_EQ(Login(ctx, kWrongPinW), 0u);
  emu().ClearJournal();
  const size_t boxesBefore = host().Boxes().size();
  host().ExpectBox(kStorePinRefusedText, kStorePinRefusedCaption);
  host().ExpectBox(kReadRefusedText, kBoxCaptionWarning);
  host().ExpectBox(kReadRefusedText, kBoxCaptionWarning);
  host().ExpectBox(kReadRefusedText, kBoxCaptionWarning);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    uintptr_t left = 0;
    EXPECT_EQ(Read(ctx, 0, 4, nullptr, &left), RDR_ERR_INVALID_PASSWD);
    EXPECT_EQ(left, 4u) << "the length is left as the host gave it";
  }
  EXPECT_EQ(emu().Count("C_Login"), 1u) << "a refused PIN is presented once";
  EXPECT_EQ(host().MissingBoxes(), 0u);
  std::vector<std::wstring> texts;
  for (size_t i = boxesBefore; i < host().Boxes().size(); ++i) {
    const tessel_test::ObservedBox& box = host().Boxes()[i];
    texts.push_back(box.text);
    EXPECT_FALSE(box.hasOwner);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  }
  EXPECT_EQ(texts, (std::vector<std::wstring>{kStorePinRefusedText, kReadRefusedText, kReadRefusedText,
                                               kReadRefusedText}));
  EXPECT_EQ(DebugLogFile::Count(L" Tessel_read: RDR_ERR_INVALID_PASSWD, Tessel error!"), 3u);

  // The other file handlers answer the refusal without a box of their own.
  EXPECT_EQ(Write(ctx, 0, "x"), RDR_ERR_INVALID_PASSWD);
  EXPECT_EQ(Chsize(ctx, 2), RDR_ERR_INVALID_PASSWD);
  EXPECT_EQ(Length(ctx, nullptr), RDR_ERR_INVALID_PASSWD);
  EXPECT_EQ(Unlink(ctx, L"primary.key"), RDR_ERR_INVALID_PASSWD);
  EXPECT_EQ(Content(L"primary.key"), kPrimary);

  // The right PIN is presented again at once.
  ASSERT_EQ(Login(ctx), 0u);
  std::string data;
  EXPECT_EQ(Read(ctx, 0, 100, &data), 0u);
  EXPECT_EQ(data, kPrimary);
  EXPECT_EQ(Unregister(ctx), 0u);
}

// A window station that no user sees (a service's): a box there would wait for ever, so none is
// shown and its caption and text go to the log. Wine 8 makes such stations: CreateWindowStationW
// without flags gives one whose UOI_FLAGS lack WSF_VISIBLE.
TEST_P(FileFixture, BoxesOnAStationNobodySeesGoToTheLog) {
  void* ctx = Keyset(true);
  ASSERT_EQ(Open(ctx, L"primary.key", false), 0u);
  ASSERT_EQ(Login(ctx, kWrongPinW), 0u);
  const size_t boxesBefore = host().Boxes().size();

  HWINSTA visible = GetProcessWindowStation();
  HWINSTA hidden = CreateWindowStationW(L"TesselHandlersHidden", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(hidden, nullptr);
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  ASSERT_TRUE(GetUserObjectInformationW(hidden, UOI_FLAGS, &flags, sizeof(flags), &needed));
  ASSERT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);
  ASSERT_TRUE(SetProcessWindowStation(hidden));

  uint32_t freePublic = 0;
  uint32_t freePrivate = 0;
  const bool memoryRead = emu().FreeMemory(slot_, &freePublic, &freePrivate);
  // A box in the middle of an operation (the refused PIN), one at the end of READ, and the
  // store's box at the end of a change of size.
  // Nothing may leave the test before the process is back on its own station.
  const uint32_t read = Read(ctx, 0, 4);
  const uint32_t loggedIn = Login(ctx);
  const uint32_t opened = Open(ctx, L"header.key", false);
  const uint32_t grown = Chsize(ctx, kHeader.size() + freePublic + 1);
  SetProcessWindowStation(visible);
  CloseWindowStation(hidden);

  ASSERT_TRUE(memoryRead);
  ASSERT_EQ(loggedIn, 0u);
  ASSERT_EQ(opened, 0u);
  EXPECT_EQ(read, RDR_ERR_INVALID_PASSWD);
  EXPECT_EQ(grown, SUP_ERR_PARAM);
  EXPECT_EQ(host().Boxes().size(), boxesBefore) << "a box was shown";
  const std::wstring line = L" MessageBox (not shown, no visible window station): ";
  for (const std::wstring& box : {std::wstring(kStorePinRefusedCaption) + L": " + kStorePinRefusedText,
                                  std::wstring(kBoxCaptionWarning) + L": " + kReadRefusedText,
                                  std::wstring(L"Ошибка 10.2: Не хватает места в открытой памяти токена!")}) {
    EXPECT_EQ(DebugLogFile::Count(line + box), 1u) << standin_host::Narrow(box);
  }
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(FileFixture, PrivateFileWithoutPinPublicFileWithoutLogin) {
  void* ctx = Keyset(false);
  emu().ClearJournal();
  std::string data;
  ASSERT_EQ(Open(ctx, L"header.key", false), 0u);
  ASSERT_EQ(Read(ctx, 0, 100, &data), 0u);
  EXPECT_EQ(data, kHeader);
  EXPECT_EQ(emu().Count("C_Login"), 0u) << "a public file is read without a login when no PIN is cached";
  ASSERT_EQ(Close(ctx), 0u);

  host().ExpectBox(kStoreNoPinText, kStoreNoPinCaption);
  EXPECT_EQ(Open(ctx, L"primary.key", false), RDR_ERR_NEED_PASSWD);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_open: Error RDR_ERR_NEED_PASSWD!"));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_open: pin-code is not cached"));

  // With the file open and the PIN dropped, each handler answers as the host expects of it.
  ASSERT_EQ(Login(ctx), 0u);
  ASSERT_EQ(Open(ctx, L"primary.key", false), 0u);
  ASSERT_EQ(Logout(ctx), 0u);
  emu().ClearJournal();
  const struct {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t status;
  } cases[] = {
      {"READ", [&] { return Read(ctx, 0, 4); }, SUP_ERR_PARAM},
      {"WRITE", [&] { return Write(ctx, 0, "x"); }, SUP_ERR_PARAM},
      {"CHSIZE", [&] { return Chsize(ctx, 2); }, SUP_ERR_PARAM},
      {"LENGTH", [&] { return Length(ctx, nullptr); }, SUP_ERR_PARAM},
      {"UNLINK", [&] { return Unlink(ctx, L"primary.key"); }, RDR_ERR_NEED_PASSWD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host().ExpectBox(kStoreNoPinText, kStoreNoPinCaption);
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(host().MissingBoxes(), 0u);
  }
  EXPECT_EQ(Content(L"primary.key"), kPrimary);
  EXPECT_EQ(emu().Count("C_Login"), 0u);
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(FileFixture, OpenFindsCreatesOrRefuses) {
  void* ctx = Keyset(true);
  const struct {
    const char* name;
    std::wstring file;
    size_t count;  // units the host counts; the buffer holds the whole text
    bool create;
    uint32_t status;
    const wchar_t* trace;
  } cases[] = {
      {"existing, create bit set", L"header.key", 10, true, 0, L" Tessel_open: for FileName: header.key:"},
      {"missing", L"absent.key", 10, false, RDR_ERR_FILE_NOT_FOUND, L" Tessel_open: Error RDR_ERR_FILE_NOT_FOUND!"},
      {"created public", L"header2.key", 11, true, 0, L" Tessel_open: for FileName: header2.key:"},
      {"created private", L"masks.key", 9, true, 0, L" Tessel_open: for FileName: masks.key:"},
      {"taken at its count", L"header.keyXYZ", 10, false, 0, L" Tessel_open: for FileName: header.key:"},
      {"zero inside the count", std::wstring(L"head\0er.key", 11), 11, true, SUP_ERR_PARAM,
       L" Tessel_open: SUP_ERR_PARAM, bad file name"},
      {"count of 0", L"header.key", 0, false, SUP_ERR_PARAM, L" Tessel_open: SUP_ERR_PARAM, bad file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DebugLogFile::Mark();
    Record r = RecordFor(READER_FUN_OPEN);
    GuardedBuffer text = GuardedBuffer::Text(c.file);
    uint32_t mode = c.create ? 0x8 : 0;
    r.Set("mode_bits", 32).SetPointer("mode", &mode).Set("name_length", c.count).SetPointer("name", text.Wide());
    r.Set("record_size", 99);
    EXPECT_EQ(Call(READER_FUN_OPEN, ctx, r), c.status);
    EXPECT_EQ(r.RecordSize(), 48u);
    EXPECT_TRUE(DebugLogFile::Contains(c.trace)) << standin_host::Narrow(DebugLogFile::Text());
    // The file opened is the one CLOSE names.
    DebugLogFile::Mark();
    ASSERT_EQ(Close(ctx), 0u);
    const std::wstring opened = c.status == 0 ? c.file.substr(0, c.count) : L"";
    EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_close: for file: TS00000000000001\\keyset\\" + opened + L": "));
  }
  EXPECT_EQ(Content(L"header.key"), kHeader) << "opening with the create bit leaves the file alone";
  bool isPrivate = true;
  std::string value = "x";
  ASSERT_TRUE(TokenFile(L"keyset", L"header2.key", &value, &isPrivate));
  EXPECT_FALSE(isPrivate);
  EXPECT_EQ(value, "");
  ASSERT_TRUE(TokenFile(L"keyset", L"masks.key", &value, &isPrivate));
  EXPECT_TRUE(isPrivate);
  EXPECT_FALSE(TokenFile(L"keyset", L"absent.key", nullptr));

  // Without a context there is nothing to open, and nothing to close.
  Record r = RecordFor(READER_FUN_OPEN);
  EXPECT_EQ(Call(READER_FUN_OPEN, nullptr, r), SUP_ERR_PARAM);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_open: Error!!!"));
  Record close = RecordFor(READER_FUN_CLOSE);
  EXPECT_EQ(Call(READER_FUN_CLOSE, nullptr, close), 0u);
  EXPECT_EQ(close.RecordSize(), 8u);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_close: ok, but why !?!"));
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(FileFixture, ReadLowersTheLengthByWhatItDelivered) {
  void* ctx = Keyset(true);
  StoreFile(ctx, L"ten.bin", "0123456789");
  ASSERT_EQ(Open(ctx, L"ten.bin", false), 0u);
  const struct {
    const char* name;
    uintptr_t offset;
    uintptr_t wanted;
    uint32_t status;
    uintptr_t left;
    std::string data;
  } cases[] = {
      {"whole file", 0, 10, 0, 0, "0123456789"},
      {"more than the file", 0, 25, 0, 15, "0123456789"},
      {"middle", 4, 3, 0, 0, "456"},
      {"over the end", 8, 5, 0, 3, "89"},
      {"last byte", 9, 1, 0, 0, "9"},
      {"at the end", 10, 1, SUP_ERR_PARAM, 1, ""},
      {"nothing", 0, 0, SUP_ERR_PARAM, 0, ""},
      {"offset beyond 31 bits", 0x80000000u, 1, SUP_ERR_PARAM, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = RecordFor(READER_FUN_READ);
    GuardedBuffer buffer(c.wanted);
    r.Set("offset", c.offset).Set("length", c.wanted).SetPointer("buffer", buffer.Data()).Set("record_size", 99);
    EXPECT_EQ(Call(READER_FUN_READ, ctx, r), c.status);
    EXPECT_EQ(r.RecordSize(), 32u);
    EXPECT_EQ(r.Get("length"), c.left);
    EXPECT_EQ(buffer.Content().substr(0, c.data.size()), c.data);
    // Past what was delivered the host's buffer is untouched.
    for (size_t i = c.data.size(); i < c.wanted; ++i) EXPECT_EQ(buffer.Data()[i], Record::kMarker) << i;
    EXPECT_TRUE(buffer.GuardIntact());
  }
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(FileFixture, WriteAndChsizeGrowAndShrinkTheFile) {
  void* ctx = Keyset(true);
  StoreFile(ctx, L"grow.bin", "abc");
  ASSERT_EQ(Open(ctx, L"grow.bin", false), 0u);
  const struct {
    const char* name;
    bool chsize;
    uintptr_t offset;  // WRITE's offset, or CHSIZE's new length
    std::string data;
    uintptr_t length;  // WRITE's length (data.size() unless set)
    uint32_t status;
    std::string content;
  } cases[] = {
      {"write past the end", false, 6, "xy", 2, 0, std::string("abc\0\0\0xy", 8)},
      {"write inside", false, 1, "B", 1, 0, std::string("aBc\0\0\0xy", 8)},
      {"write nothing", false, 0, "", 0, SUP_ERR_PARAM, std::string("aBc\0\0\0xy", 8)},
      {"write offset beyond 31 bits", false, 0x80000000u, "z", 1, SUP_ERR_PARAM, std::string("aBc\0\0\0xy", 8)},
      {"write length beyond 31 bits", false, 0, "z", 0x80000000u, SUP_ERR_PARAM, std::string("aBc\0\0\0xy", 8)},
      {"shrink", true, 2, "", 0, 0, "aB"},
      {"grow", true, 5, "", 0, 0, std::string("aB\0\0\0", 5)},
      {"same size", true, 5, "", 0, 0, std::string("aB\0\0\0", 5)},
      {"length beyond 31 bits", true, 0x80000000u, "", 0, SUP_ERR_PARAM, std::string("aB\0\0\0", 5)},
      {"to nothing", true, 0, "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = RecordFor(c.chsize ? READER_FUN_CHSIZE : READER_FUN_WRITE);
    GuardedBuffer data = GuardedBuffer::Bytes(c.data);
    if (c.chsize) {
      r.Set("new_length", c.offset);
    } else {
      r.Set("offset", c.offset).Set("length", c.length).SetPointer("buffer", data.Data());
    }
    emu().ClearJournal();
    EXPECT_EQ(Call(c.chsize ? READER_FUN_CHSIZE : READER_FUN_WRITE, ctx, r), c.status);
    EXPECT_EQ(r.RecordSize(), c.chsize ? 16u : 32u);
    if (!c.chsize) {
      EXPECT_EQ(r.Get("length"), c.status == 0 ? 0u : c.length);
    }
    if (c.status != 0 && (c.offset > 0x7FFFFFFF || c.length > 0x7FFFFFFF)) {
      EXPECT_EQ(emu().Count("C_GetSlotList"), 0u) << "refused before the token is asked";
    }
    EXPECT_EQ(Content(L"grow.bin"), c.content);
    uintptr_t length = 0;
    EXPECT_EQ(Length(ctx, &length), 0u);
    EXPECT_EQ(length, c.content.size());
  }
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_write: SUP_ERR_PARAM, Tessel error"));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_chsize: SUP_ERR_PARAM, Tessel error"));

  // Growing beyond the token's free public memory: the store's box, then SUP_ERR_PARAM.
  uint32_t freePublic = 0;
  uint32_t freePrivate = 0;
  ASSERT_TRUE(emu().FreeMemory(slot_, &freePublic, &freePrivate));
  host().ExpectBox(L"Не хватает места в открытой памяти токена!", L"Ошибка 10.2");
  EXPECT_EQ(Chsize(ctx, freePublic + 1), SUP_ERR_PARAM);
  EXPECT_EQ(host().MissingBoxes(), 0u);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_chsize: TESSEL_FILE_TOO_LONG, Tessel error"));
  uintptr_t length = 99;
  EXPECT_EQ(Length(ctx, &length), 0u);
  EXPECT_EQ(length, 0u) << "the file keeps its old length";
  EXPECT_EQ(Unregister(ctx), 0u);
}

// What the token refuses reaches the host as a failure, and nothing is left half done.
TEST_P(FileFixture, TokenFaultsSeenThroughTheHandlers) {
  void* ctx = Keyset(true);
  const size_t objectsBefore = emu().Objects(slot_).size();
  const size_t boxesBefore = host().Boxes().size();

  // A refused object creation: no container and no file comes into being, and none is open.
  emu().SetFault(tokenemu::Fault::CreateObjectFails, 0x5 /* CKR_GENERAL_ERROR */);
  EXPECT_EQ(FolderOpen(ctx, L"refused", true), SUP_ERR_PARAM);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_folder_open: SUP_ERR_PARAM, couldn't create new folder (Tessel error)"));
  EXPECT_EQ(Length(ctx, nullptr), SUP_ERR_PARAM) << "no container or file is open";
  ASSERT_EQ(FolderOpen(ctx, L"keyset", false), 0u);
  EXPECT_EQ(Open(ctx, L"new.key", true), SUP_ERR_PARAM);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_open: Error 2.0!!!"));
  EXPECT_EQ(Length(ctx, nullptr), SUP_ERR_PARAM) << "no file is open";
  EXPECT_EQ(emu().Objects(slot_).size(), objectsBefore);
  emu().ClearFaults();

  // A WRITE beyond the token's free public memory: the token refuses the value, the file keeps
  // its content and the host's length field stays as it gave it. WRITE shows no box.
  uint32_t freePublic = 0;
  uint32_t freePrivate = 0;
  ASSERT_TRUE(emu().FreeMemory(slot_, &freePublic, &freePrivate));
  ASSERT_EQ(Open(ctx, L"header.key", false), 0u);
  const std::string tooMuch(freePublic + 100, 'w');
  Record write = RecordFor(READER_FUN_WRITE);
  GuardedBuffer bytes = GuardedBuffer::Bytes(tooMuch);
  write.Set("offset", 0).Set("length", tooMuch.size()).SetPointer("buffer", bytes.Data());
  EXPECT_EQ(Call(READER_FUN_WRITE, ctx, write), SUP_ERR_PARAM);
  EXPECT_EQ(write.Get("length"), tooMuch.size());
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselWriteToFile: Couldn't write to file"));
  EXPECT_EQ(Content(L"header.key"), kHeader);
  EXPECT_EQ(host().Boxes().size(), boxesBefore) << "a box was shown";

  // The slot listing fails during READ: the host's buffer and length are left alone.
  emu().SetFault(tokenemu::Fault::SlotListFails, 0x30 /* CKR_DEVICE_ERROR */);
  Record read = RecordFor(READER_FUN_READ);
  GuardedBuffer buffer(8);
  read.Set("offset", 0).Set("length", 8).SetPointer("buffer", buffer.Data());
  EXPECT_EQ(Call(READER_FUN_READ, ctx, read), SUP_ERR_PARAM);
  EXPECT_EQ(read.Get("length"), 8u);
  EXPECT_EQ(buffer.Data()[0], Record::kMarker) << "nothing was delivered";
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselReadFromFile: Ошибка получения информации по токенам!"));
  EXPECT_EQ(emu().OpenSessionCount(), 0u);
  emu().ClearFaults();
  std::string data;
  EXPECT_EQ(Read(ctx, 0, 100, &data), 0u) << "the next READ reads again";
  EXPECT_EQ(data, kHeader);
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(FileFixture, LengthAndUnlinkAtTheEdges) {
  void* ctx = Keyset(true);
  // No file open: LENGTH fails and leaves the host's value.
  uintptr_t length = 0;
  EXPECT_EQ(Length(ctx, &length, 777), SUP_ERR_PARAM);
  EXPECT_EQ(length, 777u);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_length: get: 777"));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_length: SUP_ERR_PARAM, Tessel error"));

  StoreFile(ctx, L"a.bin", "a-content-7Qp");
  StoreFile(ctx, L"b.bin", "b-content-3Zr");
  const struct {
    const char* name;
    std::wstring text;
    size_t count;
    uint32_t status;
    const wchar_t* gone;  // the file deleted, if any
  } cases[] = {
      {"missing file", L"absent.key", 10, SUP_ERR_PARAM, nullptr},
      {"zero inside the count", std::wstring(L"a.b\0in", 6), 6, SUP_ERR_PARAM, nullptr},
      {"count of 0", L"a.bin", 0, SUP_ERR_PARAM, nullptr},
      {"taken at its count", L"b.binary", 5, 0, L"b.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = RecordFor(READER_FUN_UNLINK);
    GuardedBuffer text = GuardedBuffer::Text(c.text);
    r.Set("name_length", c.count).SetPointer("name", text.Wide()).Set("record_size", 99);
    EXPECT_EQ(Call(READER_FUN_UNLINK, ctx, r), c.status);
    EXPECT_EQ(r.RecordSize(), 32u);
    if (c.gone != nullptr) {
      EXPECT_FALSE(TokenFile(L"keyset", c.gone, nullptr));
    }
  }
  EXPECT_TRUE(TokenFile(L"keyset", L"a.bin", nullptr));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_unlink: SUP_ERR_PARAM, Tessel file delete error"));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_unlink: for file: TS00000000000001\\keyset\\b.bin: "));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_unlink: ok, file is deleted"));

  // Deleting the open file leaves it open by name; reading it then finds nothing.
  ASSERT_EQ(Open(ctx, L"a.bin", false), 0u);
  EXPECT_EQ(Unlink(ctx, L"a.bin"), 0u);
  EXPECT_FALSE(TokenFile(L"keyset", L"a.bin", nullptr));
  EXPECT_EQ(Read(ctx, 0, 1), SUP_ERR_PARAM);
  DebugLogFile::Mark();
  EXPECT_EQ(Close(ctx), 0u);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_close: for file: TS00000000000001\\keyset\\a.bin: "));
  EXPECT_EQ(Unregister(ctx), 0u);
}

// The log holds byte counts and whether a PIN is cached, never a PIN or a file's content.
TEST_P(FileFixture, NoPinAndNoFileContentInTheLog) {
  const std::string key = "KEY-material-Zx81";
  Secret(L"KEY-material-Zx81");
  void* ctx = OpenContainer(L"secret");
  StoreFile(ctx, L"primary.key", key);
  ASSERT_EQ(Open(ctx, L"primary.key", false), 0u);
  std::string data;
  ASSERT_EQ(Read(ctx, 0, 100, &data), 0u);
  ASSERT_EQ(data, key);
  Record connect = RecordFor(SUPSYS_FUN_CONNECT);
  ASSERT_EQ(Call(SUPSYS_FUN_CONNECT, ctx, connect), 0u);
  ASSERT_EQ(Write(ctx, 4, key), 0u);
  ASSERT_EQ(Close(ctx), 0u);
  EXPECT_EQ(Unregister(ctx), 0u);
  const std::wstring log = DebugLogFile::Text();
  EXPECT_NE(log.find(L" Tessel_read: ok"), std::wstring::npos);
  EXPECT_EQ(log.find(kPinW), std::wstring::npos);
  EXPECT_EQ(log.find(L"KEY-material"), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Build, FileFixture, ::testing::Values(BuildUnderTest()), BuildName);

}  // namespace
}  // namespace handler_test
