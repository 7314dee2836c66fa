// What the host-3.6 builds and the x86 builds do differently in finding the support library.
#pragma once

#include <windows.h>

#include <cstdint>

#include "buildconfig.h"

// Host 3.6: when the plug-in's own AppPath entry names the plug-in but the library's entry
// cannot be read, the library is loaded by its bare name (the system's search decides) where
// the host-4.0 builds look in the plug-in's own folder.
constexpr bool kSupLibBareNameWithoutLibraryEntry = tessel_build::kHostVersion36;

// x86 builds only (sup_lib_wow64.cpp). The two kernel32 functions are looked up once; the
// caches hold their addresses, all bits set until the lookup has been made (a null address
// means the system has no such function). Tests may store their own functions here.
constexpr uintptr_t kSupLibNotLookedUp = ~uintptr_t{0};
extern uintptr_t sup_lib_is_wow64_process_cache;        // BOOL WINAPI IsWow64Process(HANDLE, PBOOL)
extern uintptr_t sup_lib_wow64_directory_cache;         // UINT WINAPI GetSystemWow64DirectoryW(LPWSTR, UINT)

// Host-4.0 form: nonzero when the process runs under WOW64; 0 also when the question cannot
// be asked.
int sup_lib_is_wow64();
// Host-3.6 form: nonzero when the answer is in *flag (which the caller sets to 0 first), 0
// when the question failed. A system without WOW64 answers "not under WOW64".
int sup_lib_is_wow64(BOOL* flag);
// The WOW64 system folder's path length as GetSystemWow64DirectoryW answers, 0 without it.
UINT sup_lib_wow64_system_directory(wchar_t* buffer, UINT capacity);

// The x86 part of sup_lib_own_module_path, given the plug-in's long path in buffer: under
// WOW64 a path inside the WOW64 system folder is rewritten into the system folder, which is
// where the host's registration and its support library are seen from a 32-bit process.
// Returns 1 with the (possibly rewritten) path, else 0.
int sup_lib_own_path_wow64_rewrite(wchar_t* buffer, uint32_t capacity);
