// UNLINK of the file readers: deletes a file of the open folder (or of the root).
#include <cstdlib>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_unlink) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_unlink start...");
    auto* r = reinterpret_cast<unlink_record*>(record);
    r->record_size = HostSize(32, 16);
    const fat12_context* ctx = fat12_context_find(context);
    if (!ctx || !ctx->root_path) return SUP_ERR_PARAM;
    if (!fat12_file_name_valid(r->name, r->name_length)) return SUP_ERR_PARAM;
    wchar_t* path = fat12_file_path(ctx, r->name, r->name_length);
    if (!path) return SUP_ERR_MEMORY;
    const uint32_t status = DeleteFileW(path) ? SUP_ERR_NO : fat12_map_last_error();
    std::free(path);
    return status;
  });
}
