/*
 * Appends text to the debug log, but only when the log file already exists. Each call takes the
 * process lock, opens the file for appending, may add a version and time stamp, writes the text as
 * narrow bytes and closes the file. A failed open makes the next 1000 calls return at once, so a
 * missing log costs little. Tests can set the clock and the skip counter under the same lock.
 */
#include "debuglog.h"

#include <cstdio>
#include <cstring>

#include "processlock.h"
#include "xnstring.h"

namespace {

// After a failed open, this many calls are dropped before the file is tried again.
constexpr int32_t kSkipAfterFailure = 1000;
constexpr const wchar_t* kLogFolder = L"C:\\VTTessel";
constexpr const wchar_t* kBuildFailureText = L"\nDebugOutEx: Ошибка вывода 1.0!";

int32_t g_skipCounter = 0;
tessel::DebugClock g_clock = nullptr;

// Opens the log for appending. Any user can create the folder and the file while the writers
// may run privileged, so a file reached through a reparse point or a hard link is not written.
HANDLE OpenLog() {
  const DWORD folderAttributes = GetFileAttributesW(kLogFolder);
  // A reparse point on the folder rejects the log before any open is tried.
  if (folderAttributes != INVALID_FILE_ATTRIBUTES && (folderAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = CreateFileW(tessel::kDebugLogPath, FILE_APPEND_DATA, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || info.nNumberOfLinks > 1) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// "\n(4.0.6nqe) dd.mm.yyyy hh:mm:ss.ms: " as a pool string, or NULL.
char* BuildPrefix() {
  SYSTEMTIME now;
  if (g_clock != nullptr) {
    g_clock(&now);
  } else {
    GetLocalTime(&now);
  }
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), ") %02u.%02u.%04u %02u:%02u:%02u.", now.wDay, now.wMonth, now.wYear,
                now.wHour, now.wMinute, now.wSecond);
  char* head = xnString_strcat("\n(", tessel::kVersionStamp);
  char* dated = head ? xnString_strcat(head, stamp) : nullptr;
  // The milliseconds are appended as a plain number, not zero-padded, so 7 ms ends the stamp with
  // "05.7: ". The % 1000 keeps the value within 0..999.
  char* timed = dated ? xnString_strcat_num(dated, now.wMilliseconds % 1000) : nullptr;
  // Each step builds a new string from the previous one, so every intermediate is freed once the
  // next exists; a failed step leaves the later ones null.
  char* prefix = timed ? xnString_strcat(timed, ": ") : nullptr;
  xnString_free(head);
  xnString_free(dated);
  xnString_free(timed);
  return prefix;
}

void WriteBytes(HANDLE file, const char* bytes, size_t length) {
  while (length > 0) {
    // Writes in pieces of at most 0x10000000 bytes so each length fits a DWORD; a failing or
    // zero-byte write stops the loop without a report.
    const DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

void WriteBuildFailure(HANDLE file) {
  char text[64];
  size_t n = 0;
  // Narrows the fixed failure text one character at a time, bounded by the 64-byte buffer, and
  // writes it without a terminator.
  for (const wchar_t* p = kBuildFailureText; *p != 0 && n < sizeof(text); ++p) text[n++] = tessel::NarrowChar(*p);
  WriteBytes(file, text, n);
}

}  // namespace

void DebugOut(const wchar_t* text) { DebugOutEx(text, nullptr, 0); }

void DebugOutEx(const wchar_t* wideText, const char* narrowText, int raw) {
  if (wideText == nullptr && narrowText == nullptr) return;
  tessel::ProcessLockGuard lock;
  // The counter is read and lowered under the process lock, so concurrent callers each use up one
  // skip.
  if (g_skipCounter > 0) {
    --g_skipCounter;
    return;
  }
  HANDLE file = OpenLog();
  if (file == INVALID_HANDLE_VALUE) {
    g_skipCounter = kSkipAfterFailure;
    return;
  }
  // Appending: FILE_APPEND_DATA puts every write at the current end of the file, also when
  // another process appended since we opened it.
  char* prefix = nullptr;
  bool failed = false;
  if (raw == 0) {
    // With raw 0, a leading newline asks for a stamped line: the newline is dropped and replaced
    // by the prefix, which begins with its own newline.
    const bool lineStart = wideText != nullptr ? wideText[0] == L'\n' : narrowText[0] == '\n';
    if (lineStart) {
      if (wideText != nullptr) ++wideText; else ++narrowText;
      prefix = BuildPrefix();
      failed = prefix == nullptr;
    }
  }
  char* bytes = nullptr;
  if (!failed) {
    // Wide text is joined to the prefix through the wide-to-narrow concatenation; narrow text is
    // joined as it is.
    bytes = wideText != nullptr ? xnString_strcat_aw(prefix, wideText) : xnString_strcat(prefix, narrowText);
    failed = bytes == nullptr;
  }
  if (failed) {
    // When the line cannot be built, the fixed failure text is written instead, so the log still
    // shows that an entry was lost.
    WriteBuildFailure(file);
  } else {
    WriteBytes(file, bytes, std::strlen(bytes));
  }
  xnString_free(bytes);
  xnString_free(prefix);
  CloseHandle(file);
}

namespace tessel {

void DebugLogSetClock(DebugClock clock) {
  ProcessLockGuard lock;
  g_clock = clock;
}

int32_t DebugLogSkipCounter() {
  ProcessLockGuard lock;
  return g_skipCounter;
}

void DebugLogSetSkipCounter(int32_t value) {
  ProcessLockGuard lock;
  g_skipCounter = value;
}

}  // namespace tessel
