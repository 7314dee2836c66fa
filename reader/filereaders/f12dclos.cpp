// FOLDER_CLOSE of the file readers. An open file stays open.
#include <cstdlib>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_folder_close) {
  (void)record;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_folder_close start...");
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    std::free(ctx->folder_name);
    ctx->folder_name = nullptr;
    return SUP_ERR_NO;
  });
}
