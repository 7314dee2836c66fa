// The emulator's auxiliary library: the function list and its faults, the format block as it
// reads it (built here byte by byte), its answers, what a format does to the token, and the
// journal of the format calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "containerobjects.h"
#include "emu_fixture.h"
#include "testfiles.h"
#include "tokenemu_client.h"

namespace emu_test {
namespace {

using tokenemu::Fault;

using FormatFn = uint32_t(__cdecl*)(uint32_t slotId, const void* block);
#pragma pack(push, 1)
// Packed so the format pointer follows the two version bytes with no padding, matching the list
// the library hands out.
struct AuxList {
  uint8_t version[2];
  FormatFn format;
};
#pragma pack(pop)
using GetListFn = uint32_t(__cdecl*)(AuxList** list);

// The format block of this program's architecture, byte by byte: every address as wide as a
// pointer, everything else as in the vendor's 43-byte layout.
constexpr size_t kAddress = sizeof(void*);
// The address after the label must stay zero; setting one byte of it is the "reserved address set"
// case.
constexpr size_t kNullAt = 2 + kAddress;
// Four addresses follow the two leading bytes: label, reserved, first PIN, second PIN. The four
// fixed bytes, then value1 and value2 (four bytes each), then a tail of 13 zero bytes come after
// them. With 4-byte pointers kSize is 2 + 16 + 12 + 13 = 43; with 8-byte pointers it is 59.
constexpr size_t kFixedAt = 2 + 4 * kAddress;
constexpr size_t kSize = kFixedAt + 12 + 13;

// The block holds the addresses of these strings, so they must stay alive, and unchanged, until
// the format call has returned.
struct BlockTexts {
  std::string label = "Tessel4200flex";
  std::string pin1 = "So4Pin";
  std::string pin2 = "User";
};

// Every byte not set here stays zero, including the reserved address and the whole tail. Values
// are stored little-endian, for example 5000 as 88 13 00 00.
std::vector<unsigned char> Block(const BlockTexts& texts, uint32_t value1, uint32_t value2) {
  std::vector<unsigned char> b(kSize, 0);
  auto address = [&](size_t at, const std::string& text) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(text.c_str());
    std::memcpy(&b[at], &a, kAddress);
  };
  auto u32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  // The second of these two bytes is the one the "marker byte" case clears.
  b[0] = b[1] = 1;
  address(2, texts.label);
  address(2 + 2 * kAddress, texts.pin1);
  address(2 + 3 * kAddress, texts.pin2);
  b[kFixedAt] = b[kFixedAt + 1] = b[kFixedAt + 2] = 6;
  b[kFixedAt + 3] = 9;
  u32(kFixedAt + 4, value1);
  u32(kFixedAt + 8, value2);
  return b;
}

class AuxTest : public ::testing::Test {
 protected:
  // Every test points TESSEL_EMU_STATE at the test state path before it loads the auxiliary
  // library, so the library and the client use the same state file.
  void SetUp() override {
    CreateDirectoryW(kStateFolder, nullptr);
    SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kStatePath);
    aux_ = LoadLibraryW((tessel_test::ProgramFolder() + L"\\" + tokenemu::AuxFileName()).c_str());
    ASSERT_NE(aux_, nullptr) << "auxiliary library not beside the test program";
    getList_ = reinterpret_cast<GetListFn>(reinterpret_cast<void*>(GetProcAddress(aux_, "E_GetAuxFunctionList")));
    ASSERT_NE(getList_, nullptr);
    ASSERT_TRUE(emu().ok());
    ResetToken();
  }

  void TearDown() override {
    emu().Reset();
    FreeLibrary(aux_);
  }

 public:
  // Helpers are public so that tables of cases can call them.
  static tokenemu::Emulator& emu() { return tokenemu::Emulator::Instance(); }

  // Each case starts from a reset emulator with one token and two objects. The failure checks
  // later expect exactly these two objects and a user login with "1234", as this setup leaves it.
  void ResetToken() {
    emu().Reset();
    tokenemu::TokenSetup setup;
    setup.label = "Old label";
    slot_ = emu().AddToken(setup);
    ASSERT_NE(slot_, 0u);
    ASSERT_NE(emu().AddObject(slot_, tessel_test::FolderObject(L"c1")), 0u);
    ASSERT_NE(emu().AddObject(slot_, tessel_test::FileObject(L"c1", L"primary.key", "key", true)), 0u);
  }

  // Formats with the emulator's PKCS#11 library unloaded, as the vendor's format needs it.
  uint32_t Format(uint32_t slot, const std::vector<unsigned char>& block) {
    // The PKCS#11 library is unloaded before each format; Login loads it again through emu().ok().
    emu().Unload();
    AuxList* list = nullptr;
    // 0xFFFFFFFF stands apart from the return codes the tests expect, so a missing list or format
    // entry fails the comparison.
    if (getList_(&list) != 0 || list == nullptr || list->format == nullptr) return 0xFFFFFFFFu;
    return list->format(slot, block.data());
  }

  // Uses its own session and logs in once. C_Finalize is called only when this call's C_Initialize
  // succeeded, so a library that was already initialised stays so. CKR_GENERAL_ERROR means the
  // library could not be reached.
  CK_RV Login(CK_USER_TYPE user, const std::string& pin) {
    CK_FUNCTION_LIST* f = emu().ok() ? FunctionListOf(GetModuleHandleW(tokenemu::EmulatorFileName())) : nullptr;
    if (f == nullptr) return CKR_GENERAL_ERROR;
    const CK_RV initialized = f->C_Initialize(nullptr);
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = f->C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
    if (rv == CKR_OK) {
      rv = f->C_Login(s, user, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
      f->C_CloseSession(s);
    }
    if (initialized == CKR_OK) f->C_Finalize(nullptr);
    return rv;
  }

  HMODULE aux_ = nullptr;
  GetListFn getList_ = nullptr;
  uint32_t slot_ = 0;
};

TEST_F(AuxTest, ListAndItsFaults) {
  struct Case {
    const char* name;
    Fault fault;
    uint32_t rv;
    bool list, format;  // a list handed out, with a format entry
  };
  const Case cases[] = {
      {"no fault", Fault::None, CKR_OK, true, true},
      {"answers non-zero", Fault::AuxListFails, CKR_DEVICE_ERROR, true, true},
      {"null list", Fault::AuxListNull, CKR_OK, false, false},
      {"NULL format entry", Fault::AuxFormatEntryNull, CKR_OK, true, false},
  };
  for (const auto& c : cases) {
    emu().ClearFaults();
    if (c.fault != Fault::None) emu().SetFault(c.fault, CKR_DEVICE_ERROR);
    // A non-null dummy, so a null after the call shows that the library wrote null itself.
    AuxList* list = reinterpret_cast<AuxList*>(1);
    EXPECT_EQ(getList_(&list), c.rv) << c.name;
    EXPECT_EQ(list != nullptr, c.list) << c.name;
    if (list != nullptr) {
      EXPECT_EQ(list->format != nullptr, c.format) << c.name;
    }
  }
  // A null out-pointer is rejected before any fault is consulted.
  EXPECT_EQ(getList_(nullptr), static_cast<uint32_t>(CKR_ARGUMENTS_BAD));

  // An after-count lets that many calls through first.
  emu().SetFault(Fault::AuxListNull, 0, tokenemu::kAnySlot, 1);
  AuxList* list = nullptr;
  EXPECT_EQ(getList_(&list), 0u);
  EXPECT_NE(list, nullptr);
  EXPECT_EQ(getList_(&list), 0u);
  EXPECT_EQ(list, nullptr);
}

TEST_F(AuxTest, FormatReadsTheBlockAndAnswers) {
  struct Case {
    const char* name;
    std::function<void(BlockTexts&)> texts;
    uint32_t value1, value2;
    std::function<void(std::vector<unsigned char>&)> spoil;
    std::function<void(AuxTest&, uint32_t*)> slot;
    uint32_t rv;
    bool pinsRead;  // the block was read as far as the PIN texts
  };
  const auto none = [](std::vector<unsigned char>&) {};
  const auto same = [](BlockTexts&) {};
  const auto ownSlot = [](AuxTest&, uint32_t*) {};
  const Case cases[] = {
      {"in the layout", same, 24000, 5000, none, ownSlot, CKR_OK, true},
      {"second attempt", same, 9500, 43000, none, ownSlot, CKR_OK, true},
      {"third attempt", same, 9000, 15000, none, ownSlot, CKR_OK, true},
      {"unknown values", same, 24000, 15000, none, ownSlot, CKR_ARGUMENTS_BAD, true},
      {"marker byte", same, 24000, 5000, [](std::vector<unsigned char>& b) { b[1] = 0; }, ownSlot, CKR_ARGUMENTS_BAD,
       false},
      {"reserved address set", same, 24000, 5000, [](std::vector<unsigned char>& b) { b[kNullAt] = 1; }, ownSlot,
       CKR_ARGUMENTS_BAD, false},
      {"fixed bytes", same, 24000, 5000, [](std::vector<unsigned char>& b) { b[kFixedAt + 3] = 6; }, ownSlot,
       CKR_ARGUMENTS_BAD, false},
      {"tail", same, 24000, 5000, [](std::vector<unsigned char>& b) { b[kSize - 1] = 1; }, ownSlot,
       CKR_ARGUMENTS_BAD, false},
      {"label of 33 bytes", [](BlockTexts& t) { t.label = std::string(33, 'L'); }, 24000, 5000, none, ownSlot,
       CKR_ARGUMENTS_BAD, true},
      {"PIN of 3 bytes", [](BlockTexts& t) { t.pin2 = "123"; }, 24000, 5000, none, ownSlot, CKR_PIN_LEN_RANGE, true},
      {"PIN of 17 bytes", [](BlockTexts& t) { t.pin1 = std::string(17, 'p'); }, 24000, 5000, none, ownSlot,
       CKR_PIN_LEN_RANGE, true},
      {"token pulled out", same, 24000, 5000, none, [](AuxTest& t, uint32_t*) { t.emu().RemoveToken(t.slot_); },
       CKR_TOKEN_NOT_PRESENT, true},
      {"no such slot", same, 24000, 5000, none, [](AuxTest&, uint32_t* slot) { *slot = 77; }, CKR_SLOT_ID_INVALID,
       true},
  };
  // ResetToken resets the emulator before each case, so each case's format journal holds exactly
  // the one call made here.
  for (const auto& c : cases) {
    ResetToken();
    BlockTexts texts;
    c.texts(texts);
    std::vector<unsigned char> block = Block(texts, c.value1, c.value2);
    c.spoil(block);
    uint32_t slot = slot_;
    // The slot hook either leaves the token's own slot, removes its token, or replaces the slot ID
    // with one that does not exist.
    c.slot(*this, &slot);

    EXPECT_EQ(Format(slot, block), c.rv) << c.name;

    const auto calls = emu().FormatJournal();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].slot, slot) << c.name;
    EXPECT_EQ(calls[0].value1, c.value1) << c.name;
    EXPECT_EQ(calls[0].value2, c.value2) << c.name;
    EXPECT_EQ(calls[0].rv, c.rv) << c.name;
    // The block as it was passed, byte for byte, and the PIN texts it pointed to, each in its place.
    EXPECT_EQ(calls[0].block, std::string(block.begin(), block.end())) << c.name;
    if (c.pinsRead) {
      EXPECT_TRUE(emu().PinIs(calls[0].firstPin, texts.pin1)) << c.name;
      EXPECT_TRUE(emu().PinIs(calls[0].secondPin, texts.pin2)) << c.name;
      EXPECT_FALSE(emu().PinIs(calls[0].firstPin, texts.pin2)) << c.name;
      EXPECT_FALSE(emu().PinIs(calls[0].secondPin, texts.pin1)) << c.name;
      EXPECT_FALSE(emu().PinIs(calls[0].secondPin, texts.pin2 + "0")) << c.name;
    } else {
      EXPECT_TRUE(calls[0].firstPin.hash.empty() && calls[0].secondPin.hash.empty()) << c.name;
      EXPECT_FALSE(emu().PinIs(calls[0].firstPin, texts.pin1)) << c.name;
    }
    // A good format removes every object, sets the label blank-padded to 32 bytes, and sets the
    // first text as the SO PIN and the second as the user PIN, so the old "1234" is refused.
    if (c.rv == CKR_OK) {
      EXPECT_EQ(calls[0].label, "Tessel4200flex") << c.name;
      EXPECT_TRUE(emu().Objects(slot_).empty()) << c.name;
      ASSERT_EQ(emu().Tokens().size(), 1u) << c.name;
      EXPECT_EQ(emu().Tokens()[0].label, "Tessel4200flex                  ") << c.name;
      // The first PIN text is the SO PIN, the second the user PIN.
      EXPECT_EQ(Login(CKU_SO, texts.pin1), CKR_OK) << c.name;
      EXPECT_EQ(Login(CKU_USER, texts.pin2), CKR_OK) << c.name;
      EXPECT_EQ(Login(CKU_USER, "1234"), CKR_PIN_INCORRECT) << c.name;
    } else if (c.rv != CKR_TOKEN_NOT_PRESENT) {
      EXPECT_EQ(emu().Objects(slot_).size(), 2u) << c.name;
      EXPECT_EQ(Login(CKU_USER, "1234"), CKR_OK) << c.name;
    }
  }
}

TEST_F(AuxTest, FormatAcceptsOnlyTheAttemptItIsTold) {
  const uint32_t other = emu().AddToken(tokenemu::TokenSetup());
  const BlockTexts texts;
  const std::vector<unsigned char> blocks[] = {Block(texts, 24000, 5000), Block(texts, 9500, 43000),
                                               Block(texts, 9000, 15000)};
  // An accepted value of 0 matches no attempt, so every block fails; values 1 to 3 accept only the
  // block at that position in `blocks`.
  for (uint32_t accepted = 0; accepted <= 3; ++accepted) {
    for (uint32_t attempt = 1; attempt <= 3; ++attempt) {
      emu().ClearFaults();
      emu().SetFault(Fault::FormatAcceptsOnly, CKR_FUNCTION_FAILED, slot_, accepted);
      const uint32_t want = attempt == accepted ? CKR_OK : CKR_FUNCTION_FAILED;
      EXPECT_EQ(Format(slot_, blocks[attempt - 1]), want) << "accepts " << accepted << ", attempt " << attempt;
    }
  }
  // A fault of one slot leaves the others alone.
  EXPECT_EQ(Format(other, blocks[1]), static_cast<uint32_t>(CKR_OK));
}

// The journal places each format among the PKCS#11 calls of every process (a caller's C_Finalize
// before its format shows), and keeps the PINs only as digests: the journal file holds neither
// their text nor its hex form.
TEST_F(AuxTest, FormatJournalPlacesTheCallAndKeepsNoPin) {
  BlockTexts texts;
  texts.pin1 = "SoKeptOutOfJrnl1";
  texts.pin2 = "UserKeptOutJrnl2";
  EXPECT_EQ(Login(CKU_USER, "1234"), CKR_OK);
  // The count is taken after Login's C_Finalize, so callsBefore must equal it exactly and that
  // C_Finalize is the last entry before the format.
  const size_t before = emu().SharedJournal().size();
  ASSERT_GT(before, 0u);
  ASSERT_EQ(Format(slot_, Block(texts, 24000, 5000)), static_cast<uint32_t>(CKR_OK));
  EXPECT_EQ(Login(CKU_USER, texts.pin2), CKR_OK);
  const size_t between = emu().SharedJournal().size();
  ASSERT_GT(between, before);
  // The values 1 and 2 are not any of the accepted pairs, yet the call is still journaled with its
  // place among the calls.
  EXPECT_EQ(Format(slot_, Block(texts, 1, 2)), static_cast<uint32_t>(CKR_ARGUMENTS_BAD));

  const auto calls = emu().FormatJournal();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].callsBefore, before);
  EXPECT_EQ(calls[1].callsBefore, between);
  EXPECT_EQ(emu().SharedJournal()[before - 1].call, "C_Finalize");

  std::string journal;
  // The raw journal file is read byte by byte; the PIN texts must appear in it neither as plain
  // text nor in hex form.
  for (unsigned char c : tessel_test::ReadFileBytes(std::wstring(kStatePath) + L".formats")) journal += c;
  ASSERT_FALSE(journal.empty());
  for (const std::string& pin : {texts.pin1, texts.pin2}) {
    EXPECT_EQ(journal.find(pin), std::string::npos) << pin;
    EXPECT_EQ(journal.find(tessel_test::HexText(pin)), std::string::npos) << pin;
  }
}

}  // namespace
}  // namespace emu_test
