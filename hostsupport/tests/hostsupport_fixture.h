// Helpers of the binding's tests: the host's AppPath registration, paths of this program and
// of the stand-in support library, temporary folders and the binding's state.
//
// In these tests the "plug-in" is the test program itself: the binding is linked into it, so
// its own path, file name and folder are the program's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ncsuprt_control.h"

namespace hostsupport_test {

constexpr wchar_t kLibraryName[] = L"ncsuprt.dll";

// Writes the default value of AppPath\<subkey> (HKLM, this process's registry view).
bool SetAppPathValue(const std::wstring& subkey, DWORD type, const void* data, DWORD bytes);
bool SetAppPathString(const std::wstring& subkey, const std::wstring& value, DWORD type = REG_SZ);
void DeleteAppPath(const std::wstring& subkey);

// This program's full long path and its file name.
std::wstring OwnPath();
std::wstring OwnFileName();
// The stand-in support library as built (<tree>\bin\ncsuprt.dll).
std::wstring StandinPath();
std::wstring ModulePath(HMODULE module);
std::wstring LongPath(const std::wstring& path);
// Same file path, letter case ignored.
bool SamePath(const std::wstring& a, const std::wstring& b);
bool CopyStandinTo(const std::wstring& path);

// Empties the binding: no handle, no reference, no bound entry. Libraries that earlier tests
// loaded stay loaded in the process, as the binding never frees them.
void ResetBinding();

// A folder below the temporary folder, removed with its content at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Registers this program (own AppPath entry = its own path) and the library's entry, and
// removes both again at the end.
class Registration {
 public:
  explicit Registration(const std::wstring& libraryPath);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  bool ok() const { return ok_; }
  bool SetLibraryPath(const std::wstring& libraryPath);

 private:
  bool ok_ = false;
};

// Sets an environment variable of this process for a scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const std::wstring& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::wstring name_;
  std::wstring old_;
  bool hadOld_ = false;
};

}  // namespace hostsupport_test
