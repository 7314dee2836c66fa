// FOLDER_ENUM_OPEN of the file readers: a listing of the root's folders, or (flag bit 0) the
// search for a folder name that is not taken yet.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"
#include "sup_lib.h"

namespace {

// Room behind the root for the base, the three suffix digits and the terminator.
constexpr size_t kSearchTailUnits = 16;

uint32_t OpenNewNameSearch(const fat12_context* ctx, folder_enum_record* r) {
  const size_t root = std::wcslen(ctx->root_path);
  auto* search = static_cast<wchar_t*>(std::calloc(root + kSearchTailUnits, sizeof(wchar_t)));
  auto* state = static_cast<fat12_newname_state*>(std::calloc(1, sizeof(fat12_newname_state)));
  if (!search || !state) {
    std::free(search);
    std::free(state);
    return SUP_ERR_MEMORY;
  }
  r->state_size = sizeof(fat12_newname_state);
  r->state = state;

  size_t n = 0;
  for (const wchar_t* p = r->new_name; p && *p && n < 8; ++p) state->base[n++] = fat12_name_char(*p);
  state->base[n++] = L'.';
  state->base[n] = 0;
  state->counter = 0;
  std::memcpy(search, ctx->root_path, root * sizeof(wchar_t));
  std::memcpy(search + root, state->base, (n + 1) * sizeof(wchar_t));
  state->search_path = search;
  r->name_length = kFat12FolderNameMax;
  return SUP_ERR_NO;
}

}  // namespace

extern "C" FAT12_HANDLER(fat12_info_folder_enum_open) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_info_folder_enum_open start...");
    auto* r = reinterpret_cast<folder_enum_record*>(record);
    r->record_size = HostSize(72, 36);
    const fat12_context* ctx = fat12_context_find(context);
    if (!ctx || !ctx->root_path) return SUP_ERR_PARAM;
    if (r->flags & kFolderEnumNewName) return OpenNewNameSearch(ctx, r);
    const uint32_t status = support_opendir(ctx->root_path, 0, &r->name_length, &r->state);
    // The host reads a size with every state, also when the listing could not start.
    r->state_size = 4;
    return status;
  });
}
