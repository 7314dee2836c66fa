// Windows functions that the tool binds by name at run time, because not every Windows it
// runs on has them: IsWow64Process, Wow64DisableWow64FsRedirection and
// Wow64RevertWow64FsRedirection (kernel32), RegDeleteKeyExW (advapi32). Each is looked up again
// at every use.
//
// The lookup and the common application data folder go through the two pointers below, so that
// a test can play another Windows: 32-bit Windows without WOW64, 64-bit Windows with the tool
// under WOW64, a Windows without some function, a failing special-folder query.
#pragma once

#include <windows.h>

namespace setup_binding {

using ProcAddressFunction = FARPROC (*)(HMODULE module, const char* name);
using SpecialFolderFunction = BOOL(WINAPI*)(HWND owner, LPWSTR path, int folder, BOOL create);

// GetProcAddress, except in the x64 build for "IsWow64Process" (see the .cpp).
FARPROC DefaultProcAddress(HMODULE module, const char* name);

extern ProcAddressFunction ProcAddress;          // DefaultProcAddress at start
extern SpecialFolderFunction SpecialFolderPath;  // SHGetSpecialFolderPathW at start

// The function of that name in the module, through ProcAddress; NULL when the module is not
// loaded or has no such function.
template <class Function>
Function Bind(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(ProcAddress(handle, name)));
}

using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE process, PBOOL wow64);
using Wow64DisableFunction = BOOL(WINAPI*)(PVOID* oldValue);
using Wow64RevertFunction = BOOL(WINAPI*)(PVOID oldValue);
using RegDeleteKeyExFunction = LONG(WINAPI*)(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved);

// Turns the WOW64 file-system redirection of the calling thread off for its lifetime, where
// there is one to turn off (a 32-bit process on 64-bit Windows). Nothing between its
// construction and its end may load a library: with redirection off, a library of the system
// folder would come from the 64-bit one.
class RedirectionOff {
 public:
  explicit RedirectionOff(bool wanted);
  ~RedirectionOff();
  RedirectionOff(const RedirectionOff&) = delete;
  RedirectionOff& operator=(const RedirectionOff&) = delete;

 private:
  Wow64RevertFunction revert_ = nullptr;
  PVOID oldValue_ = nullptr;
};

}  // namespace setup_binding
