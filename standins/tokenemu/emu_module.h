// One loaded instance of the emulator: the PKCS#11 calls over the shared token state, with
// what a real module keeps per application in memory (initialisation, sessions, logins,
// searches, session objects) and the call journal.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "emu_storage.h"
#include "tokenemu_control.h"

namespace tokenemu {

struct JournalRecord {
  std::string call;
  uint32_t slot = 0, session = 0, rv = 0, pinLength = 0, newPinLength = 0;
};

class Module {
 public:
  // The instance of this loaded DLL. Never destroyed: a host may call C_Finalize from its own
  // DLL_PROCESS_DETACH after this DLL's static objects are gone.
  static Module& Get();

  // PKCS#11 calls (arguments as the function list passes them).
  CK_RV Initialize(void* initArgs);
  CK_RV Finalize(void* reserved);
  CK_RV GetInfo(CK_INFO* info);
  CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count);
  CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info);
  CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
  CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE* session);
  CK_RV CloseSession(CK_SESSION_HANDLE session);
  CK_RV CloseAllSessions(CK_SLOT_ID slot);
  CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info);
  CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG pinLength);
  CK_RV Logout(CK_SESSION_HANDLE session);
  CK_RV SetPIN(CK_SESSION_HANDLE session, const CK_UTF8CHAR* oldPin, CK_ULONG oldLength, const CK_UTF8CHAR* newPin,
               CK_ULONG newLength);
  CK_RV CreateObject(CK_SESSION_HANDLE session, const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE* object);
  CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
  CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count);
  CK_RV SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, const CK_ATTRIBUTE* templ,
                          CK_ULONG count);
  CK_RV FindObjectsInit(CK_SESSION_HANDLE session, const CK_ATTRIBUTE* templ, CK_ULONG count);
  CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount, CK_ULONG* count);
  CK_RV FindObjectsFinal(CK_SESSION_HANDLE session);
  // Any call this emulator does not implement.
  CK_RV Unsupported(const char* call);
  void RecordCall(const char* call, CK_RV rv);

  // Control interface (ControlResult codes).
  uint32_t Reset();
  uint32_t AddToken(const std::string& setupRecord, uint32_t* slot);
  uint32_t RemoveToken(uint32_t slot);
  uint32_t SetPin(uint32_t slot, CK_USER_TYPE user, const std::string& pin);
  uint32_t SetMemory(uint32_t slot, uint32_t totalPublic, uint32_t totalPrivate);
  uint32_t ListTokens(std::string* record);
  uint32_t ListObjects(uint32_t slot, std::string* record);
  uint32_t AddObject(uint32_t slot, const std::string& objectRecord, uint32_t* handle);
  uint32_t SetFault(uint32_t kind, uint32_t code, uint32_t slot, uint32_t afterCount);
  uint32_t ClearFaults();
  uint32_t ListFaults(std::string* record);
  uint32_t OpenSessionCount(uint32_t slot);
  bool LoggedIn(uint32_t slot);
  std::string JournalRecordBytes();
  std::string SharedJournalRecordBytes();
  std::string FormatJournalRecordBytes();
  void ClearJournal();
  std::wstring StatePath();

 private:
  struct Session {
    uint32_t slot = 0;
    uint64_t instance = 0;
    bool readWrite = false;
    bool searching = false;
    std::vector<uint32_t> found;  // snapshot taken by C_FindObjectsInit
    size_t next = 0;
  };
  // One login per token and process, shared by all of the process's sessions on it.
  struct LoginState {
    uint64_t instance = 0;
    CK_USER_TYPE user = 0;
  };
  struct SessionObject {
    CK_SESSION_HANDLE owner = 0;
    uint32_t slot = 0;
    uint64_t instance = 0;
    EmuObject object;
  };
  class Call;

  Module();
  void PurgeStale();
  void DropSession(std::map<CK_SESSION_HANDLE, Session>::iterator it);
  bool FaultActive(Call& call, uint32_t kind, uint32_t slot, CK_RV* code);
  CK_RV CheckSession(Call& call, CK_SESSION_HANDLE handle, Session** session);
  const LoginState* LoginOf(uint32_t slot, uint64_t instance) const;
  bool UserLoggedIn(const Session& session) const;
  EmuObject* FindVisibleObject(const Session& session, CK_OBJECT_HANDLE handle, bool* sessionObject);
  uint64_t NewInstance();
  uint32_t CountSessions(uint32_t slot, bool readWriteOnly) const;

  CRITICAL_SECTION lock_;
  Storage storage_;
  bool initialized_ = false;
  CK_SESSION_HANDLE nextSession_ = 1;
  // Session objects get handles of their own range so they never meet token objects'.
  uint32_t nextSessionObject_ = 0x80000001u;
  std::map<CK_SESSION_HANDLE, Session> sessions_;
  std::map<uint32_t, LoginState> logins_;
  std::vector<SessionObject> sessionObjects_;
  std::vector<JournalRecord> journal_;
};

}  // namespace tokenemu
