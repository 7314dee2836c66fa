// Files of the file readers: OPEN, CLOSE, READ, WRITE, CHSIZE, LENGTH and UNLINK on real files
// of a folder below the root, and the Windows failures they answer with.
#include <windows.h>

#include <string>

#include "filereader_fixture.h"
#include "testfiles.h"

namespace filereader_test {
namespace {

class FilesTest : public FileReaderTest {
 protected:
  // Each test starts with one HDIMAGE context whose folder keys.000 is created below the local
  // root, so plain file names land inside it.
  void SetUp() override {
    FileReaderTest::SetUp();
    context_ = Register();
    ASSERT_NE(context_, nullptr);
    ASSERT_EQ(FolderOpen(context_, L"keys.000", kCreate), 0u);
  }

  // The real path of a name opened through context_ while keys.000 is its open folder.
  static std::wstring InFolder(const std::wstring& name) { return LocalRoot() + L"\\keys.000\\" + name; }

  void* context_ = nullptr;
};

// Splits a 64-bit count of 100-nanosecond units into FILETIME's two halves. For example,
// 0x0000000100000005 gives high 1 and low 5, and ValueOf joins them back.
FILETIME FileTimeOf(uint64_t value) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(value);
  t.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return t;
}

uint64_t ValueOf(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The current time in the same units as the file times read back.
uint64_t Now() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return ValueOf(t);
}

TEST_F(FilesTest, WrittenBytesComeBackThroughLengthAndRead) {
  ASSERT_EQ(Open(context_, L"header.key", kRead | kWrite | kCreate), 0u);
  // Starts at 99, so the test can see that Write set it.
  uintptr_t left = 99;
  EXPECT_EQ(Write(context_, 0, "0123456789", &left), 0u);
  EXPECT_EQ(left, 0u) << "every byte written";
  uintptr_t length = 0;
  EXPECT_EQ(Length(context_, &length), 0u);
  EXPECT_EQ(length, 10u);
  std::string bytes;
  // Asks 100 bytes of a 10-byte file: 10 are delivered, 90 are not, and the status is still 0.
  EXPECT_EQ(Read(context_, 0, 100, &bytes, &left), 0u);
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(left, 90u) << "the bytes not delivered";
  EXPECT_EQ(Close(context_), 0u);
  EXPECT_EQ(FileText(InFolder(L"header.key")), "0123456789");
}

TEST_F(FilesTest, ReadsAtAndPastTheEndOfTheFile) {
  const std::string sixty(60, 'k');
  ASSERT_TRUE(PutFile(InFolder(L"sixty.key"), sixty));
  ASSERT_EQ(Open(context_, L"sixty.key", kRead), 0u);
  const struct {
    uintptr_t offset;
    uintptr_t length;
    uintptr_t left;
  } cases[] = {{0, 100, 40}, {10, 20, 0}, {50, 10, 0}, {60, 10, 10}, {100, 10, 10}, {0, 0, 0}, {0x7FFFFFFF, 5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
    std::string bytes;
    uintptr_t left = 0;
    EXPECT_EQ(Read(context_, c.offset, c.length, &bytes, &left), 0u);
    EXPECT_EQ(left, c.left);
    // The bytes delivered number length minus left, all 'k': 60 of them in the first row.
    EXPECT_EQ(bytes, std::string(c.length - c.left, 'k'));
  }
}

TEST_F(FilesTest, WriteBeyondTheEndExtendsTheFile) {
  ASSERT_TRUE(PutFile(InFolder(L"grow.key"), "abc"));
  ASSERT_EQ(Open(context_, L"grow.key", kWrite), 0u);
  uintptr_t left = 9;
  // Offset 10 on a 3-byte file leaves bytes 3 to 9 as zeros, and the file grows to 12 bytes.
  EXPECT_EQ(Write(context_, 10, "XY", &left), 0u);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(Close(context_), 0u);
  EXPECT_EQ(FileText(InFolder(L"grow.key")), std::string("abc") + std::string(7, '\0') + "XY");
}

TEST_F(FilesTest, ChsizeSetsTheExactLength) {
  const std::string content = "abcdefghijklmnopqrst";
  const struct {
    uintptr_t size;
    std::string result;
  } cases[] = {
      {0, ""},
      {5, "abcde"},
      {20, content},
      {30, content + std::string(10, '\0')},
  };
  // Shrinking cuts the tail, 20 keeps the file as it is, and 30 appends ten zero bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    // The file is rewritten and reopened for every row, so each size starts from the same 20
    // bytes.
    ASSERT_TRUE(PutFile(InFolder(L"size.key"), content));
    ASSERT_EQ(Open(context_, L"size.key", kRead | kWrite), 0u);
    EXPECT_EQ(Chsize(context_, c.size), 0u);
    uintptr_t length = 99;
    EXPECT_EQ(Length(context_, &length), 0u);
    EXPECT_EQ(length, c.size);
    EXPECT_EQ(Close(context_), 0u);
    EXPECT_EQ(FileText(InFolder(L"size.key")), c.result);
  }
}

TEST_F(FilesTest, OpenFollowsItsModeWord) {
  const struct {
    const char* name;
    bool exists;
    uint32_t mode;
    uint32_t openStatus;
    uint32_t readStatus;   // READ of one byte afterwards
    uint32_t writeStatus;  // WRITE of one byte afterwards
    std::string content;   // the file afterwards; "-" when it must not exist
  } cases[] = {
      {"create empties an existing file", true, kRead | kWrite | kCreate, 0, 0, 0, "w"},
      {"create makes a missing file", false, kWrite | kCreate, 0, SUP_ERR_RIGHTS, 0, "w"},
      {"open without create of a missing file", false, kRead | kWrite, RDR_ERR_FILE_NOT_FOUND, RDR_ERR_NO_FILE,
       RDR_ERR_NO_FILE, "-"},
      {"read only refuses a write", true, kRead, 0, 0, SUP_ERR_RIGHTS, "old content"},
      {"neither read nor write", true, 0, 0, SUP_ERR_RIGHTS, SUP_ERR_RIGHTS, "old content"},
      {"other bits are not read", true, kRead | 0xFFFFFFF4, 0, 0, SUP_ERR_RIGHTS, "old content"},
  };
  // In the last row the mode is 0xFFFFFFF5: kRead is set, kWrite and kCreate are clear, and the
  // other set bits change nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from a deleted file, so no content from an earlier row can leak in.
    ASSERT_TRUE(tessel_test::DeletePath(InFolder(L"mode.key")));
    if (c.exists) {
      ASSERT_TRUE(PutFile(InFolder(L"mode.key"), "old content"));
    }
    // Without kCreate, a missing file is not found, and the later calls then answer that no file
    // is open.
    EXPECT_EQ(Open(context_, L"mode.key", c.mode), c.openStatus);
    std::string bytes;
    // The write comes before the read, so in the first row the byte read back is the 'w' just
    // written over the emptied file.
    EXPECT_EQ(Write(context_, 0, "w"), c.writeStatus);
    EXPECT_EQ(Read(context_, 0, 1, &bytes), c.readStatus);
    // CLOSE answers 0 even when OPEN failed and nothing is open.
    EXPECT_EQ(Close(context_), 0u);
    bool exists = false;
    const std::string content = FileText(InFolder(L"mode.key"), &exists);
    // A file that does not exist afterwards is compared as "-".
    EXPECT_EQ(exists ? content : "-", c.content);
  }
}

TEST_F(FilesTest, WithoutAFolderFilesLiveInTheRoot) {
  // With the folder closed, names resolve against the local root itself.
  ASSERT_EQ(FolderClose(context_), 0u);
  ASSERT_EQ(Open(context_, L"root.key", kWrite | kCreate), 0u);
  ASSERT_EQ(Write(context_, 0, "in the root"), 0u);
  ASSERT_EQ(Close(context_), 0u);
  EXPECT_EQ(FileText(LocalRoot() + L"\\root.key"), "in the root");
  // UNLINK also resolves against the root while no folder is open.
  EXPECT_EQ(Unlink(context_, L"root.key"), 0u);
  EXPECT_FALSE(Exists(LocalRoot() + L"\\root.key"));
}

TEST_F(FilesTest, FileCallsWithoutAnOpenFile) {
  // Runs the same checks before any OPEN and after one that failed, so a failed OPEN must leave no
  // file behind.
  for (bool afterFailedOpen : {false, true}) {
    SCOPED_TRACE(afterFailedOpen ? "after a failed OPEN" : "before any OPEN");
    if (afterFailedOpen) {
      ASSERT_EQ(Open(context_, L"missing.key", kRead), RDR_ERR_FILE_NOT_FOUND);
    }
    // CLOSE with nothing open still answers success.
    EXPECT_EQ(Close(context_), 0u);
    // The helpers accept null output pointers; only the status matters here.
    EXPECT_EQ(Read(context_, 0, 4, nullptr), RDR_ERR_NO_FILE);
    EXPECT_EQ(Write(context_, 0, "data"), RDR_ERR_NO_FILE);
    EXPECT_EQ(Chsize(context_, 0), RDR_ERR_NO_FILE);
    EXPECT_EQ(Length(context_, nullptr), RDR_ERR_NO_FILE);
  }
  ASSERT_EQ(Open(context_, L"once.key", kRead | kWrite | kCreate), 0u);
  EXPECT_EQ(Close(context_), 0u);
  EXPECT_EQ(Length(context_, nullptr), RDR_ERR_NO_FILE) << "CLOSE forgets the file";
  // A second CLOSE in a row also answers 0.
  EXPECT_EQ(Close(context_), 0u);
}

// A name from the host must not reach outside its folder.
TEST_F(FilesTest, FileNamesThatLeaveTheFolderAreRefused) {
  // A file one level above keys.000, which a name escaping the folder could reach.
  ASSERT_TRUE(PutFile(LocalRoot() + L"\\outside.key", "keep me"));
  const struct {
    const wchar_t* name;
    uintptr_t length;  // 0: the text's own length
  } refused[] = {
      {L"", 0},         {L".", 0},          {L"..", 0},     {L"..\\outside.key", 0}, {L"../outside.key", 0},
      {L"sub/x.key", 0}, {L"C:outside.key", 0}, {L"x:stream", 0}, {L"a\x01" L"b", 0},  {L"tab\t", 0},
      {L"abc", 4},  // the terminator counted in
      {L"NUL", 0},  {L"con.key", 0}, {L"Aux .txt", 0}, {L"com1", 0}, {L"LPT9.key", 0}, {L"conout$", 0},
      // Superscript one, two and three: ports as well.
      {L"COM\u00B9", 0}, {L"com\u00B2.key", 0}, {L"Com\u00B3 ", 0}, {L"LPT\u00B9", 0}, {L"lpt\u00B2.txt", 0},
      {L"LPT\u00B3.key", 0},
  };
  for (const auto& c : refused) {
    // A length of 0 in the table means the text's own length, so "abc" with 4 is the one row whose
    // length differs.
    const uintptr_t length = c.length ? c.length : std::wcslen(c.name);
    SCOPED_TRACE(Narrow(c.name) + " length " + std::to_string(length));
    EXPECT_EQ(OpenUnits(context_, c.name, length, kRead | kWrite | kCreate), SUP_ERR_PARAM);
    EXPECT_EQ(UnlinkUnits(context_, c.name, length), SUP_ERR_PARAM);
    // A refused OPEN must leave no file open.
    EXPECT_EQ(Length(context_, nullptr), RDR_ERR_NO_FILE) << "no file opened";
  }
  EXPECT_EQ(FileText(LocalRoot() + L"\\outside.key"), "keep me");
  // No refused name may have made an entry in the folder.
  EXPECT_TRUE(Entries(LocalRoot() + L"\\keys.000").empty());

  // These names sit close to the refused ones but must still work: leading dots, several dots,
  // blanks, non-ASCII letters, a device name with extra letters, port 10, superscript four, and
  // two superscript ones.
  for (const wchar_t* name : {L"Ключ.key", L"name with blanks.key", L"..key", L"a.b.c", L"console.key", L"com10",
                              L"COM\u2074.key", L"lpt\u00B9\u00B9"}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(Open(context_, name, kWrite | kCreate), 0u);
    EXPECT_EQ(Close(context_), 0u);
    // The name appears unchanged below keys.000.
    EXPECT_TRUE(Exists(InFolder(name)));
    EXPECT_EQ(Unlink(context_, name), 0u);
    EXPECT_FALSE(Exists(InFolder(name)));
  }
}

// Larger values would be cut to 32 bits: 0x100000005 would become 5.
TEST_F(FilesTest, OffsetsAndLengthsAbove0x7FFFFFFFAreRefused) {
  ASSERT_TRUE(PutFile(InFolder(L"limit.key"), "0123456789"));
  ASSERT_EQ(Open(context_, L"limit.key", kRead | kWrite), 0u);
  // One past 0x7FFFFFFF, the largest offset the READ test above still accepts.
  constexpr uintptr_t kTooFar = 0x80000000u;
  // With 32-bit fields (x86) nothing wraps; the largest value stands in.
  constexpr uintptr_t kWraps =
      sizeof(uintptr_t) > 4 ? static_cast<uintptr_t>((uint64_t(1) << 32) + 5) : static_cast<uintptr_t>(0xFFFFFFFFu);
  std::string bytes;
  const struct {
    const char* name;
    uint32_t code;
    uintptr_t offset;
    uintptr_t length;
  } cases[] = {
      {"READ offset", READER_FUN_READ, kTooFar, 1},   {"READ length", READER_FUN_READ, 0, kTooFar},
      {"READ wrapping offset", READER_FUN_READ, kWraps, 1},
      {"WRITE offset", READER_FUN_WRITE, kTooFar, 1}, {"WRITE length", READER_FUN_WRITE, 0, kTooFar},
      {"WRITE wrapping offset", READER_FUN_WRITE, kWraps, 1},
      {"CHSIZE", READER_FUN_CHSIZE, kTooFar, 0},      {"CHSIZE wrapping", READER_FUN_CHSIZE, kWraps, 0},
  };
  // The records are built here instead of through Read and Write, so a length of 0x80000000 can go
  // with a buffer of one byte. The handler must refuse before it touches the buffer.
  unsigned char buffer[1] = {'!'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = RecordFor(c.code);
    if (c.code == READER_FUN_CHSIZE) {
      r.Set("new_length", c.offset);
    } else {
      r.Set("offset", c.offset).Set("length", c.length).SetPointer("buffer", buffer);
    }
    // Every case must be refused with the parameter error.
    EXPECT_EQ(Call(c.code, context_, r), SUP_ERR_PARAM);
    // Only READ and WRITE records carry a length field, and a refusal must hand it back unchanged.
    if (r.Has("length")) {
      EXPECT_EQ(r.Get("length"), c.length);
    }
  }
  EXPECT_EQ(Close(context_), 0u);
  // None of the refused calls may have changed the file.
  EXPECT_EQ(FileText(InFolder(L"limit.key")), "0123456789");
}

// A length of 4 GiB or more does not fit the host's answer: all bits set say so.
TEST_F(FilesTest, LengthOfAFileOf4GiBOrMoreIsAllBitsSet) {
  {
    HANDLE file = CreateFileW(InFolder(L"huge.key").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    // 4 GiB plus 16 bytes. Setting the end of file gives that length without writing any bytes.
    end.QuadPart = (int64_t(1) << 32) + 16;
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    // The handle is closed before the assertion, so a failure leaves no handle open on the file.
    CloseHandle(file);
    ASSERT_TRUE(sized);
  }
  ASSERT_EQ(Open(context_, L"huge.key", kRead), 0u);
  uintptr_t length = 0;
  EXPECT_EQ(Length(context_, &length), 0u);
  // The answer must be all bits set, not 16, which the low 32 bits alone would give.
  EXPECT_EQ(length, ~uintptr_t(0));
  EXPECT_EQ(Close(context_), 0u);
}

// Only a file opened for writing gets the close time. (Wine reports a file's status-change
// time as its creation time, so whether CLOSE keeps the creation time cannot be seen here.)
TEST_F(FilesTest, CloseStampsOnlyFilesOpenedForWriting) {
  const uint64_t old = ValueOf(FileTimeOf(0x01C0000000000000ull));  // in 2001
  // For each mode, the file is rewritten and its creation, access and write times are all set to
  // `old` before OPEN.
  for (uint32_t mode : {kRead, kWrite, kRead | kWrite}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_TRUE(PutFile(InFolder(L"times.key"), "content"));
    {
      HANDLE file = CreateFileW(InFolder(L"times.key").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      const FILETIME t = FileTimeOf(old);
      ASSERT_TRUE(SetFileTime(file, &t, &t, &t));
      CloseHandle(file);
    }
    ASSERT_EQ(Open(context_, L"times.key", mode), 0u);
    // before and after bracket only the CLOSE, so a write time between them, within the slack, can
    // only be the close time.
    const uint64_t before = Now();
    ASSERT_EQ(Close(context_), 0u);
    const uint64_t after = Now();
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(InFolder(L"times.key").c_str(), GetFileExInfoStandard, &data));
    const uint64_t written = ValueOf(data.ftLastWriteTime);
    const uint64_t accessed = ValueOf(data.ftLastAccessTime);
    // A mode with kWrite gets both times set; kRead alone must keep the old ones.
    if (mode & kWrite) {
      // Both times are the close time, give or take the file system's resolution.
      constexpr uint64_t kSlack = 20000000;  // 2 s
      EXPECT_GE(written + kSlack, before);
      EXPECT_LE(written, after + kSlack);
      EXPECT_EQ(accessed, written);
    } else {
      EXPECT_EQ(written, old);
      EXPECT_EQ(accessed, old);
    }
  }
}

TEST_F(FilesTest, UnlinkDeletesAndMapsItsFailures) {
  // A second context on the same folder holds the file open for one row. Mode 0 opens keys.000
  // without creating it, since SetUp already made it.
  void* other = Duplicate(context_);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(FolderOpen(other, L"keys.000", 0), 0u);
  enum class Setup { File, Missing, OpenInOtherContext, ReadOnly };
  const struct {
    const char* name;
    Setup setup;
    uint32_t status;
  } cases[] = {
      {"a file", Setup::File, 0},
      {"a missing file", Setup::Missing, RDR_ERR_FILE_NOT_FOUND},
      {"a file another context holds open", Setup::OpenInOtherContext, SUP_ERR_CONNECT},
      {"a read-only file", Setup::ReadOnly, SUP_ERR_RIGHTS},
  };
  const std::wstring path = InFolder(L"gone.key");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup != Setup::Missing) {
      ASSERT_TRUE(PutFile(path, "bytes"));
    }
    if (c.setup == Setup::OpenInOtherContext) {
      ASSERT_EQ(Open(other, L"gone.key", kRead | kWrite), 0u);
    }
    if (c.setup == Setup::ReadOnly) {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    Record r = RecordFor(READER_FUN_UNLINK);
    // Built by hand so as to pass a record_size of 40, which the answer must set back to 32; 8 is
    // the length of "gone.key".
    r.Set("name_length", 8).SetPointer("name", L"gone.key").Set("record_size", 40);
    EXPECT_EQ(Call(READER_FUN_UNLINK, context_, r), c.status);
    EXPECT_EQ(r.RecordSize(), 32u);
    // The file remains only when UNLINK failed on a file that was there.
    EXPECT_EQ(Exists(path), c.status != 0 && c.setup != Setup::Missing);
    // Closes the other context's file if it has one; with none open, CLOSE answers 0.
    EXPECT_EQ(Close(other), 0u);
    // The read-only attribute is cleared first, since it would block the deletion.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(tessel_test::DeletePath(path));
  }
}

TEST_F(FilesTest, SharingFollowsTheOpenModeOfOtherHandles) {
  const std::wstring path = InFolder(L"shared.key");
  ASSERT_TRUE(PutFile(path, "shared"));
  // Two contexts may hold the same file for reading and writing.
  void* other = Duplicate(context_);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(FolderOpen(other, L"keys.000", 0), 0u);
  ASSERT_EQ(Open(context_, L"shared.key", kRead | kWrite), 0u);
  // Both contexts ask for read and write, and both opens succeed.
  EXPECT_EQ(Open(other, L"shared.key", kRead | kWrite), 0u);
  EXPECT_EQ(Close(other), 0u);
  EXPECT_EQ(Close(context_), 0u);

  // A handle that shares nothing locks every context out.
  HANDLE exclusive = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // While the handle with share mode 0 is open, OPEN answers the connection error.
  EXPECT_EQ(Open(context_, L"shared.key", kRead), SUP_ERR_CONNECT);
  EXPECT_EQ(Length(context_, nullptr), RDR_ERR_NO_FILE) << "a failed OPEN leaves no file open";
  CloseHandle(exclusive);
  // Once that handle is closed, the same OPEN succeeds.
  EXPECT_EQ(Open(context_, L"shared.key", kRead), 0u);
  EXPECT_EQ(Close(context_), 0u);
}

TEST_F(FilesTest, ImmutableFilesAndFoldersAreAccessDenied) {
  const std::wstring path = InFolder(L"frozen.key");
  ASSERT_TRUE(PutFile(path, "frozen"));
  {
    Immutable frozen(path);
    // Machines where chattr fails skip the test. The later freezes assert success, because this
    // one worked.
    if (!frozen.ok()) GTEST_SKIP() << "chattr +i is not available to this test";
    EXPECT_EQ(Open(context_, L"frozen.key", kRead | kWrite), SUP_ERR_RIGHTS);
    EXPECT_EQ(Open(context_, L"frozen.key", kRead | kWrite | kCreate), SUP_ERR_RIGHTS);
    // A frozen file still opens for reading alone, and its bytes read back.
    EXPECT_EQ(Open(context_, L"frozen.key", kRead), 0u);
    std::string bytes;
    EXPECT_EQ(Read(context_, 0, 6, &bytes), 0u);
    EXPECT_EQ(bytes, "frozen");
    EXPECT_EQ(Close(context_), 0u);
  }
  // Nothing may have changed the frozen file.
  EXPECT_EQ(FileText(path), "frozen");

  // A file frozen while it is open for writing cannot take the close time: CLOSE answers that
  // failure and still closes the file.
  ASSERT_EQ(Open(context_, L"frozen.key", kRead | kWrite), 0u);
  {
    Immutable frozen(path);
    ASSERT_TRUE(frozen.ok());
    // The close time cannot be set on the frozen file, so CLOSE answers the rights error.
    EXPECT_EQ(Close(context_), SUP_ERR_RIGHTS);
    // The file is no longer open in the context even so.
    EXPECT_EQ(Length(context_, nullptr), RDR_ERR_NO_FILE);
  }
  // The freeze has ended here, and deletion succeeds only if CLOSE let go of its handle.
  EXPECT_TRUE(DeleteFileW(path.c_str())) << "no handle left behind, error " << GetLastError();
  {
    // The context's folder is closed before the root itself is frozen.
    ASSERT_EQ(FolderClose(context_), 0u);
    Immutable root(LocalRoot());
    ASSERT_TRUE(root.ok());
    // A folder cannot be created below a frozen root, and nothing may be left behind.
    EXPECT_EQ(FolderOpen(context_, L"new", kCreate), SUP_ERR_RIGHTS);
    EXPECT_FALSE(Exists(LocalRoot() + L"\\new"));
  }
}

}  // namespace
}  // namespace filereader_test
