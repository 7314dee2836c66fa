// The carrier-group enumeration over emulated tokens and the folder enumeration of a carrier,
// with the new-name check, driven through the stand-in host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debuglogfile.h"
#include "handlerfixture.h"
#include "tesselstore.h"

namespace handler_test {
namespace {

using tessel_test::DebugLogFile;

// Units of the host's name buffer. The folder test below lists a 127-unit name and skips a
// 128-unit one, and the new-name test accepts 127 units and refuses 128.
constexpr uintptr_t kHostNameUnits = 128;

using EnumHandlersTest = HandlerTest;

// One enumeration as the host drives it: one record from OPEN to CLOSE, a 128-unit name buffer.
class Enumeration {
 public:
  // The enumeration keeps one record for OPEN, NEXT and CLOSE, so whatever OPEN writes into it
  // (state pointer, state size, name length) is what NEXT and CLOSE are handed. group picks the
  // carrier-group codes, which take no context, over the folder codes, which take context_.
  Enumeration(HandlerTest* test, bool group, void* context)
      : test_(test), group_(group), context_(context), name_(kHostNameUnits * sizeof(wchar_t)),
        record_(RecordFor(group ? SUPSYS_FUN_GROUP_ENUM_OPEN : READER_FUN_FOLDER_ENUM_OPEN)) {
    // NEXT writes each name into the guarded buffer, so an overrun past the 128 units shows up in
    // the guard check in Step.
    record_.SetPointer("name", name_.Wide());
  }
  uint32_t Open() { return Step(group_ ? SUPSYS_FUN_GROUP_ENUM_OPEN : READER_FUN_FOLDER_ENUM_OPEN); }
  // The caller's string gets the name only when NEXT answers 0. On any other status it is emptied,
  // so a loop reading until failure never appends a stale name.
  uint32_t Next(std::wstring* name = nullptr) {
    const uint32_t status = Step(group_ ? SUPSYS_FUN_GROUP_ENUM_NEXT : READER_FUN_FOLDER_ENUM_NEXT);
    if (name != nullptr) *name = status == 0 ? name_.WideText() : std::wstring();
    if (status == 0) {
      // On success the handler must report the length in units of the name it wrote, without the
      // terminator.
      EXPECT_EQ(record_.Get("name_length"), name_.WideText().size());
    }
    return status;
  }
  uint32_t Close() { return Step(group_ ? SUPSYS_FUN_GROUP_ENUM_CLOSE : READER_FUN_FOLDER_ENUM_CLOSE); }
  // NEXT in new-name mode, answered into its own buffer.
  uint32_t NewName(const wchar_t* proposed, GuardedBuffer* answer) {
    // A null proposal still builds an empty text, but the record then carries a null new_name. The
    // handler thus sees a missing name, which differs from the empty-name case.
    GuardedBuffer text = GuardedBuffer::Text(proposed != nullptr ? proposed : L"");
    // The answer goes into the caller's buffer rather than name_, so the listing's own buffer
    // keeps its last name.
    record_.SetPointer("name", answer->Wide()).SetPointer("new_name", proposed != nullptr ? text.Wide() : nullptr);
    record_.Set("flags", 1);
    const uint32_t status = Step(READER_FUN_FOLDER_ENUM_NEXT);
    // Restore the listing buffer and flags 0, so that a later plain Next lists again instead of
    // checking a name.
    record_.SetPointer("name", name_.Wide()).Set("flags", 0);
    EXPECT_TRUE(answer->GuardIntact());
    return status;
  }
  // Tests read the fields the handlers wrote through this, preset name_length, or copy one
  // enumeration's record into another.
  Record& record() { return record_; }

 private:
  uint32_t Step(uint32_t code) {
    const uint32_t status =
        group_ ? test_->CallGroup(code, record_) : test_->Call(code, context_, record_);
    // The handler writes its record size back: 48 for the group calls and 72 for the folder calls,
    // whichever step ran.
    EXPECT_EQ(record_.RecordSize(), group_ ? 48u : 72u);
    EXPECT_TRUE(name_.GuardIntact());
    return status;
  }
  HandlerTest* test_;
  bool group_;
  void* context_;
  GuardedBuffer name_;
  Record record_;
};

// Each carrier name is the model, an underscore and the 16-character serial. For example, model
// Tessel4200 with serial "TS0002" padded by ten blanks gives "Tessel4200_TS0002          ".
TEST_P(EnumHandlersTest, CarrierGroupNamesEveryTokenByModelAndSerial) {
  tokenemu::TokenSetup second;
  second.serial = "TS0002          ";
  // The slot is kept so the end of the test can check that a container made through this carrier
  // lands on this token.
  const uint32_t secondSlot = emu().AddToken(second);
  ASSERT_NE(secondSlot, 0u);
  tokenemu::TokenSetup third;
  third.model = "Tessel9000X";
  third.serial = "AB12345678901234";
  ASSERT_NE(emu().AddToken(third), 0u);

  Enumeration e(this, true, nullptr);
  ASSERT_EQ(e.Open(), 0u);
  EXPECT_EQ(e.record().Get("name_length"), kHostNameUnits);
  // The group state is 16 bytes. The folder state below is 24.
  EXPECT_EQ(e.record().Get("state_size"), 16u);
  EXPECT_NE(e.record().Get("state"), 0u);
  EXPECT_EQ(emu().OpenSessionCount(), 0u) << "the carrier listing keeps no session";

  const std::vector<std::wstring> expected = {L"Tessel4200_TS00000000000001", L"Tessel4200_TS0002          ",
                                              L"Tessel9000X_AB12345678901234"};
  std::vector<std::wstring> names;
  std::wstring name;
  while (e.Next(&name) == 0 && names.size() < 10) names.push_back(name);
  EXPECT_EQ(names, expected);
  // For carrier groups the end of the walk is SUP_ERR_CONNECT.
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_group_enum_next: SUP_ERR_CONNECT - no more tokens!"));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_group_enum_next: ok, next token: Tessel4200_TS0002          "));
  // After the end the walk starts over.
  ASSERT_EQ(e.Next(&name), 0u);
  EXPECT_EQ(name, expected[0]);

  EXPECT_EQ(e.Close(), 0u);
  EXPECT_EQ(e.record().Get("state_size"), 0u);
  EXPECT_EQ(e.record().Get("state"), 0u);
  // A second CLOSE on an already cleared state still answers 0, and it logs a different line from
  // the first.
  EXPECT_EQ(e.Close(), 0u);
  EXPECT_EQ(DebugLogFile::Count(L" Tessel_group_enum_close: ok 3"), 1u);
  EXPECT_EQ(DebugLogFile::Count(L" Tessel_group_enum_close: ok 1"), 1u);

  // The serial number keeps its blanks through REGISTER and the answers built from it, and the
  // store finds the token by it.
  void* ctx = Register(expected[1]);
  ASSERT_NE(ctx, nullptr);
  Record nick = RecordFor(SUPSYS_FUN_NICKNAME);
  ASSERT_EQ(Call(SUPSYS_FUN_NICKNAME, ctx, nick), 0u);
  EXPECT_EQ(nick.InlineText("nickname"), L"VTTS0002          ");
  Record unique = RecordFor(READER_FUN_UNIQUE_GET);
  ASSERT_EQ(Call(READER_FUN_UNIQUE_GET, ctx, unique), 0u);
  EXPECT_EQ(unique.Get("length"), 20u);
  // The host gives a length of 40 in a buffer of 41 units, so the full 24-unit name fits and the
  // guard stays untouched.
  GuardedBuffer text(41 * sizeof(wchar_t));
  Record nameRecord = RecordFor(SUPSYS_FUN_NAME);
  nameRecord.Set("length", 40).SetPointer("text", text.Wide());
  ASSERT_EQ(Call(SUPSYS_FUN_NAME, ctx, nameRecord), 0u);
  EXPECT_EQ(text.WideText(), L"Vestrel TS0002          ");
  EXPECT_EQ(FolderOpen(ctx, L"blanks", true), 0u);
  // The new container appearing on the second slot shows that the blank-padded serial from
  // REGISTER matched that token.
  EXPECT_EQ(emu().Objects(secondSlot).size(), 1u) << "the container went to the second token";
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(EnumHandlersTest, NoTokenOrNotTheCarriersToken) {
  // With every token removed, the group walk still opens but ends at once with SUP_ERR_CONNECT.
  emu().Reset();
  Enumeration group(this, true, nullptr);
  EXPECT_EQ(group.Open(), 0u);
  EXPECT_EQ(group.Next(), SUP_ERR_CONNECT);
  EXPECT_EQ(group.Close(), 0u);

  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  const struct {
    const char* name;
    bool token;
    const wchar_t* trace;
  } cases[] = {
      {"no token present", false, L" Tessel_info_folder_enum_open: SUP_ERR_CONNECT 1"},
      {"another token present", true, L" Tessel_info_folder_enum_open: SUP_ERR_CONNECT 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case adds a token whose serial differs from any the context registered with. The
    // folder OPEN must refuse it just as it refuses an empty reader, logging a different line.
    if (c.token) {
      tokenemu::TokenSetup other;
      other.serial = "OTHER00000000001";
      ASSERT_NE(emu().AddToken(other), 0u);
    }
    Enumeration folders(this, false, ctx);
    EXPECT_EQ(folders.Open(), SUP_ERR_CONNECT);
    EXPECT_EQ(folders.record().Get("state_size"), 0u);
    EXPECT_EQ(folders.record().Get("state"), 0u);
    EXPECT_TRUE(DebugLogFile::Contains(c.trace));
    EXPECT_EQ(emu().OpenSessionCount(), 0u);
    EXPECT_EQ(folders.Close(), 0u);
  }
  // CLOSE after each refused OPEN still answers 0, so the host can always close what it tried to
  // open.
  EXPECT_EQ(DebugLogFile::Count(L" Tessel_info_folder_enum_close: ok 1"), 2u);
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(EnumHandlersTest, FolderListingShowsContainersOnlyAndSkipsWhatDoesNotFit) {
  const std::wstring fits(127, L'n');
  const std::wstring tooLong(128, L'm');
  // Only the plain folder objects are listed. Among the data objects, one has no name behind the
  // prefix, one has another class, one has the prefix in lower case, one has another prefix and
  // one another application, so each is skipped; the file object is skipped too.
  const tokenemu::ObjectView objects[] = {
      FolderObject(L"alpha"),
      DataObject(std::string("NordCrypt", 10), "Folder_"),              // no name behind the prefix
      FileObject(L"alpha", L"header.key", "x", false),                  // a file, not a container
      DataObject(std::string("NordCrypt", 10), "Folder_cert", false, 1),  // another class
      DataObject(std::string("NordCrypt", 10), "folder_gamma"),         // the prefix in another case
      DataObject(std::string("NordCrypt", 10), "Box_delta"),
      FolderObject(L"beta"),
      FolderObject(fits),
      FolderObject(tooLong),
      DataObject("Other", "Folder_epsilon"),
      FolderObject(L"ключи"),
  };
  for (const auto& o : objects) ASSERT_NE(emu().AddObject(slot_, o), 0u);

  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  Enumeration e(this, false, ctx);
  ASSERT_EQ(e.Open(), 0u);
  EXPECT_EQ(e.record().Get("name_length"), kHostNameUnits);
  EXPECT_EQ(e.record().Get("state_size"), 24u);
  // Unlike the group walk, the folder walk holds a session on the token from OPEN until CLOSE.
  EXPECT_EQ(emu().OpenSessionCount(slot_), 1u) << "the snapshot keeps its session until CLOSE";

  const std::vector<std::wstring> expected = {L"alpha", L"beta", fits, L"ключи"};
  std::vector<std::wstring> names;
  std::wstring name;
  uint32_t status = 0;
  while ((status = e.Next(&name)) == 0 && names.size() < 20) names.push_back(name);
  // For folders the end of the walk is RDR_ERR_FILE_NOT_FOUND, not the group walk's
  // SUP_ERR_CONNECT.
  EXPECT_EQ(status, RDR_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_info_folder_enum_next: no more folders"));
  EXPECT_TRUE(DebugLogFile::Contains(L" Tessel_info_folder_enum_next: ok, next folder: ключи"));
  EXPECT_EQ(DebugLogFile::Count(L"folder name does not fit the host's buffer, skipped, length: 128"), 1u);
  ASSERT_EQ(e.Next(&name), 0u);
  EXPECT_EQ(name, L"alpha") << "after the end the walk starts over";

  // OPEN leaves the context's token pointing into the snapshot; CLOSE frees the snapshot and the
  // context must not point into it any more.
  const auto* context = static_cast<const TesselContext*>(ctx);
  EXPECT_NE(context->CurrentToken, nullptr);
  EXPECT_EQ(e.Close(), 0u);
  EXPECT_EQ(e.record().Get("state"), 0u);
  // CLOSE must clear both pointers into the snapshot it frees, or the context would keep
  // references into released memory.
  EXPECT_EQ(context->CurrentToken, nullptr);
  EXPECT_EQ(context->FoundDataObject, nullptr);
  EXPECT_EQ(emu().OpenSessionCount(), 0u);
  EXPECT_EQ(Unregister(ctx), 0u);
}

// A container list that the token cut short is no list: the host would take the containers it
// was not told of for absent. Objects whose attributes cannot be read are left out as always.
TEST_P(EnumHandlersTest, FolderListingTheTokenCutsShortIsRefused) {
  for (const wchar_t* name : {L"alpha", L"beta", L"gamma"}) ASSERT_NE(emu().AddObject(slot_, FolderObject(name)), 0u);
  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  const struct {
    const char* name;
    tokenemu::Fault fault;
    uint32_t letThrough;
    uint32_t status;
    std::vector<std::wstring> listed;
  } cases[] = {
      {"the first search fails", tokenemu::Fault::FindObjectsFails, 0, SUP_ERR_PARAM, {}},
      {"the search fails part way", tokenemu::Fault::FindObjectsFails, 2, SUP_ERR_PARAM, {}},
      {"no object's attributes can be read", tokenemu::Fault::GetAttributeFails, 0, 0, {}},
      {"no fault", tokenemu::Fault::None, 0, 0, {L"alpha", L"beta", L"gamma"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // letThrough is 0 or 2, which per the case names lets the search fail at its first step or
    // part way.
    if (c.fault != tokenemu::Fault::None) emu().SetFault(c.fault, 0x30 /* CKR_DEVICE_ERROR */, slot_, c.letThrough);
    Enumeration e(this, false, ctx);
    const uint32_t status = e.Open();
    // Faults are cleared straight after OPEN, so NEXT and CLOSE see a healthy token and only
    // OPEN's behaviour is under test.
    emu().ClearFaults();
    EXPECT_EQ(status, c.status);
    // Unreadable attributes are not a refusal: OPEN succeeds and the objects are simply left out,
    // giving an empty list.
    if (status == 0) {
      std::vector<std::wstring> names;
      std::wstring name;
      while (e.Next(&name) == 0 && names.size() < 10) names.push_back(name);
      EXPECT_EQ(names, c.listed);
    } else {
      EXPECT_EQ(e.record().Get("state_size"), 0u);
      EXPECT_EQ(e.record().Get("state"), 0u);
      EXPECT_EQ(emu().OpenSessionCount(), 0u) << "a failed OPEN keeps no session";
      EXPECT_EQ(static_cast<const TesselContext*>(ctx)->CurrentToken, nullptr);
      EXPECT_TRUE(DebugLogFile::Contains(
          L" Tessel_info_folder_enum_open: Tessel error, the token's objects could not be read"));
      // After a refused OPEN the record's state is zero, and NEXT rejects it.
      EXPECT_EQ(e.Next(), SUP_ERR_PARAM) << "NEXT without a state";
    }
    EXPECT_EQ(e.Close(), 0u);
    EXPECT_EQ(emu().OpenSessionCount(), 0u);
  }
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(EnumHandlersTest, NewNameModeAsksTheTokenAnewAndKeepsTheListingsPlace) {
  ASSERT_NE(emu().AddObject(slot_, FolderObject(L"alpha")), 0u);
  ASSERT_NE(emu().AddObject(slot_, FolderObject(L"beta")), 0u);
  void* ctx = Register();
  // A second context is needed to create a container after this enumeration's snapshot was taken.
  void* other = Register();
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(other, nullptr);
  Enumeration e(this, false, ctx);
  ASSERT_EQ(e.Open(), 0u);
  std::wstring name;
  ASSERT_EQ(e.Next(&name), 0u);
  ASSERT_EQ(name, L"alpha");

  // Made after the snapshot: not listed, but taken.
  ASSERT_EQ(FolderOpen(other, L"late", true), 0u);

  const std::wstring longest(127, L'q');
  const struct {
    const char* name;
    const wchar_t* proposed;
    uint32_t status;
    const wchar_t* trace;
  } cases[] = {
      {"free name", L"fresh", 0, L" Tessel_info_folder_enum_next: ok for new folder: fresh"},
      {"listed name", L"alpha", RDR_ERR_FILE_EXIST, L" Tessel_info_folder_enum_next: folder alpha already exist!"},
      {"created after OPEN", L"late", RDR_ERR_FILE_EXIST, L" Tessel_info_folder_enum_next: folder late already exist!"},
      {"longest name", longest.c_str(), 0, L" Tessel_info_folder_enum_next: ok for new folder: qqq"},
      {"empty name", L"", SUP_ERR_PARAM, L" Tessel_info_folder_enum_next: Tessel error"},
      {"a character outside code page 1251", L"ключ\u2713", SUP_ERR_PARAM,
       L" Tessel_info_folder_enum_next: Tessel error"},
      {"no name", nullptr, SUP_ERR_PARAM, L" Tessel_info_folder_enum_next: Tessel error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBuffer answer(kHostNameUnits * sizeof(wchar_t));
    // A preset of 999 shows whether the handler wrote name_length. On success it becomes the
    // proposal's length; on refusal it stays 999.
    e.record().Set("name_length", 999);
    EXPECT_EQ(e.NewName(c.proposed, &answer), c.status);
    if (c.status == 0) {
      EXPECT_EQ(answer.WideText(), c.proposed);
      EXPECT_EQ(e.record().Get("name_length"), wcslen(c.proposed));
    } else {
      // A refused name leaves the fill marker in the first unit, so the handler wrote nothing to
      // the host's buffer.
      EXPECT_EQ(answer.Data()[0], Record::kMarker) << "the buffer is not touched";
      EXPECT_EQ(e.record().Get("name_length"), 999u);
    }
    EXPECT_TRUE(DebugLogFile::Contains(c.trace));
  }
  {
    SCOPED_TRACE("name too long for the host's buffer");
    const std::wstring tooLong(128, L'q');
    GuardedBuffer answer(kHostNameUnits * sizeof(wchar_t));
    EXPECT_EQ(e.NewName(tooLong.c_str(), &answer), SUP_ERR_PARAM);
    EXPECT_EQ(answer.Data()[0], Record::kMarker);
  }
  // Each name check opened and closed its own session, leaving only the snapshot's session from
  // OPEN.
  EXPECT_EQ(emu().OpenSessionCount(slot_), 1u) << "the checks closed their own sessions";

  // The listing goes on where it was and still does not see the late container.
  std::vector<std::wstring> rest;
  while (e.Next(&name) == 0 && rest.size() < 10) rest.push_back(name);
  // The name checks did not move the walk: after alpha it yields beta, and the late container is
  // still absent from the snapshot.
  EXPECT_EQ(rest, std::vector<std::wstring>{L"beta"});

  // A released context cannot ask.
  EXPECT_EQ(Unregister(other), 0u);
  Enumeration stale(this, false, other);
  GuardedBuffer answer(kHostNameUnits * sizeof(wchar_t));
  // Copying e's record hands the stale enumeration a valid state, so only the released context can
  // cause the refusal.
  stale.record() = e.record();
  EXPECT_EQ(stale.NewName(L"fresh2", &answer), SUP_ERR_PARAM);
  EXPECT_EQ(answer.Data()[0], Record::kMarker);

  EXPECT_EQ(e.Close(), 0u);
  EXPECT_EQ(Unregister(ctx), 0u);
}

// The suite runs once for each build BuildUnderTest yields, named by BuildName.
INSTANTIATE_TEST_SUITE_P(Build, EnumHandlersTest, ::testing::Values(BuildUnderTest()), BuildName);

}  // namespace
}  // namespace handler_test
