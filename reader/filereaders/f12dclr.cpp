// FOLDER_CLEAR of the file readers: removes the open folder's directory, which the host has
// emptied first.
#include <cstdlib>
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_folder_clear) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_folder_clear start...");
    // The token reader's FOLDER_CLEAR answers with the same size.
    record->record_size = HostSize(40, 20);
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    if (!ctx->folder_name) return SUP_ERR_NO;
    // A FAT12 carrier disconnected since its folder was opened has no root: the bare folder name
    // would name a directory of the process's current directory.
    if (!ctx->root_path) return SUP_ERR_PARAM;
    // An empty name and "." both open the root itself, which is not the host's to remove.
    if (ctx->folder_name[0] == 0 || std::wcscmp(ctx->folder_name, L".") == 0) return SUP_ERR_PARAM;
    wchar_t* path = fat12_concat(ctx->root_path, ctx->folder_name, std::wcslen(ctx->folder_name));
    if (!path) return SUP_ERR_MEMORY;
    const uint32_t status = RemoveDirectoryW(path) ? SUP_ERR_NO : fat12_map_last_error();
    std::free(path);
    std::free(ctx->folder_name);
    ctx->folder_name = nullptr;
    return status;
  });
}
