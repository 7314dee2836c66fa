// UNREGISTER of the file readers: releases the registered context and its support-library
// reference.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"
#include "sup_lib.h"

extern "C" FAT12_HANDLER(fat12_unregister) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_unregister start...");
    record->record_size = HostSize(16, 8);
    if (!context) return SUP_ERR_NO;
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    fat12_context_forget(ctx);
    fat12_context_release(ctx);
    sup_lib_unload();
    return SUP_ERR_NO;
  });
}
