/*
 * Narrows the process's library search, trying SetDefaultDllDirectories before SetDllDirectoryW.
 */
#include "dllsearch.h"

#include <windows.h>

#include "runtimebinding.h"

bool RemoveCurrentDirectoryFromDllSearch() {
  // Windows 8, or Windows 7 with its loader update; SetDllDirectoryW from Windows XP SP1.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCWSTR);
  // These are static, so each export is looked up once per process.
  static const auto setDefaultDllDirectories =
      setup_binding::Bind<SetDefaultDllDirectoriesFunction>(L"kernel32.dll", "SetDefaultDllDirectories");
  static const auto setDllDirectory = setup_binding::Bind<SetDllDirectoryFunction>(L"kernel32.dll", "SetDllDirectoryW");
  // If SetDefaultDllDirectories fails, the code still falls through to SetDllDirectoryW.
  if (setDefaultDllDirectories != nullptr && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) return true;
  return setDllDirectory != nullptr && setDllDirectory(L"") != FALSE;
}
