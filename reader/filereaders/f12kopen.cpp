// OPEN of the file readers: opens or creates a file in the open folder (or in the root).
#include <cstdlib>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

namespace {

constexpr uint32_t kModeRead = 0x1;
constexpr uint32_t kModeWrite = 0x2;

void ForgetFile(fat12_context* ctx) {
  if (ctx->file_handle != INVALID_HANDLE_VALUE && ctx->file_handle != nullptr) CloseHandle(ctx->file_handle);
  ctx->file_handle = INVALID_HANDLE_VALUE;
  std::free(ctx->file_path);
  ctx->file_path = nullptr;
}

}  // namespace

extern "C" FAT12_HANDLER(fat12_open) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_open ...");
    auto* r = reinterpret_cast<open_record*>(record);
    r->record_size = HostSize(48, 24);
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx || !ctx->root_path || !r->mode) return SUP_ERR_PARAM;
    if (!fat12_file_name_valid(r->name, r->name_length)) return SUP_ERR_PARAM;
    wchar_t* path = fat12_file_path(ctx, r->name, r->name_length);
    if (!path) return SUP_ERR_MEMORY;
    // The context holds one file: a handle it still held is not left behind.
    ForgetFile(ctx);
    ctx->file_path = path;

    const uint32_t mode = *r->mode;
    ctx->access = 0;
    if (mode & kModeRead) ctx->access |= GENERIC_READ;
    if (mode & kModeWrite) ctx->access |= GENERIC_WRITE;
    // Other contexts may read and write the file while it is open, but nobody may delete it.
    HANDLE file = CreateFileW(path, ctx->access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              (mode & kModeCreate) ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const uint32_t status = fat12_map_last_error();
      ForgetFile(ctx);
      return status;
    }
    ctx->file_handle = file;
    if ((mode & kModeWrite) && !FlushFileBuffers(file)) {
      const uint32_t status = fat12_map_last_error();
      ForgetFile(ctx);
      return status;
    }
    return SUP_ERR_NO;
  });
}
