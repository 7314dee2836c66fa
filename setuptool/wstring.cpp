/*
 * Keeps one wide zero-terminated text and a derived 8-bit copy, each allocated on first use behind
 * mutable pointers so that const accessors can create them. Appends build a whole new buffer from
 * the old text and the piece, and only then does Replace free the old text and drop the copy, so
 * the piece may point into either buffer. Assignments build a temporary WString and swap buffers
 * with it, and its destructor frees the old ones. The two conversions write one element per unit
 * or byte, plus the terminator.
 */
#include "wstring.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

namespace {

// Stands for a unit or byte that the current code page has no character for.
constexpr char kUnmappedByte = '?';
constexpr wchar_t kUnmappedUnit = L'?';

// Lengths above INT32_MAX are reported as INT32_MAX, so an int32_t result never turns negative.
int32_t ClampLength(size_t length) { return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length); }

}  // namespace

int32_t WideToAnsi(char* destination, const wchar_t* text) {
  if (destination == nullptr || text == nullptr) return 0;
  size_t i = 0;
  for (; text[i] != 0; ++i) {
    // One byte per unit is all the destination has room for: the conversion goes through a
    // buffer of the locale's longest character, and only its first byte is kept.
    char converted[MB_LEN_MAX];
    const int n = wctomb(converted, text[i]);
    // wctomb answers -1 for a unit the locale cannot convert, and that unit becomes '?'; i bytes
    // plus the terminator are written, and i + 1 is returned.
    destination[i] = n >= 1 ? converted[0] : kUnmappedByte;
  }
  destination[i] = 0;
  return ClampLength(i + 1);
}

int32_t AnsiToWide(wchar_t* destination, const char* text) {
  if (destination == nullptr || text == nullptr) return 0;
  const size_t length = strlen(text);
  const size_t longest = MB_CUR_MAX;
  for (size_t i = 0; i < length; ++i) {
    // Never look past the text's own bytes, whatever the locale's longest character.
    const size_t available = length - i < longest ? length - i : longest;
    wchar_t unit = 0;
    const int n = mbtowc(&unit, text + i, available);
    // Each byte position gets one unit, converted from the bytes that start there; mbtowc answers
    // -1 for an invalid or incomplete sequence.
    destination[i] = n >= 1 ? unit : kUnmappedUnit;
  }
  destination[length] = 0;
  return ClampLength(length + 1);
}

WString::WString() = default;

WString::WString(const char* text) { *this += text; }

WString::WString(const wchar_t* text) { *this += text; }

WString::WString(int32_t value) { *this += value; }

WString::WString(const WString& other) {
  // The field is read directly, so copying an object without text leaves both objects without a
  // buffer.
  if (other.text_ != nullptr) *this += other.text_;
}

WString::~WString() {
  delete[] text_;
  delete[] ansi_;
}

const wchar_t* WString::Text() const {
  // Even a const call allocates here, and the same pointer comes back until Replace or an
  // assignment swaps it.
  if (text_ == nullptr) text_ = new wchar_t[1]{0};
  return text_;
}

const char* WString::AnsiText() const {
  if (ansi_ == nullptr) {
    const wchar_t* text = Text();
    // One byte per unit, as WideToAnsi writes them; the copy is kept until Replace or an
    // assignment discards it.
    ansi_ = new char[wcslen(text) + 1];
    WideToAnsi(ansi_, text);
  }
  return ansi_;
}

int32_t WString::Length() const { return ClampLength(wcslen(Text())); }

bool WString::IsEmpty() const { return Length() == 0; }

bool WString::operator==(const char* text) const {
  if (text == nullptr) return IsEmpty();
  return _stricmp(AnsiText(), text) == 0;
}

bool WString::operator==(const wchar_t* text) const {
  if (text == nullptr) return IsEmpty();
  return wcscmp(Text(), text) == 0;
}

bool WString::operator==(const WString& other) const { return *this == other.Text(); }

WString& WString::operator+=(const char* text) {
  // An empty piece returns before AppendNarrow, so no buffer is rebuilt and the kept 8-bit copy
  // stays.
  if (text != nullptr && text[0] != 0) AppendNarrow(text, static_cast<int64_t>(strlen(text)));
  return *this;
}

WString& WString::operator+=(const wchar_t* text) {
  if (text != nullptr && text[0] != 0) AppendUnits(text, static_cast<int64_t>(wcslen(text)));
  return *this;
}

WString& WString::operator+=(const WString& other) { return *this += other.Text(); }

WString& WString::operator+=(int32_t value) {
  // Widened first, so that the lowest value has a magnitude too.
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  // Twelve units fit the longest text, "-2147483648" with its terminator; for -5 the digits fill
  // from the end as '5' and then '-'.
  wchar_t digits[12];
  size_t at = sizeof(digits) / sizeof(digits[0]);
  digits[--at] = 0;
  do {
    digits[--at] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--at] = L'-';
  return *this += digits + at;
}

int32_t WString::Add(const wchar_t* text) {
  if (text == nullptr) return 1;
  if (text[0] == 0) return 2;
  *this += text;
  return 0;
}

WString& WString::AppendAfter(const WString& source, wchar_t character, int32_t count) {
  return AppendAround(source, character, count, Side::After);
}

WString& WString::AppendBefore(const WString& source, wchar_t character, int32_t count) {
  return AppendAround(source, character, count, Side::Before);
}

WString& WString::AppendAround(const WString& source, wchar_t character, int32_t count, Side side) {
  const wchar_t* text = source.Text();
  const int64_t length = static_cast<int64_t>(wcslen(text));
  if (length == 0 || count == 0) return *this;
  // The count is widened so that the lowest value can be negated.
  const int64_t wanted = count > 0 ? count : -static_cast<int64_t>(count);
  int64_t seen = 0;
  int64_t found = -1;
  // Going forward, the character is checked before the terminator; going backward, the scan starts
  // at the last unit. For "c:\VTTessel\pub01.txt" and count -1, index 11 is found, and After
  // appends the 9 units from index 12.
  if (count > 0) {
    for (int64_t at = 0;; ++at) {
      if (text[at] == character && ++seen == wanted) {
        found = at;
        break;
      }
      if (text[at] == 0) break;
    }
  } else {
    for (int64_t at = length - 1; at >= 0; --at) {
      if (text[at] == character && ++seen == wanted) {
        found = at;
        break;
      }
    }
  }
  if (found < 0) return *this;
  // A character at the last unit leaves nothing to append after it, and one at index 0 leaves
  // nothing before it.
  if (side == Side::After) {
    if (found + 1 < length) AppendUnits(text + found + 1, length - found - 1);
  } else {
    if (found > 0) AppendUnits(text, found);
  }
  return *this;
}

WString& WString::AppendPart(const WString& source, int32_t count) {
  const wchar_t* text = source.Text();
  const int64_t length = static_cast<int64_t>(wcslen(text));
  if (length == 0 || count == 0) return *this;
  if (count > 0) {
    // The count is clamped to the length, so INT_MAX appends the whole text; a skip of the length
    // or more appends nothing.
    AppendUnits(text, count < length ? count : length);
  } else {
    const int64_t skip = -static_cast<int64_t>(count);
    if (skip < length) AppendUnits(text + skip, length - skip);
  }
  return *this;
}

WString& WString::operator=(const char* text) {
  if (text != nullptr && text == ansi_) return *this;
  // The replacement is built before the swap, so the text may point into the current buffers; the
  // replacement's destructor then frees the old ones.
  WString replacement(text);
  std::swap(text_, replacement.text_);
  std::swap(ansi_, replacement.ansi_);
  return *this;
}

WString& WString::operator=(const wchar_t* text) {
  if (text != nullptr && text == text_) return *this;
  WString replacement(text);
  std::swap(text_, replacement.text_);
  std::swap(ansi_, replacement.ansi_);
  return *this;
}

WString& WString::operator=(const WString& other) {
  if (&other == this) return *this;
  // other.text_ is read directly so that an empty source is not given a buffer.
  return *this = other.text_ != nullptr ? other.text_ : L"";
}

WString& WString::operator=(int32_t value) {
  WString replacement(value);
  std::swap(text_, replacement.text_);
  std::swap(ansi_, replacement.ansi_);
  return *this;
}

void WString::AppendUnits(const wchar_t* piece, int64_t length) {
  const wchar_t* old = Text();
  const size_t oldLength = wcslen(old);
  const size_t pieceLength = static_cast<size_t>(length);
  // Both parts are copied before Replace frees the old text, which lets the piece lie inside that
  // text.
  wchar_t* joined = new wchar_t[oldLength + pieceLength + 1];
  wmemcpy(joined, old, oldLength);
  wmemcpy(joined + oldLength, piece, pieceLength);
  joined[oldLength + pieceLength] = 0;
  Replace(joined);
}

void WString::AppendNarrow(const char* piece, int64_t length) {
  const wchar_t* old = Text();
  const size_t oldLength = wcslen(old);
  // One unit per byte plus the terminator, which AnsiToWide writes itself; the piece is converted
  // before Replace can free an 8-bit copy it may point into.
  wchar_t* joined = new wchar_t[oldLength + static_cast<size_t>(length) + 1];
  wmemcpy(joined, old, oldLength);
  AnsiToWide(joined + oldLength, piece);
  Replace(joined);
}

void WString::Replace(wchar_t* newText) {
  // Any change of the text makes the 8-bit copy stale, so the copy is dropped for AnsiText to
  // rebuild.
  DiscardAnsi();
  delete[] text_;
  text_ = newText;
}

void WString::DiscardAnsi() const {
  delete[] ansi_;
  ansi_ = nullptr;
}
