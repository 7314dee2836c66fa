#include "processlock.h"

#include <windows.h>

namespace tessel {
namespace {

CRITICAL_SECTION g_lock;
INIT_ONCE g_lockOnce = INIT_ONCE_STATIC_INIT;
volatile DWORD g_entryPointThread = 0;

BOOL CALLBACK InitLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_lock);
  return TRUE;
}

bool SkipOnThisThread() {
  return g_entryPointThread != 0 && g_entryPointThread == GetCurrentThreadId();
}

}  // namespace

void ProcessLockEnter() {
  if (SkipOnThisThread()) return;
  InitOnceExecuteOnce(&g_lockOnce, InitLock, nullptr, nullptr);
  EnterCriticalSection(&g_lock);
}

void ProcessLockLeave() {
  if (SkipOnThisThread()) return;
  LeaveCriticalSection(&g_lock);
}

void ProcessLockSetEntryPointThread(bool running) {
  g_entryPointThread = running ? GetCurrentThreadId() : 0;
}

}  // namespace tessel
