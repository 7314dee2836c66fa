#include "processlock.h"

#include <windows.h>

#include <cstddef>

namespace tessel {
namespace {

CRITICAL_SECTION g_lock;
INIT_ONCE g_lockOnce = INIT_ONCE_STATIC_INIT;
volatile DWORD g_entryPointThread = 0;

// The holder and its depth; written only by the thread that holds the lock.
DWORD g_owner = 0;
size_t g_depth = 0;

// Calls waiting for their thread to release the lock; guarded by the lock. Each thread runs
// its own at its outermost release, so only a few wait at any time.
struct Deferred {
  DWORD thread;
  DeferredCall call;
  const wchar_t* first;
  const wchar_t* second;
};
constexpr size_t kMaxDeferred = 64;
Deferred g_deferred[kMaxDeferred];
size_t g_deferredCount = 0;

BOOL CALLBACK InitLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_lock);
  return TRUE;
}

bool SkipOnThisThread() {
  return g_entryPointThread != 0 && g_entryPointThread == GetCurrentThreadId();
}

// Moves the calling thread's deferred calls out of the table, in the order they came.
size_t TakeDeferred(DWORD thread, Deferred (&taken)[kMaxDeferred]) {
  size_t count = 0;
  size_t kept = 0;
  for (size_t i = 0; i < g_deferredCount; ++i) {
    if (g_deferred[i].thread == thread) {
      taken[count++] = g_deferred[i];
    } else {
      g_deferred[kept++] = g_deferred[i];
    }
  }
  g_deferredCount = kept;
  return count;
}

// The outermost release when calls wait: the thread's calls run after the lock is left.
__attribute__((noinline)) void LeaveAndRunDeferred() {
  Deferred taken[kMaxDeferred];
  const size_t count = TakeDeferred(GetCurrentThreadId(), taken);
  __atomic_store_n(&g_owner, 0, __ATOMIC_RELAXED);
  LeaveCriticalSection(&g_lock);
  for (size_t i = 0; i < count; ++i) taken[i].call(taken[i].first, taken[i].second);
}

}  // namespace

void ProcessLockEnter() {
  if (SkipOnThisThread()) return;
  InitOnceExecuteOnce(&g_lockOnce, InitLock, nullptr, nullptr);
  EnterCriticalSection(&g_lock);
  __atomic_store_n(&g_owner, GetCurrentThreadId(), __ATOMIC_RELAXED);
  ++g_depth;
}

void ProcessLockLeave() {
  if (SkipOnThisThread()) return;
  if (--g_depth == 0) {
    if (g_deferredCount != 0) {
      LeaveAndRunDeferred();
      return;
    }
    __atomic_store_n(&g_owner, 0, __ATOMIC_RELAXED);
  }
  LeaveCriticalSection(&g_lock);
}

bool ProcessLockHeldByThisThread() {
  // Another thread's id, or 0, is never this thread's: no lock is needed to read it.
  return __atomic_load_n(&g_owner, __ATOMIC_RELAXED) == GetCurrentThreadId();
}

void RunAfterProcessLockReleased(DeferredCall call, const wchar_t* first, const wchar_t* second) {
  if (call == nullptr) return;
  if (!SkipOnThisThread() && ProcessLockHeldByThisThread() && g_deferredCount < kMaxDeferred) {
    g_deferred[g_deferredCount++] = Deferred{GetCurrentThreadId(), call, first, second};
    return;
  }
  // Not held (or, beyond any real use, the table full): now.
  call(first, second);
}

void ProcessLockSetEntryPointThread(bool running) {
  g_entryPointThread = running ? GetCurrentThreadId() : 0;
}

}  // namespace tessel
