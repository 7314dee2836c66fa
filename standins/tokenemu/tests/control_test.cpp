// What the emulator adds for tests: faults, the call journal, and tokens shared through the
// state file by module instances and processes.
#include <algorithm>
#include <functional>
#include <thread>

#include "emu_fixture.h"
#include "testfiles.h"
#include "tokenemu_control.h"

namespace emu_test {
namespace {

using tokenemu::Fault;
using tokenemu::TokenSetup;

// Fault answer shared by the tests; it differs from CKR_OK, so a call that hits the fault cannot
// pass as a success.
constexpr CK_RV kCode = CKR_DEVICE_ERROR;

// Lists only slots that hold a token, at most 16; a failing call is recorded by EXPECT, and the
// vector is still built from whatever n holds.
std::vector<CK_SLOT_ID> Slots(CK_FUNCTION_LIST* f) {
  CK_SLOT_ID slots[16];
  CK_ULONG n = 16;
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
  return std::vector<CK_SLOT_ID>(slots, slots + n);
}

// Each case arms one fault on slot[0] and then checks four things: the call returns kCode, no
// login happened, the stored object is untouched, and the same call succeeds on slot[1] and again
// on slot[0] once the faults are cleared.
TEST_F(EmuTest, SlotFaultsHitOnlyTheirSlotAndChangeNothing) {
  struct Case {
    const char* name;
    Fault fault;
    // Every case gets the same arguments and ignores the ones its call does not need, so all cases
    // fit one table.
    std::function<CK_RV(EmuTest&, CK_SLOT_ID, CK_SESSION_HANDLE, CK_OBJECT_HANDLE)> call;
  };
  const Case cases[] = {
      {"token info", Fault::TokenInfoFails,
       [](EmuTest& t, CK_SLOT_ID slot, CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
         CK_TOKEN_INFO info;
         return t.f_->C_GetTokenInfo(slot, &info);
       }},
      {"open session", Fault::OpenSessionFails,
       [](EmuTest& t, CK_SLOT_ID slot, CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
         CK_SESSION_HANDLE s;
         return t.f_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
       }},
      {"login", Fault::LoginAnswers,
       [](EmuTest& t, CK_SLOT_ID, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) { return t.Login(s); }},
      {"create", Fault::CreateObjectFails,
       [](EmuTest& t, CK_SLOT_ID, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) {
         // Creating succeeds after ClearFaults as well, so slot[0] ends the case with two objects;
         // Reset at the next case drops them.
         return t.Create(s, DataObject{true, false, "NordCrypt_c1", "File_new"});
       }},
      {"set value", Fault::SetAttributeFails,
       [](EmuTest& t, CK_SLOT_ID, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) { return t.SetValue(s, h, "changed"); }},
      {"destroy", Fault::DestroyObjectFails,
       [](EmuTest& t, CK_SLOT_ID, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) { return t.f_->C_DestroyObject(s, h); }},
      {"get attribute", Fault::GetAttributeFails,
       [](EmuTest& t, CK_SLOT_ID, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) {
         CK_ATTRIBUTE a = {CKA_LABEL, nullptr, 0};
         return t.f_->C_GetAttributeValue(s, h, &a, 1);
       }},
      {"find objects", Fault::FindObjectsFails,
       [](EmuTest& t, CK_SLOT_ID, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) {
         // A failed init gives CKR_GENERAL_ERROR, which matches neither kCode nor CKR_OK, so a
         // broken search cannot pass by chance.
         if (t.f_->C_FindObjectsInit(s, nullptr, 0) != CKR_OK) return CKR_GENERAL_ERROR;
         CK_OBJECT_HANDLE found;
         CK_ULONG count = 0;
         const CK_RV rv = t.f_->C_FindObjects(s, &found, 1, &count);
         // Ending the search is needed because the same session is searched again after
         // ClearFaults.
         t.f_->C_FindObjectsFinal(s);
         return rv;
       }},
  };
  for (const auto& c : cases) {
    // Reset gives each case fresh tokens and no faults left over from the previous case.
    emu_->Reset();
    CK_SLOT_ID slot[2];
    CK_SESSION_HANDLE s[2];
    CK_OBJECT_HANDLE h[2];
    for (int i = 0; i < 2; ++i) {
      slot[i] = AddToken();
      s[i] = Open(slot[i]);
      // Each slot holds exactly one object valued "original", so after[0] below is that object.
      ASSERT_EQ(Create(s[i], DataObject(), &h[i]), CKR_OK) << c.name;
      ASSERT_EQ(SetValue(s[i], h[i], "original"), CKR_OK) << c.name;
    }
    // The fault is tied to slot[0]; slot[1] is the control, which must be unaffected.
    emu_->SetFault(c.fault, kCode, slot[0]);
    const auto before = emu_->Objects(slot[0]);
    EXPECT_EQ(c.call(*this, slot[0], s[0], h[0]), kCode) << c.name;
    // This holds even for the login case, whose fault answers kCode instead of logging in.
    EXPECT_FALSE(emu_->LoggedIn(slot[0])) << c.name;
    const auto after = emu_->Objects(slot[0]);
    ASSERT_EQ(after.size(), before.size()) << c.name;
    // Indexing after[0] is safe once the sizes match; a failed set or destroy must leave the value
    // in place.
    EXPECT_EQ(after[0].value, "original") << c.name;
    EXPECT_EQ(c.call(*this, slot[1], s[1], h[1]), CKR_OK) << c.name << " on the other slot";
    emu_->ClearFaults();
    // The same session and handle still work, so the failed call did not, for example, destroy the
    // object.
    EXPECT_EQ(c.call(*this, slot[0], s[0], h[0]), CKR_OK) << c.name << " after ClearFaults";
  }
}

// C_Initialize is refused while the fault stands; it is also checked that SlotListFails hits both
// the count query and the fill, and that Reset drops all faults.
TEST_F(EmuTest, InitializeAndSlotListFaults) {
  AddToken();
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  emu_->SetFault(Fault::InitializeFails, kCode);
  EXPECT_EQ(f_->C_Initialize(nullptr), kCode);
  // The second call shows the fault is not used up by firing once.
  EXPECT_EQ(f_->C_Initialize(nullptr), kCode) << "the fault stays until cleared";
  CK_ULONG n = 0;
  // A module whose initialisation failed must refuse calls as uninitialised.
  EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
  emu_->ClearFaults();
  ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);

  emu_->SetFault(Fault::SlotListFails, CKR_FUNCTION_FAILED);
  // A null buffer asks only for the count, and that query fails too.
  EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_FUNCTION_FAILED);
  CK_SLOT_ID slots[4];
  n = 4;
  EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &n), CKR_FUNCTION_FAILED);
  emu_->Reset();
  EXPECT_TRUE(emu_->Faults().empty()) << "Reset clears the faults";
}

TEST_F(EmuTest, TokensPulledOrAddedBetweenTheTwoSlotListCalls) {
  const uint32_t first = AddToken();
  const uint32_t second = AddToken();

  // Code 0 is CKR_OK: this fault changes state between the two calls and does not fail either of
  // them.
  emu_->SetFault(Fault::TokenPulledBetweenSlotLists, 0, first);
  CK_SLOT_ID slots[4];
  CK_ULONG n = 0;
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  // The count call still sees both tokens; the token is pulled before the fill call, which returns
  // only the second.
  EXPECT_EQ(n, 2u) << "the count still has the token";
  n = 2;
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(slots[0], second);
  // One-shot fault: it is removed after firing.
  EXPECT_TRUE(emu_->Faults().empty()) << "happens once";

  emu_->SetFault(Fault::TokenAddedBetweenSlotLists);
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 1u);
  // n is still 1 from the count, and the added token makes two, so the fill call reports
  // CKR_BUFFER_TOO_SMALL and sets n to the 2 it needs.
  EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(emu_->Tokens().size(), 2u);
  // The added token gets a 16-character serial, the width of CK_TOKEN_INFO's serialNumber.
  EXPECT_EQ(emu_->Tokens()[1].serial.size(), 16u);
  n = 4;
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 2u) << "happens once";
}

TEST_F(EmuTest, DestroyFaultAfterSuccesses) {
  const uint32_t slot = AddToken();
  const CK_SESSION_HANDLE s = Open(slot);
  CK_OBJECT_HANDLE h[4];
  for (auto& handle : h) ASSERT_EQ(Create(s, DataObject(), &handle), CKR_OK);
  // kAnySlot applies the fault on every slot; the count 2 lets the first two destructions pass.
  emu_->SetFault(Fault::DestroyObjectFails, CKR_FUNCTION_FAILED, tokenemu::kAnySlot, 2);
  const CK_RV want[] = {CKR_OK, CKR_OK, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f_->C_DestroyObject(s, h[i]), want[i]) << "destruction " << i;
  // The two objects whose destruction failed remain.
  EXPECT_EQ(emu_->Objects(slot).size(), 2u);
  ASSERT_EQ(emu_->Faults().size(), 1u);
  // After four matching calls the fault stays armed and its seen counter reads 2.
  EXPECT_EQ(emu_->Faults()[0].seen, 2u);
}

// LoginAnswers returns a preset code whatever the PIN is, and the session state follows that code.
TEST_F(EmuTest, LoginFaultAnswersWithoutLookingAtThePin) {
  const uint32_t slot = AddToken();
  tokenemu::ObjectView secret;
  // A private token object is visible only to a logged-in session, so the search count below shows
  // the login state.
  secret.token = secret.isPrivate = secret.hasLabel = secret.hasApplication = secret.hasValue = true;
  emu_->AddObject(slot, secret);
  const struct {
    const char* name;
    CK_RV answer;
    bool loggedIn;
  } cases[] = {
      {"already logged in counts as logged in", CKR_USER_ALREADY_LOGGED_IN, true},
      {"locked PIN", CKR_PIN_LOCKED, false},
      {"device error", CKR_DEVICE_ERROR, false},
  };
  for (const auto& c : cases) {
    const CK_SESSION_HANDLE s = Open(slot);
    emu_->SetFault(Fault::LoginAnswers, c.answer);
    // Without the fault, "wrong PIN" would give CKR_PIN_INCORRECT.
    EXPECT_EQ(Login(s, "wrong PIN"), c.answer) << c.name;
    CK_SESSION_INFO info{};
    ASSERT_EQ(f_->C_GetSessionInfo(s, &info), CKR_OK);
    // Only CKR_USER_ALREADY_LOGGED_IN leaves the session in the user state; the other answers
    // leave it public.
    EXPECT_EQ(info.state, c.loggedIn ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION) << c.name;
    EXPECT_EQ(FindData(s).size(), c.loggedIn ? 1u : 0u) << c.name;
    // Closing the session lets the next case start from a public session; the test expects
    // loggedIn false there.
    ASSERT_EQ(f_->C_CloseSession(s), CKR_OK);
  }
}

TEST_F(EmuTest, JournalRecordsCallsResultsAndPinLengthsOnly) {
  // The state file holds PIN digests in hexadecimal and the journal decimal numbers and process
  // ids: PINs with letters beyond "f" and punctuation cannot turn up in them by chance.
  const std::string wrongPin = "wrong-pin-text", oldPin = "old-pin-kq!", newPin = "secret-new-pin";
  TokenSetup setup;
  setup.userPin = oldPin;
  const uint32_t slot = AddToken(setup);
  // Drops the entries from token setup, so the journal holds only the four calls below.
  emu_->ClearJournal();
  const CK_SESSION_HANDLE s = Open(slot);
  EXPECT_EQ(Login(s, wrongPin), CKR_PIN_INCORRECT);
  // The PIN lengths are 11 for the old PIN and 14 for the new one, which are the numbers the
  // journal is expected to hold.
  ASSERT_EQ(f_->C_SetPIN(s, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(oldPin.data())), oldPin.size(),
                         reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(newPin.data())), newPin.size()),
            CKR_OK);
  ASSERT_EQ(f_->C_CloseSession(s), CKR_OK);

  const auto journal = emu_->Journal();
  // Open, login, set PIN and close, in that order.
  ASSERT_EQ(journal.size(), 4u);
  const struct {
    const char* call;
    CK_RV rv;
    uint32_t pinLength, newPinLength;
  } want[] = {{"C_OpenSession", CKR_OK, 0, 0},
              {"C_Login", CKR_PIN_INCORRECT, 14, 0},
              {"C_SetPIN", CKR_OK, 11, 14},
              {"C_CloseSession", CKR_OK, 0, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(journal[i].call, want[i].call) << i;
    EXPECT_EQ(journal[i].rv, want[i].rv) << want[i].call;
    EXPECT_EQ(journal[i].slot, slot) << want[i].call;
    // Even C_CloseSession is recorded with the session it closed.
    EXPECT_EQ(journal[i].session, s) << want[i].call;
    EXPECT_EQ(journal[i].pinLength, want[i].pinLength) << want[i].call;
    EXPECT_EQ(journal[i].newPinLength, want[i].newPinLength) << want[i].call;
    EXPECT_EQ(journal[i].process, GetCurrentProcessId()) << want[i].call;
  }
  EXPECT_EQ(emu_->Count("C_Login"), 1u);
  // The shared journal holds the same calls after the fixture's C_Initialize.
  const auto shared = emu_->SharedJournal();
  // The earlier ClearJournal left the shared journal's C_Initialize entry, made by the fixture's
  // SetUp, in place.
  ASSERT_EQ(shared.size(), 1u + 4u);
  EXPECT_EQ(shared[0].call, "C_Initialize");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(shared[i + 1].call, journal[i].call) << i;
    EXPECT_EQ(shared[i + 1].pinLength, journal[i].pinLength) << i;
    EXPECT_EQ(shared[i + 1].process, GetCurrentProcessId()) << i;
  }

  // No PIN text anywhere on disk, neither as it is nor in the hex form the state file gives every
  // byte string: a PIN kept in the clear there shows only in that form.
  for (const std::wstring& path : {std::wstring(kStatePath), std::wstring(kStatePath) + L".journal"}) {
    // The shared journal lives beside the state file under the same name with ".journal" added.
    const auto bytes = tessel_test::ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // An empty read would make the searches below pass trivially.
    ASSERT_FALSE(text.empty()) << tessel_test::ToCp1251(path);
    for (const std::string& pin : {wrongPin, oldPin, newPin}) {
      EXPECT_EQ(text.find(pin), std::string::npos) << pin << " in " << tessel_test::ToCp1251(path);
      EXPECT_EQ(text.find(tessel_test::HexText(pin)), std::string::npos)
          << pin << " in hex in " << tessel_test::ToCp1251(path);
    }
  }
  emu_->ClearJournal();
  // Clearing resets the counts as well.
  EXPECT_EQ(emu_->Count("C_Login"), 0u);
}

// A second copy of the module stands for another process: its own sessions, logins and
// journal, the same tokens.
class SecondInstanceTest : public EmuTest {
 protected:
  // The DLL is copied under another name because LoadLibrary on the already loaded path would
  // return the same module; the copy has its own globals.
  void SetUp() override {
    EmuTest::SetUp();
    const std::wstring folder = std::wstring(kStateFolder) + L"\\second";
    tessel_test::CreateDirectories(folder);
    path_ = folder + L"\\tessel_emu_second.dll";
    ASSERT_TRUE(CopyFileW((tessel_test::ProgramFolder() + L"\\" + tokenemu::EmulatorFileName()).c_str(),
                          path_.c_str(), FALSE));
    second_ = LoadLibraryW(path_.c_str());
    ASSERT_NE(second_, nullptr);
    // Proves that the handle is a separate module and not the one the fixture uses.
    ASSERT_NE(second_, GetModuleHandleW(tokenemu::EmulatorFileName()));
    g_ = FunctionListOf(second_);
    ASSERT_NE(g_, nullptr);
    // The second instance is initialised separately; TearDown finalises it before unloading.
    ASSERT_EQ(g_->C_Initialize(nullptr), CKR_OK);
  }
  void TearDown() override {
    // Finalize runs before FreeLibrary, and the base TearDown runs last, so the fixture's own
    // module is reset after the copy is gone.
    if (g_) g_->C_Finalize(nullptr);
    if (second_) FreeLibrary(second_);
    EmuTest::TearDown();
  }
  HMODULE second_ = nullptr;
  CK_FUNCTION_LIST* g_ = nullptr;
  std::wstring path_;
};

TEST_F(SecondInstanceTest, SharesTokensAndObjectsButNotSessions) {
  const uint32_t slot = AddToken();
  // The token was added through the first instance, yet the second lists it: the state file is
  // shared.
  EXPECT_EQ(Slots(g_), std::vector<CK_SLOT_ID>{slot});

  CK_SESSION_HANDLE theirs = 0;
  ASSERT_EQ(g_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &theirs), CKR_OK);
  std::string pin = "1234";
  ASSERT_EQ(g_->C_Login(theirs, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size()), CKR_OK);
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  char label[] = "Folder_theirs";
  // The length 13 is the label without its terminator.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &yes, 1}, {CKA_LABEL, label, 13}};
  CK_OBJECT_HANDLE created = 0;
  ASSERT_EQ(g_->C_CreateObject(theirs, t, 3, &created), CKR_OK);

  // Their object is ours to see; their login is not ours.
  const CK_SESSION_HANDLE mine = Open(slot);
  EXPECT_EQ(FindData(mine), std::vector<CK_OBJECT_HANDLE>{created});
  EXPECT_EQ(Attribute(mine, created, CKA_LABEL), "Folder_theirs");
  EXPECT_FALSE(emu_->LoggedIn(slot));
  EXPECT_EQ(Login(mine), CKR_OK) << "a login in another process does not make ours already logged in";
  // Only this instance's session is counted, not the one the second instance opened.
  EXPECT_EQ(emu_->OpenSessionCount(slot), 1u);

  // Our change of value is what they read next.
  ASSERT_EQ(SetValue(mine, created, "from the first"), CKR_OK);
  char value[32];
  CK_ATTRIBUTE a = {CKA_VALUE, value, sizeof(value)};
  ASSERT_EQ(g_->C_GetAttributeValue(theirs, created, &a, 1), CKR_OK);
  // ulValueLen comes back as the stored length, 14, which is less than the 32-byte buffer.
  EXPECT_EQ(std::string(value, a.ulValueLen), "from the first");

  // Their control call pulls the token: our sessions on it die with it.
  auto removeToken = reinterpret_cast<tokenemu::RemoveTokenFn>(
      reinterpret_cast<void*>(GetProcAddress(second_, "TesselEmu_RemoveToken")));
  ASSERT_NE(removeToken, nullptr);
  // The second instance's own control export is called, showing that control calls also reach
  // other instances.
  ASSERT_EQ(removeToken(slot), tokenemu::kControlOk);
  CK_SESSION_INFO info;
  EXPECT_EQ(f_->C_GetSessionInfo(mine, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_TRUE(Slots(f_).empty());
  // The first instance journaled no C_CreateObject, since only the second one created.
  EXPECT_EQ(emu_->Count("C_CreateObject"), 0u) << "each instance journals its own calls";
}

// Two instances share nothing in memory, so only the state file's lock keeps their
// read-change-write cycles from losing each other's objects.
TEST_F(SecondInstanceTest, ConcurrentWritersLoseNothing) {
  const uint32_t slot = AddToken();
  constexpr int kEach = 40;
  struct Writer {
    CK_FUNCTION_LIST* f;
    CK_SLOT_ID slot;
    const char* prefix;
    // Each counter is written only by its own thread and read after join.
    int created = 0;
  };
  auto work = [](Writer* w) {
    CK_SESSION_HANDLE s = 0;
    // If opening fails the writer creates nothing, and the kEach checks below fail.
    if (w->f->C_OpenSession(w->slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK) return;
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    for (int i = 0; i < kEach; ++i) {
      // Distinct prefixes keep the two writers' labels apart.
      std::string label = std::string(w->prefix) + std::to_string(i);
      CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)},
                          {CKA_TOKEN, &yes, 1},
                          {CKA_LABEL, &label[0], static_cast<CK_ULONG>(label.size())}};
      CK_OBJECT_HANDLE h = 0;
      if (w->f->C_CreateObject(s, t, 3, &h) == CKR_OK) ++w->created;
    }
    w->f->C_CloseSession(s);
  };
  Writer mine{f_, slot, "File_first_"}, theirs{g_, slot, "File_second_"};
  // Each thread drives its own module instance; only the state file is shared between them.
  std::thread first(work, &mine), second(work, &theirs);
  first.join();
  second.join();
  EXPECT_EQ(mine.created, kEach);
  EXPECT_EQ(theirs.created, kEach);
  const auto objects = emu_->Objects(slot);
  // 2 * 40 = 80 objects when no write overwrote another.
  EXPECT_EQ(objects.size(), 2u * kEach);
  std::vector<uint32_t> handles;
  for (const auto& o : objects) handles.push_back(o.handle);
  std::sort(handles.begin(), handles.end());
  // After sorting, unique returns end only when no two handles are equal.
  EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end()) << "handles are unique across instances";
}

TEST_F(EmuTest, OutsideWritesOfTheStateFileAreReadBack) {
  TokenSetup setup;
  // Sixteen characters fill the serial field exactly.
  setup.serial = "SAVED00000000001";
  const uint32_t slot = AddToken(setup);
  const CK_SESSION_HANDLE s = Open(slot);
  ASSERT_EQ(Create(s, DataObject(), nullptr), CKR_OK);
  // Snapshot of the state with one token and one object, put back later.
  const auto saved = tessel_test::ReadFileBytes(kStatePath);
  ASSERT_FALSE(saved.empty());

  // Garbage from outside reads as no tokens, and the next change writes a whole file again.
  const char garbage[] = "not a state file";
  // sizeof minus 1 leaves out the terminator.
  ASSERT_TRUE(tessel_test::WriteFileBytes(kStatePath, garbage, sizeof(garbage) - 1));
  EXPECT_TRUE(Slots(f_).empty());
  const uint32_t other = AddToken();
  // Only the new token is listed, so the garbage was replaced by a whole file.
  EXPECT_EQ(Slots(f_), std::vector<CK_SLOT_ID>{other});

  // An earlier state put back from outside is what the module answers from.
  ASSERT_TRUE(tessel_test::WriteFileBytes(kStatePath, saved.data(), saved.size()));
  EXPECT_EQ(Slots(f_), std::vector<CK_SLOT_ID>{slot});
  CK_TOKEN_INFO info = TokenInfo(slot);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 16), "SAVED00000000001");
  // The object saved with the snapshot is back as well.
  EXPECT_EQ(emu_->Objects(slot).size(), 1u);

  // Writes go through a temporary file that replaces the state whole: none is left behind.
  WIN32_FIND_DATAW found;
  // Any leftover temporary file in the state folder matches this pattern.
  HANDLE search = FindFirstFileW((std::wstring(kStateFolder) + L"\\*.tmp*").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

TEST_F(EmuTest, StateFileFollowsTheEnvironment) {
  const uint32_t slot = AddToken();
  EXPECT_EQ(emu_->StatePath(), kStatePath);
  const std::wstring elsewhere = std::wstring(kStateFolder) + L"\\other\\elsewhere.state";
  // Deleting first makes the FileExists check below prove that the file was created.
  tessel_test::DeletePath(elsewhere);
  SetEnvironmentVariableW(L"TESSEL_EMU_STATE", elsewhere.c_str());
  // The path is read again on the next call: the new file has no tokens yet.
  EXPECT_TRUE(Slots(f_).empty());
  EXPECT_EQ(emu_->StatePath(), elsewhere);
  AddToken();
  EXPECT_TRUE(tessel_test::FileExists(elsewhere)) << "the folder is made when missing";
  SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kStatePath);
  // Switching back finds the first token still in the original file.
  EXPECT_EQ(Slots(f_), std::vector<CK_SLOT_ID>{slot});
}

// The control program in another process changes the tokens this process sees.
TEST_F(EmuTest, ControlProgramInAnotherProcess) {
  // Runs tokenemu_ctl and returns its exit code, or -1 when the process cannot start.
  auto run = [](const std::wstring& arguments) {
    std::wstring command = L"\"" + tessel_test::ProgramFolder() + L"\\tokenemu_ctl.exe\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // The command buffer is passed writable because CreateProcessW may modify the command line it
    // is given.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      return -1;
    }
    // A run that has not ended has no exit code: STILL_ACTIVE would read as a refusal.
    const bool ended = WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0;
    // Starts at 1, so a run that never ended reads as a failure.
    DWORD code = 1;
    if (ended) {
      GetExitCodeProcess(pi.hProcess, &code);
    } else {
      ADD_FAILURE() << "tokenemu_ctl " << tessel_test::ToCp1251(arguments) << " did not end";
      TerminateProcess(pi.hProcess, 1);
      // The process is waited on again after being terminated, so its handles are closed only once
      // it has exited.
      WaitForSingleObject(pi.hProcess, 10000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
  };
  ASSERT_EQ(run(L"add --serial \"CTL 0000000001\" --model Ctl --public 4096 --hw 5.1"), 0);
  const auto slots = Slots(f_);
  ASSERT_EQ(slots.size(), 1u);
  const CK_TOKEN_INFO info = TokenInfo(slots[0]);
  // "CTL 0000000001" is 14 characters, padded with two spaces to the 16-byte field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.serialNumber), 16), "CTL 0000000001  ");
  EXPECT_EQ(info.ulTotalPublicMemory, 4096u);
  EXPECT_EQ(info.hardwareVersion.major, 5);

  const CK_SESSION_HANDLE s = Open(slots[0]);
  // A PIN set by another process applies to a session this process already has open.
  EXPECT_EQ(run(L"pin " + std::to_wstring(slots[0]) + L" 24680"), 0);
  EXPECT_EQ(Login(s, "1234"), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(s, "24680"), CKR_OK);
  EXPECT_EQ(run(L"fault create-object 0x30"), 0);
  // The fault code given as 0x30 comes back as kCode.
  EXPECT_EQ(Create(s, DataObject()), kCode);
  EXPECT_EQ(run(L"remove " + std::to_wstring(slots[0])), 0);
  CK_SESSION_INFO sessionInfo;
  // Removal by another process invalidates this process's open session.
  EXPECT_EQ(f_->C_GetSessionInfo(s, &sessionInfo), CKR_SESSION_HANDLE_INVALID);
  // Removing slot 77 is expected to fail with a non-zero exit code.
  EXPECT_NE(run(L"remove 77"), 0);
  EXPECT_NE(run(L"no-such-command"), 0);
}

}  // namespace
}  // namespace emu_test
