// The library's entry point.
#include <windows.h>

#include "debuglog.h"
#include "processlock.h"
#include "readermodule.h"
#include "tesselstore.h"
#include "xnstring.h"

// The C runtime's entry point of a library, which runs DllMain.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

// The library's entry point as linked. DisableThreadLibraryCalls has no effect on a module with
// a TLS directory, and the C runtime always gives this library one; so the thread notices are
// dropped here, before the runtime and DllMain see them.
extern "C" BOOL WINAPI TesselDllEntry(HANDLE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_THREAD_ATTACH || reason == DLL_THREAD_DETACH) return TRUE;
  return DllMainCRTStartup(module, reason, reserved);
}

// Attach loads nothing and leaves the C locale alone: the vendor library comes with the first
// token listing, the host's support library with the first REGISTER, and the store converts
// code page 1251 itself.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  // The loader lock is held here: this thread must not wait for the process lock.
  tessel::ProcessLockSetEntryPointThread(true);
  DebugOut(L"\n fat12dll:DllMain: Start ... ");
  if (reason == DLL_PROCESS_ATTACH) {
    TesselSetModuleHandle(module);
    DisableThreadLibraryCalls(module);
    DebugOut(L"attach ok");
  } else if (reason == DLL_PROCESS_DETACH) {
    DebugOut(L" detach.");
    if (reserved != nullptr) {
      // The process is ending: the vendor library may be gone already, and calling into it
      // from here can crash or hang the host's exit. The system takes back the memory.
      DebugOut(L" detach at process exit, vendor library and pool left to the system");
    } else {
      DebugOut(L" detach, try to unload TesselToken.dll ... ");
      DebugOut(TesselUnLoadTokenDll() == 0 ? L"ok" : L"error");
      // Every context, enumeration state and pool string the host still holds dies here.
      xnString_free(XNSTRING_RELEASE_ALL);
    }
  }
  tessel::ProcessLockSetEntryPointThread(false);
  return TRUE;
}
