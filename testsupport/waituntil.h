// Waiting for what a test cannot wait on through a handle: another process's windows and
// controls, a file that a program outside Wine leaves behind. The condition is asked again and
// again until it holds or the time, measured by the clock, has run out; the time is a limit for
// a hang, not a guess of how long the other side takes, so give it generously.
#pragma once

#include <windows.h>

namespace tessel_test {

// True as soon as `condition()` holds; false when it still does not after `milliseconds`.
template <class Condition>
bool WaitUntil(Condition condition, DWORD milliseconds, DWORD pollMilliseconds = 20) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= end) return condition();
    Sleep(pollMilliseconds);
  }
}

}  // namespace tessel_test
