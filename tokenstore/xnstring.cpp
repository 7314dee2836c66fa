#include "xnstring.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "processlock.h"

#ifndef TESSEL_POOL_SLOTS
#define TESSEL_POOL_SLOTS 65536
#endif

namespace {

constexpr unsigned char kGuard = 0xFC;
constexpr unsigned char kInUse = 0xFD;
constexpr unsigned char kFree = 0xFE;
constexpr size_t kOverhead = tessel::kPoolChunkOverhead;

struct Block {
  unsigned char* base;
  size_t capacity;
  size_t used;
};

Block xnString_block[TESSEL_POOL_SLOTS];
size_t g_slotsInUse = 0;

// Chunk header: guard byte, pointer-sized size (unaligned, native order), state byte.
size_t ChunkSize(const unsigned char* chunk) {
  size_t size;
  std::memcpy(&size, chunk + 1, sizeof(size));
  return size;
}

unsigned char* CarveChunk(Block& block, size_t n) {
  unsigned char* chunk = block.base + block.used;
  chunk[0] = kGuard;
  std::memcpy(chunk + 1, &n, sizeof(n));
  chunk[1 + sizeof(size_t)] = kInUse;
  block.used += n + kOverhead;
  return chunk + kOverhead;
}

}  // namespace

void* xnString_alloc(size_t n) {
  if (n == 0) return nullptr;
  // The chunk with its header must be addressable; a wrapped sum would carve past the block.
  if (n > SIZE_MAX - kOverhead) return nullptr;
  tessel::ProcessLockGuard lock;

  for (size_t slot = 0; slot < g_slotsInUse; ++slot) {
    Block& block = xnString_block[slot];
    size_t pos = 0;
    while (pos < block.used) {
      unsigned char* chunk = block.base + pos;
      if (chunk[0] != kGuard) return nullptr;  // damaged pool: give up at once
      const size_t size = ChunkSize(chunk);
      if (chunk[1 + sizeof(size_t)] != kInUse && size >= n) {
        chunk[1 + sizeof(size_t)] = kInUse;
        return chunk + kOverhead;
      }
      pos += size + kOverhead;
    }
    if (block.capacity - block.used >= n + kOverhead) {
      unsigned char* data = CarveChunk(block, n);
      std::memset(data, 'n', n);
      data[n - 1] = 0;
      return data;
    }
  }

  if (g_slotsInUse >= TESSEL_POOL_SLOTS) return nullptr;
  const size_t capacity = n + kOverhead > tessel::kPoolBlockSize ? n + kOverhead : tessel::kPoolBlockSize;
  auto* base = static_cast<unsigned char*>(std::malloc(capacity));
  if (base == nullptr) return nullptr;
  std::memset(base, '!', capacity);
  base[capacity - 1] = 0;
  Block& block = xnString_block[g_slotsInUse++];
  block.base = base;
  block.capacity = capacity;
  block.used = 0;
  return CarveChunk(block, n);
}

int32_t xnString_free(void* p) {
  if (p == nullptr) return 1;
  tessel::ProcessLockGuard lock;
  if (p == XNSTRING_RELEASE_ALL) {
    for (size_t slot = 0; slot < g_slotsInUse; ++slot) {
      std::free(xnString_block[slot].base);
      xnString_block[slot] = Block{};
    }
    g_slotsInUse = 0;
    return 0;
  }
  unsigned char* state = static_cast<unsigned char*>(p) - 1;
  if (*state == kInUse) *state = kFree;
  return 5;
}

int xnString_isfree(const void* p) {
  return static_cast<const unsigned char*>(p)[-1] == kFree ? 1 : 0;
}

namespace tessel {

size_t PoolSlotCount() { return TESSEL_POOL_SLOTS; }

size_t PoolSlotsInUse() {
  ProcessLockGuard lock;
  return g_slotsInUse;
}

PoolSlotInfo PoolSlot(size_t index) {
  ProcessLockGuard lock;
  if (index >= g_slotsInUse) return PoolSlotInfo{nullptr, 0, 0};
  const Block& b = xnString_block[index];
  return PoolSlotInfo{b.base, b.capacity, b.used};
}

}  // namespace tessel
