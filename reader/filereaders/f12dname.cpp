// Names of the file readers: the folder-name rule, the character map of new folder names,
// file names that must stay inside their folder, and what lies at a path.
#include "fat12context.h"

namespace {

// Plain ASCII ranges: the C locale's classes would let Cyrillic letters or other digits in.
bool AsciiLetterOrDigit(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

}  // namespace

bool fat12_folder_name_valid(const wchar_t* name, size_t length) {
  if (length > kFat12FolderNameMax) return false;
  bool dot = false;
  size_t afterDot = 0;
  for (size_t i = 0; i < length; ++i) {
    const wchar_t c = name[i];
    if (c == L'.') {
      if (dot) return false;
      dot = true;
      continue;
    }
    if (!AsciiLetterOrDigit(c) && c != L'-') return false;
    if (dot && ++afterDot > 3) return false;
  }
  return true;
}

wchar_t fat12_name_char(wchar_t c) {
  if (AsciiLetterOrDigit(c) || c == L'-') return c;
  return static_cast<wchar_t>(L'a' + (c & 0xFF) % 26);
}

int fat12_path_kind(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return kFat12PathMissing;
  const DWORD notPlain = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & notPlain)) return kFat12PathFolder;
  return kFat12PathOther;
}
