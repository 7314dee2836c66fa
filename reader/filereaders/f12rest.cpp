// RESTORE_CONTEXT of the FAT12 reader: after the medium was away, the open file is opened again
// when its handle no longer answers.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_restore_context) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_restore_context start...");
    record->record_size = HostSize(8, 4);
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    // Nothing open and nothing to open again: nothing to restore is success. Asking the system
    // about the invalid-handle value instead would answer "not ready" for a context that never
    // opened a file, or that closed one it only read.
    if (ctx->file_handle == INVALID_HANDLE_VALUE && !ctx->file_path) return SUP_ERR_NO;
    uint32_t status = RDR_ERR_NO_FILE;
    if (ctx->file_handle != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      if (GetFileInformationByHandle(ctx->file_handle, &info)) return SUP_ERR_NO;
      status = fat12_map_last_error();
    }
    // A file only read keeps its failure; one being written is opened again, and so is any file
    // whose volume changed under it.
    if (!(ctx->access & GENERIC_WRITE) && status != RDR_ERR_NO_FILE) return status;
    // The stale handle still holds the system's file object: close it before forgetting it.
    if (ctx->file_handle != INVALID_HANDLE_VALUE) CloseHandle(ctx->file_handle);
    ctx->file_handle = INVALID_HANDLE_VALUE;
    if (!ctx->file_path) return SUP_ERR_NO;
    HANDLE file = CreateFileW(ctx->file_path, ctx->access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fat12_map_last_error();
    ctx->file_handle = file;
    return SUP_ERR_NO;
  });
}
