// Listing the tokens present: what each node holds, which token the context gets, and the
// failures of the vendor library along the way.
#include <gtest/gtest.h>

#include <string>

#include "debuglogfile.h"
#include "storefixture.h"
#include "tesselstore.h"

namespace {

using store_test::MakeContext;
using tessel_test::DebugLogFile;

// Return code used below to make token info and session opening fail on chosen slots.
constexpr uint32_t kCkrGeneralError = 0x5;

using store_test::TokenList;

// The fixture starts with one token in slot_ with serial TS00000000000001, as the tests below rely
// on.
class TokenListTest : public store_test::StoreTest {};

// Each node copies the model, serial, versions, flags and memory sizes its token reports. Free
// memory must equal the emulator's own count. With a second argument of 0, each node keeps an open
// session.
TEST_F(TokenListTest, NodeHoldsWhatTheTokenReportsAndOneSessionPerToken) {
  tokenemu::TokenSetup second;
  second.model = "Tessel4300";
  second.serial = "TS00000000000002";
  second.hardwareMajor = 5;
  second.hardwareMinor = 1;
  second.firmwareMajor = 2;
  second.firmwareMinor = 7;
  second.flags = 0x40D;
  second.totalPublicMemory = 4096;
  second.totalPrivateMemory = 2048;
  const uint32_t secondSlot = emu().AddToken(second);

  TokenList list;
  // A null context only builds the list and picks no current token.
  ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, nullptr), TESSEL_OK);
  ASSERT_EQ(list.Size(), 2u);
  const TesselTokenInfo* first = list.At(0);
  const TesselTokenInfo* token = list.At(1);
  EXPECT_EQ(first->SlotId, slot_);
  EXPECT_EQ(std::wstring(first->SerialNumber), L"TS00000000000001");
  EXPECT_EQ(token->SlotId, secondSlot);
  EXPECT_EQ(std::wstring(token->Model), L"Tessel4300");
  EXPECT_EQ(std::wstring(token->SerialNumber), L"TS00000000000002");
  EXPECT_EQ(token->HardwareVersion.major, 5);
  EXPECT_EQ(token->HardwareVersion.minor, 1);
  EXPECT_EQ(token->FirmwareVersion.major, 2);
  EXPECT_EQ(token->FirmwareVersion.minor, 7);
  EXPECT_EQ(token->TokenFlags, 0x40Du);
  EXPECT_EQ(token->TotalPublicMemory, 4096u);
  EXPECT_EQ(token->TotalPrivateMemory, 2048u);
  uint32_t freePublic = 0, freePrivate = 0;
  ASSERT_TRUE(emu().FreeMemory(secondSlot, &freePublic, &freePrivate));
  EXPECT_EQ(token->FreePublicMemory, freePublic);
  EXPECT_EQ(token->FreePrivateMemory, freePrivate);
  // Objects stays null until TesselGetObjectsInfo fills it.
  EXPECT_EQ(token->Objects, nullptr);
  EXPECT_NE(first->SessionHandle, 0u);
  EXPECT_NE(token->SessionHandle, 0u);
  EXPECT_EQ(emu().OpenSessionCount(), 2u);

  // Clearing closes every node's session and nulls the head. One "cleared" line is logged per
  // node, two here.
  TesselClearTokensInfo(&list.head);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(emu().OpenSessionCount(), 0u);
  const std::wstring log = DebugLogFile::Text();
  EXPECT_NE(log.find(L" TesselGetTokensInfo: \t Model                 = Tessel4300\n"), std::wstring::npos) << log;
  EXPECT_NE(log.find(L" TesselGetTokensInfo: \t SerialNumber          = TS00000000000002\n"), std::wstring::npos);
  EXPECT_EQ(DebugLogFile::Count(L" TesselGetTokensInfo: Connect to token Successfully!"), 2u);
  EXPECT_EQ(DebugLogFile::Count(L" TesselClearTokensInfo: some one token info cleared"), 2u);
  EXPECT_NE(log.find(L" TesselClearTokensInfo: ok, cleared"), std::wstring::npos);
}

// The model has only its trailing blanks removed; inner and leading blanks stay. A model of
// sixteen blanks comes out as one blank, not an empty string.
TEST_F(TokenListTest, ModelLosesTrailingBlanksOnly) {
  const struct {
    const char* name;
    std::string model;
    std::wstring expected;
  } cases[] = {
      {"three letters", "ABC", L"ABC"},
      {"inner blank kept", "Tessel 4200", L"Tessel 4200"},
      {"all sixteen used", "ABCDEFGHIJKLMNOP", L"ABCDEFGHIJKLMNOP"},
      {"sixteen blanks", std::string(16, ' '), L" "},
      {"leading blank", " X", L" X"},
  };
  for (const auto& c : cases) {
    // Reset removes the default token, so the list holds only the token set up here.
    emu().Reset();
    tokenemu::TokenSetup setup;
    setup.model = c.model;
    emu().AddToken(setup);
    TokenList list;
    ASSERT_EQ(TesselGetTokensInfo(&list.head, 1, nullptr), TESSEL_OK) << c.name;
    ASSERT_EQ(list.Size(), 1u) << c.name;
    EXPECT_EQ(std::wstring(list.head->Model), c.expected) << c.name;
  }
}

// The serial keeps its trailing blanks. The wanted serial must match all of it, case included. A
// match sets TokenVersion to the hardware major version, 7 here. A miss leaves CurrentToken null
// and TokenVersion 0.
TEST_F(TokenListTest, SerialNumberKeepsItsBlanksAndMustMatchExactly) {
  emu().Reset();
  tokenemu::TokenSetup setup;
  setup.serial = "AB12            ";
  setup.hardwareMajor = 7;
  emu().AddToken(setup);
  const struct {
    const wchar_t* wanted;
    bool matches;
  } cases[] = {
      {L"AB12            ", true},
      {L"AB12", false},
      {L"ab12            ", false},
      {L"AB12             ", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    // A new context per case means CurrentToken and TokenVersion start fresh each time.
    auto context = MakeContext(c.wanted);
    TokenList list;
    ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(std::wstring(list.head->SerialNumber), L"AB12            ");
    EXPECT_EQ(context->CurrentToken, c.matches ? list.head : nullptr) << "wanted \"" << testing::PrintToString(c.wanted);
    EXPECT_EQ(context->TokenVersion, c.matches ? 7 : 0) << testing::PrintToString(c.wanted);
  }
}

// Two tokens share the context's serial, and both matches are logged. The later node becomes
// CurrentToken, and its hardware major version, 9, becomes TokenVersion.
TEST_F(TokenListTest, LastMatchingTokenWinsAndGivesTheTokenVersion) {
  tokenemu::TokenSetup twin;
  twin.serial = store_test::kSerial;
  twin.hardwareMajor = 9;
  emu().AddToken(twin);
  auto context = MakeContext();
  TokenList list;
  ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(context->CurrentToken, list.At(1));
  EXPECT_EQ(context->TokenVersion, 9);
  EXPECT_EQ(DebugLogFile::Count(L" TesselGetTokensInfo: Определен заказанный токен для vbl считывателя!!!"), 2u);
}

// A second argument of 1 still keeps each node's slot id, but each session is opened and closed
// once, so every handle is 0 and none stays open. CurrentToken is still chosen.
TEST_F(TokenListTest, CloseAtOnceKeepsSlotsAndLeavesNoSession) {
  tokenemu::TokenSetup second;
  second.serial = "TS00000000000002";
  const uint32_t secondSlot = emu().AddToken(second);
  auto context = MakeContext();
  TokenList list;
  ASSERT_EQ(TesselGetTokensInfo(&list.head, 1, context.get()), TESSEL_OK);
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.At(0)->SlotId, slot_);
  EXPECT_EQ(list.At(1)->SlotId, secondSlot);
  EXPECT_EQ(list.At(0)->SessionHandle, 0u);
  EXPECT_EQ(list.At(1)->SessionHandle, 0u);
  EXPECT_EQ(context->CurrentToken, list.At(0));
  EXPECT_EQ(emu().OpenSessionCount(), 0u);
  EXPECT_EQ(Calls("C_OpenSession"), 2u);
  EXPECT_EQ(Calls("C_CloseSession"), 2u);
}

// With no token the call succeeds with an empty list. A CurrentToken left over from before is
// reset to null, so the context does not point at a node outside this list.
TEST_F(TokenListTest, NoTokenGivesAnEmptyListAndNoCurrentToken) {
  ASSERT_TRUE(emu().RemoveToken(slot_));
  auto context = MakeContext();
  TesselTokenInfo stale{};
  context->CurrentToken = &stale;
  TokenList list;
  EXPECT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(context->CurrentToken, nullptr);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselGetTokensInfo: warning, can't connect to token for initialization, "
                                     L"make sure one USB Token has been inserted."));
}

// The head must be null on entry. A non-null head fails before C_GetSlotList and leaves the head,
// CurrentToken and TokenVersion unchanged. The journal is cleared so the count covers only this
// call.
TEST_F(TokenListTest, NonEmptyHeadIsRefusedWithoutTouchingAnything) {
  auto context = MakeContext();
  TesselTokenInfo existing{};
  TesselTokenInfo stale{};
  context->CurrentToken = &stale;
  context->TokenVersion = 3;
  TesselTokenInfo* head = &existing;
  emu().ClearJournal();
  EXPECT_EQ(TesselGetTokensInfo(&head, 0, context.get()), TESSEL_FAILURE);
  EXPECT_EQ(head, &existing);
  EXPECT_EQ(context->CurrentToken, &stale);
  EXPECT_EQ(context->TokenVersion, 3);
  EXPECT_EQ(Calls("C_GetSlotList"), 0u);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselGetTokensInfo: start...error, bad first parameter, parameter is not empty"));
}

// Failures of the slot listing are plain failures: the library's own codes 2 to 5 would read as
// "no PIN cached", "PIN refused", ... to the callers.
TEST_F(TokenListTest, SlotListFailuresGiveOneAndLogTheLibraryCode) {
  const struct {
    const char* name;
    tokenemu::Fault fault;
    uint32_t code;
    const wchar_t* logged;
  } cases[] = {
      {"count fails with 2", tokenemu::Fault::SlotListFails, 0x2,
       L"error, can't acquire the initialize information of token, rv = 2"},
      {"count fails with 3", tokenemu::Fault::SlotListFails, 0x3,
       L"error, can't acquire the initialize information of token, rv = 3"},
      {"token added between the calls", tokenemu::Fault::TokenAddedBetweenSlotLists, 0,
       L"error, can't acquire the information of token, rv = 336"},
      {"token pulled between the calls", tokenemu::Fault::TokenPulledBetweenSlotLists, 0,
       L"error, can't connect to token, make sure one USB Token has been inserted."},
  };
  for (const auto& c : cases) {
    emu().Reset();
    const uint32_t slot = emu().AddToken(tokenemu::TokenSetup());
    ASSERT_TRUE(DebugLogFile::Create());
    // The pulled-token fault is tied to the token's own slot; the others apply to any slot.
    emu().SetFault(c.fault, c.code, c.fault == tokenemu::Fault::TokenPulledBetweenSlotLists ? slot : tokenemu::kAnySlot);
    auto context = MakeContext();
    TokenList list;
    EXPECT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_FAILURE) << c.name;
    EXPECT_EQ(list.head, nullptr) << c.name;
    EXPECT_EQ(context->CurrentToken, nullptr) << c.name;
    EXPECT_TRUE(DebugLogFile::Contains(c.logged)) << c.name << ": " << testing::PrintToString(DebugLogFile::Text());
  }
}

// A failed token-info call for slot_ drops that token from the list. A failed session for the
// third token keeps its node with handle 0, and it still becomes CurrentToken by serial. Only the
// second token's session stays open.
TEST_F(TokenListTest, TokenWithoutInfoIsLeftOutAndTokenWithoutSessionKeepsItsSlot) {
  tokenemu::TokenSetup second;
  second.serial = "TS00000000000002";
  const uint32_t secondSlot = emu().AddToken(second);
  tokenemu::TokenSetup third;
  third.serial = "TS00000000000003";
  const uint32_t thirdSlot = emu().AddToken(third);
  emu().SetFault(tokenemu::Fault::TokenInfoFails, kCkrGeneralError, slot_);
  emu().SetFault(tokenemu::Fault::OpenSessionFails, kCkrGeneralError, thirdSlot);

  auto context = MakeContext(L"TS00000000000003");
  TokenList list;
  ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.At(0)->SlotId, secondSlot);
  EXPECT_NE(list.At(0)->SessionHandle, 0u);
  EXPECT_EQ(list.At(1)->SlotId, thirdSlot);
  EXPECT_EQ(list.At(1)->SessionHandle, 0u);
  EXPECT_EQ(context->CurrentToken, list.At(1));
  EXPECT_EQ(emu().OpenSessionCount(), 1u);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselGetTokensInfo:  Can't get token info"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselGetTokensInfo:  Can't Connect to token"));
}

// Clearing a null head succeeds and logs that there was nothing to clear.
TEST_F(TokenListTest, ClearingAnEmptyHead) {
  TesselTokenInfo* head = nullptr;
  EXPECT_EQ(TesselClearTokensInfo(&head), TESSEL_OK);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselClearTokensInfo: \n"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselClearTokensInfo: ok, but it was clear"));
}

// The sessions died with C_Finalize; the library may no longer be mapped at all.
TEST_F(TokenListTest, ClearingAfterUnloadDoesNotCallTheLibrary) {
  // After TesselUnLoadTokenDll returns 0, clearing still empties the list but calls no
  // C_CloseSession. The journal is cleared after the unload, so the count covers only the
  // clearing.
  TokenList list;
  ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, nullptr), TESSEL_OK);
  ASSERT_NE(list.head, nullptr);
  EXPECT_EQ(TesselUnLoadTokenDll(), 0);
  emu().ClearJournal();
  EXPECT_EQ(TesselClearTokensInfo(&list.head), TESSEL_OK);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(Calls("C_CloseSession"), 0u);
}

}  // namespace
