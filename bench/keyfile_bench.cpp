// What the plug-in itself costs per PKCS#11 call when the host reads a key file.
//
// The stand-in host drives the host-4.0 plug-in build through the key-file read (FOLDER_OPEN,
// LOGIN, OPEN, LENGTH, READ, CLOSE) on emulated tokens of 5, 20 and 60 containers of 6 files.
// The emulator's time is measured apart: the entries of its function list that the plug-in
// calls are replaced by timing wrappers before the plug-in loads it, and what the wrappers
// measured is taken out of the handlers' time. What is left is the plug-in's own work. The
// emulator keeps its tokens to this process (no state file read at every call), which only
// makes the run shorter.
//
// Each token lives in a state file of its own; the rounds switch between them, so that a busy
// machine slows every size alike. The figures are medians over the rounds. The debug log is
// off for the run (an existing log file is set aside and put back at the end). The program
// prints and never judges a number; it fails only when the key-file read itself goes wrong.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "containerobjects.h"
#include "debuglogfile.h"
#include "hostcodes.h"
#include "hostrecord.h"
#include "standinhost.h"
#include "testfiles.h"
#include "tokenemu_client.h"

namespace {

using standin_host::GuardedBuffer;
using standin_host::HostTable;
using standin_host::Record;
using standin_host::RecordFor;
using standin_host::StandinHost;

constexpr wchar_t kBenchRoot[] = L"C:\\TesselBench";
constexpr wchar_t kHostFolder[] = L"C:\\TesselBench\\host";
constexpr char kModel[] = "Tessel4200";
constexpr char kSerial[] = "TS00000000002020";
constexpr char kPin[] = "246813579";
constexpr int kContainerCounts[] = {5, 20, 60};
constexpr int kWarmUpRounds = 3;
constexpr int kRounds = 21;

// The files of a key container; the key files are private.
struct KeyFile {
  const wchar_t* name;
  size_t size;
  bool isPrivate;
};
constexpr KeyFile kKeyFiles[] = {
    {L"header.key", 96, false}, {L"primary.key", 36, true},  {L"masks.key", 56, true},
    {L"header2.key", 96, false}, {L"primary2.key", 36, true}, {L"masks2.key", 56, true},
};
constexpr size_t kReadFile = 1;  // the host reads primary.key

int g_failures = 0;

void Fail(const std::string& message) {
  std::printf("FAILURE: %s\n", message.c_str());
  std::fflush(stdout);
  ++g_failures;
}

int64_t Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double Microseconds(double ticks) {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return ticks * 1e6 / frequency;
}

// ------------------------------------------------------------ timing the emulator apart

// One counter per entry of the function list (the pointers follow the 2-byte version).
constexpr size_t kListEntries = (sizeof(CK_FUNCTION_LIST) - offsetof(CK_FUNCTION_LIST, C_Initialize)) / sizeof(void*);
constexpr size_t kCalibrationEntry = kListEntries;  // a wrapper around a function that does nothing

struct EntryStats {
  const char* name = nullptr;
  uint64_t calls = 0;
  int64_t ticks = 0;
};
EntryStats g_entries[kListEntries + 1];

template <size_t Entry, typename R, typename... A>
struct Timed {
  static inline R (*original)(A...) = nullptr;
  static R Call(A... args) {
    const int64_t start = Now();
    const R result = original(args...);
    const int64_t end = Now();
    ++g_entries[Entry].calls;
    g_entries[Entry].ticks += end - start;
    return result;
  }
};

template <size_t Entry, typename R, typename... A>
void Wrap(CK_FUNCTION_LIST* list, size_t offset, R (*original)(A...), const char* name) {
  Timed<Entry, R, A...>::original = original;
  R (*wrapper)(A...) = &Timed<Entry, R, A...>::Call;
  // The list is packed to 1 byte: its pointers are written as bytes.
  std::memcpy(reinterpret_cast<unsigned char*>(list) + offset, &wrapper, sizeof(wrapper));
  g_entries[Entry].name = name;
}

#define TESSEL_BENCH_WRAP(list, field)                                                                   \
  Wrap<(offsetof(CK_FUNCTION_LIST, field) - offsetof(CK_FUNCTION_LIST, C_Initialize)) / sizeof(void*)>( \
      list, offsetof(CK_FUNCTION_LIST, field), (list)->field, #field)

// Every call of the vendor library that the store makes. The emulator's own journal counts
// every call it answers, so a call that bypassed the wrappers would show as a difference.
bool WrapEmulator() {
  const HMODULE emulator = GetModuleHandleW(tokenemu::EmulatorFileName());
  auto getList = emulator ? reinterpret_cast<CK_C_GetFunctionList>(
                                reinterpret_cast<void*>(GetProcAddress(emulator, "C_GetFunctionList")))
                          : nullptr;
  CK_FUNCTION_LIST* list = nullptr;
  if (getList == nullptr || getList(&list) != CKR_OK || list == nullptr) return false;
  TESSEL_BENCH_WRAP(list, C_Initialize);
  TESSEL_BENCH_WRAP(list, C_Finalize);
  TESSEL_BENCH_WRAP(list, C_GetSlotList);
  TESSEL_BENCH_WRAP(list, C_GetTokenInfo);
  TESSEL_BENCH_WRAP(list, C_OpenSession);
  TESSEL_BENCH_WRAP(list, C_CloseSession);
  TESSEL_BENCH_WRAP(list, C_GetSessionInfo);
  TESSEL_BENCH_WRAP(list, C_Login);
  TESSEL_BENCH_WRAP(list, C_SetPIN);
  TESSEL_BENCH_WRAP(list, C_CreateObject);
  TESSEL_BENCH_WRAP(list, C_DestroyObject);
  TESSEL_BENCH_WRAP(list, C_GetAttributeValue);
  TESSEL_BENCH_WRAP(list, C_SetAttributeValue);
  TESSEL_BENCH_WRAP(list, C_FindObjectsInit);
  TESSEL_BENCH_WRAP(list, C_FindObjects);
  return true;
}

struct Totals {
  uint64_t calls = 0;
  int64_t ticks = 0;
  std::vector<uint64_t> perEntry;
};

Totals TakeTotals() {
  Totals t;
  t.perEntry.resize(kListEntries);
  for (size_t i = 0; i < kListEntries; ++i) {
    t.calls += g_entries[i].calls;
    t.ticks += g_entries[i].ticks;
    t.perEntry[i] = g_entries[i].calls;
  }
  return t;
}

CK_RV DoNothing(CK_ULONG value) { return value; }

// The part of a wrapper's own time that falls outside what it measures (the call into the
// wrapper and half of each clock read): it would otherwise count as the plug-in's.
double WrapperTicksOutside() {
  using Nothing = Timed<kCalibrationEntry, CK_RV, CK_ULONG>;
  Nothing::original = &DoNothing;
  CK_RV (*volatile call)(CK_ULONG) = &Nothing::Call;
  constexpr int kCalls = 200000;
  double best = 1e300;
  for (int attempt = 0; attempt < 5; ++attempt) {
    g_entries[kCalibrationEntry] = EntryStats{};
    const int64_t start = Now();
    for (int i = 0; i < kCalls; ++i) call(static_cast<CK_ULONG>(i));
    const int64_t total = Now() - start;
    best = std::min(best, static_cast<double>(total - g_entries[kCalibrationEntry].ticks) / kCalls);
  }
  return best > 0 ? best : 0;
}

// ------------------------------------------------------------ the tokens

struct TokenUnderTest {
  int containers = 0;
  size_t objects = 0;
  std::wstring statePath;
  std::wstring folder;  // the container the host reads
  std::string content;  // what the read must deliver
};

std::string KeyBytes(const std::wstring& folder, const std::wstring& name, size_t size) {
  uint32_t x = 2166136261u;
  for (wchar_t c : folder + L"/" + name) x = (x ^ static_cast<uint32_t>(c)) * 16777619u;
  std::string bytes(size, '\0');
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

void UseStateFile(const std::wstring& path) { SetEnvironmentVariableW(L"TESSEL_EMU_STATE", path.c_str()); }

bool MakeToken(TokenUnderTest& t) {
  tokenemu::Emulator& emu = tokenemu::Emulator::Instance();
  UseStateFile(t.statePath);
  emu.Reset();
  tokenemu::TokenSetup setup;
  setup.model = kModel;
  setup.serial = kSerial;
  setup.userPin = kPin;
  setup.totalPublicMemory = 4u << 20;
  setup.totalPrivateMemory = 4u << 20;
  const uint32_t slot = emu.AddToken(setup);
  if (slot == 0) return false;
  for (int c = 0; c < t.containers; ++c) {
    wchar_t name[32];
    std::swprintf(name, 32, L"bench-%03d", c);
    if (emu.AddObject(slot, tessel_test::FolderObject(name)) == 0) return false;
    for (const KeyFile& f : kKeyFiles) {
      const std::string value = KeyBytes(name, f.name, f.size);
      if (emu.AddObject(slot, tessel_test::FileObject(name, f.name, value, f.isPrivate)) == 0) return false;
    }
    // The host reads from the container in the middle of the token's order.
    if (c == t.containers / 2) {
      t.folder = name;
      t.content = KeyBytes(name, kKeyFiles[kReadFile].name, kKeyFiles[kReadFile].size);
    }
  }
  t.objects = emu.Objects(slot).size();
  return true;
}

// ------------------------------------------------------------ the host

// The handlers of one key-file read, in the host's order.
constexpr uint32_t kSequence[] = {READER_FUN_FOLDER_OPEN, READER_FUN_LOGIN, READER_FUN_OPEN,
                                  READER_FUN_LENGTH,      READER_FUN_READ,  READER_FUN_CLOSE};
constexpr size_t kSequenceLength = sizeof(kSequence) / sizeof(kSequence[0]);
const char* const kSequenceNames[kSequenceLength] = {"FOLDER_OPEN", "LOGIN", "OPEN", "LENGTH", "READ", "CLOSE"};

struct SequenceRun {
  uint64_t calls = 0;          // PKCS#11 calls of the whole read
  double pluginTicks = 0;      // the plug-in's own time, wrapper overhead taken out
  double emulatorTicks = 0;
  uint64_t handlerCalls[kSequenceLength] = {};
  std::vector<uint64_t> perEntry;
  uint64_t journalled = 0;     // calls the emulator answered
};

class Host {
 public:
  Host() : host_(kHostFolder) {
    host_.LeaveLoaded();
    host_.SetFailureSink([](const std::string& message) { Fail("stand-in host: " + message); });
  }

  bool Start() {
    const std::wstring build = standin_host::BuildBesideProgram(40);
    if (!StandinHost::Install(build, kHostFolder) ||
        !StandinHost::InstallBeside(StandinHost::SupportLibraryBesideProgram(), kHostFolder)) {
      Fail("cannot install " + standin_host::Narrow(build));
      return false;
    }
    if (!host_.Load()) return false;
    reader_ = host_.Table(standin_host::ReaderKind::Token);
    if (reader_ == nullptr) {
      Fail("the plug-in hands out no token reader");
      return false;
    }
    const std::wstring carrier = std::wstring(kModel, kModel + std::strlen(kModel)) + L"_" +
                                 std::wstring(kSerial, kSerial + std::strlen(kSerial));
    Record r = RecordFor(SUPSYS_FUN_REGISTER);
    GuardedBuffer text = GuardedBuffer::Text(carrier);
    r.Set("group_name_length", carrier.size()).SetPointer("group_name_text", text.Wide());
    if (host_.Call(reader_, SUPSYS_FUN_REGISTER, nullptr, r) != 0) {
      Fail("REGISTER refused");
      return false;
    }
    context_ = r.GetPointer<void>("context");
    return true;
  }

  // One key-file read, timed handler by handler.
  SequenceRun Read(const TokenUnderTest& t, double wrapperTicks) {
    SequenceRun run;
    tokenemu::Emulator::Instance().ClearJournal();
    const std::wstring pin(kPin, kPin + std::strlen(kPin));
    const wchar_t* file = kKeyFiles[kReadFile].name;
    GuardedBuffer folderText = GuardedBuffer::Text(t.folder);
    GuardedBuffer pinText = GuardedBuffer::Text(pin);
    GuardedBuffer fileText = GuardedBuffer::Text(file);
    GuardedBuffer data(t.content.size());
    uint32_t folderMode = 0, fileMode = 0;
    std::vector<Record> records;
    for (uint32_t code : kSequence) records.push_back(RecordFor(code));
    records[0].Set("name_length", t.folder.size()).SetPointer("name", folderText.Wide());
    records[0].Set("mode_bits", 32).SetPointer("mode", &folderMode);
    records[1].SetPointer("pin", pinText.Wide());
    records[2].Set("mode_bits", 32).SetPointer("mode", &fileMode);
    records[2].Set("name_length", wcslen(file)).SetPointer("name", fileText.Wide());
    records[4].Set("offset", 0).Set("length", t.content.size()).SetPointer("buffer", data.Data());

    for (size_t i = 0; i < kSequenceLength; ++i) {
      const Totals before = TakeTotals();
      const int64_t start = Now();
      const uint32_t status = host_.Call(reader_, kSequence[i], context_, records[i]);
      const int64_t elapsed = Now() - start;
      const Totals after = TakeTotals();
      if (status != 0) {
        char text[96];
        std::snprintf(text, sizeof(text), "%s answered 0x%X", kSequenceNames[i], status);
        Fail(text);
      }
      const uint64_t calls = after.calls - before.calls;
      const int64_t emulator = after.ticks - before.ticks;
      run.handlerCalls[i] = calls;
      run.calls += calls;
      run.emulatorTicks += static_cast<double>(emulator);
      run.pluginTicks += static_cast<double>(elapsed - emulator) - wrapperTicks * static_cast<double>(calls);
      if (run.perEntry.empty()) run.perEntry.assign(kListEntries, 0);
      for (size_t e = 0; e < kListEntries; ++e) run.perEntry[e] += after.perEntry[e] - before.perEntry[e];
    }
    if (records[3].Get("length") != t.content.size()) Fail("LENGTH gave another length");
    if (data.Content() != t.content || !data.GuardIntact()) Fail("READ delivered other bytes");
    run.journalled = tokenemu::Emulator::Instance().Journal().size();

    // The host closes the folder and forgets the PIN before the next read (no token calls).
    Record close = RecordFor(READER_FUN_FOLDER_CLOSE);
    host_.Call(reader_, READER_FUN_FOLDER_CLOSE, context_, close);
    Record logout = RecordFor(READER_FUN_LOGOUT);
    host_.Call(reader_, READER_FUN_LOGOUT, context_, logout);
    return run;
  }

 private:
  StandinHost host_;
  const HostTable* reader_ = nullptr;
  void* context_ = nullptr;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The log writes a line per trace while its file exists; the run measures the plug-in without it.
class DebugLogAside {
 public:
  DebugLogAside() : aside_(std::wstring(tessel_test::DebugLogFile::Path()) + L".bench-aside") {
    moved_ = MoveFileExW(tessel_test::DebugLogFile::Path(), aside_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
  ~DebugLogAside() {
    if (moved_) MoveFileExW(aside_.c_str(), tessel_test::DebugLogFile::Path(), MOVEFILE_REPLACE_EXISTING);
  }
  bool LogOff() const {
    return GetFileAttributesW(tessel_test::DebugLogFile::Path()) == INVALID_FILE_ATTRIBUTES;
  }

 private:
  std::wstring aside_;
  bool moved_ = false;
};

int Run() {
  std::printf("Tessel plug-in benchmark: the host's key-file read (FOLDER_OPEN, LOGIN, OPEN, LENGTH, READ, CLOSE)\n");
  std::fflush(stdout);
  tessel_test::CreateDirectories(kBenchRoot);
  SetEnvironmentVariableW(L"TESSEL_EMU_PRIVATE_STATE", L"1");
  DebugLogAside log;
  if (!log.LogOff()) {
    std::printf("cannot switch the debug log off (%s)\n", standin_host::Narrow(tessel_test::DebugLogFile::Path()).c_str());
    return 1;
  }
  tokenemu::Emulator& emu = tokenemu::Emulator::Instance();
  if (!emu.ok()) {
    std::printf("the token emulator (%s) is not beside this program\n",
                standin_host::Narrow(tokenemu::EmulatorFileName()).c_str());
    return 1;
  }
  std::vector<TokenUnderTest> tokens;
  for (int containers : kContainerCounts) {
    TokenUnderTest t;
    t.containers = containers;
    t.statePath = std::wstring(kBenchRoot) + L"\\tokens-" + std::to_wstring(containers) + L".state";
    if (!MakeToken(t)) {
      std::printf("the emulator refused the token of %d containers\n", containers);
      return 1;
    }
    tokens.push_back(t);
  }
  // Before the plug-in asks the emulator for its function list.
  if (!WrapEmulator()) {
    std::printf("cannot reach the emulator's function list\n");
    return 1;
  }
  const double wrapperTicks = WrapperTicksOutside();

  Host host;
  UseStateFile(tokens[0].statePath);
  if (!host.Start()) return 1;

  std::vector<std::vector<SequenceRun>> runs(tokens.size());
  for (int round = 0; round < kWarmUpRounds + kRounds; ++round) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      UseStateFile(tokens[i].statePath);
      SequenceRun run = host.Read(tokens[i], wrapperTicks);
      if (round >= kWarmUpRounds) runs[i].push_back(run);
    }
    if (g_failures != 0) return 1;
  }

  std::printf("plug-in %s, debug log off; %d rounds after %d to warm up, medians\n",
              standin_host::Narrow(standin_host::BuildBesideProgram(40)).c_str(), kRounds, kWarmUpRounds);
  std::printf("emulator time measured apart and taken out; clock overhead taken out: %.3f us per PKCS#11 call\n\n",
              Microseconds(wrapperTicks));
  std::printf("%10s %8s %14s %22s %18s %19s\n", "containers", "objects", "PKCS#11 calls", "plug-in per sequence",
              "plug-in per call", "emulator per call");
  std::vector<double> perCall(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::vector<double> plugin, pluginPerCall, emulatorPerCall;
    for (const SequenceRun& r : runs[i]) {
      plugin.push_back(Microseconds(r.pluginTicks));
      pluginPerCall.push_back(Microseconds(r.pluginTicks) / static_cast<double>(r.calls));
      emulatorPerCall.push_back(Microseconds(r.emulatorTicks) / static_cast<double>(r.calls));
    }
    perCall[i] = Median(pluginPerCall);
    const SequenceRun& first = runs[i].front();
    std::printf("%10d %8u %14llu %19.1f us %15.2f us %16.1f us\n", tokens[i].containers,
                static_cast<unsigned>(tokens[i].objects), static_cast<unsigned long long>(first.calls), Median(plugin),
                perCall[i], Median(emulatorPerCall));
    for (const SequenceRun& r : runs[i]) {
      if (r.calls != first.calls) Fail("the number of PKCS#11 calls changed between rounds");
      if (r.journalled != r.calls) Fail("the emulator answered calls that the wrappers did not see");
    }
  }

  std::printf("\nPKCS#11 calls per handler:\n");
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::printf("  %2d containers:", tokens[i].containers);
    for (size_t h = 0; h < kSequenceLength; ++h) {
      std::printf(" %s %llu", kSequenceNames[h], static_cast<unsigned long long>(runs[i].front().handlerCalls[h]));
    }
    std::printf("\n");
  }
  std::printf("PKCS#11 calls by function:\n");
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::printf("  %2d containers:", tokens[i].containers);
    for (size_t e = 0; e < kListEntries; ++e) {
      const uint64_t n = runs[i].front().perEntry[e];
      if (n != 0) std::printf(" %s %llu", g_entries[e].name, static_cast<unsigned long long>(n));
    }
    std::printf("\n");
  }
  std::printf("\nplug-in time per PKCS#11 call, %d containers against %d: %.2f times\n", tokens.back().containers,
              tokens.front().containers, perCall.back() / perCall.front());
  std::fflush(stdout);
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main() { return Run(); }
