/*
 * Shows an OK-only box when the process's window station is visible. Otherwise it writes the
 * caption and text to the debug log as a new line. The unlock variant queues ShowMessageBox on the
 * process lock's deferred calls.
 */
#include "msgbox.h"

#include <windows.h>

#include "debuglog.h"
#include "processlock.h"
#include "xnstring.h"

namespace tessel {

bool UserCanSeeMessageBoxes() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  // A failed query counts as not visible, so the text goes to the log instead of a box that might
  // block.
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void ShowMessageBox(const wchar_t* text, const wchar_t* caption) {
  if (UserCanSeeMessageBoxes()) {
    MessageBoxW(nullptr, text, caption, MB_OK);
    return;
  }
  // The leading line feed starts a fresh log line with its prefix. All three joined strings are
  // freed after the write.
  wchar_t* head = xnString_wcscat(L"\n MessageBox (not shown, no visible window station): ", caption);
  wchar_t* line = xnString_wcscat(head, L": ");
  wchar_t* full = xnString_wcscat(line, text);
  DebugOut(full);
  xnString_free(full);
  xnString_free(line);
  xnString_free(head);
}

void ShowMessageBoxAfterUnlock(const wchar_t* text, const wchar_t* caption) {
  RunAfterProcessLockReleased(&ShowMessageBox, text, caption);
}

}  // namespace tessel
