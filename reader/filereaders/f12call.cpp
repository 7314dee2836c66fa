// CALL of the FAT12 reader: runs a function of the host with the system's error boxes off.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"
#include "kernelcalls.h"

extern "C" FAT12_HANDLER(fat12_aux_call) {
  auto* r = reinterpret_cast<aux_call_record*>(record);
  aux_call_function function = nullptr;
  const uint32_t refused = tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_aux_call start...");
    r->record_size = HostSize(32, 16);
    function = r->function;
    return function ? SUP_ERR_NO : SUP_ERR_UNSUPPORTED;
  });
  if (!function) return refused;
  // The host's function runs outside the plug-in's lock: it is the host's code, may take as
  // long as it likes and may wait for threads that call into this reader.
  // The thread's own error mode: two threads in CALL at once cannot restore each other's mode,
  // and the host's other threads keep the process's mode.
  tessel::ThreadErrorModeScope quiet(tessel::kQuietErrorMode);
  return function(context, r->argument);
}
