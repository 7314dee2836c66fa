// Folders and module paths that the loader tests compare.
#pragma once

#include <windows.h>

#include <string>

#include "testfiles.h"

namespace loader_test {

// The folder above the test program's own, which holds the token emulator.
inline std::wstring ParentFolder() {
  const std::wstring program = tessel_test::ProgramFolder();
  return program.substr(0, program.find_last_of(L'\\'));
}

inline std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, n);
}

inline std::wstring Lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

}  // namespace loader_test
