// Exported entry points: C_GetFunctionList with the standard function list, and the control
// exports the client drives. Each entry only checks what belongs to the boundary and hands the
// call to the module; no C++ exception crosses into the caller.
#include <cstddef>
#include <new>
#include <string>

#include "emu_module.h"
#include "emu_storage.h"
#include "tokenemu_control.h"

using tokenemu::Module;

namespace {

// The vendor's module follows the Windows conventions of PKCS#11: 1-byte packing and a 32-bit
// CK_ULONG, so the function pointers follow the 2-byte version directly.
static_assert(sizeof(CK_ULONG) == 4, "PKCS#11 on Windows uses a 32-bit CK_ULONG");
// A caller compiled against the vendor's headers reads the list at these offsets, so the build
// stops here unless the 2-byte version is followed directly by C_Initialize under 1-byte packing.
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2, "function list must be packed to 1 byte");
// The module fills these structures with memset and memcpy over the caller's memory, so their
// sizes must match what a Windows PKCS#11 caller allocates.
static_assert(sizeof(CK_TOKEN_INFO) == 160, "CK_TOKEN_INFO layout");
// Type and length take 4 bytes each, followed by the value pointer: 12 bytes on x86 and 16 on x64.
static_assert(sizeof(CK_ATTRIBUTE) == 8 + sizeof(void*), "CK_ATTRIBUTE layout");
// Four 4-byte fields: slotID, state, flags and ulDeviceError.
static_assert(sizeof(CK_SESSION_INFO) == 16, "CK_SESSION_INFO layout");

// Runs one module call and turns any exception into a PKCS#11 code, so nothing unwinds through a C
// entry. std::bad_alloc becomes CKR_HOST_MEMORY and anything else becomes CKR_GENERAL_ERROR.
template <typename F>
CK_RV Guard(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// The control exports' counterpart of Guard. Every exception, memory exhaustion included, answers
// kControlStorageFailed.
template <typename F>
uint32_t ControlGuard(F&& f) {
  try {
    return f();
  } catch (...) {
    return tokenemu::kControlStorageFailed;
  }
}

// Each wrapper below forwards its arguments unchanged to the single Module inside Guard. The
// module itself checks initialization, handles and pointers.
CK_RV Initialize(void* args) {
  return Guard([&] { return Module::Get().Initialize(args); });
}
CK_RV Finalize(void* reserved) {
  return Guard([&] { return Module::Get().Finalize(reserved); });
}
CK_RV GetInfo(CK_INFO* info) {
  return Guard([&] { return Module::Get().GetInfo(info); });
}
CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID* list, CK_ULONG* count) {
  return Guard([&] { return Module::Get().GetSlotList(present, list, count); });
}
CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  return Guard([&] { return Module::Get().GetSlotInfo(slot, info); });
}
CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  return Guard([&] { return Module::Get().GetTokenInfo(slot, info); });
}
// The application pointer and the notify callback are dropped, so the module never calls back into
// the application.
CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* session) {
  return Guard([&] { return Module::Get().OpenSession(slot, flags, session); });
}
CK_RV CloseSession(CK_SESSION_HANDLE session) {
  return Guard([&] { return Module::Get().CloseSession(session); });
}
CK_RV CloseAllSessions(CK_SLOT_ID slot) {
  return Guard([&] { return Module::Get().CloseAllSessions(slot); });
}
CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info) {
  return Guard([&] { return Module::Get().GetSessionInfo(session, info); });
}
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG length) {
  return Guard([&] { return Module::Get().Login(session, user, pin, length); });
}
CK_RV Logout(CK_SESSION_HANDLE session) {
  return Guard([&] { return Module::Get().Logout(session); });
}
CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR* oldPin, CK_ULONG oldLength, CK_UTF8CHAR* newPin,
             CK_ULONG newLength) {
  return Guard([&] { return Module::Get().SetPIN(session, oldPin, oldLength, newPin, newLength); });
}
CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE* object) {
  return Guard([&] { return Module::Get().CreateObject(session, templ, count, object); });
}
CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  return Guard([&] { return Module::Get().DestroyObject(session, object); });
}
CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count) {
  return Guard([&] { return Module::Get().GetAttributeValue(session, object, templ, count); });
}
CK_RV SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count) {
  return Guard([&] { return Module::Get().SetAttributeValue(session, object, templ, count); });
}
CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) {
  return Guard([&] { return Module::Get().FindObjectsInit(session, templ, count); });
}
CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count) {
  return Guard([&] { return Module::Get().FindObjects(session, objects, max, count); });
}
CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) {
  return Guard([&] { return Module::Get().FindObjectsFinal(session); });
}

// Every other entry of the list answers CKR_FUNCTION_NOT_SUPPORTED (and is journaled by name).
template <typename Fn, typename Name>
struct Unsupported;
// Deduces the argument list from the CK_ function-pointer type, so Call has exactly the signature
// its list slot expects. The arguments are ignored, and Name::Get supplies the name that is
// journaled.
template <typename... Args, typename Name>
struct Unsupported<CK_RV (*)(Args...), Name> {
  static CK_RV Call(Args...) {
    return Guard([] { return Module::Get().Unsupported(Name::Get()); });
  }
};

// The list is value-initialized, so a slot that is never assigned stays null. The version reported
// is 2.20.
CK_FUNCTION_LIST MakeFunctionList() {
  CK_FUNCTION_LIST list{};
  list.version.major = 2;
  list.version.minor = 20;
  list.C_Initialize = Initialize;
  list.C_Finalize = Finalize;
  list.C_GetInfo = GetInfo;
  list.C_GetSlotList = GetSlotList;
  list.C_GetSlotInfo = GetSlotInfo;
  list.C_GetTokenInfo = GetTokenInfo;
  list.C_OpenSession = OpenSession;
  list.C_CloseSession = CloseSession;
  list.C_CloseAllSessions = CloseAllSessions;
  list.C_GetSessionInfo = GetSessionInfo;
  list.C_Login = Login;
  list.C_Logout = Logout;
  list.C_SetPIN = SetPIN;
  list.C_CreateObject = CreateObject;
  list.C_DestroyObject = DestroyObject;
  list.C_GetAttributeValue = GetAttributeValue;
  list.C_SetAttributeValue = SetAttributeValue;
  list.C_FindObjectsInit = FindObjectsInit;
  list.C_FindObjects = FindObjects;
  list.C_FindObjectsFinal = FindObjectsFinal;
// Each use defines its own local Name type, so every entry gets a distinct Unsupported
// instantiation and therefore a distinct function. For example, TESSEL_EMU_UNSUPPORTED(C_Sign)
// sets list.C_Sign to Unsupported<CK_C_Sign, Name>::Call, which journals "C_Sign" and answers
// CKR_FUNCTION_NOT_SUPPORTED.
#define TESSEL_EMU_UNSUPPORTED(fn)                     \
  {                                                    \
    struct Name {                                      \
      static const char* Get() { return #fn; }         \
    };                                                 \
    list.fn = &Unsupported<CK_##fn, Name>::Call;       \
  }
  TESSEL_EMU_UNSUPPORTED(C_WaitForSlotEvent)
  TESSEL_EMU_UNSUPPORTED(C_GetMechanismList)
  TESSEL_EMU_UNSUPPORTED(C_GetMechanismInfo)
  TESSEL_EMU_UNSUPPORTED(C_InitToken)
  TESSEL_EMU_UNSUPPORTED(C_InitPIN)
  TESSEL_EMU_UNSUPPORTED(C_GetOperationState)
  TESSEL_EMU_UNSUPPORTED(C_SetOperationState)
  TESSEL_EMU_UNSUPPORTED(C_CopyObject)
  TESSEL_EMU_UNSUPPORTED(C_GetObjectSize)
  TESSEL_EMU_UNSUPPORTED(C_EncryptInit)
  TESSEL_EMU_UNSUPPORTED(C_Encrypt)
  TESSEL_EMU_UNSUPPORTED(C_EncryptUpdate)
  TESSEL_EMU_UNSUPPORTED(C_EncryptFinal)
  TESSEL_EMU_UNSUPPORTED(C_DecryptInit)
  TESSEL_EMU_UNSUPPORTED(C_Decrypt)
  TESSEL_EMU_UNSUPPORTED(C_DecryptUpdate)
  TESSEL_EMU_UNSUPPORTED(C_DecryptFinal)
  TESSEL_EMU_UNSUPPORTED(C_DigestInit)
  TESSEL_EMU_UNSUPPORTED(C_Digest)
  TESSEL_EMU_UNSUPPORTED(C_DigestUpdate)
  TESSEL_EMU_UNSUPPORTED(C_DigestKey)
  TESSEL_EMU_UNSUPPORTED(C_DigestFinal)
  TESSEL_EMU_UNSUPPORTED(C_SignInit)
  TESSEL_EMU_UNSUPPORTED(C_Sign)
  TESSEL_EMU_UNSUPPORTED(C_SignUpdate)
  TESSEL_EMU_UNSUPPORTED(C_SignFinal)
  TESSEL_EMU_UNSUPPORTED(C_SignRecoverInit)
  TESSEL_EMU_UNSUPPORTED(C_SignRecover)
  TESSEL_EMU_UNSUPPORTED(C_VerifyInit)
  TESSEL_EMU_UNSUPPORTED(C_Verify)
  TESSEL_EMU_UNSUPPORTED(C_VerifyUpdate)
  TESSEL_EMU_UNSUPPORTED(C_VerifyFinal)
  TESSEL_EMU_UNSUPPORTED(C_VerifyRecoverInit)
  TESSEL_EMU_UNSUPPORTED(C_VerifyRecover)
  TESSEL_EMU_UNSUPPORTED(C_DigestEncryptUpdate)
  TESSEL_EMU_UNSUPPORTED(C_DecryptDigestUpdate)
  TESSEL_EMU_UNSUPPORTED(C_SignEncryptUpdate)
  TESSEL_EMU_UNSUPPORTED(C_DecryptVerifyUpdate)
  TESSEL_EMU_UNSUPPORTED(C_GenerateKey)
  TESSEL_EMU_UNSUPPORTED(C_GenerateKeyPair)
  TESSEL_EMU_UNSUPPORTED(C_WrapKey)
  TESSEL_EMU_UNSUPPORTED(C_UnwrapKey)
  TESSEL_EMU_UNSUPPORTED(C_DeriveKey)
  TESSEL_EMU_UNSUPPORTED(C_SeedRandom)
  TESSEL_EMU_UNSUPPORTED(C_GenerateRandom)
  TESSEL_EMU_UNSUPPORTED(C_GetFunctionStatus)
  TESSEL_EMU_UNSUPPORTED(C_CancelFunction)
#undef TESSEL_EMU_UNSUPPORTED
  return list;
}

// Built once during static initialization. C_GetFunctionList hands out its address, so the list
// must stay at this address while the DLL is loaded.
CK_FUNCTION_LIST g_functionList = MakeFunctionList();

// Shared by every export that hands a record out, so all of them fill the caller's buffer and size
// the same way.
uint32_t Copy(const std::string& record, void* buffer, uint32_t* size) {
  return tokenemu::CopyRecord(record, buffer, size);
}

}  // namespace

extern "C" {

// The answer is settled, and the list pointer written, before the module is touched. The journal
// therefore records CKR_ARGUMENTS_BAD for a null argument, and the list can be fetched before
// C_Initialize.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  const CK_RV rv = list ? CKR_OK : CKR_ARGUMENTS_BAD;
  if (list) *list = &g_functionList;
  return Guard([&] {
    Module::Get().RecordCall("C_GetFunctionList", rv);
    return rv;
  });
}

// Control exports: no PKCS#11 name, so no PKCS#11 caller can reach them by accident.

uint32_t TesselEmu_Reset() {
  // Clears the shared state and both journals; see Module::Reset.
  return ControlGuard([] { return Module::Get().Reset(); });
}

uint32_t TesselEmu_AddToken(const void* setup, uint32_t setupSize, uint32_t* slot) {
  // A null record is refused at the boundary. Otherwise setupSize bytes are copied into a string,
  // and the module parses them.
  if (!setup) return tokenemu::kControlBadArgument;
  return ControlGuard(
      [&] { return Module::Get().AddToken(std::string(static_cast<const char*>(setup), setupSize), slot); });
}

uint32_t TesselEmu_RemoveToken(uint32_t slot) {
  return ControlGuard([&] { return Module::Get().RemoveToken(slot); });
}

uint32_t TesselEmu_SetPin(uint32_t slot, uint32_t userType, const char* pin, uint32_t pinLength) {
  // A null PIN is accepted only with length 0, and then sets an empty PIN.
  if (!pin && pinLength) return tokenemu::kControlBadArgument;
  return ControlGuard(
      [&] { return Module::Get().SetPin(slot, userType, pin ? std::string(pin, pinLength) : std::string()); });
}

uint32_t TesselEmu_SetMemory(uint32_t slot, uint32_t totalPublic, uint32_t totalPrivate) {
  return ControlGuard([&] { return Module::Get().SetMemory(slot, totalPublic, totalPrivate); });
}

// The record is copied out only when the module answers kControlOk. An error code, such as an
// unknown slot in ListObjects, is returned with the buffer and size untouched.
uint32_t TesselEmu_ListTokens(void* buffer, uint32_t* size) {
  return ControlGuard([&] {
    std::string record;
    const uint32_t rc = Module::Get().ListTokens(&record);
    return rc == tokenemu::kControlOk ? Copy(record, buffer, size) : rc;
  });
}

uint32_t TesselEmu_ListObjects(uint32_t slot, void* buffer, uint32_t* size) {
  return ControlGuard([&] {
    std::string record;
    const uint32_t rc = Module::Get().ListObjects(slot, &record);
    return rc == tokenemu::kControlOk ? Copy(record, buffer, size) : rc;
  });
}

uint32_t TesselEmu_AddObject(uint32_t slot, const void* object, uint32_t objectSize, uint32_t* handle) {
  if (!object) return tokenemu::kControlBadArgument;
  return ControlGuard([&] {
    return Module::Get().AddObject(slot, std::string(static_cast<const char*>(object), objectSize), handle);
  });
}

// The values pass through raw; Module::SetFault refuses a kind outside its range.
uint32_t TesselEmu_SetFault(uint32_t fault, uint32_t code, uint32_t slot, uint32_t afterCount) {
  return ControlGuard([&] { return Module::Get().SetFault(fault, code, slot, afterCount); });
}

uint32_t TesselEmu_ClearFaults() {
  return ControlGuard([] { return Module::Get().ClearFaults(); });
}

uint32_t TesselEmu_ListFaults(void* buffer, uint32_t* size) {
  return ControlGuard([&] {
    std::string record;
    const uint32_t rc = Module::Get().ListFaults(&record);
    return rc == tokenemu::kControlOk ? Copy(record, buffer, size) : rc;
  });
}

// Answers the count itself rather than a status code. With kAnySlot it counts the sessions of
// every slot in this process.
uint32_t TesselEmu_OpenSessionCount(uint32_t slot) {
  return ControlGuard([&] { return Module::Get().OpenSessionCount(slot); });
}

// 1 only for a user login on the slot's present token; an SO login answers 0.
uint32_t TesselEmu_LoggedIn(uint32_t slot) {
  return ControlGuard([&] { return Module::Get().LoggedIn(slot) ? 1u : 0u; });
}

// The journal of this process's calls, kept in memory. SharedJournal reads the journal file that
// every process appends to, and FormatJournal reads the auxiliary library's format records.
uint32_t TesselEmu_Journal(void* buffer, uint32_t* size) {
  return ControlGuard([&] { return Copy(Module::Get().JournalRecordBytes(), buffer, size); });
}

uint32_t TesselEmu_SharedJournal(void* buffer, uint32_t* size) {
  return ControlGuard([&] { return Copy(Module::Get().SharedJournalRecordBytes(), buffer, size); });
}

uint32_t TesselEmu_FormatJournal(void* buffer, uint32_t* size) {
  return ControlGuard([&] { return Copy(Module::Get().FormatJournalRecordBytes(), buffer, size); });
}

uint32_t TesselEmu_PinMatches(const void* digest, uint32_t digestSize, const char* pin, uint32_t pinLength,
                              uint32_t* matches) {
  // The digest is read as two byte strings, salt then hash. A short record, or bytes left over
  // after the hash, answers kControlBadArgument.
  if (!digest || (!pin && pinLength) || !matches) return tokenemu::kControlBadArgument;
  return ControlGuard([&] {
    tokenemu::Reader r(digest, digestSize);
    tokenemu::PinRecord record;
    record.salt = r.Bytes();
    record.hash = r.Bytes();
    if (!r.ok() || !r.AtEnd()) return uint32_t{tokenemu::kControlBadArgument};
    *matches = tokenemu::PinMatches(record, pin ? std::string(pin, pinLength) : std::string()) ? 1 : 0;
    return uint32_t{tokenemu::kControlOk};
  });
}

// Empties only this process's in-memory journal. The shared journal file keeps its lines.
uint32_t TesselEmu_ClearJournal() {
  return ControlGuard([] {
    Module::Get().ClearJournal();
    return uint32_t{tokenemu::kControlOk};
  });
}

// The size is in wide characters: the capacity goes in, and the length needed including the
// terminator comes out. For example, a 40-character path needs 41, so a null buffer or a capacity
// of 40 answers kControlBufferTooSmall with 41 written back.
uint32_t TesselEmu_StatePath(wchar_t* buffer, uint32_t* chars) {
  if (!chars) return tokenemu::kControlBadArgument;
  return ControlGuard([&] {
    const std::wstring path = Module::Get().StatePath();
    const uint32_t need = static_cast<uint32_t>(path.size() + 1);
    if (!buffer || *chars < need) {
      *chars = need;
      return uint32_t{tokenemu::kControlBufferTooSmall};
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    *chars = need;
    return uint32_t{tokenemu::kControlOk};
  });
}

}  // extern "C"
