// Test-side view of the stand-in support library ncsuprt.dll (the host CSP's support library
// is not available here).
//
// What the stand-in exports under the host's entry names:
// - support_resource_string (module, id, buffer, in/out length): the string of the given
//   module's string table (LoadStringW's choice of language). Length in: the buffer's capacity
//   in units, 0 to ask for the length only (nothing is written then). Length out: the
//   string's full length. A smaller capacity gets the string cut to capacity - 1 units and a
//   terminator. A missing string answers kStatusNotFound.
// - support_path2dir (relative name, in/out length, buffer): "\protected_local" and
//   "\protected_global" name the folders <root>\protected_local and <root>\protected_global,
//   created when missing; <root> comes from the environment variable NCSUPRT_STANDIN_ROOT
//   (read at every call), else %ProgramData%\NcsuprtStandin. No buffer: the path's length.
//   A buffer: the length in must be at least the path's length; the terminated path is
//   written. Three null arguments answer 0 (the directory service is there).
// - support_opendir (path, 0, out name length, out state), support_nextent (state, name
//   buffer, out kind), support_closedir (state): a listing of a real folder (a trailing "/" or
//   "\" on the path is fine). The name length reported is kMaxNameLength; entries come as the
//   system lists them, "." and ".." included, kind kKindDirectory for folders and kKindFile
//   for the rest. The end of the listing answers kStatusNotFound.
// - supsys_call and supsys_fun: the echo entries (EchoEntry and EchoFloatFirstEntry below).
// - support_dprint_print, support_cprint_print, support_eprint_print, support_elprint_print
//   (a, b, c, count, e, va_list): record their arguments and `count` (at most 8)
//   pointer-sized values from the list.
// - support_current_process_id_get: answers kProcessId.
// Every other name of the host's list is missing, kMissingEntry among them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace ncsuprt_standin {

constexpr wchar_t kRootVariable[] = L"NCSUPRT_STANDIN_ROOT";
constexpr uint32_t kKindFile = 1;
constexpr uint32_t kKindDirectory = 2;
constexpr size_t kMaxNameLength = 255;
constexpr uint32_t kProcessId = 0x5EED1D;
constexpr uint32_t kStatusBadParameter = 0x1003;
constexpr uint32_t kStatusNotFound = 0x300A;
constexpr char kEchoEntryName[] = "supsys_call";
constexpr char kEchoFloatFirstEntryName[] = "supsys_fun";
constexpr char kMissingEntryName[] = "support_wnd_language_get";

// The echo entries: eight pointer-sized and four double arguments, mixed so that on x64 both
// kinds travel in registers and on the stack. They record the arguments (one record for both)
// and answer the bitwise complement of i0.
using EchoEntry = intptr_t (*)(intptr_t i0, double d0, intptr_t i1, double d1, intptr_t i2, double d2,
                               intptr_t i3, double d3, intptr_t i4, intptr_t i5, intptr_t i6, intptr_t i7);
// The same with the kinds swapped, so that together they cover every argument register.
using EchoFloatFirstEntry = intptr_t (*)(double d0, intptr_t i0, double d1, intptr_t i1, double d2, intptr_t i2,
                                         double d3, intptr_t i3, intptr_t i4, intptr_t i5, intptr_t i6, intptr_t i7);

struct EchoRecord {
  uint32_t calls;
  intptr_t integers[8];
  double doubles[4];
};

struct PrintRecord {
  uint32_t calls;
  void* a;
  void* b;
  void* c;
  int32_t count;
  void* e;
  intptr_t rest[8];
};

// Control exports (names outside the host's list).
extern "C" {
using ResetFn = void (*)();
using CallCountFn = uint32_t (*)(const char* entry);
using SetStatusFn = int (*)(const char* entry, uint32_t status);
using EchoFn = void (*)(EchoRecord* out);
using PrintFn = int (*)(const char* entry, PrintRecord* out);
}

// Reaches the control exports of one loaded copy of the stand-in.
class Control {
 public:
  explicit Control(HMODULE module) : module_(module) {}
  bool ok() const { return module_ && Find("ncsuprt_ctl_reset"); }

  // Call counts and forced statuses back to zero, records emptied.
  void Reset() const { Call<ResetFn>("ncsuprt_ctl_reset"); }
  // Calls of an entry since the last reset.
  uint32_t CallCount(const char* entry) const {
    auto f = reinterpret_cast<CallCountFn>(Find("ncsuprt_ctl_call_count"));
    return f ? f(entry) : 0;
  }
  // From now on the entry answers `status` and does nothing else; 0 restores it.
  bool SetStatus(const char* entry, uint32_t status) const {
    auto f = reinterpret_cast<SetStatusFn>(Find("ncsuprt_ctl_set_status"));
    return f && f(entry, status) != 0;
  }
  EchoRecord Echo() const {
    EchoRecord record;
    std::memset(&record, 0, sizeof(record));
    if (auto f = reinterpret_cast<EchoFn>(Find("ncsuprt_ctl_echo"))) f(&record);
    return record;
  }
  PrintRecord Print(const char* entry) const {
    PrintRecord record;
    std::memset(&record, 0, sizeof(record));
    if (auto f = reinterpret_cast<PrintFn>(Find("ncsuprt_ctl_print"))) f(entry, &record);
    return record;
  }

 private:
  void* Find(const char* name) const {
    return module_ ? reinterpret_cast<void*>(GetProcAddress(module_, name)) : nullptr;
  }
  template <typename F>
  void Call(const char* name) const {
    if (auto f = reinterpret_cast<F>(Find(name))) f();
  }
  HMODULE module_;
};

}  // namespace ncsuprt_standin
