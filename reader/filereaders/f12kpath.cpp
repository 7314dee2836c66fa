// Paths of the files that OPEN and UNLINK name.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "fat12context.h"

bool fat12_file_name_valid(const wchar_t* name, size_t length) {
  if (!name || length == 0) return false;
  if (name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.'))) return false;
  for (size_t i = 0; i < length; ++i) {
    const wchar_t c = name[i];
    if (c < 0x20 || c == 0x7F || c == L'\\' || c == L'/' || c == L':') return false;
  }
  return true;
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
