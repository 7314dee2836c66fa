// The tool's text class: one wide, zero-terminated text that grows by appending pieces, with an
// 8-bit copy made on demand (one byte per UTF-16 unit, in the current C locale's code page).
#pragma once

#include <cstdint>

// Converts one unit per byte in the current C locale and writes the terminator; returns the
// units written with the terminator, 0 (nothing written) when an argument is NULL. The
// destination holds at least the text's length + 1 bytes.
int32_t WideToAnsi(char* destination, const wchar_t* text);
// One byte per unit in the current C locale, then the terminator; as WideToAnsi.
int32_t AnsiToWide(wchar_t* destination, const char* text);

class WString {
 public:
  WString();
  WString(const char* text);
  WString(const wchar_t* text);
  WString(int32_t value);
  WString(const WString& other);
  ~WString();

  // Never NULL: an object without text hands out an empty text (allocated on first use).
  const wchar_t* Text() const;
  const char* AnsiText() const;
  int32_t Length() const;
  bool IsEmpty() const;

  // NULL equals an empty object. 8-bit text is compared without regard to letter case (in the
  // current C locale), wide text unit for unit.
  bool operator==(const char* text) const;
  bool operator==(const wchar_t* text) const;
  bool operator==(const WString& other) const;
  bool operator!=(const char* text) const { return !(*this == text); }
  bool operator!=(const wchar_t* text) const { return !(*this == text); }
  bool operator!=(const WString& other) const { return !(*this == other); }

  // A NULL or empty piece changes nothing (a kept 8-bit copy stays).
  WString& operator+=(const char* text);
  WString& operator+=(const wchar_t* text);
  WString& operator+=(const WString& other);
  WString& operator+=(int32_t value);
  // As += of wide text; 0 appended, 1 NULL argument, 2 empty argument.
  int32_t Add(const wchar_t* text);

  // The part of the source behind (AppendAfter) or in front of (AppendBefore) the count-th
  // occurrence of the character, counted from the start (count > 0) or from the end (count < 0).
  WString& AppendAfter(const WString& source, wchar_t character, int32_t count);
  WString& AppendBefore(const WString& source, wchar_t character, int32_t count);
  // count > 0: the first count units of the source; count < 0: the source without its first
  // -count units.
  WString& AppendPart(const WString& source, int32_t count);

  // Assigning the object's own text (or its own 8-bit copy, or the object itself) changes nothing.
  WString& operator=(const char* text);
  WString& operator=(const wchar_t* text);
  WString& operator=(const WString& other);
  WString& operator=(int32_t value);

 private:
  enum class Side { Before, After };
  WString& AppendAround(const WString& source, wchar_t character, int32_t count, Side side);
  // Appends `length` units of `piece` (length > 0). The new buffer is built before the old
  // buffers are freed, so the piece may point into them.
  void AppendUnits(const wchar_t* piece, int64_t length);
  void AppendNarrow(const char* piece, int64_t length);
  void Replace(wchar_t* newText);
  void DiscardAnsi() const;

  // Made on first use by the const accessors.
  mutable wchar_t* text_ = nullptr;
  mutable char* ansi_ = nullptr;
};
