// The form in which the host CSP drives a reader: a constant table of (function code,
// handler) entries that an exported handle function returns, and the argument record that
// the host passes to every handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buildconfig.h"

// Every argument record begins with its size in bytes. The fields behind it depend on the
// function code (hostrecords.h); pointer-sized fields are 8 bytes on x64 and 4 on x86.
struct info_record {
  uintptr_t record_size;
};

// A handler: (reader context, argument record) -> 32-bit host status, 0 for success. The C
// calling convention is part of the host interface: on x86 the caller removes the arguments.
typedef uint32_t(__cdecl* reader_handler)(void* context, info_record* record);

struct reader_function_entry {
  uintptr_t code;
  reader_handler handler;
};

struct reader_function_table {
  uintptr_t table_size;  // this header's own size
  uintptr_t count;
  const reader_function_entry* entries;
};

// A size of the host interface, given as its x64 and its x86 value.
constexpr uintptr_t HostSize(uintptr_t x64, uintptr_t x86) { return tessel_build::kPointer64 ? x64 : x86; }

// The host looks a code up in a table that it takes to be sorted.
template <size_t N>
constexpr bool InAscendingOrder(const reader_function_entry (&entries)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (entries[i - 1].code >= entries[i].code) return false;
  }
  return true;
}

static_assert(sizeof(reader_function_table) == HostSize(24, 12), "table header");
static_assert(sizeof(reader_function_entry) == HostSize(16, 8), "table entry");

extern "C" {
// Exported handle functions: each returns the address of a constant table that stays valid
// while the library is loaded.
const reader_function_table* __cdecl tessel_reader_get_handle(void);
const reader_function_table* __cdecl tessel_reader_group_handle(void);
}

// The token reader's table under a third name; not exported.
const reader_function_table* default_reader_get_handle();
