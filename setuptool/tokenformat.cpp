#include "tokenformat.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "debuglog.h"
#include "processlock.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

namespace {

// The value pairs that the vendor's format function is offered, in this order.
struct Attempt {
  uint32_t value1;
  uint32_t value2;
  const wchar_t* success;
};
constexpr Attempt kAttempts[] = {
    {24000, 5000, L" ok, formated for I!"},
    {9500, 43000, L" ok, formated for II!"},
    {9000, 15000, L" ok, formated for III!"},
};

// One PIN setting as a pool copy of its 8-bit text (code page 1251), or of `fallback` when the
// value is missing, empty, not REG_SZ, too long or not code page 1251 text (the last is traced,
// by the setting's name). The 32-bit view is named explicitly so that the x86 tool and an x64
// build read the same value. Nothing of the value is traced, and the local buffers are wiped.
char* PinSetting(const wchar_t* name, const char* fallback) {
  wchar_t wide[kTesselSettingMaxChars + 1];
  char narrow[kTesselSettingMaxChars + 1];
  const char* text = fallback;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTesselSettingsKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) ==
      ERROR_SUCCESS) {
    DWORD type = REG_NONE;
    // Room for the longest text with its terminator: a text of kTesselSettingMaxChars
    // characters is taken, one character more gives the default.
    DWORD bytes = sizeof(wide);
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(wide), &bytes);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && type == REG_SZ) {
      // A stored text need not end in a terminator; it ends at the first one it has.
      const size_t length = wcsnlen(wide, bytes / sizeof(wchar_t));
      if (length > 0 && length <= kTesselSettingMaxChars) {
        wide[length] = 0;
        // A character without a code page 1251 form would reach the token as '?': a PIN that
        // nobody typed.
        if (tessel::NameFitsCodePage(wide)) {
          for (size_t i = 0; i < length; ++i) narrow[i] = tessel::NarrowChar(wide[i]);
          narrow[length] = 0;
          text = narrow;
        } else {
          tessel::Trace({L", warning, setting ", name, L" is not taken (not code page 1251 text), default used"});
        }
      }
    }
  }
  char* copy = xnString_strcat(text, "");
  SecureZeroMemory(wide, sizeof(wide));
  SecureZeroMemory(narrow, sizeof(narrow));
  return copy;
}

// The pool copies of the three texts the block points to; the PIN copies are wiped before
// they go back to the pool, which hands chunks out again as they are.
class FormatTexts {
 public:
  FormatTexts()
      : label_(xnString_strcat(kTesselFormatLabel, "")),
        pin1_(PinSetting(kFormatPin1Setting, kFormatPin1Default)),
        pin2_(PinSetting(kFormatPin2Setting, kFormatPin2Default)) {}
  ~FormatTexts() {
    xnString_free(label_);
    WipeAndFree(pin1_);
    WipeAndFree(pin2_);
  }
  FormatTexts(const FormatTexts&) = delete;
  FormatTexts& operator=(const FormatTexts&) = delete;

  bool Complete() const { return label_ != nullptr && pin1_ != nullptr && pin2_ != nullptr; }
  const char* Label() const { return label_; }
  const char* Pin1() const { return pin1_; }
  const char* Pin2() const { return pin2_; }

 private:
  static void WipeAndFree(char* text) {
    if (text != nullptr) tessel::WipeAndFree(text, std::strlen(text));
  }

  char* label_;
  char* pin1_;
  char* pin2_;
};

template <typename Address>
Address AddressOf(const char* text) {
  return static_cast<Address>(reinterpret_cast<uintptr_t>(text));
}

}  // namespace

int32_t TesselFormatToken(const TesselTokenInfo* token) {
  tessel::ProcessLockGuard lock;
  DebugOut(L"\n TesselFormatToken: ... ");
  if (token == nullptr) {
    DebugOut(L", ERROR, bad first parameter, parameter is empty");
    return TESSEL_FORMAT_NO_TOKEN;
  }

  FormatTexts texts;
  if (!texts.Complete()) return TESSEL_FORMAT_NO_TOKEN;
  using Address = decltype(VendorFormatParam::Label);
  VendorFormatParam block;
  std::memset(&block, 0, sizeof(block));
  block.Marker[0] = 1;
  block.Marker[1] = 1;
  block.Label = AddressOf<Address>(texts.Label());
  block.Pin1 = AddressOf<Address>(texts.Pin1());
  block.Pin2 = AddressOf<Address>(texts.Pin2());
  block.Fixed[0] = 6;
  block.Fixed[1] = 6;
  block.Fixed[2] = 6;
  block.Fixed[3] = 9;

  // A list without a format function serves no better than no list.
  VendorAuxFunctionList* list = nullptr;
  if (E_GetAuxFunctionList(&list) != 0 || list == nullptr || list->FormatToken == nullptr) {
    return TESSEL_FORMAT_NO_AUX_LIST;
  }

  int32_t result = TESSEL_FORMAT_OK;
  for (const Attempt& attempt : kAttempts) {
    block.AttemptValue1 = attempt.value1;
    block.AttemptValue2 = attempt.value2;
    result = static_cast<int32_t>(list->FormatToken(token->SlotId, &block));
    if (result == 0) {
      DebugOut(attempt.success);
      break;
    }
  }
  return result;
}
