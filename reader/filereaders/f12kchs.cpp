// CHSIZE of the file readers: the open file grows or shrinks to exactly the new length.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_chsize) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_chsize start...");
    auto* r = reinterpret_cast<chsize_record*>(record);
    r->record_size = HostSize(16, 8);
    const fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    if (ctx->file_handle == INVALID_HANDLE_VALUE) return RDR_ERR_NO_FILE;
    // A larger value would be cut to 32 bits, or read as a seek backwards.
    if (r->new_length > kFat12MaxTransfer) return SUP_ERR_PARAM;
    if (SetFilePointer(ctx->file_handle, static_cast<LONG>(r->new_length), nullptr, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER ||
        !SetEndOfFile(ctx->file_handle)) {
      return fat12_map_last_error();
    }
    return SUP_ERR_NO;
  });
}
