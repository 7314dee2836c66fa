// The one recursive lock that guards the process-wide state of the store and the plug-in:
// the pool, the log's skip counter, the vendor library, the support-library binding and the
// set of live contexts. Every store operation and every handler runs under it.
#pragma once

namespace tessel {

void ProcessLockEnter();
void ProcessLockLeave();

// Whether the calling thread holds the lock.
bool ProcessLockHeldByThisThread();

// Calls `call(first, second)` once the calling thread has released the lock altogether (at
// once when it does not hold it). For work that may wait for a user, such as a message box,
// which must not keep the host's other threads out of the plug-in. The texts must outlive the
// call (string literals).
using DeferredCall = void (*)(const wchar_t* first, const wchar_t* second);
void RunAfterProcessLockReleased(DeferredCall call, const wchar_t* first, const wchar_t* second);

// Marks the calling thread as running the library's entry point: while it is marked, the
// lock is not taken on that thread (the loader lock is held, and another thread that holds
// our lock may be waiting for the loader).
void ProcessLockSetEntryPointThread(bool running);

class ProcessLockGuard {
 public:
  ProcessLockGuard() { ProcessLockEnter(); }
  ~ProcessLockGuard() { ProcessLockLeave(); }
  ProcessLockGuard(const ProcessLockGuard&) = delete;
  ProcessLockGuard& operator=(const ProcessLockGuard&) = delete;
};

}  // namespace tessel
