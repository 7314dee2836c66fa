// LENGTH of the file readers.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_length) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_length ...");
    auto* r = reinterpret_cast<length_record*>(record);
    r->record_size = HostSize(16, 8);
    const fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    if (ctx->file_handle == INVALID_HANDLE_VALUE) return RDR_ERR_NO_FILE;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(ctx->file_handle, &info)) return fat12_map_last_error();
    // A file of 4 GiB or more has no length the host can read: all bits set says so.
    r->length = info.nFileSizeHigh != 0 ? ~static_cast<uintptr_t>(0) : info.nFileSizeLow;
    return SUP_ERR_NO;
  });
}
