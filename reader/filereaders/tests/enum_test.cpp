// Folder enumeration of the file readers: the listing through the support library's directory
// services, and the new-name mode that finds a folder name not taken yet.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "filereader_fixture.h"

namespace filereader_test {
namespace {

// Registers one context per test through the base fixture and fails the test at once when REGISTER
// hands out none. The NewNames helpers below drive the new-name mode with a single record that
// OPEN, each NEXT and CLOSE all share, as the host does.
class EnumTest : public FileReaderTest {
 protected:
  void SetUp() override {
    FileReaderTest::SetUp();
    context_ = Register();
    ASSERT_NE(context_, nullptr);
  }

  // An enumeration in new-name mode, as the host runs it with one record.
  struct NewNames {
    Record record = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
    // 21 units in all: the 12 units that ENUM_OPEN announces plus a terminator fill the first 13,
    // and the 8 units after them must keep the fill value, so that Next can catch a write past the
    // host's buffer.
    wchar_t name[13 + 8];
  };
  uint32_t OpenNewNames(NewNames& e, const wchar_t* proposed) {
    // 0xA5A5 serves only as a fill value that Next expects to find unchanged past the 13 units.
    std::fill(std::begin(e.name), std::end(e.name), wchar_t(0xA5A5));
    // kNewName selects the new-name mode. The proposed name may be null, as one case of
    // NewNamesAreBuiltFromTheProposedName passes.
    e.record.Set("flags", kNewName).SetPointer("new_name", proposed).SetPointer("name", e.name);
    return Call(READER_FUN_FOLDER_ENUM_OPEN, context_, e.record);
  }
  // The next name, or the status in angle brackets.
  std::wstring Next(NewNames& e) {
    const uint32_t status = Call(READER_FUN_FOLDER_ENUM_NEXT, context_, e.record);
    // A failing NEXT becomes text such as "<0x…>", so a single string comparison covers both a
    // name and a status.
    if (status != 0) return L"<" + Hex(status) + L">";
    const std::wstring name(e.name);
    // The reported length counts the units before the terminator, so it must match the length of
    // the text read back.
    EXPECT_EQ(e.record.Get("name_length"), name.size());
    // The host's buffer holds the 12 units ENUM_OPEN asked for and the terminator.
    for (size_t i = 13; i < sizeof(e.name) / sizeof(e.name[0]); ++i) {
      EXPECT_EQ(e.name[i], wchar_t(0xA5A5)) << i;
    }
    return name;
  }
  uint32_t CloseNewNames(NewNames& e) { return Call(READER_FUN_FOLDER_ENUM_CLOSE, context_, e.record); }

  static constexpr uint32_t kNewName = 0x1;
  void* context_ = nullptr;
};

TEST_F(EnumTest, ListingHandsOutTheFoldersThatObeyTheRule) {
  // Only "abc" and "x.y" are expected back. Each other name is left out of the listing: the
  // 13-letter name, two dots, the blank, the Cyrillic letters and the four-letter part after the
  // dot.
  for (const wchar_t* folder : {L"abc", L"x.y", L"abcdefghijklm", L"a.b.c", L"a b", L"Ключ", L"ab.cdef"}) {
    ASSERT_TRUE(CreateDirectoryW((LocalRoot() + L"\\" + folder).c_str(), nullptr)) << Narrow(folder);
  }
  // Files are not listed, even when their names would pass, because only folders count.
  ASSERT_TRUE(PutFile(LocalRoot() + L"\\plain", "a file, not a folder"));
  ASSERT_TRUE(PutFile(LocalRoot() + L"\\file.key", "another file"));

  Record r = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
  r.Set("flags", 0);
  ASSERT_EQ(Call(READER_FUN_FOLDER_ENUM_OPEN, context_, r), 0u);
  // In listing mode the state takes 4 bytes; the new-name mode below reports 40.
  EXPECT_EQ(r.Get("state_size"), 4u);
  EXPECT_EQ(r.Get("name_length"), ncsuprt_standin::kMaxNameLength) << "the support library's answer";
  // One unit more than the reported maximum, for the terminator.
  std::vector<wchar_t> buffer(r.Get("name_length") + 1);
  r.SetPointer("name", buffer.data());
  std::vector<std::wstring> names;
  uint32_t status;
  // The listing ends at the first non-zero status, and that status must be RDR_ERR_FILE_NOT_FOUND.
  while ((status = Call(READER_FUN_FOLDER_ENUM_NEXT, context_, r)) == 0) {
    names.emplace_back(buffer.data());
    EXPECT_EQ(r.Get("name_length"), names.back().size());
  }
  EXPECT_EQ(status, RDR_ERR_FILE_NOT_FOUND) << "the end of the listing";
  ASSERT_EQ(Call(READER_FUN_FOLDER_ENUM_CLOSE, context_, r), 0u);
  // CLOSE releases the directory that OPEN obtained from the support library exactly once.
  EXPECT_EQ(Support().CallCount("support_closedir"), 1u);
  std::sort(names.begin(), names.end());
  // The support library lists "." as a folder too; it is the root, not a key folder.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"abc", L"x.y"}));
}

TEST_F(EnumTest, ListingPassesOnTheSupportLibrarysFailure) {
  // The status that the support library reports is made to fail, and ENUM_OPEN must hand that same
  // status back to the host.
  ASSERT_TRUE(Support().SetStatus("support_opendir", 0x4321));
  Record r = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
  r.Set("flags", 0);
  EXPECT_EQ(Call(READER_FUN_FOLDER_ENUM_OPEN, context_, r), 0x4321u);
  EXPECT_EQ(r.Get("state_size"), 4u) << "a size is reported whatever the answer";
  // With the state cleared, CLOSE finds nothing to close and still succeeds.
  r.Set("state", 0);
  EXPECT_EQ(Call(READER_FUN_FOLDER_ENUM_CLOSE, context_, r), 0u);
  EXPECT_EQ(Support().CallCount("support_closedir"), 0u) << "no state, nothing to close";
}

// Each name is a base built from the proposed name, followed by three hex digits that count up
// from "000". The cases show a base cut to 8 units ("abcdefghijklmnopqrst" becomes "abcdefgh") and
// a dot in the proposal replaced ("a.b" becomes "aub."). An empty or null proposal leaves only the
// dot.
TEST_F(EnumTest, NewNamesAreBuiltFromTheProposedName) {
  const struct {
    const wchar_t* proposed;
    const wchar_t* base;
  } cases[] = {
      {L"my key!", L"mygkeyh."},
      {L"Проверка", L"fmkybmgw."},  // the low bytes of the Cyrillic letters
      {L"abcdefghijklmnopqrst", L"abcdefgh."},
      {L"Key-9", L"Key-9."},
      {L"a.b", L"aub."},
      {L"", L"."},
      {nullptr, L"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.proposed ? c.proposed : L"(null)"));
    NewNames e;
    ASSERT_EQ(OpenNewNames(e, c.proposed), 0u);
    // ENUM_OPEN asks the host for 12 units of name and 40 bytes of state, whatever the proposal.
    EXPECT_EQ(e.record.Get("name_length"), 12u);
    EXPECT_EQ(e.record.Get("state_size"), 40u);
    EXPECT_EQ(Next(e), std::wstring(c.base) + L"000");
    // NEXT moves on to the next suffix even though "000" was never created.
    EXPECT_EQ(Next(e), std::wstring(c.base) + L"001") << "never the same name twice";
    EXPECT_EQ(CloseNewNames(e), 0u);
    EXPECT_EQ(e.record.Get("state"), 0u);
  }
  EXPECT_TRUE(Entries(LocalRoot()).empty()) << "the host creates the folder, not the enumeration";
}

TEST_F(EnumTest, AnyEntryOfThatNameTakesTheSuffix) {
  // A folder, a file and a hidden folder each block their suffix, so the first free name is "003".
  ASSERT_TRUE(CreateDirectoryW((LocalRoot() + L"\\mygkeyh.000").c_str(), nullptr));
  ASSERT_TRUE(PutFile(LocalRoot() + L"\\mygkeyh.001", "a file blocks the name as much as a folder"));
  ASSERT_TRUE(CreateDirectoryW((LocalRoot() + L"\\mygkeyh.002").c_str(), nullptr));
  SetFileAttributesW((LocalRoot() + L"\\mygkeyh.002").c_str(), FILE_ATTRIBUTE_HIDDEN);
  NewNames e;
  ASSERT_EQ(OpenNewNames(e, L"my key!"), 0u);
  EXPECT_EQ(Next(e), L"mygkeyh.003");
  // Created after the first NEXT, "005" is still skipped. That shows each NEXT checks the disk
  // again, rather than relying on a list taken at OPEN.
  ASSERT_TRUE(CreateDirectoryW((LocalRoot() + L"\\mygkeyh.005").c_str(), nullptr));
  EXPECT_EQ(Next(e), L"mygkeyh.004");
  EXPECT_EQ(Next(e), L"mygkeyh.006");
  EXPECT_EQ(CloseNewNames(e), 0u);
}

// 4095 suffixes "000" to "ffe" can be handed out; "fff" never is.
TEST_F(EnumTest, TheLastSuffixIsNeverHandedOut) {
  // Creates k.000 up to k.ffd, which is 0xFFE files. Because of CREATE_NEW, a file left over from
  // an earlier run fails the assertion.
  for (unsigned value = 0; value < 0xFFE; ++value) {
    wchar_t name[16];
    // Lower-case hex in three digits; for example, 255 gives "\k.0ff".
    std::swprintf(name, 16, L"\\k.%03x", value);
    HANDLE file = CreateFileW((LocalRoot() + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << value;
    CloseHandle(file);
  }
  NewNames e;
  ASSERT_EQ(OpenNewNames(e, L"k"), 0u);
  EXPECT_EQ(Next(e), L"k.ffe");
  // The only suffix left after "ffe" is "fff", which is never handed out, so the enumeration ends
  // with RDR_ERR_FILE_NOT_FOUND.
  EXPECT_EQ(Next(e), L"<" + Hex(RDR_ERR_FILE_NOT_FOUND) + L">");
  EXPECT_EQ(CloseNewNames(e), 0u);

  // With "ffe" taken as well, a fresh enumeration ends at its first NEXT.
  ASSERT_TRUE(PutFile(LocalRoot() + L"\\k.ffe", ""));
  NewNames full;
  ASSERT_EQ(OpenNewNames(full, L"k"), 0u);
  EXPECT_EQ(Next(full), L"<" + Hex(RDR_ERR_FILE_NOT_FOUND) + L">");
  EXPECT_EQ(CloseNewNames(full), 0u);
}

}  // namespace
}  // namespace filereader_test
