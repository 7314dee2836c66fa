#include "dllsearch.h"

#include <windows.h>

namespace {

template <class Function>
Function Kernel32Entry(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

}  // namespace

bool RemoveCurrentDirectoryFromDllSearch() {
  // Windows 8, or Windows 7 with its loader update; SetDllDirectoryW from Windows XP SP1.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCWSTR);
  static const auto setDefaultDllDirectories =
      Kernel32Entry<SetDefaultDllDirectoriesFunction>("SetDefaultDllDirectories");
  static const auto setDllDirectory = Kernel32Entry<SetDllDirectoryFunction>("SetDllDirectoryW");
  if (setDefaultDllDirectories != nullptr && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) return true;
  return setDllDirectory != nullptr && setDllDirectory(L"") != FALSE;
}
