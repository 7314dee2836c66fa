/*
 * Helpers shared by the token reader's handlers. Trace lines are built over tessel::Trace, and a
 * cached PIN is wiped or reported as a text. The folder and file names held in a TesselContext are
 * released and reset to null. The host's NAME text is extended with a blank and a suffix.
 */
#include "handlersupport.h"

#include <cwchar>

#include <windows.h>

#include "tokenstore_internal.h"
#include "xnstring.h"

namespace tessel_reader {

void TraceUnknownContext(const wchar_t* handler) {
  tessel::Trace({L"\n ", handler, L": SUP_ERR_PARAM, context is not a live context of this reader"});
}

void TraceLine(const wchar_t* handler, const wchar_t* text) { tessel::Trace({L"\n ", handler, L": ", text}); }

void TraceLineNumber(const wchar_t* handler, const wchar_t* text, int64_t value) {
  // The number text is allocated by xnString_wcscat_num and freed right after tracing.
  wchar_t* number = xnString_wcscat_num("", value);
  tessel::Trace({L"\n ", handler, L": ", text, number});
  xnString_free(number);
}

void TraceForFile(const TesselContext* context, const wchar_t* fileName) {
  wchar_t serial[tessel::kSerialTextUnits];
  tessel::CopySerial(context, serial);
  tessel::Trace({L"for file: ", serial, L"\\", context->FolderName, L"\\", fileName, L": "});
}

void WipePin(TesselContext* context) {
  static const wchar_t kFiller[kTesselPinUnits] = L"*****************";
  static_assert(sizeof(kFiller) == sizeof(context->pin), "the filler covers the whole field");
  // A volatile copy, so that the compiler cannot drop the overwrite as a dead store.
  volatile wchar_t* pin = context->pin;
  for (size_t i = 0; i < kTesselPinUnits; ++i) pin[i] = kFiller[i];
  // Zeroing the first unit after the filler makes PinCachedText report the PIN as not cached.
  pin[0] = 0;
}

const wchar_t* PinCachedText(const TesselContext* context) {
  return context->pin[0] != 0 ? L"pin-code is cached" : L"pin-code is not cached";
}

void CloseFile(TesselContext* context) {
  xnString_free(context->FileName);
  context->FileName = nullptr;
}

void CloseFolderAndFile(TesselContext* context) {
  xnString_free(context->FolderName);
  context->FolderName = nullptr;
  CloseFile(context);
}

// Example: with capacity 10, n 4 and a 6-unit suffix, the blank goes to [4] and room is 5. Five
// units are copied, none are zero-padded, and [10] gets the terminator. With n of 9, only the
// blank and the terminator are written.
void AppendNameSuffix(wchar_t* text, uintptr_t capacity, size_t n, const wchar_t* suffix, size_t suffixLength) {
  if (n < capacity) text[n] = L' ';
  if (n + 1 < capacity) {
    const size_t room = capacity - n - 1;
    const size_t copied = suffixLength < room ? suffixLength : room;
    wmemcpy(text + n + 1, suffix, copied);
    wmemset(text + n + 1 + copied, 0, room - copied);
  }
  text[capacity] = 0;
}

}  // namespace tessel_reader
