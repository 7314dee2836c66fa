// FOLDER_ENUM_NEXT of the file readers: the next folder of the listing, or the next free
// folder name.
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"
#include "sup_lib.h"

namespace {

// Directories of the support library's listing whose names the folder rule accepts.
constexpr uint32_t kDirectoryEntry = 2;

uint32_t NextListed(folder_enum_record* r) {
  for (;;) {
    uint32_t kind = 0;
    if (support_nextent(r->state, r->name, &kind) != 0) return RDR_ERR_FILE_NOT_FOUND;
    if (kind != kDirectoryEntry) continue;
    const size_t length = wcsnlen(r->name, kFat12FolderNameMax + 1);
    if (!fat12_folder_name_valid(r->name, length)) continue;
    // The rule lets a lone dot through, but "." is the root itself, never a key folder.
    if (length == 1 && r->name[0] == L'.') continue;
    r->name_length = length;
    return SUP_ERR_NO;
  }
}

void Suffix(uintptr_t value, wchar_t* digits) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  digits[0] = kHex[(value >> 8) & 0xF];
  digits[1] = kHex[(value >> 4) & 0xF];
  digits[2] = kHex[value & 0xF];
  digits[3] = 0;
}

uint32_t NextNewName(folder_enum_record* r) {
  auto* state = static_cast<fat12_newname_state*>(r->state);
  wchar_t* digits = state->search_path + std::wcslen(state->search_path);
  // Any entry blocks a suffix, a file as much as a folder: the host creates a folder there.
  for (; state->counter < kFat12SuffixEnd; ++state->counter) {
    Suffix(state->counter, digits);
    const int kind = fat12_path_kind(state->search_path);
    *digits = 0;
    if (kind == kFat12PathMissing) break;
  }
  if (state->counter >= kFat12SuffixEnd) return RDR_ERR_FILE_NOT_FOUND;
  const size_t base = std::wcslen(state->base);
  wmemcpy(r->name, state->base, base);
  Suffix(state->counter, r->name + base);
  r->name_length = base + 3;
  // One enumeration never hands out a name twice, created by the host or not.
  ++state->counter;
  return SUP_ERR_NO;
}

}  // namespace

extern "C" FAT12_HANDLER(fat12_info_folder_enum_next) {
  (void)context;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_info_folder_enum_next start...");
    auto* r = reinterpret_cast<folder_enum_record*>(record);
    r->record_size = HostSize(72, 36);
    if (!r->state || !r->name) return RDR_ERR_FILE_NOT_FOUND;
    return (r->flags & kFolderEnumNewName) ? NextNewName(r) : NextListed(r);
  });
}
