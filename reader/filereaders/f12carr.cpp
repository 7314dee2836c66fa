// CONNECT_CARRIER and DISCONNECT_CARRIER of the FAT12 reader: the context learns and forgets
// the label and serial number of the medium in its drive.
#include <cstdlib>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_connect_carrier) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_connect_carrier start...");
    record->record_size = HostSize(40, 20);
    fat12_context* ctx = fat12_context_find(context);
    // Without a root the system would answer for the process's current drive.
    if (!ctx || !ctx->root_path) return SUP_ERR_PARAM;
    wchar_t* label = nullptr;
    uint32_t serial = kFat12UnknownSerial;
    const uint32_t status = fat12_volume_info(ctx->root_path, &label, &serial);
    // A failed reading leaves the context knowing no medium.
    std::free(ctx->volume_label);
    ctx->volume_label = label;
    ctx->volume_serial = serial;
    return status;
  });
}

extern "C" FAT12_HANDLER(fat12_disconnect_carrier) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_disconnect_carrier start...");
    record->record_size = HostSize(8, 4);
    if (!context) return SUP_ERR_NO;
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    std::free(ctx->volume_label);
    ctx->volume_label = nullptr;
    ctx->volume_serial = kFat12UnknownSerial;
    return SUP_ERR_NO;
  });
}
