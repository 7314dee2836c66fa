// x86 builds: the plug-in's own path as the host's registration names it under WOW64.
//
// A 32-bit process sees the system folder through the WOW64 file-system redirection: the tool
// registers a plug-in installed there under the system folder's name, while the loader reports
// the plug-in's path in the WOW64 system folder. The locator compares and builds paths under
// the system folder's name; a load from there is redirected back.

#include <cstring>
#include <cwchar>

#include "processlock.h"
#include "sup_lib.h"
#include "sup_lib_variants.h"

uintptr_t sup_lib_is_wow64_process_cache = kSupLibNotLookedUp;
uintptr_t sup_lib_wow64_directory_cache = kSupLibNotLookedUp;

namespace {

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using GetSystemWow64DirectoryWFn = UINT(WINAPI*)(LPWSTR, UINT);

constexpr uint32_t kPathUnits = 260;
constexpr SIZE_T kPathBytes = kPathUnits * sizeof(wchar_t);

// Looks a kernel32 function up once. False when kernel32 itself is not found; the cache then
// stays "not looked up", so the next call tries again.
bool LookUp(uintptr_t& cache, const char* name) {
  if (cache != kSupLibNotLookedUp) return true;
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (!kernel) return false;
  cache = reinterpret_cast<uintptr_t>(GetProcAddress(kernel, name));
  return true;
}

// Steps after the WOW64 question, with the two work blocks.
int RewriteWithBlocks(wchar_t* buffer, uint32_t capacity, wchar_t* wow64Folder, wchar_t* systemFolder) {
  const UINT folderLength = sup_lib_wow64_system_directory(wow64Folder, kPathUnits);
  // A length that does not fit the block is a size request, not a path.
  if (folderLength == 0 || folderLength >= kPathUnits) return 0;
  const size_t ownLength = std::wcslen(buffer);
  if (ownLength < folderLength) return 1;
  // No separator is required behind the folder name: "...\SysWOW64x\..." is rewritten too.
  if (CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, buffer, static_cast<int>(folderLength), wow64Folder,
                     static_cast<int>(folderLength)) != CSTR_EQUAL) {
    return 1;
  }
  const UINT systemLength = GetSystemDirectoryW(systemFolder, kPathUnits);
  if (systemLength == 0 || systemLength >= kPathUnits) return 0;
  if (sup_lib_bounded_append(systemFolder, kPathUnits, buffer + folderLength) != 0) return 0;
  buffer[0] = 0;
  return sup_lib_bounded_append(buffer, capacity, systemFolder) == 0 ? 1 : 0;
}

}  // namespace

int sup_lib_is_wow64() {
  tessel::ProcessLockGuard lock;
  if (!LookUp(sup_lib_is_wow64_process_cache, "IsWow64Process")) return 0;
  auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(sup_lib_is_wow64_process_cache);
  if (!isWow64Process) return 0;
  BOOL flag = FALSE;
  if (!isWow64Process(GetCurrentProcess(), &flag)) return 0;
  return flag;
}

int sup_lib_is_wow64(BOOL* flag) {
  tessel::ProcessLockGuard lock;
  if (!LookUp(sup_lib_is_wow64_process_cache, "IsWow64Process")) return 0;
  auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(sup_lib_is_wow64_process_cache);
  if (!isWow64Process) {
    *flag = FALSE;
    return 1;
  }
  return isWow64Process(GetCurrentProcess(), flag);
}

UINT sup_lib_wow64_system_directory(wchar_t* buffer, UINT capacity) {
  tessel::ProcessLockGuard lock;
  if (!LookUp(sup_lib_wow64_directory_cache, "GetSystemWow64DirectoryW")) return 0;
  auto getDirectory = reinterpret_cast<GetSystemWow64DirectoryWFn>(sup_lib_wow64_directory_cache);
  if (!getDirectory) return 0;
  return getDirectory(buffer, capacity);
}

int sup_lib_own_path_wow64_rewrite(wchar_t* buffer, uint32_t capacity) {
  if constexpr (tessel_build::kHostVersion36) {
    // A failed question leaves the locator without a path: the bare library name is loaded.
    BOOL underWow64 = FALSE;
    if (!sup_lib_is_wow64(&underWow64)) return 0;
    if (!underWow64) return 1;
  } else {
    if (!sup_lib_is_wow64()) return 1;
  }
  auto* wow64Folder = static_cast<wchar_t*>(LocalAlloc(LMEM_ZEROINIT, kPathBytes));
  auto* systemFolder = static_cast<wchar_t*>(LocalAlloc(LMEM_ZEROINIT, kPathBytes));
  const int answer = wow64Folder && systemFolder ? RewriteWithBlocks(buffer, capacity, wow64Folder, systemFolder) : 0;
  if (wow64Folder) LocalFree(wow64Folder);
  if (systemFolder) LocalFree(systemFolder);
  return answer;
}
