// Paths of the files that OPEN and UNLINK name.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "fat12context.h"

namespace {

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Windows opens a device, not a file of the folder, for these names in any folder, with any
// extension and with trailing blanks or dots: "nul.key" or "COM1 " must not reach a device.
bool IsDeviceName(const wchar_t* name, size_t length) {
  size_t stem = 0;
  while (stem < length && name[stem] != L'.') ++stem;
  while (stem > 0 && name[stem - 1] == L' ') --stem;
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    const size_t n = std::wcslen(device);
    if (stem != n) continue;
    size_t i = 0;
    while (i < n && AsciiUpper(name[i]) == device[i]) ++i;
    if (i == n) return true;
  }
  if (stem == 4) {
    const wchar_t a = AsciiUpper(name[0]), b = AsciiUpper(name[1]), c = AsciiUpper(name[2]);
    const bool port = (a == L'C' && b == L'O' && c == L'M') || (a == L'L' && b == L'P' && c == L'T');
    // The superscript digits one to three name the same ports.
    const wchar_t n = name[3];
    const bool number = (n >= L'1' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
    if (port && number) return true;
  }
  return false;
}

}  // namespace

bool fat12_file_name_valid(const wchar_t* name, size_t length) {
  if (!name || length == 0) return false;
  if (name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.'))) return false;
  for (size_t i = 0; i < length; ++i) {
    const wchar_t c = name[i];
    if (c < 0x20 || c == 0x7F || c == L'\\' || c == L'/' || c == L':') return false;
  }
  return !IsDeviceName(name, length);
}

wchar_t* fat12_file_path(const fat12_context* context, const wchar_t* name, size_t length) {
  const size_t root = std::wcslen(context->root_path);
  const size_t folder = context->folder_name ? std::wcslen(context->folder_name) : 0;
  const size_t separator = context->folder_name ? 1 : 0;
  auto* path = static_cast<wchar_t*>(std::malloc((root + folder + separator + length + 1) * sizeof(wchar_t)));
  if (!path) return nullptr;
  wchar_t* p = path;
  std::memcpy(p, context->root_path, root * sizeof(wchar_t));
  p += root;
  if (context->folder_name) {
    std::memcpy(p, context->folder_name, folder * sizeof(wchar_t));
    p += folder;
    *p++ = L'/';
  }
  std::memcpy(p, name, length * sizeof(wchar_t));
  p[length] = 0;
  return path;
}
