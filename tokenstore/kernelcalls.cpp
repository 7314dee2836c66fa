/*
 * Binds two newer kernel32 functions at run time and builds two helpers on them. Each function's
 * address is cached in a global: the cache holds kKernelNotLookedUp until the first lookup, and
 * null once the function is known to be missing. ThreadErrorModeScope changes only the calling
 * thread's error mode through SetThreadErrorMode, falls back to SetErrorMode when that function is
 * missing or fails, and restores both the mode and the last error when it ends.
 * LoadLibraryWithoutCurrentDirectory hands the search flags to LoadLibraryExW when AddDllDirectory
 * exists. Otherwise it builds full paths from the executable's folder and then from the system
 * folder.
 */
#include "kernelcalls.h"

#include <cwchar>

namespace tessel {

uintptr_t kernel_set_thread_error_mode_cache = kKernelNotLookedUp;
uintptr_t kernel_add_dll_directory_cache = kKernelNotLookedUp;

namespace {

using SetThreadErrorModeFn = BOOL(WINAPI*)(DWORD, LPDWORD);

// Threads may race on the first lookup; both store the same address.
uintptr_t LookUp(uintptr_t& cache, const char* name) {
  uintptr_t value = __atomic_load_n(&cache, __ATOMIC_ACQUIRE);
  if (value != kKernelNotLookedUp) return value;
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return 0;  // looked up again at the next use
  value = reinterpret_cast<uintptr_t>(GetProcAddress(kernel, name));
  // A null result is cached too, so a system without the function is asked only once.
  __atomic_store_n(&cache, value, __ATOMIC_RELEASE);
  return value;
}

SetThreadErrorModeFn SetThreadErrorModeFunction() {
  return reinterpret_cast<SetThreadErrorModeFn>(LookUp(kernel_set_thread_error_mode_cache, "SetThreadErrorMode"));
}

// Any backslash, slash or colon counts as a folder, so a name like "sub/x.dll" or "C:x.dll" is
// loaded as given.
bool HasFolder(const wchar_t* name) { return std::wcspbrk(name, L"\\/:") != nullptr; }

// Joins a folder and a name into a path of MAX_PATH units at most; false when it does not fit.
bool JoinPath(wchar_t (&path)[MAX_PATH], DWORD folderLength, const wchar_t* name) {
  const size_t nameLength = std::wcslen(name);
  // A zero length also catches a failed GetSystemDirectoryW. The >= keeps room for the terminator:
  // a 10-unit folder and a 12-unit name need 10+1+12=23 units plus the null, which fits in 260.
  if (folderLength == 0 || folderLength >= MAX_PATH || folderLength + 1 + nameLength >= MAX_PATH) return false;
  path[folderLength] = L'\\';
  // Copies the name with its terminator, overwriting whatever followed the folder, such as the
  // executable's file name.
  std::wmemcpy(path + folderLength + 1, name, nameLength + 1);
  return true;
}

HMODULE LoadFromApplicationFolder(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means the module path was truncated and cannot be trusted as a folder.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  wchar_t* slash = std::wcsrchr(path, L'\\');
  if (slash == nullptr) return nullptr;
  if (!JoinPath(path, static_cast<DWORD>(slash - path), name)) return nullptr;
  return LoadLibraryW(path);
}

HMODULE LoadFromSystemFolder(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (!JoinPath(path, length, name)) return nullptr;
  return LoadLibraryW(path);
}

}  // namespace

ThreadErrorModeScope::ThreadErrorModeScope(UINT bits, bool keepOtherBits) {
  SetThreadErrorModeFn setThreadErrorMode = SetThreadErrorModeFunction();
  DWORD previous = 0;
  if (setThreadErrorMode != nullptr && setThreadErrorMode(bits, &previous)) {
    setThreadErrorMode_ = setThreadErrorMode;
    previous_ = previous;
    // The first call sets the mode to exactly `bits` and returns the old mode. The second call ORs
    // the old bits back in. For example, an old mode of SEM_NOGPFAULTERRORBOX with kQuietErrorMode
    // gives kQuietErrorMode|SEM_NOGPFAULTERRORBOX.
    if (keepOtherBits && (previous & ~bits) != 0) setThreadErrorMode(previous | bits, nullptr);
    return;
  }
  // setThreadErrorMode_ stays null here, which tells the destructor to restore the process mode
  // through SetErrorMode.
  previous_ = SetErrorMode(bits);
  if (keepOtherBits && (previous_ & ~bits) != 0) SetErrorMode(previous_ | bits);
}

ThreadErrorModeScope::~ThreadErrorModeScope() {
  // The last error is the caller's business: it may describe what ran inside the scope.
  const DWORD lastError = GetLastError();
  if (setThreadErrorMode_ != nullptr) {
    setThreadErrorMode_(previous_, nullptr);
  } else {
    SetErrorMode(previous_);
  }
  SetLastError(lastError);
}

bool DllSearchFlagsSupported() { return LookUp(kernel_add_dll_directory_cache, "AddDllDirectory") != 0; }

HMODULE LoadLibraryWithoutCurrentDirectory(const wchar_t* name, DWORD searchFlags) {
  // Rejected before any cache lookup or load, with ERROR_INVALID_PARAMETER as the last error.
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (DllSearchFlagsSupported()) return LoadLibraryExW(name, nullptr, searchFlags);
  if (HasFolder(name)) return LoadLibraryW(name);
  HMODULE module = LoadFromApplicationFolder(name);
  // When both attempts fail, the last error comes from the system-folder attempt.
  if (module == nullptr) module = LoadFromSystemFolder(name);
  return module;
}

}  // namespace tessel
