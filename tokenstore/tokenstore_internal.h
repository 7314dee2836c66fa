// Pieces of the token store shared by its units and by the reader that drives it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <p11-kit/pkcs11.h>

#include "tesselstore.h"

namespace tessel {

// The vendor library's function list once it is bound and initialised, else NULL.
CK_FUNCTION_LIST_PTR TokenFunctions();

// File name of the vendor library of this build.
const wchar_t* TokenDllFileName();

// One trace call made of several wide texts (NULL parts count as empty).
void Trace(std::initializer_list<const wchar_t*> parts);
// A trace text followed by a number in decimal.
void TraceNumber(const wchar_t* text, int64_t value);

// Wipes and frees a pool buffer that may hold key material or a PIN.
void WipeAndFree(void* p, size_t size);

// Length of a fixed text field that may lack its terminator; `capacity` when it has none.
size_t FieldLength(const wchar_t* field, size_t capacity);

// Copies text into a fixed field when it fits with its terminator; false leaves the field as it was.
bool CopyToField(wchar_t* field, size_t capacity, const wchar_t* text);

// Whether every character of a name has a code page 1251 form that converts back to it (NULL
// and empty names fit). The token holds names in that code page: a character without one would
// be stored as '?', and the object could never be found under its name again.
bool NameFitsCodePage(const wchar_t* name);

// Compares two texts exactly; either may be NULL (empty).
bool SameText(const wchar_t* a, const wchar_t* b);

// Frees a token list of a store operation and forgets the context's pointers into it.
void ClearOperationList(TesselTokenInfo** head, TesselContext* context);

// The context's serial number as a terminated text (the field may be full without a terminator).
constexpr size_t kSerialTextUnits = kTesselNameUnits + 1;
void CopySerial(const TesselContext* context, wchar_t (&serial)[kSerialTextUnits]);

// A trace line of an operation: "\n " + operation + ": " + text (+ number).
void TraceLine(const wchar_t* operation, const wchar_t* text);
void TraceLineNumber(const wchar_t* operation, const wchar_t* text, int64_t value);
// A start line: the text followed by the quoted serial number and the given names.
void TraceStart(const wchar_t* operation, const wchar_t* text, const TesselContext* context, const wchar_t* name,
                const wchar_t* secondName = nullptr);

// Texts of the common listing steps of the container and file operations.
struct ListingTexts {
  const wchar_t* failed;    // the listing failed
  const wchar_t* noTokens;  // no token present
  const wchar_t* notFound;  // the context's token is not present
};
// Lists the tokens with the context and finds its token. Nonzero: the result to return, with
// nothing left to free; zero: the caller owns the list and clears it before it returns.
int32_t ListContextToken(TesselContext* context, TesselTokenInfo** tokens, const wchar_t* operation,
                         const ListingTexts& texts);

}  // namespace tessel
