// The two x86 plug-in builds in one 32-bit host process under WOW64, as the x86 host CSP runs
// them on 64-bit Windows: each installed in the WOW64 system folder and registered under the
// system folder's name, as the setup tool registers it, with the host's support library in a
// folder of its own that only its AppPath entry names. For each build: the tables and records
// at their x86 sizes, the support library found through the plug-in's registered path, a key
// container's round trip on the emulated token, and FOLDER_OPEN without a folder name.
//
// A plain program, not a GoogleTest one: GoogleTest watches every thread that uses its
// per-thread state from a thread of its own, and in that watcher the GoogleTest form of this
// program hung or crashed in most runs under qemu-user. It prints each failed check and ends
// with "PASSED: n checks" or "FAILED: ...".
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containerobjects.h"
#include "debuglogfile.h"
#include "hostcodes.h"
#include "hostrecord.h"
#include "ncsuprt_control.h"
#include "plainchecks.h"
#include "standinhost.h"
#include "testfiles.h"
#include "tokenemu_client.h"

namespace {

static_assert(sizeof(void*) == 4, "the x86 builds are driven by a 32-bit host");

using standin_host::GuardedBuffer;
using standin_host::HostTable;
using standin_host::Narrow;
using standin_host::ReaderKind;
using standin_host::Record;
using standin_host::RecordFor;
using standin_host::StandinHost;
using tessel_test::DebugLogFile;

constexpr uintptr_t kNothing = ~static_cast<uintptr_t>(0);
constexpr uint32_t kSupportNotLoadable = 0x1002;

constexpr char kSerial[] = "TS00000000000086";
constexpr wchar_t kSerialW[] = L"TS00000000000086";
constexpr wchar_t kCarrier[] = L"Tessel4200_TS00000000000086";
constexpr char kPin[] = "640218837529";
constexpr wchar_t kPinW[] = L"640218837529";

// The host's support library lives elsewhere; only the AppPath entry "ncsuprt.dll" leads to it.
constexpr wchar_t kSupportFolder[] = L"C:\\TesselX86\\support";
constexpr wchar_t kSupportLibrary[] = L"C:\\TesselX86\\support\\ncsuprt.dll";
constexpr wchar_t kAppPathKey[] = L"SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\AppPath\\";

struct X86Build {
  const wchar_t* name;
  int host;
};
const X86Build kBuilds[] = {{L"Tessel40Win32", 40}, {L"Tessel36Win32", 36}};

using Checks = tessel_test::PlainChecks;

Checks g_checks;

std::wstring Wow64SystemFolder() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT n = GetSystemWow64DirectoryW(buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// Both builds install as "Tessel.dll": the host-4.0 build in the WOW64 system folder itself,
// the host-3.6 build in a folder of its own below it.
std::wstring Subfolder(const X86Build& build) {
  return build.host == 40 ? std::wstring() : L"\\" + std::wstring(build.name);
}

// The plug-in's path as the tool registers it: under the system folder's name.
std::wstring RegisteredPath(const X86Build& build) {
  return SystemFolder() + Subfolder(build) + L"\\" + StandinHost::kInstalledName;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& start) {
  return !start.empty() && text.size() >= start.size() && Upper(text.substr(0, start.size())) == Upper(start);
}

std::wstring ModuleFileName(HMODULE module) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
  return std::wstring(buffer, n < MAX_PATH ? n : 0);
}

// The default value of an AppPath subkey in the 32-bit registry view, where the tool writes
// the x86 host's entries.
bool SetAppPath(const std::wstring& subkey, const std::wstring& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kAppPathKey) + subkey).c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG set = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return set == ERROR_SUCCESS;
}

// The support library as the plug-in loaded it (not ok() when it is not loaded from there).
ncsuprt_standin::Control Support() { return ncsuprt_standin::Control(GetModuleHandleW(kSupportLibrary)); }

// One build installed, loaded and driven by the stand-in host, with the host's calls.
class BuildSession {
 public:
  explicit BuildSession(const X86Build& build) : build_(build), host_(Wow64SystemFolder() + Subfolder(build)) {
    host_.LeaveLoaded();  // a build that has bound the support library holds a reference on itself
    host_.SetFailureSink([](const std::string& message) { g_checks.That(false, "stand-in host: " + message); });
  }

  bool Start() {
    const std::wstring dll = tessel_test::ProgramFolder() + L"\\" + build_.name + L".dll";
    if (!g_checks.That(!Wow64SystemFolder().empty(), "GetSystemWow64DirectoryW names the WOW64 system folder") ||
        !g_checks.That(StandinHost::Install(dll, Wow64SystemFolder() + Subfolder(build_)),
                       "installing " + Narrow(dll) + " in the WOW64 system folder") ||
        !g_checks.That(StandinHost::InstallBeside(StandinHost::SupportLibraryBesideProgram(), kSupportFolder),
                       "installing the support library in " + Narrow(kSupportFolder)) ||
        !host_.Load()) {
      return false;
    }
    reader_ = host_.Table(ReaderKind::Token);
    group_ = host_.Table(ReaderKind::TokenGroup);
    return g_checks.That(reader_ != nullptr && group_ != nullptr, "the token reader's and the group's tables");
  }

  // Before each part: the host's registration of this build as the tool leaves it, one
  // emulated token with nothing on it, and an empty debug log.
  uint32_t Prepare() {
    g_checks.That(SetAppPath(L"tessel.dll", RegisteredPath(build_)) && SetAppPath(L"ncsuprt.dll", kSupportLibrary),
                  "writing the AppPath entries");
    tokenemu::Emulator& emu = tokenemu::Emulator::Instance();
    emu.Reset();
    tokenemu::TokenSetup setup;
    setup.serial = kSerial;
    setup.userPin = kPin;
    slot_ = emu.AddToken(setup);
    g_checks.That(slot_ != 0, "the emulator takes the token");
    g_checks.That(DebugLogFile::Create(), "creating the debug log");
    return slot_;
  }

  // After each part: no session left open, no PIN or file content in the log.
  void Finish(const std::vector<std::string>& contents) {
    g_checks.Equal(tokenemu::Emulator::Instance().OpenSessionCount(), 0, "sessions left open");
    const std::wstring log = DebugLogFile::Text();
    g_checks.That(log.find(kPinW) == std::wstring::npos, "the debug log holds no PIN");
    for (const std::string& content : contents) {
      const std::wstring text = tessel_test::FromCp1251(std::vector<unsigned char>(content.begin(), content.end()));
      g_checks.That(log.find(text) == std::wstring::npos, "the debug log holds no file content");
    }
  }

  const X86Build& build() const { return build_; }
  StandinHost& host() { return host_; }
  const HostTable* reader() const { return reader_; }
  const HostTable* group() const { return group_; }
  uint32_t slot() const { return slot_; }

  uint32_t Call(uintptr_t code, void* context, Record& r) { return host_.Call(reader_, code, context, r); }
  uint32_t CallGroup(uintptr_t code, Record& r) { return host_.Call(group_, code, nullptr, r); }

  void* Register(uint32_t* status) {
    Record r = RecordFor(SUPSYS_FUN_REGISTER);
    GuardedBuffer name = GuardedBuffer::Text(kCarrier);
    r.Set("group_name_length", wcslen(kCarrier)).SetPointer("group_name_text", name.Wide());
    *status = Call(SUPSYS_FUN_REGISTER, nullptr, r);
    return *status == 0 ? r.GetPointer<void>("context") : nullptr;
  }
  uint32_t Simple(uintptr_t code, void* context) {
    Record r = RecordFor(static_cast<uint32_t>(code));
    return Call(code, context, r);
  }
  uint32_t FolderOpen(void* context, const wchar_t* name, bool create) {
    Record r = RecordFor(READER_FUN_FOLDER_OPEN);
    GuardedBuffer text = GuardedBuffer::Text(name);
    uint32_t mode = create ? 0x8 : 0;
    r.Set("name_length", wcslen(name)).SetPointer("name", text.Wide()).Set("mode_bits", 32).SetPointer("mode", &mode);
    return Call(READER_FUN_FOLDER_OPEN, context, r);
  }
  uint32_t Login(void* context) {
    Record r = RecordFor(READER_FUN_LOGIN);
    GuardedBuffer text = GuardedBuffer::Text(kPinW);
    r.SetPointer("pin", text.Wide());
    return Call(READER_FUN_LOGIN, context, r);
  }
  uint32_t Open(void* context, const std::wstring& name, bool create) {
    Record r = RecordFor(READER_FUN_OPEN);
    GuardedBuffer text = GuardedBuffer::Text(name);
    uint32_t mode = create ? 0x8 : 0;
    r.Set("mode_bits", 32).SetPointer("mode", &mode).Set("name_length", name.size()).SetPointer("name", text.Wide());
    return Call(READER_FUN_OPEN, context, r);
  }
  uint32_t Write(void* context, const std::string& data) {
    Record r = RecordFor(READER_FUN_WRITE);
    GuardedBuffer buffer = GuardedBuffer::Bytes(data);
    r.Set("offset", 0).Set("length", data.size()).SetPointer("buffer", buffer.Data());
    const uint32_t status = Call(READER_FUN_WRITE, context, r);
    if (status == 0) g_checks.Equal(r.Get("length"), 0, "bytes WRITE left to write");
    return status;
  }
  uint32_t Length(void* context, uintptr_t* length) {
    Record r = RecordFor(READER_FUN_LENGTH);
    const uint32_t status = Call(READER_FUN_LENGTH, context, r);
    *length = r.Get("length");
    return status;
  }
  uint32_t Read(void* context, uintptr_t wanted, std::string* data) {
    Record r = RecordFor(READER_FUN_READ);
    GuardedBuffer buffer(wanted);
    r.Set("offset", 0).Set("length", wanted).SetPointer("buffer", buffer.Data());
    const uint32_t status = Call(READER_FUN_READ, context, r);
    g_checks.That(buffer.GuardIntact(), "READ keeps to the host's buffer");
    g_checks.Equal(r.Get("length"), 0, "bytes READ left to read");
    *data = buffer.Content().substr(0, wanted - r.Get("length"));
    return status;
  }

 private:
  X86Build build_;
  StandinHost host_;
  const HostTable* reader_ = nullptr;
  const HostTable* group_ = nullptr;
  uint32_t slot_ = 0;
};

void CheckTables(BuildSession& s) {
  Checks::Scope scope(g_checks, "tables");
  for (ReaderKind kind : {ReaderKind::Token, ReaderKind::TokenGroup}) {
    Checks::Scope table(g_checks, Narrow(standin_host::KindName(kind)));
    const HostTable* t = s.host().Table(kind);
    if (!g_checks.That(t != nullptr, "handed out")) continue;
    g_checks.That(t == s.host().TableByOrdinal(kind), "the same table by name and by ordinal");
    g_checks.Equal(t->table_size, 12, "the table header's size");
    g_checks.That(t->count > 0, "entries");
  }
  using GetPathFn = int32_t(__cdecl*)(wchar_t*, int32_t);
  auto getPath = reinterpret_cast<GetPathFn>(reinterpret_cast<void*>(s.host().Export("GetPathToTokenDll")));
  if (g_checks.That(getPath != nullptr, "GetPathToTokenDll exported")) {
    wchar_t path[MAX_PATH] = {};
    g_checks.Equal(static_cast<uintptr_t>(getPath(path, MAX_PATH)), 0, "GetPathToTokenDll");
    g_checks.Equal(path, L"HalvardTessel4200FlexCSP11Win32.dll", "the vendor library's name");
  }
}

void CheckSupportLibraryThroughRegisteredPath(BuildSession& s) {
  Checks::Scope scope(g_checks, "support library under WOW64");
  s.Prepare();
  // What makes the rewrite necessary: a 32-bit process under WOW64, told by the loader that
  // the plug-in lies in the WOW64 system folder.
  BOOL wow64 = FALSE;
  g_checks.That(IsWow64Process(GetCurrentProcess(), &wow64) && wow64, "the host process runs under WOW64");
  const std::wstring loadedFrom = ModuleFileName(s.host().Module());
  if (!g_checks.That(StartsWithIgnoringCase(loadedFrom, Wow64SystemFolder()) &&
                         !StartsWithIgnoringCase(loadedFrom, SystemFolder()),
                     "the loader names the plug-in " + Narrow(loadedFrom) + ", in the WOW64 system folder")) {
    return;
  }
  const struct {
    const char* name;
    std::wstring ownEntry;
    uint32_t status;
  } cases[] = {
      {"registered under the system folder's name", RegisteredPath(s.build()), 0},
      {"the same in capitals", Upper(RegisteredPath(s.build())), 0},
      // Not the plug-in's path as the locator sees it: the library is looked for beside the
      // plug-in in the system folder (the WOW64 one behind it), and is not there.
      {"registered under the WOW64 folder's name", loadedFrom, kSupportNotLoadable},
  };
  const std::wstring display = std::wstring(L"Vestrel ") + kSerialW;  // a string of the support library
  for (const auto& c : cases) {
    Checks::Scope entry(g_checks, c.name);
    g_checks.That(SetAppPath(L"tessel.dll", c.ownEntry), "writing the plug-in's AppPath entry");
    uint32_t status = 0;
    void* ctx = s.Register(&status);
    g_checks.Equal(status, c.status, "REGISTER");
    if (ctx == nullptr) {
      g_checks.That(DebugLogFile::Contains(L" Tessel_register: ERROR for support_load_library"), "REGISTER's trace");
      continue;
    }
    if (g_checks.That(Support().ok(), "the support library is loaded from " + Narrow(kSupportLibrary))) {
      const uint32_t before = Support().CallCount("support_resource_string");
      GuardedBuffer text(64 * sizeof(wchar_t));
      Record name = RecordFor(SUPSYS_FUN_NAME);
      name.SetPointer("text", text.Wide()).Set("length", 63);
      g_checks.Equal(s.Call(SUPSYS_FUN_NAME, ctx, name), 0, "NAME");
      g_checks.Equal(text.WideText(), display, "the carrier's display name");
      g_checks.That(Support().CallCount("support_resource_string") > before, "NAME asks that support library");
    }
    g_checks.Equal(s.Simple(SUPSYS_FUN_UNREGISTER, ctx), 0, "UNREGISTER");
  }
  s.Finish({});
}

// A host session through both tables, each handler called with a record of exactly the x86
// size the handler requires (the guard behind it catches a write past it), whose size field
// declares 4 bytes more (so a size written back is told from one left alone).
void CheckRecordSizes(BuildSession& s) {
  Checks::Scope scope(g_checks, "x86 records");
  s.Prepare();
  void* ctx = nullptr;
  void* copy = nullptr;
  void* none = nullptr;
  GuardedBuffer carrier = GuardedBuffer::Text(kCarrier);
  GuardedBuffer folder = GuardedBuffer::Text(L"sizes");
  GuardedBuffer file = GuardedBuffer::Text(L"header.key");
  GuardedBuffer pin = GuardedBuffer::Text(kPinW);
  GuardedBuffer name(128 * sizeof(wchar_t));
  // Six bytes that cannot turn up in the log's numbers and time stamps by chance.
  const std::string content = "Kw#vZq";
  GuardedBuffer data = GuardedBuffer::Bytes(content);
  GuardedBuffer readBack(6);
  uint32_t createMode = 0x8;
  uint32_t openMode = 0;
  Record folderEnum = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
  Record groupEnum = RecordFor(SUPSYS_FUN_GROUP_ENUM_OPEN);

  struct Case {
    const char* name;
    bool group;
    uintptr_t code;
    size_t required;
    uintptr_t written;
    void** context;
    std::function<void(Record&)> prepare;
    Record* shared;                      // the enumerations keep one record from OPEN to CLOSE
    std::function<void(Record&)> after;  // what the answer must hold
  };
  auto nop = [](Record&) {};
  const Case cases[] = {
      {"GROUP_ENUM_OPEN", true, SUPSYS_FUN_GROUP_ENUM_OPEN, 24, 24, &none,
       [&](Record& r) { r.SetPointer("name", name.Wide()); }, &groupEnum, nop},
      {"GROUP_ENUM_NEXT", true, SUPSYS_FUN_GROUP_ENUM_NEXT, 24, 24, &none, nop, &groupEnum,
       [&](Record&) { g_checks.Equal(name.WideText(), kCarrier, "the carrier"); }},
      {"GROUP_ENUM_CLOSE", true, SUPSYS_FUN_GROUP_ENUM_CLOSE, 24, 24, &none, nop, &groupEnum, nop},
      {"group INSTANCE", true, SUPSYS_FUN_INSTANCE, 8, 8, &none, nop, nullptr, nop},
      {"group FLAGS", true, SUPSYS_FUN_FLAGS, 16, kNothing, &none, [](Record& r) { r.Set("kind", 1); }, nullptr, nop},
      {"group VERSIONSUPPORT", true, SUPSYS_FUN_VERSIONSUPPORT, 20, 20, &none, nop, nullptr, nop},
      {"REGISTER", false, SUPSYS_FUN_REGISTER, 24, kNothing, &none,
       [&](Record& r) { r.Set("group_name_length", wcslen(kCarrier)).SetPointer("group_name_text", carrier.Wide()); },
       nullptr, [&](Record& r) { ctx = r.GetPointer<void>("context"); }},
      {"NICKNAME", false, SUPSYS_FUN_NICKNAME, 136, 136, &ctx, nop, nullptr,
       [&](Record& r) { g_checks.Equal(r.InlineText("nickname"), std::wstring(L"VT") + kSerialW, "the nickname"); }},
      {"NAME", false, SUPSYS_FUN_NAME, 12, 136, &ctx, nop, nullptr, nop},
      {"INSTANCE", false, SUPSYS_FUN_INSTANCE, 8, 8, &none, nop, nullptr,
       [&](Record& r) { g_checks.That(r.Get("module") == reinterpret_cast<uintptr_t>(s.host().Module()), "the module"); }},
      {"CONTEXT_DUP", false, SUPSYS_FUN_CONTEXT_DUP, 8, kNothing, &ctx, nop, nullptr,
       [&](Record& r) { copy = r.GetPointer<void>("context"); }},
      {"CONTEXT_FREE", false, SUPSYS_FUN_CONTEXT_FREE, 4, 4, &copy, nop, nullptr, nop},
      {"FLAGS", false, SUPSYS_FUN_FLAGS, 16, kNothing, &none, [](Record& r) { r.Set("kind", 0x3000); }, nullptr, nop},
      {"VERSIONSUPPORT", false, SUPSYS_FUN_VERSIONSUPPORT, 20, 20, &none, nop, nullptr, nop},
      {"PASSWD_TYPE", false, READER_FUN_PASSWD_TYPE, 8, 8, &ctx, nop, nullptr, nop},
      {"PASSWD_LENGTH", false, READER_FUN_PASSWD_LENGTH, 16, 16, &ctx, nop, nullptr, nop},
      {"CONNECT", false, SUPSYS_FUN_CONNECT, 16, kNothing, &ctx, nop, nullptr, nop},
      {"SAME_MEDIA", false, READER_FUN_SAME_MEDIA, 28, 28, &ctx, nop, nullptr, nop},
      {"CONNECT_CARRIER", false, READER_FUN_CONNECT_CARRIER, 20, 20, &ctx, nop, nullptr, nop},
      {"UNIQUE_GET", false, READER_FUN_UNIQUE_GET, 12, 12, &ctx, nop, nullptr, nop},
      {"FOLDER_OPEN create", false, READER_FUN_FOLDER_OPEN, 20, 20, &ctx,
       [&](Record& r) {
         r.Set("name_length", 5).SetPointer("name", folder.Wide()).Set("mode_bits", 32).SetPointer("mode", &createMode);
       },
       nullptr, nop},
      {"FOLDER_ENUM_OPEN", false, READER_FUN_FOLDER_ENUM_OPEN, 36, 36, &ctx,
       [&](Record& r) { r.SetPointer("name", name.Wide()); }, &folderEnum, nop},
      {"FOLDER_ENUM_NEXT", false, READER_FUN_FOLDER_ENUM_NEXT, 36, 36, &ctx, nop, &folderEnum,
       [&](Record&) { g_checks.Equal(name.WideText(), L"sizes", "the container"); }},
      {"FOLDER_ENUM_CLOSE", false, READER_FUN_FOLDER_ENUM_CLOSE, 36, 36, &ctx, nop, &folderEnum, nop},
      {"LOGIN", false, READER_FUN_LOGIN, 16, 16, &ctx, [&](Record& r) { r.SetPointer("pin", pin.Wide()); }, nullptr,
       nop},
      {"OPEN create", false, READER_FUN_OPEN, 24, 24, &ctx,
       [&](Record& r) {
         r.Set("mode_bits", 32).SetPointer("mode", &createMode).Set("name_length", 10).SetPointer("name", file.Wide());
       },
       nullptr, nop},
      {"WRITE", false, READER_FUN_WRITE, 16, 16, &ctx,
       [&](Record& r) { r.Set("offset", 0).Set("length", 6).SetPointer("buffer", data.Data()); }, nullptr, nop},
      {"LENGTH", false, READER_FUN_LENGTH, 8, 8, &ctx, nop, nullptr,
       [&](Record& r) { g_checks.Equal(r.Get("length"), 6, "the file's length"); }},
      {"READ", false, READER_FUN_READ, 16, 16, &ctx,
       [&](Record& r) { r.Set("offset", 0).Set("length", 6).SetPointer("buffer", readBack.Data()); }, nullptr,
       [&](Record&) { g_checks.SameBytes(readBack.Content(), content, "the bytes read"); }},
      {"CHSIZE", false, READER_FUN_CHSIZE, 8, 8, &ctx, [](Record& r) { r.Set("new_length", 3); }, nullptr, nop},
      {"CLOSE", false, READER_FUN_CLOSE, 4, 4, &ctx, nop, nullptr, nop},
      {"UNLINK", false, READER_FUN_UNLINK, 16, 16, &ctx,
       [&](Record& r) { r.Set("name_length", 10).SetPointer("name", file.Wide()); }, nullptr, nop},
      {"FOLDER_CLOSE", false, READER_FUN_FOLDER_CLOSE, 4, kNothing, &ctx, nop, nullptr, nop},
      {"FOLDER_OPEN open", false, READER_FUN_FOLDER_OPEN, 20, 20, &ctx,
       [&](Record& r) {
         r.Set("name_length", 5).SetPointer("name", folder.Wide()).Set("mode_bits", 32).SetPointer("mode", &openMode);
       },
       nullptr, nop},
      {"FOLDER_CLEAR", false, READER_FUN_FOLDER_CLEAR, 4, 20, &ctx, nop, nullptr, nop},
      {"LOGOUT", false, READER_FUN_LOGOUT, 4, 4, &ctx, nop, nullptr, nop},
      {"DISCONNECT", false, SUPSYS_FUN_DISCONNECT, 4, 4, &ctx, nop, nullptr, nop},
      {"UNREGISTER", false, SUPSYS_FUN_UNREGISTER, 8, 4, &ctx, nop, nullptr, nop},
  };
  for (const auto& c : cases) {
    Checks::Scope step(g_checks, c.name);
    Record fresh = RecordFor(static_cast<uint32_t>(c.code));
    Record& r = c.shared != nullptr ? *c.shared : fresh;
    if (!g_checks.Equal(r.Size(), c.required, "the host's record size")) continue;
    c.prepare(r);
    const uintptr_t declared = c.required + 4;
    r.Set("record_size", declared);
    const uint32_t status = c.group ? s.CallGroup(c.code, r) : s.Call(c.code, *c.context, r);
    g_checks.Equal(status, 0, "the status");
    g_checks.Equal(r.RecordSize(), c.written == kNothing ? declared : c.written, "the record size written back");
    if (status == 0) c.after(r);
  }
  for (const GuardedBuffer* b : {&carrier, &folder, &file, &pin, &name, &data, &readBack}) {
    g_checks.That(b->GuardIntact(), "the host's buffers keep their guard bytes");
  }
  g_checks.That(tokenemu::Emulator::Instance().Objects(s.slot()).empty(), "FOLDER_CLEAR leaves nothing on the token");
  s.Finish({content});
}

// The host stores a key container's files; a second registration of the carrier lists the
// container, reads every file back and deletes the container.
void CheckRoundTrip(BuildSession& s) {
  Checks::Scope scope(g_checks, "round trip");
  s.Prepare();
  const struct {
    const wchar_t* name;
    std::string content;
    bool isPrivate;
  } files[] = {
      {L"header.key", std::string("\x30\x82\x01\x0a header of the x86 host \x00\xff", 30), false},
      {L"primary.key", std::string("\x9c\x41\x00\x17 private key bytes \x80\x7f", 26), true},
      {L"masks.key", std::string(300, '\xa7'), true},
  };
  constexpr wchar_t kFolder[] = L"x86-keys";
  std::vector<std::string> contents;

  uint32_t status = 0;
  void* writer = s.Register(&status);
  if (!g_checks.Equal(status, 0, "REGISTER")) return;
  g_checks.Equal(s.FolderOpen(writer, kFolder, true), 0, "FOLDER_OPEN create");
  g_checks.Equal(s.Login(writer), 0, "LOGIN");
  for (const auto& f : files) {
    Checks::Scope file(g_checks, Narrow(f.name));
    contents.push_back(f.content);
    if (g_checks.Equal(s.Open(writer, f.name, true), 0, "OPEN create")) {
      g_checks.Equal(s.Write(writer, f.content), 0, "WRITE");
      g_checks.Equal(s.Simple(READER_FUN_CLOSE, writer), 0, "CLOSE");
    }
    const tokenemu::ObjectView named = tessel_test::FileObject(kFolder, f.name, std::string(), false);
    const auto found = tessel_test::ObjectsNamed(s.slot(), named.application, named.label);
    if (g_checks.Equal(found.size(), 1, "the file's objects on the token")) {
      g_checks.SameBytes(found.front().value, f.content, "the object's value");
      g_checks.That(found.front().isPrivate == f.isPrivate, f.isPrivate ? "private" : "public");
    }
  }
  g_checks.Equal(s.Simple(READER_FUN_FOLDER_CLOSE, writer), 0, "FOLDER_CLOSE");
  g_checks.Equal(s.Simple(SUPSYS_FUN_UNREGISTER, writer), 0, "UNREGISTER");

  void* reader = s.Register(&status);
  if (!g_checks.Equal(status, 0, "REGISTER again")) return;
  GuardedBuffer listed(128 * sizeof(wchar_t));
  Record e = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
  e.SetPointer("name", listed.Wide());
  g_checks.Equal(s.Call(READER_FUN_FOLDER_ENUM_OPEN, reader, e), 0, "FOLDER_ENUM_OPEN");
  g_checks.Equal(s.Call(READER_FUN_FOLDER_ENUM_NEXT, reader, e), 0, "FOLDER_ENUM_NEXT");
  g_checks.Equal(listed.WideText(), kFolder, "the container listed");
  g_checks.Equal(s.Call(READER_FUN_FOLDER_ENUM_NEXT, reader, e), RDR_ERR_FILE_NOT_FOUND, "FOLDER_ENUM_NEXT at the end");
  g_checks.Equal(s.Call(READER_FUN_FOLDER_ENUM_CLOSE, reader, e), 0, "FOLDER_ENUM_CLOSE");

  g_checks.Equal(s.FolderOpen(reader, kFolder, false), 0, "FOLDER_OPEN");
  g_checks.Equal(s.Login(reader), 0, "LOGIN");
  for (const auto& f : files) {
    Checks::Scope file(g_checks, Narrow(f.name));
    if (!g_checks.Equal(s.Open(reader, f.name, false), 0, "OPEN")) continue;
    uintptr_t length = 0;
    g_checks.Equal(s.Length(reader, &length), 0, "LENGTH");
    g_checks.Equal(length, f.content.size(), "the length");
    std::string data;
    g_checks.Equal(s.Read(reader, f.content.size(), &data), 0, "READ");
    g_checks.SameBytes(data, f.content, "the bytes read");
    g_checks.Equal(s.Simple(READER_FUN_CLOSE, reader), 0, "CLOSE");
  }
  g_checks.Equal(s.Simple(READER_FUN_FOLDER_CLEAR, reader), 0, "FOLDER_CLEAR");
  g_checks.Equal(s.FolderOpen(reader, kFolder, false), RDR_ERR_FILE_NOT_FOUND, "FOLDER_OPEN after FOLDER_CLEAR");
  g_checks.That(tokenemu::Emulator::Instance().Objects(s.slot()).empty(), "FOLDER_CLEAR leaves nothing on the token");
  g_checks.Equal(s.Simple(SUPSYS_FUN_UNREGISTER, reader), 0, "UNREGISTER");
  s.Finish(contents);
}

// The host-3.6 x86 build alone takes FOLDER_OPEN without a folder name as success; every
// build leaves the open container as it was.
void CheckFolderOpenWithoutName(BuildSession& s) {
  Checks::Scope scope(g_checks, "FOLDER_OPEN without a name");
  s.Prepare();
  const struct {
    int host;
    uint32_t status;
    const wchar_t* trace;
  } cases[] = {
      {40, RDR_ERR_FILE_NOT_FOUND, L" Tessel_folder_open: ok, but folder name is empty ?!? RDR_ERR_FILE_NOT_FOUND"},
      {36, 0, L" Tessel_folder_open: ok, exit folder name is empty ?!? SUP_ERR_NO"},
  };
  uint32_t status = 0;
  void* ctx = s.Register(&status);
  if (!g_checks.Equal(status, 0, "REGISTER")) return;
  g_checks.Equal(s.FolderOpen(ctx, L"kept", true), 0, "FOLDER_OPEN create");
  for (const auto& c : cases) {
    if (c.host != s.build().host) continue;
    Record r = RecordFor(READER_FUN_FOLDER_OPEN);
    r.Set("record_size", 99);
    g_checks.Equal(s.Call(READER_FUN_FOLDER_OPEN, ctx, r), c.status, "FOLDER_OPEN without a name");
    g_checks.Equal(r.RecordSize(), 20, "the record size written back");
    g_checks.That(DebugLogFile::Contains(c.trace), "the trace \"" + Narrow(c.trace) + "\"");
    DebugLogFile::Create();
    g_checks.Equal(s.Simple(SUPSYS_FUN_CONNECT, ctx), 0, "CONNECT");
    g_checks.That(DebugLogFile::Contains(L" Tessel_connect: ctx->FolderName: kept"), "the open container stays");
  }
  g_checks.Equal(s.Simple(SUPSYS_FUN_UNREGISTER, ctx), 0, "UNREGISTER");
  s.Finish({});
}

}  // namespace

int main() {
  std::printf("The x86 plug-in builds in a 32-bit host process, installed in the WOW64 system folder\n");
  std::fflush(stdout);
  if (!g_checks.That(tokenemu::Emulator::Instance().ok(),
                     "the token emulator " + Narrow(tokenemu::EmulatorFileName()) + " beside this program")) {
    std::printf("FAILED: no token emulator\n");
    return 1;
  }
  // The log is on before a build is loaded: a build that finds no log file skips its next
  // thousand traces.
  g_checks.That(DebugLogFile::Create(), "creating the debug log");
  // Each build stays loaded to the end, as in a host process; both are loaded at once.
  std::vector<std::unique_ptr<BuildSession>> sessions;
  for (const X86Build& build : kBuilds) {
    Checks::Scope scope(g_checks, Narrow(build.name));
    const int failedBefore = g_checks.Failed();
    sessions.emplace_back(new BuildSession(build));
    BuildSession& s = *sessions.back();
    if (s.Start()) {
      CheckTables(s);
      CheckSupportLibraryThroughRegisteredPath(s);
      CheckRecordSizes(s);
      CheckRoundTrip(s);
      CheckFolderOpenWithoutName(s);
    }
    std::printf("%s: %s\n", Narrow(build.name).c_str(), g_checks.Failed() == failedBefore ? "ok" : "FAILED");
    std::fflush(stdout);
  }
  return g_checks.Finish();
}
