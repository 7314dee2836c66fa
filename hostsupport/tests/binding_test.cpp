// The stubs and the reference count, against the stand-in support library.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>

#include "hostsupport_fixture.h"
#include "ncsuprt_control.h"
#include "stub_table.h"
#include "sup_lib.h"
#include "testfiles.h"

using namespace hostsupport_test;
using ncsuprt_standin::Control;

namespace {

// Low 32 bits of the error value that the NoLibraryTest cases expect for most entries, and for
// path2dir, closedir and nextent, when nothing can be bound.
constexpr uint32_t kUnsupported = 0x1004;
// sup_lib_load returns this when the registered file cannot be loaded. After it, the refcount
// stays 0 and the handle is nullptr, as checked at 218–220.
constexpr uint32_t kNotLoadable = 0x1002;

// The library found through the host's registration, as a registered plug-in finds it.
class BindingTest : public ::testing::Test {
 protected:
  // Clears the binding first, so the handle, references and bound slots left by a previous test
  // cannot affect this one.
  void SetUp() override {
    ResetBinding();
    ASSERT_TRUE(registration_.ok());
  }
  void TearDown() override { ResetBinding(); }

  // The stand-in as loaded through the binding (loads it when needed).
  Control Standin() {
    // Loads and then unloads at once. The first test shows that the last unload keeps the handle,
    // so this leaves the library loaded with a refcount of 0.
    if (!sup_lib_handle) {
      EXPECT_EQ(sup_lib_load(), 0u);
      sup_lib_unload();
    }
    return Control(sup_lib_handle);
  }

  Registration registration_{StandinPath()};
};

// The registration names a library file that does not exist.
class NoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBinding();
    ASSERT_TRUE(registration_.ok());
  }
  void TearDown() override { ResetBinding(); }

  // Declared before registration_, so it is created first and destroyed last. The registration
  // names kLibraryName inside this empty folder, so every load fails.
  TempFolder folder_{L"nolib"};
  Registration registration_{folder_ / kLibraryName};
};

// Returns ~0u for a name that is not in the list, which would index past sup_lib_entries. Callers
// pass only names that exist.
uint32_t SlotOf(const char* name) {
  const StubInfo* stub = FindStub(name);
  return stub ? stub->slot : ~0u;
}

// Stands in for any entry. It reads no arguments, so every stub can be called with none.
uintptr_t FakeEntry() { return 0x600D; }

// Two loads share one handle. The last unload clears every slot but keeps the handle. A later stub
// call rebinds from that handle without taking a reference, while a later load at refcount 0
// searches the registration again.
TEST_F(BindingTest, ReferencesAreCountedAndTheLastDropForgetsEveryEntry) {
  ASSERT_EQ(sup_lib_load(), 0u);
  ASSERT_EQ(sup_lib_load(), 0u);
  EXPECT_EQ(sup_lib_refcount, 2);
  const HMODULE library = sup_lib_handle;
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(SamePath(ModulePath(library), StandinPath()));

  const uint32_t slot = SUP_LIB_SLOT_support_path2dir;
  EXPECT_EQ(support_path2dir(nullptr, nullptr, nullptr), 0u);
  EXPECT_NE(sup_lib_entries[slot], nullptr);

  sup_lib_unload();
  EXPECT_EQ(sup_lib_refcount, 1);
  EXPECT_NE(sup_lib_entries[slot], nullptr) << "entries stay bound while a reference is left";

  sup_lib_unload();
  EXPECT_EQ(sup_lib_refcount, 0);
  EXPECT_EQ(sup_lib_handle, library) << "the library stays loaded";
  for (uint32_t i = 0; i < kSupLibEntryCount; ++i) EXPECT_EQ(sup_lib_entries[i], nullptr) << "slot " << i;

  // From here a reload would fail: the registration names a missing file.
  TempFolder elsewhere(L"moved");
  // From here the search finds no file. Rebinding from the kept handle succeeds, while the reload
  // at 218 fails.
  ASSERT_TRUE(registration_.SetLibraryPath(elsewhere / kLibraryName));

  // A stub binds its entry again in the library still loaded, without a reload or a reference.
  const Control standin(library);
  standin.Reset();
  EXPECT_EQ(support_path2dir(nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(standin.CallCount("support_path2dir"), 1u);
  // The slot holds exactly the address exported under the entry's name by the kept handle.
  EXPECT_EQ(sup_lib_entries[slot], reinterpret_cast<void*>(GetProcAddress(library, "support_path2dir")));
  EXPECT_EQ(sup_lib_refcount, 0);
  EXPECT_EQ(sup_lib_handle, library);

  // A new first reference searches and loads again.
  EXPECT_EQ(sup_lib_load(), kNotLoadable);
  // A failed load also drops the kept handle.
  EXPECT_EQ(sup_lib_refcount, 0);
  EXPECT_EQ(sup_lib_handle, nullptr);
}

// Unloading at zero references is a no-op. A stub call with no handle loads the library and takes
// one reference, so the second unload at 232 already finds none.
TEST_F(BindingTest, UnloadWithoutReferenceChangesNothing) {
  sup_lib_unload();
  EXPECT_EQ(sup_lib_refcount, 0);
  EXPECT_EQ(sup_lib_handle, nullptr);

  EXPECT_EQ(support_path2dir(nullptr, nullptr, nullptr), 0u);  // loads, with a reference of its own
  const void* bound = sup_lib_entries[SUP_LIB_SLOT_support_path2dir];
  ASSERT_EQ(sup_lib_refcount, 1);
  sup_lib_unload();
  sup_lib_unload();
  EXPECT_EQ(sup_lib_refcount, 0);
  EXPECT_EQ(sup_lib_entries[SUP_LIB_SLOT_support_path2dir], nullptr);
  sup_lib_unload();
  EXPECT_EQ(sup_lib_refcount, 0);
  // bound was read before the unloads, so it shows the stub call had filled the slot.
  EXPECT_NE(bound, nullptr);
}

// A stub that loads the library keeps its own reference. A later load and unload pair therefore
// brings the count back to 1, not 0, and the slot stays bound.
TEST_F(BindingTest, StubBeforeAnyReferenceLoadsAndKeepsItsReference) {
  EXPECT_EQ(support_path2dir(nullptr, nullptr, nullptr), 0u);
  ASSERT_NE(sup_lib_handle, nullptr);
  EXPECT_TRUE(SamePath(ModulePath(sup_lib_handle), StandinPath()));
  EXPECT_EQ(sup_lib_refcount, 1);

  // A carrier registered and unregistered afterwards leaves the stub's reference in place.
  ASSERT_EQ(sup_lib_load(), 0u);
  EXPECT_EQ(sup_lib_refcount, 2);
  sup_lib_unload();
  EXPECT_EQ(sup_lib_refcount, 1);
  EXPECT_NE(sup_lib_entries[SUP_LIB_SLOT_support_path2dir], nullptr);
}

TEST_F(BindingTest, MissingEntryGivesItsErrorValueAtEveryCall) {
  using LanguageGet = uint32_t (*)();
  auto languageGet = StubAs<LanguageGet>(ncsuprt_standin::kMissingEntryName);
  ASSERT_NE(languageGet, nullptr);
  ASSERT_EQ(sup_lib_load(), 0u);
  ASSERT_EQ(GetProcAddress(sup_lib_handle, ncsuprt_standin::kMissingEntryName), nullptr);
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(languageGet(), 0x400u) << "call " << call;
    EXPECT_EQ(sup_lib_entries[SlotOf(ncsuprt_standin::kMissingEntryName)], nullptr) << "call " << call;
  }
  EXPECT_EQ(sup_lib_refcount, 1) << "a missing entry takes no reference";
}

// The echo entries receive exactly what the caller passed, in registers and on the stack, on
// the binding path (with and without loading the library first) and once the slot is bound.
// Between them the two entries take every argument register as an integer and as a double.
TEST_F(BindingTest, StubsForwardArgumentsAndResultUnchanged) {
  auto integersFirst = StubAs<ncsuprt_standin::EchoEntry>(ncsuprt_standin::kEchoEntryName);
  auto doublesFirst = StubAs<ncsuprt_standin::EchoFloatFirstEntry>(ncsuprt_standin::kEchoFloatFirstEntryName);
  ASSERT_NE(integersFirst, nullptr);
  ASSERT_NE(doublesFirst, nullptr);

  struct Case {
    const char* name;
    bool resetBinding;  // no library handle: the stub loads the library
    bool clearSlot;     // handle set, slot empty: the stub binds the slot
  };
  // The three cases walk the three paths: no handle (the stub loads the library), a handle with an
  // empty slot (the stub binds), and a bound slot (direct jump).
  const Case cases[] = {
      {"first call, library not loaded yet", true, true},
      {"first call after the slots were cleared", false, true},
      {"bound slot", false, false},
  };
  Standin().Reset();
  int round = 0;
  for (const bool floatFirst : {false, true}) {
    const char* entry = floatFirst ? ncsuprt_standin::kEchoFloatFirstEntryName : ncsuprt_standin::kEchoEntryName;
    const uint32_t slot = SlotOf(entry);
    for (const auto& c : cases) {
      // Zeroes the handle, refcount and slots without unloading, so the stub must load the library
      // again through the registration.
      if (c.resetBinding) ResetBinding();
      if (c.clearSlot) sup_lib_entries[slot] = nullptr;
      // Loaded since the first round, also while the binding has no handle.
      Control(GetModuleHandleW(StandinPath().c_str())).Reset();

      // round goes into every value, so a record left over from an earlier call cannot match this
      // one.
      ++round;
      intptr_t in[8];
      for (int i = 0; i < 8; ++i) {
        // For round 1 and i = 0 this gives 0xA5C3000000000000 + 0x1111 + 1 = 0xA5C3000000001112,
        // which needs all 64 bits on x64. On x86 the cast keeps only 0x1112.
        in[i] = static_cast<intptr_t>(UINT64_C(0xA5C3000000000000) + 0x1111 * (i + 1) + round);
      }
      // Extreme exponents and negative zero are compared bytewise at 314, because -0.0 == 0.0
      // would hide a lost sign.
      const double dbl[4] = {1.5 + round, -2.25e100, 3.0e-300, -0.0};
      // Twelve arguments: on x64 the first four travel in registers and the last eight on the
      // stack, so both halves of the stub's forwarding are checked.
      const intptr_t result =
          floatFirst ? doublesFirst(dbl[0], in[0], dbl[1], in[1], dbl[2], in[2], dbl[3], in[3], in[4], in[5], in[6], in[7])
                     : integersFirst(in[0], dbl[0], in[1], dbl[1], in[2], dbl[2], in[3], dbl[3], in[4], in[5], in[6], in[7]);

      // The echo entries answer the complement of their first integer argument, which is the
      // second argument in the float-first form. This checks that the result comes back unchanged.
      EXPECT_EQ(result, ~in[0]) << entry << ", " << c.name;
      const auto record = Control(sup_lib_handle).Echo();
      EXPECT_EQ(record.calls, 1u) << entry << ", " << c.name;
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(record.integers[i], in[i]) << entry << ", " << c.name << ": integer " << i;
      }
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(&record.doubles[i], &dbl[i], sizeof(double)), 0)
            << entry << ", " << c.name << ": double " << i;
      }
      // Every case ends with the slot bound, including the one that started with no handle.
      EXPECT_NE(sup_lib_entries[slot], nullptr) << entry << ", " << c.name;
    }
  }
}

// Calls a stub of a print entry directly, as a caller holding a va_list would.
void CallPrintStub(void* stub, void* a, void* b, void* c, int32_t d, void* e, ...) {
  using Entry = uintptr_t (*)(void*, void*, void*, int32_t, void*, va_list);
  va_list rest;
  va_start(rest, e);
  reinterpret_cast<Entry>(stub)(a, b, c, d, e, rest);
  va_end(rest);
}

using PrintFront = void (*)(void*, void*, void*, int32_t, void*, ...);

struct PrintCase {
  const char* entry;
  PrintFront front;
};
// Each print entry is paired with its variadic front. The next two tests call both the front and
// the stub of the same entry.
const PrintCase kPrintCases[] = {
    {"support_dprint_print", &sup_lib_dprint},
    {"support_cprint_print", &sup_lib_cprint},
    {"support_eprint_print", &sup_lib_eprint},
    {"support_elprint_print", &sup_lib_elprint},
};

TEST_F(BindingTest, PrintFrontsPassFixedArgumentsAndTheRestAsList) {
  const Control standin = Standin();
  standin.Reset();
  void* a = reinterpret_cast<void*>(uintptr_t{0xA1});
  void* b = reinterpret_cast<void*>(uintptr_t{0xB2});
  void* c = reinterpret_cast<void*>(uintptr_t{0xC3});
  void* e = reinterpret_cast<void*>(uintptr_t{0xE5});
  for (const auto& pc : kPrintCases) {
    // The middle value is wider than 32 bits on x64, so an argument read at the wrong width would
    // not match.
    pc.front(a, b, c, 3, e, intptr_t{-7}, static_cast<intptr_t>(UINT64_C(0x7766554433221100)), intptr_t{42});
    const auto record = standin.Print(pc.entry);
    EXPECT_EQ(record.calls, 1u) << pc.entry;
    EXPECT_EQ(record.a, a) << pc.entry;
    EXPECT_EQ(record.b, b) << pc.entry;
    EXPECT_EQ(record.c, c) << pc.entry;
    EXPECT_EQ(record.count, 3) << pc.entry;
    EXPECT_EQ(record.e, e) << pc.entry;
    EXPECT_EQ(record.rest[0], -7) << pc.entry;
    EXPECT_EQ(record.rest[1], static_cast<intptr_t>(UINT64_C(0x7766554433221100))) << pc.entry;
    EXPECT_EQ(record.rest[2], 42) << pc.entry;
  }
}

// Counts calls that the fronts make through a slot the test fills by hand. It is set to 0 before
// each front call.
uintptr_t g_fakePrintCalls = 0;
uintptr_t FakePrint(void*, void*, void*, int32_t, void*, va_list) {
  ++g_fakePrintCalls;
  return 0;
}

TEST_F(BindingTest, PrintFrontAndStubShareOneSlot) {
  const Control standin = Standin();
  for (const auto& pc : kPrintCases) {
    standin.Reset();
    const StubInfo* stub = FindStub(pc.entry);
    ASSERT_NE(stub, nullptr) << pc.entry;
    // Empties the slot, so the stub call that follows goes through the binding path.
    sup_lib_entries[stub->slot] = nullptr;
    CallPrintStub(stub->address, nullptr, nullptr, nullptr, 1, nullptr, intptr_t{5});
    EXPECT_EQ(standin.Print(pc.entry).rest[0], 5) << pc.entry;
    EXPECT_EQ(sup_lib_entries[stub->slot], reinterpret_cast<void*>(GetProcAddress(sup_lib_handle, pc.entry)))
        << pc.entry;

    // The front finds the slot bound and calls what is in it, without looking the name up again.
    g_fakePrintCalls = 0;
    sup_lib_entries[stub->slot] = reinterpret_cast<void*>(&FakePrint);
    pc.front(nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(g_fakePrintCalls, 1u) << pc.entry;
    EXPECT_EQ(standin.Print(pc.entry).calls, 1u) << pc.entry;
    sup_lib_entries[stub->slot] = nullptr;
  }
}

// Reads string resources 0x1000 and 0x1001 from the test program itself. The length out is the
// full text length whenever the string exists: capacity 4 copies "Ves" plus a terminator and still
// reports 7. A missing string leaves both the buffer and the length as they were.
TEST_F(BindingTest, ResourceStringReadsTheCallersStringTable) {
  const HMODULE self = GetModuleHandleW(nullptr);
  struct Case {
    const char* name;
    uint32_t id;
    size_t capacity;  // length passed in
    uint32_t status;
    size_t length;    // length out
    const wchar_t* text;  // expected buffer text, null: buffer untouched
  };
  const Case cases[] = {
      {"length only", 0x1000, 0, 0, 7, nullptr},
      {"whole text", 0x1000, 8, 0, 7, L"Vestrel"},
      {"larger buffer", 0x1000, 20, 0, 7, L"Vestrel"},
      {"cut to the capacity", 0x1000, 4, 0, 7, L"Ves"},
      {"Cyrillic text", 0x1001, 12, 0, 11, L"Считыватель"},
      {"missing string", 0x1FFF, 20, ncsuprt_standin::kStatusNotFound, 20, nullptr},
  };
  for (const auto& c : cases) {
    wchar_t buffer[32];
    // Filling with 0x5A bytes makes every untouched wchar_t read 0x5A5A.
    std::memset(buffer, 0x5A, sizeof(buffer));
    size_t length = c.capacity;
    EXPECT_EQ(support_resource_string(self, c.id, buffer, &length), c.status) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    if (c.text) {
      EXPECT_EQ(std::wstring(buffer), c.text) << c.name;
    } else {
      EXPECT_EQ(buffer[0], 0x5A5A) << c.name;
    }
    // Checks the element at index capacity: with capacity 4, "Ves" and its null fill 0 to 3 and
    // index 4 must stay 0x5A5A. With capacity 0 the check falls on buffer[0].
    EXPECT_EQ(buffer[c.capacity], 0x5A5A) << c.name << ": written past the capacity";
  }
}

TEST_F(BindingTest, PathToDirectoryNamesTheProtectedFolders) {
  TempFolder root(L"root");
  ScopedEnvironment environment(ncsuprt_standin::kRootVariable, root.path());

  // With all-null arguments the entry answers 0.
  EXPECT_EQ(support_path2dir(nullptr, nullptr, nullptr), 0u) << "probe of the directory service";
  struct Case {
    const wchar_t* relative;
    const wchar_t* folder;
  };
  const Case cases[] = {{L"\\protected_local", L"protected_local"}, {L"\\protected_global", L"protected_global"}};
  for (const auto& c : cases) {
    const std::wstring expected = root / c.folder;
    // A null buffer with length 0 asks for the size. The answer is expected.size(), which does not
    // count a terminator.
    size_t length = 0;
    ASSERT_EQ(support_path2dir(c.relative, &length, nullptr), 0u) << c.folder;
    EXPECT_EQ(length, expected.size()) << c.folder;
    // length + 3 characters in all: the entry may write up to index length + 1, and index length +
    // 2 holds the sentinel checked at 446.
    std::wstring buffer(length + 2, L'#');
    buffer.push_back(L'#');
    ASSERT_EQ(support_path2dir(c.relative, &length, &buffer[0]), 0u) << c.folder;
    EXPECT_EQ(std::wstring(buffer.c_str()), expected) << c.folder;
    EXPECT_EQ(buffer[length + 2], L'#') << c.folder << ": written past length + 2";
    EXPECT_TRUE(tessel_test::FileExists(expected)) << c.folder;
  }
  size_t length = 0;
  // A relative path other than the two protected folders gives kStatusNotFound.
  EXPECT_EQ(support_path2dir(L"\\elsewhere", &length, nullptr), ncsuprt_standin::kStatusNotFound);
}

TEST_F(BindingTest, DirectoryListingReportsEntriesAndKinds) {
  TempFolder root(L"listing");
  ASSERT_TRUE(tessel_test::CreateDirectories(root / L"alpha"));
  ASSERT_TRUE(tessel_test::CreateDirectories(root / L"beta"));
  ASSERT_TRUE(tessel_test::WriteFileBytes(root / L"gamma.key", "x", 1));

  size_t nameLength = 0;
  void* state = nullptr;
  // nameLength comes back as kMaxNameLength, and each name buffer below adds one character for the
  // null.
  ASSERT_EQ(support_opendir((root.path() + L"/").c_str(), 0, &nameLength, &state), 0u);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(nameLength, ncsuprt_standin::kMaxNameLength);

  std::map<std::wstring, uint32_t> seen;
  uint32_t status = 0;
  // The limit of 10 makes an endless listing fail rather than hang. Five entries are expected,
  // after which nextent answers kStatusNotFound.
  for (int i = 0; i < 10 && status == 0; ++i) {
    std::wstring name(nameLength + 1, L'\0');
    uint32_t kind = 0;
    status = support_nextent(state, &name[0], &kind);
    if (status == 0) seen[name.c_str()] = kind;
  }
  EXPECT_EQ(status, ncsuprt_standin::kStatusNotFound) << "end of the listing";
  const std::map<std::wstring, uint32_t> expected = {{L".", 2}, {L"..", 2}, {L"alpha", 2}, {L"beta", 2}, {L"gamma.key", 1}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(support_closedir(state), 0u);

  EXPECT_EQ(support_opendir((root / L"missing").c_str(), 0, &nameLength, &state), ncsuprt_standin::kStatusNotFound);
}

TEST_F(BindingTest, TypedStubsHandBackWhatTheEntryAnswers) {
  const Control standin = Standin();
  standin.Reset();
  const uint32_t status = 0x3007;
  wchar_t buffer[8] = {};
  size_t length = 0;
  uint32_t kind = 0;
  void* state = nullptr;
  struct Case {
    const char* entry;
    uint32_t (*call)(wchar_t*, size_t*, uint32_t*, void**);
  };
  const Case cases[] = {
      {"support_resource_string",
       [](wchar_t* b, size_t* n, uint32_t*, void**) { return support_resource_string(nullptr, 0x1000, b, n); }},
      {"support_path2dir",
       [](wchar_t* b, size_t* n, uint32_t*, void**) { return support_path2dir(L"\\protected_local", n, b); }},
      {"support_opendir", [](wchar_t*, size_t* n, uint32_t*, void** s) { return support_opendir(L"C:\\", 0, n, s); }},
      {"support_nextent", [](wchar_t* b, size_t*, uint32_t* k, void**) { return support_nextent(nullptr, b, k); }},
      {"support_closedir", [](wchar_t*, size_t*, uint32_t*, void**) { return support_closedir(nullptr); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(standin.SetStatus(c.entry, status)) << c.entry;
    EXPECT_EQ(c.call(buffer, &length, &kind, &state), status) << c.entry;
    EXPECT_EQ(standin.CallCount(c.entry), 1u) << c.entry;
    standin.SetStatus(c.entry, 0);
  }
}

// The list of this build: its size and the places that the host's library relies on.
TEST(EntryList, SlotsFollowTheHostsOrder) {
  const bool host36 = tessel_build::kHostVersion36;
  EXPECT_EQ(AllStubs().size(), host36 ? 184u : 182u);
  struct Case {
    const char* name;
    int slot40;  // -1: not in the list
    int slot36;
  };
  const Case cases[] = {
      {"support_error_text", 0, 0},
      {"support_resource_string", 1, 1},
      {"support_registry_get_sdecr", 20, -1},
      {"support_registry_put_sdecr", 21, -1},
      {"support_current_process_id_set", -1, 20},
      {"support_current_process_id_get", -1, 21},
      {"support_registry_search_cmp", 29, 29},
      {"support_registry_value_cmp", 31, 31},
      {"support_path2dir", 48, 48},
      {"supsys_function_n", 58, 58},
      {"supsys_get_state", 72, 72},
      {"supsys_icon", 95, 95},
      {"supsys_icons", 96, -1},
      {"support_resource_icon", 97, 96},
      {"support_wnd_dialog_box_param", 130, 129},
      {"support_wnd_language_get", 131, 130},
      {"support_opendir", 136, 135},
      {"support_closedir", 138, 137},
      {"support_strtok", -1, 138},
      {"support_tcstok", -1, 139},
      {"support_user_id", 139, 140},
      {"support_time_add", 148, 149},
      {"support_time_cpy", -1, 150},
      {"CRWLock_Initialize", 149, 151},
      {"support_shared_memory_lock", 157, 159},
      {"support_print_is", 159, 161},
      {"support_print_init", 161, 163},
      {"support_dprint_print", 164, 166},
      {"support_elprint_print", 170, 172},
      {"support_get_thread_specific", 173, 175},
      {"supsys_owner_context", 176, 178},
      {"support_mlockall", 177, 179},
      {"support_munlockall", 178, 180},
      {"support_mmap", 179, 181},
      {"support_munmap", 180, 182},
      {"support_mprotect", 181, 183},
  };
  for (const auto& c : cases) {
    // -1 in the chosen column means FindStub must find nothing.
    const int expected = host36 ? c.slot36 : c.slot40;
    const StubInfo* stub = FindStub(c.name);
    if (expected < 0) {
      EXPECT_EQ(stub, nullptr) << c.name << " is not in this build's list";
    } else {
      ASSERT_NE(stub, nullptr) << c.name;
      EXPECT_EQ(stub->slot, static_cast<uint32_t>(expected)) << c.name;
    }
  }
}

// Each stub calls what its own slot holds: with one slot filled at a time and no library to
// bind from, a stub reading another slot would answer its error value instead.
TEST_F(NoLibraryTest, EveryStubCallsTheEntryInItsOwnSlot) {
  // Only one slot is filled at a time. Each slot is cleared right after its call, so the next stub
  // starts from empty slots.
  for (const auto& stub : AllStubs()) {
    sup_lib_entries[stub.slot] = reinterpret_cast<void*>(&FakeEntry);
    const uintptr_t result = reinterpret_cast<uintptr_t (*)()>(stub.address)();
    // Only the low 32 bits are compared, because some entries return 32-bit values and the stubs
    // are called as returning uintptr_t.
    EXPECT_EQ(static_cast<uint32_t>(result), 0x600Du) << stub.name;
    sup_lib_entries[stub.slot] = nullptr;
  }
}

// Each stub is called twice with no library to find. It must answer its error value both times,
// leave its slot empty, and take neither a handle nor a reference.
TEST_F(NoLibraryTest, StubsGiveTheirErrorValues) {
  struct Case {
    const char* name;
    uintptr_t value;
    // When true, the whole uintptr_t is compared; otherwise only the low 32 bits are.
    bool pointerSized;  // else only the low 32 bits are the result
  };
  const Case cases[] = {
      {"support_registry_search_cmp", 0xFFFFFFFFu, false},
      {"support_registry_value_cmp", 0xFFFFFFFFu, false},
      {"supsys_function_n", 0xFFFFFFFFu, false},
      {"support_mlockall", 0xFFFFFFFFu, false},
      {"support_munlockall", 0xFFFFFFFFu, false},
      {"support_munmap", 0xFFFFFFFFu, false},
      {"support_mprotect", 0xFFFFFFFFu, false},
      {"support_wnd_dialog_box_param", ~uintptr_t{0}, true},
      {"supsys_get_state", 0, false},
      {"CRWLock_Initialize", 0, false},
      {"support_shared_memory_lock", 0, false},
      {"support_print_is", 0, false},
      {"support_print_init", 0, false},
      {"support_get_thread_specific", 0, true},
      {"supsys_owner_context", 0, true},
      {"support_mmap", 0, true},
      {"support_wnd_language_get", 0x400, false},
      {"support_error_text", kUnsupported, false},
      {"support_resource_string", kUnsupported, false},
      {"supsys_register", kUnsupported, false},
      {"support_registry_get_long", kUnsupported, false},
      {"supsys_icon", kUnsupported, false},
      {"support_opendir", kUnsupported, false},
      {"support_time2tm", kUnsupported, false},
      {"CRWLock_Claim", kUnsupported, false},
      {"support_dprint_print", kUnsupported, false},
      {"supsys_get_icon", kUnsupported, false},
      {"supsys_icons", kUnsupported, false},  // host 4.0
      {"support_registry_get_sdecr", kUnsupported, false},  // host 4.0
      {"support_current_process_id_set", kUnsupported, false},  // host 3.6
      {"support_strtok", kUnsupported, false},
      {"support_tcstok", kUnsupported, false},
      {"support_time_cpy", kUnsupported, false},
  };
  for (const auto& c : cases) {
    auto stub = StubAs<uintptr_t (*)()>(c.name);
    if (!stub) continue;  // not in this build's list (checked in EntryList)
    for (int call = 0; call < 2; ++call) {
      const uintptr_t result = stub();
      if (c.pointerSized) {
        EXPECT_EQ(result, c.value) << c.name << ", call " << call;
      } else {
        EXPECT_EQ(static_cast<uint32_t>(result), static_cast<uint32_t>(c.value)) << c.name << ", call " << call;
      }
    }
    EXPECT_EQ(sup_lib_handle, nullptr) << c.name;
    EXPECT_EQ(sup_lib_refcount, 0) << c.name;
    EXPECT_EQ(sup_lib_entries[FindStub(c.name)->slot], nullptr) << c.name;
  }
  // These typed stubs are called with their own signatures, because their argument lists differ
  // from the no-argument call above.
  size_t length = 0;
  EXPECT_EQ(support_path2dir(nullptr, &length, nullptr), kUnsupported);
  EXPECT_EQ(support_closedir(nullptr), kUnsupported);
  EXPECT_EQ(support_nextent(nullptr, nullptr, nullptr), kUnsupported);
  // With nothing bound, each front returns without calling anything. Only its return is checked
  // here.
  for (const auto& pc : kPrintCases) pc.front(nullptr, nullptr, nullptr, 0, nullptr);  // nothing to call
  EXPECT_EQ(sup_lib_load(), kNotLoadable);
}

TEST_F(NoLibraryTest, ProcessIdEntryFallsBackToTheSystemsAnswer) {
  auto processIdGet = StubAs<uint32_t (*)()>("support_current_process_id_get");
  if (!tessel_build::kHostVersion36) {
    EXPECT_EQ(processIdGet, nullptr);
    return;
  }
  ASSERT_NE(processIdGet, nullptr);
  EXPECT_EQ(processIdGet(), GetCurrentProcessId());

  // With the library in place the entry answers.
  ASSERT_TRUE(registration_.SetLibraryPath(StandinPath()));
  EXPECT_EQ(processIdGet(), ncsuprt_standin::kProcessId);
}

}  // namespace
