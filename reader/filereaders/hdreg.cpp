// REGISTER of the HDIMAGE and HSM readers: a context on the per-user root.
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"
#include "sup_lib.h"

extern "C" FAT12_HANDLER(hdimage_register) {
  (void)context;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<register_record*>(record);
    r->record_size = HostSize(48, 24);
    // The reference taken here belongs to the registered context; UNREGISTER drops it.
    if (sup_lib_load() != 0) return SUP_ERR_SUPPORT_LIBRARY;
    // Three null arguments only ask whether the library has its directory service.
    if (support_path2dir(nullptr, nullptr, nullptr) != 0) {
      sup_lib_unload();
      return SUP_ERR_SUPPORT_LIBRARY;
    }
    r->context = nullptr;
    fat12_context* ctx = fat12_context_new();
    if (!ctx) {
      sup_lib_unload();
      return SUP_ERR_MEMORY;
    }
    const uint32_t status = hdimage_default_path(false, &ctx->root_path);
    if (status != SUP_ERR_NO) {
      fat12_context_release(ctx);
      sup_lib_unload();
      return status;
    }
    ctx->flags = kFat12CopyRoot;
    if (!fat12_context_adopt(ctx)) {
      fat12_context_release(ctx);
      sup_lib_unload();
      return SUP_ERR_MEMORY;
    }
    r->context = ctx;
    return SUP_ERR_NO;
  });
}
