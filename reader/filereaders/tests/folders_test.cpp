// Folders of the file readers: the folder-name rule, opening, creating, closing and clearing
// the directories below the root.
#include <windows.h>

#include <string>

#include "filereader_fixture.h"
#include "testfiles.h"

namespace filereader_test {
namespace {

// Fixture that registers one reader context per test. Every test drives the reader through that
// context against the fixture's local root, which the tests expect to be empty when they start.
class FoldersTest : public FileReaderTest {
 protected:
  // The base fixture's setup runs first. If the ASSERT below fails, gtest skips the test body, so
  // no test ever runs with a null context.
  void SetUp() override {
    FileReaderTest::SetUp();
    context_ = Register();
    ASSERT_NE(context_, nullptr);
  }

  // Where OPEN puts a file now: tells which folder is open, if any.
  std::wstring WhereFilesGo() {
    // Creates probe.key through the reader's OPEN, then searches the disk for it. The name of the
    // subfolder that holds it is returned, or "<root>", or an empty string if it is found nowhere.
    // A failed OPEN gets its own text, so it cannot pass for any of these.
    if (Open(context_, L"probe.key", kWrite | kCreate) != 0) return L"<OPEN failed>";
    // The file is closed before the search. Unlink below then removes it by the same relative
    // name, from whichever folder is open.
    Close(context_);
    std::wstring where;
    for (const std::wstring& folder : Entries(LocalRoot())) {
      if (Exists(LocalRoot() + L"\\" + folder + L"\\probe.key")) where = folder;
    }
    // This runs after the subfolder loop, so a probe found at the root overrides a subfolder
    // match.
    if (Exists(LocalRoot() + L"\\probe.key")) where = L"<root>";
    Unlink(context_, L"probe.key");
    return where;
  }

  // Null until SetUp. It is shared by every step of a test and passed raw to each reader call.
  void* context_ = nullptr;
};

// Names that pass the rule reach the disk and fail with RDR_ERR_FILE_NOT_FOUND, because mode 0
// does not create and the root is empty. Names that break it get SUP_ERR_PARAM. The cases allow up
// to 12 units of ASCII letters, digits, '-' and a single dot. "abc.def" passes while "abc.defg"
// fails, and non-ASCII letters and digits are refused.
TEST_F(FoldersTest, TheFolderNameRuleCountsExactlyTheUnitsGiven) {
  // An open of a name that passes the rule finds nothing in the empty root.
  const struct {
    const wchar_t* name;
    // Because 0 stands for wcslen, no case here can pass an explicit length of zero. The empty
    // name is covered by a later test.
    uintptr_t length;  // 0: the text's own length
    uint32_t status;
  } cases[] = {
      {L"Abc-1.KEY", 0, RDR_ERR_FILE_NOT_FOUND},
      {L"abcdefghij.k", 0, RDR_ERR_FILE_NOT_FOUND},
      {L"abcdefghijkl", 0, RDR_ERR_FILE_NOT_FOUND},
      {L"0123-xyz.a1", 0, RDR_ERR_FILE_NOT_FOUND},
      {L"abcdefghijklm", 0, SUP_ERR_PARAM},  // 13 characters
      {L"abc.defg", 0, SUP_ERR_PARAM},
      {L"abc.defg", 7, RDR_ERR_FILE_NOT_FOUND},  // "abc.def"
      {L"a.b.c", 0, SUP_ERR_PARAM},
      {L"a..", 0, SUP_ERR_PARAM},
      {L"..", 0, SUP_ERR_PARAM},
      {L"a b", 0, SUP_ERR_PARAM},
      {L"a_b", 0, SUP_ERR_PARAM},
      {L"a\\b", 0, SUP_ERR_PARAM},
      {L"a/b", 0, SUP_ERR_PARAM},
      {L"Ключ", 0, SUP_ERR_PARAM},       // letters, but not ASCII letters
      {L"caf\u00e9", 0, SUP_ERR_PARAM},
      {L"key\uff11", 0, SUP_ERR_PARAM},  // a fullwidth digit
      {L"key\u00b2", 0, SUP_ERR_PARAM},  // a superscript digit
      {L"abc", 4, SUP_ERR_PARAM},         // the terminator counted in
      {L"abc\u0416", 3, RDR_ERR_FILE_NOT_FOUND},  // what lies past the length is not read
      {L"abcdefghijklm", 12, RDR_ERR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // For {"abc.defg", 7} the rule sees only "abc.def". For {"abc", 4} the terminating zero unit
    // is counted in and fails the rule.
    const uintptr_t length = c.length ? c.length : std::wcslen(c.name);
    SCOPED_TRACE(Narrow(c.name) + " length " + std::to_string(length));
    EXPECT_EQ(FolderOpenUnits(context_, c.name, length, 0), c.status);
  }
  // Confirms that even the names which passed the rule left nothing behind in the root.
  EXPECT_TRUE(Entries(LocalRoot()).empty());
}

// Each case builds what lies at keys.000, sends a raw FOLDER_OPEN record, and checks three things:
// the status, the size written back, and where OPEN now puts files. The path is then cleared so
// the next case starts with nothing there.
TEST_F(FoldersTest, OpenAndCreateDecideByWhatLiesAtThePath) {
  enum class Setup { Nothing, Folder, HiddenFolder, SystemFolder, File };
  const struct {
    const char* name;
    Setup setup;
    uint32_t mode;
    uint32_t status;
  } cases[] = {
      {"open of a missing folder", Setup::Nothing, 0, RDR_ERR_FILE_NOT_FOUND},
      {"open of a folder", Setup::Folder, kRead | kWrite, 0},
      {"open of a hidden folder", Setup::HiddenFolder, 0, RDR_ERR_FILE_NOT_FOUND},
      {"open of a system folder", Setup::SystemFolder, 0, RDR_ERR_FILE_NOT_FOUND},
      {"open of a file", Setup::File, 0, RDR_ERR_FILE_NOT_FOUND},
      {"create of a new folder", Setup::Nothing, kCreate, 0},
      {"create of an existing folder", Setup::Folder, kCreate, RDR_ERR_FILE_EXIST},
      {"create over a hidden folder", Setup::HiddenFolder, kCreate, RDR_ERR_FILE_EXIST},
      {"create over a file", Setup::File, kCreate, RDR_ERR_FILE_EXIST},
  };
  const std::wstring path = LocalRoot() + L"\\keys.000";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup == Setup::File) {
      ASSERT_TRUE(PutFile(path, "not a folder"));
    } else if (c.setup != Setup::Nothing) {
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
      // The results are not checked. Per the cases, hidden and system folders count as missing for
      // an open but as existing for a create.
      if (c.setup == Setup::HiddenFolder) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
      if (c.setup == Setup::SystemFolder) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_SYSTEM);
    }
    Record r = RecordFor(READER_FUN_FOLDER_OPEN);
    // A local copy, because the record carries a pointer to the mode word rather than the value.
    uint32_t mode = c.mode;
    // The declared size of 48 exceeds the FOLDER_OPEN layout. The handler must overwrite it with
    // its own size, 40 on x64, which the next check expects.
    r.Set("name_length", 8).SetPointer("name", L"keys.000").SetPointer("mode", &mode).Set("record_size", 48);
    EXPECT_EQ(Call(READER_FUN_FOLDER_OPEN, context_, r), c.status);
    EXPECT_EQ(r.RecordSize(), 40u);
    // After a refused open, no folder is open, so the probe lands in the root.
    EXPECT_EQ(WhereFilesGo(), c.status == 0 ? L"keys.000" : L"<root>");
    // Only this setup leaves the path empty beforehand. In the others, the test itself made
    // whatever is found there.
    if (c.setup == Setup::Nothing) {
      EXPECT_EQ(IsFolder(path), c.status == 0) << "only a create makes the folder";
    }
    FolderClose(context_);
    // Attributes are reset before deletion. The ASSERT stops the loop, because a leftover entry
    // would change the outcome of every later case.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(tessel_test::DeletePath(path));
  }
}

// A null name opens no folder, even with create, and clearing afterwards has nothing to act on. An
// empty name refers to the root: creating it reports RDR_ERR_FILE_EXIST, and opening it succeeds
// with files still going to the root.
TEST_F(FoldersTest, WithoutANameNoFolderOpensAndAnEmptyNameIsTheRoot) {
  EXPECT_EQ(FolderOpenUnits(context_, nullptr, 0, kCreate), 0u);
  EXPECT_EQ(WhereFilesGo(), L"<root>");
  EXPECT_EQ(FolderClear(context_), 0u) << "no folder is open";

  EXPECT_EQ(FolderOpenUnits(context_, L"", 0, kCreate), RDR_ERR_FILE_EXIST);
  EXPECT_EQ(FolderOpenUnits(context_, L"", 0, 0), 0u);
  EXPECT_EQ(WhereFilesGo(), L"<root>");
}

// An empty name and "." both name the root itself: clearing that folder would remove the
// reader's root, so it is refused without touching the disk. The root is left empty here, so
// that a removal would succeed.
TEST_F(FoldersTest, ClearingTheRootIsRefused) {
  for (const wchar_t* name : {L"", L"."}) {
    SCOPED_TRACE(Narrow(name));
    // ASSERT, so that the clear below is never tried without the open that it depends on.
    ASSERT_EQ(FolderOpen(context_, name, 0), 0u);
    Record r = RecordFor(READER_FUN_FOLDER_CLEAR);
    EXPECT_EQ(Call(READER_FUN_FOLDER_CLEAR, context_, r), SUP_ERR_PARAM);
    // The size is written back even though the clear is refused.
    EXPECT_EQ(r.RecordSize(), 40u);
    EXPECT_TRUE(IsFolder(LocalRoot()));
    EXPECT_EQ(FolderClose(context_), 0u);
  }
}

TEST_F(FoldersTest, ClearRemovesTheEmptyFolderAndClosesItEvenWhenItCannot) {
  // The folder is made non-empty first, so that removing it fails on the Windows side.
  ASSERT_EQ(FolderOpen(context_, L"full", kCreate), 0u);
  ASSERT_EQ(Open(context_, L"a.key", kWrite | kCreate), 0u);
  ASSERT_EQ(Close(context_), 0u);
  // ERROR_DIR_NOT_EMPTY has no status of its own.
  EXPECT_EQ(FolderClear(context_), 0x3001u);
  EXPECT_TRUE(Exists(LocalRoot() + L"\\full\\a.key"));
  EXPECT_EQ(WhereFilesGo(), L"<root>") << "the folder is closed all the same";

  // Reopened without create, since the failed clear closed it.
  ASSERT_EQ(FolderOpen(context_, L"full", 0), 0u);
  ASSERT_EQ(Unlink(context_, L"a.key"), 0u);
  Record r = RecordFor(READER_FUN_FOLDER_CLEAR);
  // A declared size of 16, smaller than the layout. The handler still writes its 40, regardless of
  // the declared value.
  r.Set("record_size", 16);
  EXPECT_EQ(Call(READER_FUN_FOLDER_CLEAR, context_, r), 0u);
  EXPECT_EQ(r.RecordSize(), 40u);
  EXPECT_FALSE(Exists(LocalRoot() + L"\\full"));
  // Returns 0 with no folder open, as in the no-name test.
  EXPECT_EQ(FolderClear(context_), 0u) << "nothing open any more";
}

// The file is opened inside keys and the folder is then closed. The later write and close must
// still reach keys\masks.key.
TEST_F(FoldersTest, FolderCloseAndClearLeaveTheOpenFileOpen) {
  ASSERT_EQ(FolderOpen(context_, L"keys", kCreate), 0u);
  ASSERT_EQ(Open(context_, L"masks.key", kRead | kWrite | kCreate), 0u);
  Record r = RecordFor(READER_FUN_FOLDER_CLOSE);
  // FOLDER_CLOSE leaves the declared size as it is, so 16 is what the check below expects.
  r.Set("record_size", 16);
  EXPECT_EQ(Call(READER_FUN_FOLDER_CLOSE, context_, r), 0u);
  EXPECT_EQ(r.RecordSize(), 16u) << "FOLDER_CLOSE writes no size";
  EXPECT_EQ(Write(context_, 0, "still open"), 0u);
  EXPECT_EQ(Close(context_), 0u);
  // The content proves the write went to the file that was opened before the folder was closed.
  EXPECT_EQ(FileText(LocalRoot() + L"\\keys\\masks.key"), "still open");
}

}  // namespace
}  // namespace filereader_test
