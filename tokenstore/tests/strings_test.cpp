/*
 * Checks the xnString pool helpers. Concatenation, number formatting, duplication and narrow/wide
 * conversion must give exact, terminated strings in chunks sized to fit. Null inputs must count as
 * empty. Conversion must use code page 1251 with one byte per character and leave the process
 * locale alone. Each result is held in Pooled, so it goes back to the pool even when an assertion
 * returns early.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "xnstring.h"

namespace {

// Reads the size the pool keeps in front of a chunk: a size_t that ends one byte before the
// string's first byte.
size_t ChunkSizeField(const void* p) {
  size_t size;
  std::memcpy(&size, static_cast<const unsigned char*>(p) - 1 - sizeof(size_t), sizeof(size));
  return size;
}

// Takes ownership of a pool string for the length of a check.
template <typename T>
struct Pooled {
  T* p;
  explicit Pooled(T* s) : p(s) {}
  ~Pooled() { xnString_free(p); }
};

TEST(StringsTest, NarrowResultsAreExactAndTerminated) {
  struct Case {
    const char* name;
    char* (*make)();
    const char* expected;
  };
  // One case is INT64_MIN, the only value whose magnitude does not fit in int64_t. Its 20
  // characters must sit in a chunk of 21.
  const Case cases[] = {
      {"strcat_num negative", [] { return xnString_strcat_num("", -42); }, "-42"},
      {"strcat_num zero", [] { return xnString_strcat_num("n=", 0); }, "n=0"},
      {"strcat_num min", [] { return xnString_strcat_num("", INT64_MIN); }, "-9223372036854775808"},
      {"strcat_num max", [] { return xnString_strcat_num("v", INT64_MAX); }, "v9223372036854775807"},
      {"strcat empty b", [] { return xnString_strcat("abc", ""); }, "abc"},
      {"strcat nulls", [] { return xnString_strcat(nullptr, nullptr); }, ""},
      {"strcat_wa", [] { return xnString_strcat_wa(L"ab", "cd"); }, "abcd"},
      {"strcat_aw", [] { return xnString_strcat_aw("ab", L"cd"); }, "abcd"},
      {"wtoa null", [] { return xnString_wtoa(nullptr); }, ""},
  };
  for (const Case& c : cases) {
    xnString_free(XNSTRING_RELEASE_ALL);  // a fresh pool, so that no larger freed chunk is reused
    Pooled<char> s(c.make());
    ASSERT_NE(s.p, nullptr) << c.name;
    EXPECT_STREQ(s.p, c.expected) << c.name;
    // The chunk must hold exactly the text and its terminator, so "-42" needs a chunk of 4; a
    // result left in an oversized chunk fails here.
    EXPECT_EQ(ChunkSizeField(s.p), std::strlen(c.expected) + 1) << c.name;
  }
}

TEST(StringsTest, WideResultsAreExactAndTerminated) {
  struct Case {
    const char* name;
    wchar_t* (*make)();
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"wcscat nulls", [] { return xnString_wcscat(nullptr, nullptr); }, L""},
      {"wcscat", [] { return xnString_wcscat(L"ab", L"c"); }, L"abc"},
      {"wcsdup", [] { return xnString_wcsdup(L"copy"); }, L"copy"},
      {"wcscat_aw", [] { return xnString_wcscat_aw("x=", L"y"); }, L"x=y"},
      {"wcscat_num", [] { return xnString_wcscat_num("rc ", -7); }, L"rc -7"},
      {"atow", [] { return xnString_atow("plain"); }, L"plain"},
  };
  for (const Case& c : cases) {
    xnString_free(XNSTRING_RELEASE_ALL);
    Pooled<wchar_t> s(c.make());
    ASSERT_NE(s.p, nullptr) << c.name;
    EXPECT_STREQ(s.p, c.expected) << c.name;
    // Wide chunk sizes are in bytes at two per unit, so L"abc" needs 8; the expectation assumes a
    // 2-byte wchar_t.
    EXPECT_EQ(ChunkSizeField(s.p), 2 * std::wcslen(c.expected) + 2) << c.name;
  }
}

TEST(StringsTest, LengthsOfNullAreZero) {
  // Null counts as an empty string instead of an error.
  EXPECT_EQ(xnString_wcslen(nullptr), 0u);
  EXPECT_EQ(xnString_strlen(nullptr), 0u);
  EXPECT_EQ(xnString_wcslen(L"abc"), 3u);
  EXPECT_EQ(xnString_strlen("abcd"), 4u);
}

TEST(StringsTest, CyrillicGoesThroughCodePage1251BothWays) {
  const wchar_t* text = L"Пин-код ЁёЯя №";
  Pooled<char> narrow(xnString_wtoa(text));
  ASSERT_NE(narrow.p, nullptr);
  const unsigned char expected[] = {0xCF, 0xE8, 0xED, '-', 0xEA, 0xEE, 0xE4, ' ', 0xA8, 0xB8, 0xDF, 0xFF, ' ', 0xB9, 0};
  // The length is checked before the memcmp, so an extra or missing byte is reported as a length
  // mismatch.
  ASSERT_EQ(std::strlen(narrow.p), sizeof(expected) - 1);
  EXPECT_EQ(std::memcmp(narrow.p, expected, sizeof(expected)), 0);
  Pooled<wchar_t> back(xnString_atow(narrow.p));
  // Converting back must give the original text, so these characters map one to one in both
  // directions.
  EXPECT_STREQ(back.p, text);
}

TEST(StringsTest, CharactersOutsideTheCodePageTakeOneFixedByte) {
  // One byte per character whatever it is: no best-fit letter, no multi-byte sequence.
  Pooled<char> narrow(xnString_wtoa(L"aüb中\xD800z"));
  ASSERT_NE(narrow.p, nullptr);
  // ü, the ideograph and the lone surrogate each become one '?', so six characters give six bytes.
  EXPECT_STREQ(narrow.p, "a?b??z");
}

TEST(StringsTest, ConversionsLeaveTheProcessLocaleAlone) {
  // Copied into a std::string because a later setlocale call may overwrite the text the returned
  // pointer shows.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  Pooled<char> narrow(xnString_wtoa(L"Тест"));
  Pooled<wchar_t> wide(xnString_atow(narrow.p));
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
}

}  // namespace
