/*
 * Plain Win32 file helpers for tests: whole-file read and write, recursive folder creation and
 * deletion, code page 1251 conversions, hex text and the Wine path lookup. Each function opens and
 * closes its own handles and keeps no state between calls.
 */
#include "testfiles.h"

#include <windows.h>

namespace tessel_test {

std::vector<unsigned char> ReadFileBytes(const std::wstring& path, bool* exists) {
  std::vector<unsigned char> bytes;
  // Wide sharing lets the file be read while another process still has it open for writing or
  // deleting.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (exists) *exists = file != INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return bytes;
  unsigned char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  CloseHandle(file);
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const void* data, size_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty write skips WriteFile, because CREATE_ALWAYS has already left the file empty.
  const bool ok = size == 0 || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size);
  CloseHandle(file);
  return ok;
}

bool CreateDirectories(const std::wstring& path) {
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesW(path.c_str());
  // An existing path counts as success only when it is a folder; a file of that name makes the
  // result false.
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const size_t slash = path.find_last_of(L"\\/");
  // Parents are created first, and `slash > 2` stops at the drive root: for C:\a\b the recursion
  // creates C:\a, whose slash at index 2 ends it. A parent's failure is ignored here and shows up
  // in the final CreateDirectoryW.
  if (slash != std::wstring::npos && slash > 2) CreateDirectories(path.substr(0, slash));
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool DeletePath(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // The read-only attribute is cleared first, because DeleteFileW and RemoveDirectoryW refuse
  // read-only entries.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str()) != 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Children are deleted depth-first before the folder itself; their failures surface only as
      // RemoveDirectoryW failing on a folder that is not empty.
      if (name != L"." && name != L"..") DeletePath(path + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return RemoveDirectoryW(path.c_str()) != 0;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring ProgramFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // The returned length excludes the terminating zero; the folder is everything before the last
  // backslash.
  std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring FromCp1251(const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return std::wstring();
  // Two passes: the first sizes the output, the second fills it. Empty input returns early because
  // a zero length would make the call fail.
  const int n = MultiByteToWideChar(1251, 0, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                    nullptr, 0);
  std::wstring text(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(1251, 0, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), &text[0], n);
  return text;
}

std::string ToCp1251(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(1251, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(1251, 0, text.data(), static_cast<int>(text.size()), &bytes[0], n, nullptr, nullptr);
  return bytes;
}

std::string HexText(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    // Each byte becomes two digits, high nibble first; for example, 0xA5 gives "a5".
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

namespace {
using UnixNameFunction = char*(CDECL*)(LPCWSTR);
}  // namespace

std::string UnixName(const std::wstring& path) {
  auto function = reinterpret_cast<UnixNameFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!function) return std::string();
  char* name = function(path.c_str());
  if (!name) return std::string();
  std::string text(name);
  // The name is copied before its buffer goes back to the process heap.
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

}  // namespace tessel_test
