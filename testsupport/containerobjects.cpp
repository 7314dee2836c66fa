/*
 * Builds token-emulator data objects that tests use as fixtures for folders and files, finds
 * stored objects by their application and label bytes, and logs in to an emulated token through
 * the emulator's own PKCS#11 entry points. A folder is told apart from a file only by these two
 * fields. Folder names and file names go through ToCp1251 before they become part of a label or
 * application.
 */
#include "containerobjects.h"

#include <windows.h>

#include <p11-kit/pkcs11.h>

#include "testfiles.h"

namespace tessel_test {

// Each object is a token object with label, application and value all present, just as
// C_CreateObject stores them. Fixtures therefore look like objects the tested code writes itself.
tokenemu::ObjectView DataObject(const std::string& application, const std::string& label, bool isPrivate,
                                uint32_t objectClass) {
  tokenemu::ObjectView object;
  object.objectClass = objectClass;
  object.token = true;
  object.isPrivate = isPrivate;
  object.hasLabel = true;
  object.hasApplication = true;
  object.label = label;
  object.application = application;
  // A data object has a value, empty unless one is given, as the token creates it.
  object.hasValue = true;
  return object;
}

tokenemu::ObjectView FolderObject(const std::wstring& name) {
  // The application's terminating zero is part of the stored value.
  return DataObject(std::string("NordCrypt", 10), "Folder_" + ToCp1251(name));
}

tokenemu::ObjectView FileObject(const std::wstring& folder, const std::wstring& file, const std::string& value,
                                bool isPrivate) {
  tokenemu::ObjectView object = DataObject("NordCrypt_" + ToCp1251(folder), "File_" + ToCp1251(file), isPrivate);
  object.value = value;
  return object;
}

std::vector<tokenemu::ObjectView> ObjectsNamed(uint32_t slot, const std::string& application,
                                               const std::string& label) {
  std::vector<tokenemu::ObjectView> found;
  for (const auto& object : tokenemu::Emulator::Instance().Objects(slot)) {
    // The comparison is byte-exact, so a folder lookup must pass the application with its trailing
    // zero.
    if (object.application == application && object.label == label) found.push_back(object);
  }
  return found;
}

uint32_t LoginToEmulatedToken(uint32_t slot, uint32_t userType, const std::string& pin) {
  if (!tokenemu::Emulator::Instance().ok()) return CKR_GENERAL_ERROR;
  // GetModuleHandleW only finds a module that is already loaded. The Instance().ok() check above
  // is what loads it.
  auto get = reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(tokenemu::EmulatorFileName()), "C_GetFunctionList")));
  CK_FUNCTION_LIST* f = nullptr;
  if (get == nullptr || get(&f) != CKR_OK) return CKR_GENERAL_ERROR;
  // The library may be initialized already by whoever else uses it in this process.
  const CK_RV initialized = f->C_Initialize(nullptr);
  CK_SESSION_HANDLE session = 0;
  CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv == CKR_OK) {
    rv = f->C_Login(session, userType, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                    static_cast<CK_ULONG>(pin.size()));
    f->C_CloseSession(session);
  }
  // The library is finalized only if this call initialized it. If it was already initialized,
  // C_Initialize returned another code, and the library stays as its other user left it.
  if (initialized == CKR_OK) f->C_Finalize(nullptr);
  // Returns C_OpenSession's code when no session could be opened, and C_Login's code otherwise.
  return static_cast<uint32_t>(rv);
}

}  // namespace tessel_test
