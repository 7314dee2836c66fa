/*
 * Keeps a process-wide set of context addresses: RememberContext enters one, ForgetContext removes
 * it, and LiveContext hands a pointer back only while it is entered. Each call holds the process
 * lock, so changes to the set and lookups never interleave.
 */
#include "contextregistry.h"

#include <new>
#include <set>

#include "processlock.h"

namespace tessel_reader {
namespace {

std::set<const void*>& Contexts() {
  static std::set<const void*> contexts;
  return contexts;
}

}  // namespace

bool RememberContext(TesselContext* context) {
  tessel::ProcessLockGuard lock;
  try {
    // Entering an address that is already present leaves the set unchanged and still returns true.
    Contexts().insert(context);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void ForgetContext(const void* context) {
  tessel::ProcessLockGuard lock;
  Contexts().erase(context);
}

TesselContext* LiveContext(void* context) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr || Contexts().count(context) == 0) return nullptr;
  return static_cast<TesselContext*>(context);
}

}  // namespace tessel_reader
