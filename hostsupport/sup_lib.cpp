// Finding, loading and counting the host's support library.

#include "sup_lib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "kernelcalls.h"
#include "processlock.h"
#include "variants/sup_lib_variants.h"

extern "C" {
HMODULE sup_lib_handle = nullptr;
int32_t sup_lib_refcount = 0;
}

namespace {

constexpr uint32_t kLibraryNotLoadable = 0x1002;
constexpr wchar_t kLibraryName[] = L"ncsuprt.dll";
constexpr wchar_t kAppPathKey[] = L"SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\AppPath\\";
constexpr uint32_t kPathUnits = 260;
constexpr DWORD kPathBytes = kPathUnits * sizeof(wchar_t);
constexpr uint32_t kKeyNameUnits = 256;

static_assert(tessel_build::kPointer64 || sizeof(MEMORY_BASIC_INFORMATION) == 28,
              "the x86 memory record has its 28-byte layout");

using GetModuleHandleExWFn = BOOL(WINAPI*)(DWORD, LPCWSTR, HMODULE*);

template <typename Function>
Function FunctionOf(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Cached kernel32 lookup; guarded by the process lock.
GetModuleHandleExWFn g_getModuleHandleEx = nullptr;

// Loads the library without the system's "file not found" or critical-error boxes. The mode is
// set for this thread only where the system allows, so that a load on another thread never sees
// or restores a changed process mode. A bare name is searched for in the application's folder
// and the system folder only, never in the current directory or along PATH; a full path does
// not pull the library's own dependencies from the current directory either.
HMODULE LoadQuietly(const wchar_t* path, bool bareName) {
  tessel::ThreadErrorModeScope quiet(tessel::kQuietErrorMode, false);
  const DWORD search = bareName ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  return tessel::LoadLibraryWithoutCurrentDirectory(path, search);
}

void ForgetEntries() {
  for (uint32_t slot = 0; slot < kSupLibEntryCount; ++slot) {
    __atomic_store_n(&sup_lib_entries[slot], nullptr, __ATOMIC_RELEASE);
  }
}

bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A drive path ("C:\...") or a UNC or device path ("\\server\...", "\\?\..."). Anything else
// would be resolved against the current directory or the current drive.
bool IsAbsolutePath(const wchar_t* path) {
  const bool separator2 = path[0] != 0 && path[1] != 0 && (path[2] == L'\\' || path[2] == L'/');
  if (IsAsciiLetter(path[0]) && path[1] == L':' && separator2) return true;
  return path[0] == L'\\' && path[1] == L'\\';
}

// Reads a string value as a heap text (free with std::free), expanded when it is REG_EXPAND_SZ.
// Null when the value is missing or not a string.
wchar_t* ReadStringValue(HKEY key, const wchar_t* valueName) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return nullptr;
  wchar_t* raw = nullptr;
  // The value may change between the size query and the read; a few retries settle it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Two zero units past the data terminate a value that was stored without its terminator.
    raw = static_cast<wchar_t*>(std::calloc(1, bytes + 2 * sizeof(wchar_t)));
    if (!raw) return nullptr;
    DWORD got = bytes;
    const LSTATUS status =
        RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(raw), &got);
    if (status == ERROR_SUCCESS) break;
    std::free(raw);
    raw = nullptr;
    if (status != ERROR_MORE_DATA) return nullptr;
    bytes = got;
  }
  if (!raw) return nullptr;
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    std::free(raw);
    return nullptr;
  }
  if (type == REG_SZ) return raw;

  const DWORD units = ExpandEnvironmentStringsW(raw, nullptr, 0);
  wchar_t* expanded = units ? static_cast<wchar_t*>(std::calloc(units + 1, sizeof(wchar_t))) : nullptr;
  if (expanded) {
    const DWORD written = ExpandEnvironmentStringsW(raw, expanded, units);
    if (written == 0 || written > units) {
      std::free(expanded);
      expanded = nullptr;
    }
  }
  std::free(raw);
  return expanded;
}

int LocateWithBlocks(const wchar_t* name, wchar_t* buffer, DWORD* size, wchar_t* ownPath, wchar_t* ownEntry) {
  if (!sup_lib_own_module_path(ownPath, kPathUnits)) return 0;
  wchar_t* lastSlash = std::wcsrchr(ownPath, L'\\');
  if (!lastSlash) return 0;

  // The tool registers the plug-in under its own file name ("Tessel.dll"); only when that
  // entry names this very file is the host's entry for the library trusted.
  DWORD ownEntrySize = kPathBytes;
  if (sup_lib_apppath_query(lastSlash + 1, L"", ownEntry, &ownEntrySize) &&
      CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, ownPath, -1, ownEntry, -1) == CSTR_EQUAL) {
    // The query raises the size it is given when the entry does not fit; the own-folder path
    // below must still be measured against the caller's buffer as it is.
    DWORD entrySize = *size;
    if (sup_lib_apppath_query(name, L"", buffer, &entrySize)) {
      *size = entrySize;
      return 1;
    }
    if (kSupLibBareNameWithoutLibraryEntry) return 0;
  }

  // The tool installs the plug-in next to the host's support library.
  lastSlash[1] = 0;
  if (sup_lib_bounded_append(ownPath, kPathUnits, name) != 0) return 0;
  const DWORD needed = static_cast<DWORD>((std::wcslen(ownPath) + 1) * sizeof(wchar_t));
  if (!buffer) {
    *size = needed;
    return 1;
  }
  if (*size < needed) {
    *size = needed;
    return 0;
  }
  buffer[0] = 0;
  return sup_lib_bounded_append(buffer, *size / sizeof(wchar_t), ownPath) == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

uint32_t sup_lib_load(void) {
  tessel::ProcessLockGuard lock;
  if (sup_lib_refcount != 0) {
    ++sup_lib_refcount;
    return 0;
  }
  sup_lib_handle = sup_lib_load_library(kLibraryName, 1);
  if (!sup_lib_handle) return kLibraryNotLoadable;
  ++sup_lib_refcount;
  return 0;
}

void sup_lib_unload(void) {
  tessel::ProcessLockGuard lock;
  if (sup_lib_refcount == 0) return;
  if (--sup_lib_refcount == 0) {
    ForgetEntries();
    sup_lib_free_library(sup_lib_handle);
  }
}

HMODULE sup_lib_load_library(const wchar_t* name, uint32_t flags) {
  tessel::ProcessLockGuard lock;
  DWORD size = 0;
  wchar_t* located = nullptr;
  const wchar_t* path = nullptr;
  if (sup_lib_locate(name, nullptr, &size)) {
    located = static_cast<wchar_t*>(std::calloc(1, size));
    if (!located) return nullptr;
    if (sup_lib_locate(name, located, &size)) path = located;
  }
  const bool bareName = path == nullptr;
  if (bareName) {
    if (!(flags & 1)) {
      std::free(located);
      return nullptr;
    }
    path = name;
  }
  HMODULE module = LoadQuietly(path, bareName);
  std::free(located);
  return module;
}

int sup_lib_locate(const wchar_t* name, wchar_t* buffer, DWORD* size) {
  if (!name || !size) return 0;
  tessel::ProcessLockGuard lock;
  auto* ownPath = static_cast<wchar_t*>(LocalAlloc(LMEM_ZEROINIT, kPathBytes));
  auto* ownEntry = static_cast<wchar_t*>(LocalAlloc(LMEM_ZEROINIT, kPathBytes));
  const int answer = ownPath && ownEntry ? LocateWithBlocks(name, buffer, size, ownPath, ownEntry) : 0;
  if (ownPath) LocalFree(ownPath);
  if (ownEntry) LocalFree(ownEntry);
  return answer;
}

int sup_lib_own_module_path(wchar_t* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return 0;
  HMODULE self = nullptr;
  // Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT the plug-in's own module gains a
  // reference here that nothing drops: like the support library, it then stays loaded.
  if (!sup_lib_get_module_handle_ex(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                    reinterpret_cast<const void*>(&sup_lib_own_module_path), &self)) {
    return 0;
  }
  buffer[capacity - 1] = 0;
  const DWORD length = GetModuleFileNameW(self, buffer, capacity);
  // A cut path is terminated by newer systems (answer == capacity) and left open by older
  // ones (last unit overwritten); either way it names another folder.
  if (length == 0 || length >= capacity || buffer[capacity - 1] != 0) {
    buffer[0] = 0;
    return 0;
  }
  if (GetLongPathNameW(buffer, buffer, capacity) == 0) return 0;
  if constexpr (tessel_build::kX86) return sup_lib_own_path_wow64_rewrite(buffer, capacity);
  return 1;
}

BOOL sup_lib_get_module_handle_ex(DWORD flags, const void* address, HMODULE* module) {
  GetModuleHandleExWFn function;
  {
    tessel::ProcessLockGuard lock;
    function = g_getModuleHandleEx;
    if (!function) {
      HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
      if (kernel) {
        function = FunctionOf<GetModuleHandleExWFn>(kernel, "GetModuleHandleExW");
        g_getModuleHandleEx = function;
      }
    }
  }
  if (function) return function(flags, static_cast<LPCWSTR>(address), module);
  return sup_lib_module_from_address(flags, address, module);
}

BOOL sup_lib_module_from_address(DWORD flags, const void* address, HMODULE* module) {
  if (flags != GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    SetLastError(static_cast<DWORD>(E_NOTIMPL));
    return FALSE;
  }
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MEMORY_BASIC_INFORMATION info;
  std::memset(&info, 0, sizeof(info));
  if (VirtualQuery(address, &info, sizeof(info)) < sizeof(info)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  *module = static_cast<HMODULE>(info.AllocationBase);
  return TRUE;
}

int sup_lib_apppath_query(const wchar_t* subkey, const wchar_t* value_name, void* data, DWORD* size) {
  if (!subkey || !size) return 0;
  wchar_t keyName[kKeyNameUnits];
  std::memset(keyName, 0, sizeof(keyName));
  if (sup_lib_bounded_append(keyName, kKeyNameUnits, kAppPathKey) != 0 ||
      sup_lib_bounded_append(keyName, kKeyNameUnits, subkey) != 0) {
    return 0;
  }
  // No view flag: a 32-bit plug-in under WOW64 reads the 32-bit view, as its host does.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  wchar_t* text = ReadStringValue(key, value_name);
  RegCloseKey(key);
  if (!text) return 0;

  int answer = 0;
  const size_t length = std::wcslen(text);
  if (length != 0 && IsAbsolutePath(text)) {
    const DWORD needed = static_cast<DWORD>((length + 1) * sizeof(wchar_t));
    if (!data) {
      *size = needed;
      answer = 1;
    } else if (*size < needed) {
      *size = needed;
    } else {
      std::memcpy(data, text, needed);
      *size = needed;
      answer = 1;
    }
  }
  std::free(text);
  return answer;
}

void sup_lib_free_library(HMODULE) {}

void* sup_lib_get_proc_address(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

int sup_lib_bounded_append(wchar_t* destination, size_t capacity, const wchar_t* source) {
  if (!destination || capacity == 0) return EINVAL;
  size_t used = 0;
  while (used < capacity && destination[used] != 0) ++used;
  if (!source || used == capacity) {
    destination[0] = 0;
    return EINVAL;
  }
  const size_t length = std::wcslen(source);
  if (length >= capacity - used) {
    destination[0] = 0;
    return ERANGE;
  }
  std::memcpy(destination + used, source, (length + 1) * sizeof(wchar_t));
  return 0;
}

}  // extern "C"
