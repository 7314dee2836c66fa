// Binding of the support library's entry points: the slot table, the binding done on a
// stub's first call, the typed stubs of the entries the plug-in calls and the print fronts.
// The forwarding thunks of all other entries are in sup_lib_thunks.cpp.

#include <cstdarg>

#include "processlock.h"
#include "sup_lib.h"

extern "C" {
void* sup_lib_entries[kSupLibEntryCount] = {};
// Called by the thunks' binding path; answers the entry or the function giving its error value.
void* sup_lib_thunk_resolve(uint32_t slot);
}

namespace {

constexpr uint32_t kUnsupported = 0x1004;

constexpr const char* kEntryNames[] = {
#define SUP_LIB_ENTRY(slot, name, fail) #name,
#define SUP_LIB_TYPED_ENTRY(slot, name, fail) #name,
#include SUP_LIB_ENTRY_LIST
#undef SUP_LIB_ENTRY
#undef SUP_LIB_TYPED_ENTRY
};

constexpr SupLibFail kEntryFails[] = {
#define SUP_LIB_ENTRY(slot, name, fail) SupLibFail::fail,
#define SUP_LIB_TYPED_ENTRY(slot, name, fail) SupLibFail::fail,
#include SUP_LIB_ENTRY_LIST
#undef SUP_LIB_ENTRY
#undef SUP_LIB_TYPED_ENTRY
};

constexpr uint32_t kEntrySlots[] = {
#define SUP_LIB_ENTRY(slot, name, fail) slot,
#define SUP_LIB_TYPED_ENTRY(slot, name, fail) slot,
#include SUP_LIB_ENTRY_LIST
#undef SUP_LIB_ENTRY
#undef SUP_LIB_TYPED_ENTRY
};

constexpr bool SlotsNumberedInOrder() {
  for (uint32_t i = 0; i < kSupLibEntryCount; ++i) {
    if (kEntrySlots[i] != i) return false;
  }
  return true;
}
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == kSupLibEntryCount, "one name per slot");
static_assert(SlotsNumberedInOrder(), "the entry list is numbered 0, 1, 2, ... in its own order");

// Error answers. The thunks jump here in place of the entry, with the caller's arguments still
// in place; none is read, and the caller removes them (C calling convention).
uintptr_t AnswerUnsupported() { return kUnsupported; }
uintptr_t AnswerMinusOne32() { return 0xFFFFFFFFu; }
uintptr_t AnswerMinusOnePointer() { return ~uintptr_t{0}; }
uintptr_t AnswerZero() { return 0; }
uintptr_t AnswerUserDefaultLanguage() { return 0x400; }
uintptr_t AnswerProcessId() { return GetCurrentProcessId(); }

void* ErrorAnswer(SupLibFail fail) {
  switch (fail) {
    case SupLibFail::MINUS_ONE_32: return reinterpret_cast<void*>(&AnswerMinusOne32);
    case SupLibFail::MINUS_ONE_PTR: return reinterpret_cast<void*>(&AnswerMinusOnePointer);
    case SupLibFail::ZERO: return reinterpret_cast<void*>(&AnswerZero);
    case SupLibFail::USER_DEFAULT_LANGUAGE: return reinterpret_cast<void*>(&AnswerUserDefaultLanguage);
    case SupLibFail::PROCESS_ID: return reinterpret_cast<void*>(&AnswerProcessId);
    case SupLibFail::UNSUPPORTED: break;
  }
  return reinterpret_cast<void*>(&AnswerUnsupported);
}

// The entry of a slot, bound now when it is not yet: loads the library when there is no handle
// (a reference that nothing drops), then looks the entry up by name. Null when either fails;
// the slot then stays empty, so the next call tries again.
void* BoundEntry(uint32_t slot) {
  // Once bound, a slot is read without the lock: the library is never unloaded, so an address
  // read just before the last reference clears the slots still points into it.
  void* entry = __atomic_load_n(&sup_lib_entries[slot], __ATOMIC_ACQUIRE);
  if (entry) return entry;
  tessel::ProcessLockGuard lock;
  entry = sup_lib_entries[slot];
  if (entry) return entry;
  if (!sup_lib_handle && sup_lib_load() != 0) return nullptr;
  if (!sup_lib_handle) return nullptr;
  entry = sup_lib_get_proc_address(sup_lib_handle, kEntryNames[slot]);
  __atomic_store_n(&sup_lib_entries[slot], entry, __ATOMIC_RELEASE);
  return entry;
}

template <typename Function>
Function TypedEntry(SupLibSlot slot) {
  return reinterpret_cast<Function>(BoundEntry(slot));
}

using PrintEntry = uintptr_t (*)(void*, void*, void*, int32_t, void*, va_list);

void Print(SupLibSlot slot, void* a, void* b, void* c, int32_t d, void* e, va_list rest) {
  if (auto entry = TypedEntry<PrintEntry>(slot)) entry(a, b, c, d, e, rest);
}

}  // namespace

extern "C" {

void* sup_lib_thunk_resolve(uint32_t slot) {
  if (slot >= kSupLibEntryCount) return ErrorAnswer(SupLibFail::UNSUPPORTED);
  void* entry = BoundEntry(slot);
  return entry ? entry : ErrorAnswer(kEntryFails[slot]);
}

static_assert(kEntryFails[SUP_LIB_SLOT_support_resource_string] == SupLibFail::UNSUPPORTED &&
                  kEntryFails[SUP_LIB_SLOT_support_path2dir] == SupLibFail::UNSUPPORTED &&
                  kEntryFails[SUP_LIB_SLOT_support_opendir] == SupLibFail::UNSUPPORTED &&
                  kEntryFails[SUP_LIB_SLOT_support_nextent] == SupLibFail::UNSUPPORTED &&
                  kEntryFails[SUP_LIB_SLOT_support_closedir] == SupLibFail::UNSUPPORTED,
              "the typed stubs answer SUP_ERR_UNSUPPORTED");

uint32_t support_resource_string(HINSTANCE module, uint32_t id, wchar_t* buffer, size_t* length) {
  using Entry = uint32_t (*)(HINSTANCE, uint32_t, wchar_t*, size_t*);
  auto entry = TypedEntry<Entry>(SUP_LIB_SLOT_support_resource_string);
  return entry ? entry(module, id, buffer, length) : kUnsupported;
}

uint32_t support_path2dir(const wchar_t* relative_name, size_t* length, wchar_t* buffer) {
  using Entry = uint32_t (*)(const wchar_t*, size_t*, wchar_t*);
  auto entry = TypedEntry<Entry>(SUP_LIB_SLOT_support_path2dir);
  return entry ? entry(relative_name, length, buffer) : kUnsupported;
}

uint32_t support_opendir(const wchar_t* path, uint32_t reserved, size_t* name_length, void** state) {
  using Entry = uint32_t (*)(const wchar_t*, uint32_t, size_t*, void**);
  auto entry = TypedEntry<Entry>(SUP_LIB_SLOT_support_opendir);
  return entry ? entry(path, reserved, name_length, state) : kUnsupported;
}

uint32_t support_nextent(void* state, wchar_t* name, uint32_t* kind) {
  using Entry = uint32_t (*)(void*, wchar_t*, uint32_t*);
  auto entry = TypedEntry<Entry>(SUP_LIB_SLOT_support_nextent);
  return entry ? entry(state, name, kind) : kUnsupported;
}

uint32_t support_closedir(void* state) {
  using Entry = uint32_t (*)(void*);
  auto entry = TypedEntry<Entry>(SUP_LIB_SLOT_support_closedir);
  return entry ? entry(state) : kUnsupported;
}

void sup_lib_dprint(void* a, void* b, void* c, int32_t d, void* e, ...) {
  va_list rest;
  va_start(rest, e);
  Print(SUP_LIB_SLOT_support_dprint_print, a, b, c, d, e, rest);
  va_end(rest);
}

void sup_lib_cprint(void* a, void* b, void* c, int32_t d, void* e, ...) {
  va_list rest;
  va_start(rest, e);
  Print(SUP_LIB_SLOT_support_cprint_print, a, b, c, d, e, rest);
  va_end(rest);
}

void sup_lib_eprint(void* a, void* b, void* c, int32_t d, void* e, ...) {
  va_list rest;
  va_start(rest, e);
  Print(SUP_LIB_SLOT_support_eprint_print, a, b, c, d, e, rest);
  va_end(rest);
}

void sup_lib_elprint(void* a, void* b, void* c, int32_t d, void* e, ...) {
  va_list rest;
  va_start(rest, e);
  Print(SUP_LIB_SLOT_support_elprint_print, a, b, c, d, e, rest);
  va_end(rest);
}

}  // extern "C"
