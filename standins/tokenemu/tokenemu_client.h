// Test-side control of the token emulator, the stand-in for the vendor's PKCS#11 library.
//
// The emulator is a DLL under the vendor's file name; its tokens live in a state file (path
// from the environment variable TESSEL_EMU_STATE), so separate processes see the same tokens.
// This client reaches the emulator's control exports in the loaded emulator module (loading
// it when needed) and never goes through PKCS#11 itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tokenemu {

// File name of the emulator for this architecture (the vendor's name).
const wchar_t* EmulatorFileName();

// The emulator's auxiliary library, "HalvardTessel4200FlexCSP11.dll" (both architectures), as the
// vendor's: E_GetAuxFunctionList hands out a packed list, a 2-byte version followed by the format
// function, uint32_t format(uint32_t slotId, const void* block). The block is read in the layout
// of the library's own architecture: the 43-byte layout with 32-bit addresses on x86; on x64 the
// same with 64-bit addresses (59 bytes):
//   1, 1, label address, null address, first PIN address, second PIN address, 6, 6, 6, 9,
//   value1 (u32), value2 (u32), 13 zero bytes.
// The three texts are 8-bit and zero-terminated. A format that succeeds erases every object of
// the token, sets its label (blank padded to 32 bytes) and sets the SO PIN from the FIRST PIN
// text and the user PIN from the SECOND (so the tool's defaults give SO PIN "wixnul" and user
// PIN "6083"); the token gets a new instance, so sessions other processes had on it are gone.
// Without a fault the format accepts the three value pairs 24000/5000, 9500/43000 and
// 9000/15000 (attempts 1, 2 and 3). It answers:
//   kFormatRefusedWhileLoaded  the emulator's PKCS#11 library is loaded in the calling process
//                              (the vendor's format needs the token to itself);
//   CKR_ARGUMENTS_BAD (7)      no block, a block not in the layout, an unknown value pair, or a
//                              label longer than 32 bytes;
//   CKR_PIN_LEN_RANGE (0xA2)   a PIN shorter than 4 or longer than 16 bytes;
//   CKR_SLOT_ID_INVALID (3), CKR_TOKEN_NOT_PRESENT (0xE0) for a slot without a token;
//   CKR_DEVICE_ERROR (0x30)    the state file could not be written.
// Every call is journaled (FormatJournal), the PINs only as salted digests.
const wchar_t* AuxFileName();
constexpr uint32_t kFormatRefusedWhileLoaded = 0x90;  // CKR_OPERATION_ACTIVE

struct TokenSetup {
  std::string model = "Tessel4200";          // token model, padded with blanks to 16 bytes
  std::string serial = "TS00000000000001";   // exactly the 16 bytes of the serial field, blanks kept
  std::string label = "Tessel4200flex";
  uint8_t hardwareMajor = 4, hardwareMinor = 2;
  uint8_t firmwareMajor = 1, firmwareMinor = 0;
  uint32_t flags = 0x0000040D;               // CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED
  uint32_t totalPublicMemory = 32768;        // bytes; objects use up free memory as they grow
  uint32_t totalPrivateMemory = 32768;
  std::string userPin = "1234";
  std::string soPin = "87654321";
};

// A data object as the emulator holds it (exact bytes of the attributes). Objects created
// through C_CreateObject always have a label, an application and a value (empty unless the
// template gave one), as PKCS#11 data objects do; a fixture added with AddObject may lack
// any of them, and then C_GetAttributeValue answers CKR_ATTRIBUTE_TYPE_INVALID for it.
struct ObjectView {
  uint32_t handle = 0;
  uint32_t objectClass = 0;
  bool token = false;
  bool isPrivate = false;
  bool hasLabel = false, hasApplication = false, hasValue = false;
  std::string label;         // raw bytes, as stored
  std::string application;   // raw bytes, as stored (a terminating zero stays part of it)
  std::string value;         // raw bytes
};

// One PKCS#11 call as the emulator saw it. PINs appear only as lengths.
struct JournalEntry {
  std::string call;          // "C_Login", "C_OpenSession", ...
  uint32_t slot = 0;         // slot the call concerned, when it names or implies one
  uint32_t session = 0;      // session handle, when the call has one
  uint32_t rv = 0;           // CK_RV returned
  uint32_t pinLength = 0;    // C_Login: PIN length; C_SetPIN: old PIN length
  uint32_t newPinLength = 0; // C_SetPIN: new PIN length
  uint32_t process = 0;      // ID of the process that made the call
};

// A fault with a `slot` other than kAnySlot concerns only calls on that slot (or its sessions).
enum class Fault : uint32_t {
  None = 0,
  InitializeFails,             // C_Initialize answers `code`
  SlotListFails,               // C_GetSlotList answers `code`
  TokenPulledBetweenSlotLists, // the token of `slot` (any: the last) is removed right after a count-only
                               // C_GetSlotList; happens once
  TokenAddedBetweenSlotLists,  // a new token appears right after a count-only C_GetSlotList; happens once
  TokenInfoFails,              // C_GetTokenInfo of `slot` answers `code`
  OpenSessionFails,            // C_OpenSession of `slot` answers `code`
  LoginAnswers,                // C_Login answers `code` (without looking at the PIN)
  CreateObjectFails,           // C_CreateObject answers `code`
  SetAttributeFails,           // C_SetAttributeValue answers `code`
  DestroyObjectFails,          // C_DestroyObject answers `code`; with `afterCount` n, the first n calls succeed
  GetAttributeFails,           // C_GetAttributeValue answers `code`
  // Faults of the auxiliary library (see AuxFileName); set and cleared like the others.
  AuxListFails,                // E_GetAuxFunctionList answers `code` (and still fills in the list)
  AuxListNull,                 // E_GetAuxFunctionList answers 0 with a null list
  AuxFormatEntryNull,          // E_GetAuxFunctionList answers 0 with a list whose format entry is NULL
  FormatAcceptsOnly,           // the format function of `slot` accepts only attempt `afterCount` (1 to 3;
                               // 0: none) and answers `code` to every other call
  FindObjectsFails,            // C_FindObjects answers `code`; with `afterCount` n, the first n calls succeed
};

constexpr uint32_t kAnySlot = 0xFFFFFFFFu;

// A PIN text as the format journal keeps it: salt and SHA-256 of salt + text (Emulator::PinIs
// tells whether it is of a given text). Both empty when the block was not read as far as the PINs.
struct PinDigest {
  std::string salt, hash;
};

// One call of the auxiliary library's format function, as it read the block.
struct FormatCall {
  uint32_t slot = 0;
  uint32_t value1 = 0, value2 = 0;  // the attempt's values at the block's offsets 22 and 26 (x86)
  uint32_t rv = 0;                  // what the format function answered
  std::string label;                // the label text, without its terminator
  uint32_t process = 0;             // ID of the calling process
  std::string block;                // the block's bytes as passed, addresses included (43 from an x86
                                    // caller, 59 from an x64 one; empty for a null block)
  PinDigest firstPin, secondPin;    // the texts at the first and second PIN address
  uint32_t callsBefore = 0;         // SharedJournal() entries made before this call: the calls that
                                    // preceded the format are SharedJournal()[0, callsBefore)
};

// A token as C_GetTokenInfo would report it (fields in their raw, padded form).
struct TokenView {
  uint32_t slot = 0;
  std::string model, serial, label;
  uint8_t hardwareMajor = 0, hardwareMinor = 0;
  uint8_t firmwareMajor = 0, firmwareMinor = 0;
  uint32_t flags = 0;
  uint32_t totalPublicMemory = 0, freePublicMemory = 0;
  uint32_t totalPrivateMemory = 0, freePrivateMemory = 0;
  uint32_t objectCount = 0;
};

// A switched-on fault; `seen` counts the calls let through so far (`afterCount`).
struct FaultView {
  Fault fault = Fault::None;
  uint32_t code = 0, slot = kAnySlot, afterCount = 0, seen = 0;
};

class Emulator {
 public:
  // The emulator module of this process (loaded by its vendor file name from the program's
  // folder when nothing has loaded it yet). Check ok() before use.
  static Emulator& Instance();
  bool ok() const { return module_ != nullptr; }
  // Drops this client's reference on the emulator module, so that a caller that unloads the
  // library really unloads it (the auxiliary library refuses to format while it is loaded).
  // The next Instance() loads it again; the journal of this process starts empty then.
  void Unload();

  // State (shared through the state file).
  void Reset();                                   // no tokens, no faults, empty journal
  uint32_t AddToken(const TokenSetup& setup);       // returns the new token's slot ID (0: failed)
  bool RemoveToken(uint32_t slot);
  bool SetUserPin(uint32_t slot, const std::string& pin);
  bool SetMemory(uint32_t slot, uint32_t totalPublic, uint32_t totalPrivate);
  bool FreeMemory(uint32_t slot, uint32_t* freePublic, uint32_t* freePrivate);
  std::vector<ObjectView> Objects(uint32_t slot);  // every object, private ones included
  // Adds an object directly (bypassing sessions and login), for fixtures.
  uint32_t AddObject(uint32_t slot, const ObjectView& object);
  bool SetSoPin(uint32_t slot, const std::string& pin);
  std::vector<TokenView> Tokens();                 // tokens present, in slot order
  std::wstring StatePath();                        // the state file this module uses

  // Faults (one at a time per kind; cleared by Reset or ClearFaults).
  void SetFault(Fault fault, uint32_t code = 0x5 /* CKR_GENERAL_ERROR */, uint32_t slot = kAnySlot,
                uint32_t afterCount = 0);
  void ClearFaults();
  std::vector<FaultView> Faults();

  // Sessions of this process.
  uint32_t OpenSessionCount(uint32_t slot = kAnySlot);
  bool LoggedIn(uint32_t slot);

  // Journal of this process's PKCS#11 calls.
  std::vector<JournalEntry> Journal();
  size_t Count(const std::string& call);
  void ClearJournal();
  // Calls of every process on the same state file (Reset empties it).
  std::vector<JournalEntry> SharedJournal();
  // Format calls of every process on the same state file, oldest first (Reset empties it).
  std::vector<FormatCall> FormatJournal();
  // True when the digest is of exactly this text.
  bool PinIs(const PinDigest& digest, const std::string& pin);

 private:
  Emulator();
  void* module_ = nullptr;
};

}  // namespace tokenemu
