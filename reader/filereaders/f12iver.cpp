// VERSIONSUPPORT of the file readers: the same answer as the token reader's.
#include <cstring>

#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

namespace {

constexpr info_versionsupport_record kVersionSupport = {sizeof(info_versionsupport_record), {3, 0, 0, 0}};

}  // namespace

extern "C" FAT12_HANDLER(fat12_info_versionsupport) {
  (void)context;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    // The one handler that checks its record: the host asks it before it knows our sizes.
    if (!record || record->record_size < sizeof(info_versionsupport_record)) return SUP_ERR_PARAM;
    std::memcpy(record, &kVersionSupport, sizeof(kVersionSupport));
    return SUP_ERR_NO;
  });
}
