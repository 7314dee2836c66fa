// The emulated tokens as they live in the state file: slots, tokens, their data objects and
// the switched-on faults. Everything here is shared between processes; sessions and logins
// are not (see emu_module.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tokenemu {

struct OptionalBytes {
  bool present = false;
  std::string bytes;
};

struct EmuObject {
  uint32_t handle = 0;
  uint32_t objectClass = 0;
  bool token = true;
  bool isPrivate = false;
  OptionalBytes label, application, value;
};

// Memory accounting. An object takes kObjectOverhead bytes plus the lengths of its attribute
// values (CKA_CLASS 4, CKA_TOKEN 1, CKA_PRIVATE 1, and CKA_LABEL, CKA_APPLICATION, CKA_VALUE
// as far as present) out of the token's private memory when CKA_PRIVATE is true and out of
// its public memory otherwise. Free memory is the total less what the token's objects use,
// never below 0: a total set below the usage leaves 0 free, and then only shrinking changes
// succeed. Session objects live in the host and use no token memory.
constexpr uint32_t kObjectOverhead = 64;
uint32_t ObjectFootprint(const EmuObject& object);

// PIN lengths the token accepts, in bytes.
constexpr uint32_t kMinPinLength = 4, kMaxPinLength = 16;

// A user or SO PIN as the token keeps it: salt and SHA-256 of salt + PIN, never the PIN.
struct PinRecord {
  std::string salt;
  std::string hash;
};

struct EmuToken {
  uint64_t instance = 0;  // new with every insertion, so sessions on a pulled token stay dead
  std::string label;      // 32 bytes, blank padded
  std::string model;      // 16 bytes, blank padded
  std::string serial;     // 16 bytes, as given
  uint8_t hwMajor = 0, hwMinor = 0, fwMajor = 0, fwMinor = 0;
  uint32_t flags = 0;
  uint32_t totalPublic = 0, totalPrivate = 0;
  PinRecord userPin, soPin;
  std::vector<EmuObject> objects;

  uint32_t UsedPublic() const;
  uint32_t UsedPrivate() const;
  uint32_t FreePublic() const;
  uint32_t FreePrivate() const;
  EmuObject* FindObject(uint32_t handle);
};

struct EmuSlot {
  uint32_t id = 0;
  bool present = false;  // a removed token leaves its slot empty
  EmuToken token;
};

struct EmuFault {
  uint32_t kind = 0;
  uint32_t code = 0;
  uint32_t slot = 0;
  uint32_t afterCount = 0;
  uint32_t seen = 0;  // calls let through so far (destruction after n successes)
};

struct EmuState {
  uint32_t nextSlot = 1;  // slot IDs start at 1, so a slot ID of 0 always means "none"
  uint32_t nextHandle = 1;
  uint64_t lastInstance = 0;
  std::vector<EmuSlot> slots;  // in slot ID order
  std::vector<EmuFault> faults;

  EmuSlot* FindSlot(uint32_t id);
  EmuToken* PresentToken(uint32_t slot);
  EmuFault* FindFault(uint32_t kind);
  // A token instance number never handed out before (inserting or formatting a token).
  uint64_t NewInstance();

  std::string Serialize() const;
  // False when the text is not a state file of this version; `out` is then unchanged.
  static bool Parse(const std::string& text, EmuState* out);
};

// One call of the auxiliary library's format function, as its journal keeps it: the block's
// bytes as they were passed (addresses and all; empty without a block), the label text, and the
// two PIN texts only as salted digests (empty when the block was not read as far as them).
// `callsBefore` is the number of PKCS#11 calls in the call journal when the format was called,
// which places the format among them.
struct FormatRecord {
  uint32_t process = 0, slot = 0, value1 = 0, value2 = 0, rv = 0;
  std::string label;
  std::string block;
  PinRecord firstPin, secondPin;
  uint32_t callsBefore = 0;
};
std::string FormatJournalLine(const FormatRecord& record);
bool ParseFormatJournalLine(const std::string& line, FormatRecord* out);

// Fixed-width token fields: blank padded (and cut) to `width` bytes.
std::string PadField(const std::string& text, size_t width);

}  // namespace tokenemu
