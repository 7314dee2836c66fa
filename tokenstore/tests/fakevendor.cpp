// A library under the vendor's file name that is no usable PKCS#11 library: either without
// the C_GetFunctionList entry, or with one that fails (the environment variable
// TESSEL_FAKE_LIST=null makes it answer success without a list instead).
#include <windows.h>

#include <cstring>

#include <p11-kit/pkcs11.h>

#ifdef FAKE_VENDOR_HAS_FUNCTION_LIST
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  char mode[16] = {};
  if (GetEnvironmentVariableA("TESSEL_FAKE_LIST", mode, sizeof(mode)) > 0 && std::strcmp(mode, "null") == 0) {
    *list = nullptr;
    return CKR_OK;
  }
  return CKR_GENERAL_ERROR;
}
#else
extern "C" CK_RV C_Initialize(CK_VOID_PTR) { return CKR_OK; }
#endif
