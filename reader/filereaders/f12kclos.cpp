// CLOSE of the file readers: stamps a written file with the close time and closes it.
#include <cstdlib>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "kernelcalls.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_close) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_close start...");
    record->record_size = HostSize(8, 4);
    if (!context) return SUP_ERR_NO;
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    if (ctx->file_handle == nullptr) return SUP_ERR_NO;
    uint32_t status = SUP_ERR_NO;
    if (ctx->file_handle != INVALID_HANDLE_VALUE) {
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      if ((ctx->access & GENERIC_WRITE) && !SetFileTime(ctx->file_handle, nullptr, &now, &now)) {
        status = fat12_map_last_error();
      }
      // The handle is closed whatever the stamp gave: a handle kept open would lock the file
      // against deletion for the life of the host. The system may report a critical error of
      // the medium in its own dialog while it closes. Only this thread's mode is opened up:
      // setting and restoring the process's mode from two threads at once could leave the
      // host's own mode changed for good.
      {
        tessel::ThreadErrorModeScope loud(0, false);
        CloseHandle(ctx->file_handle);
      }
    }
    ctx->file_handle = INVALID_HANDLE_VALUE;
    std::free(ctx->file_path);
    ctx->file_path = nullptr;
    return status;
  });
}
