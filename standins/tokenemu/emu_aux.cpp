// The emulator's auxiliary library under the vendor's name "HalvardTessel4200FlexCSP11.dll":
// E_GetAuxFunctionList and the format function it lists, over the same state file as the
// emulator's PKCS#11 library. What the block holds and what the format answers is described at
// AuxFileName in tokenemu_client.h. No C++ exception crosses into the caller.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include <p11-kit/pkcs11.h>

#include "emu_state.h"
#include "emu_storage.h"
#include "tokenemu_client.h"
#include "tokenemu_control.h"

namespace {

using namespace tokenemu;

using FormatFunction = uint32_t(__cdecl*)(uint32_t slotId, const void* block);

// The vendor's list: a 2-byte version, then the function addresses with no gap.
#pragma pack(push, 1)
struct AuxFunctionList {
  uint8_t version[2];
  FormatFunction format;
};
#pragma pack(pop)
static_assert(offsetof(AuxFunctionList, format) == 2, "the format entry follows the version without a gap");

// The format block in the layout of this library's own architecture, by byte offset: every
// address is pointer-sized, everything else is the same for both.
constexpr size_t kAddress = sizeof(void*);
constexpr size_t kLabelAt = 2;
constexpr size_t kNullAt = kLabelAt + kAddress;
constexpr size_t kFirstPinAt = kNullAt + kAddress;
constexpr size_t kSecondPinAt = kFirstPinAt + kAddress;
constexpr size_t kFixedAt = kSecondPinAt + kAddress;  // 6, 6, 6, 9
constexpr size_t kValue1At = kFixedAt + 4;
constexpr size_t kValue2At = kValue1At + 4;
constexpr size_t kTailAt = kValue2At + 4;  // 13 zero bytes
constexpr size_t kBlockSize = kTailAt + 13;
static_assert(kAddress != 4 || (kValue1At == 22 && kValue2At == 26 && kBlockSize == 43), "x86 block layout");
static_assert(kAddress != 8 || kBlockSize == 59, "x64 block layout");

constexpr size_t kMaxText = 256;  // longest text taken from the block
constexpr size_t kMaxLabel = 32;  // the token's label field
constexpr CK_FLAGS kPinStateFlags = 0x00FF0000;  // PIN count-low, final-try, locked and to-be-changed flags

// The value pairs of the three attempts a caller may make, in order.
struct Attempt {
  uint32_t value1, value2;
};
constexpr Attempt kAttempts[] = {{24000, 5000}, {9500, 43000}, {9000, 15000}};

// 1 to 3 for a known pair, 0 for any other.
uint32_t AttemptOf(uint32_t value1, uint32_t value2) {
  for (uint32_t i = 0; i < 3; ++i) {
    if (kAttempts[i].value1 == value1 && kAttempts[i].value2 == value2) return i + 1;
  }
  return 0;
}

struct Block {
  std::string bytes;  // as passed, addresses and all
  bool inLayout = false;
  uint32_t value1 = 0, value2 = 0;
  std::string label, firstPin, secondPin;

  ~Block() {
    for (std::string* pin : {&firstPin, &secondPin}) {
      if (!pin->empty()) SecureZeroMemory(&(*pin)[0], pin->size());
    }
  }
};

uint32_t U32At(const unsigned char* b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

const char* AddressAt(const unsigned char* b, size_t at) {
  uintptr_t address = 0;
  std::memcpy(&address, b + at, kAddress);
  return reinterpret_cast<const char*>(address);
}

bool TextAt(const unsigned char* b, size_t at, std::string* out) {
  const char* text = AddressAt(b, at);
  if (!text) return false;
  const size_t n = strnlen(text, kMaxText + 1);
  if (n > kMaxText) return false;
  out->assign(text, n);
  return true;
}

// The texts are followed only once the fixed bytes say the block is in the layout.
void ReadBlock(const void* data, Block* block) {
  if (!data) return;
  const auto* b = static_cast<const unsigned char*>(data);
  block->bytes.assign(static_cast<const char*>(data), kBlockSize);
  block->value1 = U32At(b, kValue1At);
  block->value2 = U32At(b, kValue2At);
  bool fixed = b[0] == 1 && b[1] == 1 && AddressAt(b, kNullAt) == nullptr && b[kFixedAt] == 6 &&
               b[kFixedAt + 1] == 6 && b[kFixedAt + 2] == 6 && b[kFixedAt + 3] == 9;
  for (size_t i = kTailAt; i < kBlockSize; ++i) fixed = fixed && b[i] == 0;
  if (!fixed) return;
  const bool label = TextAt(b, kLabelAt, &block->label);
  block->inLayout = label && TextAt(b, kFirstPinAt, &block->firstPin) && TextAt(b, kSecondPinAt, &block->secondPin);
}

// The library's state: the shared state file and a lock for this process's threads.
class Aux {
 public:
  // Never destroyed, like the PKCS#11 module: a caller may format from its own detach.
  static Aux& Get() {
    static Aux* aux = new Aux;
    return *aux;
  }

  uint32_t GetList(AuxFunctionList** list);
  uint32_t Format(uint32_t slot, const void* data);

 private:
  Aux() { InitializeCriticalSection(&lock_); }
  // Holds both locks for one call.
  class Locked {
   public:
    explicit Locked(Aux& aux) : aux_(aux) {
      EnterCriticalSection(&aux_.lock_);
      aux_.storage_.Acquire();
    }
    ~Locked() {
      aux_.storage_.Release();
      LeaveCriticalSection(&aux_.lock_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    Aux& aux_;
  };

  bool FaultActive(Fault fault, uint32_t* code);
  uint32_t FormatLocked(uint32_t slot, const Block& block);

  CRITICAL_SECTION lock_;
  Storage storage_;
};

uint32_t __cdecl FormatEntry(uint32_t slotId, const void* block);

AuxFunctionList g_list = {{1, 0}, FormatEntry};
AuxFunctionList g_listWithoutFormat = {{1, 0}, nullptr};

// A fault with an after-count lets that many calls through before it answers.
bool Aux::FaultActive(Fault fault, uint32_t* code) {
  EmuFault* f = storage_.State().FindFault(static_cast<uint32_t>(fault));
  if (!f) return false;
  if (f->seen < f->afterCount) {
    ++f->seen;
    storage_.Save();
    return false;
  }
  *code = f->code;
  return true;
}

uint32_t Aux::GetList(AuxFunctionList** list) {
  Locked locked(*this);
  uint32_t code = CKR_OK;
  if (FaultActive(Fault::AuxListFails, &code)) {
    // The list is handed out all the same: a caller that ignores the answer would format.
    *list = &g_list;
    return code;
  }
  if (FaultActive(Fault::AuxListNull, &code)) {
    *list = nullptr;
  } else if (FaultActive(Fault::AuxFormatEntryNull, &code)) {
    *list = &g_listWithoutFormat;
  } else {
    *list = &g_list;
  }
  return CKR_OK;
}

uint32_t Aux::Format(uint32_t slot, const void* data) {
  Block block;
  ReadBlock(data, &block);
  FormatRecord record;
  record.process = GetCurrentProcessId();
  record.slot = slot;
  record.value1 = block.value1;
  record.value2 = block.value2;
  record.label = block.label;
  record.block = block.bytes;
  // The journal keeps what PINs the block carried without keeping the PINs.
  if (block.inLayout && !(MakePinRecord(block.firstPin, &record.firstPin) &&
                          MakePinRecord(block.secondPin, &record.secondPin))) {
    record.firstPin = record.secondPin = PinRecord();
  }
  Locked locked(*this);
  const std::string calls = storage_.ReadJournal();
  record.callsBefore = static_cast<uint32_t>(std::count(calls.begin(), calls.end(), '\n'));
  record.rv = FormatLocked(slot, block);
  storage_.AppendJournal(FormatJournalLine(record), Storage::Journal::kFormats);
  return record.rv;
}

uint32_t Aux::FormatLocked(uint32_t slot, const Block& block) {
  if (!block.inLayout) return CKR_ARGUMENTS_BAD;
  // The vendor's format reaches the token past its PKCS#11 library, which must have let go of it.
  if (GetModuleHandleW(kPkcs11FileName) != nullptr) return kFormatRefusedWhileLoaded;
  EmuState& state = storage_.State();
  const uint32_t attempt = AttemptOf(block.value1, block.value2);
  const EmuFault* only = state.FindFault(static_cast<uint32_t>(Fault::FormatAcceptsOnly));
  if (only && (only->slot == kAnySlot || only->slot == slot)) {
    if (attempt == 0 || attempt != only->afterCount) return only->code;
  } else if (attempt == 0) {
    return CKR_ARGUMENTS_BAD;
  }
  EmuSlot* s = state.FindSlot(slot);
  if (!s) return CKR_SLOT_ID_INVALID;
  if (!s->present) return CKR_TOKEN_NOT_PRESENT;
  if (block.label.size() > kMaxLabel) return CKR_ARGUMENTS_BAD;
  for (const std::string* pin : {&block.firstPin, &block.secondPin}) {
    if (pin->size() < kMinPinLength || pin->size() > kMaxPinLength) return CKR_PIN_LEN_RANGE;
  }
  PinRecord soPin, userPin;
  if (!MakePinRecord(block.firstPin, &soPin) || !MakePinRecord(block.secondPin, &userPin)) return CKR_DEVICE_ERROR;
  EmuToken& t = s->token;
  t.objects.clear();
  t.label = PadField(block.label, kMaxLabel);
  t.soPin = soPin;
  t.userPin = userPin;
  t.flags = (t.flags & ~kPinStateFlags) | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
  // A formatted token is a new token to every session that was open on it.
  t.instance = state.NewInstance();
  return storage_.Save() ? CKR_OK : CKR_DEVICE_ERROR;
}

template <typename F>
uint32_t Guard(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

uint32_t __cdecl FormatEntry(uint32_t slotId, const void* block) {
  return Guard([&] { return Aux::Get().Format(slotId, block); });
}

}  // namespace

extern "C" {

// Hands out the auxiliary function list; 0 on success.
uint32_t __cdecl E_GetAuxFunctionList(AuxFunctionList** list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  return Guard([&] { return Aux::Get().GetList(list); });
}

}  // extern "C"
