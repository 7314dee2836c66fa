// NAME of the FAT12 reader: the reader's display name, a blank and the drive letter.
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "handlersupport.h"
#include "hostrecords.h"
#include "readermodule.h"
#include "sup_lib.h"

namespace {

// The token reader's display name: the FAT12 reader has no string of its own.
constexpr uint32_t kNameResourceId = 0x1000;

}  // namespace

extern "C" FAT12_HANDLER(fat12_info_name) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_info_name ...");
    auto* r = reinterpret_cast<info_name_record*>(record);
    const fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    // A capacity without a buffer is answered as a length call: nothing is written through NULL.
    const uintptr_t capacity = r->text != nullptr ? r->length : 0;
    size_t n = capacity;
    const uint32_t status = support_resource_string(TesselModuleHandle(), kNameResourceId, r->text, &n);
    if (status != 0) return status;
    const size_t driveLength = wcsnlen(ctx->drive, kFat12NameUnits - 1);
    if (capacity != 0) {
      tessel_reader::AppendNameSuffix(r->text, capacity, n, ctx->drive, driveLength);
    }
    r->length = n + 1 + driveLength;
    // NICKNAME's record size, not NAME's own: the host expects it.
    r->record_size = HostSize(144, 136);
    return SUP_ERR_NO;
  });
}
