// Protection levels by file name, login with the cached PIN and its refusal memory, PIN change.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "debuglogfile.h"
#include "storefixture.h"
#include "tesselstore.h"

namespace {

using store_test::MakeContext;
using store_test::SetPin;
using store_test::TokenList;
using tessel_test::DebugLogFile;

// These three message boxes are each matched by text and caption together. A box with a matching
// caption but different text is not counted.
constexpr wchar_t kNoPinText[] = L"Отсутствует пин-код для токена!";
constexpr wchar_t kNoPinCaption[] = L"Ошибка 12.9";
constexpr wchar_t kRefusedText[] = L"Не верный пин-код!";
constexpr wchar_t kRefusedCaption[] = L"Ошибка 12.11";
constexpr wchar_t kVersionText[] = L"Неизвестная версия токена!";
constexpr wchar_t kVersionCaption[] = L"Ошибка 11.7";

class LoginTest : public store_test::StoreTest {
 protected:
  // A file access as the file operations make it: a fresh listing, then the access decision.
  int32_t Access(TesselContext* context, const wchar_t* fileName) {
    // The listing is what gives the context a current token with a session, as the ParameterErrors
    // cases that replace that token show. The list is local, so the tokens it holds last only for
    // this one access.
    TokenList list;
    EXPECT_EQ(TesselGetTokensInfo(&list.head, 0, context), TESSEL_OK);
    // In these tests the access decision returns TESSEL_OK, TESSEL_NO_PIN, TESSEL_PIN_REFUSED or
    // TESSEL_FAILURE. Callers compare that code directly.
    return TesselContextSetDeffensy(context, fileName);
  }
  // Only refused-PIN boxes are counted. Tests compare this number across several accesses to show
  // that a refusal is shown once and not repeated.
  size_t RefusedBoxes() const { return boxes_.Count(kRefusedText, kRefusedCaption); }
};

// Only the four exact lower-case names are private. A capital letter, an extra suffix, another
// digit or an empty name all give the public level.
TEST_F(LoginTest, LevelFollowsTheFileNameAndPrivateFilesNeedAPin) {
  const struct {
    const wchar_t* file;
    int32_t level;
  } cases[] = {
      {L"primary.key", TESSEL_LEVEL_PRIVATE}, {L"primary2.key", TESSEL_LEVEL_PRIVATE},
      {L"masks.key", TESSEL_LEVEL_PRIVATE},   {L"masks2.key", TESSEL_LEVEL_PRIVATE},
      {L"name.key", TESSEL_LEVEL_PUBLIC},     {L"header.key", TESSEL_LEVEL_PUBLIC},
      {L"Primary.key", TESSEL_LEVEL_PUBLIC},  {L"primary.key.bak", TESSEL_LEVEL_PUBLIC},
      {L"masks3.key", TESSEL_LEVEL_PUBLIC},   {L"", TESSEL_LEVEL_PUBLIC},
  };
  // Each case starts with cleared boxes, a new log file and a new context. This way the box and
  // log checks see only that case's output.
  for (const auto& c : cases) {
    boxes_.Clear();
    ASSERT_TRUE(DebugLogFile::Create());
    auto context = MakeContext();
    // No listing runs in this test, so the version is set by hand. ForcedLevelsHoldForOneAccess
    // shows that a context with an unset version fails the name-based decision.
    context->TokenVersion = 4;
    const bool isPrivate = c.level == TESSEL_LEVEL_PRIVATE;
    // No PIN is cached, so a private file fails with TESSEL_NO_PIN and a public file passes.
    EXPECT_EQ(TesselContextSetDeffensy(context.get(), c.file), isPrivate ? TESSEL_NO_PIN : TESSEL_OK)
        << testing::PrintToString(c.file);
    EXPECT_EQ(context->Deffensy, c.level) << testing::PrintToString(c.file);
    // A private file without a cached PIN shows exactly one box, the no-PIN one. A public file
    // shows none.
    EXPECT_EQ(boxes_.Count(kNoPinText, kNoPinCaption), isPrivate ? 1u : 0u) << testing::PrintToString(c.file);
    EXPECT_EQ(boxes_.Boxes().size(), isPrivate ? 1u : 0u) << testing::PrintToString(c.file);
    // The file name is logged for every case, including the empty one.
    EXPECT_TRUE(DebugLogFile::Contains(std::wstring(L" TesselContextSetDeffensy: Определяем уровень защиты для файла: ") +
                                       c.file))
        << testing::PrintToString(c.file);
    EXPECT_EQ(DebugLogFile::Contains(L" TesselContextSetDeffensy: Ошибка! Отсутствует пин-код для токена!"), isPrivate)
        << testing::PrintToString(c.file);
  }
  // No case caches a PIN, so the token is never asked to log in.
  EXPECT_EQ(Calls("C_Login"), 0u);
  // Each box is shown without an owner window and offers only an OK button.
  for (const auto& box : boxes_.Boxes()) {
    EXPECT_FALSE(box.hasOwner);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  }
}

// The tool forces a level for one access: the token version and the name are not looked at,
// and the next access decides by name again.
TEST_F(LoginTest, ForcedLevelsHoldForOneAccess) {
  // Each forced level turns into its plain level. Forced private still reports the missing PIN,
  // because the new context caches none.
  const struct {
    const char* name;
    int32_t forced;
    int32_t level;
    int32_t result;
    size_t noPinBoxes;
  } cases[] = {
      {"forced private", TESSEL_LEVEL_FORCED_PRIVATE, TESSEL_LEVEL_PRIVATE, TESSEL_NO_PIN, 1},
      {"forced public", TESSEL_LEVEL_FORCED_PUBLIC, TESSEL_LEVEL_PUBLIC, TESSEL_OK, 0},
  };
  for (const auto& c : cases) {
    boxes_.Clear();
    auto context = MakeContext();
    // The forced value is set on a fresh context whose token version was never set.
    context->Deffensy = c.forced;
    EXPECT_EQ(TesselContextSetDeffensy(context.get(), L"name.key"), c.result) << c.name;
    EXPECT_EQ(context->Deffensy, c.level) << c.name;
    EXPECT_EQ(boxes_.Count(kNoPinText, kNoPinCaption), c.noPinBoxes) << c.name;
    EXPECT_EQ(boxes_.Count(kVersionText, kVersionCaption), 0u) << c.name;

    // After the first access the forced value has been replaced by a plain level. The name
    // therefore decides again, which needs a known version, so the call fails and the level is
    // left unset.
    EXPECT_EQ(TesselContextSetDeffensy(context.get(), L"name.key"), TESSEL_FAILURE) << c.name;
    EXPECT_EQ(context->Deffensy, TESSEL_LEVEL_UNSET) << c.name;
    EXPECT_EQ(boxes_.Count(kVersionText, kVersionCaption), 1u) << c.name;
  }
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselContextSetDeffensy: Ошибка, неизвестная версия токена!"));
}

// A null context and a null file name each fail before any decision, and each writes its own log
// line.
TEST_F(LoginTest, ParameterErrors) {
  auto context = MakeContext();
  EXPECT_EQ(TesselContextSetDeffensy(nullptr, L"name.key"), TESSEL_FAILURE);
  EXPECT_EQ(TesselContextSetDeffensy(context.get(), nullptr), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselContextSetDeffensy: Ошибка параметра - контекст!"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselContextSetDeffensy: Ошибка параметра - наименование файла!"));

  // A zeroed token info has no session handle. It stands for a listed token without an open
  // session.
  TesselTokenInfo withoutSession{};
  const struct {
    const char* name;
    bool keepListedToken;
    TesselTokenInfo* token;
    const wchar_t* pin;
    const wchar_t* logged;
  } cases[] = {
      {"no current token", false, nullptr, store_test::kUserPinW,
       L" TesselLogIn: error, bad parameter, no session handle"},
      {"no session", false, &withoutSession, store_test::kUserPinW,
       L" TesselLogIn: error, bad parameter, no session handle"},
      {"no PIN cached", true, nullptr, L"", L" TesselLogIn: error, bad pin-code, parameter is empty"},
  };
  // Each case lists again and then replaces the current token unless keepListedToken is set.
  // LoggedIn is set to 1 first, to show that a failed login clears it.
  for (const auto& c : cases) {
    ASSERT_TRUE(DebugLogFile::Create());
    TokenList list;
    ASSERT_EQ(TesselGetTokensInfo(&list.head, 0, context.get()), TESSEL_OK);
    if (!c.keepListedToken) context->CurrentToken = c.token;
    // In the last case the listed token has a session, but the empty PIN is refused before the
    // token, as its log line shows.
    SetPin(context.get(), c.pin);
    context->LoggedIn = 1;
    EXPECT_EQ(TesselLogIn(context.get()), TESSEL_FAILURE) << c.name;
    EXPECT_EQ(context->LoggedIn, 0) << c.name;
    EXPECT_TRUE(DebugLogFile::Contains(c.logged)) << c.name;
  }
  EXPECT_EQ(TesselLogIn(nullptr), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselLogIn: error, bad first parameter"));
  // None of these failures reached C_Login.
  EXPECT_EQ(Calls("C_Login"), 0u);
}

// A public file needs no PIN, but a cached PIN is still used to log in once.
TEST_F(LoginTest, PublicFileWithAPinCachedLogsIn) {
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, store_test::kUserPinW);
  EXPECT_EQ(Access(context.get(), L"name.key"), TESSEL_OK);
  EXPECT_EQ(context->Deffensy, TESSEL_LEVEL_PUBLIC);
  EXPECT_EQ(context->LoggedIn, 1);
  EXPECT_EQ(Calls("C_Login"), 1u);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselLogIn: ok, login to Token Successfully!"));
}

// A refused PIN is shown once and not presented again until the user gives another one.
TEST_F(LoginTest, RefusedPinIsRememberedAndShownOnce) {
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, L"Wrong77");
  Secret(L"Wrong77");
  // The token refuses the PIN after one C_Login. The PIN is kept in RejectedPin and one refusal
  // box is shown.
  EXPECT_EQ(Access(context.get(), L"primary.key"), TESSEL_PIN_REFUSED);
  EXPECT_EQ(std::wstring(context->RejectedPin), L"Wrong77");
  EXPECT_EQ(RefusedBoxes(), 1u);
  EXPECT_EQ(Calls("C_Login"), 1u);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselLogIn: error exit, wrong password???"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselContextSetDeffensy: error, couldn't login token!"));

  // Public files are refused with it too, at once.
  for (const wchar_t* file : {L"primary.key", L"name.key"}) {
    // Both accesses stop at the remembered PIN before C_Login. Each logs PRE-wrong once, which
    // makes two log lines but still only one box.
    EXPECT_EQ(Access(context.get(), file), TESSEL_PIN_REFUSED) << testing::PrintToString(file);
  }
  EXPECT_EQ(RefusedBoxes(), 1u);
  EXPECT_EQ(Calls("C_Login"), 1u);
  EXPECT_EQ(DebugLogFile::Count(L" TesselLogIn: error exit, PRE-wrong password!"), 2u);

  // A different PIN clears the memory and reaches the token, so the C_Login count rises to 2 and
  // no new box appears.
  SetPin(context.get(), store_test::kUserPinW);
  EXPECT_EQ(Access(context.get(), L"primary.key"), TESSEL_OK);
  EXPECT_EQ(context->RejectedPin[0], 0);
  EXPECT_EQ(context->LoggedIn, 1);
  EXPECT_EQ(Calls("C_Login"), 2u);
  EXPECT_EQ(RefusedBoxes(), 1u);
}

// All the PINs are ASCII, so the byte counts in the names equal their character counts: 3, 4, 16
// and 17.
TEST_F(LoginTest, PinOutsideFourToSixteenBytesNeverReachesTheToken) {
  const struct {
    const char* name;
    const wchar_t* pin;
    bool reachesToken;
    bool remembered;
  } cases[] = {
      {"three bytes", L"Ab3", false, true},
      {"four bytes", L"Ab34", true, true},
      {"sixteen bytes", L"Ab34567890123456", true, true},
      // The memory holds 16 characters: a longer PIN is not remembered, and must not run into
      // the field after it.
      {"seventeen bytes", L"Ab345678901234567", false, false},
  };
  for (const auto& c : cases) {
    boxes_.Clear();
    emu().ClearJournal();
    ASSERT_TRUE(DebugLogFile::Create());
    auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, c.pin);
    Secret(c.pin);
    // Every case is refused. The 3- and 17-character PINs fail the format check without a C_Login,
    // while the in-range ones are refused by the token.
    EXPECT_EQ(Access(context.get(), L"primary.key"), TESSEL_PIN_REFUSED) << c.name;
    EXPECT_EQ(Calls("C_Login"), c.reachesToken ? 1u : 0u) << c.name;
    // A format failure shows the same refusal box as a token refusal.
    EXPECT_EQ(RefusedBoxes(), 1u) << c.name;
    // Seventeen characters do not fit the 16-character memory, so the memory stays empty.
    EXPECT_EQ(std::wstring(context->RejectedPin), c.remembered ? std::wstring(c.pin) : L"") << c.name;
    // A refusal of any kind leaves the token version at 4.
    EXPECT_EQ(context->TokenVersion, 4) << c.name;
    EXPECT_EQ(DebugLogFile::Contains(L" TesselLogIn: error, wrong format password???"), !c.reachesToken) << c.name;
  }
}

// Only a refusal of the PIN itself is remembered; a failing token says nothing about the PIN.
TEST_F(LoginTest, OnlyPinRefusalsAreRemembered) {
  // The codes are PKCS#11 return values: 0xA0 to 0xA4 are PIN errors, 0x30 is a device error, 0xE0
  // means token not present, 0xB3 means session handle invalid, and 0x100 means user already
  // logged in.
  const struct {
    const char* name;
    uint32_t code;
    int32_t result;
  } cases[] = {
      {"PIN incorrect", 0xA0, TESSEL_PIN_REFUSED},
      {"PIN invalid", 0xA1, TESSEL_PIN_REFUSED},
      {"PIN length range", 0xA2, TESSEL_PIN_REFUSED},
      {"PIN locked", 0xA4, TESSEL_PIN_REFUSED},
      {"device error", 0x30, TESSEL_FAILURE},
      {"token not present", 0xE0, TESSEL_FAILURE},
      {"session handle invalid", 0xB3, TESSEL_FAILURE},
      {"already logged in", 0x100, TESSEL_OK},
  };
  for (const auto& c : cases) {
    boxes_.Clear();
    emu().ClearJournal();
    emu().SetFault(tokenemu::Fault::LoginAnswers, c.code);
    auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, store_test::kUserPinW);
    EXPECT_EQ(Access(context.get(), L"primary.key"), c.result) << c.name;
    // User-already-logged-in counts as success and sets LoggedIn. Every other code leaves LoggedIn
    // at 0.
    EXPECT_EQ(context->LoggedIn, c.result == TESSEL_OK ? 1 : 0) << c.name;
    const bool refused = c.result == TESSEL_PIN_REFUSED;
    EXPECT_EQ(RefusedBoxes(), refused ? 1u : 0u) << c.name;
    // Only the four PIN codes store the cached PIN in RejectedPin. Device and session errors leave
    // it empty.
    EXPECT_EQ(std::wstring(context->RejectedPin), refused ? std::wstring(store_test::kUserPinW) : L"") << c.name;

    // Once the token answers again, the same PIN is presented unless it was refused.
    emu().ClearFaults();
    // A remembered PIN is stopped before C_Login, so the count stays at 1. Every other case
    // presents the PIN again, making the count 2.
    EXPECT_EQ(Access(context.get(), L"primary.key"), refused ? TESSEL_PIN_REFUSED : TESSEL_OK) << c.name;
    EXPECT_EQ(Calls("C_Login"), refused ? 1u : 2u) << c.name;
  }
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselLogIn: ok, but we were already logined!"));
}

TEST_F(LoginTest, PinChangeReachesTheTokenAndClearsTheRefusalMemory) {
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, store_test::kUserPinW);
  // The memory is seeded with an old entry, so the test can show that a successful change clears
  // it.
  wcscpy(context->NewPin, L"Nw8Pin88");
  wcscpy(context->RejectedPin, L"Old1Pin");
  Secret(L"Nw8Pin88");
  Secret(L"Old1Pin");
  EXPECT_EQ(TesselSetNewPin(context.get()), TESSEL_OK);
  EXPECT_EQ(context->RejectedPin[0], 0);
  // The change leaves the context without a current token and never calls C_Login.
  EXPECT_EQ(context->CurrentToken, nullptr);
  EXPECT_EQ(Calls("C_Login"), 0u);
  const auto journal = emu().Journal();
  bool seen = false;
  for (const auto& entry : journal) {
    if (entry.call != "C_SetPIN") continue;
    seen = true;
    // The old PIN sent is the cached user PIN, 7 characters long. The new PIN "Nw8Pin88" is 8
    // characters, and the call returned 0, which is CKR_OK.
    EXPECT_EQ(entry.pinLength, 7u);
    EXPECT_EQ(entry.newPinLength, 8u);
    EXPECT_EQ(entry.rv, 0u);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselSetNewPin: start to set new pin-code..."));

  const struct {
    const wchar_t* pin;
    int32_t result;
  } logins[] = {{L"Nw8Pin88", TESSEL_OK}, {store_test::kUserPinW, TESSEL_PIN_REFUSED}};
  for (const auto& login : logins) {
    SetPin(context.get(), login.pin);
    EXPECT_EQ(Access(context.get(), L"primary.key"), login.result) << testing::PrintToString(login.pin);
  }
}

// The token refuses the cached PIN, so C_SetPIN fails and the remembered PIN is left as it was.
TEST_F(LoginTest, RefusedPinChangeKeepsTheMemory) {
  auto context = MakeContext(store_test::kSerialW, nullptr, nullptr, L"Bad9Old");
  wcscpy(context->NewPin, L"Nw8Pin88");
  wcscpy(context->RejectedPin, L"Keep5Me");
  Secret(L"Bad9Old");
  Secret(L"Nw8Pin88");
  Secret(L"Keep5Me");
  EXPECT_EQ(TesselSetNewPin(context.get()), TESSEL_FAILURE);
  EXPECT_EQ(std::wstring(context->RejectedPin), L"Keep5Me");
  // The code is logged in decimal: 160 is 0xA0, the PKCS#11 PIN-incorrect value.
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselSetNewPin: Couldn't change pin-code: 160"));
  EXPECT_EQ(TesselSetNewPin(nullptr), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselSetNewPin: Bad first parameter, parameter is empty"));
}

// Each case fails before any session is opened and before any C_SetPIN call.
TEST_F(LoginTest, PinChangeWithoutTheToken) {
  const struct {
    const char* name;
    bool removeToken;
    const wchar_t* serial;
    bool slotListFails;
    const wchar_t* logged;
  } cases[] = {
      {"no token", true, store_test::kSerialW, false, L" TesselSetNewPin: Ошибка, токены не найдены"},
      {"another token", false, L"TS99999999999999", false, L" TesselSetNewPin: Ошибка, токен не найден!"},
      {"slot list fails", false, store_test::kSerialW, true,
       L" TesselSetNewPin: Ошибка получения информации по токенам!"},
  };
  for (const auto& c : cases) {
    // The emulator is reset each time, and the token is added back only when the case keeps it.
    emu().Reset();
    if (!c.removeToken) {
      tokenemu::TokenSetup setup;
      setup.serial = store_test::kSerial;
      emu().AddToken(setup);
    }
    if (c.slotListFails) emu().SetFault(tokenemu::Fault::SlotListFails, 0x3);
    ASSERT_TRUE(DebugLogFile::Create());
    // In the another-token case the context asks for a serial that the emulator does not hold.
    auto context = MakeContext(c.serial, nullptr, nullptr, store_test::kUserPinW);
    wcscpy(context->NewPin, L"Nw8Pin88");
    Secret(L"Nw8Pin88");
    EXPECT_EQ(TesselSetNewPin(context.get()), TESSEL_FAILURE) << c.name;
    EXPECT_EQ(Calls("C_SetPIN"), 0u) << c.name;
    EXPECT_EQ(emu().OpenSessionCount(), 0u) << c.name;
    // On failure the whole log text is printed, so the message actually logged can be seen.
    EXPECT_TRUE(DebugLogFile::Contains(c.logged))
        << c.name << ": " << testing::PrintToString(DebugLogFile::Text());
  }
}

}  // namespace
