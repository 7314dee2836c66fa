// CALL of the FAT12 reader: runs a function of the host with the system's error boxes off.
#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

namespace {

constexpr UINT kQuiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

using SetThreadErrorModeFn = BOOL(WINAPI*)(DWORD, LPDWORD);

// SetThreadErrorMode came with Windows 7: looked up once, the process mode where it is missing.
// Read and written under the process lock.
SetThreadErrorModeFn g_setThreadErrorMode = nullptr;
bool g_lookedUp = false;

SetThreadErrorModeFn ThreadErrorModeFunction() {
  tessel::ProcessLockGuard lock;
  if (!g_lookedUp) {
    g_lookedUp = true;
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
      g_setThreadErrorMode = reinterpret_cast<SetThreadErrorModeFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadErrorMode")));
    }
  }
  return g_setThreadErrorMode;
}

}  // namespace

uint32_t fat12_call_quietly(fat12_aux_function function, void* context, void* argument) {
  // The thread's own mode: two threads in CALL at once cannot restore each other's mode, and
  // the host's other threads keep the process's mode.
  if (SetThreadErrorModeFn setThreadMode = ThreadErrorModeFunction()) {
    DWORD old = 0;
    if (setThreadMode(kQuiet, &old)) {
      if ((old & ~kQuiet) != 0) setThreadMode(old | kQuiet, nullptr);
      const uint32_t status = function(context, argument);
      setThreadMode(old, nullptr);
      return status;
    }
  }
  const UINT old = SetErrorMode(kQuiet);
  if ((old & ~kQuiet) != 0) SetErrorMode(old | kQuiet);
  const uint32_t status = function(context, argument);
  SetErrorMode(old);
  return status;
}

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
  return fat12_call_quietly(function, context, r->argument);
}
