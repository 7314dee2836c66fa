/*
 * Checks what the debug log writes by reading the log file back byte for byte. SetUp installs a
 * fixed clock and a zero skip counter, and TearDown restores the system clock and the counter. The
 * cases cover line prefixes, millisecond formatting, wide, narrow and raw texts, code page
 * conversion, the skip counter after a missing or hard-linked file, appending to existing content,
 * and never creating the file.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "debuglog.h"
#include "debuglogfile.h"
#include "testfiles.h"
#include "xnstring.h"

namespace {

using tessel_test::DebugLogFile;

// Changed by the milliseconds test. SetUp resets it so the prefixes in the other tests end in
// ".7".
WORD g_milliseconds = 7;
void FixedClock(SYSTEMTIME* now) {
  *now = SYSTEMTIME{};
  now->wYear = 2027;
  now->wMonth = 2;
  now->wDay = 1;
  now->wHour = 9;
  now->wMinute = 3;
  now->wSecond = 4;
  now->wMilliseconds = g_milliseconds;
}

std::string LogBytes() {
  const auto bytes = DebugLogFile::Bytes();
  return std::string(bytes.begin(), bytes.end());
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log writes only into a file that already exists, so each test starts with a fresh, empty
    // one.
    ASSERT_TRUE(DebugLogFile::Create());
    tessel::DebugLogSetSkipCounter(0);
    g_milliseconds = 7;
    tessel::DebugLogSetClock(FixedClock);
  }
  void TearDown() override {
    tessel::DebugLogSetClock(nullptr);
    tessel::DebugLogSetSkipCounter(0);
  }
};

TEST_F(DebugLogTest, LineStartGetsThePrefixAndContinuationsDoNot) {
  DebugOut(L"\n TesselUnLoadTokenDll: ... ");
  DebugOut(L"Ok");
  EXPECT_EQ(LogBytes(), "\n(4.0.6nqe) 01.02.2027 09:03:04.7:  TesselUnLoadTokenDll: ... Ok");
}

TEST_F(DebugLogTest, MillisecondsHaveNoLeadingZeros) {
  const struct {
    WORD ms;
    const char* expected;
  } cases[] = {{0, "04.0: x"}, {5, "04.5: x"}, {42, "04.42: x"}, {999, "04.999: x"}};
  for (const auto& c : cases) {
    // Recreated for each case so the search sees only this case's line.
    ASSERT_TRUE(DebugLogFile::Create());
    g_milliseconds = c.ms;
    DebugOut(L"\nx");
    const std::string log = LogBytes();
    EXPECT_NE(log.find(c.expected), std::string::npos) << "ms " << c.ms << ": " << log;
  }
}

TEST_F(DebugLogTest, TextShapes) {
  const struct {
    const char* name;
    const wchar_t* wide;
    const char* narrow;
    int raw;
    std::string expected;
  } cases[] = {
      {"line feed alone", L"\n", nullptr, 0, "\n(4.0.6nqe) 01.02.2027 09:03:04.7: "},
      {"empty text", L"", nullptr, 0, ""},
      {"narrow text", nullptr, "\n 8-bit", 0, "\n(4.0.6nqe) 01.02.2027 09:03:04.7:  8-bit"},
      {"wide wins over narrow", L"wide", "narrow", 0, "wide"},
      {"raw wide keeps its line feed", L"\nraw", nullptr, 1, "\nraw"},
      {"raw narrow unchanged", nullptr, "\n\xCF", 1, "\n\xCF"},
      {"cyrillic in code page 1251", L"Ошибка", nullptr, 0, "\xCE\xF8\xE8\xE1\xEA\xE0"},
  };
  for (const auto& c : cases) {
    // A new file for each case keeps every comparison to that case's bytes alone.
    ASSERT_TRUE(DebugLogFile::Create());
    DebugOutEx(c.wide, c.narrow, c.raw);
    EXPECT_EQ(LogBytes(), c.expected) << c.name;
  }
}

TEST_F(DebugLogTest, BothTextsNullDoNothingEvenToTheSkipCounter) {
  tessel::DebugLogSetSkipCounter(3);
  DebugOutEx(nullptr, nullptr, 0);
  EXPECT_EQ(tessel::DebugLogSkipCounter(), 3);
}

TEST_F(DebugLogTest, MissingFileSilencesTheNextThousandCalls) {
  ASSERT_TRUE(DebugLogFile::Remove());
  DebugOut(L"\nlost");
  // The first lost call sets the counter to 1000. The next 1000 calls write nothing even though
  // the file is back, and the call after them writes and leaves the counter at 0.
  EXPECT_EQ(tessel::DebugLogSkipCounter(), 1000);
  ASSERT_TRUE(DebugLogFile::Create());
  for (int i = 0; i < 1000; ++i) DebugOut(L"\nskipped");
  EXPECT_EQ(LogBytes(), "");
  DebugOut(L"\nback");
  EXPECT_EQ(LogBytes(), "\n(4.0.6nqe) 01.02.2027 09:03:04.7: back");
  EXPECT_EQ(tessel::DebugLogSkipCounter(), 0);
}

TEST_F(DebugLogTest, NeverCreatesTheFileOrItsFolder) {
  // Removing the folder lets the check show whether DebugOut would create it.
  ASSERT_TRUE(tessel_test::DeletePath(L"C:\\VTTessel"));
  DebugOut(L"\nnothing");
  EXPECT_FALSE(tessel_test::FileExists(L"C:\\VTTessel"));
}

TEST_F(DebugLogTest, AppendsToWhatOthersWrote) {
  const char earlier[] = "earlier line";
  ASSERT_TRUE(tessel_test::WriteFileBytes(DebugLogFile::Path(), earlier, sizeof(earlier) - 1));
  // Without a leading line feed the text continues the earlier line, with no prefix.
  DebugOut(L" and more");
  EXPECT_EQ(LogBytes(), "earlier line and more");
}

TEST_F(DebugLogTest, FileWithASecondHardLinkIsNotWritten) {
  const std::wstring other = L"C:\\VTTessel\\other-name.txt";
  tessel_test::DeletePath(other);
  // A second link makes the log refuse the file and set the same 1000-call skip as a missing file.
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), DebugLogFile::Path(), nullptr)) << GetLastError();
  DebugOut(L"\nthrough a link");
  EXPECT_EQ(LogBytes(), "");
  EXPECT_EQ(tessel::DebugLogSkipCounter(), 1000);
  tessel_test::DeletePath(other);
}

}  // namespace
