#include "xnstring.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "debuglog.h"
#include "processlock.h"

#ifndef TESSEL_POOL_SLOTS
#define TESSEL_POOL_SLOTS 65536
#endif

namespace {

constexpr unsigned char kGuard = 0xFC;
constexpr unsigned char kInUse = 0xFD;
constexpr unsigned char kFree = 0xFE;
constexpr size_t kOverhead = tessel::kPoolChunkOverhead;
constexpr size_t kSlots = TESSEL_POOL_SLOTS;

// The allocator is first fit over the blocks in slot order and the chunks of a block in address
// order. What a listing allocates stays in use until the listing is freed, so a plain walk from
// the first block costs as much as the chunks in use and a listing becomes quadratic. Each block
// therefore keeps two bounds that let the search skip what cannot fit without changing which
// chunk it finds:
//   firstFree    no chunk below this offset is free (a lower bound of the first free chunk);
//   largestFree  no free chunk of the block is larger (an upper bound).
// Freeing tightens them at once; taking a chunk may leave largestFree too high, and the next
// walk of the block that finds nothing makes both exact again.
//
// Since the search no longer walks every chunk, two things the walk used to see for free are
// kept apart: which offsets are chunk headers (chunks are only ever carved, never split or
// merged, so a bit per byte set at carving stays true for the block's life), and whether a
// guard byte has been found overwritten. A damaged block ends every search that reaches it, as
// the walk from the block's start did.
struct Block {
  unsigned char* base;
  size_t capacity;
  size_t used;
  size_t firstFree;
  size_t largestFree;
  unsigned char* starts;  // one bit per byte of the block: a chunk header begins there
  bool damaged;
};

Block xnString_block[kSlots];
size_t g_slotsInUse = 0;

// The largest request each block might serve (a free chunk or its tail), kept as a max tree over
// the slots so that the first block worth walking is found in log(slots) steps. Leaf of slot s
// at g_fits[kLeaves + s]; unused slots hold 0, which no request (n > 0) fits. Slots are used
// from 0 up, so the search starts at the leftmost node that spans every slot in use.
constexpr size_t TreeLeaves(size_t n) { return n <= 1 ? 1 : 2 * TreeLeaves((n + 1) / 2); }
constexpr size_t kLeaves = TreeLeaves(kSlots);
size_t g_fits[2 * kLeaves];
size_t g_span = 1;  // a power of two, at least the slots in use

// Block base address -> slot, for xnString_free to find the block of a chunk. Made with the
// first block and never destroyed: the plug-in releases the pool at process detach, which may
// come after the static objects are gone.
std::map<uintptr_t, size_t>* g_slotByBase = nullptr;

// Chunk header: guard byte, pointer-sized size (unaligned, native order), state byte.
size_t ChunkSize(const unsigned char* chunk) {
  size_t size;
  std::memcpy(&size, chunk + 1, sizeof(size));
  return size;
}

unsigned char& ChunkState(unsigned char* chunk) { return chunk[1 + sizeof(size_t)]; }

bool IsChunkStart(const Block& block, size_t offset) {
  return offset < block.used && (block.starts[offset / 8] & (1u << (offset % 8))) != 0;
}

// A damaged block claims to fit every request, so that the search stops there.
size_t LargestRequest(const Block& block) {
  if (block.damaged) return SIZE_MAX;
  const size_t tail = block.capacity - block.used;
  const size_t tailRequest = tail > kOverhead ? tail - kOverhead : 0;
  return block.largestFree > tailRequest ? block.largestFree : tailRequest;
}

// Most changes of a block (a chunk taken whole, a chunk freed beside a larger free one) leave
// its value as it was, and most of the rest stop mattering a few levels up.
void UpdateFits(size_t slot) {
  size_t node = kLeaves + slot;
  size_t value = LargestRequest(xnString_block[slot]);
  while (g_fits[node] != value) {
    g_fits[node] = value;
    if (node == 1) break;
    const size_t sibling = g_fits[node ^ 1];
    if (sibling > value) value = sibling;
    node /= 2;
  }
}

// The first slot whose block might serve n bytes, or kSlots when none can.
size_t FirstSlotFitting(size_t n) {
  size_t node = kLeaves / g_span;
  if (g_fits[node] < n) return kSlots;
  while (node < kLeaves) node = g_fits[2 * node] >= n ? 2 * node : 2 * node + 1;
  return node - kLeaves;
}

unsigned char* CarveChunk(Block& block, size_t n) {
  unsigned char* chunk = block.base + block.used;
  chunk[0] = kGuard;
  std::memcpy(chunk + 1, &n, sizeof(n));
  ChunkState(chunk) = kInUse;
  block.starts[block.used / 8] |= static_cast<unsigned char>(1u << (block.used % 8));
  if (block.firstFree == block.used) block.firstFree += n + kOverhead;
  block.used += n + kOverhead;
  return chunk + kOverhead;
}

enum class Search { kTaken, kNoFit, kDamaged };

// First fit inside one block: the first free chunk of at least n bytes from firstFree on, else
// the tail. A walk that finds no chunk has seen every free chunk of the block and makes its
// bounds exact.
Search SearchBlock(Block& block, size_t n, unsigned char** data) {
  if (block.damaged) return Search::kDamaged;
  if (block.largestFree >= n) {
    size_t firstSeen = block.used;  // first free chunk passed over
    size_t largestSeen = 0;
    size_t pos = block.firstFree;
    while (pos < block.used) {
      unsigned char* chunk = block.base + pos;
      if (chunk[0] != kGuard) {  // damaged pool: give up at once, and from now on
        block.damaged = true;
        return Search::kDamaged;
      }
      const size_t size = ChunkSize(chunk);
      const size_t next = pos + size + kOverhead;
      if (ChunkState(chunk) != kInUse) {
        if (size >= n) {
          ChunkState(chunk) = kInUse;
          // Everything below the taken chunk but the free chunks passed over is in use.
          if (firstSeen == block.used) firstSeen = next;
          block.firstFree = firstSeen;
          *data = chunk + kOverhead;
          return Search::kTaken;
        }
        if (firstSeen == block.used) firstSeen = pos;
        if (size > largestSeen) largestSeen = size;
      }
      pos = next;
    }
    block.firstFree = firstSeen;
    block.largestFree = largestSeen;
  }
  if (block.capacity - block.used >= n + kOverhead) {
    unsigned char* carved = CarveChunk(block, n);
    std::memset(carved, 'n', n);
    carved[n - 1] = 0;
    *data = carved;
    return Search::kTaken;
  }
  return Search::kNoFit;
}

}  // namespace

void* xnString_alloc(size_t n) {
  if (n == 0) return nullptr;
  // The chunk with its header must be addressable; a wrapped sum would carve past the block.
  if (n > SIZE_MAX - kOverhead) return nullptr;
  tessel::ProcessLockGuard lock;

  for (size_t slot = FirstSlotFitting(n); slot < g_slotsInUse; slot = FirstSlotFitting(n)) {
    unsigned char* data = nullptr;
    const Search found = SearchBlock(xnString_block[slot], n, &data);
    UpdateFits(slot);
    if (found == Search::kTaken) return data;
    if (found == Search::kDamaged) return nullptr;
  }

  if (g_slotsInUse >= kSlots) return nullptr;
  const size_t capacity = n + kOverhead > tessel::kPoolBlockSize ? n + kOverhead : tessel::kPoolBlockSize;
  auto* base = static_cast<unsigned char*>(std::malloc(capacity));
  if (base == nullptr) return nullptr;
  auto* starts = static_cast<unsigned char*>(std::calloc(capacity / 8 + 1, 1));
  if (starts == nullptr) {
    std::free(base);
    return nullptr;
  }
  const size_t slot = g_slotsInUse;
  try {
    if (g_slotByBase == nullptr) g_slotByBase = new std::map<uintptr_t, size_t>;
    g_slotByBase->emplace(reinterpret_cast<uintptr_t>(base), slot);
  } catch (const std::bad_alloc&) {
    std::free(starts);
    std::free(base);
    return nullptr;
  }
  std::memset(base, '!', capacity);
  base[capacity - 1] = 0;
  Block& block = xnString_block[slot];
  block = Block{base, capacity, 0, 0, 0, starts, false};
  ++g_slotsInUse;
  if (g_slotsInUse > g_span) g_span *= 2;
  unsigned char* data = CarveChunk(block, n);
  UpdateFits(slot);
  return data;
}

namespace {

// Whether a chunk header was carved anywhere in [from, to): the bitmap is read a byte at a
// time where whole bytes lie inside the range.
bool AnyChunkStartIn(const Block& block, size_t from, size_t to) {
  while (from < to && from % 8 != 0) {
    if (IsChunkStart(block, from)) return true;
    ++from;
  }
  for (; from + 8 <= to; from += 8) {
    if (block.starts[from / 8] != 0) return true;
  }
  for (; from < to; ++from) {
    if (IsChunkStart(block, from)) return true;
  }
  return false;
}

// Whether the chunk at offset and the one after it still carry their guards, and the chunk's
// size field still ends where the next chunk was carved: damage there would otherwise stay
// unseen until a search walks it, which may be never. A size that ends at a later chunk's
// header would make the chunks in between part of this one once it is free, and hand memory
// still in use out again.
bool GuardsIntact(const Block& block, size_t offset) {
  const unsigned char* chunk = block.base + offset;
  if (chunk[0] != kGuard) return false;
  const size_t room = block.used - offset - kOverhead;
  const size_t size = ChunkSize(chunk);
  if (size > room) return false;  // the size field itself was overwritten
  const size_t next = offset + kOverhead + size;
  if (AnyChunkStartIn(block, offset + 1, next)) return false;  // the size skips a chunk
  if (next == block.used) return true;
  return IsChunkStart(block, next) && block.base[next] == kGuard;
}

}  // namespace

int32_t xnString_free(void* p) {
  if (p == nullptr) return 1;
  tessel::ProcessLockGuard lock;
  if (p == XNSTRING_RELEASE_ALL) {
    for (size_t slot = 0; slot < g_slotsInUse; ++slot) {
      std::free(xnString_block[slot].base);
      std::free(xnString_block[slot].starts);
      xnString_block[slot] = Block{};
      UpdateFits(slot);
    }
    g_slotsInUse = 0;
    g_span = 1;
    if (g_slotByBase != nullptr) g_slotByBase->clear();
    return 0;
  }
  // Only a chunk's data pointer is freed. Anything else (a pointer into a chunk's data, or
  // memory the pool never handed out) changes nothing at all: its byte before it may read 0xFD by
  // chance, and marking it would hand live memory out again.
  const auto address = reinterpret_cast<uintptr_t>(p);
  Block* block = nullptr;
  size_t slot = 0;
  if (g_slotByBase != nullptr) {
    auto it = g_slotByBase->upper_bound(address);
    if (it != g_slotByBase->begin()) {
      --it;
      slot = it->second;
      block = &xnString_block[slot];
    }
  }
  const uintptr_t base = block != nullptr ? reinterpret_cast<uintptr_t>(block->base) : 0;
  if (block == nullptr || address - base < kOverhead || !IsChunkStart(*block, address - base - kOverhead)) {
    DebugOut(L"\n xnString_free: not a chunk of the pool, nothing freed");
    return 5;
  }
  const size_t offset = address - base - kOverhead;
  const bool wasDamaged = block->damaged;
  if (!GuardsIntact(*block, offset)) block->damaged = true;
  unsigned char* chunk = block->base + offset;
  if (ChunkState(chunk) == kInUse) {
    ChunkState(chunk) = kFree;
    const size_t size = ChunkSize(chunk);
    if (offset < block->firstFree) block->firstFree = offset;
    if (size > block->largestFree) block->largestFree = size;
  }
  UpdateFits(slot);
  // Traced last: the line is built from the pool, which must be consistent by then.
  if (block->damaged && !wasDamaged) {
    DebugOut(L"\n xnString_free: pool damaged, a guard byte was overwritten; no more chunks from its block");
  }
  return 5;
}

int xnString_isfree(const void* p) {
  return static_cast<const unsigned char*>(p)[-1] == kFree ? 1 : 0;
}

namespace tessel {

size_t PoolSlotCount() { return kSlots; }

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
