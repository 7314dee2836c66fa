// Debug log: trace lines appended to "C:\VTTessel\TesselDebugEx.txt", only when that file
// already exists. Lines are code page 1251 text; a text that starts with a line feed starts a
// new line with the prefix "(version) date time.ms: ", any other text continues the line.
#pragma once

#include <windows.h>

#include <cstdint>

void DebugOut(const wchar_t* text);
void DebugOutEx(const wchar_t* wideText, const char* narrowText, int raw);

namespace tessel {

constexpr const wchar_t* kDebugLogPath = L"C:\\VTTessel\\TesselDebugEx.txt";
constexpr const char* kVersionStamp = "4.0.6nqe";

// Seams for tests: the clock that stamps a line and the skip counter.
using DebugClock = void (*)(SYSTEMTIME* now);
void DebugLogSetClock(DebugClock clock);  // nullptr: the local time of the system
int32_t DebugLogSkipCounter();
void DebugLogSetSkipCounter(int32_t value);

}  // namespace tessel
