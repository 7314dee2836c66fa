// The main job, end to end: the setup tool installs the reader on a fresh fake host (its
// "inst"), a host stores a key container on a fresh emulated token through the plug-in where
// the tool put it, reads it back, changes the PIN and deletes the container, and the tool's
// "dinst" removes the reader again, leaving the host as it was. Each step prints what it did.
//
// The fake host is the host CSP's registration in both registry views with stand-in support
// libraries; the stand-in host (a process of its own, this program with --host) loads the
// plug-in as the host does; the token emulator stands in for the vendor's PKCS#11 library.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debuglogfile.h"
#include "fakehost.h"
#include "hostcodes.h"
#include "hostrecord.h"
#include "standinhost.h"
#include "testfiles.h"
#include "tokenemu_client.h"
#include "toolrun.h"

namespace {

using standin_host::GuardedBuffer;
using standin_host::HostTable;
using standin_host::Record;
using standin_host::RecordFor;
using standin_host::StandinHost;

// The demo's files all live under this root; it is also the tool's current directory, and the
// package and the token state file sit beneath it.
constexpr wchar_t kDemoRoot[] = L"C:\\TesselDemo";
constexpr wchar_t kPackage[] = L"C:\\TesselDemo\\package";
// Both processes use this one state file: ToolMain and Demo::Start each point TESSEL_EMU_STATE at
// it, and the host process inherits the variable as well.
constexpr wchar_t kStatePath[] = L"C:\\TesselDemo\\tokens.state";
// RunTool waits up to this long, 120000 ms or two minutes, for each run of the setup tool.
constexpr DWORD kToolWaitMilliseconds = 120000;
constexpr char kSerial[] = "TS00000000004217";
constexpr wchar_t kPin[] = L"528173064920";
constexpr wchar_t kNewPin[] = L"904172653318";
constexpr wchar_t kContainer[] = L"demo-keys";

// The files a host keeps in a key container, with their twins; the key files are private.
struct KeyFile {
  // Each name is also the seed of its content in KeyBytes, so every file gets different bytes.
  const wchar_t* name;
  size_t size;
};
// CreateContainer writes the files in this order and ReadBack reads them in the same order, so an
// index here also indexes contents_.
constexpr KeyFile kKeyFiles[] = {
    {L"header.key", 96}, {L"primary.key", 36}, {L"masks.key", 56},
    {L"header2.key", 96}, {L"primary2.key", 36}, {L"masks2.key", 56},
};

// Every unexpected step adds one to this count; each process ends with exit code 1 when it is
// nonzero.
int g_failures = 0;

std::string Utf8(const std::wstring& text) { return standin_host::Narrow(text); }

// Each message is flushed at once, so the host process's output reaches the pipe, and then the
// first process's console, in step order.
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// Turns a status into the name printed beside its hex value; any code without a case here prints
// as "status".
const char* StatusName(uint32_t status) {
  switch (status) {
    case 0: return "ok";
    case SUP_ERR_MEMORY: return "SUP_ERR_MEMORY";
    case SUP_ERR_PARAM: return "SUP_ERR_PARAM";
    case SUP_ERR_UNSUPPORTED: return "SUP_ERR_UNSUPPORTED";
    case SUP_ERR_CONNECT: return "SUP_ERR_CONNECT";
    case RDR_ERR_NEED_PASSWD: return "RDR_ERR_NEED_PASSWD";
    case RDR_ERR_INVALID_PASSWD: return "RDR_ERR_INVALID_PASSWD";
    case RDR_ERR_PASSWD_RULES: return "PIN refused";
    case RDR_ERR_FILE_NOT_FOUND: return "RDR_ERR_FILE_NOT_FOUND";
    case RDR_ERR_FILE_EXIST: return "RDR_ERR_FILE_EXIST";
    default: return "status";
  }
}

// Reports a step's status; a status other than the expected one counts as a failure.
bool Check(const char* step, uint32_t status, uint32_t expected = 0) {
  // A step passes only when its status equals the expected one, so a step expected to fail, such
  // as the FOLDER_OPEN after FOLDER_CLEAR, fails if it returns 0.
  const bool ok = status == expected;
  Say("    %-46s %s (0x%X)%s\n", step, StatusName(status), status, ok ? "" : "   <-- UNEXPECTED");
  if (!ok) ++g_failures;
  return ok;
}

// Key material that looks like it: bytes from a fixed generator, different per file.
std::string KeyBytes(const std::wstring& name, size_t size) {
  // The seed is an FNV-1a hash of the name, and each byte then comes from a 32-bit xorshift step,
  // so the same name always gives the same bytes.
  uint32_t x = 2166136261u;
  for (wchar_t c : name) x = (x ^ static_cast<uint32_t>(c)) * 16777619u;
  std::string bytes(size, '\0');
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

class Demo {
 public:
  explicit Demo(const std::wstring& folder) : host_(folder) {
    host_.LeaveLoaded();
    host_.SetFailureSink([](const std::string& message) {
      Say("    stand-in host: %s   <-- FAILURE\n", message.c_str());
      ++g_failures;
    });
  }

  bool Start() {
    Say("3. The host stores a key container on a Tessel token through the installed reader\n");
    // The state path must be set before Emulator::Instance() is first used in this process.
    SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kStatePath);
    tokenemu::Emulator& emu = tokenemu::Emulator::Instance();
    if (!emu.ok()) {
      Say("    the token emulator (%s) is not beside this program\n", Utf8(tokenemu::EmulatorFileName()).c_str());
      return false;
    }
    // Reset clears the emulator, so every demo starts on a fresh token; an AddToken result of 0
    // means the token was refused.
    emu.Reset();
    tokenemu::TokenSetup setup;
    setup.serial = kSerial;
    setup.userPin = tessel_test::ToCp1251(kPin);
    slot_ = emu.AddToken(setup);
    if (slot_ == 0) {
      Say("    the emulator refused the token\n");
      return false;
    }
    Say("    fresh emulated token: model %s, serial %s, slot %u, %u bytes public and %u bytes private memory\n",
        setup.model.c_str(), kSerial, slot_, setup.totalPublicMemory, setup.totalPrivateMemory);
    Say("    token state file: %s\n", Utf8(emu.StatePath()).c_str());
    if (!host_.Load()) return false;
    Say("    the host loaded the plug-in from %s\n", Utf8(host_.ModulePath()).c_str());
    reader_ = host_.Table(standin_host::ReaderKind::Token);
    // The token reader handles every container and file call; the carrier group table serves only
    // the carrier enumeration in ListCarriers.
    group_ = host_.Table(standin_host::ReaderKind::TokenGroup);
    if (reader_ == nullptr || group_ == nullptr) {
      Say("    the plug-in hands out no token reader\n");
      return false;
    }
    Say("    token reader with %u functions, carrier group with %u\n", static_cast<unsigned>(reader_->count),
        static_cast<unsigned>(group_->count));
    return true;
  }

  void ListCarriers() {
    Say("\n  3.1 The host lists the carriers (carrier group)\n");
    GuardedBuffer name(128 * sizeof(wchar_t));
    Record r = RecordFor(SUPSYS_FUN_GROUP_ENUM_OPEN);
    r.SetPointer("name", name.Wide());
    Check("GROUP_ENUM_OPEN", host_.Call(group_, SUPSYS_FUN_GROUP_ENUM_OPEN, nullptr, r));
    // The loop runs until GROUP_ENUM_NEXT returns nonzero. carrier_ keeps the last carrier listed,
    // and stays empty if none is listed, which RegisterCarrier then registers as it is.
    while (host_.Call(group_, SUPSYS_FUN_GROUP_ENUM_NEXT, nullptr, r) == 0) {
      carrier_ = name.WideText();
      Say("    GROUP_ENUM_NEXT                              carrier \"%s\"\n", Utf8(carrier_).c_str());
    }
    Check("GROUP_ENUM_CLOSE", host_.Call(group_, SUPSYS_FUN_GROUP_ENUM_CLOSE, nullptr, r));
  }

  bool RegisterCarrier() {
    Say("\n  3.2 The host registers the carrier\n");
    Record r = RecordFor(SUPSYS_FUN_REGISTER);
    GuardedBuffer text = GuardedBuffer::Text(carrier_);
    r.Set("group_name_length", carrier_.size()).SetPointer("group_name_text", text.Wide());
    // Each later Call passes the context that REGISTER stores in the record; until then ctx_ is
    // null.
    if (!Check(("REGISTER \"" + Utf8(carrier_) + "\"").c_str(), Call(SUPSYS_FUN_REGISTER, r))) return false;
    ctx_ = r.GetPointer<void>("context");
    // The plug-in found the host's support library through the entries that the tool wrote.
    wchar_t support[MAX_PATH] = {};
    // This only reports which support library is loaded in the process; when none is, the message
    // shows "(none)".
    if (HMODULE module = GetModuleHandleW(fake_host::kSupportLibraryName)) GetModuleFileNameW(module, support, MAX_PATH);
    Say("    the plug-in bound the host's support library %s\n", support[0] ? Utf8(support).c_str() : "(none)");
    Record nick = RecordFor(SUPSYS_FUN_NICKNAME);
    Check("NICKNAME", Call(SUPSYS_FUN_NICKNAME, nick));
    GuardedBuffer display(64 * sizeof(wchar_t));
    Record name = RecordFor(SUPSYS_FUN_NAME);
    // Its status is left unchecked; only the second NAME call, with a buffer, is checked.
    Call(SUPSYS_FUN_NAME, name);  // the length call
    name.SetPointer("text", display.Wide());
    // The length given is 63, one less than the buffer's 64 wide characters.
    name.Set("length", 63);
    Check("NAME", Call(SUPSYS_FUN_NAME, name));
    Say("    the host shows the carrier as \"%s\", named \"%s\"\n", Utf8(nick.InlineText("nickname")).c_str(),
        Utf8(display.WideText()).c_str());
    return true;
  }

  bool CreateContainer() {
    Say("\n  3.3 The host creates the key container \"%s\" and stores its files\n", Utf8(kContainer).c_str());
    // The host first asks whether the name is free.
    GuardedBuffer name(128 * sizeof(wchar_t));
    GuardedBuffer proposed = GuardedBuffer::Text(kContainer);
    Record e = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
    e.SetPointer("name", name.Wide());
    Check("FOLDER_ENUM_OPEN", Call(READER_FUN_FOLDER_ENUM_OPEN, e));
    // The same record goes on to ENUM_NEXT with a proposed name and flags 1, and the step must
    // answer 0 for the demo to go on quietly.
    e.SetPointer("new_name", proposed.Wide()).Set("flags", 1);
    Check("FOLDER_ENUM_NEXT, is the name free?", Call(READER_FUN_FOLDER_ENUM_NEXT, e));
    Check("FOLDER_ENUM_CLOSE", Call(READER_FUN_FOLDER_ENUM_CLOSE, e));
    // Only a failed create stops HostMain's sequence; every other step of this method is reported
    // and counted but goes on.
    if (!Check("FOLDER_OPEN, create", FolderOpen(true))) return false;
    Check("LOGIN", Login(kPin));
    for (const KeyFile& f : kKeyFiles) {
      const std::string content = KeyBytes(f.name, f.size);
      contents_.push_back(content);
      const std::string step = "  " + Utf8(f.name) + ": OPEN create, WRITE " + std::to_string(f.size) + ", CLOSE";
      // Close runs even when OPEN or WRITE failed, so no file stays open; the step reports the
      // first failing status, and Close's status only when both earlier calls returned 0.
      uint32_t status = Open(f.name, true);
      if (status == 0) status = Write(content);
      const uint32_t closed = Close();
      Check(step.c_str(), status != 0 ? status : closed);
    }
    Check("FOLDER_CLOSE", Simple(READER_FUN_FOLDER_CLOSE));
    Check("LOGOUT", Simple(READER_FUN_LOGOUT));
    ShowTokenObjects();
    return true;
  }

  // contents_ must already be filled by CreateContainer, since file i is compared with
  // contents_[i].
  void ReadBack(const wchar_t* pin, const char* heading) {
    Say("\n%s\n", heading);
    Check("FOLDER_OPEN", FolderOpen(false));
    Check("LOGIN", Login(pin));
    for (size_t i = 0; i < sizeof(kKeyFiles) / sizeof(kKeyFiles[0]); ++i) {
      const KeyFile& f = kKeyFiles[i];
      std::string data;
      uintptr_t length = 0;
      uint32_t status = Open(f.name, false);
      if (status == 0) status = Length(&length);
      // READ is given the length that LENGTH reported; if OPEN or LENGTH failed, length stays 0
      // and the comparison is skipped, since Check fails.
      if (status == 0) status = Read(length, &data);
      const uint32_t closed = Close();
      const std::string step = "  " + Utf8(f.name) + ": OPEN, LENGTH " + std::to_string(length) + ", READ, CLOSE";
      if (Check(step.c_str(), status != 0 ? status : closed)) {
        const bool same = data == contents_[i];
        Say("      %s\n", same ? "the same bytes as written" : "DIFFERENT from what was written   <-- FAILURE");
        if (!same) ++g_failures;
      }
    }
    Check("FOLDER_CLOSE", Simple(READER_FUN_FOLDER_CLOSE));
  }

  void ListContainers() {
    Say("\n  3.5 The host lists the containers on the carrier\n");
    GuardedBuffer name(128 * sizeof(wchar_t));
    Record e = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
    e.SetPointer("name", name.Wide());
    Check("FOLDER_ENUM_OPEN", Call(READER_FUN_FOLDER_ENUM_OPEN, e));
    int found = 0;
    // Listing stops at the first nonzero ENUM_NEXT; found counts the containers shown before it.
    while (Call(READER_FUN_FOLDER_ENUM_NEXT, e) == 0) {
      Say("    FOLDER_ENUM_NEXT                             container \"%s\"\n", Utf8(name.WideText()).c_str());
      ++found;
    }
    Say("    FOLDER_ENUM_NEXT                             no more containers (%d listed)\n", found);
    Check("FOLDER_ENUM_CLOSE", Call(READER_FUN_FOLDER_ENUM_CLOSE, e));
  }

  void ChangePin() {
    Say("\n  3.6 The host changes the token's PIN\n");
    const wchar_t box[] = L"Пин-код токена успешно изменен!";
    // The box is expected before PASSWD_CHANGE, because the plug-in shows it during that call.
    host_.ExpectBox(box, L"");
    Check("LOGIN with the current PIN", Login(kPin));
    Record r = RecordFor(READER_FUN_PASSWD_CHANGE);
    GuardedBuffer text = GuardedBuffer::Text(kNewPin);
    r.SetPointer("new_pin", text.Wide());
    Check("PASSWD_CHANGE", Call(READER_FUN_PASSWD_CHANGE, r));
    if (!host_.Boxes().empty() && host_.Boxes().back().text == box) {
      Say("    the plug-in showed its box \"%s\" (no owner window, OK only) and it was closed\n", Utf8(box).c_str());
    }
    // A nonzero count of expected boxes left over means the box never appeared, and this counts as
    // a failure.
    if (host_.ForgetExpectedBoxes() != 0) {
      Say("    the PIN change box never came   <-- FAILURE\n");
      ++g_failures;
    }
    Check("LOGOUT", Simple(READER_FUN_LOGOUT));
  }

  void DeleteContainer() {
    Say("\n  3.8 The host deletes the container\n");
    Check("FOLDER_OPEN", FolderOpen(false));
    // The PIN changed in 3.6, so only kNewPin can log in here.
    Check("LOGIN", Login(kNewPin));
    Check("FOLDER_CLEAR", Simple(READER_FUN_FOLDER_CLEAR));
    // Once FOLDER_CLEAR has removed the container, opening it must answer RDR_ERR_FILE_NOT_FOUND;
    // a 0 here counts as a failure.
    Check("FOLDER_OPEN afterwards", FolderOpen(false), RDR_ERR_FILE_NOT_FOUND);
    ShowTokenObjects();
    Record r = RecordFor(SUPSYS_FUN_UNREGISTER);
    Check("UNREGISTER", Call(SUPSYS_FUN_UNREGISTER, r));
    // After UNREGISTER the context is dropped, so any later reader call would pass null.
    ctx_ = nullptr;
  }

  void CheckLog() {
    Say("\n  3.9 The debug log\n");
    const std::wstring log = tessel_test::DebugLogFile::Text();
    size_t lines = 0;
    // Lines are counted by their '\n' characters, so a last line without one is not counted.
    for (wchar_t c : log) lines += c == L'\n' ? 1 : 0;
    bool secret = log.find(kPin) != std::wstring::npos || log.find(kNewPin) != std::wstring::npos;
    for (const std::string& content : contents_) {
      // Any 8 bytes of a file's content, as the log's code page would show them.
      const std::wstring piece = tessel_test::FromCp1251(std::vector<unsigned char>(content.begin(), content.begin() + 8));
      secret = secret || log.find(piece) != std::wstring::npos;
    }
    Say("    %s: %u lines, %s\n", Utf8(tessel_test::DebugLogFile::Path()).c_str(), static_cast<unsigned>(lines),
        secret ? "a PIN or file content in it   <-- FAILURE" : "neither a PIN nor any file content in it");
    if (secret) ++g_failures;
  }

 private:
  // Every reader call goes through the token reader table with the current context.
  uint32_t Call(uint32_t code, Record& r) { return host_.Call(reader_, code, ctx_, r); }
  // Builds an empty record for calls that take no arguments, such as CLOSE, FOLDER_CLOSE, LOGOUT
  // and FOLDER_CLEAR.
  uint32_t Simple(uint32_t code) {
    Record r = RecordFor(code);
    return Call(code, r);
  }
  uint32_t FolderOpen(bool create) {
    Record r = RecordFor(READER_FUN_FOLDER_OPEN);
    GuardedBuffer text = GuardedBuffer::Text(kContainer);
    // Create passes mode 0x8 and a plain open passes 0; Open uses the same two values for files.
    uint32_t mode = create ? 0x8 : 0;
    r.Set("name_length", wcslen(kContainer)).SetPointer("name", text.Wide()).Set("mode_bits", 32).SetPointer("mode", &mode);
    return Call(READER_FUN_FOLDER_OPEN, r);
  }
  uint32_t Login(const wchar_t* pin) {
    Record r = RecordFor(READER_FUN_LOGIN);
    GuardedBuffer text = GuardedBuffer::Text(pin);
    r.SetPointer("pin", text.Wide());
    return Call(READER_FUN_LOGIN, r);
  }
  uint32_t Open(const wchar_t* file, bool create) {
    Record r = RecordFor(READER_FUN_OPEN);
    GuardedBuffer text = GuardedBuffer::Text(file);
    uint32_t mode = create ? 0x8 : 0;
    r.Set("mode_bits", 32).SetPointer("mode", &mode).Set("name_length", wcslen(file)).SetPointer("name", text.Wide());
    return Call(READER_FUN_OPEN, r);
  }
  uint32_t Close() { return Simple(READER_FUN_CLOSE); }
  uint32_t Write(const std::string& content) {
    Record r = RecordFor(READER_FUN_WRITE);
    GuardedBuffer data = GuardedBuffer::Bytes(content);
    r.Set("offset", 0).Set("length", content.size()).SetPointer("buffer", data.Data());
    return Call(READER_FUN_WRITE, r);
  }
  uint32_t Length(uintptr_t* length) {
    Record r = RecordFor(READER_FUN_LENGTH);
    const uint32_t status = Call(READER_FUN_LENGTH, r);
    *length = r.Get("length");
    return status;
  }
  uint32_t Read(uintptr_t length, std::string* data) {
    Record r = RecordFor(READER_FUN_READ);
    // The GuardedBuffer is sized exactly to length, so its guard shows whether READ wrote past the
    // end.
    GuardedBuffer buffer(length);
    r.Set("offset", 0).Set("length", length).SetPointer("buffer", buffer.Data());
    const uint32_t status = Call(READER_FUN_READ, r);
    if (!buffer.GuardIntact()) {
      Say("    READ wrote past the host's buffer   <-- FAILURE\n");
      ++g_failures;
    }
    *data = buffer.Content().substr(0, length - r.Get("length"));
    return status;
  }

  void ShowTokenObjects() {
    const auto objects = tokenemu::Emulator::Instance().Objects(slot_);
    Say("    the token's objects, as the emulator holds them (%u):\n", static_cast<unsigned>(objects.size()));
    if (objects.empty()) return;
    Say("      %-8s %-9s %-8s %-22s %-20s %s\n", "handle", "class", "memory", "application", "label", "size");
    for (const auto& o : objects) {
      // The folder object's application carries its terminating zero.
      std::string application = o.application;
      while (!application.empty() && application.back() == '\0') application.pop_back();
      // Class 0 is CKO_DATA in PKCS#11; every other class prints as "other".
      Say("      %-8u %-9s %-8s %-22s %-20s %u\n", o.handle, o.objectClass == 0 ? "CKO_DATA" : "other",
          o.isPrivate ? "private" : "public", application.c_str(), o.label.c_str(),
          static_cast<unsigned>(o.value.size()));
    }
  }

  StandinHost host_;
  const HostTable* reader_ = nullptr;
  const HostTable* group_ = nullptr;
  uint32_t slot_ = 0;
  std::wstring carrier_;
  void* ctx_ = nullptr;
  std::vector<std::string> contents_;
};

// ---- The setup tool's part, run by the first process.

void SayLines(const std::wstring& text) {
  // Each line of the text is printed with a "|" prefix: "a\nb" prints two lines, and a text ending
  // in '\n' also prints an empty last line.
  size_t from = 0;
  for (;;) {
    const size_t end = text.find(L'\n', from);
    Say("      | %s\n", Utf8(text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from)).c_str());
    if (end == std::wstring::npos) return;
    from = end + 1;
  }
}

bool RunTool(const wchar_t* arguments, const wchar_t* expectedBox) {
  const std::wstring tool = std::wstring(kPackage) + L"\\TesselVTAuto.exe";
  Say("    %s %s   (current directory %s)\n", Utf8(tool).c_str(), Utf8(arguments).c_str(), Utf8(kDemoRoot).c_str());
  const fake_host::ToolRun run = fake_host::RunTool(tool, arguments, kDemoRoot, kToolWaitMilliseconds);
  // A tool that did not start, or that showed no result box, fails at once, before its status text
  // is printed.
  if (!run.started || !run.boxSeen) {
    Say("    the tool %s   <-- FAILURE\n", run.started ? "showed no result box" : "did not start");
    ++g_failures;
    return false;
  }
  Say("    the install page's status text:\n");
  SayLines(run.statusText);
  // The result box's text must match the expected one exactly. A mismatch is counted, and RunTool
  // then returns false, which in ToolMain skips the host process.
  const bool expected = run.box.text == expectedBox;
  Say("    result box \"%s\" (caption \"%s\"), answered with OK%s\n", Utf8(run.box.text).c_str(),
      Utf8(run.box.caption).c_str(), expected ? "" : "   <-- UNEXPECTED");
  if (!expected) ++g_failures;
  // The tool must also end on its own with exit code 0; if not, RunTool returns false even when
  // the box matched.
  if (!run.ended || run.exitCode != 0) {
    Say("    the tool did not end by itself   <-- FAILURE\n");
    ++g_failures;
    return false;
  }
  Say("    the tool ended (exit code 0)\n");
  return expected;
}

// The host's part in a process of its own, as the host CSP is: the tool can remove the plug-in
// only once no process holds it loaded. Its output is relayed here.
bool RunHostProcess() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  // The read end is made non-inheritable, so the child holds only the write end of the pipe.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  // The child is this program again, with "--host" and the 64-bit host folder, which wmain passes
  // to HostMain.
  std::wstring commandLine = std::wstring(L"\"") + self + L"\" --host \"" + fake_host::kX64Folder + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, so it gets the string's own writable buffer
  // rather than a constant.
  const BOOL started = CreateProcessW(self, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The parent closes its write end at once: ReadFile then fails, or returns 0 bytes, as soon as
  // the child exits and its handle closes, which ends the relay loop.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return false;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    std::fwrite(buffer, 1, got, stdout);
    std::fflush(stdout);
  }
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  // If GetExitCodeProcess fails, exitCode stays 1 and the host's part counts as failed.
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return exitCode == 0;
}

int HostMain(const std::wstring& folder) {
  Demo demo(folder);
  if (!demo.Start()) {
    Say("\n    the host could not start\n");
    return 1;
  }
  demo.ListCarriers();
  if (!demo.RegisterCarrier()) {
    Say("\n    the carrier could not be registered\n");
    return 1;
  }
  // Reading, listing, the PIN change and deleting run only when the container was created, while
  // CheckLog runs in every case.
  if (demo.CreateContainer()) {
    demo.ReadBack(kPin, "  3.4 The host opens the container again, logs in and reads every file back");
    demo.ListContainers();
    demo.ChangePin();
    demo.ReadBack(kNewPin, "  3.7 The host reads the files with the new PIN");
    demo.DeleteContainer();
  }
  demo.CheckLog();
  // The host ends here, and with it its hold on the plug-in.
  return g_failures == 0 ? 0 : 1;
}

// The build folders that the package is gathered from: this tree's, and the x86 tree's when
// it was built.
std::vector<std::wstring> BuildFolders() {
  const std::wstring bin = tessel_test::ProgramFolder();
  std::vector<std::wstring> folders = {bin};
  // The x86 tree is looked for two folders up from this program's folder, and is used only when
  // its plug-in DLL exists there.
  const std::wstring x86 = bin + L"\\..\\..\\x86\\bin";
  if (tessel_test::FileExists(x86 + L"\\Tessel40Win32.dll")) folders.push_back(x86);
  return folders;
}

int ToolMain() {
  Say("Tessel token reader: installed by the setup tool, used by a host, removed again\n\n");
  Say("1. A fresh fake host NordCrypt CSP 4.0 of 64-bit Windows, and the tool's package\n");
  SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kStatePath);
  tessel_test::CreateDirectories(kDemoRoot);
  // The debug log is on while its file exists: the host's part checks it for secrets.
  tessel_test::DebugLogFile::Create();
  const std::vector<std::wstring> builds = BuildFolders();
  fake_host::Setup host = fake_host::BothViews(L"4.0.10");
  // A second build folder exists only when the x86 tree was built; only then does the 32-bit view
  // get that tree's support library.
  if (builds.size() > 1) host.x86Support = builds[1] + L"\\ncsuprt.dll";
  std::wstring error;
  if (!fake_host::Install(host, &error)) {
    Say("    cannot make the fake host: %s\n", Utf8(error).c_str());
    return 1;
  }
  for (const fake_host::View view : {fake_host::View::X86, fake_host::View::X64}) {
    const fake_host::ViewSetup& v = view == fake_host::View::X64 ? host.x64 : host.x86;
    Say("    %s registry view: version %s, support library %s\n", view == fake_host::View::X64 ? "64-bit" : "32-bit",
        Utf8(v.version).c_str(), Utf8(v.supportPath).c_str());
  }
  if (builds.size() == 1) Say("    (the x86 support library is a header-only stand-in: the x86 tree is not built)\n");
  // This snapshot of both registry views and the host folders is compared with one taken after
  // dinst, to show that the removal left nothing behind.
  const std::wstring before = fake_host::Snapshot();
  std::vector<std::wstring> stubbed;
  // Any earlier package is deleted first, so MakePackage always starts from an empty folder.
  tessel_test::DeletePath(kPackage);
  if (!fake_host::MakePackage(kPackage, tessel_test::ProgramFolder() + L"\\TesselVTAuto.exe", builds, true, &stubbed,
                              &error)) {
    Say("    cannot make the package: %s\n", Utf8(error).c_str());
    return 1;
  }
  Say("    package %s: TesselVTAuto.exe", Utf8(kPackage).c_str());
  for (const auto& file : fake_host::PackageFiles()) Say(", %s", Utf8(file.name).c_str());
  Say("\n");
  for (const auto& name : stubbed) Say("    (%s is a header-only stand-in: the x86 tree is not built)\n", Utf8(name).c_str());

  Say("\n2. The setup tool installs the reader: TesselVTAuto.exe inst\n");
  const bool installed = RunTool(L"inst", L"Считыватель Норд-Крипт Vestrel успешно установлен.");
  Say("\n");
  // The host process runs only after a successful install, while dinst below runs in every case.
  if (installed && !RunHostProcess()) {
    Say("    the host's part failed   <-- FAILURE\n");
    ++g_failures;
  }

  Say("\n4. The setup tool removes the reader: TesselVTAuto.exe dinst\n");
  RunTool(L"dinst", L"Считыватель Норд-Крипт Vestrel успешно удален.");
  const std::wstring after = fake_host::Snapshot();
  // The demo passes only if the snapshots are the same text; otherwise both are printed line by
  // line so the difference can be seen.
  if (after == before) {
    Say("    the fake host is as it was before the install (registry of both views, host folders, common data)\n");
  } else {
    Say("    the fake host differs from before the install   <-- FAILURE\n    before:\n");
    SayLines(before);
    Say("    after:\n");
    SayLines(after);
    ++g_failures;
  }
  // The fake host and the package are removed whatever the outcome.
  fake_host::Clear();
  tessel_test::DeletePath(kPackage);

  if (g_failures != 0) {
    Say("\nFAILED: %d step(s) did not go as expected\n", g_failures);
    return 1;
  }
  Say("\nSUCCESS: the tool installed the reader, the host stored, read back, listed and deleted a container\n"
      "through it and changed the PIN, and the tool removed the reader again\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Only the exact form "--host <folder>" selects the host's part; any other command line runs the
  // tool's part, which starts the host's part itself.
  if (argc == 3 && std::wstring(argv[1]) == L"--host") return HostMain(argv[2]);
  return ToolMain();
}
