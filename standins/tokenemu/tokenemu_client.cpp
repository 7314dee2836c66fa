/*
 * Controls the emulator PKCS#11 module from the test process through functions it exports by name.
 * Instance holds its own reference to the module, and each method looks up its export again on
 * every call. Inputs are serialised with Writer; lists come back from a two-call fetch that is
 * retried and are decoded with Reader, which keeps only entries read whole. When the module or an
 * export is missing, calls do nothing and return 0, false or empty results. Unload drops the
 * reference, and the next Instance loads the module again.
 */
#include "tokenemu_client.h"

#include <windows.h>

#include "tokenemu_control.h"

namespace tokenemu {

namespace {

constexpr uint32_t kUserType = 1;  // CKU_USER
constexpr uint32_t kSoType = 0;    // CKU_SO

// Returns null without calling GetProcAddress when no module is loaded, so every caller can test a
// single pointer.
template <typename Fn>
Fn Bind(void* module, const char* name) {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)))
                : nullptr;
}

// Fetches a record under the two-call pattern; empty when the call fails.
template <typename Call>
std::string Fetch(Call&& call) {
  // The first call passes a null buffer and learns the size; it retries up to 8 times in case the
  // record grows between calls.
  std::string record;
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint32_t size = static_cast<uint32_t>(record.size());
    const uint32_t rc = call(record.empty() ? nullptr : &record[0], &size);
    if (rc == kControlOk) {
      // The final size may be smaller than the buffer, so the string is cut to what was written.
      record.resize(size);
      return record;
    }
    if (rc != kControlBufferTooSmall) return std::string();
    // A reported size of 0 still gets a 1-byte buffer so that the next call passes a non-null
    // pointer.
    record.assign(size ? size : 1, '\0');
  }
  return std::string();
}

// The layout must match the decoding in Objects: handle, class, token, private, a presence byte,
// then the three byte strings. For example, a label and a value without an application give the
// presence byte 1 | 4 = 5.
std::string ObjectRecord(const ObjectView& o) {
  Writer w;
  w.U32(o.handle);
  w.U32(o.objectClass);
  w.U8(o.token ? 1 : 0);
  w.U8(o.isPrivate ? 1 : 0);
  w.U8((o.hasLabel ? 1 : 0) | (o.hasApplication ? 2 : 0) | (o.hasValue ? 4 : 0));
  w.Bytes(o.label);
  w.Bytes(o.application);
  w.Bytes(o.value);
  return w.Data();
}

// Decodes a count followed by fixed-order entries; it stops at the first read failure and drops an
// entry that was only partly read.
std::vector<JournalEntry> ReadJournal(const std::string& record) {
  std::vector<JournalEntry> entries;
  Reader r(record.data(), record.size());
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    JournalEntry e;
    e.call = r.Bytes();
    e.slot = r.U32();
    e.session = r.U32();
    e.rv = r.U32();
    e.pinLength = r.U32();
    e.newPinLength = r.U32();
    e.process = r.U32();
    if (r.ok()) entries.push_back(e);
  }
  return entries;
}

}  // namespace

const wchar_t* EmulatorFileName() { return kPkcs11FileName; }

const wchar_t* AuxFileName() { return kAuxFileName; }

Emulator::Emulator() = default;

Emulator& Emulator::Instance() {
  static Emulator emulator;
  // Loading is retried on each call for as long as no module has been obtained.
  if (!emulator.module_) {
    // The client holds its own reference, so the module outlives a store that unloads it
    // and loads it again: the control state stays with the module the store sees.
    HMODULE module = nullptr;
    // With flags 0, GetModuleHandleExW adds a reference to a module that is already loaded, so
    // this client keeps the module alive as well.
    if (!GetModuleHandleExW(0, EmulatorFileName(), &module)) {
      wchar_t path[MAX_PATH];
      const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
      std::wstring folder(path, n);
      // If the path has no separator, npos + 1 wraps to 0, the folder becomes empty and the bare
      // file name is loaded.
      folder.resize(folder.find_last_of(L"\\/") + 1);
      module = LoadLibraryW((folder + EmulatorFileName()).c_str());
    }
    emulator.module_ = module;
  }
  return emulator;
}

// After Unload the next Instance takes a new reference.
void Emulator::Unload() {
  if (module_) FreeLibrary(static_cast<HMODULE>(module_));
  module_ = nullptr;
}

void Emulator::Reset() {
  if (auto fn = Bind<ResetFn>(module_, "TesselEmu_Reset")) fn();
}

uint32_t Emulator::AddToken(const TokenSetup& setup) {
  auto fn = Bind<AddTokenFn>(module_, "TesselEmu_AddToken");
  if (!fn) return 0;
  // The field order here is the record layout the add-token export reads.
  Writer w;
  w.Bytes(setup.model);
  w.Bytes(setup.serial);
  w.Bytes(setup.label);
  w.U8(setup.hardwareMajor);
  w.U8(setup.hardwareMinor);
  w.U8(setup.firmwareMajor);
  w.U8(setup.firmwareMinor);
  w.U32(setup.flags);
  w.U32(setup.totalPublicMemory);
  w.U32(setup.totalPrivateMemory);
  w.Bytes(setup.userPin);
  w.Bytes(setup.soPin);
  uint32_t slot = 0;
  // 0 stands for failure, so callers cannot tell it apart from a slot numbered 0.
  return fn(w.Data().data(), static_cast<uint32_t>(w.Data().size()), &slot) == kControlOk ? slot : 0;
}

bool Emulator::RemoveToken(uint32_t slot) {
  auto fn = Bind<RemoveTokenFn>(module_, "TesselEmu_RemoveToken");
  return fn && fn(slot) == kControlOk;
}

bool Emulator::SetUserPin(uint32_t slot, const std::string& pin) {
  auto fn = Bind<SetPinFn>(module_, "TesselEmu_SetPin");
  // The user PIN and the SO PIN go through the same export and differ only in the type value.
  return fn && fn(slot, kUserType, pin.data(), static_cast<uint32_t>(pin.size())) == kControlOk;
}

bool Emulator::SetSoPin(uint32_t slot, const std::string& pin) {
  auto fn = Bind<SetPinFn>(module_, "TesselEmu_SetPin");
  return fn && fn(slot, kSoType, pin.data(), static_cast<uint32_t>(pin.size())) == kControlOk;
}

bool Emulator::SetMemory(uint32_t slot, uint32_t totalPublic, uint32_t totalPrivate) {
  auto fn = Bind<SetMemoryFn>(module_, "TesselEmu_SetMemory");
  return fn && fn(slot, totalPublic, totalPrivate) == kControlOk;
}

// Takes the free memory from the token list; either output pointer may be null, and the result is
// false when the slot is not listed.
bool Emulator::FreeMemory(uint32_t slot, uint32_t* freePublic, uint32_t* freePrivate) {
  for (const auto& t : Tokens()) {
    if (t.slot != slot) continue;
    if (freePublic) *freePublic = t.freePublicMemory;
    if (freePrivate) *freePrivate = t.freePrivateMemory;
    return true;
  }
  return false;
}

std::vector<TokenView> Emulator::Tokens() {
  std::vector<TokenView> tokens;
  auto fn = Bind<ListFn>(module_, "TesselEmu_ListTokens");
  if (!fn) return tokens;
  const std::string record = Fetch([&](void* b, uint32_t* s) { return fn(b, s); });
  Reader r(record.data(), record.size());
  const uint32_t n = r.U32();
  // Fields are read in the order the module writes them; a token only partly read is dropped.
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    TokenView t;
    t.slot = r.U32();
    t.model = r.Bytes();
    t.serial = r.Bytes();
    t.label = r.Bytes();
    t.hardwareMajor = r.U8();
    t.hardwareMinor = r.U8();
    t.firmwareMajor = r.U8();
    t.firmwareMinor = r.U8();
    t.flags = r.U32();
    t.totalPublicMemory = r.U32();
    t.freePublicMemory = r.U32();
    t.totalPrivateMemory = r.U32();
    t.freePrivateMemory = r.U32();
    t.objectCount = r.U32();
    if (r.ok()) tokens.push_back(t);
  }
  return tokens;
}

std::vector<ObjectView> Emulator::Objects(uint32_t slot) {
  std::vector<ObjectView> objects;
  auto fn = Bind<ListObjectsFn>(module_, "TesselEmu_ListObjects");
  if (!fn) return objects;
  const std::string record = Fetch([&](void* b, uint32_t* s) { return fn(slot, b, s); });
  Reader r(record.data(), record.size());
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    ObjectView o;
    o.handle = r.U32();
    o.objectClass = r.U32();
    o.token = r.U8() != 0;
    o.isPrivate = r.U8() != 0;
    const uint8_t presence = r.U8();
    o.hasLabel = (presence & 1) != 0;
    o.hasApplication = (presence & 2) != 0;
    o.hasValue = (presence & 4) != 0;
    o.label = r.Bytes();
    o.application = r.Bytes();
    o.value = r.Bytes();
    if (r.ok()) objects.push_back(o);
  }
  return objects;
}

uint32_t Emulator::AddObject(uint32_t slot, const ObjectView& object) {
  auto fn = Bind<AddObjectFn>(module_, "TesselEmu_AddObject");
  if (!fn) return 0;
  const std::string record = ObjectRecord(object);
  uint32_t handle = 0;
  // Returns handle 0 when the module or the export is missing or the add fails.
  return fn(slot, record.data(), static_cast<uint32_t>(record.size()), &handle) == kControlOk ? handle : 0;
}

void Emulator::SetFault(Fault fault, uint32_t code, uint32_t slot, uint32_t afterCount) {
  if (auto fn = Bind<SetFaultFn>(module_, "TesselEmu_SetFault")) {
    fn(static_cast<uint32_t>(fault), code, slot, afterCount);
  }
}

void Emulator::ClearFaults() {
  if (auto fn = Bind<VoidFn>(module_, "TesselEmu_ClearFaults")) fn();
}

std::vector<FaultView> Emulator::Faults() {
  std::vector<FaultView> faults;
  auto fn = Bind<ListFn>(module_, "TesselEmu_ListFaults");
  if (!fn) return faults;
  const std::string record = Fetch([&](void* b, uint32_t* s) { return fn(b, s); });
  Reader r(record.data(), record.size());
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    FaultView f;
    f.fault = static_cast<Fault>(r.U32());
    f.code = r.U32();
    f.slot = r.U32();
    f.afterCount = r.U32();
    f.seen = r.U32();
    if (r.ok()) faults.push_back(f);
  }
  return faults;
}

uint32_t Emulator::OpenSessionCount(uint32_t slot) {
  auto fn = Bind<SessionCountFn>(module_, "TesselEmu_OpenSessionCount");
  return fn ? fn(slot) : 0;
}

bool Emulator::LoggedIn(uint32_t slot) {
  auto fn = Bind<LoggedInFn>(module_, "TesselEmu_LoggedIn");
  return fn && fn(slot) != 0;
}

std::vector<JournalEntry> Emulator::Journal() {
  auto fn = Bind<ListFn>(module_, "TesselEmu_Journal");
  if (!fn) return {};
  return ReadJournal(Fetch([&](void* b, uint32_t* s) { return fn(b, s); }));
}

std::vector<JournalEntry> Emulator::SharedJournal() {
  auto fn = Bind<ListFn>(module_, "TesselEmu_SharedJournal");
  if (!fn) return {};
  return ReadJournal(Fetch([&](void* b, uint32_t* s) { return fn(b, s); }));
}

std::vector<FormatCall> Emulator::FormatJournal() {
  std::vector<FormatCall> calls;
  auto fn = Bind<ListFn>(module_, "TesselEmu_FormatJournal");
  if (!fn) return calls;
  const std::string record = Fetch([&](void* b, uint32_t* s) { return fn(b, s); });
  Reader r(record.data(), record.size());
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    FormatCall c;
    c.slot = r.U32();
    c.value1 = r.U32();
    c.value2 = r.U32();
    c.rv = r.U32();
    c.label = r.Bytes();
    c.process = r.U32();
    c.block = r.Bytes();
    // Each PIN digest is read as its salt followed by its hash, first PIN then second.
    for (PinDigest* pin : {&c.firstPin, &c.secondPin}) {
      pin->salt = r.Bytes();
      pin->hash = r.Bytes();
    }
    c.callsBefore = r.U32();
    if (r.ok()) calls.push_back(c);
  }
  return calls;
}

// The module does the comparison; the result is true only when the call succeeds and reports a
// match of exactly 1.
bool Emulator::PinIs(const PinDigest& digest, const std::string& pin) {
  auto fn = Bind<PinMatchesFn>(module_, "TesselEmu_PinMatches");
  if (!fn) return false;
  Writer w;
  w.Bytes(digest.salt);
  w.Bytes(digest.hash);
  uint32_t matches = 0;
  return fn(w.Data().data(), static_cast<uint32_t>(w.Data().size()), pin.data(), static_cast<uint32_t>(pin.size()),
            &matches) == kControlOk &&
         matches == 1;
}

size_t Emulator::Count(const std::string& call) {
  size_t n = 0;
  // Counts journal entries whose call name equals the given name exactly.
  for (const auto& e : Journal()) n += e.call == call ? 1 : 0;
  return n;
}

void Emulator::ClearJournal() {
  if (auto fn = Bind<VoidFn>(module_, "TesselEmu_ClearJournal")) fn();
}

std::wstring Emulator::StatePath() {
  auto fn = Bind<StatePathFn>(module_, "TesselEmu_StatePath");
  if (!fn) return std::wstring();
  uint32_t chars = 0;
  // The size query must answer buffer-too-small with a count that includes the terminating zero; a
  // count of 0 is rejected so the later chars - 1 cannot wrap.
  if (fn(nullptr, &chars) != kControlBufferTooSmall || chars == 0) return std::wstring();
  std::wstring path(chars, L'\0');
  if (fn(&path[0], &chars) != kControlOk) return std::wstring();
  // Drops the terminating zero: a count of 5 leaves 4 characters.
  path.resize(chars - 1);
  return path;
}

}  // namespace tokenemu
