// Process-wide pool and the string functions built on it.
//
// Every record, list node, string and buffer of the token store and the token reader comes
// from this pool. Chunks are carved first-fit from large blocks and are never split, merged
// or cleared; memory goes back to the system only with xnString_free(XNSTRING_RELEASE_ALL).
#pragma once

#include <cstddef>
#include <cstdint>

// The all-ones pointer: xnString_free of it returns every block to the system.
#define XNSTRING_RELEASE_ALL (reinterpret_cast<void*>(~static_cast<uintptr_t>(0)))

// Returns at least n writable bytes (n > 0), or NULL.
void* xnString_alloc(size_t n);
// 1 for NULL, 0 for the all-ones pointer (everything released), 5 otherwise.
int32_t xnString_free(void* p);
// Nonzero when the chunk at p has been freed (and not handed out again since).
int xnString_isfree(const void* p);

// String functions: each returns a new pool string (NULL when the pool refuses); a NULL
// argument counts as an empty string.
wchar_t* xnString_atow(const char* a);
char* xnString_wtoa(const wchar_t* w);
wchar_t* xnString_wcsdup(const wchar_t* w);
size_t xnString_wcslen(const wchar_t* w);
size_t xnString_strlen(const char* a);
wchar_t* xnString_wcscat(const wchar_t* a, const wchar_t* b);
char* xnString_strcat(const char* a, const char* b);
char* xnString_strcat_wa(const wchar_t* w, const char* b);
wchar_t* xnString_wcscat_aw(const char* a, const wchar_t* w);
char* xnString_strcat_aw(const char* a, const wchar_t* w);
char* xnString_strcat_num(const char* a, int64_t v);
wchar_t* xnString_wcscat_num(const char* a, int64_t v);

namespace tessel {

// Code page 1251, one character for one byte both ways, without touching the C locale.
// Characters the code page cannot hold become kUnmappedNarrow; bytes it does not define
// become kUnmappedWide.
constexpr char kUnmappedNarrow = '?';
constexpr wchar_t kUnmappedWide = L'?';
char NarrowChar(wchar_t c);
wchar_t WideChar(char c);

// Pool layout, for tests and diagnostics.
constexpr size_t kPoolChunkOverhead = 2 + sizeof(void*);
constexpr size_t kPoolBlockSize = 2048;
struct PoolSlotInfo {
  unsigned char* base;
  size_t capacity;
  size_t used;
};
size_t PoolSlotCount();           // size of the block table
size_t PoolSlotsInUse();
PoolSlotInfo PoolSlot(size_t index);

}  // namespace tessel
