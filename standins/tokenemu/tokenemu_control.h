// The emulator's control exports, as the client and the emulator both see them.
//
// Structured data crosses the DLL boundary as flat little-endian records (see Writer/Reader
// below), so that neither side depends on the other's C++ layout or runtime. Functions that
// return records follow the two-call pattern: with a size too small they answer
// kControlBufferTooSmall and put the size they need into *size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tokenemu {

// The emulator's two modules, under the vendor's file names: the PKCS#11 library of this
// architecture, and the auxiliary library (token formatting), whose name is the same for both.
#ifdef _WIN64
constexpr wchar_t kPkcs11FileName[] = L"HalvardTessel4200FlexCSP11x64.dll";
#else
constexpr wchar_t kPkcs11FileName[] = L"HalvardTessel4200FlexCSP11Win32.dll";
#endif
constexpr wchar_t kAuxFileName[] = L"HalvardTessel4200FlexCSP11.dll";

enum ControlResult : uint32_t {
  kControlOk = 0,
  kControlBadArgument = 1,
  kControlBufferTooSmall = 2,
  kControlStorageFailed = 3,  // the state file could not be written
  kControlUnknownSlot = 4,    // no token in that slot
};

// Names of the control exports (looked up with GetProcAddress by the client).
using ResetFn = uint32_t (*)();
using AddTokenFn = uint32_t (*)(const void* setup, uint32_t setupSize, uint32_t* slot);
using RemoveTokenFn = uint32_t (*)(uint32_t slot);
using SetPinFn = uint32_t (*)(uint32_t slot, uint32_t userType, const char* pin, uint32_t pinLength);
using SetMemoryFn = uint32_t (*)(uint32_t slot, uint32_t totalPublic, uint32_t totalPrivate);
using ListFn = uint32_t (*)(void* buffer, uint32_t* size);
using ListObjectsFn = uint32_t (*)(uint32_t slot, void* buffer, uint32_t* size);
using AddObjectFn = uint32_t (*)(uint32_t slot, const void* object, uint32_t objectSize, uint32_t* handle);
using SetFaultFn = uint32_t (*)(uint32_t fault, uint32_t code, uint32_t slot, uint32_t afterCount);
using VoidFn = uint32_t (*)();
using SessionCountFn = uint32_t (*)(uint32_t slot);
using LoggedInFn = uint32_t (*)(uint32_t slot);
using StatePathFn = uint32_t (*)(wchar_t* buffer, uint32_t* chars);
using PinMatchesFn = uint32_t (*)(const void* digest, uint32_t digestSize, const char* pin, uint32_t pinLength,
                                  uint32_t* matches);

// Flat records. All integers are 32-bit little-endian; byte strings are a 32-bit length
// followed by the bytes.
//   token setup:  model, serial, label, hwMajor u8, hwMinor u8, fwMajor u8, fwMinor u8, flags,
//                totalPublic, totalPrivate, userPin, soPin
//   token view:  count, then per token: slot, model, serial, label, versions (4 x u8), flags,
//                totalPublic, freePublic, totalPrivate, freePrivate, objectCount
//   object:      handle, class, token u8, private u8, presence u8 (bit 0 label, 1 application,
//                2 value), label, application, value
//   objects:     count, then that many object records
//   journal:     count, then per entry: call, slot, session, rv, pinLength, newPinLength, process
//   faults:      count, then per fault: kind, code, slot, afterCount, seen
//   formats:     count, then per format call: slot, value1, value2, rv, label, process, block,
//                first PIN digest, second PIN digest, callsBefore
//   PIN digest:  salt, hash (both empty when there is none)
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void Bytes(const std::string& v) {
    U32(static_cast<uint32_t>(v.size()));
    out_ += v;
  }
  const std::string& Data() const { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  Reader(const void* data, size_t size) : p_(static_cast<const unsigned char*>(data)), left_(size) {}
  uint8_t U8() {
    if (!Need(1)) return 0;
    --left_;
    return *p_++;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    const uint32_t v = p_[0] | (p_[1] << 8) | (p_[2] << 16) | (static_cast<uint32_t>(p_[3]) << 24);
    p_ += 4;
    left_ -= 4;
    return v;
  }
  std::string Bytes() {
    const uint32_t n = U32();
    if (!Need(n)) return std::string();
    std::string v(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return v;
  }
  bool ok() const { return ok_; }
  bool AtEnd() const { return left_ == 0; }

 private:
  bool Need(size_t n) {
    if (!ok_ || left_ < n) ok_ = false;
    return ok_;
  }
  const unsigned char* p_;
  size_t left_;
  bool ok_ = true;
};

// Copies a record out under the two-call pattern.
inline uint32_t CopyRecord(const std::string& record, void* buffer, uint32_t* size) {
  if (!size) return kControlBadArgument;
  const uint32_t need = static_cast<uint32_t>(record.size());
  if (!buffer || *size < need) {
    *size = need;
    return kControlBufferTooSmall;
  }
  record.copy(static_cast<char*>(buffer), need);
  *size = need;
  return kControlOk;
}

}  // namespace tokenemu
