// READ of the file readers.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_read) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_read ...");
    auto* r = reinterpret_cast<read_record*>(record);
    r->record_size = HostSize(32, 16);
    const fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    if (ctx->file_handle == INVALID_HANDLE_VALUE) return RDR_ERR_NO_FILE;
    // Larger values would be cut to 32 bits, or read as a seek backwards.
    if (r->offset > kFat12MaxTransfer || r->length > kFat12MaxTransfer) return SUP_ERR_PARAM;
    // The position is set from the file's start on every call, so a READ never depends on where an
    // earlier READ or WRITE left the pointer.
    if (SetFilePointer(ctx->file_handle, static_cast<LONG>(r->offset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
      return fat12_map_last_error();
    }
    DWORD done = 0;
    if (!ReadFile(ctx->file_handle, r->buffer, static_cast<DWORD>(r->length), &done, nullptr)) {
      return fat12_map_last_error();
    }
    // The record's length is left holding what was not read. For example, asking 100 bytes with 60
    // left before the end gives length 40. A read at the end succeeds with 0 done.
    r->length -= done;
    return SUP_ERR_NO;
  });
}
