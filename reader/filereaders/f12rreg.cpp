// REGISTER of the FAT12 reader: a context for the carrier named "FAT12_" + drive letter. It has
// no root until CONNECT.
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"
#include "sup_lib.h"

extern "C" FAT12_HANDLER(fat12_register) {
  (void)context;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_register start...");
    auto* r = reinterpret_cast<register_record*>(record);
    fat12_context* ctx = fat12_context_new();
    if (!ctx) return SUP_ERR_MEMORY;
    if (const wchar_t* name = r->in_group_name.text) {
      const size_t length = wcsnlen(name, kFat12NameUnits - 1);
      wmemcpy(ctx->nickname, name, length);
      ctx->nickname[length] = 0;
      // The drive is the one character behind the name's last "_".
      if (const wchar_t* underscore = wcsrchr(name, L'_')) {
        ctx->drive[0] = underscore[1];
        ctx->drive[1] = 0;
      }
    }
    // flags 0: a duplicate starts without a root and connects itself.
    ctx->flags = 0;
    // The reference taken here belongs to the registered context; UNREGISTER drops it.
    if (sup_lib_load() != 0) {
      fat12_context_release(ctx);
      return SUP_ERR_SUPPORT_LIBRARY;
    }
    if (!fat12_context_adopt(ctx)) {
      fat12_context_release(ctx);
      sup_lib_unload();
      return SUP_ERR_MEMORY;
    }
    r->context = ctx;
    return SUP_ERR_NO;
  });
}
