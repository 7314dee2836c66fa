// The loader against libraries under the vendor's name that cannot serve: this program lives in
// a folder of its own beside one of them.
#include <gtest/gtest.h>

#include <windows.h>

#include "debuglog.h"
#include "debuglogfile.h"
#include "tesselstore.h"

namespace {

using tessel_test::DebugLogFile;

class LoaderEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here ends SetUp and skips the test body; TearDown still runs.
    ASSERT_TRUE(DebugLogFile::Create());
    // A skip counter of 0 lets every trace line reach the log file, so the counts below see each
    // line.
    tessel::DebugLogSetSkipCounter(0);
  }
  // Unloading after each test makes the next test's first call load the library again.
  void TearDown() override { TesselUnLoadTokenDll(); }
};

#ifndef FAKE_VENDOR_HAS_FUNCTION_LIST

TEST_F(LoaderEntryTest, LibraryWithoutFunctionListEntryGivesFiveAndStaysLoaded) {
  EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_NO_FUNCTION_LIST_ENTRY);
  EXPECT_EQ(DebugLogFile::Count(L"\"error, Get pointer function list failed!"), 1u);
  // A second call must give the same result without a second load: "try load from" stays at one
  // line, yet the failed lookup is logged again.
  EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_NO_FUNCTION_LIST_ENTRY);
  EXPECT_EQ(DebugLogFile::Count(L"try load from"), 1u) << "the library was loaded again";
  EXPECT_EQ(DebugLogFile::Count(L"error, Get pointer function list failed!"), 2u);

  TesselTokenInfo* head = nullptr;
  // With no usable library, listing fails and leaves the caller's head untouched at null.
  EXPECT_EQ(TesselGetTokensInfo(&head, 0, nullptr), TESSEL_FAILURE);
  EXPECT_EQ(head, nullptr);
}

#else

TEST_F(LoaderEntryTest, FailingFunctionListGivesSix) {
  const struct {
    const char* name;
    const wchar_t* mode;
  } cases[] = {{"entry fails", L"fail"}, {"entry succeeds without a list", L"null"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(DebugLogFile::Create());
    // TESSEL_FAKE_LIST picks how the fake library's function-list entry answers; each case must
    // still end in the same result and log line.
    SetEnvironmentVariableW(L"TESSEL_FAKE_LIST", c.mode);
    EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_FUNCTION_LIST_FAILED) << c.name;
    EXPECT_TRUE(DebugLogFile::Contains(L"error, initialize function list failed!")) << c.name;
  }
}

#endif

}  // namespace
