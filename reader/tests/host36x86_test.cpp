// The one handler difference of the host-3.6 x86 build, driven in that build's code compiled
// for x64: FOLDER_OPEN without a folder name succeeds and leaves the context alone.
#include <gtest/gtest.h>

#include "debuglogfile.h"
#include "handlerfixture.h"

namespace handler_test {
namespace {

using tessel_test::DebugLogFile;

using Host36X86Test = HandlerTest;

TEST_P(Host36X86Test, FolderOpenWithoutNameSucceedsAndKeepsTheOpenContainer) {
  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(FolderOpen(ctx, L"kept", true), 0u);
  DebugLogFile::Mark();
  Record r = RecordFor(READER_FUN_FOLDER_OPEN);
  r.Set("record_size", 99);
  EXPECT_EQ(Call(READER_FUN_FOLDER_OPEN, ctx, r), 0u);
  EXPECT_EQ(r.RecordSize(), 40u);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_folder_open: ok, exit folder name is empty ?!? SUP_ERR_NO"));
  EXPECT_FALSE(DebugLogFile::Contains(L"RDR_ERR_FILE_NOT_FOUND"));
  Record connect = RecordFor(SUPSYS_FUN_CONNECT);
  ASSERT_EQ(Call(SUPSYS_FUN_CONNECT, ctx, connect), 0u);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_connect: ctx->FolderName: kept"));
  // With a name it answers as every other build.
  EXPECT_EQ(FolderOpen(ctx, L"absent", false), RDR_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(FolderOpen(ctx, L"kept", false), 0u);
  EXPECT_EQ(Unregister(ctx), 0u);
}

INSTANTIATE_TEST_SUITE_P(Build, Host36X86Test, ::testing::Values(BuildUnderTest()), BuildName);

}  // namespace
}  // namespace handler_test
