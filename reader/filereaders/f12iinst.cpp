// INSTANCE of the file readers: the module whose resources the host reads.
#include "debuglog.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"
#include "readermodule.h"

extern "C" FAT12_HANDLER(fat12_info_instance) {
  (void)context;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_info_instance start...");
    auto* r = reinterpret_cast<info_instance_record*>(record);
    r->record_size = HostSize(16, 8);
    r->module = TesselModuleHandle();
    return SUP_ERR_NO;
  });
}
