// WString: composition of paths, registry names and item texts, its 8-bit copy, and safety
// against pieces taken from its own buffers.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <string>

#include "wstring.h"

namespace {

// The setup stops the test if the locale named "Russian" is refused, since the 8-bit cases convert
// in its code page; the teardown puts back "C" for the tests that follow.
class WStringTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "Russian"), nullptr); }
  void TearDown() override { setlocale(LC_ALL, "C"); }
};

// A new object holds no buffer, yet every accessor answers as for empty text, and a null pointer
// of either kind compares equal to it.
TEST_F(WStringTest, NewObjectReadsAsEmptyText) {
  WString s;
  EXPECT_STREQ(s.Text(), L"");
  EXPECT_EQ(s.Length(), 0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_STREQ(s.AnsiText(), "");
  EXPECT_TRUE(s == static_cast<const wchar_t*>(nullptr));
  EXPECT_TRUE(s == static_cast<const char*>(nullptr));
  WString filled(L"x");
  EXPECT_FALSE(filled == static_cast<const wchar_t*>(nullptr));
}

TEST_F(WStringTest, ConstructorsAndAppendsComposeText) {
  struct Case {
    const char* name;
    WString value;
    const wchar_t* expected;
  };
  WString abc(L"abc");
  // The null cases end empty because the constructors append through +=, which skips null; INT_MIN
  // needs the widening done before negation.
  Case cases[] = {
      {"8-bit Cyrillic in code page 1251", WString("\xD2\xEE\xEA\xE5\xED"), L"Токен"},
      {"wide", WString(L"Folder_ключи"), L"Folder_ключи"},
      {"integer", WString(-5), L"-5"},
      {"zero", WString(0), L"0"},
      {"lowest integer", WString(INT_MIN), L"-2147483648"},
      {"highest integer", WString(INT_MAX), L"2147483647"},
      {"copy", WString(abc), L"abc"},
      {"null 8-bit", WString(static_cast<const char*>(nullptr)), L""},
      {"null wide", WString(static_cast<const wchar_t*>(nullptr)), L""},
  };
  for (auto& c : cases) EXPECT_STREQ(c.value.Text(), c.expected) << c.name;

  WString s(L"c:\\VTTessel");
  s += "\\";
  s += L"pub";
  s += 1;
  s += abc;
  // Units appended: 11, then 1, 3, 1 and 3, which gives the 19 checked below.
  EXPECT_STREQ(s.Text(), L"c:\\VTTessel\\pub1abc");
  EXPECT_EQ(s.Length(), 19);
}

TEST_F(WStringTest, AddAnswersWhatItAppended) {
  WString s(L"a");
  // Null and empty arguments answer 1 and 2 and append nothing.
  EXPECT_EQ(s.Add(nullptr), 1);
  EXPECT_EQ(s.Add(L""), 2);
  EXPECT_EQ(s.Add(L"b"), 0);
  EXPECT_STREQ(s.Text(), L"ab");
}

TEST_F(WStringTest, EightBitCopyFollowsTheText) {
  WString s(L"abc");
  const char* copy = s.AnsiText();
  EXPECT_STREQ(copy, "abc");
  // Empty pieces change nothing, not even the kept copy.
  s += static_cast<const char*>(nullptr);
  s += "";
  s += static_cast<const wchar_t*>(nullptr);
  s += L"";
  // This checks pointer identity, not equal text: no empty piece reaches Replace, so the cached
  // copy survives.
  EXPECT_EQ(s.AnsiText(), copy);
  s += L"Ж";
  // A real piece discards the copy, so a fresh one is built, one byte per unit.
  EXPECT_STREQ(s.AnsiText(), "abc\xC6");
  s = L"";
  EXPECT_STREQ(s.Text(), L"");
  EXPECT_STREQ(s.AnsiText(), "");
  s = "abc";
  // A copy is made on purpose here, and the null assignment after it must drop it.
  s.AnsiText();
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_STREQ(s.AnsiText(), "");
}

TEST_F(WStringTest, ComparisonsFollowTheirTextKind) {
  WString s(L"ABC");
  struct Case {
    const char* name;
    bool actual;
    bool expected;
  };
  WString lower(L"abc");
  WString upper(L"ABC");
  // 8-bit comparisons go through the 8-bit copy and ignore case; wide and object comparisons match
  // unit for unit.
  const Case cases[] = {
      {"8-bit ignores case", s == "abc", true},
      {"8-bit Cyrillic ignores case", WString(L"Токен") == "\xF2\xEE\xEA\xE5\xED", true},
      {"8-bit differs", s == "abd", false},
      {"wide counts case", s == L"abc", false},
      {"wide equal", s == L"ABC", true},
      {"object counts case", s == lower, false},
      {"object equal", s == upper, true},
      {"not equal 8-bit", s != "abc", false},
      {"not equal wide", s != L"abc", true},
      {"not equal object", s != lower, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST_F(WStringTest, AppendAroundACharacter) {
  // Backslashes lie at indexes 2 and 11, so counts 1 and -2 pick index 2, counts 2 and -1 pick
  // index 11, and counts beyond 2 in either direction find none.
  const WString path(L"c:\\VTTessel\\pub01.txt");
  const WString noSlash(L"pub01.txt");
  const WString trailing(L"dir\\");
  struct Case {
    const char* name;
    const WString& source;
    int32_t count;
    const wchar_t* after;
    const wchar_t* before;
  };
  // A backslash as the last unit leaves nothing after it, but "dir" before it.
  const Case cases[] = {
      {"last", path, -1, L"pub01.txt", L"c:\\VTTessel"},
      {"first", path, 1, L"VTTessel\\pub01.txt", L"c:"},
      {"second", path, 2, L"pub01.txt", L"c:\\VTTessel"},
      {"second from the end", path, -2, L"VTTessel\\pub01.txt", L"c:"},
      {"third: none", path, 3, L"", L""},
      {"third from the end: none", path, -3, L"", L""},
      {"count 0", path, 0, L"", L""},
      {"lowest count", path, INT_MIN, L"", L""},
      {"highest count", path, INT_MAX, L"", L""},
      {"no backslash", noSlash, -1, L"", L""},
      {"only backslash at the end", trailing, 1, L"", L"dir"},
  };
  for (const auto& c : cases) {
    // The "[" prefix shows that the piece is appended rather than replacing the text.
    WString after(L"[");
    after.AppendAfter(c.source, L'\\', c.count);
    EXPECT_EQ(std::wstring(after.Text()), L"[" + std::wstring(c.after)) << c.name;
    WString before(L"[");
    before.AppendBefore(c.source, L'\\', c.count);
    EXPECT_EQ(std::wstring(before.Text()), L"[" + std::wstring(c.before)) << c.name;
  }
  EXPECT_STREQ(path.Text(), L"c:\\VTTessel\\pub01.txt");
}

TEST_F(WStringTest, AppendPartCutsTheSource) {
  const WString label(L"Folder_ключи");
  const WString abc(L"abc");
  const WString empty;
  struct Case {
    const char* name;
    const WString& source;
    int32_t count;
    const wchar_t* expected;
  };
  // The label has 12 units: -7 skips 7 and keeps 5; a count past the length is clamped, and a skip
  // of the length or more appends nothing.
  const Case cases[] = {
      {"container name", label, -7, L"ключи"},
      {"prefix", label, 7, L"Folder_"},
      {"longer than the source", abc, 5, L"abc"},
      {"skip all", abc, -3, L""},
      {"skip more than all", abc, -9, L""},
      {"lowest count", abc, INT_MIN, L""},
      {"highest count", abc, INT_MAX, L"abc"},
      {"count 0", abc, 0, L""},
      {"empty source", empty, 3, L""},
  };
  for (const auto& c : cases) {
    WString s;
    s.AppendPart(c.source, c.count);
    EXPECT_STREQ(s.Text(), c.expected) << c.name;
  }
}

TEST_F(WStringTest, AssignmentsReplaceTheText) {
  WString s(L"old");
  s = L"new";
  EXPECT_STREQ(s.Text(), L"new");
  s = "\xEA\xEB\xFE\xF7";
  EXPECT_STREQ(s.Text(), L"ключ");
  s = -12;
  EXPECT_STREQ(s.Text(), L"-12");
  const WString other(L"other");
  s = other;
  EXPECT_STREQ(s.Text(), L"other");
  s = static_cast<const wchar_t*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

// Pieces taken from the object's own buffers: the new text is built before the old one goes.
TEST_F(WStringTest, OwnBuffersAsSourcesAreSafe) {
  WString s(L"abc");
  // The object's own text, its own 8-bit copy or the object itself is recognized and changes
  // nothing.
  s = s.Text();
  EXPECT_STREQ(s.Text(), L"abc");
  s = s.AnsiText();
  EXPECT_STREQ(s.Text(), L"abc");
  s = s;
  EXPECT_STREQ(s.Text(), L"abc");

  // Pointers into the middle of the own buffers miss that check, so a replacement is built from
  // them before the old buffers are freed.
  s = s.Text() + 1;
  EXPECT_STREQ(s.Text(), L"bc");
  s = s.AnsiText() + 1;
  EXPECT_STREQ(s.Text(), L"c");

  s = L"abc";
  // The own text is copied into the new buffer before Replace frees the old one; each of these
  // lines doubles the text.
  s += s.Text();
  EXPECT_STREQ(s.Text(), L"abcabc");
  s += s.AnsiText();
  EXPECT_STREQ(s.Text(), L"abcabcabcabc");
  s = L"xy";
  s += s;
  EXPECT_STREQ(s.Text(), L"xyxy");
  EXPECT_EQ(s.Add(s.Text() + 2), 0);
  EXPECT_STREQ(s.Text(), L"xyxyxy");

  WString path(L"a\\b");
  // The backslash is at index 1, so the "b" behind it is appended; AppendPart then skips 3 of the
  // 4 units and appends the last "b".
  path.AppendAfter(path, L'\\', 1);
  EXPECT_STREQ(path.Text(), L"a\\bb");
  path.AppendPart(path, -3);
  EXPECT_STREQ(path.Text(), L"a\\bbb");
}

// One byte per unit, whatever the locale's longest character: with a double-byte code page the
// conversions must stay within length + 1 elements.
TEST(WStringConversionTest, ConversionsStayWithinOneElementPerUnit) {
  // The bounds below only mean something when a character can take more than one byte, so the test
  // stops without such a locale.
  ASSERT_NE(setlocale(LC_ALL, "Japanese"), nullptr);
  ASSERT_GT(MB_CUR_MAX, 1);
  const wchar_t wide[] = L"日本a";
  char narrow[8];
  memset(narrow, 0x5A, sizeof(narrow));
  // Three units give three bytes, the first byte of each converted character, plus the terminator:
  // 4.
  EXPECT_EQ(WideToAnsi(narrow, wide), 4);
  EXPECT_EQ(narrow[2], 'a');
  EXPECT_EQ(narrow[3], 0);
  EXPECT_EQ(narrow[4], 0x5A) << "written past length + 1";

  const char doubleByte[] = "\x93\xfa\x96\x7b";  // two characters of code page 932
  wchar_t units[8];
  wmemset(units, 0x5A5A, 8);
  // Each of the four bytes yields one unit, plus the terminator: 5.
  EXPECT_EQ(AnsiToWide(units, doubleByte), 5);
  EXPECT_EQ(units[4], 0);
  EXPECT_EQ(units[5], 0x5A5A) << "written past length + 1";

  WString s(wide);
  EXPECT_EQ(strlen(s.AnsiText()), 3u);
  // This test has no fixture, so it puts back the "C" locale itself.
  setlocale(LC_ALL, "C");
}

// A null destination or a null text returns 0 before any write.
TEST(WStringConversionTest, NullArgumentsWriteNothing) {
  char narrow[2] = {'x', 'x'};
  wchar_t units[2] = {L'x', L'x'};
  EXPECT_EQ(WideToAnsi(nullptr, L"a"), 0);
  EXPECT_EQ(WideToAnsi(narrow, nullptr), 0);
  EXPECT_EQ(AnsiToWide(nullptr, "a"), 0);
  EXPECT_EQ(AnsiToWide(units, nullptr), 0);
  EXPECT_EQ(narrow[0], 'x');
  EXPECT_EQ(units[0], L'x');
}

}  // namespace
