#include <gtest/gtest.h>

#include <cstring>

#include "xnstring.h"

namespace {

using tessel::kPoolChunkOverhead;

size_t ChunkSizeField(const void* p) {
  size_t size;
  std::memcpy(&size, static_cast<const unsigned char*>(p) - 1 - sizeof(size_t), sizeof(size));
  return size;
}
unsigned char GuardByte(const void* p) { return static_cast<const unsigned char*>(p)[-static_cast<int>(kPoolChunkOverhead)]; }
unsigned char StateByte(const void* p) { return static_cast<const unsigned char*>(p)[-1]; }

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { xnString_free(XNSTRING_RELEASE_ALL); }
  void TearDown() override { xnString_free(XNSTRING_RELEASE_ALL); }
};

TEST_F(PoolTest, ChunkHeaderLayoutPerArchitecture) {
  EXPECT_EQ(kPoolChunkOverhead, sizeof(void*) == 8 ? 10u : 6u);
  void* p = xnString_alloc(17);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GuardByte(p), 0xFC);
  EXPECT_EQ(ChunkSizeField(p), 17u);
  EXPECT_EQ(StateByte(p), 0xFD);
  xnString_free(p);
  EXPECT_EQ(StateByte(p), 0xFE);
}

TEST_F(PoolTest, ZeroBytesGivesNull) { EXPECT_EQ(xnString_alloc(0), nullptr); }

TEST_F(PoolTest, FirstFitTakesTheWholeFreedChunkAndKeepsItsBytes) {
  auto* a = static_cast<unsigned char*>(xnString_alloc(40));
  ASSERT_NE(a, nullptr);
  std::memset(a, 'A', 40);
  xnString_free(a);
  auto* b = static_cast<unsigned char*>(xnString_alloc(30));
  EXPECT_EQ(b, a);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(b[i], 'A') << "byte " << i;
  EXPECT_EQ(ChunkSizeField(b), 40u) << "reuse never shrinks a chunk";
  EXPECT_EQ(StateByte(b), 0xFD);
}

TEST_F(PoolTest, LargeRequestTakesABlockOfItsOwn) {
  auto* p = static_cast<unsigned char*>(xnString_alloc(3000));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(tessel::PoolSlotsInUse(), 1u);
  const tessel::PoolSlotInfo slot = tessel::PoolSlot(0);
  EXPECT_EQ(slot.capacity, 3000 + kPoolChunkOverhead);
  EXPECT_EQ(slot.used, slot.capacity);
  EXPECT_EQ(p[0], '!');
  EXPECT_EQ(p[2998], '!');
  EXPECT_EQ(p[2999], 0) << "the block's final byte is the data's last byte";
}

TEST_F(PoolTest, FirstChunkKeepsBlockFillLaterChunksAreFilledWithN) {
  auto* first = static_cast<unsigned char*>(xnString_alloc(100));
  ASSERT_NE(first, nullptr);
  const tessel::PoolSlotInfo slot = tessel::PoolSlot(0);
  EXPECT_EQ(slot.capacity, 2048u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(first[i], '!') << "byte " << i;
  EXPECT_EQ(slot.base[2047], 0);

  auto* second = static_cast<unsigned char*>(xnString_alloc(20));
  ASSERT_EQ(second, first + 100 + kPoolChunkOverhead) << "chunks lie back to back without alignment";
  for (int i = 0; i < 19; ++i) ASSERT_EQ(second[i], 'n') << "byte " << i;
  EXPECT_EQ(second[19], 0);
  EXPECT_EQ(tessel::PoolSlot(0).used, 120 + 2 * kPoolChunkOverhead);
}

TEST_F(PoolTest, FreeResults) {
  EXPECT_EQ(xnString_free(nullptr), 1);
  void* p = xnString_alloc(8);
  EXPECT_EQ(xnString_free(p), 5);
  EXPECT_EQ(xnString_free(p), 5);
  EXPECT_EQ(StateByte(p), 0xFE);
  EXPECT_EQ(xnString_free(XNSTRING_RELEASE_ALL), 0);
  EXPECT_EQ(tessel::PoolSlotsInUse(), 0u);
}

TEST_F(PoolTest, ReleaseAllStartsAgainFromSlotZero) {
  for (int i = 0; i < 5; ++i) ASSERT_NE(xnString_alloc(2000), nullptr);
  ASSERT_EQ(tessel::PoolSlotsInUse(), 5u);
  xnString_free(XNSTRING_RELEASE_ALL);
  auto* p = static_cast<unsigned char*>(xnString_alloc(10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tessel::PoolSlotsInUse(), 1u);
  EXPECT_EQ(tessel::PoolSlot(0).base + kPoolChunkOverhead, p);
}

TEST_F(PoolTest, IsFreeFollowsFreeAndReuse) {
  void* p = xnString_alloc(64);
  EXPECT_EQ(xnString_isfree(p), 0);
  xnString_free(p);
  EXPECT_NE(xnString_isfree(p), 0);
  EXPECT_EQ(xnString_alloc(64), p);
  EXPECT_EQ(xnString_isfree(p), 0);
}

TEST_F(PoolTest, SizesThatWouldWrapAreRefusedWithoutTouchingThePool) {
  ASSERT_NE(xnString_alloc(1), nullptr);
  const size_t cases[] = {SIZE_MAX, SIZE_MAX - kPoolChunkOverhead + 1, SIZE_MAX - 3};
  for (size_t n : cases) {
    EXPECT_EQ(xnString_alloc(n), nullptr) << "n = " << n;
    EXPECT_EQ(tessel::PoolSlotsInUse(), 1u) << "n = " << n;
  }
}

TEST_F(PoolTest, HeapRefusalLeavesTheSlotFree) {
  EXPECT_EQ(xnString_alloc(SIZE_MAX - kPoolChunkOverhead), nullptr);
  EXPECT_EQ(tessel::PoolSlotsInUse(), 0u);
  EXPECT_NE(xnString_alloc(5), nullptr);
}

TEST_F(PoolTest, DamagedGuardEndsTheSearch) {
  auto* p = static_cast<unsigned char*>(xnString_alloc(30));
  ASSERT_NE(xnString_alloc(30), nullptr);
  p[-static_cast<int>(kPoolChunkOverhead)] = 0x00;
  EXPECT_EQ(xnString_alloc(4000), nullptr) << "no new block is taken either";
  EXPECT_EQ(tessel::PoolSlotsInUse(), 1u);
  p[-static_cast<int>(kPoolChunkOverhead)] = 0xFC;
}

}  // namespace
