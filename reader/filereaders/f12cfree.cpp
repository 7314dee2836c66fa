// CONTEXT_FREE of the file readers.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_context_free) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_context_free start...");
    record->record_size = HostSize(8, 4);
    // A null context succeeds with nothing to do. An address outside the live set is refused
    // rather than released a second time.
    if (!context) return SUP_ERR_NO;
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    // It is forgotten before release, so the freed address cannot be found again if the allocator
    // hands out the same memory.
    fat12_context_forget(ctx);
    fat12_context_release(ctx);
    return SUP_ERR_NO;
  });
}
