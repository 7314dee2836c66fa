/*
 * Sets up and drives the handler tests. Each plug-in build is installed and loaded into its own
 * host once per program. Each test gets one freshly set-up emulated token, a new debug log and the
 * build's reader and group tables. The test helpers each fill a Record for one handler, point it
 * at GuardedBuffer copies of their inputs so that overruns show, and send it through Call. A usual
 * test runs Register, FolderOpen, Login, then file calls, then Unregister. TearDown then checks
 * for open sessions, expected message boxes that never came, and secrets written to the log.
 */
#include "handlerfixture.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>

#include "debuglogfile.h"
#include "standinhost_gtest.h"
#include "testfiles.h"

namespace handler_test {

using standin_host::StandinHost;
using tessel_test::DebugLogFile;

// gtest needs a narrow string for the parameter name, so the build's wide name is narrowed.
std::string BuildName(const ::testing::TestParamInfo<PluginBuild>& info) {
  return standin_host::Narrow(info.param.name);
}

// Reset drops every token. Exactly one token is then added, with the fixture's model, serial and
// user PIN, so tests that log in with kPin are accepted by the token. A zero slot_ means the add
// failed, and SetUp stops the test on it.
void HandlerTest::ResetEmulator() {
  emu().Reset();
  tokenemu::TokenSetup setup;
  setup.model = kModel;
  setup.serial = kSerial;
  setup.userPin = kPin;
  slot_ = emu().AddToken(setup);
}

PluginBuild BuildUnderTest() {
// The two macro levels make the preprocessor expand TESSEL_TEST_PLUGIN before # turns it into
// text; a single level would give the macro's own name.
#define TESSEL_TEXT(x) #x
#define TESSEL_MACRO_TEXT(x) TESSEL_TEXT(x)
  static const std::string narrow = TESSEL_MACRO_TEXT(TESSEL_TEST_PLUGIN);
  // These are static so that the c_str pointer placed in PluginBuild stays valid after return.
  // Widening char by char is only right for ASCII build names.
  static const std::wstring name(narrow.begin(), narrow.end());
  return PluginBuild{name.c_str(), TESSEL_TEST_HOST};
}

std::wstring HostFolder(const PluginBuild& build) { return std::wstring(kHostRoot) + L"\\" + build.name; }

namespace {

// The stand-in host of each build, made at the first test and kept to the end of the program.
StandinHost* HostOf(const PluginBuild& build) {
  // The map is keyed by build name, and operator[] makes an empty slot on first lookup. A failed
  // install returns before the slot is filled, so the next test tries again.
  static std::map<std::wstring, std::unique_ptr<StandinHost>> hosts;
  std::unique_ptr<StandinHost>& host = hosts[build.name];
  if (host) return host.get();
  const std::wstring folder = HostFolder(build);
  if (!StandinHost::Install(tessel_test::ProgramFolder() + L"\\" + build.name + L".dll", folder) ||
      !StandinHost::InstallBeside(StandinHost::SupportLibraryBesideProgram(), folder)) {
    return nullptr;
  }
  host.reset(new StandinHost(folder));
  host->LeaveLoaded();
  standin_host::ReportToTest(*host);
  // If loading fails, the half-made host is dropped, so no later test gets a host that is not
  // loaded.
  if (!host->Load()) {
    host.reset();
    return nullptr;
  }
  return host.get();
}

}  // namespace

void HandlerTest::SetUp() {
  ASSERT_TRUE(emu().ok()) << "token emulator not loaded";
  ResetEmulator();
  ASSERT_NE(slot_, 0u);
  // Each test starts a new log file, so the secret check in TearDown sees only this test's output.
  ASSERT_TRUE(DebugLogFile::Create());
  // Both fixture PINs are registered as secrets from the start, so any handler that logs one fails
  // the test.
  Secret(kPinW);
  Secret(kWrongPinW);
  host_ = HostOf(GetParam());
  ASSERT_NE(host_, nullptr) << "cannot install and load " << standin_host::Narrow(GetParam().name);
  reader_ = host_->Table(standin_host::ReaderKind::Token);
  group_ = host_->Table(standin_host::ReaderKind::TokenGroup);
  ASSERT_NE(reader_, nullptr);
  ASSERT_NE(group_, nullptr);
}

void HandlerTest::TearDown() {
  // Every handler must close any token session it opens before returning; one left open shows up
  // here.
  EXPECT_EQ(emu().OpenSessionCount(), 0u) << "a handler left a session open";
  if (host_ != nullptr) {
    EXPECT_EQ(host_->ForgetExpectedBoxes(), 0u) << "expected message boxes did not come";
  }
  // The whole log of the test: no test cuts it, marks only narrow what the test itself reads.
  const std::wstring log = DebugLogFile::WholeText();
  // Each registered secret, including the contents stored by StoreFile, is searched in the whole
  // log.
  for (const auto& secret : secrets_) {
    EXPECT_EQ(log.find(secret), std::wstring::npos) << "the log holds a secret: " << standin_host::Narrow(secret);
  }
  emu().ClearFaults();
}

std::wstring HandlerTest::Log() const { return DebugLogFile::Text(); }

// The context comes back only on status 0; otherwise the result is nullptr and the status is
// reported through the optional out-pointer.
void* HandlerTest::Register(const std::wstring& carrier, uint32_t* status) {
  Record r = RecordFor(SUPSYS_FUN_REGISTER);
  GuardedBuffer name = GuardedBuffer::Text(carrier);
  r.Set("group_name_length", carrier.size()).SetPointer("group_name_text", name.Wide());
  const uint32_t s = Call(SUPSYS_FUN_REGISTER, nullptr, r);
  if (status != nullptr) *status = s;
  // The guard is checked after the call to catch any write past the end of the carrier name.
  EXPECT_TRUE(name.GuardIntact());
  return s == 0 ? r.GetPointer<void>("context") : nullptr;
}

uint32_t HandlerTest::Unregister(void* context) {
  Record r = RecordFor(SUPSYS_FUN_UNREGISTER);
  return Call(SUPSYS_FUN_UNREGISTER, context, r);
}

uint32_t HandlerTest::ContextFree(void* context) {
  Record r = RecordFor(SUPSYS_FUN_CONTEXT_FREE);
  return Call(SUPSYS_FUN_CONTEXT_FREE, context, r);
}

void* HandlerTest::ContextDup(void* context) {
  Record r = RecordFor(SUPSYS_FUN_CONTEXT_DUP);
  return Call(SUPSYS_FUN_CONTEXT_DUP, context, r) == 0 ? r.GetPointer<void>("context") : nullptr;
}

// A null pin makes the record carry a null pointer, not an empty string. LOGIN answers these two
// cases differently.
uint32_t HandlerTest::Login(void* context, const wchar_t* pin) {
  Record r = RecordFor(READER_FUN_LOGIN);
  GuardedBuffer text = GuardedBuffer::Text(pin != nullptr ? pin : L"");
  r.SetPointer("pin", pin != nullptr ? text.Wide() : nullptr);
  return Call(READER_FUN_LOGIN, context, r);
}

uint32_t HandlerTest::Logout(void* context) {
  Record r = RecordFor(READER_FUN_LOGOUT);
  return Call(READER_FUN_LOGOUT, context, r);
}

// The name length is counted in wchar_t units. Mode is passed by pointer with its width given as
// 32 bits, and is 0x8 when create is set, else 0.
uint32_t HandlerTest::FolderOpen(void* context, const wchar_t* name, bool create) {
  Record r = RecordFor(READER_FUN_FOLDER_OPEN);
  GuardedBuffer text = GuardedBuffer::Text(name != nullptr ? name : L"");
  uint32_t mode = create ? 0x8 : 0;
  r.Set("name_length", name != nullptr ? wcslen(name) : 0).SetPointer("name", name != nullptr ? text.Wide() : nullptr);
  r.Set("mode_bits", 32).SetPointer("mode", &mode);
  return Call(READER_FUN_FOLDER_OPEN, context, r);
}

uint32_t HandlerTest::FolderClose(void* context) {
  Record r = RecordFor(READER_FUN_FOLDER_CLOSE);
  return Call(READER_FUN_FOLDER_CLOSE, context, r);
}

uint32_t HandlerTest::FolderClear(void* context) {
  Record r = RecordFor(READER_FUN_FOLDER_CLEAR);
  return Call(READER_FUN_FOLDER_CLEAR, context, r);
}

uint32_t HandlerTest::Open(void* context, const std::wstring& name, bool create) {
  Record r = RecordFor(READER_FUN_OPEN);
  GuardedBuffer text = GuardedBuffer::Text(name);
  uint32_t mode = create ? 0x8 : 0;
  r.Set("mode_bits", 32).SetPointer("mode", &mode);
  r.Set("name_length", name.size()).SetPointer("name", text.Wide());
  return Call(READER_FUN_OPEN, context, r);
}

uint32_t HandlerTest::Close(void* context) {
  Record r = RecordFor(READER_FUN_CLOSE);
  return Call(READER_FUN_CLOSE, context, r);
}

uint32_t HandlerTest::Unlink(void* context, const std::wstring& name) {
  Record r = RecordFor(READER_FUN_UNLINK);
  GuardedBuffer text = GuardedBuffer::Text(name);
  r.Set("name_length", name.size()).SetPointer("name", text.Wide());
  return Call(READER_FUN_UNLINK, context, r);
}

// After the call, "length" holds what READ did not fill. So the data is the first wanted minus
// remaining bytes: for an 11-byte file read with wanted 100, remaining is 89 and 11 bytes come
// back. On failure data is empty.
uint32_t HandlerTest::Read(void* context, uintptr_t offset, uintptr_t wanted, std::string* data, uintptr_t* left) {
  Record r = RecordFor(READER_FUN_READ);
  GuardedBuffer buffer(wanted);
  r.Set("offset", offset).Set("length", wanted).SetPointer("buffer", buffer.Data());
  const uint32_t status = Call(READER_FUN_READ, context, r);
  EXPECT_TRUE(buffer.GuardIntact()) << "READ wrote past the host's buffer";
  const uintptr_t remaining = r.Get("length");
  if (left != nullptr) *left = remaining;
  if (data != nullptr) *data = status == 0 ? buffer.Content().substr(0, wanted - remaining) : std::string();
  return status;
}

uint32_t HandlerTest::Write(void* context, uintptr_t offset, const std::string& data) {
  Record r = RecordFor(READER_FUN_WRITE);
  GuardedBuffer buffer = GuardedBuffer::Bytes(data);
  r.Set("offset", offset).Set("length", data.size()).SetPointer("buffer", buffer.Data());
  const uint32_t status = Call(READER_FUN_WRITE, context, r);
  if (status == 0) {
    // A successful WRITE must use up the whole length it was given.
    EXPECT_EQ(r.Get("length"), 0u) << "WRITE leaves no bytes to write";
  }
  return status;
}

uint32_t HandlerTest::Chsize(void* context, uintptr_t length) {
  Record r = RecordFor(READER_FUN_CHSIZE);
  r.Set("new_length", length);
  return Call(READER_FUN_CHSIZE, context, r);
}

// hostValue is preset in "length", so a caller can tell whether LENGTH wrote its own answer.
uint32_t HandlerTest::Length(void* context, uintptr_t* length, uintptr_t hostValue) {
  Record r = RecordFor(READER_FUN_LENGTH);
  r.Set("length", hostValue);
  const uint32_t status = Call(READER_FUN_LENGTH, context, r);
  if (length != nullptr) *length = r.Get("length");
  return status;
}

// FOLDER_OPEN is tried first without creating, and with create only on RDR_ERR_FILE_NOT_FOUND.
// This lets the container be reused if it exists and made if it does not.
void* HandlerTest::OpenContainer(const wchar_t* folder, bool login) {
  void* context = Register();
  EXPECT_NE(context, nullptr);
  if (context == nullptr) return nullptr;
  uint32_t status = FolderOpen(context, folder, false);
  if (status == RDR_ERR_FILE_NOT_FOUND) status = FolderOpen(context, folder, true);
  EXPECT_EQ(status, 0u) << "FOLDER_OPEN " << standin_host::Narrow(folder);
  if (login) {
    EXPECT_EQ(Login(context), 0u);
  }
  return context;
}

void HandlerTest::StoreFile(void* context, const std::wstring& name, const std::string& content) {
  // The stored content, read as code page 1251, becomes a secret, so file contents that reach the
  // log fail the test.
  Secret(tessel_test::FromCp1251(std::vector<unsigned char>(content.begin(), content.end())));
  ASSERT_EQ(Open(context, name, true), 0u) << standin_host::Narrow(name);
  ASSERT_EQ(Write(context, 0, content), 0u) << standin_host::Narrow(name);
  ASSERT_EQ(Close(context), 0u) << standin_host::Narrow(name);
}

bool HandlerTest::TokenFile(const std::wstring& folder, const std::wstring& file, std::string* value,
                            bool* isPrivate) {
  // A FileObject with empty content is built only to get the application and label the fixture
  // uses. The token is then searched directly, and the first match is used.
  const tokenemu::ObjectView named = FileObject(folder, file, std::string(), false);
  const std::vector<tokenemu::ObjectView> found = tessel_test::ObjectsNamed(slot_, named.application, named.label);
  if (found.empty()) return false;
  if (value != nullptr) *value = found.front().value;
  if (isPrivate != nullptr) *isPrivate = found.front().isPrivate;
  return true;
}

}  // namespace handler_test
