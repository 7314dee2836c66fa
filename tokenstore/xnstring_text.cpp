// String functions over the pool and the code-page-1251 conversion they share.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "xnstring.h"

namespace {

// Windows code page used for every conversion in both directions.
constexpr UINT kCodePage = 1251;

// Both directions as tables, built once: 256 wide characters for the bytes and one byte for
// every UTF-16 unit (0 where the code page has no such character, NUL itself excepted).
struct CodePageTables {
  // Wide character for each byte value, with the placeholder where the code page does not define
  // the byte.
  wchar_t toWide[256];
  // Byte for each UTF-16 unit, indexed by the unit's value. Zero marks a unit the code page cannot
  // hold.
  unsigned char toNarrow[65536];
};
CodePageTables g_tables;
INIT_ONCE g_tablesOnce = INIT_ONCE_STATIC_INIT;

// Converts each byte from 1 to 255 on its own. A failed or zero result becomes the placeholder, so
// a byte that maps to '?' is treated the same as an undefined one.
BOOL CALLBACK BuildTables(PINIT_ONCE, PVOID, PVOID*) {
  std::memset(g_tables.toNarrow, 0, sizeof(g_tables.toNarrow));
  g_tables.toWide[0] = 0;
  for (int b = 1; b < 256; ++b) {
    char byte = static_cast<char>(b);
    wchar_t w = 0;
    if (MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, &byte, 1, &w, 1) != 1 || w == 0) {
      w = tessel::kUnmappedWide;
    }
    g_tables.toWide[b] = w;
  }
  // Only the code page's own characters map back; no best-fit guess ('u' for 'ü') is taken,
  // every other character becomes the fixed placeholder.
  for (int b = 0x80; b < 256; ++b) {
    const wchar_t w = g_tables.toWide[b];
    if (w != tessel::kUnmappedWide) g_tables.toNarrow[static_cast<unsigned short>(w)] = static_cast<unsigned char>(b);
  }
  return TRUE;
}

const CodePageTables& Tables() {
  // InitOnceExecuteOnce runs BuildTables a single time even when threads race, and later calls
  // wait for it to finish.
  InitOnceExecuteOnce(&g_tablesOnce, BuildTables, nullptr, nullptr);
  return g_tables;
}

size_t WideLength(const wchar_t* w) { return w == nullptr ? 0 : std::wcslen(w); }
size_t NarrowLength(const char* a) { return a == nullptr ? 0 : std::strlen(a); }

wchar_t* AllocWide(size_t length) {
  // Adds one extra unit for the terminating NUL.
  return static_cast<wchar_t*>(xnString_alloc(length * sizeof(wchar_t) + sizeof(wchar_t)));
}
char* AllocNarrow(size_t length) { return static_cast<char*>(xnString_alloc(length + 1)); }

void WidenInto(wchar_t* out, const char* a, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = tessel::WideChar(a[i]);
}
void NarrowInto(char* out, const wchar_t* w, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = tessel::NarrowChar(w[i]);
}

// Decimal text of v: minus sign for negative values, no leading zeros.
size_t FormatDecimal(char (&buf)[24], int64_t v) {
  // Holds up to 20 digits, which is more than the 19 an int64 can need.
  char digits[24];
  size_t n = 0;
  // Negating in unsigned arithmetic also covers INT64_MIN, since -9223372036854775808 becomes
  // 9223372036854775808 without signed overflow.
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    // Digits come out in reverse order: for v = -305 the buffer gets "503", and the loop below
    // writes "-305".
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t len = 0;
  if (v < 0) buf[len++] = '-';
  while (n > 0) buf[len++] = digits[--n];
  buf[len] = 0;
  return len;
}

}  // namespace

namespace tessel {

char NarrowChar(wchar_t c) {
  // NUL stays NUL and ASCII passes through unchanged, so only units at 0x80 and above touch the
  // tables.
  if (c == 0) return 0;
  if (c < 0x80) return static_cast<char>(c);
  // For example, U+0416 gives 0xC6, while a unit outside the code page reads 0 and becomes '?'.
  const unsigned char b = Tables().toNarrow[static_cast<unsigned short>(c)];
  return b == 0 ? kUnmappedNarrow : static_cast<char>(b);
}

wchar_t WideChar(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  if (b < 0x80) return static_cast<wchar_t>(b);
  return Tables().toWide[b];
}

}  // namespace tessel

wchar_t* xnString_atow(const char* a) {
  const size_t n = NarrowLength(a);
  wchar_t* out = AllocWide(n);
  if (out == nullptr) return nullptr;
  WidenInto(out, a, n);
  out[n] = 0;
  return out;
}

char* xnString_wtoa(const wchar_t* w) {
  const size_t n = WideLength(w);
  char* out = AllocNarrow(n);
  if (out == nullptr) return nullptr;
  NarrowInto(out, w, n);
  out[n] = 0;
  return out;
}

// Duplicates a string by concatenating it with an empty string.
wchar_t* xnString_wcsdup(const wchar_t* w) { return xnString_wcscat(w, nullptr); }

size_t xnString_wcslen(const wchar_t* w) { return WideLength(w); }

size_t xnString_strlen(const char* a) { return NarrowLength(a); }

wchar_t* xnString_wcscat(const wchar_t* a, const wchar_t* b) {
  const size_t na = WideLength(a), nb = WideLength(b);
  wchar_t* out = AllocWide(na + nb);
  if (out == nullptr) return nullptr;
  // The copy is skipped for an empty part, so a NULL argument is never passed to memcpy.
  if (na) std::memcpy(out, a, na * sizeof(wchar_t));
  if (nb) std::memcpy(out + na, b, nb * sizeof(wchar_t));
  out[na + nb] = 0;
  return out;
}

char* xnString_strcat(const char* a, const char* b) {
  const size_t na = NarrowLength(a), nb = NarrowLength(b);
  char* out = AllocNarrow(na + nb);
  if (out == nullptr) return nullptr;
  if (na) std::memcpy(out, a, na);
  if (nb) std::memcpy(out + na, b, nb);
  out[na + nb] = 0;
  return out;
}

char* xnString_strcat_wa(const wchar_t* w, const char* b) {
  // The converted intermediate string is returned to the pool once the result exists, even when
  // that result is NULL.
  char* narrow = xnString_wtoa(w);
  if (narrow == nullptr) return nullptr;
  char* out = xnString_strcat(narrow, b);
  xnString_free(narrow);
  return out;
}

wchar_t* xnString_wcscat_aw(const char* a, const wchar_t* w) {
  wchar_t* wide = xnString_atow(a);
  if (wide == nullptr) return nullptr;
  wchar_t* out = xnString_wcscat(wide, w);
  xnString_free(wide);
  return out;
}

char* xnString_strcat_aw(const char* a, const wchar_t* w) {
  char* narrow = xnString_wtoa(w);
  if (narrow == nullptr) return nullptr;
  // The narrow text a comes first, followed by w converted to the code page.
  char* out = xnString_strcat(a, narrow);
  xnString_free(narrow);
  return out;
}

char* xnString_strcat_num(const char* a, int64_t v) {
  char digits[24];
  FormatDecimal(digits, v);
  return xnString_strcat(a, digits);
}

wchar_t* xnString_wcscat_num(const char* a, int64_t v) {
  // Builds the narrow text first, then widens it. The digits and the minus sign are ASCII, so they
  // pass through the conversion unchanged.
  char* narrow = xnString_strcat_num(a, v);
  if (narrow == nullptr) return nullptr;
  wchar_t* out = xnString_atow(narrow);
  xnString_free(narrow);
  return out;
}
