// UNIQUE_GET of the FAT12 reader: the unique text of the medium the context last connected to.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_unique_get) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_unique_get start...");
    auto* r = reinterpret_cast<unique_get_record*>(record);
    r->record_size = HostSize(24, 12);
    const fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    fat12_unique_text(ctx->volume_serial, ctx->volume_label, &r->length, r->length != 0 ? r->text : nullptr);
    return SUP_ERR_NO;
  });
}
