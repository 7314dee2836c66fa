// The third handle function, which no build exports, hands out the token reader's table too.
#include <gtest/gtest.h>

#include "debuglogfile.h"
#include "readertable.h"

namespace {

using tessel_test::DebugLogFile;

TEST(DefaultHandleTest, AnswersTheTokenReadersTableWithItsOwnTrace) {
  ASSERT_TRUE(DebugLogFile::Create());
  const reader_function_table* table = default_reader_get_handle();
  EXPECT_EQ(table, tessel_reader_get_handle());
  EXPECT_EQ(DebugLogFile::Count(L":  default_reader_get_handle: ok"), 1u);
  EXPECT_EQ(DebugLogFile::Count(L":  tessel_reader_get_handle: ok"), 1u);
}

}  // namespace
