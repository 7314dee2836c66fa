// WRITE of the file readers.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_write) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_write ...");
    auto* r = reinterpret_cast<write_record*>(record);
    r->record_size = HostSize(32, 16);
    HANDLE file = INVALID_HANDLE_VALUE;
    // The status of the check is passed on unchanged, and file is used only after SUP_ERR_NO.
    const uint32_t status = fat12_transfer_start(context, r->offset, r->length, &file);
    if (status != SUP_ERR_NO) return status;
    DWORD done = 0;
    if (!WriteFile(file, r->buffer, static_cast<DWORD>(r->length), &done, nullptr)) {
      return fat12_map_last_error();
    }
    // As in READ, length is left holding what was not written. For example, 512 asked and 512
    // written gives 0.
    r->length -= done;
    return SUP_ERR_NO;
  });
}
