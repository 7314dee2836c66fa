// Formatting a token through the token vendor's auxiliary extension.
//
// PKCS#11 has no call that erases a token and gives it fresh PINs, so the tool uses the
// vendor's auxiliary library "HalvardTessel4200FlexCSP11.dll", which it imports when it loads:
// E_GetAuxFunctionList hands out the vendor's list of auxiliary functions, and the first of
// them formats the token in a slot according to a packed parameter block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "tesselstore.h"

// The vendor's format parameter block, packed, multi-byte fields little-endian. The vendor
// defines it with 32-bit addresses (the tool is a 32-bit program): 43 bytes. A 64-bit build
// cannot put its addresses into 4 bytes, so there every address is 8 bytes wide and everything
// else stays the same (59 bytes); the vendor library of that architecture reads it so.
#pragma pack(push, 1)
template <typename Address>
struct VendorFormatParamLayout {
  uint8_t Marker[2];       // 1, 1
  Address Label;           // 8-bit zero-terminated token label
  Address Reserved;        // null
  Address Pin1;            // 8-bit zero-terminated text of the setting FormatPin1
  Address Pin2;            // 8-bit zero-terminated text of the setting FormatPin2
  uint8_t Fixed[4];        // 6, 6, 6, 9
  uint32_t AttemptValue1;  // the two values of the current attempt
  uint32_t AttemptValue2;
  uint8_t Tail[13];        // 0
};
#pragma pack(pop)

using VendorFormatParam32 = VendorFormatParamLayout<uint32_t>;
using VendorFormatParam64 = VendorFormatParamLayout<uint64_t>;

static_assert(sizeof(VendorFormatParam32) == 43, "x86 format block: 43 bytes");
static_assert(offsetof(VendorFormatParam32, Label) == 2 && offsetof(VendorFormatParam32, Reserved) == 6 &&
                  offsetof(VendorFormatParam32, Pin1) == 10 && offsetof(VendorFormatParam32, Pin2) == 14 &&
                  offsetof(VendorFormatParam32, Fixed) == 18 && offsetof(VendorFormatParam32, AttemptValue1) == 22 &&
                  offsetof(VendorFormatParam32, AttemptValue2) == 26 && offsetof(VendorFormatParam32, Tail) == 30,
              "x86 format block layout");
static_assert(sizeof(VendorFormatParam64) == 59, "x64 format block: 59 bytes");
static_assert(offsetof(VendorFormatParam64, Label) == 2 && offsetof(VendorFormatParam64, Reserved) == 10 &&
                  offsetof(VendorFormatParam64, Pin1) == 18 && offsetof(VendorFormatParam64, Pin2) == 26 &&
                  offsetof(VendorFormatParam64, Fixed) == 34 && offsetof(VendorFormatParam64, AttemptValue1) == 38 &&
                  offsetof(VendorFormatParam64, AttemptValue2) == 42 && offsetof(VendorFormatParam64, Tail) == 46,
              "x64 format block layout");

// The block of this build: addresses as wide as the build's pointers.
using VendorFormatParam =
    std::conditional_t<sizeof(void*) == 8, VendorFormatParam64, VendorFormatParam32>;
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "32-bit or 64-bit addresses only");

// The format function: slot ID and block; 0 on success, anything else on failure.
using VendorFormatFunction = uint32_t(__cdecl*)(uint32_t slotId, VendorFormatParam* param);

// The vendor's auxiliary function list (owned by the vendor library): a 2-byte field the tool
// does not read, followed with no gap by function addresses; the first one formats.
#pragma pack(push, 1)
struct VendorAuxFunctionList {
  uint8_t Version[2];
  VendorFormatFunction FormatToken;
};
#pragma pack(pop)
static_assert(offsetof(VendorAuxFunctionList, FormatToken) == 2, "the format entry lies at byte 2");

// Fills in the address of the vendor's auxiliary function list; 0 on success.
extern "C" __declspec(dllimport) uint32_t __cdecl E_GetAuxFunctionList(VendorAuxFunctionList** list);

// The label every formatted token gets.
constexpr char kTesselFormatLabel[] = "Tessel4200flex";

// The tool's settings: REG_SZ values under HKEY_LOCAL_MACHINE\SOFTWARE\Tessel\TesselVTAuto, read
// in the 32-bit registry view by every build. The two PINs that a format sets; a value that is
// missing, empty, not REG_SZ or longer than kTesselSettingMaxChars characters gives the
// default. The PINs are never traced or shown.
constexpr wchar_t kTesselSettingsKey[] = L"SOFTWARE\\Tessel\\TesselVTAuto";
constexpr wchar_t kFormatPin1Setting[] = L"FormatPin1";
constexpr wchar_t kFormatPin2Setting[] = L"FormatPin2";
constexpr char kFormatPin1Default[] = "wixnul";
constexpr char kFormatPin2Default[] = "6083";
constexpr size_t kTesselSettingMaxChars = 255;

// Results of TesselFormatToken besides the format function's own non-zero answers.
enum : int32_t {
  TESSEL_FORMAT_OK = 0,
  TESSEL_FORMAT_NO_TOKEN = 1,     // the token argument is null (or the pool refused a copy)
  TESSEL_FORMAT_NO_AUX_LIST = 2,  // no auxiliary function list, or no format function in it
};

// Formats the token in the slot of `token` (only its SlotId is read), trying the vendor's
// three value pairs in turn until one is accepted. The caller unloads the token store's
// PKCS#11 library first (TesselUnLoadTokenDll) and lists the tokens anew afterwards. Returns
// TESSEL_FORMAT_OK, TESSEL_FORMAT_NO_TOKEN, TESSEL_FORMAT_NO_AUX_LIST, or the format function's
// answer to the last attempt.
int32_t TesselFormatToken(const TesselTokenInfo* token);
