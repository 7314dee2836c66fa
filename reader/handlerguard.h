// The frame of every handler body: the process lock is held for the whole call, and no C++
// exception reaches the host, which is C code and cannot unwind through it.
#pragma once

#include <cstdint>
#include <new>

#include "hostcodes.h"
#include "processlock.h"

namespace tessel_reader {

template <typename Body>
uint32_t RunHandler(Body&& body) noexcept {
  tessel::ProcessLockGuard lock;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return SUP_ERR_MEMORY;
  } catch (...) {
    return SUP_ERR_PARAM;
  }
}

}  // namespace tessel_reader
