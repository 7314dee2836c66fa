#include "filereader_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debuglogfile.h"
#include "standinhost_gtest.h"
#include "testfiles.h"

namespace filereader_test {
namespace {

constexpr wchar_t kFlagFolder[] = L"C:\\TesselHost\\filereaders-flags";
constexpr unsigned char kMarker = 0xA5;
constexpr size_t kGuard = 16;

StandinHost* LoadHost() {
  // The stand-in support library reads its root folder from the environment at every call.
  SetEnvironmentVariableW(ncsuprt_standin::kRootVariable, kDataFolder);
  const bool installed = StandinHost::Install(standin_host::BuildBesideProgram(40), kPluginFolder) &&
                         CopyFileW((tessel_test::ProgramFolder() + L"\\ncsuprt.dll").c_str(),
                                   (std::wstring(kPluginFolder) + L"\\ncsuprt.dll").c_str(), FALSE);
  EXPECT_TRUE(installed) << "installing the plug-in and the support library";
  auto* host = new StandinHost(kPluginFolder);
  standin_host::ReportToTest(*host);
  EXPECT_TRUE(host->Load());
  return host;
}

using UnixNameFunction = char*(CDECL*)(LPCWSTR);

std::string UnixName(const std::wstring& path) {
  auto function = reinterpret_cast<UnixNameFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!function) return std::string();
  char* name = function(path.c_str());
  if (!name) return std::string();
  std::string text(name);
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

// Runs chattr on the Unix side; Wine gives no handle to wait for, so the command leaves a flag
// file behind when it is done.
bool Chattr(const std::wstring& path, const char* change) {
  static int serial = 0;
  if (!tessel_test::CreateDirectories(kFlagFolder)) return false;
  const std::wstring flag = std::wstring(kFlagFolder) + L"\\chattr" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(++serial);
  tessel_test::DeletePath(flag + L".done");
  tessel_test::DeletePath(flag + L".fail");
  const std::string target = UnixName(path);
  const std::string flagName = UnixName(flag);
  if (target.empty() || flagName.empty()) return false;
  char command[2048];
  std::snprintf(command, sizeof(command), "sh -c \"chattr %s '%s' && touch '%s.done' || touch '%s.fail'\"", change,
                target.c_str(), flagName.c_str(), flagName.c_str());
  std::wstring wide(command, command + std::strlen(command));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  for (int i = 0; i < 200; ++i) {
    if (Exists(flag + L".done")) return true;
    if (Exists(flag + L".fail")) return false;
    Sleep(50);
  }
  return false;
}

}  // namespace

std::wstring LocalRoot() { return std::wstring(kDataFolder) + L"\\protected_local"; }
std::wstring GlobalRoot() { return std::wstring(kDataFolder) + L"\\protected_global"; }

StandinHost& Host() {
  static StandinHost* host = LoadHost();  // never unloaded: see the header
  return *host;
}

const HostTable* Table(ReaderKind kind) { return Host().Table(kind); }

ncsuprt_standin::Control Support() { return ncsuprt_standin::Control(GetModuleHandleW(L"ncsuprt.dll")); }

std::string Narrow(const std::wstring& text) { return standin_host::Narrow(text); }

std::wstring Hex(uint32_t value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%X", value);
  return text;
}

std::string FileText(const std::wstring& path, bool* exists) {
  const std::vector<unsigned char> bytes = tessel_test::ReadFileBytes(path, exists);
  return std::string(bytes.begin(), bytes.end());
}

bool PutFile(const std::wstring& path, const std::string& bytes) {
  const size_t slash = path.find_last_of(L'\\');
  if (slash != std::wstring::npos && !tessel_test::CreateDirectories(path.substr(0, slash))) return false;
  return tessel_test::WriteFileBytes(path, bytes.data(), bytes.size());
}

bool Exists(const std::wstring& path) { return tessel_test::FileExists(path); }

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> Entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

Immutable::Immutable(const std::wstring& path) : path_(path) { ok_ = Chattr(path_, "+i"); }

Immutable::~Immutable() {
  if (ok_) Chattr(path_, "-i");
}

void FileReaderTest::SetUp() {
  ASSERT_TRUE(tessel_test::DebugLogFile::Create());
  Host();
  ASSERT_TRUE(tessel_test::DeletePath(kDataFolder));
  ASSERT_TRUE(tessel_test::CreateDirectories(LocalRoot()));
  ASSERT_TRUE(tessel_test::CreateDirectories(GlobalRoot()));
  if (Support().ok()) Support().Reset();
}

void FileReaderTest::TearDown() {
  if (Support().ok()) Support().Reset();
  // Releasing a context closes its file, so that the folders can go.
  while (!held_.empty()) {
    const Held h = held_.back();
    if (h.registered) {
      Unregister(h.context);
    } else {
      Free(h.context);
    }
  }
  EXPECT_TRUE(tessel_test::DeletePath(kDataFolder));
}

uint32_t FileReaderTest::Call(uint32_t code, void* context, Record& record, ReaderKind kind) {
  return Host().Call(Table(kind), code, context, record);
}

void FileReaderTest::Forget(void* context) {
  held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const Held& h) { return h.context == context; }),
              held_.end());
}

void* FileReaderTest::Register(ReaderKind kind) {
  Record r = RecordFor(SUPSYS_FUN_REGISTER);
  const wchar_t* name = kind == ReaderKind::Hsm ? L"HSM" : L"HDIMAGE";
  r.Set("group_name_length", std::wcslen(name)).SetPointer("group_name_text", name);
  const uint32_t status = Call(SUPSYS_FUN_REGISTER, nullptr, r, kind);
  EXPECT_EQ(status, 0u) << "REGISTER";
  void* context = r.GetPointer<void>("context");
  EXPECT_NE(context, nullptr) << "REGISTER";
  if (status == 0 && context) held_.push_back(Held{context, true});
  return context;
}

void* FileReaderTest::Duplicate(void* context) {
  Record r = RecordFor(SUPSYS_FUN_CONTEXT_DUP);
  const uint32_t status = Call(SUPSYS_FUN_CONTEXT_DUP, context, r);
  EXPECT_EQ(status, 0u) << "CONTEXT_DUP";
  void* copy = r.GetPointer<void>("context");
  if (status == 0 && copy) held_.push_back(Held{copy, false});
  return status == 0 ? copy : nullptr;
}

uint32_t FileReaderTest::Unregister(void* context) {
  Forget(context);
  Record r = RecordFor(SUPSYS_FUN_UNREGISTER);
  return Call(SUPSYS_FUN_UNREGISTER, context, r);
}

uint32_t FileReaderTest::Free(void* context) {
  Forget(context);
  Record r = RecordFor(SUPSYS_FUN_CONTEXT_FREE);
  return Call(SUPSYS_FUN_CONTEXT_FREE, context, r);
}

uint32_t FileReaderTest::LocalMachine(void* context, uint32_t flags) {
  Record r = RecordFor(READER_FUN_LOCAL_MACHINE);
  r.Set("flags", flags);
  return Call(READER_FUN_LOCAL_MACHINE, context, r);
}

uint32_t FileReaderTest::FolderOpen(void* context, const std::wstring& name, uint32_t mode) {
  return FolderOpenUnits(context, name.c_str(), name.size(), mode);
}

uint32_t FileReaderTest::FolderOpenUnits(void* context, const wchar_t* name, uintptr_t length, uint32_t mode) {
  Record r = RecordFor(READER_FUN_FOLDER_OPEN);
  r.Set("name_length", length).SetPointer("name", name).Set("mode_bits", 32).SetPointer("mode", &mode);
  return Call(READER_FUN_FOLDER_OPEN, context, r);
}

uint32_t FileReaderTest::FolderClose(void* context) {
  Record r = RecordFor(READER_FUN_FOLDER_CLOSE);
  return Call(READER_FUN_FOLDER_CLOSE, context, r);
}

uint32_t FileReaderTest::FolderClear(void* context) {
  Record r = RecordFor(READER_FUN_FOLDER_CLEAR);
  return Call(READER_FUN_FOLDER_CLEAR, context, r);
}

uint32_t FileReaderTest::Open(void* context, const std::wstring& name, uint32_t mode) {
  return OpenUnits(context, name.c_str(), name.size(), mode);
}

uint32_t FileReaderTest::OpenUnits(void* context, const wchar_t* name, uintptr_t length, uint32_t mode) {
  Record r = RecordFor(READER_FUN_OPEN);
  r.Set("mode_bits", 32).SetPointer("mode", &mode).Set("name_length", length).SetPointer("name", name);
  return Call(READER_FUN_OPEN, context, r);
}

uint32_t FileReaderTest::Close(void* context) {
  Record r = RecordFor(READER_FUN_CLOSE);
  return Call(READER_FUN_CLOSE, context, r);
}

uint32_t FileReaderTest::Unlink(void* context, const std::wstring& name) {
  return UnlinkUnits(context, name.c_str(), name.size());
}

uint32_t FileReaderTest::UnlinkUnits(void* context, const wchar_t* name, uintptr_t length) {
  Record r = RecordFor(READER_FUN_UNLINK);
  r.Set("name_length", length).SetPointer("name", name);
  return Call(READER_FUN_UNLINK, context, r);
}

uint32_t FileReaderTest::Write(void* context, uintptr_t offset, const std::string& bytes, uintptr_t* left) {
  Record r = RecordFor(READER_FUN_WRITE);
  r.Set("offset", offset).Set("length", bytes.size()).SetPointer("buffer", bytes.data());
  const uint32_t status = Call(READER_FUN_WRITE, context, r);
  if (left) *left = r.Get("length");
  return status;
}

uint32_t FileReaderTest::Read(void* context, uintptr_t offset, uintptr_t length, std::string* bytes,
                              uintptr_t* left) {
  // The host's buffer holds exactly `length` bytes; the marker behind it must survive.
  std::vector<unsigned char> buffer(length + kGuard, kMarker);
  Record r = RecordFor(READER_FUN_READ);
  r.Set("offset", offset).Set("length", length).SetPointer("buffer", buffer.data());
  const uint32_t status = Call(READER_FUN_READ, context, r);
  const uintptr_t notDelivered = r.Get("length");
  if (left) *left = notDelivered;
  for (size_t i = length; i < buffer.size(); ++i) {
    if (buffer[i] != kMarker) {
      ADD_FAILURE() << "READ wrote past the host's buffer of " << length << " bytes";
      break;
    }
  }
  if (bytes) bytes->assign(buffer.begin(), buffer.begin() + (notDelivered <= length ? length - notDelivered : 0));
  return status;
}

uint32_t FileReaderTest::Chsize(void* context, uintptr_t length) {
  Record r = RecordFor(READER_FUN_CHSIZE);
  r.Set("new_length", length);
  return Call(READER_FUN_CHSIZE, context, r);
}

uint32_t FileReaderTest::Length(void* context, uintptr_t* length) {
  Record r = RecordFor(READER_FUN_LENGTH);
  const uint32_t status = Call(READER_FUN_LENGTH, context, r);
  if (length) *length = r.Get("length");
  return status;
}

std::vector<std::wstring> FileReaderTest::ListFolders(void* context) {
  std::vector<std::wstring> names;
  Record r = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
  r.Set("flags", 0);
  const uint32_t opened = Call(READER_FUN_FOLDER_ENUM_OPEN, context, r);
  EXPECT_EQ(opened, 0u) << "FOLDER_ENUM_OPEN";
  if (opened != 0) return names;
  std::vector<wchar_t> buffer(r.Get("name_length") + 1);
  r.SetPointer("name", buffer.data());
  while (Call(READER_FUN_FOLDER_ENUM_NEXT, context, r) == 0) {
    names.emplace_back(buffer.data());
    EXPECT_EQ(r.Get("name_length"), names.back().size()) << Narrow(names.back());
  }
  EXPECT_EQ(Call(READER_FUN_FOLDER_ENUM_CLOSE, context, r), 0u) << "FOLDER_ENUM_CLOSE";
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace filereader_test
