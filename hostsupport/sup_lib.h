// Binding of the host's support library ncsuprt: finding it through the host's AppPath
// registration, loading it on first use, counting the carriers registered through it, and
// binding its entry points by name at their first call.
//
// The plug-in is not linked against the library. Every entry point has a stub of its own name
// here; the stub binds the entry at its first call and forwards every call unchanged, or answers
// the entry's error value when the library or the entry is missing. The library, once loaded,
// stays loaded until the process ends.
//
// All state is process-wide and guarded by tessel::ProcessLockGuard.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "sup_lib_slots.h"

extern "C" {

// Process-wide state (exposed so that tests can inspect and reset it).
extern HMODULE sup_lib_handle;        // null until the first successful load; never cleared by unload
extern int32_t sup_lib_refcount;      // references taken by sup_lib_load and not yet dropped
extern void* sup_lib_entries[];       // kSupLibEntryCount slots; null = not bound

// Takes a reference on the library, loading it with the first one: 0, or 0x1002 when it
// cannot be loaded.
uint32_t sup_lib_load(void);
// Drops a reference; the last one forgets every bound entry but leaves the library loaded.
void sup_lib_unload(void);

// Loads the library found by sup_lib_locate; with flags bit 0 the bare name is used when no
// path was found. Returns the module or null.
HMODULE sup_lib_load_library(const wchar_t* name, uint32_t flags);
// Finds the library's path. size is a byte count including the terminator. No buffer: 1 and
// the size in *size. A buffer: 1 with the path copied, or 0 (with *size raised when it was
// too small). 0 also when no path could be found.
int sup_lib_locate(const wchar_t* name, wchar_t* buffer, DWORD* size);
// The plug-in's own full long path (capacity in UTF-16 units): 1, else 0.
int sup_lib_own_module_path(wchar_t* buffer, uint32_t capacity);
// GetModuleHandleExW, bound at run time from kernel32.
BOOL sup_lib_get_module_handle_ex(DWORD flags, const void* address, HMODULE* module);
// Stand-in for GetModuleHandleExW where kernel32 lacks it: the module of an address (flags
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS only), without taking a reference.
BOOL sup_lib_module_from_address(DWORD flags, const void* address, HMODULE* module);
// Reads a value of HKLM\SOFTWARE\Nord Crypt\Cryptography\CurrentVersion\AppPath\<subkey> as
// a path. No data buffer: 1 with the size needed in *size. Only an absolute path stored as a
// non-empty string (REG_SZ, or REG_EXPAND_SZ expanded) counts as read, and only when it fits
// the buffer with its terminator; otherwise 0.
int sup_lib_apppath_query(const wchar_t* subkey, const wchar_t* value_name, void* data, DWORD* size);
// Does nothing: the library is never released.
void sup_lib_free_library(HMODULE module);
void* sup_lib_get_proc_address(HMODULE module, const char* name);

// wcscat_s with the C library's results: 0, EINVAL (no destination, capacity 0, no source, or
// the destination not terminated within the capacity) or ERANGE (does not fit). On an error
// with a usable destination the destination is emptied.
int sup_lib_bounded_append(wchar_t* destination, size_t capacity, const wchar_t* source);

// The entries the plug-in calls. Lengths are counts of UTF-16 units without the terminator;
// results are host statuses, 0 for success; SUP_ERR_UNSUPPORTED (0x1004) when the library or
// the entry is missing.
uint32_t support_resource_string(HINSTANCE module, uint32_t id, wchar_t* buffer, size_t* length);
uint32_t support_path2dir(const wchar_t* relative_name, size_t* length, wchar_t* buffer);
uint32_t support_opendir(const wchar_t* path, uint32_t reserved, size_t* name_length, void** state);
uint32_t support_nextent(void* state, wchar_t* name, uint32_t* kind);
uint32_t support_closedir(void* state);

// Variadic fronts of the four print entries: the entry gets the five arguments and a va_list
// of the rest. Nothing happens when the entry cannot be bound.
void sup_lib_dprint(void* a, void* b, void* c, int32_t d, void* e, ...);
void sup_lib_cprint(void* a, void* b, void* c, int32_t d, void* e, ...);
void sup_lib_eprint(void* a, void* b, void* c, int32_t d, void* e, ...);
void sup_lib_elprint(void* a, void* b, void* c, int32_t d, void* e, ...);

}  // extern "C"
