// CONNECT and DISCONNECT of the FAT12 reader: the context's root is the drive's root while it
// is connected.
#include <cstdlib>
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_connect) {
  (void)record;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_connect start...");
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    wchar_t* root = fat12_concat(ctx->drive, L":/", 2);
    if (!root) return SUP_ERR_MEMORY;
    // A second CONNECT replaces the root instead of losing the first one's string.
    std::free(ctx->root_path);
    ctx->root_path = root;
    return SUP_ERR_NO;
  });
}

extern "C" FAT12_HANDLER(fat12_disconnect) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_disconnect start...");
    record->record_size = HostSize(8, 4);
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    std::free(ctx->root_path);
    ctx->root_path = nullptr;
    return SUP_ERR_NO;
  });
}
