// The FAT12 reader and its carrier group over drives A: (removable) and D: (fixed) of the
// Wine prefix.
//
// What Wine cannot show:
// - a medium whose serial number is 0, the one kind of medium that UNIQUE_SET labels: Wine
//   answers a serial number made of the drive letter for it. The tests give the context the
//   serial 0 after CONNECT_CARRIER, as it would have read it from such a medium; the label is
//   then written on the real drive.
// - a label that the medium refuses (a write-protected medium, SetVolumeLabelW failing).
// - a file handle that goes stale because the medium was swapped: Wine keeps a file open
//   through its Unix descriptor. The stale handle is shown by putting another object's handle
//   in the context's place, which GetFileInformationByHandle refuses as it refuses a swapped
//   medium's handle.
#include <algorithm>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debuglogfile.h"
#include "fat12_fixture.h"
#include "filereaders.h"
#include "hostsupport_fixture.h"
#include "kernelcalls.h"
#include "pluginmodule.h"
#include "sup_lib.h"
#include "testfiles.h"

namespace fat12_test {
namespace {

using standin_host::GuardedBuffer;
using standin_host::StandinHost;
using tessel_test::DebugLogFile;

// All bits set, a value that no record size takes. It marks a case in which the handler must leave
// the declared size unchanged.
constexpr uintptr_t kNone = ~uintptr_t{0};

// reader lists the expected codes in table order. shared marks an entry whose handler is the
// HDIMAGE reader's own handler for that code.
TEST_F(Fat12Test, TablesHoldTheirEntriesInOrderAndShareTheDirectoryReadersHandlers) {
  const struct {
    uintptr_t code;
    bool shared;  // the HDIMAGE reader's handler
  } reader[] = {
      {SUPSYS_FUN_NICKNAME, false},          {SUPSYS_FUN_NAME, false},
      {SUPSYS_FUN_INSTANCE, true},           {SUPSYS_FUN_CONTEXT_DUP, true},
      {SUPSYS_FUN_CONTEXT_FREE, true},       {SUPSYS_FUN_FLAGS, false},
      {SUPSYS_FUN_CALL, false},              {SUPSYS_FUN_VERSIONSUPPORT, true},
      {SUPSYS_FUN_REGISTER, false},          {SUPSYS_FUN_UNREGISTER, true},
      {SUPSYS_FUN_CONNECT, false},           {SUPSYS_FUN_DISCONNECT, false},
      {READER_FUN_SAME_MEDIA, false},        {READER_FUN_CONNECT_CARRIER, false},
      {READER_FUN_DISCONNECT_CARRIER, false}, {READER_FUN_RESTORE_CONTEXT, false},
      {READER_FUN_UNIQUE_GET, false},        {READER_FUN_UNIQUE_SET, false},
      {READER_FUN_FOLDER_ENUM_OPEN, true},   {READER_FUN_FOLDER_ENUM_NEXT, true},
      {READER_FUN_FOLDER_ENUM_CLOSE, true},  {READER_FUN_FOLDER_OPEN, true},
      {READER_FUN_FOLDER_CLOSE, true},       {READER_FUN_FOLDER_CLEAR, true},
      {READER_FUN_OPEN, true},               {READER_FUN_CLOSE, true},
      {READER_FUN_UNLINK, true},             {READER_FUN_READ, true},
      {READER_FUN_WRITE, true},              {READER_FUN_CHSIZE, true},
      {READER_FUN_LENGTH, true},
  };
  const auto* hdimage = reinterpret_cast<const HostTable*>(hdimage_reader_get_handle());
  const HostTable* table = ReaderTable();
  // 31 entries are expected, and the table's size field must equal the size of
  // reader_function_table.
  ASSERT_EQ(table->table_size, sizeof(reader_function_table));
  ASSERT_EQ(table->count, sizeof(reader) / sizeof(reader[0]));
  // Codes are compared position by position, so a change of order fails the test even when the
  // same codes are present.
  for (size_t i = 0; i < table->count; ++i) {
    SCOPED_TRACE(Narrow(host_function_name(reader[i].code)));
    EXPECT_EQ(table->entries[i].code, reader[i].code) << "entry " << i;
    EXPECT_EQ(table->entries[i].handler == StandinHost::Find(hdimage, reader[i].code), reader[i].shared);
  }

  const uintptr_t group[] = {SUPSYS_FUN_INSTANCE,         SUPSYS_FUN_FLAGS,
                             SUPSYS_FUN_GROUP_ENUM_OPEN,  SUPSYS_FUN_GROUP_ENUM_NEXT,
                             SUPSYS_FUN_GROUP_ENUM_CLOSE, SUPSYS_FUN_VERSIONSUPPORT};
  const HostTable* groupTable = GroupTable();
  ASSERT_EQ(groupTable->count, sizeof(group) / sizeof(group[0]));
  for (size_t i = 0; i < groupTable->count; ++i) EXPECT_EQ(groupTable->entries[i].code, group[i]) << "group entry " << i;
  // The group shares the reader's INSTANCE and VERSIONSUPPORT handlers, but has a FLAGS handler of
  // its own.
  EXPECT_EQ(StandinHost::Find(groupTable, SUPSYS_FUN_INSTANCE), StandinHost::Find(table, SUPSYS_FUN_INSTANCE));
  EXPECT_EQ(StandinHost::Find(groupTable, SUPSYS_FUN_VERSIONSUPPORT),
            StandinHost::Find(table, SUPSYS_FUN_VERSIONSUPPORT));
  EXPECT_NE(StandinHost::Find(groupTable, SUPSYS_FUN_FLAGS), StandinHost::Find(table, SUPSYS_FUN_FLAGS));
  for (const void* constant : {static_cast<const void*>(table), static_cast<const void*>(table->entries),
                               static_cast<const void*>(groupTable), static_cast<const void*>(groupTable->entries)}) {
    // Both tables and their entry arrays must lie in read-only memory.
    EXPECT_TRUE(plugin_module::ReadOnly(constant));
  }
}

TEST_F(Fat12Test, FlagsOfTheReaderAndTheGroupAreTheTokenReadersBitStrings) {
  const struct {
    const char* name;
    bool group;
    uintptr_t kind;
    bool buffer;
    uintptr_t bitsIn;
    // -1 means no byte may be written, so both bytes keep 0xA5.
    int byte;  // -1: the buffer stays untouched
    uintptr_t bitsOut;
  } cases[] = {
      {"reader kind", false, 0x3000, true, 8, 0x78, 5},  {"group reader kind", true, 0x3000, true, 8, 0x78, 5},
      {"reader connect", false, 1, true, 8, 0x00, 6},    {"group connect", true, 1, true, 8, 0x04, 6},
      {"general", true, 0, true, 8, 0x00, 1},             {"length only", false, 0x3000, false, 0, -1, 5},
      {"zero bits asked", true, 1, true, 0, -1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buffer[2] = {0xA5, 0xA5};
    Record r = RecordFor(SUPSYS_FUN_FLAGS);
    r.Set("kind", c.kind).Set("length", c.bitsIn).SetPointer("buffer", c.buffer ? buffer : nullptr);
    EXPECT_EQ(c.group ? CallGroup(SUPSYS_FUN_FLAGS, r) : Call(SUPSYS_FUN_FLAGS, nullptr, r), 0u);
    EXPECT_EQ(r.Get("length"), c.bitsOut);
    EXPECT_EQ(buffer[0], c.byte < 0 ? 0xA5 : c.byte);
    // Only the first byte may change when 8 bits are asked.
    EXPECT_EQ(buffer[1], 0xA5) << "one byte at most";
    // RecordSize() equal to Size() means the handler left the record's size field alone.
    EXPECT_EQ(r.RecordSize(), r.Size()) << "FLAGS writes no size";
  }
}

// Each handler that only the FAT12 tables have writes one trace line and its fixed size. The
// record is declared 8 bytes larger than the host allocates, so that a handler trusting the
// declared size is caught by the guard bytes.
TEST_F(Fat12Test, EachOwnHandlerWritesOneTraceLineAndItsRecordSize) {
  // A connected carrier on D:, so the handlers that need a medium find one.
  void* context = Carrier(L'D');
  ASSERT_NE(context, nullptr);
  const struct {
    uint32_t code;
    bool group;
    const wchar_t* line;
    uintptr_t written;  // kNone: the declared size stays
  } cases[] = {
      {SUPSYS_FUN_NICKNAME, false, L"fat12_info_nickname start...", 144},
      {SUPSYS_FUN_NAME, false, L"fat12_info_name ...", 144},
      {SUPSYS_FUN_FLAGS, false, L"f12iflag:fat12_info_system_flag start...", kNone},
      {SUPSYS_FUN_FLAGS, true, L"f12iflag:fat12_group_info_system_flag ...", kNone},
      {SUPSYS_FUN_CALL, false, L"fat12_aux_call start...", 32},
      {SUPSYS_FUN_CONNECT, false, L"fat12_connect start...", kNone},
      {READER_FUN_SAME_MEDIA, false, L"fat12_info_same_media start...", 56},
      {READER_FUN_CONNECT_CARRIER, false, L"fat12_connect_carrier start...", 40},
      {READER_FUN_DISCONNECT_CARRIER, false, L"fat12_disconnect_carrier start...", 8},
      {READER_FUN_RESTORE_CONTEXT, false, L"fat12_restore_context start...", 8},
      {READER_FUN_UNIQUE_GET, false, L"fat12_unique_get start...", 24},
      {READER_FUN_UNIQUE_SET, false, L"fat12_unique_set start...", 24},
      {SUPSYS_FUN_GROUP_ENUM_OPEN, true, L"fat12_group_enum_open ...", 48},
      {SUPSYS_FUN_GROUP_ENUM_NEXT, true, L"fat12_group_enum_next ...", 48},
      {SUPSYS_FUN_GROUP_ENUM_CLOSE, true, L"fat12_group_enum_close ...", 48},
      {SUPSYS_FUN_DISCONNECT, false, L"fat12_disconnect start...", 8},
  };
  // The group enumeration's state is taken from the GROUP_ENUM_OPEN row and handed to NEXT and
  // CLOSE. The rows must therefore keep this order.
  void* state = nullptr;
  uintptr_t stateSize = 0;
  wchar_t name[16] = {0};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.line));
    ASSERT_TRUE(DebugLogFile::Create());
    Record r = RecordFor(c.code);
    // Fields are set to zero only where the record has them.
    if (r.Has("kind")) r.Set("kind", 0).Set("buffer", 0);
    if (r.Has("length")) r.Set("length", 0);
    if (r.Has("text")) r.Set("text", 0);
    // name_length 16 matches the 16-unit name buffer.
    if (r.Has("state")) r.SetPointer("state", state).Set("state_size", stateSize).Set("name_length", 16);
    if (r.Has("name")) r.SetPointer("name", name);
    // The declared size is 8 bytes more than the record that the host allocates.
    const uintptr_t declared = r.Size() + 8;
    r.Set("record_size", declared);
    const uint32_t status = c.group ? CallGroup(c.code, r) : Call(c.code, context, r);
    EXPECT_NE(status, standin_host::kNotCalled);
    if (c.code == SUPSYS_FUN_GROUP_ENUM_OPEN) {
      state = r.GetPointer<void>("state");
      stateSize = r.Get("state_size");
    }
    // CONNECT and both FLAGS rows must leave the declared size unchanged. Every other row must
    // write its own fixed size.
    EXPECT_EQ(r.RecordSize(), c.written == kNone ? declared : c.written) << "status " << Hex(status);
    // Exactly one line break means exactly one trace line, and the text after ":  " must be that
    // handler's own line.
    EXPECT_EQ(DebugLogFile::Count(L"\n"), 1u) << Narrow(DebugLogFile::Text());
    EXPECT_EQ(DebugLogFile::Count(std::wstring(L":  ") + c.line), 1u) << Narrow(DebugLogFile::Text());
  }
  // REGISTER traces too, and writes no size.
  ASSERT_TRUE(DebugLogFile::Create());
  Record reg = RecordFor(SUPSYS_FUN_REGISTER);
  // The record size is set to 56, and REGISTER must leave it at that.
  reg.SetPointer("group_name_text", L"FAT12_A").Set("record_size", 56);
  ASSERT_EQ(Call(SUPSYS_FUN_REGISTER, nullptr, reg), 0u);
  EXPECT_EQ(reg.RecordSize(), 56u);
  EXPECT_EQ(DebugLogFile::Count(L":  fat12_register start..."), 1u) << Narrow(DebugLogFile::Text());
  EXPECT_EQ(Unregister(reg.GetPointer<void>("context")), 0u);
}

TEST_F(Fat12Test, CarrierDrivesAreRemovableOrFixedButNotTheSystemDrive) {
  const struct {
    const wchar_t* root;
    bool carrier;
  } cases[] = {{L"A:\\", true}, {L"D:\\", true}, {L"C:\\", false}, {L"Q:\\", false}};
  // C:, the system drive, and Q:, which does not exist, are not carriers.
  for (const auto& c : cases) EXPECT_EQ(fat12_is_carrier_drive(c.root), c.carrier) << Narrow(c.root);

  const std::vector<std::wstring> carriers = ListCarriers();
  const auto has = [&](const wchar_t* name) {
    return std::find(carriers.begin(), carriers.end(), name) != carriers.end();
  };
  EXPECT_TRUE(has(L"FAT12_A"));
  EXPECT_TRUE(has(L"FAT12_D"));
  EXPECT_FALSE(has(L"FAT12_C")) << "the system drive";
  // Sorted names match the order of the drive list, which runs from A to Z.
  EXPECT_TRUE(std::is_sorted(carriers.begin(), carriers.end())) << "in the order of the drive list";
}

// The drive list is read into a buffer of the size the system asks for: a machine with more
// than ten drives has more than 40 characters of drive root strings.
TEST_F(Fat12Test, GroupListsEveryCarrierOfAMachineWithManyDrives) {
  // Adds removable drives E: to P: over A:'s folder. A letter that is already taken is skipped
  // through ok(). Each drive is removed when the vector is destroyed at the end of the test.
  std::vector<std::unique_ptr<ExtraDrive>> extra;
  for (wchar_t letter = L'E'; letter <= L'P'; ++letter) {
    extra.push_back(std::make_unique<ExtraDrive>(letter, DRIVE_REMOVABLE, L'A'));
  }
  wchar_t roots[27 * 4 + 1];
  // Each root takes 4 units, "X:\" and its zero, so 27 × 4 covers every letter and the final zero.
  // More than 40 units means more than ten drives.
  ASSERT_GT(GetLogicalDriveStringsW(27 * 4, roots), 40u);
  const std::vector<std::wstring> carriers = ListCarriers();
  for (size_t i = 0; i < extra.size(); ++i) {
    if (!extra[i]->ok()) continue;
    // Index i stands for letter 'E' + i, the same order in which the drives were made.
    const std::wstring name = std::wstring(L"FAT12_") + static_cast<wchar_t>(L'E' + i);
    EXPECT_NE(std::find(carriers.begin(), carriers.end(), name), carriers.end()) << Narrow(name);
  }
  EXPECT_NE(std::find(carriers.begin(), carriers.end(), L"FAT12_D"), carriers.end());
}

TEST_F(Fat12Test, GroupEnumerationNamesEachCarrierInTheHostsBuffer) {
  Record open = RecordFor(SUPSYS_FUN_GROUP_ENUM_OPEN);
  ASSERT_EQ(CallGroup(SUPSYS_FUN_GROUP_ENUM_OPEN, open), 0u);
  EXPECT_EQ(open.Get("name_length"), 9u) << "6 + the length of \"A:\\\"";
  EXPECT_EQ(open.Get("state_size"), 16u);
  // A non-zero state means OPEN allocated one for NEXT.
  ASSERT_NE(open.Get("state"), 0u);

  const auto next = [&](uintptr_t capacity, std::wstring* name, uintptr_t* length) {
    // The guard bytes catch a write beyond capacity units; the name is read only on success.
    GuardedBuffer buffer(capacity * sizeof(wchar_t));
    Record r = RecordFor(SUPSYS_FUN_GROUP_ENUM_NEXT);
    r.Set("state", open.Get("state")).Set("state_size", 16).Set("name_length", capacity).SetPointer("name",
                                                                                                    buffer.Data());
    const uint32_t status = CallGroup(SUPSYS_FUN_GROUP_ENUM_NEXT, r);
    EXPECT_TRUE(buffer.GuardIntact()) << "name buffer of " << capacity;
    *name = status == 0 ? buffer.WideText() : std::wstring();
    *length = r.Get("name_length");
    return status;
  };
  std::wstring name;
  uintptr_t length = 0;
  // A buffer too small for the next carrier is refused, and that carrier comes at the next call.
  EXPECT_EQ(next(8, &name, &length), SUP_ERR_PARAM);
  EXPECT_EQ(next(9, &name, &length), 0u);
  EXPECT_EQ(name, L"FAT12_A");
  EXPECT_EQ(length, 7u);
  uint32_t status = 0;
  // At most 26 more calls, one for each possible letter, until the end is reached.
  for (int i = 0; i < 26 && status == 0; ++i) status = next(9, &name, &length);
  EXPECT_EQ(status, SUP_ERR_CONNECT) << "the end";
  EXPECT_EQ(next(9, &name, &length), SUP_ERR_CONNECT) << "a spent state stays at its end";

  EXPECT_EQ(CallGroup(SUPSYS_FUN_GROUP_ENUM_CLOSE, open), 0u);
  // CLOSE clears both the state and its size in the host's record, so the next CLOSE sees an empty
  // record.
  EXPECT_EQ(open.Get("state"), 0u);
  EXPECT_EQ(open.Get("state_size"), 0u);
  EXPECT_EQ(CallGroup(SUPSYS_FUN_GROUP_ENUM_CLOSE, open), 0u) << "closing a closed enumeration";
}

TEST_F(Fat12Test, RegisterKeepsTheCarrierNameAndTheDriveLetter) {
  // 72 units, where only the nickname is cut, to 64. The drive letter still comes from the whole
  // name.
  const std::wstring longName = std::wstring(70, L'x') + L"_Q";
  const struct {
    const char* name;
    const wchar_t* carrier;
    std::wstring nickname;
    std::wstring drive;
  } cases[] = {
      {"drive A", L"FAT12_A", L"FAT12_A", L"A"},
      {"last underscore", L"FAT12_x_D", L"FAT12_x_D", L"D"},
      {"nothing behind the underscore", L"FAT12_", L"FAT12_", L""},
      {"no underscore", L"FLOPPY", L"FLOPPY", L""},
      {"no name", nullptr, L"", L""},
      {"longer than 64", longName.c_str(), std::wstring(64, L'x'), L"Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* context = Register(c.carrier);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Context(context)->drive, c.drive);
    // A fresh context has no root and flags of 0.
    EXPECT_EQ(Context(context)->root_path, nullptr) << "no root before CONNECT";
    EXPECT_EQ(Context(context)->flags, 0u);
    Record r = RecordFor(SUPSYS_FUN_NICKNAME);
    EXPECT_EQ(Call(SUPSYS_FUN_NICKNAME, context, r), 0u);
    EXPECT_EQ(r.InlineText("nickname"), c.nickname);
    EXPECT_EQ(Unregister(context), 0u);
  }
}

// Each REGISTER that hands out a context holds one reference on the host's support library
// until its UNREGISTER. A REGISTER whose library cannot be loaded hands out nothing and keeps
// none; a copy takes none, so neither its release nor an UNREGISTER of a context that is not
// live (none, or one released before) may drop one.
TEST_F(Fat12Test, RegisterAndUnregisterCountTheSupportLibrarysReferences) {
  // The count must start at 0, or the step counts below would be off by the references that an
  // earlier test left.
  ASSERT_EQ(sup_lib_refcount, 0) << "a reference left by an earlier test";
  // The context is held only on success, so a failed REGISTER leaves nothing for TearDown to
  // release.
  const auto registerCarrier = [&](const wchar_t* name, void** context) {
    Record r = RecordFor(SUPSYS_FUN_REGISTER);
    r.Set("group_name_length", name ? std::wcslen(name) : 0).SetPointer("group_name_text", name);
    const uint32_t status = Call(SUPSYS_FUN_REGISTER, nullptr, r);
    *context = r.GetPointer<void>("context");
    Hold(status == 0 ? *context : nullptr, true);
    return status;
  };
  void* unloadable = nullptr;
  void* first = nullptr;
  void* unnamed = nullptr;
  void* second = nullptr;
  void* copy = nullptr;
  // Steps run in this order, and count is the reference count expected after each one. It climbs
  // to 3 with three live contexts and drops by one at each successful UNREGISTER of a live one.
  const struct {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t status;
    int32_t count;  // after the call
  } steps[] = {
      {"REGISTER whose library cannot be loaded",
       [&] {
         // The host's entry names a library that is not there.
         hostsupport_test::Registration registration(L"C:\\TesselHost\\nowhere\\ncsuprt.dll");
         // When the host's entry cannot be pointed at the absent library, the step answers
         // kNotCalled and fails.
         return registration.ok() ? registerCarrier(L"FAT12_A", &unloadable) : standin_host::kNotCalled;
       },
       SUP_ERR_SUPPORT_LIBRARY, 0},
      {"REGISTER of FAT12_A", [&] { return registerCarrier(L"FAT12_A", &first); }, 0, 1},
      {"REGISTER without a carrier name", [&] { return registerCarrier(nullptr, &unnamed); }, 0, 2},
      {"REGISTER of FAT12_D", [&] { return registerCarrier(L"FAT12_D", &second); }, 0, 3},
      {"CONTEXT_DUP", [&] { return (copy = Duplicate(first)) != nullptr ? 0u : standin_host::kNotCalled; }, 0, 3},
      {"CONTEXT_FREE of the copy", [&] { return Free(copy); }, 0, 3},
      {"UNREGISTER of the released copy", [&] { return Unregister(copy); }, SUP_ERR_PARAM, 3},
      {"UNREGISTER of no context", [&] { return Unregister(nullptr); }, 0, 3},
      {"UNREGISTER of FAT12_A", [&] { return Unregister(first); }, 0, 2},
      {"UNREGISTER of FAT12_A again", [&] { return Unregister(first); }, SUP_ERR_PARAM, 2},
      {"UNREGISTER of the unnamed carrier", [&] { return Unregister(unnamed); }, 0, 1},
      {"UNREGISTER of FAT12_D", [&] { return Unregister(second); }, 0, 0},
      {"UNREGISTER of FAT12_D again", [&] { return Unregister(second); }, SUP_ERR_PARAM, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.call(), step.status);
    EXPECT_EQ(sup_lib_refcount, step.count);
  }
  EXPECT_EQ(unloadable, nullptr) << "a failed REGISTER hands out no context";
  // The library's handle is still set after the count has gone back to 0.
  EXPECT_NE(sup_lib_handle, nullptr) << "the library stays loaded";
}

TEST_F(Fat12Test, ConnectSetsTheDrivesRootAndNameShowsTheDrive) {
  void* context = Register(L"FAT12_A");
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(Connect(context), 0u);
  ASSERT_NE(Context(context)->root_path, nullptr);
  // The root is the letter, a colon and a forward slash.
  EXPECT_STREQ(Context(context)->root_path, L"A:/");

  const struct {
    const char* name;
    uintptr_t capacity;  // 0: the length call
    std::wstring text;
  } cases[] = {
      {"length call", 0, L""},
      {"whole name", 9, L"Vestrel A"},
      {"cut to the capacity", 4, L"Ves"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // capacity + 1 units, so the guard bytes sit one unit beyond what the handler is told it has.
    GuardedBuffer buffer((c.capacity + 1) * sizeof(wchar_t));
    Record r = RecordFor(SUPSYS_FUN_NAME);
    r.Set("length", c.capacity).SetPointer("text", c.capacity ? buffer.Data() : nullptr);
    EXPECT_EQ(Call(SUPSYS_FUN_NAME, context, r), 0u);
    // The length is 9 in every case, the whole name, even when the buffer holds less.
    EXPECT_EQ(r.Get("length"), 9u) << "\"Vestrel\", a blank and the drive";
    EXPECT_EQ(r.RecordSize(), 144u);
    if (c.capacity) {
      // A capacity of 4 holds three characters and the terminator, giving "Ves".
      EXPECT_EQ(buffer.WideText(), c.text);
    }
    EXPECT_TRUE(buffer.GuardIntact());
  }

  EXPECT_EQ(Disconnect(context), 0u);
  EXPECT_EQ(Context(context)->root_path, nullptr);
}

TEST_F(Fat12Test, UniqueGetNamesTheMediumByItsSerialAndLabel) {
  const struct {
    const char* name;
    const wchar_t* label;  // nullptr: the medium has none
    bool connectCarrier;
    std::wstring text;
    // The length needed is 10 plus the label's length: the 8-digit serial, an underscore, the
    // label and a terminator. KEYS gives 14. No label gives 10 although the text has no
    // underscore. A label cut to 11 gives 21.
    uintptr_t needed;
  } cases[] = {
      {"label KEYS", L"KEYS", true, L"1A2B3C4D_KEYS", 14},
      {"empty label", nullptr, true, L"1A2B3C4D", 10},
      {"label cut to 11", L"ABCDEFGHIJKLMN", true, L"1A2B3C4D_ABCDEFGHIJK", 21},
      {"before CONNECT_CARRIER", L"KEYS", false, L"FFFFFFFF", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PutMedium(L'D', L"1A2B3C4D", c.label));
    void* context = Register(L"FAT12_D");
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Connect(context), 0u);
    if (c.connectCarrier) {
      ASSERT_EQ(ConnectCarrier(context), 0u);
    }
    std::wstring text;
    uintptr_t needed = 0;
    EXPECT_EQ(UniqueGet(context, 0, nullptr, &needed), 0u);
    EXPECT_EQ(needed, c.needed) << "length call";
    EXPECT_EQ(UniqueGet(context, needed, &text, &needed), 0u);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(needed, c.needed);
    // Five units hold the first four characters and the terminator.
    EXPECT_EQ(UniqueGet(context, 5, &text, &needed), 0u);
    EXPECT_EQ(text, c.text.substr(0, 4)) << "cut and terminated in a small buffer";
    EXPECT_EQ(needed, c.needed);
    EXPECT_EQ(Unregister(context), 0u);
  }
}

TEST_F(Fat12Test, ConnectCarrierNeedsARootAndForgetsAMediumItCannotRead) {
  void* context = Register(L"FAT12_D");
  ASSERT_NE(context, nullptr);
  // Without a root the system would answer for the process's current drive (C:).
  EXPECT_EQ(ConnectCarrier(context), SUP_ERR_PARAM);
  // The refused call leaves the serial unknown.
  EXPECT_EQ(Context(context)->volume_serial, kFat12UnknownSerial);

  ASSERT_EQ(Connect(context), 0u);
  ASSERT_EQ(ConnectCarrier(context), 0u);
  // The serial read from the medium's ".windows-serial" text "1A2B3C4D".
  EXPECT_EQ(Context(context)->volume_serial, 0x1A2B3C4Du);
  EXPECT_STREQ(Context(context)->volume_label, L"KEYS");
  EXPECT_EQ(DisconnectCarrier(context), 0u);
  // DISCONNECT_CARRIER forgets both the serial and the label.
  EXPECT_EQ(Context(context)->volume_serial, kFat12UnknownSerial);
  EXPECT_EQ(Context(context)->volume_label, nullptr);

  void* missing = Register(L"FAT12_Q");
  ASSERT_NE(missing, nullptr);
  ASSERT_EQ(Connect(missing), 0u);
  // Q: has no drive, so CONNECT_CARRIER answers RDR_ERR_FILE_NOT_FOUND. The context then knows no
  // medium, and UNIQUE_GET asks for 21 units as it does before any CONNECT_CARRIER.
  EXPECT_EQ(ConnectCarrier(missing), RDR_ERR_FILE_NOT_FOUND) << "no drive Q:";
  uintptr_t needed = 0;
  EXPECT_EQ(UniqueGet(missing, 0, nullptr, &needed), 0u);
  EXPECT_EQ(needed, 21u) << "no medium known";
  Record none = RecordFor(READER_FUN_DISCONNECT_CARRIER);
  EXPECT_EQ(Call(READER_FUN_DISCONNECT_CARRIER, nullptr, none), 0u) << "no context";
}

// After DISCONNECT a carrier has no root: a handler that went on would take the bare names for
// names of the process's current directory.
TEST_F(Fat12Test, HandlersThatNeedARootRefuseADisconnectedCarrier) {
  // This folder is made the current directory and holds the same names the test uses on D:. A
  // handler that resolved the bare names against the current directory would act on these files.
  const std::wstring scratch = L"C:\\TesselHost\\fat12-current";
  ASSERT_TRUE(tessel_test::CreateDirectories(scratch + L"\\keys.000"));
  ASSERT_TRUE(tessel_test::WriteFileBytes(scratch + L"\\keys.000.key", "data", 4));
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(scratch.c_str()));

  void* context = Carrier(L'D');
  ASSERT_NE(context, nullptr);
  // The folder is created on D: and stays open in the context across DISCONNECT, so FOLDER_CLEAR
  // below has an open folder.
  ASSERT_EQ(FolderOpen(context, L"keys.000", kCreate), 0u);
  ASSERT_EQ(Disconnect(context), 0u);
  const auto enumOpen = [&](uint32_t flags) {
    Record r = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
    r.Set("flags", flags).SetPointer("new_name", L"keys");
    return Call(READER_FUN_FOLDER_ENUM_OPEN, context, r);
  };
  const struct {
    const char* name;
    std::function<uint32_t()> call;
  } cases[] = {
      {"FOLDER_CLEAR of the open folder", [&] { return FolderClear(context); }},
      {"FOLDER_OPEN", [&] { return FolderOpen(context, L"keys.000", 0); }},
      {"OPEN", [&] { return Open(context, L"keys.000.key", kRead | kWrite); }},
      {"UNLINK", [&] { return Unlink(context, L"keys.000.key"); }},
      {"FOLDER_ENUM_OPEN", [&] { return enumOpen(0); }},
      {"FOLDER_ENUM_OPEN for a new name", [&] { return enumOpen(1); }},
      {"CONNECT_CARRIER", [&] { return ConnectCarrier(context); }},
  };
  // Every call must refuse with SUP_ERR_PARAM while the context has no root.
  for (const auto& c : cases) EXPECT_EQ(c.call(), SUP_ERR_PARAM) << c.name;

  // The current directory is restored before the checks, so a failing check cannot leave it
  // changed.
  EXPECT_TRUE(SetCurrentDirectoryW(current));
  EXPECT_TRUE(tessel_test::FileExists(scratch + L"\\keys.000")) << "a directory of the current directory was removed";
  EXPECT_TRUE(tessel_test::FileExists(scratch + L"\\keys.000.key")) << "a file of the current directory was deleted";
  EXPECT_TRUE(tessel_test::FileExists(DriveFolder(L'D') + L"\\keys.000"));
  ASSERT_EQ(Connect(context), 0u);
  // After CONNECT the folder that stayed open is cleared from D: itself.
  EXPECT_EQ(FolderClear(context), 0u) << "connected again, the folder goes";
  EXPECT_FALSE(tessel_test::FileExists(DriveFolder(L'D') + L"\\keys.000"));
  EXPECT_TRUE(tessel_test::DeletePath(scratch));
}

TEST_F(Fat12Test, SameMediaAnswersWrongDiskForAnotherMedium) {
  const struct {
    const char* name;
    const wchar_t* serial;  // the medium in the drive when SAME_MEDIA asks
    const wchar_t* label;
    bool connectCarrier;  // the context knows the first medium
    uint32_t answer;
    std::wstring text;
    // Rows that leave this out start with the label KEYS.
    const wchar_t* firstLabel = nullptr;  // the first medium's label; nullptr: KEYS
  } cases[] = {
      {"same medium", L"1A2B3C4D", L"KEYS", true, 0, L"1A2B3C4D_KEYS"},
      {"label differs in case only", L"1A2B3C4D", L"keys", true, 0, L"1A2B3C4D_keys"},
      {"Cyrillic label differs in case only", L"1A2B3C4D", L"ключи", true, 0, L"1A2B3C4D_ключи", L"КЛЮЧИ"},
      {"other Cyrillic label", L"1A2B3C4D", L"ключ", true, RDR_ERR_WRONG_DISK, L"1A2B3C4D_ключ", L"КЛЮЧИ"},
      {"other serial", L"5E6F7A8B", L"KEYS", true, RDR_ERR_WRONG_DISK, L"5E6F7A8B_KEYS"},
      {"other label", L"1A2B3C4D", L"OTHER", true, RDR_ERR_WRONG_DISK, L"1A2B3C4D_OTHER"},
      {"label gone", L"1A2B3C4D", nullptr, true, RDR_ERR_WRONG_DISK, L"1A2B3C4D"},
      {"nothing known", L"5E6F7A8B", L"OTHER", false, 0, L"5E6F7A8B_OTHER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first medium is put in before CONNECT_CARRIER, so the context learns its serial and
    // label.
    ASSERT_TRUE(PutMedium(L'D', L"1A2B3C4D", c.firstLabel ? c.firstLabel : L"KEYS"));
    void* context = Register(L"FAT12_D");
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Connect(context), 0u);
    if (c.connectCarrier) {
      ASSERT_EQ(ConnectCarrier(context), 0u);
    }
    // Swaps the medium under the context. PutMedium defines D: again, so Wine answers for the new
    // files.
    ASSERT_TRUE(PutMedium(L'D', c.serial, c.label));

    GuardedBuffer buffer(32 * sizeof(wchar_t));
    Record r = RecordFor(READER_FUN_SAME_MEDIA);
    r.Set("length", 32).SetPointer("text", buffer.Data());
    // The serial is compared exactly and the label without regard to case, Cyrillic letters
    // included. A context that never learned a medium accepts any medium.
    EXPECT_EQ(Call(READER_FUN_SAME_MEDIA, context, r), c.answer);
    // The text is the unique text of the medium now in the drive, whatever the answer.
    EXPECT_EQ(buffer.WideText(), c.text) << "the medium's unique text";
    Record lengthOnly = RecordFor(READER_FUN_SAME_MEDIA);
    EXPECT_EQ(Call(READER_FUN_SAME_MEDIA, context, lengthOnly), c.answer);
    // Without a buffer the answer is the same, and the length is the label's length plus 10, for
    // example 14 for KEYS.
    EXPECT_EQ(lengthOnly.Get("length"), c.label ? std::wcslen(c.label) + 10 : 10u);
    EXPECT_EQ(Unregister(context), 0u);
  }

  void* unconnected = Register(L"FAT12_D");
  ASSERT_NE(unconnected, nullptr);
  Record r = RecordFor(READER_FUN_SAME_MEDIA);
  // A context without a root gets success.
  EXPECT_EQ(Call(READER_FUN_SAME_MEDIA, unconnected, r), 0u) << "no root";
}

TEST_F(Fat12Test, SameMediaWithFlagBitZeroWritesTheLabelBack) {
  void* context = Carrier(L'A');
  ASSERT_NE(context, nullptr);
  // The medium's label as it is now (another case than the context knows: still the same medium).
  ASSERT_TRUE(PutMedium(L'A', L"0BADF00D", L"floppy"));
  const std::wstring labelFile = DriveFolder(L'A') + L"\\.windows-label";
  // The label file is dated back to 2001 before each call, so that a write shows as a later
  // time however coarse the file system's clock and however soon the call follows. The date is
  // a whole even second (2001-01-01 00:00:00 UTC), which a file system that keeps times to 1 or
  // 2 seconds stores as it is.
  constexpr uint64_t kOld = 126227808000000000ull;
  // FILETIME counts 100-nanosecond units, so 2 seconds are 20,000,000 of them.
  static_assert(kOld % 20000000 == 0, "a whole even second");
  const auto dateBack = [&] {
    // Write-attribute access is enough for SetFileTime, and only the last-write time is changed.
    HANDLE file = CreateFileW(labelFile.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The 64-bit count split into its low and high 32 bits.
    const FILETIME old = {static_cast<DWORD>(kOld), static_cast<DWORD>(kOld >> 32)};
    const bool set = SetFileTime(file, nullptr, nullptr, &old) != FALSE;
    CloseHandle(file);
    return set;
  };
  const auto lastWrite = [&] {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(labelFile.c_str(), GetFileExInfoStandard, &data);
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  };
  ASSERT_TRUE(dateBack());
  ASSERT_EQ(lastWrite(), kOld);
  GuardedBuffer buffer(32 * sizeof(wchar_t));
  Record r = RecordFor(READER_FUN_SAME_MEDIA);
  r.Set("length", 32).SetPointer("text", buffer.Data()).Set("flags", 1);
  EXPECT_EQ(Call(READER_FUN_SAME_MEDIA, context, r), 0u);
  // Only a later write time shows the write, since the label written is the same text that was on
  // the medium.
  EXPECT_GT(lastWrite(), kOld) << "the label was written";
  EXPECT_EQ(LabelOnMedium(L'A'), L"floppy");
  EXPECT_STREQ(Context(context)->volume_label, L"FLOPPY") << "the context keeps the label it knew";

  // Without a buffer nothing is written.
  ASSERT_TRUE(dateBack());
  Record lengthOnly = RecordFor(READER_FUN_SAME_MEDIA);
  lengthOnly.Set("flags", 1);
  EXPECT_EQ(Call(READER_FUN_SAME_MEDIA, context, lengthOnly), 0u);
  // With no buffer, flag bit 0 writes nothing, so the old date stays.
  EXPECT_EQ(lastWrite(), kOld);
}

TEST_F(Fat12Test, UniqueSetLabelsAMediumThatHasNeitherSerialNorLabel) {
  const struct {
    const char* name;
    std::wstring text;
    std::wstring label;
  } cases[] = {
      {"unique text of UNIQUE_GET", L"00000000_NEWKEYS", L"NEWKEYS"},
      {"label cut to 11", L"00000000_ABCDEFGHIJKLMNOP", L"ABCDEFGHIJK"},
      {"characters mapped", L"my key!", L"mygkeyh"},
      {"no serial prefix", L"12345678_KEYS", L"12345678rKE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PutMedium(L'A', L"0BADF00D", nullptr));
    void* context = Carrier(L'A');
    ASSERT_NE(context, nullptr);
    // Set after CONNECT_CARRIER, since CONNECT_CARRIER would read the serial Wine makes up.
    Context(context)->volume_serial = 0;  // a medium without serial number (see the top)
    EXPECT_EQ(UniqueSet(context, c.text), 0u);
    EXPECT_EQ(LabelOnMedium(L'A'), c.label) << "on the drive";
    ASSERT_NE(Context(context)->volume_label, nullptr);
    EXPECT_EQ(std::wstring(Context(context)->volume_label), c.label);
    std::wstring text;
    uintptr_t needed = 0;
    EXPECT_EQ(UniqueGet(context, 32, &text, &needed), 0u);
    // The new label also becomes the context's unique text.
    EXPECT_EQ(text, L"00000000_" + c.label);
    EXPECT_EQ(Unregister(context), 0u);
  }

  // A medium with a serial number, or with a label, keeps what it has.
  const struct {
    const char* name;
    bool serial;
    const wchar_t* label;
  } kept[] = {{"serial", true, nullptr}, {"label", false, L"FLOPPY"}};
  for (const auto& k : kept) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(PutMedium(L'A', L"0BADF00D", k.label));
    void* context = Carrier(L'A');
    ASSERT_NE(context, nullptr);
    if (!k.serial) Context(context)->volume_serial = 0;
    EXPECT_EQ(UniqueSet(context, L"00000000_NEWKEYS"), 0u);
    EXPECT_EQ(LabelOnMedium(L'A'), k.label ? k.label : L"");
    EXPECT_EQ(std::wstring(Context(context)->volume_label), k.label ? k.label : L"");
    EXPECT_EQ(Unregister(context), 0u);
  }

  void* rootless = Register(L"FAT12_A");
  ASSERT_NE(rootless, nullptr);
  Context(rootless)->volume_serial = 0;
  EXPECT_EQ(UniqueSet(rootless, L"00000000_NEWKEYS"), SUP_ERR_PARAM) << "no root";
  // Without a root, no label file may appear on the process's current drive.
  EXPECT_FALSE(tessel_test::FileExists(L"C:\\.windows-label")) << "the process's current drive keeps its label";
}

TEST_F(Fat12Test, KeyContainerIsWrittenAndReadBackOnTheDrive) {
  void* writer = Carrier(L'A');
  ASSERT_NE(writer, nullptr);
  const std::wstring folder = NewFolderName(writer, L"my key");
  // Built by the new-name mode from "my key", with the first suffix.
  ASSERT_EQ(folder, L"mygkey.000");
  ASSERT_EQ(FolderOpen(writer, folder, kCreate), 0u);
  const struct {
    std::wstring file;
    std::string bytes;
  } files[] = {{L"header.key", std::string(300, 'h')}, {L"primary.key", std::string("\x00\x01\xFE\xFF", 4)}};
  for (const auto& f : files) {
    ASSERT_EQ(Open(writer, f.file, kRead | kWrite | kCreate), 0u) << Narrow(f.file);
    EXPECT_EQ(Write(writer, 0, f.bytes), 0u) << Narrow(f.file);
    EXPECT_EQ(Close(writer), 0u) << Narrow(f.file);
  }
  EXPECT_EQ(FolderClose(writer), 0u);

  // A duplicate has no root of its own: it connects itself, as the host does with a copy.
  void* reader = Duplicate(writer);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(Context(reader)->root_path, nullptr);
  EXPECT_STREQ(Context(reader)->nickname, L"FAT12_A");
  EXPECT_EQ(Open(reader, L"header.key", kRead), SUP_ERR_PARAM) << "no root yet";
  ASSERT_EQ(Connect(reader), 0u);
  // The new folder must be the only folder that the listing shows.
  EXPECT_EQ(ListFolders(reader), std::vector<std::wstring>{folder});
  ASSERT_EQ(FolderOpen(reader, folder, 0), 0u);
  for (const auto& f : files) {
    SCOPED_TRACE(Narrow(f.file));
    ASSERT_EQ(Open(reader, f.file, kRead), 0u);
    uintptr_t length = 0;
    EXPECT_EQ(Length(reader, &length), 0u);
    EXPECT_EQ(length, f.bytes.size());
    std::string bytes;
    EXPECT_EQ(Read(reader, 0, f.bytes.size(), &bytes), 0u);
    EXPECT_EQ(bytes, f.bytes);
    EXPECT_EQ(Close(reader), 0u);
    bool exists = false;
    const std::vector<unsigned char> onDrive =
        tessel_test::ReadFileBytes(DriveFolder(L'A') + L"\\" + folder + L"\\" + f.file, &exists);
    EXPECT_TRUE(exists) << "on the folder that drive A: maps";
    EXPECT_EQ(std::string(onDrive.begin(), onDrive.end()), f.bytes);
  }
  for (const auto& f : files) EXPECT_EQ(Unlink(reader, f.file), 0u) << Narrow(f.file);
  // The files are removed first, then the folder, which must then be gone from the drive's folder.
  EXPECT_EQ(FolderClear(reader), 0u);
  EXPECT_FALSE(tessel_test::FileExists(DriveFolder(L'A') + L"\\" + folder));
}

TEST_F(Fat12Test, RestoreContextReopensAFileWhoseHandleWentStale) {
  void* context = Carrier(L'D');
  ASSERT_NE(context, nullptr);
  const std::string bytes = "key material";
  ASSERT_EQ(Open(context, L"restore.key", kRead | kWrite | kCreate), 0u);
  ASSERT_EQ(Write(context, 0, bytes), 0u);
  HANDLE good = Context(context)->file_handle;
  // A handle that still answers is kept as it is.
  EXPECT_EQ(RestoreContext(context), 0u) << "a handle that answers";
  EXPECT_EQ(Context(context)->file_handle, good);

  // The stale handle: an object that is no file. It is closed, not leaked, and the file is
  // opened again from its path.
  HANDLE stale = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // An event handle in the file's place stands for the stale handle. The real handle is closed by
  // the test, because the context no longer holds it.
  Context(context)->file_handle = stale;
  CloseHandle(good);
  EXPECT_EQ(RestoreContext(context), 0u);
  DWORD flags = 0;
  // GetHandleInformation fails on a closed handle, which shows that RESTORE_CONTEXT closed the
  // event.
  EXPECT_FALSE(GetHandleInformation(stale, &flags)) << "the stale handle was closed";
  EXPECT_NE(Context(context)->file_handle, stale);
  std::string back;
  EXPECT_EQ(Read(context, 0, bytes.size(), &back), 0u);
  EXPECT_EQ(back, bytes);

  // Reopened without sharing: nobody else may have the file meanwhile.
  HANDLE other = CreateFileW((DriveFolder(L'D') + L"\\restore.key").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // A second open with full sharing fails, which shows the file was reopened without sharing.
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);

  // The file is gone when the handle goes stale: the path stays for a later try.
  good = Context(context)->file_handle;
  stale = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Context(context)->file_handle = stale;
  CloseHandle(good);
  ASSERT_TRUE(DeleteFileW((DriveFolder(L'D') + L"\\restore.key").c_str()));
  // The file is gone, so the reopen fails. The handle becomes INVALID_HANDLE_VALUE, while
  // file_path stays for a later try.
  EXPECT_EQ(RestoreContext(context), RDR_ERR_FILE_NOT_FOUND);
  EXPECT_FALSE(GetHandleInformation(stale, &flags)) << "closed also when the file cannot be opened";
  EXPECT_EQ(Context(context)->file_handle, INVALID_HANDLE_VALUE);
  ASSERT_NE(Context(context)->file_path, nullptr);
  // With no handle, READ answers RDR_ERR_NO_FILE.
  EXPECT_EQ(Read(context, 0, 4, nullptr), RDR_ERR_NO_FILE);
  ASSERT_TRUE(tessel_test::WriteFileBytes(DriveFolder(L'D') + L"\\restore.key", "back", 4));
  EXPECT_EQ(RestoreContext(context), 0u) << "the file is there again";
  EXPECT_EQ(Read(context, 0, 4, &back), 0u);
  EXPECT_EQ(back, "back");
  EXPECT_EQ(Close(context), 0u);
  // After CLOSE there is nothing left to reopen, and RESTORE_CONTEXT succeeds.
  EXPECT_EQ(RestoreContext(context), 0u) << "no file";
}

// A context with nothing open and nothing to open again has nothing to restore, and says so
// with success, whatever it did before. Asking the system about the handle it does not have
// would answer "not ready" (invalid handle) for a context that never opened a file or that
// closed one it only read, and the host would take the medium for gone.
TEST_F(Fat12Test, RestoreContextWithNothingToRestoreAnswersSuccess) {
  ASSERT_TRUE(tessel_test::WriteFileBytes(DriveFolder(L'D') + L"\\kept.key", "data", 4));
  const struct {
    const char* name;
    bool connect;
    uint32_t openMode;  // 0: no file opened
  } cases[] = {
      {"registered, not connected", false, 0},
      {"connected, no file ever opened", true, 0},
      {"a file only read, closed", true, kRead},
      {"a file written, closed", true, kRead | kWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Either registered only, or connected to D: through Carrier.
    void* context = c.connect ? Carrier(L'D') : Register(L"FAT12_D");
    ASSERT_NE(context, nullptr);
    if (c.openMode != 0) {
      ASSERT_EQ(Open(context, L"kept.key", c.openMode), 0u);
      ASSERT_EQ(Close(context), 0u);
    }
    EXPECT_EQ(RestoreContext(context), 0u);
    EXPECT_EQ(Context(context)->file_handle, INVALID_HANDLE_VALUE) << "nothing was opened";
    EXPECT_EQ(Unregister(context), 0u);
  }
}

TEST_F(Fat12Test, RestoreContextKeepsTheFailureOfAFileOnlyRead) {
  void* context = Carrier(L'D');
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(tessel_test::WriteFileBytes(DriveFolder(L'D') + L"\\read.key", "data", 4));
  ASSERT_EQ(Open(context, L"read.key", kRead), 0u);
  HANDLE good = Context(context)->file_handle;
  HANDLE stale = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Context(context)->file_handle = stale;
  // For a file opened only to read, the stale handle's failure comes back as RDR_ERR_NOT_READY,
  // and the handle is left in place.
  EXPECT_EQ(RestoreContext(context), RDR_ERR_NOT_READY) << "ERROR_INVALID_HANDLE";
  EXPECT_EQ(Context(context)->file_handle, stale) << "left for the host's CLOSE";
  // The real handle is put back so that CLOSE closes it. The test closes the event itself.
  Context(context)->file_handle = good;
  EXPECT_EQ(Close(context), 0u);
  CloseHandle(stale);
}

// The function that SUPSYS_FUN_CALL runs. It records the thread's mode, the process's mode and the
// context it was given, and returns 0x1234 for the handler to pass on.
uint32_t __cdecl RecordModes(void* context, void* argument) {
  auto* seen = static_cast<DWORD*>(argument);
  seen[0] = GetThreadErrorMode();
  seen[1] = GetErrorMode();
  seen[2] = static_cast<DWORD>(reinterpret_cast<uintptr_t>(context));
  return 0x1234;
}

TEST_F(Fat12Test, CallQuietsOnlyTheCallingThreadsErrorMode) {
  Record none = RecordFor(SUPSYS_FUN_CALL);
  // With no function given, CALL answers SUP_ERR_UNSUPPORTED and still writes its size of 32.
  EXPECT_EQ(Call(SUPSYS_FUN_CALL, nullptr, none), SUP_ERR_UNSUPPORTED);
  EXPECT_EQ(none.RecordSize(), 32u);

  DWORD threadBefore = 0;
  ASSERT_TRUE(SetThreadErrorMode(SEM_NOGPFAULTERRORBOX, &threadBefore));
  const UINT processBefore = GetErrorMode();
  DWORD seen[3] = {0, 0, 0};
  Record r = RecordFor(SUPSYS_FUN_CALL);
  r.Set("function_code", 0xBEEF).SetPointer("function", reinterpret_cast<void*>(&RecordModes)).SetPointer("argument",
                                                                                                        seen);
  EXPECT_EQ(Call(SUPSYS_FUN_CALL, reinterpret_cast<void*>(uintptr_t{0x77}), r), 0x1234u) << "the function's status";
  // During the call the thread's mode holds the bit set before it plus the two bits CALL adds.
  EXPECT_EQ(seen[0], static_cast<DWORD>(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
  EXPECT_EQ(seen[1], processBefore) << "the process's mode is left alone";
  EXPECT_EQ(seen[2], 0x77u) << "the handler's context is passed on";
  EXPECT_EQ(GetThreadErrorMode(), static_cast<DWORD>(SEM_NOGPFAULTERRORBOX)) << "restored";
  // Puts back the thread mode that the test found.
  SetThreadErrorMode(threadBefore, nullptr);
}

// What CLOSE does to the error modes, seen through the thread-mode function the reader binds.
struct ModeCall {
  DWORD mode;
  UINT processModeThen;
};
// A global, because the plain function pointer installed in the reader carries no state of its
// own.
std::vector<ModeCall> g_modeCalls;

// Records the call, then forwards it, so that CLOSE still takes effect.
BOOL WINAPI RecordingSetThreadErrorMode(DWORD mode, LPDWORD previous) {
  g_modeCalls.push_back({mode, GetErrorMode()});
  return SetThreadErrorMode(mode, previous);
}

TEST_F(Fat12Test, CloseOpensUpOnlyTheThreadsErrorMode) {
  // The system may show its dialogs while a file of the medium closes. CLOSE opens them up for
  // the closing thread alone, by design, and never through the process's mode: another thread of
  // the host may be changing the process's mode at that time, and the two could set each other's
  // modes back and leave the host's changed.
  void* context = Carrier(L'D');
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(Open(context, L"mode.key", kRead | kWrite | kCreate), 0u);
  const UINT processMode = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;
  const UINT processBefore = SetErrorMode(processMode);
  DWORD threadBefore = 0;
  ASSERT_TRUE(SetThreadErrorMode(SEM_NOOPENFILEERRORBOX, &threadBefore));
  g_modeCalls.clear();
  // The reader's bound function is swapped for the recorder around CLOSE alone, and restored right
  // after, so later calls use the real function again.
  const uintptr_t saved = tessel::kernel_set_thread_error_mode_cache;
  tessel::kernel_set_thread_error_mode_cache = reinterpret_cast<uintptr_t>(&RecordingSetThreadErrorMode);
  const uint32_t status = Close(context);
  tessel::kernel_set_thread_error_mode_cache = saved;
  const UINT processAfter = GetErrorMode();
  const DWORD threadAfter = GetThreadErrorMode();
  // Both modes are restored before any assertion, so a failing assertion cannot leave them changed
  // for later tests.
  SetThreadErrorMode(threadBefore, nullptr);
  SetErrorMode(processBefore);

  EXPECT_EQ(status, 0u);
  ASSERT_EQ(g_modeCalls.size(), 2u) << "the thread's mode is set for the close and set back";
  // The first call clears the thread's mode for the close, and the second puts back
  // SEM_NOOPENFILEERRORBOX. The process's mode stays the same through both.
  EXPECT_EQ(g_modeCalls[0].mode, 0u) << "the system's dialogs are allowed while the file closes";
  EXPECT_EQ(g_modeCalls[1].mode, static_cast<DWORD>(SEM_NOOPENFILEERRORBOX)) << "set back";
  for (const auto& call : g_modeCalls) EXPECT_EQ(call.processModeThen, processMode) << "process mode touched";
  EXPECT_EQ(processAfter, processMode);
  EXPECT_EQ(threadAfter, static_cast<DWORD>(SEM_NOOPENFILEERRORBOX));
}

TEST_F(Fat12Test, HandlersRefuseAContextThatIsNotLive) {
  // Zeroed memory with the size and alignment of a context, but not made by REGISTER.
  alignas(fat12_context) unsigned char bogus[sizeof(fat12_context)] = {0};
  for (uint32_t code : {SUPSYS_FUN_NICKNAME, SUPSYS_FUN_NAME, SUPSYS_FUN_CONNECT, SUPSYS_FUN_DISCONNECT,
                        READER_FUN_SAME_MEDIA, READER_FUN_CONNECT_CARRIER, READER_FUN_DISCONNECT_CARRIER,
                        READER_FUN_RESTORE_CONTEXT, READER_FUN_UNIQUE_GET, READER_FUN_UNIQUE_SET}) {
    Record r = RecordFor(code);
    EXPECT_EQ(Call(code, bogus, r), SUP_ERR_PARAM) << Narrow(host_function_name(code));
  }
  // Every byte must still be zero, so no handler wrote to the memory it refused.
  for (unsigned char b : bogus) ASSERT_EQ(b, 0) << "the bogus context was written";
}

}  // namespace
}  // namespace fat12_test
