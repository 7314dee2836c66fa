/*
 * Points FileCarrierTest's calls at the HDIMAGE and HSM readers. One StandinHost, installed and
 * loaded on first use, answers every Call. Each test's SetUp and TearDown delete and recreate the
 * data folder around it. The remaining helpers inspect real files and folders, and Immutable
 * freezes a path by running chattr on the Unix side of Wine, then waiting for a flag file.
 * Register makes a context for either reader and holds it, so TearDown releases it before the
 * folder is deleted.
 */
#include "filereader_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debuglogfile.h"
#include "standinhost_gtest.h"
#include "testfiles.h"
#include "waituntil.h"

namespace filereader_test {
namespace {

// Chattr's flag files live outside kDataFolder, so SetUp and TearDown deleting that folder never
// touches them.
constexpr wchar_t kFlagFolder[] = L"C:\\TesselHost\\filereaders-flags";

StandinHost* LoadHost() {
  // The stand-in support library reads its root folder from the environment at every call.
  SetEnvironmentVariableW(ncsuprt_standin::kRootVariable, kDataFolder);
  // The support library is copied only when the plug-in installed, because && stops at the first
  // failure. FALSE lets the copy replace one left by an earlier run.
  const bool installed = StandinHost::Install(standin_host::BuildBesideProgram(40), kPluginFolder) &&
                         CopyFileW((tessel_test::ProgramFolder() + L"\\ncsuprt.dll").c_str(),
                                   (std::wstring(kPluginFolder) + L"\\ncsuprt.dll").c_str(), FALSE);
  // A failed install is only reported and the host is still made, so each test shows its own
  // failures instead of reaching a null host.
  EXPECT_TRUE(installed) << "installing the plug-in and the support library";
  auto* host = new StandinHost(kPluginFolder);
  standin_host::ReportToTest(*host);
  EXPECT_TRUE(host->Load());
  return host;
}

using tessel_test::UnixName;

// Runs chattr on the Unix side; Wine gives no handle to wait for, so the command leaves a flag
// file behind when it is done.
bool Chattr(const std::wstring& path, const char* change) {
  // The serial together with the process id keeps each call's flag names apart, even between test
  // programs running at once.
  static int serial = 0;
  if (!tessel_test::CreateDirectories(kFlagFolder)) return false;
  const std::wstring flag = std::wstring(kFlagFolder) + L"\\chattr" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(++serial);
  // Flags left over from an earlier run would end the wait at once with a stale answer.
  tessel_test::DeletePath(flag + L".done");
  tessel_test::DeletePath(flag + L".fail");
  const std::string target = UnixName(path);
  const std::string flagName = UnixName(flag);
  // Without a Unix name for either path, no command can be built.
  if (target.empty() || flagName.empty()) return false;
  char command[2048];
  // The shell touches exactly one of the two flags: .done when chattr succeeded, .fail otherwise.
  std::snprintf(command, sizeof(command), "sh -c \"chattr %s '%s' && touch '%s.done' || touch '%s.fail'\"", change,
                target.c_str(), flagName.c_str(), flagName.c_str());
  std::wstring wide(command, command + std::strlen(command));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
  if (!CreateProcessW(L"Z:\\bin\\sh", &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // The handles are not needed, since the flag files tell when the command has finished.
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  // The time is a limit for a command that hangs; on a busy machine the start of a process
  // outside Wine alone can take seconds.
  tessel_test::WaitUntil([&] { return Exists(flag + L".done") || Exists(flag + L".fail"); }, 120000);
  // A timeout leaves neither flag, so it counts as failure, as a .fail flag does.
  return Exists(flag + L".done");
}

}  // namespace

std::wstring LocalRoot() { return std::wstring(kDataFolder) + L"\\protected_local"; }
std::wstring GlobalRoot() { return std::wstring(kDataFolder) + L"\\protected_global"; }

StandinHost& Host() {
  // Created on the first call; every later call reuses the same host.
  static StandinHost* host = LoadHost();  // never unloaded: see the header
  return *host;
}

const HostTable* Table(ReaderKind kind) { return Host().Table(kind); }

ncsuprt_standin::Control Support() { return ncsuprt_standin::Control(GetModuleHandleW(L"ncsuprt.dll")); }

std::string Narrow(const std::wstring& text) { return standin_host::Narrow(text); }

std::wstring Hex(uint32_t value) {
  wchar_t text[16];
  // 16 units hold "0x", up to eight hex digits and the terminator.
  std::swprintf(text, 16, L"0x%X", value);
  return text;
}

std::string FileText(const std::wstring& path, bool* exists) {
  const std::vector<unsigned char> bytes = tessel_test::ReadFileBytes(path, exists);
  return std::string(bytes.begin(), bytes.end());
}

bool PutFile(const std::wstring& path, const std::string& bytes) {
  const size_t slash = path.find_last_of(L'\\');
  // A path without a backslash is written where it stands, with no folders made.
  if (slash != std::wstring::npos && !tessel_test::CreateDirectories(path.substr(0, slash))) return false;
  return tessel_test::WriteFileBytes(path, bytes.data(), bytes.size());
}

bool Exists(const std::wstring& path) { return tessel_test::FileExists(path); }

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it is checked first;
  // a missing path is no folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> Entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  // A missing or unreadable folder gives an empty list.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// ok_ is true only when chattr +i finished with success.
Immutable::Immutable(const std::wstring& path) : path_(path) { ok_ = Chattr(path_, "+i"); }

Immutable::~Immutable() {
  // Only a freeze that took effect is undone; whether the undo worked is not checked.
  if (ok_) Chattr(path_, "-i");
}

void FileReaderTest::SetUp() {
  ASSERT_TRUE(tessel_test::DebugLogFile::Create());
  // Loads the host before the data folder is rebuilt, so every test starts with empty local and
  // global roots.
  Host();
  ASSERT_TRUE(tessel_test::DeletePath(kDataFolder));
  ASSERT_TRUE(tessel_test::CreateDirectories(LocalRoot()));
  ASSERT_TRUE(tessel_test::CreateDirectories(GlobalRoot()));
  // The support library is reset only when the plug-in has it loaded; TearDown resets it the same
  // way.
  if (Support().ok()) Support().Reset();
}

void FileReaderTest::TearDown() {
  if (Support().ok()) Support().Reset();
  // Contexts are released before the data folder is deleted, because releasing a context closes
  // its file.
  ReleaseContexts();
  EXPECT_TRUE(tessel_test::DeletePath(kDataFolder));
}

uint32_t FileReaderTest::Call(uint32_t code, void* context, Record& record) {
  // Calls from the shared helpers go to the HDIMAGE table.
  return Call(code, context, record, ReaderKind::Hdimage);
}

uint32_t FileReaderTest::Call(uint32_t code, void* context, Record& record, ReaderKind kind) {
  return Host().Call(Table(kind), code, context, record);
}

void* FileReaderTest::Register(ReaderKind kind) {
  Record r = RecordFor(SUPSYS_FUN_REGISTER);
  // Any kind other than Hsm registers under the HDIMAGE group name.
  const wchar_t* name = kind == ReaderKind::Hsm ? L"HSM" : L"HDIMAGE";
  r.Set("group_name_length", std::wcslen(name)).SetPointer("group_name_text", name);
  // REGISTER is called with a null context, and the new context comes back in the record.
  const uint32_t status = Call(SUPSYS_FUN_REGISTER, nullptr, r, kind);
  EXPECT_EQ(status, 0u) << "REGISTER";
  void* context = r.GetPointer<void>("context");
  EXPECT_NE(context, nullptr) << "REGISTER";
  // Held as registered only when REGISTER succeeded, so its release goes through UNREGISTER.
  if (status == 0) Hold(context, true);
  return context;
}

uint32_t FileReaderTest::LocalMachine(void* context, uint32_t flags) {
  Record r = RecordFor(READER_FUN_LOCAL_MACHINE);
  r.Set("flags", flags);
  return Call(READER_FUN_LOCAL_MACHINE, context, r);
}

}  // namespace filereader_test
