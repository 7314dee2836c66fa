// What differs between the builds of one source tree. Code asks these named questions
// instead of testing the compiler's or the build's macros itself.
#pragma once

// Host CSP version the plug-in is built for: 40 (default) or 36.
#ifndef TESSEL_HOST_VERSION
#define TESSEL_HOST_VERSION 40
#endif

// x86 behaviour (WOW64 path rewrite, host-3.6 x86 differences). Follows the target by default;
// a test build may switch it on in an x64 binary to drive that code under a 64-bit Wine.
#ifndef TESSEL_X86_BEHAVIOUR
#ifdef _WIN64
#define TESSEL_X86_BEHAVIOUR 0
#else
#define TESSEL_X86_BEHAVIOUR 1
#endif
#endif

namespace tessel_build {

constexpr bool kHostVersion36 = TESSEL_HOST_VERSION == 36;
constexpr bool kHostVersion40 = TESSEL_HOST_VERSION == 40;
constexpr bool kX86 = TESSEL_X86_BEHAVIOUR != 0;
constexpr bool kPointer64 = sizeof(void*) == 8;

static_assert(kHostVersion36 || kHostVersion40, "TESSEL_HOST_VERSION must be 36 or 40");

}  // namespace tessel_build
