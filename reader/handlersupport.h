// Small pieces that the token reader's handler units share.
#pragma once

#include <cstdint>

#include "hostrecords.h"
#include "readertable.h"
#include "tesselstore.h"

namespace tessel_reader {

// Writes back the size of a record layout: its x64 and x86 values are those of the layouts
// fixed in hostrecords.h. Most handlers write their own record's size; a few write another's.
template <typename Layout>
void SetRecordSize(info_record* record) {
  record->record_size = sizeof(Layout);
}

// The trace of a handler that refuses a context which is not one of its live contexts.
void TraceUnknownContext(const wchar_t* handler);

// "\n " + handler + ": " + text, and the same followed by a decimal number.
void TraceLine(const wchar_t* handler, const wchar_t* text);
void TraceLineNumber(const wchar_t* handler, const wchar_t* text, int64_t value);

// "for file: " + serial number + "\" + folder + "\" + file + ": ", continuing the current line.
void TraceForFile(const TesselContext* context, const wchar_t* fileName);

// Wipes the cached PIN: the whole field is overwritten before it is emptied, so that no digit
// of the old PIN stays behind it.
void WipePin(TesselContext* context);

// Whether a PIN is cached, as a trace text (the PIN itself never goes to the log).
const wchar_t* PinCachedText(const TesselContext* context);

// NAME's text behind the carrier name of the resources (n units already in `text`, a buffer of
// `capacity` units, not 0): a blank and the suffix, cut to the capacity and padded with zeros,
// and the terminator behind the capacity that the host's NAME buffer has room for.
void AppendNameSuffix(wchar_t* text, uintptr_t capacity, size_t n, const wchar_t* suffix, size_t suffixLength);

// Releases and clears the open container's and the open file's names.
void CloseFolderAndFile(TesselContext* context);
void CloseFile(TesselContext* context);

}  // namespace tessel_reader
