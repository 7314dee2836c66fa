// Trace assembly and the handling of fixed text fields shared by the store's units.
#include <windows.h>

#include <cwchar>

#include "debuglog.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

namespace tessel {

// Builds the line by repeated concatenation and frees each shorter copy. If any step fails, line
// becomes null and the remaining parts are skipped.
void Trace(std::initializer_list<const wchar_t*> parts) {
  wchar_t* line = xnString_wcsdup(L"");
  for (const wchar_t* part : parts) {
    if (line == nullptr) break;
    wchar_t* longer = xnString_wcscat(line, part);
    xnString_free(line);
    line = longer;
  }
  // A line that cannot be built still reaches the log writer, which reports the failure.
  DebugOut(line != nullptr ? line : L"");
  xnString_free(line);
}

void TraceNumber(const wchar_t* text, int64_t value) {
  wchar_t* number = xnString_wcscat_num("", value);
  Trace({text, number});
  xnString_free(number);
}

void CopySerial(const TesselContext* context, wchar_t (&serial)[kSerialTextUnits]) {
  // At most kTesselNameUnits units are copied, so the terminator always fits in the one extra unit
  // of serial.
  const size_t length = FieldLength(context->Tessel_Connect, kTesselNameUnits);
  wmemcpy(serial, context->Tessel_Connect, length);
  serial[length] = 0;
}

void TraceLine(const wchar_t* operation, const wchar_t* text) { Trace({L"\n ", operation, L": ", text}); }

void TraceLineNumber(const wchar_t* operation, const wchar_t* text, int64_t value) {
  wchar_t* number = xnString_wcscat_num("", value);
  Trace({L"\n ", operation, L": ", text, number});
  xnString_free(number);
}

void TraceStart(const wchar_t* operation, const wchar_t* text, const TesselContext* context, const wchar_t* name,
                const wchar_t* secondName) {
  wchar_t serial[kSerialTextUnits];
  CopySerial(context, serial);
  if (secondName == nullptr) {
    Trace({L"\n ", operation, L": ", text, L"\"", serial, L"\", \"", name, L"\""});
  } else {
    Trace({L"\n ", operation, L": ", text, L"\"", serial, L"\", \"", name, L"\", \"", secondName, L"\""});
  }
}

void WipeAndFree(void* p, size_t size) {
  if (p == nullptr) return;
  SecureZeroMemory(p, size);
  xnString_free(p);
}

size_t FieldLength(const wchar_t* field, size_t capacity) { return wcsnlen(field, capacity); }

// The text must leave room for its terminator: capacity 8 takes at most 7 units. The whole field
// is zeroed before copying, so no tail of an older, longer text stays behind and the terminator is
// in place.
bool CopyToField(wchar_t* field, size_t capacity, const wchar_t* text) {
  const size_t length = text != nullptr ? wcslen(text) : 0;
  if (length >= capacity) return false;
  SecureZeroMemory(field, capacity * sizeof(wchar_t));
  if (length > 0) wmemcpy(field, text, length);
  return true;
}

bool NameFitsCodePage(const wchar_t* name) {
  if (name == nullptr) return true;
  for (; *name != 0; ++name) {
    // A character fails when converting it to one byte and back yields a different character.
    if (WideChar(NarrowChar(*name)) != *name) return false;
  }
  return true;
}

bool SameText(const wchar_t* a, const wchar_t* b) {
  return wcscmp(a != nullptr ? a : L"", b != nullptr ? b : L"") == 0;
}

}  // namespace tessel
