// Newer kernel32 calls that not every supported Windows has, bound at run time, and the two
// things built on them that more than one part of the plug-in needs: a quiet error mode for
// the calling thread alone, and loading a library by bare name without the current directory.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tessel {

// Each cache holds the function's address, all bits set until the first use has looked it up
// in kernel32; null means the system has no such function. Tests may store their own values.
constexpr uintptr_t kKernelNotLookedUp = ~uintptr_t{0};
extern uintptr_t kernel_set_thread_error_mode_cache;  // BOOL WINAPI SetThreadErrorMode(DWORD, LPDWORD)
// Only its presence counts: LoadLibraryExW knows the LOAD_LIBRARY_SEARCH_* flags where it exists.
extern uintptr_t kernel_add_dll_directory_cache;

// Sets the calling thread's error mode for the scope's life and sets the old one back at its
// end. With `keepOtherBits` the bits given are added to the thread's current mode; without,
// the mode is exactly `bits`. Only where the system has no thread error mode is the process's
// mode changed instead; there another thread's change and restore may cross this one's.
class ThreadErrorModeScope {
 public:
  explicit ThreadErrorModeScope(UINT bits, bool keepOtherBits = true);
  ~ThreadErrorModeScope();
  ThreadErrorModeScope(const ThreadErrorModeScope&) = delete;
  ThreadErrorModeScope& operator=(const ThreadErrorModeScope&) = delete;

 private:
  BOOL(WINAPI* setThreadErrorMode_)(DWORD, LPDWORD) = nullptr;  // null: the process's mode was set
  UINT previous_ = 0;
};

// The critical-error and open-file boxes of the system stay away while a library is loaded or
// a host function runs.
constexpr UINT kQuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// Whether LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_* flags here.
bool DllSearchFlagsSupported();

// Loads a library named without a folder from the application's folder or the system folder,
// never from the current directory or along PATH, which may belong to someone else (the
// library would run with our rights). Where the search flags are known, `searchFlags` (a
// LOAD_LIBRARY_SEARCH_* combination) decides; elsewhere the library is loaded by full path from
// the application's folder, then from the system folder. A name with a folder in it is loaded
// as given. The last error is that of the last attempt.
HMODULE LoadLibraryWithoutCurrentDirectory(const wchar_t* name, DWORD searchFlags);

}  // namespace tessel
