/*
 * Implements the emulated PKCS#11 token that the exported entries forward to. Every method opens a
 * Module::Call, which holds this process's lock and the state file's lock, first drops sessions
 * and logins whose token has gone or been replaced, and at the end saves a changed state and
 * journals PKCS#11 calls both in memory and in the shared journal file. Tokens, their objects and
 * PINs and the fault records live in the state file shared by every process that loads the module.
 * Sessions, logins, session objects and open searches live only in this process and are tied to a
 * token by its slot and instance number. The control methods at the end set up tokens, objects,
 * PINs and faults for tests and read back the state and the journals.
 */
#include "emu_module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

#include "tokenemu_client.h"

namespace tokenemu {

namespace {

// Fault kinds are numbered as the client's Fault enum.
constexpr uint32_t Kind(Fault f) { return static_cast<uint32_t>(f); }
// SetFault accepts kinds 1 to this value, so FindObjectsFails must stay the last kind; any kind
// numbered after it would be refused.
constexpr uint32_t kFaultLast = Kind(Fault::FindObjectsFails);

// Reported both as the session limit and as the read-write session limit. OpenSession answers
// CKR_SESSION_COUNT once a slot already has this many sessions in this process.
constexpr CK_ULONG kMaxSessions = 128;
constexpr CK_ULONG kMinPin = kMinPinLength, kMaxPin = kMaxPinLength;
const char kManufacturer[] = "Halvard";

// PKCS#11 text fields are blank-padded rather than terminated, so exactly `width` bytes of the
// padded text are copied.
void CopyBlankPadded(unsigned char* field, size_t width, const std::string& text) {
  const std::string padded = PadField(text, width);
  std::memcpy(field, padded.data(), width);
}

// A null pointer gives an empty string whatever the length. Callers that must refuse a null
// pointer with a nonzero length check that first.
std::string Bytes(const void* data, CK_ULONG length) {
  return data ? std::string(static_cast<const char*>(data), length) : std::string();
}

// The value of an attribute as the object presents it; false when the object has none.
bool AttributeBytes(const EmuObject& o, CK_ATTRIBUTE_TYPE type, std::string* out) {
  // The class is copied as a CK_OBJECT_CLASS, 4 bytes under the 32-bit CK_ULONG. CKA_TOKEN and
  // CKA_PRIVATE come out as one byte, 0 or 1.
  switch (type) {
    case CKA_CLASS: {
      const CK_OBJECT_CLASS c = o.objectClass;
      out->assign(reinterpret_cast<const char*>(&c), sizeof(c));
      return true;
    }
    case CKA_TOKEN:
      out->assign(1, o.token ? 1 : 0);
      return true;
    case CKA_PRIVATE:
      out->assign(1, o.isPrivate ? 1 : 0);
      return true;
    case CKA_LABEL:
    case CKA_APPLICATION:
    case CKA_VALUE: {
      // These three exist only when marked present; an absent one reads as "no such attribute"
      // rather than as empty.
      const OptionalBytes& a = type == CKA_LABEL ? o.label : type == CKA_APPLICATION ? o.application : o.value;
      if (!a.present) return false;
      *out = a.bytes;
      return true;
    }
    default:
      return false;
  }
}

// Every template entry must match, so an empty template matches every object. An attribute the
// object lacks makes it fail.
bool Matches(const EmuObject& o, const CK_ATTRIBUTE* templ, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE_TYPE type = templ[i].type;
    const CK_ULONG length = templ[i].ulValueLen;
    const std::string wanted = Bytes(templ[i].pValue, length);
    std::string have;
    if (!AttributeBytes(o, type, &have)) return false;
    if (type == CKA_TOKEN || type == CKA_PRIVATE) {
      // Booleans compare by truth value: a one-byte 0xFF in the template matches a stored 1. Any
      // other length never matches.
      if (wanted.size() != 1 || (wanted[0] != 0) != (have[0] != 0)) return false;
    } else if (wanted != have) {
      return false;
    }
  }
  return true;
}

// Applies a template to an object. Creation may set every attribute; a later change only the
// label, application and value.
CK_RV ApplyTemplate(const CK_ATTRIBUTE* templ, CK_ULONG count, bool creating, EmuObject* o, bool* hasClass) {
  // A type given twice answers CKR_TEMPLATE_INCONSISTENT; for example, two CKA_LABEL entries are
  // refused even when their values are the same.
  std::vector<CK_ATTRIBUTE_TYPE> seen;
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE_TYPE type = templ[i].type;
    const void* value = templ[i].pValue;
    const CK_ULONG length = templ[i].ulValueLen;
    if (std::find(seen.begin(), seen.end(), type) != seen.end()) return CKR_TEMPLATE_INCONSISTENT;
    seen.push_back(type);
    // A null value is allowed only with length 0, which through Bytes sets an empty value.
    if (!value && length) return CKR_ATTRIBUTE_VALUE_INVALID;
    switch (type) {
      case CKA_CLASS: {
        // Class, token and private can be set only when the object is created; in a later change
        // they answer CKR_ATTRIBUTE_READ_ONLY.
        if (!creating) return CKR_ATTRIBUTE_READ_ONLY;
        if (length != sizeof(CK_OBJECT_CLASS)) return CKR_ATTRIBUTE_VALUE_INVALID;
        CK_OBJECT_CLASS c;
        std::memcpy(&c, value, sizeof(c));
        // The token holds data objects only.
        if (c != CKO_DATA) return CKR_ATTRIBUTE_VALUE_INVALID;
        o->objectClass = static_cast<uint32_t>(c);
        if (hasClass) *hasClass = true;
        break;
      }
      case CKA_TOKEN:
      case CKA_PRIVATE: {
        if (!creating) return CKR_ATTRIBUTE_READ_ONLY;
        if (length != sizeof(CK_BBOOL)) return CKR_ATTRIBUTE_VALUE_INVALID;
        // Any nonzero byte counts as true.
        const bool flag = *static_cast<const CK_BBOOL*>(value) != CK_FALSE;
        (type == CKA_TOKEN ? o->token : o->isPrivate) = flag;
        break;
      }
      case CKA_LABEL:
      case CKA_APPLICATION:
      case CKA_VALUE: {
        // Setting an attribute makes it present even when the value is empty.
        OptionalBytes& a = type == CKA_LABEL ? o->label : type == CKA_APPLICATION ? o->application : o->value;
        a.present = true;
        a.bytes = Bytes(value, length);
        break;
      }
      default:
        // Entries are applied as they are read, so an error can leave the object partly changed.
        // Both callers therefore apply the template to a copy and discard it on error.
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
  }
  return CKR_OK;
}

// The object record layout: handle, class, a token byte, a private byte, presence bits (1 label, 2
// application, 4 value), then all three byte strings. Absent ones are still written. AddObject
// reads the same layout.
void WriteObject(Writer& w, const EmuObject& o) {
  w.U32(o.handle);
  w.U32(o.objectClass);
  w.U8(o.token ? 1 : 0);
  w.U8(o.isPrivate ? 1 : 0);
  w.U8((o.label.present ? 1 : 0) | (o.application.present ? 2 : 0) | (o.value.present ? 4 : 0));
  w.Bytes(o.label.bytes);
  w.Bytes(o.application.bytes);
  w.Bytes(o.value.bytes);
}

}  // namespace

// Holds the module's lock and the state file's lock for one call, and ends the call: saves a
// changed state and journals the PKCS#11 call with its result.
class Module::Call {
 public:
  // The process lock is taken before the file lock, and both are released in reverse order.
  // PurgeStale runs under both locks, on the state storage_ holds, so each call starts without the
  // sessions or logins of tokens that are gone. Control calls pass no name and get an empty one.
  Call(Module& m, const char* name) : m_(m) {
    EnterCriticalSection(&m_.lock_);
    m_.storage_.Acquire();
    m_.PurgeStale();
    entry.call = name ? name : "";
  }
  // Only Control and Return save or journal. A Call that ends without either, as in
  // OpenSessionCount and LoggedIn, writes nothing even if Changed was called.
  ~Call() {
    m_.storage_.Release();
    LeaveCriticalSection(&m_.lock_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  EmuState& State() { return m_.storage_.State(); }
  void Changed() { dirty_ = true; }

  // Ends a control call.
  uint32_t Control(uint32_t result) {
    // A failed save turns only a success into kControlStorageFailed; an error answer is kept as it
    // is.
    if (dirty_ && !m_.storage_.Save() && result == kControlOk) result = kControlStorageFailed;
    dirty_ = false;
    return result;
  }

  // Ends a PKCS#11 call.
  CK_RV Return(CK_RV rv) {
    // As in Control, a failed save replaces only CKR_OK, here with CKR_DEVICE_ERROR. The journaled
    // rv is the final one. The file line holds space-separated fields in the order
    // SharedJournalRecordBytes reads them back: process, call, slot, session, rv, PIN lengths.
    if (dirty_ && !m_.storage_.Save() && rv == CKR_OK) rv = CKR_DEVICE_ERROR;
    dirty_ = false;
    entry.rv = static_cast<uint32_t>(rv);
    m_.journal_.push_back(entry);
    std::ostringstream line;
    line << GetCurrentProcessId() << " " << entry.call << " " << entry.slot << " " << entry.session << " " << entry.rv
         << " " << entry.pinLength << " " << entry.newPinLength << "\n";
    m_.storage_.AppendJournal(line.str());
    return rv;
  }

  JournalRecord entry;

 private:
  Module& m_;
  bool dirty_ = false;
};

// Never destroyed, so a call arriving during process or DLL teardown still finds the module.
Module& Module::Get() {
  static Module* module = new Module;
  return *module;
}

Module::Module() { InitializeCriticalSection(&lock_); }

// A session, login or session object survives only while its slot has a present token with the
// same instance number. For example, if another process reformats or removes the token, its
// instance changes or it is gone, and later calls on those sessions answer
// CKR_SESSION_HANDLE_INVALID.
void Module::PurgeStale() {
  EmuState& state = storage_.State();
  auto gone = [&state](uint32_t slot, uint64_t instance) {
    const EmuToken* t = state.PresentToken(slot);
    return !t || t->instance != instance;
  };
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = gone(it->second.slot, it->second.instance) ? sessions_.erase(it) : std::next(it);
  }
  for (auto it = logins_.begin(); it != logins_.end();) {
    it = gone(it->first, it->second.instance) ? logins_.erase(it) : std::next(it);
  }
  sessionObjects_.erase(std::remove_if(sessionObjects_.begin(), sessionObjects_.end(),
                                       [&](const SessionObject& o) { return gone(o.slot, o.instance); }),
                        sessionObjects_.end());
}

// Closing a session destroys its session objects; closing the last one on a token ends the
// login there.
void Module::DropSession(std::map<CK_SESSION_HANDLE, Session>::iterator it) {
  // Handle and slot are copied out first because the iterator is invalid once the session is
  // erased.
  const CK_SESSION_HANDLE handle = it->first;
  const uint32_t slot = it->second.slot;
  sessions_.erase(it);
  sessionObjects_.erase(std::remove_if(sessionObjects_.begin(), sessionObjects_.end(),
                                       [&](const SessionObject& o) { return o.owner == handle; }),
                        sessionObjects_.end());
  // Logins are kept per slot and shared by every session on it, so only the token's last session
  // ends the login.
  if (CountSessions(slot, false) == 0) logins_.erase(slot);
}

// A fault with an after-count lets that many calls through before it answers.
bool Module::FaultActive(Call& call, uint32_t kind, uint32_t slot, CK_RV* code) {
  // The fault record lives in the shared state, so its `seen` count advances across processes and
  // is saved through Changed. For example, with afterCount 2 the first two matching calls pass,
  // and the third and every later one answers `code`. Calls without a slot pass kAnySlot, which a
  // fault bound to one slot never matches.
  EmuFault* f = call.State().FindFault(kind);
  if (!f || (f->slot != kAnySlot && f->slot != slot)) return false;
  if (f->seen < f->afterCount) {
    ++f->seen;
    call.Changed();
    return false;
  }
  *code = f->code;
  return true;
}

CK_RV Module::CheckSession(Call& call, CK_SESSION_HANDLE handle, Session** session) {
  // The handle is journaled before any check, so a call before C_Initialize or with an unknown
  // handle still shows which handle was tried.
  call.entry.session = static_cast<uint32_t>(handle);
  if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
  auto it = sessions_.find(handle);
  if (it == sessions_.end()) return CKR_SESSION_HANDLE_INVALID;
  call.entry.slot = it->second.slot;
  *session = &it->second;
  return CKR_OK;
}

// A login counts only for the token instance it was made on.
const Module::LoginState* Module::LoginOf(uint32_t slot, uint64_t instance) const {
  auto it = logins_.find(slot);
  return it != logins_.end() && it->second.instance == instance ? &it->second : nullptr;
}

bool Module::UserLoggedIn(const Session& s) const {
  const LoginState* login = LoginOf(s.slot, s.instance);
  return login && login->user == CKU_USER;
}

// Private objects exist for a session only while the user is logged in.
EmuObject* Module::FindVisibleObject(const Session& s, CK_OBJECT_HANDLE handle, bool* sessionObject) {
  // The token's objects are searched before the session objects. An SO login does not reveal
  // private objects, because UserLoggedIn accepts only CKU_USER.
  EmuObject* found = nullptr;
  *sessionObject = false;
  if (EmuToken* t = storage_.State().PresentToken(s.slot)) found = t->FindObject(static_cast<uint32_t>(handle));
  if (!found) {
    for (auto& o : sessionObjects_) {
      if (o.slot == s.slot && o.instance == s.instance && o.object.handle == handle) {
        found = &o.object;
        *sessionObject = true;
      }
    }
  }
  if (found && found->isPrivate && !UserLoggedIn(s)) return nullptr;
  return found;
}

uint64_t Module::NewInstance() { return storage_.State().NewInstance(); }

// kAnySlot counts the sessions of every slot. readWriteOnly leaves out read-only sessions.
uint32_t Module::CountSessions(uint32_t slot, bool readWriteOnly) const {
  uint32_t n = 0;
  for (const auto& s : sessions_) {
    if ((slot == kAnySlot || s.second.slot == slot) && (!readWriteOnly || s.second.readWrite)) ++n;
  }
  return n;
}

// ---------------------------------------------------------------- general purpose

CK_RV Module::Initialize(void* initArgs) {
  Call call(*this, "C_Initialize");
  CK_RV code = CKR_OK;
  // The fault is checked before the arguments and before the initialized check, so it answers even
  // a repeated C_Initialize.
  if (FaultActive(call, Kind(Fault::InitializeFails), kAnySlot, &code)) return call.Return(code);
  if (initArgs) {
    const CK_C_INITIALIZE_ARGS* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
    if (args->pReserved) return call.Return(CKR_ARGUMENTS_BAD);
    // The four mutex functions must be given all together or not at all.
    const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                      (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
    if (given != 0 && given != 4) return call.Return(CKR_ARGUMENTS_BAD);
    // Only the system's own locking is used.
    if (given == 4 && !(args->flags & CKF_OS_LOCKING_OK)) return call.Return(CKR_CANT_LOCK);
  }
  // A caller that passes its own mutex functions together with CKF_OS_LOCKING_OK gets here, and
  // only the module's own lock is used.
  if (initialized_) return call.Return(CKR_CRYPTOKI_ALREADY_INITIALIZED);
  initialized_ = true;
  return call.Return(CKR_OK);
}

CK_RV Module::Finalize(void* reserved) {
  Call call(*this, "C_Finalize");
  if (!initialized_) return call.Return(CKR_CRYPTOKI_NOT_INITIALIZED);
  if (reserved) return call.Return(CKR_ARGUMENTS_BAD);
  // Only this process's sessions, logins and session objects are dropped. Tokens, objects and
  // faults stay in the state file.
  sessions_.clear();
  logins_.clear();
  sessionObjects_.clear();
  initialized_ = false;
  return call.Return(CKR_OK);
}

CK_RV Module::GetInfo(CK_INFO* info) {
  Call call(*this, "C_GetInfo");
  if (!initialized_) return call.Return(CKR_CRYPTOKI_NOT_INITIALIZED);
  if (!info) return call.Return(CKR_ARGUMENTS_BAD);
  // Zeroed first, so reserved bytes and the unused version parts read as 0; the text fields are
  // blank-filled next.
  std::memset(info, 0, sizeof(*info));
  info->cryptokiVersion.major = 2;
  info->cryptokiVersion.minor = 20;
  CopyBlankPadded(info->manufacturerID, sizeof(info->manufacturerID), kManufacturer);
  CopyBlankPadded(info->libraryDescription, sizeof(info->libraryDescription), "Tessel 4200 Flex token emulator");
  info->libraryVersion.major = 1;
  info->libraryVersion.minor = 0;
  return call.Return(CKR_OK);
}

// ---------------------------------------------------------------- slots and tokens

CK_RV Module::GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
  Call call(*this, "C_GetSlotList");
  if (!initialized_) return call.Return(CKR_CRYPTOKI_NOT_INITIALIZED);
  if (!count) return call.Return(CKR_ARGUMENTS_BAD);
  CK_RV code = CKR_OK;
  // A fault answer comes before any IDs are counted or written.
  if (FaultActive(call, Kind(Fault::SlotListFails), kAnySlot, &code)) return call.Return(code);
  EmuState& state = call.State();
  std::vector<CK_SLOT_ID> ids;
  for (const auto& s : state.slots) {
    if (!tokenPresent || s.present) ids.push_back(s.id);
  }
  // A null list asks only for the count, which is always answered with CKR_OK.
  if (!list) {
    *count = ids.size();
    // Faults that change the tokens between a count query and the call that fetches the IDs;
    // each happens once.
    if (EmuFault* f = state.FindFault(Kind(Fault::TokenPulledBetweenSlotLists))) {
      // The last present slot that matches the fault's slot filter loses its token. The fault
      // record is removed even when no slot matched.
      EmuSlot* victim = nullptr;
      for (auto& s : state.slots) {
        if (s.present && (f->slot == kAnySlot || f->slot == s.id)) victim = &s;
      }
      if (victim) {
        victim->present = false;
        victim->token = EmuToken();
      }
      // FindFault answers a pointer into the vector, so its offset from data() gives the position
      // to erase.
      state.faults.erase(state.faults.begin() + (f - state.faults.data()));
      call.Changed();
    }
    if (EmuFault* f = state.FindFault(Kind(Fault::TokenAddedBetweenSlotLists))) {
      EmuSlot s;
      // The added token gets fixed defaults: user PIN "1234", SO PIN "87654321", and a serial
      // built from the slot number. Slot 3, for example, gets "TSADDED000000003".
      s.id = state.nextSlot++;
      s.present = true;
      EmuToken& t = s.token;
      t.instance = NewInstance();
      t.label = PadField("Tessel4200flex", 32);
      t.model = PadField("Tessel4200", 16);
      char serial[32];
      std::snprintf(serial, sizeof(serial), "TSADDED%09lu", static_cast<unsigned long>(s.id));
      t.serial = PadField(serial, 16);
      t.hwMajor = 4;
      t.hwMinor = 2;
      t.fwMajor = 1;
      t.flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
      t.totalPublic = t.totalPrivate = 32768;
      MakePinRecord("1234", &t.userPin);
      MakePinRecord("87654321", &t.soPin);
      state.slots.push_back(std::move(s));
      state.faults.erase(state.faults.begin() + (f - state.faults.data()));
      call.Changed();
    }
    return call.Return(CKR_OK);
  }
  // A short buffer gets the count it needs: with 3 slots and *count 2, *count becomes 3 and
  // nothing is copied.
  if (*count < ids.size()) {
    *count = ids.size();
    return call.Return(CKR_BUFFER_TOO_SMALL);
  }
  std::copy(ids.begin(), ids.end(), list);
  *count = ids.size();
  return call.Return(CKR_OK);
}

CK_RV Module::GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  Call call(*this, "C_GetSlotInfo");
  call.entry.slot = static_cast<uint32_t>(slot);
  if (!initialized_) return call.Return(CKR_CRYPTOKI_NOT_INITIALIZED);
  if (!info) return call.Return(CKR_ARGUMENTS_BAD);
  const EmuSlot* s = call.State().FindSlot(static_cast<uint32_t>(slot));
  if (!s) return call.Return(CKR_SLOT_ID_INVALID);
  std::memset(info, 0, sizeof(*info));
  CopyBlankPadded(info->slotDescription, sizeof(info->slotDescription), "Tessel USB reader");
  CopyBlankPadded(info->manufacturerID, sizeof(info->manufacturerID), kManufacturer);
  // The slot itself always exists; only the present flag follows the token.
  info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (s->present ? CKF_TOKEN_PRESENT : 0);
  info->hardwareVersion.major = 1;
  info->firmwareVersion.major = 1;
  return call.Return(CKR_OK);
}

CK_RV Module::GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  Call call(*this, "C_GetTokenInfo");
  call.entry.slot = static_cast<uint32_t>(slot);
  if (!initialized_) return call.Return(CKR_CRYPTOKI_NOT_INITIALIZED);
  if (!info) return call.Return(CKR_ARGUMENTS_BAD);
  CK_RV code = CKR_OK;
  // Checked before the slot is looked up, so a fault can answer even for an unknown slot.
  if (FaultActive(call, Kind(Fault::TokenInfoFails), static_cast<uint32_t>(slot), &code)) return call.Return(code);
  EmuSlot* s = call.State().FindSlot(static_cast<uint32_t>(slot));
  if (!s) return call.Return(CKR_SLOT_ID_INVALID);
  if (!s->present) return call.Return(CKR_TOKEN_NOT_PRESENT);
  const EmuToken& t = s->token;
  std::memset(info, 0, sizeof(*info));
  // Label, model and serial are padded again to their field widths, whatever length they were
  // stored at.
  std::memcpy(info->label, PadField(t.label, 32).data(), 32);
  CopyBlankPadded(info->manufacturerID, sizeof(info->manufacturerID), kManufacturer);
  std::memcpy(info->model, PadField(t.model, 16).data(), 16);
  std::memcpy(info->serialNumber, PadField(t.serial, 16).data(), 16);
  info->flags = t.flags;
  info->ulMaxSessionCount = kMaxSessions;
  info->ulSessionCount = CountSessions(s->id, false);
  info->ulMaxRwSessionCount = kMaxSessions;
  info->ulRwSessionCount = CountSessions(s->id, true);
  info->ulMaxPinLen = kMaxPin;
  info->ulMinPinLen = kMinPin;
  info->ulTotalPublicMemory = t.totalPublic;
  info->ulFreePublicMemory = t.FreePublic();
  info->ulTotalPrivateMemory = t.totalPrivate;
  info->ulFreePrivateMemory = t.FreePrivate();
  info->hardwareVersion.major = t.hwMajor;
  info->hardwareVersion.minor = t.hwMinor;
  info->firmwareVersion.major = t.fwMajor;
  info->firmwareVersion.minor = t.fwMinor;
  // No clock on the token: the time field stays blank.
  std::memset(info->utcTime, ' ', sizeof(info->utcTime));
  return call.Return(CKR_OK);
}

// ---------------------------------------------------------------- sessions

CK_RV Module::OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE* session) {
  Call call(*this, "C_OpenSession");
  call.entry.slot = static_cast<uint32_t>(slot);
  if (!initialized_) return call.Return(CKR_CRYPTOKI_NOT_INITIALIZED);
  if (!session) return call.Return(CKR_ARGUMENTS_BAD);
  CK_RV code = CKR_OK;
  if (FaultActive(call, Kind(Fault::OpenSessionFails), static_cast<uint32_t>(slot), &code)) return call.Return(code);
  EmuSlot* s = call.State().FindSlot(static_cast<uint32_t>(slot));
  if (!s) return call.Return(CKR_SLOT_ID_INVALID);
  if (!s->present) return call.Return(CKR_TOKEN_NOT_PRESENT);
  // Only serial sessions are offered; a call without CKF_SERIAL_SESSION is refused.
  if (!(flags & CKF_SERIAL_SESSION)) return call.Return(CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  if (CountSessions(s->id, false) >= kMaxSessions) return call.Return(CKR_SESSION_COUNT);
  const LoginState* login = LoginOf(s->id, s->token.instance);
  // While the SO is logged in on this token, only read-write sessions can be opened.
  if (login && login->user == CKU_SO && !(flags & CKF_RW_SESSION)) {
    return call.Return(CKR_SESSION_READ_WRITE_SO_EXISTS);
  }
  Session created;
  created.slot = s->id;
  created.instance = s->token.instance;
  created.readWrite = (flags & CKF_RW_SESSION) != 0;
  // Handles come from this process's counter, so they are unique within it and not shared between
  // processes.
  const CK_SESSION_HANDLE handle = nextSession_++;
  sessions_[handle] = created;
  *session = handle;
  call.entry.session = static_cast<uint32_t>(handle);
  return call.Return(CKR_OK);
}

CK_RV Module::CloseSession(CK_SESSION_HANDLE handle) {
  Call call(*this, "C_CloseSession");
  Session* s = nullptr;
  const CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  // CheckSession has already found the handle; DropSession needs the iterator for it.
  DropSession(sessions_.find(handle));
  return call.Return(CKR_OK);
}

CK_RV Module::CloseAllSessions(CK_SLOT_ID slot) {
  Call call(*this, "C_CloseAllSessions");
  call.entry.slot = static_cast<uint32_t>(slot);
  if (!initialized_) return call.Return(CKR_CRYPTOKI_NOT_INITIALIZED);
  if (!call.State().FindSlot(static_cast<uint32_t>(slot))) return call.Return(CKR_SLOT_ID_INVALID);
  // The iterator is advanced before DropSession erases the current session, so the loop never
  // touches an erased node.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    auto current = it++;
    if (current->second.slot == slot) DropSession(current);
  }
  return call.Return(CKR_OK);
}

CK_RV Module::GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info) {
  Call call(*this, "C_GetSessionInfo");
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  if (!info) return call.Return(CKR_ARGUMENTS_BAD);
  const LoginState* login = LoginOf(s->slot, s->instance);
  std::memset(info, 0, sizeof(*info));
  info->slotID = s->slot;
  // An SO login always reads as CKS_RW_SO_FUNCTIONS. Any other login is a user login, read-only or
  // read-write according to the session.
  if (login && login->user == CKU_SO) {
    info->state = CKS_RW_SO_FUNCTIONS;
  } else if (login) {
    info->state = s->readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
  } else {
    info->state = s->readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
  }
  info->flags = CKF_SERIAL_SESSION | (s->readWrite ? CKF_RW_SESSION : 0);
  return call.Return(CKR_OK);
}

CK_RV Module::Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG pinLength) {
  Call call(*this, "C_Login");
  call.entry.pinLength = static_cast<uint32_t>(pinLength);
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  if (!pin && pinLength) return call.Return(CKR_ARGUMENTS_BAD);
  if (user != CKU_USER && user != CKU_SO) return call.Return(CKR_USER_TYPE_INVALID);
  const uint32_t slot = s->slot;
  const uint64_t instance = s->instance;
  // The fault's code is answered without checking the PIN or other sessions. A CKR_OK or
  // CKR_USER_ALREADY_LOGGED_IN answer also records a login for the requested user type if none
  // exists.
  if (FaultActive(call, Kind(Fault::LoginAnswers), slot, &rv)) {
    // An answer that says "logged in" leaves the session logged in, as it would on a token.
    if ((rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) && !LoginOf(slot, instance)) {
      logins_[slot] = LoginState{instance, user};
    }
    return call.Return(rv);
  }
  // A second login on the token answers according to whether the same user type is already logged
  // in.
  if (const LoginState* login = LoginOf(slot, instance)) {
    return call.Return(login->user == user ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  }
  if (user == CKU_SO) {
    // An SO login is refused while any read-only session on the slot is open.
    for (const auto& other : sessions_) {
      if (other.second.slot == slot && !other.second.readWrite) return call.Return(CKR_SESSION_READ_ONLY_EXISTS);
    }
  }
  // The token's flags are only reported; a test may set any without changing the login.
  EmuToken* t = call.State().PresentToken(slot);
  // The token is present here, because PurgeStale at the start of the call dropped every session
  // whose token is absent.
  if (!PinMatches(user == CKU_USER ? t->userPin : t->soPin, Bytes(pin, pinLength))) {
    return call.Return(CKR_PIN_INCORRECT);
  }
  logins_[slot] = LoginState{instance, user};
  return call.Return(CKR_OK);
}

CK_RV Module::Logout(CK_SESSION_HANDLE handle) {
  Call call(*this, "C_Logout");
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  if (!LoginOf(s->slot, s->instance)) return call.Return(CKR_USER_NOT_LOGGED_IN);
  const uint32_t slot = s->slot;
  logins_.erase(slot);
  sessionObjects_.erase(std::remove_if(sessionObjects_.begin(), sessionObjects_.end(),
                                       [&](const SessionObject& o) { return o.slot == slot && o.object.isPrivate; }),
                        sessionObjects_.end());
  return call.Return(CKR_OK);
}

CK_RV Module::SetPIN(CK_SESSION_HANDLE handle, const CK_UTF8CHAR* oldPin, CK_ULONG oldLength,
                     const CK_UTF8CHAR* newPin, CK_ULONG newLength) {
  Call call(*this, "C_SetPIN");
  call.entry.pinLength = static_cast<uint32_t>(oldLength);
  call.entry.newPinLength = static_cast<uint32_t>(newLength);
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  if ((!oldPin && oldLength) || (!newPin && newLength)) return call.Return(CKR_ARGUMENTS_BAD);
  if (!s->readWrite) return call.Return(CKR_SESSION_READ_ONLY);
  // Without a login, and with a user login, the user's PIN changes; with an SO login, the SO's.
  const LoginState* login = LoginOf(s->slot, s->instance);
  EmuToken* t = call.State().PresentToken(s->slot);
  // A reference into the token, so MakePinRecord replaces the stored PIN in place.
  PinRecord& record = login && login->user == CKU_SO ? t->soPin : t->userPin;
  if (!PinMatches(record, Bytes(oldPin, oldLength))) return call.Return(CKR_PIN_INCORRECT);
  // The old PIN is checked before the new length, so a wrong old PIN answers CKR_PIN_INCORRECT
  // even when the new one is out of range.
  if (newLength < kMinPin || newLength > kMaxPin) return call.Return(CKR_PIN_LEN_RANGE);
  if (!MakePinRecord(Bytes(newPin, newLength), &record)) return call.Return(CKR_DEVICE_ERROR);
  call.Changed();
  return call.Return(CKR_OK);
}

// ---------------------------------------------------------------- objects

CK_RV Module::CreateObject(CK_SESSION_HANDLE handle, const CK_ATTRIBUTE* templ, CK_ULONG count,
                           CK_OBJECT_HANDLE* object) {
  Call call(*this, "C_CreateObject");
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  if ((!templ && count) || !object) return call.Return(CKR_ARGUMENTS_BAD);
  if (FaultActive(call, Kind(Fault::CreateObjectFails), s->slot, &rv)) return call.Return(rv);
  // Data objects as PKCS#11 defines them: label, application and value exist, empty unless given.
  EmuObject created;
  // A session object unless the template sets CKA_TOKEN.
  created.token = false;
  created.label.present = created.application.present = created.value.present = true;
  bool hasClass = false;
  rv = ApplyTemplate(templ, count, true, &created, &hasClass);
  if (rv != CKR_OK) return call.Return(rv);
  // CKA_CLASS is required; ApplyTemplate accepts only CKO_DATA for it.
  if (!hasClass) return call.Return(CKR_TEMPLATE_INCOMPLETE);
  if (created.token && !s->readWrite) return call.Return(CKR_SESSION_READ_ONLY);
  if (created.isPrivate && !UserLoggedIn(*s)) return call.Return(CKR_USER_NOT_LOGGED_IN);
  // Only token objects use the token's memory and are saved. Session objects cost nothing and
  // vanish with their session.
  if (created.token) {
    EmuState& state = call.State();
    EmuToken* t = state.PresentToken(s->slot);
    const uint32_t free = created.isPrivate ? t->FreePrivate() : t->FreePublic();
    if (ObjectFootprint(created) > free) return call.Return(CKR_DEVICE_MEMORY);
    // nextHandle is in the shared state, so token object handles are unique across processes.
    created.handle = state.nextHandle++;
    t->objects.push_back(created);
    call.Changed();
  } else {
    // Session object handles come from this process's own counter.
    created.handle = nextSessionObject_++;
    sessionObjects_.push_back(SessionObject{handle, s->slot, s->instance, created});
  }
  *object = created.handle;
  return call.Return(CKR_OK);
}

CK_RV Module::DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
  Call call(*this, "C_DestroyObject");
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  bool sessionObject = false;
  EmuObject* o = FindVisibleObject(*s, object, &sessionObject);
  if (!o) return call.Return(CKR_OBJECT_HANDLE_INVALID);
  if (FaultActive(call, Kind(Fault::DestroyObjectFails), s->slot, &rv)) return call.Return(rv);
  // A session object can be destroyed from a read-only session. Destroying a token object needs a
  // read-write session.
  if (sessionObject) {
    sessionObjects_.erase(std::remove_if(sessionObjects_.begin(), sessionObjects_.end(),
                                         [&](const SessionObject& so) { return so.object.handle == object; }),
                          sessionObjects_.end());
    return call.Return(CKR_OK);
  }
  if (!s->readWrite) return call.Return(CKR_SESSION_READ_ONLY);
  auto& objects = call.State().PresentToken(s->slot)->objects;
  objects.erase(std::remove_if(objects.begin(), objects.end(),
                               [&](const EmuObject& stored) { return stored.handle == object; }),
                objects.end());
  call.Changed();
  return call.Return(CKR_OK);
}

CK_RV Module::GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                                CK_ULONG count) {
  Call call(*this, "C_GetAttributeValue");
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  if (!templ && count) return call.Return(CKR_ARGUMENTS_BAD);
  bool sessionObject = false;
  const EmuObject* o = FindVisibleObject(*s, object, &sessionObject);
  if (!o) return call.Return(CKR_OBJECT_HANDLE_INVALID);
  if (FaultActive(call, Kind(Fault::GetAttributeFails), s->slot, &rv)) return call.Return(rv);
  rv = CKR_OK;
  // Every entry is processed even after an error, and the answer is the last error met. For
  // example, a 10-byte label with a 4-byte buffer gets CK_UNAVAILABLE_INFORMATION and
  // CKR_BUFFER_TOO_SMALL, while a null buffer gets the length 10.
  for (CK_ULONG i = 0; i < count; ++i) {
    std::string bytes;
    if (!AttributeBytes(*o, templ[i].type, &bytes)) {
      templ[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
      continue;
    }
    void* buffer = templ[i].pValue;
    if (!buffer) {
      templ[i].ulValueLen = bytes.size();
    } else if (templ[i].ulValueLen < bytes.size()) {
      templ[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      bytes.copy(static_cast<char*>(buffer), bytes.size());
      templ[i].ulValueLen = bytes.size();
    }
  }
  return call.Return(rv);
}

CK_RV Module::SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, const CK_ATTRIBUTE* templ,
                                CK_ULONG count) {
  Call call(*this, "C_SetAttributeValue");
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  if (!templ && count) return call.Return(CKR_ARGUMENTS_BAD);
  bool sessionObject = false;
  EmuObject* o = FindVisibleObject(*s, object, &sessionObject);
  if (!o) return call.Return(CKR_OBJECT_HANDLE_INVALID);
  if (FaultActive(call, Kind(Fault::SetAttributeFails), s->slot, &rv)) return call.Return(rv);
  // Changing a token object needs a read-write session; session objects can be changed from any
  // session.
  if (o->token && !s->readWrite) return call.Return(CKR_SESSION_READ_ONLY);
  // The whole template applies or nothing does.
  EmuObject updated = *o;
  rv = ApplyTemplate(templ, count, false, &updated, nullptr);
  if (rv != CKR_OK) return call.Return(rv);
  if (!sessionObject) {
    const EmuToken* t = call.State().PresentToken(s->slot);
    // Only growth is checked against free memory. For example, growing from 100 to 150 with 40
    // free answers CKR_DEVICE_MEMORY. Session objects skip this check and need no save.
    const uint32_t before = ObjectFootprint(*o), after = ObjectFootprint(updated);
    const uint32_t free = o->isPrivate ? t->FreePrivate() : t->FreePublic();
    if (after > before && after - before > free) return call.Return(CKR_DEVICE_MEMORY);
    call.Changed();
  }
  *o = std::move(updated);
  return call.Return(CKR_OK);
}

// A search takes its list of matches at C_FindObjectsInit and hands them out later, skipping
// objects that have gone meanwhile, so reads, creations, changes and destructions may run while
// it is open. A session has one search at a time: as in real modules, a new C_FindObjectsInit
// while one is open, exhausted or not, answers CKR_OPERATION_ACTIVE, so that a caller that never
// ends its searches cannot list one session twice here and fail only on a user's token.
CK_RV Module::FindObjectsInit(CK_SESSION_HANDLE handle, const CK_ATTRIBUTE* templ, CK_ULONG count) {
  Call call(*this, "C_FindObjectsInit");
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  // Checked before the arguments, so any call while a search is open answers CKR_OPERATION_ACTIVE.
  if (s->searching) return call.Return(CKR_OPERATION_ACTIVE);
  if (!templ && count) return call.Return(CKR_ARGUMENTS_BAD);
  // Visibility is decided once, when the search starts. FindObjects checks each handle again as it
  // hands it out.
  const bool user = UserLoggedIn(*s);
  s->found.clear();
  s->next = 0;
  if (EmuToken* t = call.State().PresentToken(s->slot)) {
    for (const auto& o : t->objects) {
      if ((!o.isPrivate || user) && Matches(o, templ, count)) s->found.push_back(o.handle);
    }
  }
  for (const auto& so : sessionObjects_) {
    if (so.slot == s->slot && so.instance == s->instance && (!so.object.isPrivate || user) &&
        Matches(so.object, templ, count)) {
      s->found.push_back(so.object.handle);
    }
  }
  s->searching = true;
  return call.Return(CKR_OK);
}

CK_RV Module::FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount, CK_ULONG* count) {
  Call call(*this, "C_FindObjects");
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  if (!objects || !count) return call.Return(CKR_ARGUMENTS_BAD);
  if (!s->searching) return call.Return(CKR_OPERATION_NOT_INITIALIZED);
  if (FaultActive(call, Kind(Fault::FindObjectsFails), s->slot, &rv)) return call.Return(rv);
  CK_ULONG n = 0;
  // A candidate that is gone or now hidden uses up its place in `found` but not in the output. For
  // example, with five found, maxCount 3 and the second destroyed, the call returns the first,
  // third and fourth.
  while (n < maxCount && s->next < s->found.size()) {
    const uint32_t candidate = s->found[s->next++];
    bool sessionObject = false;
    if (FindVisibleObject(*s, candidate, &sessionObject)) objects[n++] = candidate;
  }
  *count = n;
  return call.Return(CKR_OK);
}

CK_RV Module::FindObjectsFinal(CK_SESSION_HANDLE handle) {
  Call call(*this, "C_FindObjectsFinal");
  Session* s = nullptr;
  CK_RV rv = CheckSession(call, handle, &s);
  if (rv != CKR_OK) return call.Return(rv);
  if (!s->searching) return call.Return(CKR_OPERATION_NOT_INITIALIZED);
  // Only this ends the search, so a search that has been exhausted still blocks the next
  // FindObjectsInit until this call.
  s->searching = false;
  s->found.clear();
  return call.Return(CKR_OK);
}

// Journals the entry's name with CKR_FUNCTION_NOT_SUPPORTED; the state is not touched.
CK_RV Module::Unsupported(const char* name) {
  Call call(*this, name);
  return call.Return(CKR_FUNCTION_NOT_SUPPORTED);
}

// Journals a call whose answer was decided outside the module; the call changes nothing else.
void Module::RecordCall(const char* name, CK_RV rv) {
  Call call(*this, name);
  call.Return(rv);
}

// ---------------------------------------------------------------- control interface

uint32_t Module::Reset() {
  Call call(*this, nullptr);
  EmuState& state = call.State();
  // lastInstance survives the reset, so tokens added afterwards never reuse an instance number
  // that an old session could still hold.
  const uint64_t lastInstance = state.lastInstance;
  state = EmuState();
  state.lastInstance = lastInstance;
  call.Changed();
  // Sessions and logins on the tokens just cleared are dropped immediately.
  PurgeStale();
  journal_.clear();
  // Empties the in-memory journal and storage_'s journal file alike.
  storage_.TruncateJournal();
  return call.Control(kControlOk);
}

uint32_t Module::AddToken(const std::string& setupRecord, uint32_t* slot) {
  Call call(*this, nullptr);
  // The setup record lists model, serial and label as byte strings, the four version bytes, then
  // flags, public and private totals, user PIN and SO PIN. Read failures are checked once, after
  // every field has been read.
  Reader r(setupRecord.data(), setupRecord.size());
  EmuSlot s;
  EmuToken& t = s.token;
  t.model = PadField(r.Bytes(), 16);
  t.serial = PadField(r.Bytes(), 16);
  t.label = PadField(r.Bytes(), 32);
  t.hwMajor = r.U8();
  t.hwMinor = r.U8();
  t.fwMajor = r.U8();
  t.fwMinor = r.U8();
  t.flags = r.U32();
  t.totalPublic = r.U32();
  t.totalPrivate = r.U32();
  const std::string userPin = r.Bytes(), soPin = r.Bytes();
  // A null slot pointer is refused only after parsing, which has no side effects.
  if (!r.ok() || !slot) return call.Control(kControlBadArgument);
  if (!MakePinRecord(userPin, &t.userPin) || !MakePinRecord(soPin, &t.soPin)) {
    return call.Control(kControlStorageFailed);
  }
  EmuState& state = call.State();
  s.id = state.nextSlot++;
  s.present = true;
  // A fresh instance, so no surviving session or login can match the new token.
  t.instance = NewInstance();
  *slot = s.id;
  state.slots.push_back(std::move(s));
  call.Changed();
  return call.Control(kControlOk);
}

uint32_t Module::RemoveToken(uint32_t slot) {
  Call call(*this, nullptr);
  EmuSlot* s = call.State().FindSlot(slot);
  // Removing an absent token answers kControlUnknownSlot, just like an unknown slot.
  if (!s || !s->present) return call.Control(kControlUnknownSlot);
  s->present = false;
  // The slot stays in the list as empty, so its ID keeps answering CKR_TOKEN_NOT_PRESENT instead
  // of CKR_SLOT_ID_INVALID.
  s->token = EmuToken();
  call.Changed();
  // Sessions and logins on the removed token are dropped at once instead of at the next call.
  PurgeStale();
  return call.Control(kControlOk);
}

uint32_t Module::SetPin(uint32_t slot, CK_USER_TYPE user, const std::string& pin) {
  Call call(*this, nullptr);
  EmuToken* t = call.State().PresentToken(slot);
  if (!t) return call.Control(kControlUnknownSlot);
  if (user != CKU_USER && user != CKU_SO) return call.Control(kControlBadArgument);
  // The PIN is replaced without a length check, so a test can store a PIN that C_SetPIN would
  // refuse.
  if (!MakePinRecord(pin, user == CKU_USER ? &t->userPin : &t->soPin)) return call.Control(kControlStorageFailed);
  call.Changed();
  return call.Control(kControlOk);
}

uint32_t Module::SetMemory(uint32_t slot, uint32_t totalPublic, uint32_t totalPrivate) {
  Call call(*this, nullptr);
  EmuToken* t = call.State().PresentToken(slot);
  if (!t) return call.Control(kControlUnknownSlot);
  // New totals are set whatever the stored objects already use.
  t->totalPublic = totalPublic;
  t->totalPrivate = totalPrivate;
  call.Changed();
  return call.Control(kControlOk);
}

// The record holds the count of present tokens, then for each one: slot, model, serial, label, the
// four version bytes, flags, public total and free, private total and free, and object count.
uint32_t Module::ListTokens(std::string* record) {
  Call call(*this, nullptr);
  Writer w;
  const EmuState& state = call.State();
  uint32_t present = 0;
  for (const auto& s : state.slots) present += s.present ? 1 : 0;
  w.U32(present);
  for (const auto& s : state.slots) {
    if (!s.present) continue;
    const EmuToken& t = s.token;
    w.U32(s.id);
    w.Bytes(t.model);
    w.Bytes(t.serial);
    w.Bytes(t.label);
    w.U8(t.hwMajor);
    w.U8(t.hwMinor);
    w.U8(t.fwMajor);
    w.U8(t.fwMinor);
    w.U32(t.flags);
    w.U32(t.totalPublic);
    w.U32(t.FreePublic());
    w.U32(t.totalPrivate);
    w.U32(t.FreePrivate());
    w.U32(static_cast<uint32_t>(t.objects.size()));
  }
  *record = w.Data();
  return call.Control(kControlOk);
}

uint32_t Module::ListObjects(uint32_t slot, std::string* record) {
  Call call(*this, nullptr);
  const EmuToken* t = call.State().PresentToken(slot);
  if (!t) return call.Control(kControlUnknownSlot);
  Writer w;
  w.U32(static_cast<uint32_t>(t->objects.size()));
  for (const auto& o : t->objects) WriteObject(w, o);
  *record = w.Data();
  return call.Control(kControlOk);
}

uint32_t Module::AddObject(uint32_t slot, const std::string& objectRecord, uint32_t* handle) {
  Call call(*this, nullptr);
  EmuState& state = call.State();
  EmuToken* t = state.PresentToken(slot);
  if (!t) return call.Control(kControlUnknownSlot);
  Reader r(objectRecord.data(), objectRecord.size());
  EmuObject o;
  // The handle field is read and discarded, so the record keeps WriteObject's layout.
  r.U32();  // the handle is the emulator's to give
  o.objectClass = r.U32();
  o.token = r.U8() != 0;
  o.isPrivate = r.U8() != 0;
  const uint8_t presence = r.U8();
  o.label = OptionalBytes{(presence & 1) != 0, r.Bytes()};
  o.application = OptionalBytes{(presence & 2) != 0, r.Bytes()};
  o.value = OptionalBytes{(presence & 4) != 0, r.Bytes()};
  // Bytes given for an absent attribute are dropped, so an absent attribute always holds none.
  for (OptionalBytes* a : {&o.label, &o.application, &o.value}) {
    if (!a->present) a->bytes.clear();
  }
  if (!r.ok() || !handle) return call.Control(kControlBadArgument);
  o.handle = state.nextHandle++;
  *handle = o.handle;
  t->objects.push_back(std::move(o));
  call.Changed();
  return call.Control(kControlOk);
}

uint32_t Module::SetFault(uint32_t kind, uint32_t code, uint32_t slot, uint32_t afterCount) {
  Call call(*this, nullptr);
  // Kinds start at 1; 0 and anything past the last kind are refused.
  if (kind == 0 || kind > kFaultLast) return call.Control(kControlBadArgument);
  EmuState& state = call.State();
  EmuFault* f = state.FindFault(kind);
  // There is at most one record per kind. Setting a kind again replaces its record and restarts
  // its count.
  if (!f) {
    state.faults.emplace_back();
    f = &state.faults.back();
  }
  *f = EmuFault{kind, code, slot, afterCount, 0};
  call.Changed();
  return call.Control(kControlOk);
}

uint32_t Module::ClearFaults() {
  Call call(*this, nullptr);
  call.State().faults.clear();
  call.Changed();
  return call.Control(kControlOk);
}

uint32_t Module::ListFaults(std::string* record) {
  Call call(*this, nullptr);
  Writer w;
  const auto& faults = call.State().faults;
  w.U32(static_cast<uint32_t>(faults.size()));
  for (const auto& f : faults) {
    w.U32(f.kind);
    w.U32(f.code);
    w.U32(f.slot);
    w.U32(f.afterCount);
    w.U32(f.seen);
  }
  *record = w.Data();
  return call.Control(kControlOk);
}

uint32_t Module::OpenSessionCount(uint32_t slot) {
  Call call(*this, nullptr);
  // Counts this process's sessions only; sessions opened by other processes are not seen.
  return CountSessions(slot, false);
}

bool Module::LoggedIn(uint32_t slot) {
  Call call(*this, nullptr);
  const EmuToken* t = call.State().PresentToken(slot);
  const LoginState* login = t ? LoginOf(slot, t->instance) : nullptr;
  // Only a user login on the slot's current token instance answers true.
  return login && login->user == CKU_USER;
}

std::string Module::JournalRecordBytes() {
  Call call(*this, nullptr);
  Writer w;
  w.U32(static_cast<uint32_t>(journal_.size()));
  // Every in-memory entry is this process's own, so each one carries the current process ID.
  const uint32_t process = GetCurrentProcessId();
  for (const auto& e : journal_) {
    w.Bytes(e.call);
    w.U32(e.slot);
    w.U32(e.session);
    w.U32(e.rv);
    w.U32(e.pinLength);
    w.U32(e.newPinLength);
    w.U32(process);
  }
  return w.Data();
}

std::string Module::SharedJournalRecordBytes() {
  Call call(*this, nullptr);
  std::istringstream lines(storage_.ReadJournal());
  std::vector<std::pair<uint32_t, JournalRecord>> entries;
  std::string line;
  // Lines that do not parse into all seven fields are skipped, so a partly written line does not
  // stop the rest.
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    uint32_t process = 0;
    JournalRecord e;
    if (words >> process >> e.call >> e.slot >> e.session >> e.rv >> e.pinLength >> e.newPinLength) {
      entries.emplace_back(process, e);
    }
  }
  Writer w;
  w.U32(static_cast<uint32_t>(entries.size()));
  for (const auto& pe : entries) {
    const JournalRecord& e = pe.second;
    w.Bytes(e.call);
    w.U32(e.slot);
    w.U32(e.session);
    w.U32(e.rv);
    w.U32(e.pinLength);
    w.U32(e.newPinLength);
    w.U32(pe.first);
  }
  return w.Data();
}

std::string Module::FormatJournalRecordBytes() {
  Call call(*this, nullptr);
  // The format records the auxiliary library appends to their own journal file; lines that do not
  // parse are skipped.
  std::istringstream lines(storage_.ReadJournal(Storage::Journal::kFormats));
  std::vector<FormatRecord> entries;
  std::string line;
  while (std::getline(lines, line)) {
    FormatRecord r;
    if (ParseFormatJournalLine(line, &r)) entries.push_back(std::move(r));
  }
  Writer w;
  w.U32(static_cast<uint32_t>(entries.size()));
  for (const auto& r : entries) {
    w.U32(r.slot);
    w.U32(r.value1);
    w.U32(r.value2);
    w.U32(r.rv);
    w.Bytes(r.label);
    w.U32(r.process);
    w.Bytes(r.block);
    for (const PinRecord* pin : {&r.firstPin, &r.secondPin}) {
      w.Bytes(pin->salt);
      w.Bytes(pin->hash);
    }
    w.U32(r.callsBefore);
  }
  return w.Data();
}

void Module::ClearJournal() {
  Call call(*this, nullptr);
  // Only the in-memory journal is emptied; the lock is still taken so no call is appending
  // meanwhile.
  journal_.clear();
}

std::wstring Module::StatePath() {
  Call call(*this, nullptr);
  return storage_.Path();
}

}  // namespace tokenemu
