// NICKNAME of the FAT12 reader: the carrier name that REGISTER kept.
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

static_assert(kFat12NameUnits <= kNicknameUnits, "the carrier name fits NICKNAME's answer");

extern "C" FAT12_HANDLER(fat12_info_nickname) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_info_nickname start...");
    auto* r = reinterpret_cast<info_nickname_record*>(record);
    r->record_size = HostSize(144, 136);
    const fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    // The copy is bounded like REGISTER's: at most kFat12NameUnits - 1 units plus the terminator,
    // which the assertion above keeps inside r->nickname.
    const size_t length = wcsnlen(ctx->nickname, kFat12NameUnits - 1);
    wmemcpy(r->nickname, ctx->nickname, length);
    r->nickname[length] = 0;
    return SUP_ERR_NO;
  });
}
