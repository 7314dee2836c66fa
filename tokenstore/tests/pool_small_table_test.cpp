// Built with a block table of four slots.
#include <gtest/gtest.h>

#include <string>

#include "debuglog.h"
#include "debuglogfile.h"
#include "xnstring.h"

namespace {

using tessel::kPoolBlockSize;
using tessel::kPoolChunkOverhead;

// Each allocation fills one whole block, block size minus the chunk header, so that no block has
// tail room and no slot is left free. The ASSERTs return only from this helper.
void FillEverySlot() {
  xnString_free(XNSTRING_RELEASE_ALL);
  for (size_t i = 0; i < tessel::PoolSlotCount(); ++i) {
    ASSERT_NE(xnString_alloc(kPoolBlockSize - kPoolChunkOverhead), nullptr) << "block " << i;
  }
  ASSERT_EQ(tessel::PoolSlotsInUse(), tessel::PoolSlotCount());
}

TEST(PoolSmallTableTest, FullTableRefusesWhatFitsNowhere) {
  ASSERT_EQ(tessel::PoolSlotCount(), 4u);
  FillEverySlot();
  EXPECT_EQ(xnString_alloc(1), nullptr);
  // wcsdup allocates from the same pool, so it is refused as well.
  EXPECT_EQ(xnString_wcsdup(L"x"), nullptr);
  xnString_free(XNSTRING_RELEASE_ALL);
  EXPECT_NE(xnString_alloc(1), nullptr);
}

TEST(PoolSmallTableTest, FreedChunkStillServesAFullTable) {
  FillEverySlot();
  void* last = nullptr;
  xnString_free(XNSTRING_RELEASE_ALL);
  // `last` ends as the chunk filling the last slot; once it is freed, the 100-byte request takes
  // that whole chunk although no slot is free.
  for (size_t i = 0; i < tessel::PoolSlotCount(); ++i) last = xnString_alloc(kPoolBlockSize - kPoolChunkOverhead);
  xnString_free(last);
  EXPECT_EQ(xnString_alloc(100), last);
  xnString_free(XNSTRING_RELEASE_ALL);
}

TEST(PoolSmallTableTest, LogWritesTheFailureTextWhenThePoolRefuses) {
  ASSERT_TRUE(tessel_test::DebugLogFile::Create());
  tessel::DebugLogSetSkipCounter(0);
  FillEverySlot();
  // The trace line's text needs a chunk; the pool refuses it, so the log gets the fixed failure
  // text instead.
  DebugOut(L"\n TesselGetTokensInfo: start...");
  xnString_free(XNSTRING_RELEASE_ALL);
  const auto bytes = tessel_test::DebugLogFile::Bytes();
  // "\nDebugOutEx: Ошибка вывода 1.0!" in code page 1251, without a prefix.
  const std::string expected = "\nDebugOutEx: \xCE\xF8\xE8\xE1\xEA\xE0 \xE2\xFB\xE2\xEE\xE4\xE0 1.0!";
  // The whole file is compared byte for byte: only the failure text, with no prefix and none of
  // the traced text.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

}  // namespace
