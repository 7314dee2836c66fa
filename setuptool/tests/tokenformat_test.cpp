// Token formatting against the token emulator and its auxiliary library, which this program
// imports as the tool does: the attempts and their order, a missing list or format function,
// the block as the vendor library reads it, what a format does to the token, the refusal while
// the PKCS#11 library is loaded, and the PIN settings in the registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "containerobjects.h"
#include "debuglog.h"
#include "debuglogfile.h"
#include "testfiles.h"
#include "tesselstore.h"
#include "tokenemu_client.h"
#include "tokenformat.h"
#include "xnstring.h"

namespace {

using tessel_test::DebugLogFile;
using tokenemu::Fault;

constexpr wchar_t kStateFolder[] = L"C:\\TesselFormatTests";
constexpr wchar_t kStatePath[] = L"C:\\TesselFormatTests\\format.state";
constexpr char kSerial[] = "TS00000000000001";
constexpr char kOtherSerial[] = "TS00000000000002";
constexpr char kOldUserPin[] = "1234";
constexpr char kOldSoPin[] = "87654321";
constexpr uint32_t kRefusal = 0x00000105;  // what a refusing format function answers in these tests

using Pair = std::pair<uint32_t, uint32_t>;
const Pair kFirst{24000, 5000}, kSecond{9500, 43000}, kThird{9000, 15000};

std::string Padded(const std::string& text, size_t width) {
  std::string out = text;
  out.resize(width, ' ');
  return out;
}

// A registry value of the tool's settings key, in the 32-bit view unless asked otherwise.
struct Setting {
  const wchar_t* name;
  DWORD type;
  std::wstring text;  // REG_SZ
  bool view64 = false;
};

void WriteSetting(const Setting& s) {
  HKEY key = nullptr;
  const REGSAM view = s.view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTesselSettingsKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  LONG rc;
  if (s.type == REG_SZ) {
    rc = RegSetValueExW(key, s.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.text.c_str()),
                        static_cast<DWORD>((s.text.size() + 1) * sizeof(wchar_t)));
  } else {
    const DWORD number = 6083;
    rc = RegSetValueExW(key, s.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  }
  RegCloseKey(key);
  ASSERT_EQ(rc, ERROR_SUCCESS);
}

void DeleteSettings() {
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTesselSettingsKey, 0, KEY_SET_VALUE | view, &key) != ERROR_SUCCESS) {
      continue;
    }
    RegDeleteValueW(key, kFormatPin1Setting);
    RegDeleteValueW(key, kFormatPin2Setting);
    RegCloseKey(key);
  }
}

// True when some chunk of the pool, free or not, still holds `text`.
bool PoolHolds(const std::string& text) {
  for (size_t i = 0; i < tessel::PoolSlotCount(); ++i) {
    const tessel::PoolSlotInfo slot = tessel::PoolSlot(i);
    if (slot.base == nullptr || slot.used < text.size()) continue;
    const unsigned char* end = slot.base + slot.used - text.size() + 1;
    for (const unsigned char* p = slot.base; p < end; ++p) {
      if (std::memcmp(p, text.data(), text.size()) == 0) return true;
    }
  }
  return false;
}

class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryW(kStateFolder, nullptr);
    SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kStatePath);
    ASSERT_TRUE(emu().ok()) << "token emulator not beside the test program";
    DeleteSettings();
    ResetTokens();
    ASSERT_TRUE(DebugLogFile::Create());
    tessel::DebugLogSetSkipCounter(0);
  }

  void TearDown() override {
    TesselUnLoadTokenDll();
    DeleteSettings();
    const std::wstring log = DebugLogFile::Text();
    for (const std::string& secret : secrets_) {
      const std::wstring text = tessel_test::FromCp1251(std::vector<unsigned char>(secret.begin(), secret.end()));
      EXPECT_EQ(log.find(text), std::wstring::npos)
          << "the log holds a PIN: " << secret;
    }
    emu().ClearFaults();
  }

  static tokenemu::Emulator& emu() { return tokenemu::Emulator::Instance(); }

  // Two tokens, each with a container: the one to format (slot_) and another (other_).
  void ResetTokens() {
    emu().Reset();
    tokenemu::TokenSetup setup;
    setup.serial = kSerial;
    setup.label = "Old label";
    setup.userPin = kOldUserPin;
    setup.soPin = kOldSoPin;
    slot_ = emu().AddToken(setup);
    setup.serial = kOtherSerial;
    other_ = emu().AddToken(setup);
    ASSERT_NE(slot_, 0u);
    ASSERT_NE(other_, 0u);
    for (uint32_t slot : {slot_, other_}) {
      ASSERT_NE(emu().AddObject(slot, tessel_test::FolderObject(L"c1")), 0u);
      ASSERT_NE(emu().AddObject(slot, tessel_test::FileObject(L"c1", L"header.key", "public header", false)), 0u);
      ASSERT_NE(emu().AddObject(slot, tessel_test::FileObject(L"c1", L"primary.key", "private key", true)), 0u);
    }
  }

  // Formats the way the token page does: the store's PKCS#11 library is unloaded first, and so
  // is this program's own reference to the emulator (taken again by the next emu()).
  int32_t Format(uint32_t slot) {
    TesselTokenInfo token{};
    token.SlotId = slot;
    TesselUnLoadTokenDll();
    emu().Unload();
    return TesselFormatToken(&token);
  }

  // A login through the emulator's PKCS#11 library on a session of its own.
  static CK_RV Login(uint32_t slot, CK_USER_TYPE user, const std::string& pin) {
    return tessel_test::LoginToEmulatedToken(slot, user, pin);
  }

  std::string Label(uint32_t slot) {
    for (const auto& t : emu().Tokens()) {
      if (t.slot == slot) return t.label;
    }
    return "<no token>";
  }

  std::vector<Pair> FormatCalls(uint32_t slot) {
    std::vector<Pair> calls;
    for (const auto& c : emu().FormatJournal()) {
      EXPECT_EQ(c.slot, slot);
      EXPECT_EQ(c.label, kTesselFormatLabel);
      calls.emplace_back(c.value1, c.value2);
    }
    return calls;
  }

  // The token to format is as ResetTokens left it.
  void ExpectUnchanged(uint32_t slot, const std::string& name) {
    EXPECT_EQ(emu().Objects(slot).size(), 3u) << name;
    EXPECT_EQ(Label(slot), Padded("Old label", 32)) << name;
    EXPECT_EQ(Login(slot, CKU_USER, kOldUserPin), CKR_OK) << name;
  }

  void Secret(const std::string& pin) { secrets_.push_back(pin); }

  uint32_t slot_ = 0;
  uint32_t other_ = 0;

 private:
  std::vector<std::string> secrets_ = {kFormatPin1Default, kFormatPin2Default};
};

TEST_F(FormatTest, AttemptsFollowInOrderUntilOneIsAccepted) {
  struct Case {
    const char* name;
    bool fault;               // FormatAcceptsOnly switched on
    uint32_t acceptedAttempt;  // with the fault: 1 to 3, 0 none
    std::vector<Setting> settings;
    int32_t result;
    std::vector<Pair> calls;
    const wchar_t* trace;  // success text, or nullptr
  };
  const Case cases[] = {
      {"the first accepted", false, 0, {}, 0, {kFirst}, L" TesselFormatToken: ...  ok, formated for I!"},
      {"only the second accepted", true, 2, {}, 0, {kFirst, kSecond}, L" TesselFormatToken: ...  ok, formated for II!"},
      {"only the third accepted", true, 3, {}, 0, {kFirst, kSecond, kThird},
       L" TesselFormatToken: ...  ok, formated for III!"},
      {"all refused", true, 0, {}, static_cast<int32_t>(kRefusal), {kFirst, kSecond, kThird}, nullptr},
      // The third call fails for a reason of its own: its answer, not the others', is returned.
      {"the third refused otherwise", true, 3, {{kFormatPin2Setting, REG_SZ, L"12"}}, CKR_PIN_LEN_RANGE,
       {kFirst, kSecond, kThird}, nullptr},
  };
  for (const auto& c : cases) {
    ResetTokens();
    DeleteSettings();
    for (const auto& s : c.settings) WriteSetting(s);
    if (c.fault) emu().SetFault(Fault::FormatAcceptsOnly, kRefusal, slot_, c.acceptedAttempt);
    ASSERT_TRUE(DebugLogFile::Create());

    EXPECT_EQ(Format(slot_), c.result) << c.name;

    EXPECT_EQ(FormatCalls(slot_), c.calls) << c.name;
    const std::wstring log = DebugLogFile::Text();
    if (c.trace != nullptr) {
      EXPECT_NE(log.find(c.trace), std::wstring::npos) << c.name << ": " << testing::PrintToString(log);
      EXPECT_TRUE(emu().Objects(slot_).empty()) << c.name;
    } else {
      // A failure of all three is not traced.
      EXPECT_EQ(log.find(L"formated"), std::wstring::npos) << c.name;
      ExpectUnchanged(slot_, c.name);
    }
    EXPECT_EQ(emu().Objects(other_).size(), 3u) << c.name << ": the other token";
  }
}

TEST_F(FormatTest, WithoutListOrFormatFunctionNothingIsFormatted) {
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"list answers non-zero", Fault::AuxListFails},
      {"null list", Fault::AuxListNull},
      {"NULL format entry", Fault::AuxFormatEntryNull},
  };
  for (const auto& c : cases) {
    ResetTokens();
    emu().SetFault(c.fault, CKR_DEVICE_ERROR);
    ASSERT_TRUE(DebugLogFile::Create());

    EXPECT_EQ(Format(slot_), TESSEL_FORMAT_NO_AUX_LIST) << c.name;

    EXPECT_TRUE(emu().FormatJournal().empty()) << c.name;
    ExpectUnchanged(slot_, c.name);
    // The start of the trace line, and nothing after it.
    const std::wstring log = DebugLogFile::Text();
    const std::wstring start = L" TesselFormatToken: ... ";
    ASSERT_GE(log.size(), start.size()) << c.name;
    EXPECT_EQ(log.substr(log.size() - start.size()), start) << c.name << ": " << testing::PrintToString(log);
  }
}

TEST_F(FormatTest, NullTokenCallsNothing) {
  EXPECT_EQ(TesselFormatToken(nullptr), TESSEL_FORMAT_NO_TOKEN);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselFormatToken: ... , ERROR, bad first parameter, parameter is empty"))
      << testing::PrintToString(DebugLogFile::Text());
  EXPECT_TRUE(emu().FormatJournal().empty());
}

// The x86 block is fixed by the header's static_asserts; the block of this build is checked
// here by the emulator's library, which reads it by byte offsets of its own and refuses any
// block whose fixed bytes, null address or zero tail are out of place.
TEST_F(FormatTest, VendorLibraryReadsTheBlockOfThisBuild) {
  static_assert(sizeof(VendorFormatParam) == (sizeof(void*) == 8 ? 59 : 43), "block of this build");
  ASSERT_EQ(Format(slot_), TESSEL_FORMAT_OK);
  const auto calls = emu().FormatJournal();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rv, 0u);
  EXPECT_EQ(calls[0].label, "Tessel4200flex");
  EXPECT_EQ(calls[0].process, GetCurrentProcessId());
  EXPECT_EQ(Label(slot_), Padded("Tessel4200flex", 32));
}

TEST_F(FormatTest, FormatErasesTheTokenAndSetsLabelAndPins) {
  // The slot is found as the token page finds it: by serial number in a listing of the store.
  uint32_t slot = 0;
  {
    TesselTokenInfo* tokens = nullptr;
    ASSERT_EQ(TesselGetTokensInfo(&tokens, 0, nullptr), TESSEL_OK);
    for (auto* t = tokens; t != nullptr; t = t->Next) {
      if (std::wstring(t->SerialNumber) == L"TS00000000000001") slot = t->SlotId;
    }
    TesselClearTokensInfo(&tokens);
  }
  ASSERT_EQ(slot, slot_);
  uint32_t freePublic = 0, freePrivate = 0;
  ASSERT_TRUE(emu().FreeMemory(slot, &freePublic, &freePrivate));
  ASSERT_LT(freePrivate, 32768u);

  ASSERT_EQ(Format(slot), TESSEL_FORMAT_OK);

  EXPECT_TRUE(emu().Objects(slot).empty());
  ASSERT_TRUE(emu().FreeMemory(slot, &freePublic, &freePrivate));
  EXPECT_EQ(freePublic, 32768u);
  EXPECT_EQ(freePrivate, 32768u);
  EXPECT_EQ(Label(slot), Padded("Tessel4200flex", 32));
  EXPECT_EQ(Login(slot, CKU_USER, kFormatPin2Default), CKR_OK);
  EXPECT_EQ(Login(slot, CKU_USER, kOldUserPin), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(slot, CKU_SO, kFormatPin1Default), CKR_OK);
  EXPECT_EQ(Login(slot, CKU_SO, kOldSoPin), CKR_PIN_INCORRECT);
  // The other token keeps everything.
  EXPECT_EQ(emu().Objects(other_).size(), 3u);
  EXPECT_EQ(Label(other_), Padded("Old label", 32));
  EXPECT_EQ(Login(other_, CKU_USER, kOldUserPin), CKR_OK);

  // The store lists the formatted token again, empty.
  TesselTokenInfo* tokens = nullptr;
  ASSERT_EQ(TesselGetTokensInfo(&tokens, 0, nullptr), TESSEL_OK);
  size_t listed = 0;
  for (auto* t = tokens; t != nullptr; t = t->Next) {
    if (t->SlotId != slot) continue;
    ++listed;
    EXPECT_EQ(t->FreePublicMemory, t->TotalPublicMemory);
    EXPECT_EQ(t->FreePrivateMemory, t->TotalPrivateMemory);
  }
  TesselClearTokensInfo(&tokens);
  EXPECT_EQ(listed, 1u);
}

TEST_F(FormatTest, RefusedWhileThePkcs11LibraryIsLoaded) {
  struct Case {
    const char* name;
    bool storeKeepsLibrary;  // else only this program's own reference holds it
  };
  const Case cases[] = {{"loaded by the store", true}, {"held by the program", false}};
  for (const auto& c : cases) {
    ResetTokens();
    TesselTokenInfo token{};
    token.SlotId = slot_;
    if (c.storeKeepsLibrary) {
      ASSERT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_OK) << c.name;
      emu().Unload();
    } else {
      TesselUnLoadTokenDll();
    }
    ASSERT_NE(GetModuleHandleW(tokenemu::EmulatorFileName()), nullptr) << c.name;

    EXPECT_EQ(TesselFormatToken(&token), static_cast<int32_t>(tokenemu::kFormatRefusedWhileLoaded)) << c.name;

    TesselUnLoadTokenDll();
    const auto calls = emu().FormatJournal();
    EXPECT_EQ(calls.size(), 3u) << c.name;
    for (const auto& call : calls) EXPECT_EQ(call.rv, tokenemu::kFormatRefusedWhileLoaded) << c.name;
    ExpectUnchanged(slot_, c.name);
  }
}

TEST_F(FormatTest, PinsComeFromTheSettingsAndNeverReachTheLog) {
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    std::string soPin, userPin;  // as the token gets them (code page 1251)
  };
  const Case cases[] = {
      {"defaults", {}, "wixnul", "6083"},
      {"both set",
       {{kFormatPin1Setting, REG_SZ, L"Zq7SoWipe"}, {kFormatPin2Setting, REG_SZ, L"Uq4UserWipe"}},
       "Zq7SoWipe",
       "Uq4UserWipe"},
      {"only the second set", {{kFormatPin2Setting, REG_SZ, L"Wq9Wipe"}}, "wixnul", "Wq9Wipe"},
      {"empty text and a number", {{kFormatPin1Setting, REG_SZ, L""}, {kFormatPin2Setting, REG_DWORD, L""}},
       "wixnul", "6083"},
      {"64-bit view only",
       {{kFormatPin1Setting, REG_SZ, L"Vq1SoWipe", true}, {kFormatPin2Setting, REG_SZ, L"Vq2UsWipe", true}},
       "wixnul", "6083"},
      {"Cyrillic text", {{kFormatPin2Setting, REG_SZ, L"Пароль7"}}, "wixnul", tessel_test::ToCp1251(L"Пароль7")},
  };
  for (const auto& c : cases) {
    ResetTokens();
    DeleteSettings();
    for (const auto& s : c.settings) {
      WriteSetting(s);
      if (!s.text.empty()) Secret(tessel_test::ToCp1251(s.text));
    }

    ASSERT_EQ(Format(slot_), TESSEL_FORMAT_OK) << c.name;

    EXPECT_EQ(Login(slot_, CKU_SO, c.soPin), CKR_OK) << c.name;
    EXPECT_EQ(Login(slot_, CKU_USER, c.userPin), CKR_OK) << c.name;
    // The copies of the PINs went back to the pool wiped.
    for (const auto& s : c.settings) {
      if (!s.text.empty()) {
        EXPECT_FALSE(PoolHolds(tessel_test::ToCp1251(s.text))) << c.name;
      }
    }
    EXPECT_FALSE(PoolHolds(std::string("wixnul"))) << c.name;
  }
}

// Code page 1251 has no form for an ideograph or for 'ü': such a setting would reach the token with
// '?' in its place, a PIN nobody typed. It is not taken, and the log says so by the setting's name.
TEST_F(FormatTest, PinSettingsOutsideCodePage1251GiveTheDefault) {
  const std::wstring ideograph = L"Zq8Ideo\u6F22Wipe";
  const std::wstring umlaut = L"Zq9Umla\u00FCtWipe";
  const std::wstring notTaken1 = L", warning, setting FormatPin1 is not taken (not code page 1251 text), default used";
  const std::wstring notTaken2 = L", warning, setting FormatPin2 is not taken (not code page 1251 text), default used";
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    std::string soPin, userPin;
    std::vector<std::wstring> traces;  // after " TesselFormatToken: ... ", in this order
  };
  const Case cases[] = {
      {"an ideograph in the second", {{kFormatPin2Setting, REG_SZ, ideograph}}, "wixnul", "6083", {notTaken2}},
      {"a letter without a form in the first", {{kFormatPin1Setting, REG_SZ, umlaut}}, "wixnul", "6083", {notTaken1}},
      {"both, beside a Cyrillic one that is taken",
       {{kFormatPin1Setting, REG_SZ, umlaut}, {kFormatPin2Setting, REG_SZ, L"Пароль8"}},
       "wixnul",
       tessel_test::ToCp1251(L"Пароль8"),
       {notTaken1}},
      {"both outside", {{kFormatPin1Setting, REG_SZ, ideograph}, {kFormatPin2Setting, REG_SZ, umlaut}}, "wixnul",
       "6083", {notTaken1, notTaken2}},
  };
  for (const auto& c : cases) {
    ResetTokens();
    DeleteSettings();
    for (const auto& s : c.settings) {
      WriteSetting(s);
      Secret(tessel_test::ToCp1251(s.text));
    }
    ASSERT_TRUE(DebugLogFile::Create());

    ASSERT_EQ(Format(slot_), TESSEL_FORMAT_OK) << c.name;

    EXPECT_EQ(Login(slot_, CKU_SO, c.soPin), CKR_OK) << c.name;
    EXPECT_EQ(Login(slot_, CKU_USER, c.userPin), CKR_OK) << c.name;
    std::wstring expected = L" TesselFormatToken: ... ";
    for (const auto& trace : c.traces) expected += trace;
    expected += L" ok, formated for I!";
    const std::wstring log = DebugLogFile::Text();
    EXPECT_NE(log.find(expected), std::wstring::npos) << c.name << ": " << testing::PrintToString(log);
    // Nothing of a value that was not taken reaches the log or stays in the pool.
    for (const wchar_t* part : {L"Zq8Ideo", L"Zq9Umla"}) {
      EXPECT_EQ(log.find(part), std::wstring::npos) << c.name;
      EXPECT_FALSE(PoolHolds(tessel_test::ToCp1251(part))) << c.name;
    }
  }
}

// A setting of the longest length is handed to the vendor as it is (the emulator, which takes
// 16 characters at most, refuses it), one character more gives the default.
TEST_F(FormatTest, PinSettingsUpToTheLongestLengthAreTaken) {
  struct Case {
    const char* name;
    size_t length;
    bool formatted;  // true: the defaults went to the token
  };
  const Case cases[] = {
      {"the longest setting", kTesselSettingMaxChars, false},
      {"one character more", kTesselSettingMaxChars + 1, true},
  };
  for (const auto& c : cases) {
    ResetTokens();
    DeleteSettings();
    const std::wstring pin(c.length, L'q');
    WriteSetting({kFormatPin1Setting, REG_SZ, pin});
    Secret(std::string(c.length, 'q'));
    EXPECT_EQ(Format(slot_) == TESSEL_FORMAT_OK, c.formatted) << c.name;
    if (c.formatted) {
      EXPECT_EQ(Login(slot_, CKU_SO, "wixnul"), CKR_OK) << c.name;
    }
  }
}

}  // namespace
