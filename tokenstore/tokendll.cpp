// Loading, binding and initialising the token vendor's PKCS#11 library.
#include <windows.h>

#include <shlobj.h>

#include <cwchar>

#include "debuglog.h"
#include "kernelcalls.h"
#include "processlock.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

namespace {

constexpr size_t kNameBufferUnits = 260;

HMODULE g_module = nullptr;
CK_FUNCTION_LIST_PTR g_functions = nullptr;
bool g_initialized = false;
// A library that another module of the process had initialised already is not ours to finalise.
bool g_finalizeOnUnload = false;

// Loads a library named by the caller (a bare name or a path). A bare name is searched in the
// application's folder, the system folder and added directories only: the current directory
// and PATH may belong to someone else, and the library would run with our rights.
HMODULE LoadByName(const wchar_t* name) {
  return tessel::LoadLibraryWithoutCurrentDirectory(name, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

wchar_t* NewNameBuffer() {
  auto* buffer = static_cast<wchar_t*>(xnString_alloc(kNameBufferUnits * sizeof(wchar_t)));
  if (buffer == nullptr) {
    DebugOut(L"error, couldn't malloc path to library!");
    return nullptr;
  }
  buffer[0] = 0;
  GetPathToTokenDll(buffer, static_cast<int32_t>(kNameBufferUnits));
  return buffer;
}

// Attempt (3): the copy that the setup tool places in the common application data folder.
int32_t LoadFromCommonAppData() {
  wchar_t* name = NewNameBuffer();
  if (name == nullptr) return TESSEL_LOAD_NO_MEMORY;
  wchar_t folder[MAX_PATH];
  folder[0] = 0;
  const bool haveFolder = SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder));
  wchar_t* withSlash = xnString_wcscat(folder, L"\\");
  wchar_t* fullPath = withSlash != nullptr ? xnString_wcscat(withSlash, name) : nullptr;
  xnString_free(withSlash);
  xnString_free(name);
  if (fullPath == nullptr) {
    DebugOut(L"error, couldn't malloc path to library!");
    return TESSEL_LOAD_NO_MEMORY;
  }
  tessel::Trace({L"\n TesselDll: TesselLoadTokenDll: (3) try load from \"", fullPath, L"\""});
  if (haveFolder) g_module = LoadLibraryW(fullPath);
  xnString_free(fullPath);
  if (g_module == nullptr) {
    DebugOut(L"... error any way (((");
    return TESSEL_LOAD_NOT_FOUND;
  }
  return TESSEL_LOAD_OK;
}

int32_t LoadModule(const wchar_t* path) {
  if (path == nullptr || path[0] == 0) {
    wchar_t* name = NewNameBuffer();
    if (name == nullptr) return TESSEL_LOAD_NO_MEMORY;
    tessel::Trace({L"\n TesselDll: TesselLoadTokenDll: (1) try load from  \"", name, L"\""});
    g_module = LoadByName(name);
    xnString_free(name);
  } else {
    tessel::Trace({L"\n TesselDll: TesselLoadTokenDll: (2) try load from  \"", path, L"\""});
    g_module = LoadByName(path);
  }
  if (g_module != nullptr) return TESSEL_LOAD_OK;

  tessel::TraceNumber(L"\n TesselDll: error, Load Token Library Error! ", GetLastError());
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) program[0] = 0;
  tessel::Trace({L"\n TesselDll: current directory is: ", program});
  return LoadFromCommonAppData();
}

int32_t BindAndInitialize() {
  if (g_functions == nullptr) {
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<void*>(GetProcAddress(g_module, "C_GetFunctionList")));
    if (getFunctionList == nullptr) {
      DebugOut(L"error, Get pointer function list failed!");
      return TESSEL_LOAD_NO_FUNCTION_LIST_ENTRY;
    }
    CK_FUNCTION_LIST_PTR functions = nullptr;
    // A library that answers CKR_OK without a list would be followed into NULL later.
    if (getFunctionList(&functions) != CKR_OK || functions == nullptr) {
      DebugOut(L"error, initialize function list failed!");
      return TESSEL_LOAD_FUNCTION_LIST_FAILED;
    }
    g_functions = functions;
    g_initialized = false;
  }
  if (!g_initialized) {
    // Retried at the next load after a failure, so that a library that failed once is not
    // used uninitialised from then on.
    const CK_RV rv = g_functions->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
      DebugOut(L"error, Call C_Initialize failed!");
      return TESSEL_LOAD_INITIALIZE_FAILED;
    }
    g_initialized = true;
    g_finalizeOnUnload = rv == CKR_OK;
  }
  return TESSEL_LOAD_OK;
}

}  // namespace

namespace tessel {

CK_FUNCTION_LIST_PTR TokenFunctions() {
  ProcessLockGuard lock;
  return g_initialized ? g_functions : nullptr;
}

const wchar_t* TokenDllFileName() {
#ifdef _WIN64
  return L"HalvardTessel4200FlexCSP11x64.dll";
#else
  return L"HalvardTessel4200FlexCSP11Win32.dll";
#endif
}

}  // namespace tessel

int32_t TesselLoadTokenDll(const wchar_t* path) {
  tessel::ProcessLockGuard lock;
  DebugOut(L"\n TesselDll: TesselLoadTokenDll: ");
  if (g_module != nullptr && g_functions != nullptr && g_initialized) {
    DebugOut(L"ok, already loaded");
    return TESSEL_LOAD_OK;
  }
  if (g_module == nullptr) {
    g_functions = nullptr;
    g_initialized = false;
    const int32_t loaded = LoadModule(path);
    if (loaded != TESSEL_LOAD_OK) return loaded;
  }
  const int32_t bound = BindAndInitialize();
  if (bound != TESSEL_LOAD_OK) return bound;
  DebugOut(L"ok");
  return TESSEL_LOAD_OK;
}

int32_t TesselUnLoadTokenDll() {
  tessel::ProcessLockGuard lock;
  DebugOut(L"\n TesselUnLoadTokenDll: ... ");
  if (g_functions != nullptr) {
    if (g_initialized && g_finalizeOnUnload) g_functions->C_Finalize(nullptr);
    g_functions = nullptr;
  }
  g_initialized = false;
  g_finalizeOnUnload = false;
  if (g_module != nullptr) {
    FreeLibrary(g_module);
    g_module = nullptr;
  }
  DebugOut(L"Ok");
  return 0;
}

extern "C" int32_t GetPathToTokenDll(wchar_t* buffer, int32_t size) {
  if (buffer == nullptr) return 0;
  tessel::ProcessLockGuard lock;
  // The size is the buffer's capacity in characters: a name that does not fit with its
  // terminator leaves the buffer as it was.
  const size_t capacity = size > 0 ? static_cast<size_t>(size) : 0;
  const size_t used = wcsnlen(buffer, capacity);
  const wchar_t* name = tessel::TokenDllFileName();
  const size_t nameLength = wcslen(name);
  if (used >= capacity || capacity - used < nameLength + 1) return 1;
  wmemcpy(buffer + used, name, nameLength + 1);
  tessel::Trace({L"\n TesselDll: GetPathToTokenDll: ", buffer});
  return 0;
}
