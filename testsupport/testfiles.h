// File helpers for tests that run under Wine.
#pragma once

#include <string>
#include <vector>

namespace tessel_test {

std::vector<unsigned char> ReadFileBytes(const std::wstring& path, bool* exists = nullptr);
bool WriteFileBytes(const std::wstring& path, const void* data, size_t size);
bool CreateDirectories(const std::wstring& path);
// Deletes a file or a whole folder tree; true when nothing is left.
bool DeletePath(const std::wstring& path);
bool FileExists(const std::wstring& path);
// Folder of the running program, without a trailing backslash.
std::wstring ProgramFolder();
// Text conversions for assertions.
std::wstring FromCp1251(const std::vector<unsigned char>& bytes);
std::string ToCp1251(const std::wstring& text);
// Bytes as lower-case hex digits, two a byte: the form in which the token emulator's files keep
// every byte string, so a search for a secret in them looks for this form too.
std::string HexText(const std::string& bytes);
// The Unix path behind a Windows path, as Wine names it; empty outside Wine or when it has none.
std::string UnixName(const std::wstring& path);

}  // namespace tessel_test
