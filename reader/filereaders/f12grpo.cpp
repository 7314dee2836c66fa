// The FAT12 carrier group: the machine's removable drives and its fixed drives other than the
// system's, each a carrier named "FAT12_" + drive letter.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

namespace {

constexpr wchar_t kCarrierPrefix[] = L"FAT12_";
constexpr size_t kCarrierPrefixUnits = 6;
constexpr UINT kSystemDirectoryUnits = 250;

// What the host keeps between the calls: the drive root strings, one after the other and
// ended by an empty one, and the next one to look at.
struct fat12_group_state {
  wchar_t* drives;
  wchar_t* cursor;
};
static_assert(sizeof(fat12_group_state) == HostSize(16, 8), "group enumeration state");

// GetLogicalDriveStringsW, asked for its size first: a machine may have all 26 letters. A drive
// that appears between the two calls makes the list longer: then it is asked again.
wchar_t* DriveStrings() {
  DWORD units = GetLogicalDriveStringsW(0, nullptr);
  for (int attempt = 0; units != 0 && attempt < 4; ++attempt) {
    auto* drives = static_cast<wchar_t*>(std::calloc(units + 1, sizeof(wchar_t)));
    if (!drives) return nullptr;
    const DWORD got = GetLogicalDriveStringsW(units, drives);
    if (got != 0 && got <= units) return drives;
    std::free(drives);
    units = got;
  }
  // No drive list: an empty one, so that the caller sees no carrier.
  return static_cast<wchar_t*>(std::calloc(1, sizeof(wchar_t)));
}

size_t CarrierNameUnits(const wchar_t* root) { return kCarrierPrefixUnits + std::wcslen(root); }

fat12_group_state* GroupState(void* state) { return static_cast<fat12_group_state*>(state); }

}  // namespace

bool fat12_is_carrier_drive(const wchar_t* root) {
  const UINT type = GetDriveTypeW(root);
  if (type == DRIVE_REMOVABLE) return true;
  wchar_t system[kSystemDirectoryUnits];
  const UINT length = GetSystemDirectoryW(system, kSystemDirectoryUnits);
  if (length == 0 || length >= kSystemDirectoryUnits) return false;
  if (type != DRIVE_FIXED) return false;
  return std::wcsncmp(system, root, std::wcslen(root)) != 0;
}

extern "C" FAT12_HANDLER(fat12_group_enum_open) {
  (void)context;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_group_enum_open ...");
    auto* r = reinterpret_cast<group_enum_record*>(record);
    r->record_size = HostSize(48, 24);
    r->state_size = 0;
    r->state = nullptr;
    wchar_t* drives = DriveStrings();
    if (!drives) return SUP_ERR_MEMORY;
    size_t longest = 0;
    for (const wchar_t* root = drives; *root; root += std::wcslen(root) + 1) {
      if (fat12_is_carrier_drive(root) && CarrierNameUnits(root) > longest) longest = CarrierNameUnits(root);
    }
    if (longest == 0) {
      std::free(drives);
      return SUP_ERR_CONNECT;
    }
    auto* state = static_cast<fat12_group_state*>(std::malloc(sizeof(fat12_group_state)));
    if (!state) {
      std::free(drives);
      return SUP_ERR_MEMORY;
    }
    state->drives = drives;
    state->cursor = drives;
    r->name_length = longest;
    r->state_size = sizeof(fat12_group_state);
    r->state = state;
    return SUP_ERR_NO;
  });
}

extern "C" FAT12_HANDLER(fat12_group_enum_next) {
  (void)context;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_group_enum_next ...");
    auto* r = reinterpret_cast<group_enum_record*>(record);
    r->record_size = HostSize(48, 24);
    fat12_group_state* state = GroupState(r->state);
    if (!state || !r->name) return SUP_ERR_PARAM;
    wchar_t* root = state->cursor;
    while (*root && !fat12_is_carrier_drive(root)) root += std::wcslen(root) + 1;
    if (!*root) {
      state->cursor = root;
      return SUP_ERR_CONNECT;
    }
    // The name is shorter than this by the backslash and the colon, and has its terminator.
    if (r->name_length < CarrierNameUnits(root)) return SUP_ERR_PARAM;
    size_t letters = std::wcslen(root);
    if (letters > 0 && root[letters - 1] == L'\\') --letters;
    if (letters > 0 && root[letters - 1] == L':') --letters;
    wmemcpy(r->name, kCarrierPrefix, kCarrierPrefixUnits);
    wmemcpy(r->name + kCarrierPrefixUnits, root, letters);
    r->name[kCarrierPrefixUnits + letters] = 0;
    r->name_length = kCarrierPrefixUnits + letters;
    state->cursor = root + std::wcslen(root) + 1;
    return SUP_ERR_NO;
  });
}

extern "C" FAT12_HANDLER(fat12_group_enum_close) {
  (void)context;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_group_enum_close ...");
    auto* r = reinterpret_cast<group_enum_record*>(record);
    r->record_size = HostSize(48, 24);
    if (fat12_group_state* state = GroupState(r->state)) {
      std::free(state->drives);
      std::free(state);
    }
    r->state_size = 0;
    r->state = nullptr;
    return SUP_ERR_NO;
  });
}
