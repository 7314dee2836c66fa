// The emulator answers PKCS#11 calls as a real module would, including the sequences the
// token store relies on beyond the standard (searches left open, login ending with the last
// session, C_SetPIN without login).
#include <cstring>

#include "emu_fixture.h"

namespace emu_test {
namespace {

using tokenemu::ObjectView;
using tokenemu::TokenSetup;

// Builds a string of exactly n bytes, blanks included, because the CK_TOKEN_INFO text fields are
// blank-padded and carry no terminating zero.
std::string Field(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Each case adds one token with a given model and serial and checks that the module returns the
// 16-byte model and serial fields blank-padded or cut to length. The label, manufacturer,
// versions, flags and memory totals are the same in every case. Example: "ABC" comes back as "ABC"
// plus 13 blanks, and "ModelNameLongerThan16" is cut to its first 16 bytes.
TEST_F(EmuTest, TokenInfoReportsTheTokenAsAdded) {
  struct Case {
    const char* name;
    std::string model, serial, label;
    std::string wantModel, wantSerial;
  };
  const Case cases[] = {
      {"short model padded", "ABC", "TS00000000000001", "x", "ABC             ", "TS00000000000001"},
      {"serial with trailing blanks kept", "Tessel4200", "TS1234  ", "x", "Tessel4200      ", "TS1234          "},
      {"model of 16 blanks", "", "                ", "x", "                ", "                "},
      {"overlong fields cut", "ModelNameLongerThan16", "SERIAL-LONGER-THAN-16", "x", "ModelNameLongerT",
       "SERIAL-LONGER-TH"},
  };
  for (const auto& c : cases) {
    // Every case starts from a Reset and then adds only its own token.
    emu_->Reset();
    TokenSetup setup;
    setup.model = c.model;
    setup.serial = c.serial;
    setup.label = c.label;
    // The versions, flags and memory totals are arbitrary values that must come back unchanged in
    // the returned record.
    setup.hardwareMajor = 7;
    setup.hardwareMinor = 3;
    setup.firmwareMajor = 2;
    setup.firmwareMinor = 9;
    setup.flags = 0x40D;
    setup.totalPublicMemory = 1000;
    setup.totalPrivateMemory = 2000;
    const uint32_t slot = AddToken(setup);
    // A marker just past the record shows a write beyond it.
    unsigned char buffer[sizeof(CK_TOKEN_INFO) + 1];
    std::memset(buffer, 0xA5, sizeof(buffer));
    ASSERT_EQ(f_->C_GetTokenInfo(slot, reinterpret_cast<CK_TOKEN_INFO*>(buffer)), CKR_OK) << c.name;
    CK_TOKEN_INFO info;
    // The record is copied out of the byte buffer into a real CK_TOKEN_INFO so its fields are read
    // with proper alignment.
    std::memcpy(&info, buffer, sizeof(info));
    EXPECT_EQ(buffer[sizeof(CK_TOKEN_INFO)], 0xA5) << c.name;
    EXPECT_EQ(Field(info.model, 16), c.wantModel) << c.name;
    EXPECT_EQ(Field(info.serialNumber, 16), c.wantSerial) << c.name;
    EXPECT_EQ(Field(info.label, 32), "x" + std::string(31, ' ')) << c.name;
    EXPECT_EQ(Field(info.manufacturerID, 32), "Halvard" + std::string(25, ' ')) << c.name;
    EXPECT_EQ(info.hardwareVersion.major, 7) << c.name;
    EXPECT_EQ(info.hardwareVersion.minor, 3) << c.name;
    EXPECT_EQ(info.firmwareVersion.major, 2) << c.name;
    EXPECT_EQ(info.firmwareVersion.minor, 9) << c.name;
    EXPECT_EQ(info.flags, 0x40Du) << c.name;
    EXPECT_EQ(info.ulTotalPublicMemory, 1000u) << c.name;
    // Free memory equals the total because the new token holds no objects yet.
    EXPECT_EQ(info.ulFreePublicMemory, 1000u) << c.name;
    EXPECT_EQ(info.ulTotalPrivateMemory, 2000u) << c.name;
    EXPECT_EQ(info.ulFreePrivateMemory, 2000u) << c.name;
    // Only a lower bound is required of the session limit.
    EXPECT_GE(info.ulMaxSessionCount, 16u) << c.name;
  }
}

// Covers the two-call slot list: a count query, a buffer that is too small, a buffer with room,
// and then a removed token.
TEST_F(EmuTest, SlotListCountsBufferAndPulledTokens) {
  const uint32_t first = AddToken();
  const uint32_t second = AddToken();
  CK_ULONG n = 0;
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 2u);
  // The sentinel value in every entry shows which entries the module wrote.
  CK_SLOT_ID slots[3] = {0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
  n = 1;
  // A buffer of 1 for 2 tokens is refused with the needed count, 2, written back and nothing
  // written into the buffer.
  EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(slots[0], 0xA5A5A5A5u);
  n = 3;
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(slots[0], first);
  EXPECT_EQ(slots[1], second);
  // The third entry keeps its sentinel, so exactly n entries were written.
  EXPECT_EQ(slots[2], 0xA5A5A5A5u);
  EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, slots, nullptr), CKR_ARGUMENTS_BAD);

  // A pulled token leaves an empty slot: listed only without tokenPresent.
  ASSERT_TRUE(emu_->RemoveToken(first));
  n = 3;
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(slots[0], second);
  n = 3;
  // With CK_FALSE the list also includes slots that have no token, so the emptied slot is counted
  // again.
  ASSERT_EQ(f_->C_GetSlotList(CK_FALSE, slots, &n), CKR_OK);
  EXPECT_EQ(n, 2u);
  CK_TOKEN_INFO info;
  // An emptied slot reports the token missing, while 99, a slot id never handed out, is reported
  // as invalid.
  EXPECT_EQ(f_->C_GetTokenInfo(first, &info), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(f_->C_GetTokenInfo(99, &info), CKR_SLOT_ID_INVALID);
  CK_SESSION_HANDLE s = 0;
  EXPECT_EQ(f_->C_OpenSession(first, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(f_->C_OpenSession(99, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(f_->C_GetTokenInfo(second, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(EmuTest, PulledTokenTakesItsObjectsAndSessionsWithIt) {
  TokenSetup setup;
  setup.serial = "PULLED0000000001";
  const uint32_t slot = AddToken(setup);
  const CK_SESSION_HANDLE s = Open(slot);
  ASSERT_EQ(Login(s), CKR_OK);
  CK_OBJECT_HANDLE h = 0;
  ASSERT_EQ(Create(s, DataObject(), &h), CKR_OK);
  ASSERT_TRUE(emu_->RemoveToken(slot));

  CK_SESSION_INFO info;
  EXPECT_EQ(f_->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
  // Attribute yields "<rv N>" when the read fails, so the comparison checks the error code.
  EXPECT_EQ(Attribute(s, h, CKA_LABEL), "<rv " + std::to_string(CKR_SESSION_HANDLE_INVALID) + ">");
  // With no argument the count covers the sessions of every token.
  EXPECT_EQ(emu_->OpenSessionCount(), 0u);

  // The same token put back is a new insertion: empty, not logged in, the old session dead.
  const uint32_t again = AddToken(setup);
  // The new insertion starts with no objects even though the same setup and serial were used.
  EXPECT_TRUE(emu_->Objects(again).empty());
  EXPECT_FALSE(emu_->LoggedIn(again));
  EXPECT_EQ(f_->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
}

// After C_Finalize every call is refused until C_Initialize runs again; a second C_Finalize is
// refused too.
TEST_F(EmuTest, CallsOutsideInitialisationAreRefused) {
  const uint32_t slot = AddToken();
  const CK_SESSION_HANDLE s = Open(slot);
  EXPECT_EQ(f_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);

  CK_ULONG n = 0;
  CK_TOKEN_INFO token;
  CK_SESSION_INFO session;
  CK_INFO info;
  const struct {
    const char* name;
    CK_RV rv;
  } cases[] = {
      {"C_GetInfo", f_->C_GetInfo(&info)},
      {"C_GetSlotList", f_->C_GetSlotList(CK_TRUE, nullptr, &n)},
      {"C_GetTokenInfo", f_->C_GetTokenInfo(slot, &token)},
      {"C_GetSessionInfo", f_->C_GetSessionInfo(s, &session)},
      {"C_Login", Login(s)},
      {"C_CloseSession", f_->C_CloseSession(s)},
      {"C_Finalize", f_->C_Finalize(nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rv, CKR_CRYPTOKI_NOT_INITIALIZED) << c.name;

  // C_Finalize closed the session for good.
  ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(f_->C_GetSessionInfo(s, &session), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(emu_->OpenSessionCount(slot), 0u);
}

TEST_F(EmuTest, InvalidArgumentsAndHandles) {
  const uint32_t slot = AddToken();
  const CK_SESSION_HANDLE s = Open(slot);
  CK_OBJECT_HANDLE h = 0;
  ASSERT_EQ(Create(s, DataObject(), &h), CKR_OK);
  // Adding 1000 gives a handle that this test never opened.
  const CK_SESSION_HANDLE bogus = s + 1000;
  CK_SESSION_INFO info;
  CK_ULONG n = 0;
  CK_ATTRIBUTE a = {CKA_LABEL, nullptr, 0};
  CK_C_INITIALIZE_ARGS reservedSet{};
  // A non-null pReserved makes the initialise arguments bad.
  reservedSet.pReserved = &n;
  const struct {
    const char* name;
    CK_RV got, want;
  } cases[] = {
      {"session info of unknown session", f_->C_GetSessionInfo(bogus, &info), CKR_SESSION_HANDLE_INVALID},
      {"close unknown session", f_->C_CloseSession(bogus), CKR_SESSION_HANDLE_INVALID},
      {"login on unknown session", Login(bogus), CKR_SESSION_HANDLE_INVALID},
      {"attribute of unknown session", f_->C_GetAttributeValue(bogus, h, &a, 1), CKR_SESSION_HANDLE_INVALID},
      {"find on unknown session", f_->C_FindObjectsInit(bogus, nullptr, 0), CKR_SESSION_HANDLE_INVALID},
      {"attribute of unknown object", f_->C_GetAttributeValue(s, h + 1000, &a, 1), CKR_OBJECT_HANDLE_INVALID},
      {"destroy unknown object", f_->C_DestroyObject(s, h + 1000), CKR_OBJECT_HANDLE_INVALID},
      {"session info to NULL", f_->C_GetSessionInfo(s, nullptr), CKR_ARGUMENTS_BAD},
      {"open session to NULL", f_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr),
       CKR_ARGUMENTS_BAD},
      {"parallel session", f_->C_OpenSession(slot, CKF_RW_SESSION, nullptr, nullptr, &h),
       CKR_SESSION_PARALLEL_NOT_SUPPORTED},
      {"find results to NULL", f_->C_FindObjects(s, nullptr, 1, &n), CKR_ARGUMENTS_BAD},
      {"find without init", f_->C_FindObjects(s, &h, 1, &n), CKR_OPERATION_NOT_INITIALIZED},
      {"final without init", f_->C_FindObjectsFinal(s), CKR_OPERATION_NOT_INITIALIZED},
      {"login as unknown user", f_->C_Login(s, 7, nullptr, 0), CKR_USER_TYPE_INVALID},
      {"logout when not logged in", f_->C_Logout(s), CKR_USER_NOT_LOGGED_IN},
      {"initialize with reserved set", f_->C_Initialize(&reservedSet), CKR_ARGUMENTS_BAD},
      {"finalize with reserved set", f_->C_Finalize(&n), CKR_ARGUMENTS_BAD},
      {"unsupported C_GenerateRandom", f_->C_GenerateRandom(s, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED},
      {"unsupported C_CopyObject", f_->C_CopyObject(s, h, nullptr, 0, &h), CKR_FUNCTION_NOT_SUPPORTED},
      {"unsupported C_WaitForSlotEvent", f_->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// A login belongs to the token, so every session of that token shares it; the login lasts until
// that token's last session closes.
TEST_F(EmuTest, LoginIsSharedBySessionsAndEndsWithTheLastOne) {
  const uint32_t slot = AddToken();
  const uint32_t other = AddToken();
  const CK_SESSION_HANDLE a = Open(slot), b = Open(slot), ro = Open(slot, false), elsewhere = Open(other);
  // Reads the PKCS#11 session state of a session and also checks that the query succeeds.
  auto state = [this](CK_SESSION_HANDLE s) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(f_->C_GetSessionInfo(s, &info), CKR_OK);
    return info.state;
  };
  // A wrong PIN leaves the session public.
  EXPECT_EQ(Login(a, "9999"), CKR_PIN_INCORRECT);
  EXPECT_EQ(state(a), CKS_RW_PUBLIC_SESSION);
  ASSERT_EQ(Login(a), CKR_OK);
  EXPECT_EQ(state(b), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(state(ro), CKS_RO_USER_FUNCTIONS);
  EXPECT_EQ(state(elsewhere), CKS_RW_PUBLIC_SESSION) << "a login belongs to one token";
  // A second login through another session of the same token is refused because the token is
  // already logged in.
  EXPECT_EQ(Login(b), CKR_USER_ALREADY_LOGGED_IN);
  EXPECT_TRUE(emu_->LoggedIn(slot));

  ASSERT_EQ(f_->C_CloseSession(a), CKR_OK);
  ASSERT_EQ(f_->C_CloseSession(ro), CKR_OK);
  EXPECT_EQ(state(b), CKS_RW_USER_FUNCTIONS) << "the login outlives all but the last session";
  ASSERT_EQ(f_->C_CloseSession(b), CKR_OK);
  EXPECT_FALSE(emu_->LoggedIn(slot));
  // A session opened after the last one closed starts public again.
  EXPECT_EQ(state(Open(slot)), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(emu_->OpenSessionCount(slot), 1u);
  // The total also includes the session on the other token.
  EXPECT_EQ(emu_->OpenSessionCount(), 2u);
}

// While no one is logged in, a private object is hidden completely: reading, writing and
// destroying it fail as if the handle did not exist.
TEST_F(EmuTest, PrivateObjectsExistOnlyForALoggedInUser) {
  const uint32_t slot = AddToken();
  ObjectView pub, priv;
  // Both objects are token objects with a label, an application and a value; only their privacy
  // differs.
  pub.token = priv.token = true;
  pub.hasLabel = priv.hasLabel = pub.hasApplication = priv.hasApplication = pub.hasValue = priv.hasValue = true;
  pub.label = "File_header.key";
  priv.label = "File_primary.key";
  priv.isPrivate = true;
  const uint32_t hPub = emu_->AddObject(slot, pub);
  const uint32_t hPriv = emu_->AddObject(slot, priv);
  const CK_SESSION_HANDLE s = Open(slot);

  EXPECT_EQ(FindData(s), std::vector<CK_OBJECT_HANDLE>{hPub});
  const std::string invalid = "<rv " + std::to_string(CKR_OBJECT_HANDLE_INVALID) + ">";
  EXPECT_EQ(Attribute(s, hPriv, CKA_LABEL), invalid);
  EXPECT_EQ(SetValue(s, hPriv, "x"), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(f_->C_DestroyObject(s, hPriv), CKR_OBJECT_HANDLE_INVALID);
  // The DataObject fields are token, private, application and label, so this asks for a private
  // token object without a login.
  EXPECT_EQ(Create(s, DataObject{true, true, "NordCrypt_c1", "File_masks.key"}), CKR_USER_NOT_LOGGED_IN);

  ASSERT_EQ(Login(s), CKR_OK);
  // After the login the search returns both objects, in the order they were added.
  EXPECT_EQ(FindData(s), (std::vector<CK_OBJECT_HANDLE>{hPub, hPriv}));
  EXPECT_EQ(Attribute(s, hPriv, CKA_LABEL), "File_primary.key");
}

// Leaves a search open while the same session reads, writes, creates and destroys objects, then
// finishes that search.
TEST_F(EmuTest, SearchLeftOpenWhileObjectsAreReadCreatedChangedAndDestroyed) {
  const uint32_t slot = AddToken();
  const CK_SESSION_HANDLE s = Open(slot);
  CK_OBJECT_HANDLE h[4];
  for (int i = 0; i < 4; ++i) {
    // Four public token objects are created; a template on class data matches all of them.
    ASSERT_EQ(Create(s, DataObject{true, false, "NordCrypt", "Folder_" + std::to_string(i)}, &h[i]), CKR_OK);
  }

  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_ATTRIBUTE t = {CKA_CLASS, &cls, sizeof(cls)};
  ASSERT_EQ(f_->C_FindObjectsInit(s, &t, 1), CKR_OK);
  CK_OBJECT_HANDLE got = 0;
  CK_ULONG n = 0;
  // Handles are taken one at a time so that other calls can run between them.
  ASSERT_EQ(f_->C_FindObjects(s, &got, 1, &n), CKR_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(got, h[0]);
  // Everything the store does while its search is open.
  EXPECT_EQ(Attribute(s, got, CKA_LABEL), "Folder_0");
  EXPECT_EQ(SetValue(s, got, "new content"), CKR_OK);
  CK_OBJECT_HANDLE created = 0;
  EXPECT_EQ(Create(s, DataObject{true, false, "NordCrypt_0", "File_a"}, &created), CKR_OK);
  EXPECT_EQ(f_->C_DestroyObject(s, h[1]), CKR_OK);

  // The search goes on: the destroyed object is skipped, the created one was not part of it.
  std::vector<CK_OBJECT_HANDLE> rest;
  while (f_->C_FindObjects(s, &got, 1, &n) == CKR_OK && n == 1) rest.push_back(got);
  // h[0] was already handed out and h[1] was destroyed, so only h[2] and h[3] remain; the object
  // created during the search is not in its result set.
  EXPECT_EQ(rest, (std::vector<CK_OBJECT_HANDLE>{h[2], h[3]}));
  EXPECT_EQ(f_->C_FindObjects(s, &got, 1, &n), CKR_OK);
  EXPECT_EQ(n, 0u);

  // A session has one search: a second one is refused while the first is open, also when it
  // has handed out everything, and is taken once the first is ended.
  EXPECT_EQ(f_->C_FindObjectsInit(s, &t, 1), CKR_OPERATION_ACTIVE);
  EXPECT_EQ(f_->C_FindObjects(s, &got, 1, &n), CKR_OK) << "the refusal leaves the open search alone";
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(f_->C_FindObjectsFinal(s), CKR_OK);
  // A fresh search sees the new object and no longer sees the destroyed one.
  EXPECT_EQ(FindData(s), (std::vector<CK_OBJECT_HANDLE>{h[0], h[2], h[3], created}));
  EXPECT_EQ(Attribute(s, h[0], CKA_VALUE), "new content");

  // Another session of the same token searches on its own.
  const CK_SESSION_HANDLE other = Open(slot);
  // The search left open on s does not block a search on the other session.
  ASSERT_EQ(f_->C_FindObjectsInit(s, &t, 1), CKR_OK);
  EXPECT_EQ(FindData(other), (std::vector<CK_OBJECT_HANDLE>{h[0], h[2], h[3], created}));
  EXPECT_EQ(f_->C_FindObjectsFinal(s), CKR_OK);
}

// Template matching compares the attribute bytes and their length exactly.
TEST_F(EmuTest, SearchTemplateSelectsByAttributeBytes) {
  const uint32_t slot = AddToken();
  const CK_SESSION_HANDLE s = Open(slot);
  CK_OBJECT_HANDLE folder = 0, file = 0, session = 0;
  ASSERT_EQ(Create(s, DataObject{true, false, "NordCrypt", "Folder_c1"}, &folder), CKR_OK);
  ASSERT_EQ(Create(s, DataObject{true, false, "NordCrypt_c1", "File_a"}, &file), CKR_OK);
  ASSERT_EQ(Create(s, DataObject{false, false, "NordCrypt", "Folder_session"}, &session), CKR_OK);

  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  const char app[] = "NordCrypt";
  const struct {
    const char* name;
    CK_ATTRIBUTE attribute;
    std::vector<CK_OBJECT_HANDLE> want;
  } cases[] = {
      {"token objects", {CKA_TOKEN, &yes, 1}, {folder, file}},
      {"session objects", {CKA_TOKEN, &no, 1}, {session}},
      {"application exactly", {CKA_APPLICATION, const_cast<char*>(app), 9}, {folder, session}},
      {"application prefix only", {CKA_APPLICATION, const_cast<char*>(app), 4}, {}},
      {"attribute no object has", {CKA_MODULUS, const_cast<char*>(app), 4}, {}},
  };
  // Each case runs a full init, find and final cycle so that the next init is not refused as
  // active.
  for (const auto& c : cases) {
    CK_ATTRIBUTE t = c.attribute;
    ASSERT_EQ(f_->C_FindObjectsInit(s, &t, 1), CKR_OK) << c.name;
    CK_OBJECT_HANDLE got[8];
    CK_ULONG n = 0;
    ASSERT_EQ(f_->C_FindObjects(s, got, 8, &n), CKR_OK) << c.name;
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(got, got + n), c.want) << c.name;
    EXPECT_EQ(f_->C_FindObjectsFinal(s), CKR_OK) << c.name;
  }
  // A session object goes with its session.
  ASSERT_EQ(f_->C_CloseSession(s), CKR_OK);
  const CK_SESSION_HANDLE again = Open(slot);
  EXPECT_EQ(Attribute(again, session, CKA_LABEL), "<rv " + std::to_string(CKR_OBJECT_HANDLE_INVALID) + ">");
  EXPECT_EQ(emu_->Objects(slot).size(), 2u);
}

// Checks that a created data object keeps its template bytes exactly, zero bytes and non-ASCII
// bytes included.
TEST_F(EmuTest, CreatedDataObjectHoldsTheTemplateBytes) {
  const uint32_t slot = AddToken();
  const CK_SESSION_HANDLE s = Open(slot);
  ASSERT_EQ(Login(s), CKR_OK);
  // The folder's application carries its terminating zero; labels may hold 1251 text.
  const std::string folderApp("NordCrypt\0", 10);
  const std::string label = "File_\xEA\xEB\xFE\xF7.key";
  CK_OBJECT_HANDLE folder = 0, file = 0;
  ASSERT_EQ(Create(s, DataObject{true, false, folderApp, "Folder_c1"}, &folder), CKR_OK);
  ASSERT_EQ(Create(s, DataObject{true, true, "NordCrypt_c1", label}, &file), CKR_OK);
  ASSERT_EQ(SetValue(s, file, std::string("\x00\x01\x02", 3)), CKR_OK);

  const auto objects = emu_->Objects(slot);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].handle, folder);
  EXPECT_EQ(objects[0].application, folderApp);
  EXPECT_FALSE(objects[0].isPrivate);
  // The folder never had its value set, yet it counts as having one, of length zero.
  EXPECT_TRUE(objects[0].hasValue) << "a data object's value exists, empty, from its creation";
  EXPECT_EQ(objects[0].value, "");
  EXPECT_EQ(objects[1].handle, file);
  EXPECT_EQ(objects[1].label, label);
  EXPECT_TRUE(objects[1].isPrivate);
  EXPECT_TRUE(objects[1].token);
  EXPECT_EQ(objects[1].objectClass, static_cast<uint32_t>(CKO_DATA));
  // The value keeps its leading zero byte; all 3 bytes are stored.
  EXPECT_EQ(objects[1].value, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(Attribute(s, folder, CKA_APPLICATION), folderApp);
  EXPECT_EQ(Attribute(s, folder, CKA_VALUE), "");
}

// Each case is a template, or a session, that C_CreateObject must refuse with a given error.
TEST_F(EmuTest, CreateObjectRefusesBadTemplates) {
  const uint32_t slot = AddToken();
  const CK_SESSION_HANDLE rw = Open(slot), ro = Open(slot, false);
  CK_OBJECT_CLASS data = CKO_DATA, cert = CKO_CERTIFICATE;
  CK_BBOOL yes = CK_TRUE;
  // A CK_ULONG is wider than the 1-byte CK_BBOOL, so it makes a boolean of the wrong size.
  CK_ULONG wide = 1;
  char label[] = "Folder_x";
  const struct {
    const char* name;
    CK_SESSION_HANDLE session;
    std::vector<CK_ATTRIBUTE> t;
    CK_RV want;
  } cases[] = {
      {"no class", rw, {{CKA_LABEL, label, 8}}, CKR_TEMPLATE_INCOMPLETE},
      {"certificate class", rw, {{CKA_CLASS, &cert, sizeof(cert)}}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"class of wrong size", rw, {{CKA_CLASS, &data, 2}}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"boolean of wrong size", rw, {{CKA_CLASS, &data, sizeof(data)}, {CKA_TOKEN, &wide, sizeof(wide)}},
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"attribute of another class", rw, {{CKA_CLASS, &data, sizeof(data)}, {CKA_MODULUS, label, 8}},
       CKR_ATTRIBUTE_TYPE_INVALID},
      {"attribute twice", rw, {{CKA_CLASS, &data, sizeof(data)}, {CKA_LABEL, label, 8}, {CKA_LABEL, label, 2}},
       CKR_TEMPLATE_INCONSISTENT},
      {"NULL value with a length", rw, {{CKA_CLASS, &data, sizeof(data)}, {CKA_LABEL, nullptr, 8}},
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"token object in read-only session", ro, {{CKA_CLASS, &data, sizeof(data)}, {CKA_TOKEN, &yes, 1}},
       CKR_SESSION_READ_ONLY},
  };
  for (const auto& c : cases) {
    // The template is copied because C_CreateObject takes a non-const pointer.
    std::vector<CK_ATTRIBUTE> t = c.t;
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f_->C_CreateObject(c.session, t.data(), t.size(), &h), c.want) << c.name;
  }
  CK_ATTRIBUTE ok = {CKA_CLASS, &data, sizeof(data)};
  // A valid template is still refused when there is nowhere to write the new handle.
  EXPECT_EQ(f_->C_CreateObject(rw, &ok, 1, nullptr), CKR_ARGUMENTS_BAD);
  // None of the refused calls left an object behind.
  EXPECT_TRUE(emu_->Objects(slot).empty());
}

// Covers C_GetAttributeValue for size queries, buffers that fit exactly, are short or are larger,
// and an attribute the object lacks.
TEST_F(EmuTest, AttributeReadsAnswerSizesShortBuffersAndMissingAttributes) {
  const uint32_t slot = AddToken();
  ObjectView fixture;
  fixture.token = true;
  fixture.hasLabel = true;
  fixture.label = "File_header.key";
  fixture.hasApplication = true;
  fixture.application = "NordCrypt_c1";
  // No value: an object the store cannot read whole.
  const uint32_t h = emu_->AddObject(slot, fixture);
  const CK_SESSION_HANDLE s = Open(slot);

  // Size query of the store's five attributes.
  CK_ATTRIBUTE sizes[] = {{CKA_CLASS, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_APPLICATION, nullptr, 0},
                          {CKA_VALUE, nullptr, 0}, {CKA_PRIVATE, nullptr, 0}};
  // The object has no value, so the call fails overall, yet it still fills in every other size.
  EXPECT_EQ(f_->C_GetAttributeValue(s, h, sizes, 5), CKR_ATTRIBUTE_TYPE_INVALID);
  // Class is a CK_OBJECT_CLASS; "File_header.key" is 15 bytes, "NordCrypt_c1" is 12 and
  // CKA_PRIVATE is 1; the missing value is marked unavailable.
  const CK_ULONG wantSizes[] = {sizeof(CK_OBJECT_CLASS), 15, 12, CK_UNAVAILABLE_INFORMATION, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sizes[i].ulValueLen, wantSizes[i]) << "attribute " << i;

  // Buffers: exact, one byte short, with room to spare; a marker after each.
  char exact[16], shortBuffer[16], roomy[32];
  std::memset(exact, '#', sizeof(exact));
  std::memset(shortBuffer, '#', sizeof(shortBuffer));
  std::memset(roomy, '#', sizeof(roomy));
  // Label into exactly 15 bytes, the 12-byte application into 11, and the label again into 32.
  CK_ATTRIBUTE reads[] = {{CKA_LABEL, exact, 15}, {CKA_APPLICATION, shortBuffer, 11}, {CKA_LABEL, roomy, 32}};
  EXPECT_EQ(f_->C_GetAttributeValue(s, h, reads, 3), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(reads[0].ulValueLen, 15u);
  EXPECT_EQ(std::string(exact, 15), "File_header.key");
  // The '#' after the 15 bytes shows that no terminating zero was written.
  EXPECT_EQ(exact[15], '#');
  // The short buffer gets the unavailable marker instead of its size, while the other entries are
  // still filled.
  EXPECT_EQ(reads[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(reads[2].ulValueLen, 15u);
  // The larger buffer receives 15 bytes, its length is set to 15 and the marker after them stays
  // in place.
  EXPECT_EQ(roomy[15], '#');
}

// Covers C_SetAttributeValue: fixed attributes and read-only sessions are refused, a refused
// template changes nothing, and an empty value is allowed.
TEST_F(EmuTest, SetAttributeValueChangesOnlyWhatMayChange) {
  const uint32_t slot = AddToken();
  const CK_SESSION_HANDLE s = Open(slot), ro = Open(slot, false);
  CK_OBJECT_HANDLE h = 0;
  ASSERT_EQ(Create(s, DataObject{true, false, "NordCrypt_c1", "File_a"}, &h), CKR_OK);
  ASSERT_EQ(SetValue(s, h, "first"), CKR_OK);
  CK_BBOOL yes = CK_TRUE;
  CK_OBJECT_CLASS cls = CKO_DATA;
  char v[] = "second";
  const struct {
    const char* name;
    CK_SESSION_HANDLE session;
    std::vector<CK_ATTRIBUTE> t;
    CK_RV want;
  } cases[] = {
      {"privacy is fixed", s, {{CKA_PRIVATE, &yes, 1}}, CKR_ATTRIBUTE_READ_ONLY},
      {"class is fixed", s, {{CKA_CLASS, &cls, sizeof(cls)}}, CKR_ATTRIBUTE_READ_ONLY},
      {"all or nothing", s, {{CKA_VALUE, v, 6}, {CKA_TOKEN, &yes, 1}}, CKR_ATTRIBUTE_READ_ONLY},
      {"read-only session", ro, {{CKA_VALUE, v, 6}}, CKR_SESSION_READ_ONLY},
  };
  for (const auto& c : cases) {
    std::vector<CK_ATTRIBUTE> t = c.t;
    EXPECT_EQ(f_->C_SetAttributeValue(c.session, h, t.data(), t.size()), c.want) << c.name;
    // After each refusal the value written before the cases is still in place.
    EXPECT_EQ(Attribute(s, h, CKA_VALUE), "first") << c.name;
  }
  CK_ATTRIBUTE empty = {CKA_VALUE, nullptr, 0};
  ASSERT_EQ(f_->C_SetAttributeValue(s, h, &empty, 1), CKR_OK);
  EXPECT_EQ(Attribute(s, h, CKA_VALUE), "");
  // Setting an empty value keeps the attribute present with length zero.
  EXPECT_TRUE(emu_->Objects(slot)[0].hasValue);
}

// Worked through the memory accounting with totals of 1000 public and 500 private bytes.
TEST_F(EmuTest, MemoryIsUsedByObjectsAndRunsOut) {
  TokenSetup setup;
  setup.totalPublicMemory = 1000;
  setup.totalPrivateMemory = 500;
  const uint32_t slot = AddToken(setup);
  const CK_SESSION_HANDLE s = Open(slot);
  ASSERT_EQ(Login(s), CKR_OK);
  // An object takes 64 bytes plus its attribute values (class 4, token 1, private 1, label,
  // application, value) from the memory its privacy names.
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  ASSERT_EQ(Create(s, DataObject{true, false, "NordCrypt_c1", "File_a"}, &pub), CKR_OK);  // 64+6+12+6 = 88
  ASSERT_EQ(Create(s, DataObject{true, true, "NordCrypt_c1", "File_b"}, &priv), CKR_OK);
  CK_TOKEN_INFO info = TokenInfo(slot);
  EXPECT_EQ(info.ulFreePublicMemory, 1000u - 88);
  // The private object has the same sizes, so it also uses 88 bytes.
  EXPECT_EQ(info.ulFreePrivateMemory, 500u - 88);

  // Growth exactly up to the free memory fits; one byte more does not and changes nothing.
  ASSERT_EQ(SetValue(s, priv, std::string(500 - 88, 'p')), CKR_OK);
  EXPECT_EQ(TokenInfo(slot).ulFreePrivateMemory, 0u);
  // 413 bytes would need one more byte than is free, so the value keeps its 412 bytes.
  EXPECT_EQ(SetValue(s, priv, std::string(500 - 88 + 1, 'p')), CKR_DEVICE_MEMORY);
  EXPECT_EQ(Attribute(s, priv, CKA_VALUE).size(), 500u - 88);
  // A new private token object needs 88 bytes and none are free.
  EXPECT_EQ(Create(s, DataObject{true, true, "NordCrypt_c1", "File_c"}), CKR_DEVICE_MEMORY);
  // Session objects live in the host and still fit.
  EXPECT_EQ(Create(s, DataObject{false, true, "NordCrypt_c1", "File_c"}), CKR_OK);
  // The public memory is apart.
  EXPECT_EQ(SetValue(s, pub, std::string(100, 'q')), CKR_OK);
  // The public usage grows from 88 to 188, leaving 812 free.
  EXPECT_EQ(TokenInfo(slot).ulFreePublicMemory, 1000u - 88 - 100);

  // Shrinking and destroying give memory back; a total below the usage leaves none free.
  ASSERT_EQ(SetValue(s, priv, "x"), CKR_OK);
  // A 1-byte value makes the object 89 bytes, so 411 become free.
  EXPECT_EQ(TokenInfo(slot).ulFreePrivateMemory, 500u - 89);
  ASSERT_EQ(f_->C_DestroyObject(s, priv), CKR_OK);
  EXPECT_EQ(TokenInfo(slot).ulFreePrivateMemory, 500u);
  // The public usage is still 188, so a total of 50 leaves 0 free rather than wrapping around.
  ASSERT_TRUE(emu_->SetMemory(slot, 50, 600));
  info = TokenInfo(slot);
  EXPECT_EQ(info.ulTotalPublicMemory, 50u);
  EXPECT_EQ(info.ulFreePublicMemory, 0u);
  EXPECT_EQ(info.ulFreePrivateMemory, 600u);
  // A 101-byte value would use more public memory, which is already exhausted.
  EXPECT_EQ(SetValue(s, pub, std::string(101, 'q')), CKR_DEVICE_MEMORY);
  // Shrinking is allowed even while usage exceeds the total.
  EXPECT_EQ(SetValue(s, pub, ""), CKR_OK);
  // freePublic starts at 1 so that the 0 expected below can only come from FreeMemory.
  uint32_t freePublic = 1, freePrivate = 0;
  ASSERT_TRUE(emu_->FreeMemory(slot, &freePublic, &freePrivate));
  // With an empty value the public object still takes 88 bytes, which is more than the total of
  // 50.
  EXPECT_EQ(freePublic, 0u);
  EXPECT_EQ(freePrivate, 600u);
}

// "1234" is the user PIN of the default token setup, since the login with the default PIN succeeds
// elsewhere.
TEST_F(EmuTest, SetPinWithoutLoginChangesTheUserPin) {
  const uint32_t slot = AddToken();
  const CK_SESSION_HANDLE s = Open(slot);
  auto setPin = [this, s](const std::string& oldPin, const std::string& newPin) {
    return f_->C_SetPIN(s, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(oldPin.data())), oldPin.size(),
                        reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(newPin.data())), newPin.size());
  };
  EXPECT_EQ(setPin("0000", "5678"), CKR_PIN_INCORRECT);
  // New PINs of 3 and 17 characters are refused for length, while 5 characters are accepted.
  EXPECT_EQ(setPin("1234", "567"), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(setPin("1234", "12345678901234567"), CKR_PIN_LEN_RANGE);
  ASSERT_EQ(setPin("1234", "56789"), CKR_OK);
  EXPECT_FALSE(emu_->LoggedIn(slot)) << "C_SetPIN does not log in";
  EXPECT_EQ(Login(s, "1234"), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(s, "56789"), CKR_OK);
  const CK_SESSION_HANDLE ro = Open(slot, false);
  // The read-only check comes before any PIN check, since null PINs of length 0 still get
  // CKR_SESSION_READ_ONLY.
  EXPECT_EQ(f_->C_SetPIN(ro, nullptr, 0, nullptr, 0), CKR_SESSION_READ_ONLY);
}

}  // namespace
}  // namespace emu_test
