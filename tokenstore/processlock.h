// The one recursive lock that guards the process-wide state of the store and the plug-in:
// the pool, the log's skip counter, the vendor library, the support-library binding and the
// set of live contexts. Every store operation and every handler runs under it.
#pragma once

namespace tessel {

void ProcessLockEnter();
void ProcessLockLeave();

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
