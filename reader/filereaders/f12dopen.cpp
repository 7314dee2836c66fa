// FOLDER_OPEN of the file readers: opens or creates a folder below the root.
#include <cstdlib>
#include <cstring>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

namespace {

// Without create, only a plain folder counts as found: a hidden, system or temporary folder, or a
// file, answers RDR_ERR_FILE_NOT_FOUND. With create, anything already at the path answers
// RDR_ERR_FILE_EXIST, so only a missing path is created.
uint32_t OpenFolder(const wchar_t* path, bool create) {
  const int kind = fat12_path_kind(path);
  if (!create) return kind == kFat12PathFolder ? SUP_ERR_NO : RDR_ERR_FILE_NOT_FOUND;
  if (kind != kFat12PathMissing) return RDR_ERR_FILE_EXIST;
  return CreateDirectoryW(path, nullptr) ? SUP_ERR_NO : fat12_map_last_error();
}

}  // namespace

extern "C" FAT12_HANDLER(fat12_folder_open) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_folder_open start...");
    auto* r = reinterpret_cast<folder_open_record*>(record);
    r->record_size = HostSize(40, 20);
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx || !ctx->root_path) return SUP_ERR_PARAM;
    // A record without a name succeeds and leaves the folder the context already holds.
    if (!r->name) return SUP_ERR_NO;
    if (!fat12_folder_name_valid(r->name, r->name_length)) return SUP_ERR_PARAM;
    const bool create = r->mode && (*r->mode & kModeCreate);

    wchar_t* path = fat12_concat(ctx->root_path, r->name, r->name_length);
    // calloc leaves the units behind the copied name zero, which ends the string that
    // fat12_file_path later measures with wcslen.
    auto* name = static_cast<wchar_t*>(std::calloc(kFat12FolderUnits, sizeof(wchar_t)));
    if (!path || !name) {
      std::free(path);
      std::free(name);
      return SUP_ERR_MEMORY;
    }
    std::memcpy(name, r->name, r->name_length * sizeof(wchar_t));
    // The context holds one folder: whatever it held before is replaced.
    std::free(ctx->folder_name);
    // Cleared before the attempt, so a failed open leaves no folder and later OPEN and UNLINK
    // paths fall back to the root.
    ctx->folder_name = nullptr;

    const uint32_t status = OpenFolder(path, create);
    std::free(path);
    if (status == SUP_ERR_NO) {
      // Ownership of name passes to the context only on success.
      ctx->folder_name = name;
    } else {
      std::free(name);
    }
    return status;
  });
}
