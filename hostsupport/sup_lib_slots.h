// Slot numbers of the support library's entry points for the host version of this build.
//
// The entry list is an X-macro file: SUP_LIB_ENTRY(slot, name, fail) and
// SUP_LIB_TYPED_ENTRY(slot, name, fail). Include SUP_LIB_ENTRY_LIST after defining both.
#pragma once

#include <cstdint>

#include "buildconfig.h"

// The one place that picks the list; everything else includes SUP_LIB_ENTRY_LIST.
#if TESSEL_HOST_VERSION == 36
#define SUP_LIB_ENTRY_LIST "variants/sup_lib_entries36.inc"
#else
#define SUP_LIB_ENTRY_LIST "sup_lib_entries40.inc"
#endif

// What a stub answers when the library or its entry is missing.
enum class SupLibFail : uint8_t {
  UNSUPPORTED,            // SUP_ERR_UNSUPPORTED, 0x1004
  MINUS_ONE_32,           // 0xFFFFFFFF
  MINUS_ONE_PTR,          // all bits of a pointer-sized value set
  ZERO,
  USER_DEFAULT_LANGUAGE,  // 0x400
  PROCESS_ID,             // the caller's process id, from GetCurrentProcessId
};

enum SupLibSlot : uint32_t {
#define SUP_LIB_ENTRY(slot, name, fail) SUP_LIB_SLOT_##name = slot,
#define SUP_LIB_TYPED_ENTRY(slot, name, fail) SUP_LIB_SLOT_##name = slot,
#include SUP_LIB_ENTRY_LIST
#undef SUP_LIB_ENTRY
#undef SUP_LIB_TYPED_ENTRY
};

constexpr uint32_t kSupLibEntryCount = 0
#define SUP_LIB_ENTRY(slot, name, fail) +1
#define SUP_LIB_TYPED_ENTRY(slot, name, fail) +1
#include SUP_LIB_ENTRY_LIST
#undef SUP_LIB_ENTRY
#undef SUP_LIB_TYPED_ENTRY
    ;

static_assert(kSupLibEntryCount == (tessel_build::kHostVersion36 ? 184 : 182),
              "the entry list does not match the host version");
