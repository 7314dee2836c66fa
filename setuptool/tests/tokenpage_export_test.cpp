// The refresh's export of a token's container files into a directory, and the creation of that
// directory with its missing parents.
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>

#include "testfiles.h"
#include "tokenpage_fixture.h"

namespace tokenpage_test {
namespace {

// Root of every export these tests write; SetUp and TearDown delete it, so each test starts
// without it and leaves none behind.
const std::wstring kRoot = L"C:\\VTTessel\\tokenpage-export";

bool IsDirectory(const std::wstring& path) {
  // A missing path gives INVALID_FILE_ATTRIBUTES and so false, as does an existing plain file,
  // which lacks the directory bit.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Every file and directory below `folder`, as paths relative to it.
void ListTree(const std::wstring& folder, const std::wstring& prefix, std::set<std::wstring>* entries) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  // A folder that is missing or is a file adds nothing.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    // The self and parent entries are skipped, or the recursion below would never end.
    if (name == L"." || name == L"..") continue;
    entries->insert(prefix + name);
    // Subdirectories are walked with the prefix extended by a backslash, so folder c1 holding
    // "(откр) name.key" gives the entries "c1" and "c1\(откр) name.key".
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ListTree(folder + L"\\" + name, prefix + name + L"\\", entries);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::string Content(const std::wstring& path) {
  bool exists = false;
  const auto bytes = tessel_test::ReadFileBytes(path, &exists);
  // A missing file reads as "<missing>", so it never compares equal to an existing empty file such
  // as c2's header.
  return exists ? std::string(bytes.begin(), bytes.end()) : std::string("<missing>");
}

class ExportTest : public TokenPageTest {
 protected:
  void SetUp() override {
    TokenPageTest::SetUp();
    // After a fatal failure in the base SetUp, such as a missing emulator, nothing more is set up.
    if (HasFatalFailure()) return;
    // Removes exports left behind by an earlier failed run.
    ASSERT_TRUE(tessel_test::DeletePath(kRoot));
    slot1_ = AddToken(kSerial1);
    // c1 holds one public and one private file, c2 one public file with empty content.
    AddContainer(slot1_, L"c1", {{L"name.key", false, "N1"}, {L"primary.key", true, "P1"}});
    AddContainer(slot1_, L"c2", {{L"header.key", false, ""}});
    // Names that would lead out of the export directory (a path component of dots and blanks
    // alone is read as "." or "..").
    AddContainer(slot1_, L"..", {{L"name.key", false, "U1"}});
    // None of these containers may produce an entry anywhere under kRoot; the exact listing in the
    // first test checks this.
    AddContainer(slot1_, L". .", {{L"name.key", false, "U2"}});
    AddContainer(slot1_, L"...", {{L"name.key", false, "U7"}});
    AddContainer(slot1_, L"a/b", {{L"name.key", false, "U3"}});
    AddContainer(slot1_, L"C:", {{L"name.key", false, "U4"}});
    // File names inside c1 that climb above the container folder; from out\c1, "..\..\escaped"
    // would land in kRoot itself.
    AddFile(slot1_, L"c1", {L"..\\..\\escaped", false, "U5"});
    AddFile(slot1_, L"c1", {L"..", false, "U6"});
    // A second token whose container must never show up in an export of kSerial1.
    const uint32_t slot2 = AddToken(kSerial2);
    AddContainer(slot2, L"other", {{L"name.key", false, "T2"}});
  }
  void TearDown() override {
    // The base TearDown runs first, so the page is gone before the directory is deleted.
    TokenPageTest::TearDown();
    tessel_test::DeletePath(kRoot);
  }
  uint32_t slot1_ = 0;
};

TEST_F(ExportTest, WritesTheFilesOfTheNamedTokenBelowTheDirectory) {
  struct Case {
    const char* name;
    const wchar_t* pin;
    std::set<std::wstring> entries;
  };
  // Without a PIN only the public "(откр)" files are exported; with kPinW the private "(закр)"
  // file appears too.
  const Case cases[] = {
      {"without a PIN, public files only",
       L"",
       {L"c1", L"c1\\(откр) name.key", L"c2", L"c2\\(откр) header.key"}},
      {"with the PIN, private files too",
       kPinW,
       {L"c1", L"c1\\(откр) name.key", L"c1\\(закр) primary.key", L"c2", L"c2\\(откр) header.key"}},
  };
  OpenPage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tessel_test::DeletePath(kRoot));
    const std::wstring out = kRoot + L"\\out";
    // An older, longer file of the same name is replaced by exactly the new content.
    ASSERT_TRUE(tessel_test::CreateDirectories(out + L"\\c1"));
    const std::string old = "LONGER OLD CONTENT";
    ASSERT_TRUE(tessel_test::WriteFileBytes(out + L"\\c1\\(откр) name.key", old.data(), old.size()));
    boxes_.Clear();
    page().UpDateFSTreeView(kSerial1W, c.pin, out.c_str());
    // The unsafe names must be passed over without any message box.
    EXPECT_TRUE(boxes_.Boxes().empty());
    std::set<std::wstring> entries;
    // Listing starts at kRoot rather than at out, so anything a ".." name wrote beside or above
    // out would appear as an extra entry.
    ListTree(kRoot, L"", &entries);
    std::set<std::wstring> expected = {L"out"};
    for (const auto& entry : c.entries) expected.insert(L"out\\" + entry);
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(Content(out + L"\\c1\\(откр) name.key"), "N1");
    EXPECT_EQ(Content(out + L"\\c2\\(откр) header.key"), "");
    // An empty PIN has a zero first character; only the PIN case has the private file to check.
    if (c.pin[0] != 0) {
      EXPECT_EQ(Content(out + L"\\c1\\(закр) primary.key"), "P1");
    }
  }
}

TEST_F(ExportTest, EachFileThatCannotBeWrittenIsReported) {
  OpenPage();
  ASSERT_TRUE(tessel_test::CreateDirectories(kRoot));
  const std::wstring blocker = kRoot + L"\\afile";
  // A plain file, so nothing can be created below it.
  ASSERT_TRUE(tessel_test::WriteFileBytes(blocker, "x", 1));
  struct Case {
    const char* name;
    std::wstring exportDir;
    std::vector<std::wstring> boxes;
  };
  const std::wstring out = kRoot + L"\\out";
  // A directory in the place of a file.
  ASSERT_TRUE(tessel_test::CreateDirectories(out + L"\\c1\\(откр) name.key"));
  // The expected texts hold a doubled backslash between the export directory and the container
  // name, and between container and file name, as the page formats them.
  const Case cases[] = {
      {"directory below a file",
       blocker + L"\\sub",
       {L"Ошибка создания директории \"" + blocker + L"\\sub\\\\c1\"",
        L"Ошибка создания директории \"" + blocker + L"\\sub\\\\c2\""}},
      {"a directory where the file goes",
       out,
       {L"Ошибка открытия/создания файла \"" + out + L"\\\\c1\\\\(откр) name.key\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Clear();
    page().UpDateFSTreeView(kSerial1W, L"", c.exportDir.c_str());
    std::vector<std::wstring> texts;
    for (const auto& box : boxes_.Boxes()) {
      texts.push_back(box.text);
      // Every box must have an owner window.
      EXPECT_TRUE(box.hasOwner);
    }
    EXPECT_EQ(texts, c.boxes);
    // The refresh goes on: the tree is complete.
    EXPECT_NE(Find({L"Vestrel TS00000000000002", L"other", L"(откр) name.key"}), nullptr);
  }
  // After the loop, c2's file in out exists with empty content even though c1's file could not be
  // written.
  EXPECT_EQ(Content(out + L"\\c2\\(откр) header.key"), "") << "the next file is still written";
}

TEST(CreateDirectoryPathTest, CreatesMissingParentsWithinTheLimit) {
  ASSERT_TRUE(tessel_test::DeletePath(kRoot));
  ASSERT_TRUE(tessel_test::CreateDirectories(kRoot));
  // A plain file to build the "below a file" case on.
  ASSERT_TRUE(tessel_test::WriteFileBytes(kRoot + L"\\afile", "x", 1));
  // Paths of an exact length, in levels of at most 50 characters.
  const auto deep = [](const wchar_t* first, size_t length) {
    std::wstring path = kRoot + L"\\" + first;
    while (path.size() < length) {
      const size_t room = length - path.size();
      path += room == 1 ? std::wstring(L"x") : L"\\" + std::wstring(std::min<size_t>(room - 1, 50), L'd');
    }
    return path;
  };
  struct Case {
    const char* name;
    std::wstring path;
    bool result;
    std::wstring firstLevel;  // checked to exist exactly when the result is true
  };
  // The 260-character path fails before anything is made, so even its first level must not exist;
  // at 259 every level is created.
  const Case cases[] = {
      {"existing", L"C:\\VTTessel", true, L"C:\\VTTessel"},
      {"one level", kRoot + L"\\one", true, kRoot + L"\\one"},
      {"three missing levels", kRoot + L"\\a\\b\\c", true, kRoot + L"\\a"},
      {"doubled separators", kRoot + L"\\\\d\\\\e", true, kRoot + L"\\d"},
      {"trailing separator", kRoot + L"\\t\\u\\", true, kRoot + L"\\t"},
      {"259 characters", deep(L"p259", 259), true, kRoot + L"\\p259"},
      {"260 characters", deep(L"p260", 260), false, kRoot + L"\\p260"},
      {"below a file", kRoot + L"\\afile\\x\\y", false, kRoot + L"\\afile\\x"},
      {"no drive of that name", L"Q:\\missing\\level", false, L"Q:\\missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards that deep produced the intended lengths, so the boundary cases test what their names
    // say.
    ASSERT_TRUE(c.name != std::string("259 characters") || c.path.size() == 259);
    ASSERT_TRUE(c.name != std::string("260 characters") || c.path.size() == 260);
    EXPECT_EQ(CTesselFSToken::CreateDirectoryPath(c.path.c_str()), c.result);
    EXPECT_EQ(IsDirectory(c.path), c.result);
    // A false result must leave not even the first missing level behind; for "below a file" and
    // the missing drive that level cannot exist anyway.
    EXPECT_EQ(IsDirectory(c.firstLevel), c.result);
  }
  // Null and empty paths both give false.
  EXPECT_FALSE(CTesselFSToken::CreateDirectoryPath(nullptr));
  EXPECT_FALSE(CTesselFSToken::CreateDirectoryPath(L""));
  tessel_test::DeletePath(kRoot);
}

}  // namespace
}  // namespace tokenpage_test
