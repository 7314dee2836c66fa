#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "debuglogfile.h"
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

// Only a pointer that the pool handed out is a chunk. A pointer into a chunk's data can look
// like one (the bytes before it reading as a guard, a size and the in-use state); freeing it
// must change nothing, or the next request is handed memory that is still in use.
TEST_F(PoolTest, FreeOfAnythingButAChunkChangesNothing) {
  struct Case {
    const char* name;
    bool guard;  // the byte where a guard would be reads 0xFC
    bool size;   // and the size field after it reads as a small chunk
  };
  const Case cases[] = {
      {"only the state byte reads in use", false, false},
      {"guard, size and state all look like a chunk", true, true},
  };
  // Each refused free leaves a trace line, whose text the pool itself provides.
  ASSERT_TRUE(tessel_test::DebugLogFile::Create());
  for (const Case& c : cases) {
    xnString_free(XNSTRING_RELEASE_ALL);
    auto* live = static_cast<unsigned char*>(xnString_alloc(40));
    void* later = xnString_alloc(8);
    ASSERT_NE(xnString_alloc(8), nullptr) << c.name;  // keeps `later` from being the block's tail
    unsigned char* fake = live + 20;
    if (c.guard) fake[-static_cast<int>(kPoolChunkOverhead)] = 0xFC;
    if (c.size) {
      const size_t eight = 8;
      std::memcpy(fake - 1 - sizeof(size_t), &eight, sizeof(eight));
    }
    fake[-1] = 0xFD;
    unsigned char before[40];
    std::memcpy(before, live, sizeof(before));

    EXPECT_EQ(xnString_free(fake), 5) << c.name;
    EXPECT_EQ(std::memcmp(before, live, sizeof(before)), 0) << c.name << ": the live chunk's bytes changed";
    EXPECT_EQ(StateByte(fake), 0xFD) << c.name;

    // The next requests of that size take the freed chunk, then the tail: never the live chunk.
    xnString_free(later);
    for (int i = 0; i < 3; ++i) {
      auto* p = static_cast<unsigned char*>(xnString_alloc(8));
      ASSERT_NE(p, nullptr) << c.name;
      EXPECT_TRUE(p + 8 <= live - kPoolChunkOverhead || p >= live + 40)
          << c.name << ": request " << i << " overlaps a chunk in use";
    }
  }
  // Memory the pool never handed out is not touched either.
  unsigned char outside[32] = {};
  outside[15] = 0xFD;
  EXPECT_EQ(xnString_free(outside + 16), 5);
  EXPECT_EQ(outside[15], 0xFD);
  EXPECT_EQ(tessel_test::DebugLogFile::Count(L" xnString_free: not a chunk of the pool, nothing freed"), 3u);
  tessel_test::DebugLogFile::Remove();
}

// The search starts at a block's first free chunk, so it never walks the chunks below it. A
// guard overwritten there is still seen: each free checks the guards of its chunk and of the
// chunk after it, and that the chunk's size ends where the next chunk was carved. From then on
// requests that reach the block get NULL, so no request is served from the damaged span.
TEST_F(PoolTest, FreeSeesDamageTheSearchWouldNotWalk) {
  enum class Damage { kGuard, kSizeOverwritten, kSizeSkipsTheNextChunk };
  struct Case {
    const char* name;
    int freed;  // index of the chunk freed after the damage
    Damage damage;
  };
  const Case cases[] = {
      {"the damaged chunk is freed", 1, Damage::kGuard},
      {"the chunk before the damaged one is freed", 0, Damage::kGuard},
      {"a chunk whose size field was overwritten is freed", 1, Damage::kSizeOverwritten},
      {"a chunk whose size field ends at the chunk after next is freed", 1, Damage::kSizeSkipsTheNextChunk},
  };
  constexpr size_t kSize = 30;
  for (const Case& c : cases) {
    xnString_free(XNSTRING_RELEASE_ALL);
    unsigned char* chunks[4];
    for (auto& chunk : chunks) chunk = static_cast<unsigned char*>(xnString_alloc(kSize));
    ASSERT_NE(xnString_alloc(20), nullptr) << c.name << ": an undamaged pool serves requests";
    unsigned char* damaged = chunks[1];
    unsigned char* sizeField = damaged - 1 - sizeof(size_t);
    switch (c.damage) {
      case Damage::kGuard:
        damaged[-static_cast<int>(kPoolChunkOverhead)] = 0x00;
        break;
      case Damage::kSizeOverwritten:
        std::memset(sizeField, 0x7F, sizeof(size_t));
        break;
      case Damage::kSizeSkipsTheNextChunk: {
        // Still a chunk header's place, and still inside the block: only the chunk in between
        // tells that it is wrong.
        const size_t skipping = kSize + kPoolChunkOverhead + kSize;
        ASSERT_EQ(damaged + skipping + kPoolChunkOverhead, chunks[3]);
        std::memcpy(sizeField, &skipping, sizeof(skipping));
        break;
      }
    }
    const std::vector<unsigned char> live(chunks[2], chunks[2] + kSize);
    const size_t used = tessel::PoolSlot(0).used;

    xnString_free(chunks[c.freed]);
    // Requests that the freed chunk would serve, with and without the span its size now claims.
    for (size_t n : {size_t{20}, kSize, 2 * kSize + kPoolChunkOverhead}) {
      EXPECT_EQ(xnString_alloc(n), nullptr) << c.name << ": request of " << n;
    }
    EXPECT_EQ(xnString_alloc(3000), nullptr) << c.name << ": no new block is taken either";
    EXPECT_EQ(tessel::PoolSlotsInUse(), 1u) << c.name;
    EXPECT_EQ(tessel::PoolSlot(0).used, used) << c.name << ": nothing carved from the tail";
    EXPECT_EQ(std::vector<unsigned char>(chunks[2], chunks[2] + kSize), live) << c.name << ": the live chunk";
  }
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
  // The search walks a block from its first free chunk on; a guard it meets there that is not
  // 0xFC ends the call.
  void* first = xnString_alloc(30);
  auto* second = static_cast<unsigned char*>(xnString_alloc(30));
  void* third = xnString_alloc(50);
  xnString_free(first);
  xnString_free(third);
  second[-static_cast<int>(kPoolChunkOverhead)] = 0x00;
  EXPECT_EQ(xnString_alloc(40), nullptr) << "no tail carve and no new block either";
  EXPECT_EQ(tessel::PoolSlotsInUse(), 1u);
  EXPECT_EQ(tessel::PoolSlot(0).used, 110 + 3 * kPoolChunkOverhead);
  EXPECT_EQ(StateByte(third), 0xFE);
  second[-static_cast<int>(kPoolChunkOverhead)] = 0xFC;
}

// Where a plain first-fit walk of the whole block table puts a request: the first chunk not in
// use that is large enough, in slot order and then in address order, else the tail of the first
// block with room for it, else a new block.
struct FirstFit {
  enum Kind { kFreeChunk, kTail, kNewBlock } kind;
  unsigned char* data;  // where the caller's bytes start; NULL for a new block
};

FirstFit PlainFirstFit(size_t n) {
  for (size_t slot = 0; slot < tessel::PoolSlotsInUse(); ++slot) {
    const tessel::PoolSlotInfo block = tessel::PoolSlot(slot);
    size_t pos = 0;
    while (pos < block.used) {
      unsigned char* data = block.base + pos + kPoolChunkOverhead;
      if (StateByte(data) != 0xFD && ChunkSizeField(data) >= n) return {FirstFit::kFreeChunk, data};
      pos += ChunkSizeField(data) + kPoolChunkOverhead;
    }
    if (block.capacity - block.used >= n + kPoolChunkOverhead) {
      return {FirstFit::kTail, block.base + block.used + kPoolChunkOverhead};
    }
  }
  return {FirstFit::kNewBlock, nullptr};
}

TEST_F(PoolTest, SearchTakesTheChunksOfAPlainFirstFitWalk) {
  // A mixed run from a fixed seed: requests of 1 byte to past a block's size, frees in an order
  // of their own (some twice), and now and then a whole run freed at once as a listing is.
  uint32_t x = 0x2545F491u;
  auto next = [&x](uint32_t range) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x % range;
  };
  std::vector<void*> live;
  size_t taken[3] = {0, 0, 0};
  for (int step = 0; step < 12000; ++step) {
    const uint32_t action = next(100);
    if (action < 20 && !live.empty()) {
      const size_t i = next(static_cast<uint32_t>(live.size()));
      xnString_free(live[i]);
      if (action < 2) xnString_free(live[i]);
      live[i] = live.back();
      live.pop_back();
      continue;
    }
    if (action < 21) {
      const size_t keep = live.size() / 3;
      for (size_t i = keep; i < live.size(); ++i) xnString_free(live[i]);
      live.resize(keep);
      continue;
    }
    const uint32_t kind = next(100);
    const size_t n = kind < 70 ? 1 + next(64) : kind < 97 ? 65 + next(600) : 2000 + next(1500);
    const FirstFit expected = PlainFirstFit(n);
    const size_t slots = tessel::PoolSlotsInUse();
    void* p = xnString_alloc(n);
    ASSERT_NE(p, nullptr) << "step " << step << ", " << n << " bytes";
    if (expected.kind == FirstFit::kNewBlock) {
      ASSERT_EQ(tessel::PoolSlotsInUse(), slots + 1) << "step " << step << ", " << n << " bytes: a new block";
      ASSERT_EQ(p, tessel::PoolSlot(slots).base + kPoolChunkOverhead) << "step " << step;
    } else {
      ASSERT_EQ(p, expected.data) << "step " << step << ", " << n << " bytes";
      ASSERT_EQ(tessel::PoolSlotsInUse(), slots) << "step " << step;
    }
    ++taken[expected.kind];
    live.push_back(p);
  }
  // The run must have gone every way a request can go.
  EXPECT_GT(taken[FirstFit::kFreeChunk], 1000u);
  EXPECT_GT(taken[FirstFit::kTail], 100u);
  EXPECT_GT(taken[FirstFit::kNewBlock], 20u);
}

}  // namespace
