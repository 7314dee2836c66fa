/*
 * Test helpers for the registration and binding state that the tests set up and tear down. The
 * registration is written as per-file default values under one fixed key in HKEY_LOCAL_MACHINE.
 * Module and library paths are turned into long form, so that short and long spellings of the same
 * file compare equal. TempFolder, Registration and ScopedEnvironment undo their changes in their
 * destructors. ResetBinding clears the shared reference count, the handle and every slot without
 * unloading the module.
 */
#include "hostsupport_fixture.h"

#include <cstring>
#include <vector>

#include "processlock.h"
#include "sup_lib.h"
#include "testfiles.h"

namespace hostsupport_test {
namespace {

// The subkey appended to this is a file name, such as the test program's own name or kLibraryName.
// Writing under HKEY_LOCAL_MACHINE needs the rights to create keys there.
constexpr wchar_t kAppPathKey[] = L"SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\AppPath\\";

}  // namespace

// Creates the key if it is absent and writes its unnamed default value. It returns false if either
// step fails, and the key is closed once it has been opened.
bool SetAppPathValue(const std::wstring& subkey, DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  const std::wstring name = std::wstring(kAppPathKey) + subkey;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool ok = RegSetValueExW(key, L"", 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool SetAppPathString(const std::wstring& subkey, const std::wstring& value, DWORD type) {
  // The byte count includes the terminating null, so "abc" is written as (3 + 1) * 2 = 8 bytes.
  return SetAppPathValue(subkey, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void DeleteAppPath(const std::wstring& subkey) {
  // The result is ignored. RegDeleteKeyW removes only a key without subkeys.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kAppPathKey) + subkey).c_str());
}

std::wstring ModulePath(HMODULE module) {
  wchar_t buffer[MAX_PATH + 1];
  // When the name is cut off, GetModuleFileNameW returns the full buffer size, MAX_PATH + 1. That
  // value fails the n <= MAX_PATH test, so a cut-off path comes back empty.
  const DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::wstring LongPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // GetLongPathNameW fails for a path that does not exist. In that case the input comes back
  // unchanged.
  return n > 0 && n < buffer.size() ? std::wstring(buffer.data(), n) : path;
}

std::wstring OwnPath() { return LongPath(ModulePath(nullptr)); }

std::wstring OwnFileName() {
  const std::wstring path = OwnPath();
  // If there is no backslash, npos + 1 wraps to 0 and the whole path is returned.
  return path.substr(path.find_last_of(L'\\') + 1);
}

std::wstring StandinPath() {
  wchar_t buffer[MAX_PATH];
  const std::wstring relative = tessel_test::ProgramFolder() + L"\\..\\" + kLibraryName;
  const DWORD n = GetFullPathNameW(relative.c_str(), MAX_PATH, buffer, nullptr);
  return LongPath(std::wstring(buffer, n));
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  // Both sides are brought to long form and then compared ordinally, ignoring case.
  return CompareStringOrdinal(LongPath(a).c_str(), -1, LongPath(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool CopyStandinTo(const std::wstring& path) { return CopyFileW(StandinPath().c_str(), path.c_str(), FALSE) != 0; }

void ResetBinding() {
  // The lock is held across the three writes, so code taking the same lock never sees a partly
  // cleared binding.
  tessel::ProcessLockGuard lock;
  sup_lib_refcount = 0;
  sup_lib_handle = nullptr;
  for (uint32_t slot = 0; slot < kSupLibEntryCount; ++slot) sup_lib_entries[slot] = nullptr;
}

TempFolder::TempFolder(const std::wstring& tag) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  // The process id keeps concurrent runs apart. The folder is deleted first to drop leftovers of a
  // run with the same id. LongPath is applied again after creation, because it only resolves paths
  // that exist.
  path_ = LongPath(std::wstring(base) + L"hostsup-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()));
  tessel_test::DeletePath(path_);
  tessel_test::CreateDirectories(path_);
  path_ = LongPath(path_);
}

TempFolder::~TempFolder() { tessel_test::DeletePath(path_); }

Registration::Registration(const std::wstring& libraryPath) {
  // ok_ is false if either value fails. The first value registers the test program itself, under
  // its own file name.
  ok_ = SetAppPathString(OwnFileName(), OwnPath()) && SetAppPathString(kLibraryName, libraryPath);
}

Registration::~Registration() {
  DeleteAppPath(OwnFileName());
  DeleteAppPath(kLibraryName);
}

bool Registration::SetLibraryPath(const std::wstring& libraryPath) {
  return SetAppPathString(kLibraryName, libraryPath);
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  // n == 0 means the variable is absent or empty. An n at or above the buffer size is treated as
  // having no old value.
  hadOld_ = n > 0 && n < buffer.size();
  if (hadOld_) old_.assign(buffer.data(), n);
  SetEnvironmentVariableW(name, value.c_str());
}

// Without an old value, passing nullptr deletes the variable.
ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), hadOld_ ? old_.c_str() : nullptr); }

}  // namespace hostsupport_test
