// Stand-in for the host CSP's support library ncsuprt.dll: the entries the plug-in calls,
// over real folders and string tables, plus an echo entry, print entries and control exports
// for the binding's tests. See ncsuprt_control.h for what each entry does.

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "ncsuprt_control.h"

using ncsuprt_standin::EchoRecord;
using ncsuprt_standin::PrintRecord;
using ncsuprt_standin::kStatusBadParameter;
using ncsuprt_standin::kStatusNotFound;

namespace {

// Per-entry call counter and forced status, both atomic since the plug-in may call entries from
// any thread.
struct EntryState {
  const char* name;
  std::atomic<uint32_t> calls;
  std::atomic<uint32_t> forcedStatus;
};

// The names must match the exported function names exactly; FindEntry and the control exports look
// them up with strcmp.
EntryState g_entries[] = {
    {"support_resource_string", {0}, {0}}, {"support_path2dir", {0}, {0}},
    {"support_opendir", {0}, {0}},         {"support_nextent", {0}, {0}},
    {"support_closedir", {0}, {0}},        {"supsys_call", {0}, {0}},
    {"supsys_fun", {0}, {0}},
    {"support_dprint_print", {0}, {0}},    {"support_cprint_print", {0}, {0}},
    {"support_eprint_print", {0}, {0}},    {"support_elprint_print", {0}, {0}},
    {"support_current_process_id_get", {0}, {0}},
};

EchoRecord g_echo;
// One capture per print entry, in the order of kPrintEntries, which PrintIndex maps names onto.
PrintRecord g_prints[4];
const char* const kPrintEntries[4] = {"support_dprint_print", "support_cprint_print", "support_eprint_print",
                                      "support_elprint_print"};

EntryState* FindEntry(const char* name) {
  if (!name) return nullptr;
  for (auto& entry : g_entries) {
    if (std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

// Counts the call; a nonzero answer is the forced status the entry must return at once.
uint32_t Enter(const char* name) {
  EntryState* entry = FindEntry(name);
  entry->calls.fetch_add(1);
  return entry->forcedStatus.load();
}

int PrintIndex(const char* name) {
  for (int i = 0; i < 4; ++i) {
    if (name && std::strcmp(kPrintEntries[i], name) == 0) return i;
  }
  return -1;
}

// Only the count of variadic values is read from the va_list, clamped to 0..8: a count of 12 reads
// 8 values and -1 reads none. Each is read as intptr_t.
uintptr_t RecordPrint(int index, void* a, void* b, void* c, int32_t count, void* e, va_list rest) {
  PrintRecord& record = g_prints[index];
  ++record.calls;
  record.a = a;
  record.b = b;
  record.c = c;
  record.count = count;
  record.e = e;
  const int n = count < 0 ? 0 : (count > 8 ? 8 : count);
  for (int i = 0; i < n; ++i) record.rest[i] = va_arg(rest, intptr_t);
  return 0;
}

// The values are stored in their canonical order, and the complement of the first integer is
// returned, so 5 comes back as -6, which the caller can check.
intptr_t RecordEcho(const intptr_t (&integers)[8], const double (&doubles)[4]) {
  ++g_echo.calls;
  std::memcpy(g_echo.integers, integers, sizeof(integers));
  std::memcpy(g_echo.doubles, doubles, sizeof(doubles));
  return ~integers[0];
}

// GetEnvironmentVariableW returns the size needed when the buffer is too short, so only 0 < n <
// MAX_PATH counts as a value. Otherwise the next source is used, ending at
// C:\ProgramData\NcsuprtStandin.
std::wstring Root() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(ncsuprt_standin::kRootVariable, buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n);
  n = GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH);
  std::wstring base = n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring(L"C:\\ProgramData");
  return base + L"\\NcsuprtStandin";
}

// The recursion stops at a separator at index 2 or below, so a drive root such as "C:\" is never
// created. For "C:\x\y" it creates "C:\x" and then "C:\x\y".
bool MakeFolders(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos && slash > 2) MakeFolders(path.substr(0, slash));
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// An open directory listing, given to the caller as an opaque state and freed by support_closedir.
struct Listing {
  HANDLE search;
  WIN32_FIND_DATAW found;
  bool pending;  // `found` holds an entry not handed out yet
};

}  // namespace

extern "C" {

uint32_t support_resource_string(HINSTANCE module, uint32_t id, wchar_t* buffer, size_t* length) {
  if (uint32_t forced = Enter("support_resource_string")) return forced;
  if (!length) return kStatusBadParameter;
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a read-only pointer to the resource text, which is
  // not zero-terminated, and returns its length.
  const int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return kStatusNotFound;
  const size_t capacity = *length;
  if (capacity != 0) {
    if (!buffer) return kStatusBadParameter;
    // The copy is truncated so the terminator fits: with capacity 5 and a 10-unit text, 4 units
    // are copied. *length still gets the full 10.
    const size_t copied = static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
    std::memcpy(buffer, text, copied * sizeof(wchar_t));
    buffer[copied] = 0;
  }
  *length = static_cast<size_t>(n);
  return 0;
}

uint32_t support_path2dir(const wchar_t* relative_name, size_t* length, wchar_t* buffer) {
  if (uint32_t forced = Enter("support_path2dir")) return forced;
  // A call with all three arguments null answers success without doing anything.
  if (!relative_name && !length && !buffer) return 0;
  if (!relative_name || !length) return kStatusBadParameter;
  std::wstring folder;
  // Only these two relative names are known; each maps to a subfolder of Root that is made on
  // demand.
  if (std::wcscmp(relative_name, L"\\protected_local") == 0) {
    folder = L"protected_local";
  } else if (std::wcscmp(relative_name, L"\\protected_global") == 0) {
    folder = L"protected_global";
  } else {
    return kStatusNotFound;
  }
  const std::wstring path = Root() + L"\\" + folder;
  if (!MakeFolders(path)) return kStatusNotFound;
  if (buffer) {
    // A length shorter than the path gets the needed size back together with the error.
    if (*length < path.size()) {
      *length = path.size();
      return kStatusBadParameter;
    }
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  }
  *length = path.size();
  return 0;
}

uint32_t support_opendir(const wchar_t* path, uint32_t, size_t* name_length, void** state) {
  if (uint32_t forced = Enter("support_opendir")) return forced;
  if (!path || !name_length || !state) return kStatusBadParameter;
  std::wstring pattern(path);
  while (!pattern.empty() && (pattern.back() == L'/' || pattern.back() == L'\\')) pattern.pop_back();
  pattern += L"\\*";
  auto* listing = new Listing();
  listing->search = FindFirstFileW(pattern.c_str(), &listing->found);
  if (listing->search == INVALID_HANDLE_VALUE) {
    delete listing;
    return kStatusNotFound;
  }
  // FindFirstFileW has already fetched the first entry, so pending makes support_nextent hand that
  // one out before it asks for more.
  listing->pending = true;
  *state = listing;
  *name_length = ncsuprt_standin::kMaxNameLength;
  return 0;
}

uint32_t support_nextent(void* state, wchar_t* name, uint32_t* kind) {
  if (uint32_t forced = Enter("support_nextent")) return forced;
  if (!state || !name || !kind) return kStatusBadParameter;
  auto* listing = static_cast<Listing*>(state);
  for (;;) {
    if (!listing->pending && !FindNextFileW(listing->search, &listing->found)) return kStatusNotFound;
    listing->pending = false;
    const size_t length = std::wcslen(listing->found.cFileName);
    // Names longer than kMaxNameLength, the length that opendir promised, are skipped rather than
    // truncated.
    if (length > ncsuprt_standin::kMaxNameLength) continue;
    std::memcpy(name, listing->found.cFileName, (length + 1) * sizeof(wchar_t));
    *kind = (listing->found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ncsuprt_standin::kKindDirectory
                                                                          : ncsuprt_standin::kKindFile;
    return 0;
  }
}

uint32_t support_closedir(void* state) {
  if (uint32_t forced = Enter("support_closedir")) return forced;
  if (!state) return kStatusBadParameter;
  auto* listing = static_cast<Listing*>(state);
  FindClose(listing->search);
  delete listing;
  return 0;
}

// The two entries mix integers and doubles in opposite orders but record them in one canonical
// order. This lets a test see whether a binding puts each argument in its right slot.
intptr_t supsys_call(intptr_t i0, double d0, intptr_t i1, double d1, intptr_t i2, double d2, intptr_t i3, double d3,
                     intptr_t i4, intptr_t i5, intptr_t i6, intptr_t i7) {
  if (uint32_t forced = Enter("supsys_call")) return forced;
  return RecordEcho({i0, i1, i2, i3, i4, i5, i6, i7}, {d0, d1, d2, d3});
}

intptr_t supsys_fun(double d0, intptr_t i0, double d1, intptr_t i1, double d2, intptr_t i2, double d3, intptr_t i3,
                    intptr_t i4, intptr_t i5, intptr_t i6, intptr_t i7) {
  if (uint32_t forced = Enter("supsys_fun")) return forced;
  return RecordEcho({i0, i1, i2, i3, i4, i5, i6, i7}, {d0, d1, d2, d3});
}

// The four print entries differ only in the capture slot they fill.
uintptr_t support_dprint_print(void* a, void* b, void* c, int32_t count, void* e, va_list rest) {
  if (uint32_t forced = Enter("support_dprint_print")) return forced;
  return RecordPrint(0, a, b, c, count, e, rest);
}

uintptr_t support_cprint_print(void* a, void* b, void* c, int32_t count, void* e, va_list rest) {
  if (uint32_t forced = Enter("support_cprint_print")) return forced;
  return RecordPrint(1, a, b, c, count, e, rest);
}

uintptr_t support_eprint_print(void* a, void* b, void* c, int32_t count, void* e, va_list rest) {
  if (uint32_t forced = Enter("support_eprint_print")) return forced;
  return RecordPrint(2, a, b, c, count, e, rest);
}

uintptr_t support_elprint_print(void* a, void* b, void* c, int32_t count, void* e, va_list rest) {
  if (uint32_t forced = Enter("support_elprint_print")) return forced;
  return RecordPrint(3, a, b, c, count, e, rest);
}

uint32_t support_current_process_id_get(void) {
  if (uint32_t forced = Enter("support_current_process_id_get")) return forced;
  // A fixed value from the control header, not the real process id.
  return ncsuprt_standin::kProcessId;
}

// Control exports.

void ncsuprt_ctl_reset(void) {
  for (auto& entry : g_entries) {
    entry.calls.store(0);
    entry.forcedStatus.store(0);
  }
  std::memset(&g_echo, 0, sizeof(g_echo));
  std::memset(g_prints, 0, sizeof(g_prints));
}

uint32_t ncsuprt_ctl_call_count(const char* entry) {
  EntryState* state = FindEntry(entry);
  return state ? state->calls.load() : 0;
}

// Returns 0 for an unknown entry name. A nonzero status makes that entry return it at once until
// it is reset or set back to 0.
int ncsuprt_ctl_set_status(const char* entry, uint32_t status) {
  EntryState* state = FindEntry(entry);
  if (!state) return 0;
  state->forcedStatus.store(status);
  return 1;
}

void ncsuprt_ctl_echo(EchoRecord* out) {
  if (out) *out = g_echo;
}

// Returns 0, leaving out untouched, for a name that is not a print entry or a null out.
int ncsuprt_ctl_print(const char* entry, PrintRecord* out) {
  const int index = PrintIndex(entry);
  if (index < 0 || !out) return 0;
  *out = g_prints[index];
  return 1;
}

}  // extern "C"
