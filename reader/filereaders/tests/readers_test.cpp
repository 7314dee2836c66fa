// The two readers as the host first meets them: their tables, information answers, record
// sizes, trace lines and resources.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "debuglogfile.h"
#include "filereader_fixture.h"
#include "pluginmodule.h"

namespace filereader_test {
namespace {

using plugin_module::InsideModule;
using plugin_module::ReadOnly;
using tessel_test::DebugLogFile;

// The table order, checked index by index for both readers. A new handler code must be placed here
// at its exact position in the table.
const std::vector<uintptr_t> kReaderCodes = {
    SUPSYS_FUN_INSTANCE,          SUPSYS_FUN_CONTEXT_DUP,       SUPSYS_FUN_CONTEXT_FREE,
    SUPSYS_FUN_IDS_BLOCK,         SUPSYS_FUN_FLAGS,             SUPSYS_FUN_VERSIONSUPPORT,
    SUPSYS_FUN_REGISTER,          SUPSYS_FUN_UNREGISTER,        READER_FUN_LOCAL_MACHINE,
    READER_FUN_FOLDER_ENUM_OPEN,  READER_FUN_FOLDER_ENUM_NEXT,  READER_FUN_FOLDER_ENUM_CLOSE,
    READER_FUN_FOLDER_OPEN,       READER_FUN_FOLDER_CLOSE,      READER_FUN_FOLDER_CLEAR,
    READER_FUN_OPEN,              READER_FUN_CLOSE,             READER_FUN_UNLINK,
    READER_FUN_READ,              READER_FUN_WRITE,             READER_FUN_CHSIZE,
    READER_FUN_LENGTH,
};

using ReadersTest = FileReaderTest;

// For each kind, the test checks the table's size field, its count, and that every handler address
// lies inside the loaded module. It also checks that the table and its entry array are read-only,
// and that a repeat call and the ordinal lookup return the very same pointer.
TEST_F(ReadersTest, BothTablesShareEveryHandlerButIdsBlockAndFlags) {
  // Taken before any table lookup, so that any trace line written by the lookups would show up in
  // the final comparison.
  const size_t logBefore = DebugLogFile::Bytes().size();
  for (ReaderKind kind : {ReaderKind::Hdimage, ReaderKind::Hsm}) {
    SCOPED_TRACE(Narrow(standin_host::KindName(kind)));
    const HostTable* table = Table(kind);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->table_size, 24u);
    ASSERT_EQ(table->count, kReaderCodes.size());
    for (size_t i = 0; i < kReaderCodes.size(); ++i) {
      EXPECT_EQ(table->entries[i].code, kReaderCodes[i]) << "entry " << i;
      EXPECT_TRUE(InsideModule(reinterpret_cast<const void*>(table->entries[i].handler), Host().Module()))
          << "entry " << i;
    }
    EXPECT_TRUE(ReadOnly(table));
    EXPECT_TRUE(ReadOnly(table->entries));
    EXPECT_EQ(Table(kind), table) << "second call";
    EXPECT_EQ(Host().TableByOrdinal(kind), table) << "by ordinal";
  }
  const HostTable* hdimage = Table(ReaderKind::Hdimage);
  const HostTable* hsm = Table(ReaderKind::Hsm);
  // Find returns the handler stored for a code. Only IDS_BLOCK and FLAGS may differ between the
  // two tables; every other code must map to one shared function.
  for (uintptr_t code : kReaderCodes) {
    const bool own = code == SUPSYS_FUN_IDS_BLOCK || code == SUPSYS_FUN_FLAGS;
    EXPECT_EQ(StandinHost::Find(hdimage, code) != StandinHost::Find(hsm, code), own) << Narrow(Hex(code));
  }
  // The handle functions write no trace line.
  EXPECT_EQ(DebugLogFile::Bytes().size(), logBefore);
}

// Each reader answers three rows of three values. The two readers differ only in the second and
// eighth values, 0x2000/0x2300 versus 0x3000/0x3300, which are string ids checked in the resources
// test. The fifth value, 0x2000, is the icon id that both share.
TEST_F(ReadersTest, IdsBlockNamesEachReadersStringsAndTheSharedIcon) {
  const struct {
    ReaderKind kind;
    uintptr_t rows[9];
  } cases[] = {
      {ReaderKind::Hdimage, {0, 0x2000, 6, 2, 0x2000, 1, 0x400, 0x2300, 3}},
      {ReaderKind::Hsm, {0, 0x3000, 6, 2, 0x2000, 1, 0x400, 0x3300, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(standin_host::KindName(c.kind)));
    Record r = RecordFor(SUPSYS_FUN_IDS_BLOCK);
    // Called with a null context, since the answer depends only on the table the handler comes
    // from.
    EXPECT_EQ(Call(SUPSYS_FUN_IDS_BLOCK, nullptr, r, c.kind), 0u);
    EXPECT_EQ(r.RecordSize(), 24u);
    ASSERT_EQ(r.Get("count"), 3u);
    const auto* rows = r.GetPointer<const uintptr_t>("rows");
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(ReadOnly(rows));
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(rows[i], c.rows[i]) << "value " << i;
    }
  }
}

// Both buffer bytes start as 0xA5, so any byte the handler leaves alone keeps that value. Asking
// for 3 bits still yields the whole first byte and the owned count of 5. Without a buffer, or with
// zero bits, only the length is answered. Kinds 0 and 1 answer 1 and 6 zero bits.
TEST_F(ReadersTest, FlagsAnswerEachKindsBitString) {
  constexpr int kUntouched = -1;
  const struct {
    const char* name;
    ReaderKind kind;
    uintptr_t flagKind;
    bool buffer;
    uintptr_t bitsIn;
    int byte;  // what lands in the buffer's first byte
    uintptr_t bitsOut;
  } cases[] = {
      {"HDIMAGE reader kind", ReaderKind::Hdimage, 0x3000, true, 8, 0x18, 5},
      {"HSM reader kind", ReaderKind::Hsm, 0x3000, true, 8, 0x1C, 6},
      {"fewer bits asked than owned", ReaderKind::Hdimage, 0x3000, true, 3, 0x18, 5},
      {"no buffer: length only", ReaderKind::Hdimage, 0x3000, false, 0, kUntouched, 5},
      {"HSM length only", ReaderKind::Hsm, 0x3000, false, 0, kUntouched, 6},
      {"zero bits with a buffer", ReaderKind::Hsm, 0x3000, true, 0, kUntouched, 6},
      {"general kind", ReaderKind::Hsm, 0, true, 8, 0x00, 1},
      {"connect kind", ReaderKind::Hdimage, 1, true, 8, 0x00, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buffer[2] = {0xA5, 0xA5};
    Record r = RecordFor(SUPSYS_FUN_FLAGS);
    r.Set("kind", c.flagKind).Set("length", c.bitsIn).SetPointer("buffer", c.buffer ? buffer : nullptr);
    // A size that FLAGS must leave unchanged; it writes no size of its own.
    r.Set("record_size", 40);
    EXPECT_EQ(Call(SUPSYS_FUN_FLAGS, nullptr, r, c.kind), 0u);
    EXPECT_EQ(r.Get("length"), c.bitsOut);
    EXPECT_EQ(buffer[0], c.byte == kUntouched ? 0xA5 : c.byte);
    EXPECT_EQ(buffer[1], 0xA5) << "one byte at most";
    EXPECT_EQ(r.RecordSize(), 40u) << "FLAGS writes no size";
  }
}

// The raw handler is called with no record at all and must refuse it. A declared size of 23, one
// byte short of the 24-byte layout, is refused without writing anything. A size of 32 is accepted,
// and 24 is written back with the values 3, 0, 0, 0.
TEST_F(ReadersTest, VersionSupportChecksItsRecord) {
  HostTable const* table = Table(ReaderKind::Hsm);
  auto handler = StandinHost::Find(table, SUPSYS_FUN_VERSIONSUPPORT);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler(nullptr, nullptr), SUP_ERR_PARAM) << "no record";

  Record small = RecordFor(SUPSYS_FUN_VERSIONSUPPORT);
  small.Set("record_size", 23).Set("value0", 7);
  EXPECT_EQ(Call(SUPSYS_FUN_VERSIONSUPPORT, nullptr, small), SUP_ERR_PARAM);
  EXPECT_EQ(small.Get("value0"), 7u) << "a refused record is left alone";

  Record r = RecordFor(SUPSYS_FUN_VERSIONSUPPORT);
  r.Set("record_size", 32);
  EXPECT_EQ(Call(SUPSYS_FUN_VERSIONSUPPORT, nullptr, r), 0u);
  EXPECT_EQ(r.RecordSize(), 24u);
  const uintptr_t expected[] = {3, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.Get("value" + std::to_string(i)), expected[i]) << i;
  }
}

// Both kinds, with a null context, must return the handle of the same loaded module.
TEST_F(ReadersTest, InstanceAnswersThePluginModule) {
  for (ReaderKind kind : {ReaderKind::Hdimage, ReaderKind::Hsm}) {
    Record r = RecordFor(SUPSYS_FUN_INSTANCE);
    EXPECT_EQ(Call(SUPSYS_FUN_INSTANCE, nullptr, r, kind), 0u);
    EXPECT_EQ(r.GetPointer<void>("module"), static_cast<void*>(Host().Module()));
  }
}

// Every handler writes its fixed size back (or none), before it looks at the context's state:
// here the context has no folder and no file, so most calls fail, and the size is written all
// the same. The record is declared 8 bytes larger than the host allocates, so that a handler
// that trusts the declared size and writes past the layout is caught by the guard bytes.
TEST_F(ReadersTest, EveryHandlerWritesItsRecordSize) {
  // Used as a sentinel, since no handler in the table writes a size of 0.
  constexpr uintptr_t kNone = 0;
  void* context = Register();
  ASSERT_NE(context, nullptr);
  const struct {
    uint32_t code;
    bool withContext;
    uintptr_t written;  // kNone: the declared size stays
  } cases[] = {
      {SUPSYS_FUN_INSTANCE, false, 16},       {SUPSYS_FUN_IDS_BLOCK, false, 24},
      {SUPSYS_FUN_FLAGS, false, kNone},       {SUPSYS_FUN_VERSIONSUPPORT, false, 24},
      {SUPSYS_FUN_UNREGISTER, false, 16},     {SUPSYS_FUN_CONTEXT_FREE, false, 8},
      {READER_FUN_LOCAL_MACHINE, true, 16},   {READER_FUN_FOLDER_ENUM_NEXT, true, 72},
      {READER_FUN_FOLDER_ENUM_CLOSE, true, 72}, {READER_FUN_FOLDER_OPEN, true, 40},
      {READER_FUN_FOLDER_CLOSE, true, kNone}, {READER_FUN_FOLDER_CLEAR, true, 40},
      {READER_FUN_OPEN, true, 48},            {READER_FUN_CLOSE, true, 8},
      {READER_FUN_UNLINK, true, 32},          {READER_FUN_READ, true, 32},
      {READER_FUN_WRITE, true, 32},           {READER_FUN_CHSIZE, true, 16},
      {READER_FUN_LENGTH, true, 16},
  };
  // Seven units, matching name_length below. Mode kRead alone keeps OPEN from creating the file.
  static const wchar_t kMissing[] = L"missing";
  uint32_t mode = kRead;
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(host_function_name(c.code)));
    Record r = RecordFor(c.code);
    // Only fields present in a code's layout are filled. Null pointers and zero lengths make the
    // context-bound calls fail early, which is enough here because only the size written back is
    // checked.
    if (r.Has("name")) r.SetPointer("name", kMissing).Set("name_length", 7);
    if (r.Has("mode")) r.SetPointer("mode", &mode);
    if (r.Has("state")) r.Set("state", 0).Set("state_size", 0);
    if (r.Has("flags")) r.Set("flags", 0);
    if (r.Has("kind")) r.Set("kind", 0).Set("buffer", 0);
    if (r.Has("length")) r.Set("length", 0);
    if (r.Has("buffer")) r.Set("buffer", 0);
    // Eight bytes past the layout. A handler that wrote up to the declared size would overwrite
    // the record's guard bytes.
    const uintptr_t declared = r.Size() + 8;
    r.Set("record_size", declared);
    const uint32_t status = Call(c.code, c.withContext ? context : nullptr, r);
    // kNotCalled would mean the host never reached the handler.
    EXPECT_NE(status, standin_host::kNotCalled);
    EXPECT_EQ(r.RecordSize(), c.written == kNone ? declared : c.written) << "status " << Narrow(Hex(status));
  }
}

// REGISTER writes 48 over the declared 56, while CONTEXT_DUP leaves its 24 as declared.
// FOLDER_ENUM_OPEN writes 72 and reports a 4-byte state when listing and a 40-byte state in
// new-name mode. CLOSE, given the same record, clears both fields.
TEST_F(ReadersTest, SizesOfTheContextAndEnumerationCalls) {
  // REGISTER writes its size; CONTEXT_DUP writes none.
  Record reg = RecordFor(SUPSYS_FUN_REGISTER);
  reg.Set("record_size", 56);
  ASSERT_EQ(Call(SUPSYS_FUN_REGISTER, nullptr, reg), 0u);
  EXPECT_EQ(reg.RecordSize(), 48u);
  void* context = reg.GetPointer<void>("context");
  Record dup = RecordFor(SUPSYS_FUN_CONTEXT_DUP);
  dup.Set("record_size", 24);
  ASSERT_EQ(Call(SUPSYS_FUN_CONTEXT_DUP, context, dup), 0u);
  EXPECT_EQ(dup.RecordSize(), 24u);
  // The copy is a separate context and is released on its own, before the original is
  // unregistered.
  EXPECT_EQ(Free(dup.GetPointer<void>("context")), 0u);

  for (uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags ? "new-name mode" : "listing");
    Record r = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
    r.Set("flags", flags).SetPointer("new_name", L"key").Set("record_size", 80);
    ASSERT_EQ(Call(READER_FUN_FOLDER_ENUM_OPEN, context, r), 0u);
    EXPECT_EQ(r.RecordSize(), 72u);
    EXPECT_EQ(r.Get("state_size"), flags ? 40u : 4u);
    EXPECT_NE(r.Get("state"), 0u);
    EXPECT_EQ(Call(READER_FUN_FOLDER_ENUM_CLOSE, context, r), 0u);
    EXPECT_EQ(r.Get("state_size"), 0u);
    EXPECT_EQ(r.Get("state"), 0u);
  }
  EXPECT_EQ(Unregister(context), 0u);
}

// Each call runs against a freshly created log. It must leave either no line at all, or exactly
// one line that contains ":  " followed by the expected text.
TEST_F(ReadersTest, EachSharedHandlerWritesOneTraceLine) {
  void* context = Register();
  ASSERT_NE(context, nullptr);
  static const wchar_t kName[] = L"a.key";
  // The calls depend on this order. OPEN, with create in the mode, makes a.key so that WRITE,
  // READ, CHSIZE, LENGTH and CLOSE find an open file, and UNLINK comes after CLOSE. The status of
  // each call is ignored.
  uint32_t mode = kRead | kWrite | kCreate;
  const struct {
    uint32_t code;
    const wchar_t* line;  // nullptr: no trace at all
  } cases[] = {
      {SUPSYS_FUN_INSTANCE, L"fat12_info_instance start..."},
      {SUPSYS_FUN_IDS_BLOCK, nullptr},
      {SUPSYS_FUN_FLAGS, nullptr},
      {SUPSYS_FUN_VERSIONSUPPORT, nullptr},
      {READER_FUN_LOCAL_MACHINE, nullptr},
      {READER_FUN_FOLDER_ENUM_OPEN, L"fat12_info_folder_enum_open start..."},
      {READER_FUN_FOLDER_ENUM_NEXT, L"fat12_info_folder_enum_next start..."},
      {READER_FUN_FOLDER_ENUM_CLOSE, L"fat12_info_folder_enum_close start..."},
      {READER_FUN_FOLDER_OPEN, L"fat12_folder_open start..."},
      {READER_FUN_OPEN, L"fat12_open ..."},
      {READER_FUN_WRITE, L"fat12_write ..."},
      {READER_FUN_READ, L"fat12_read ..."},
      {READER_FUN_CHSIZE, L"fat12_chsize start..."},
      {READER_FUN_LENGTH, L"fat12_length ..."},
      {READER_FUN_CLOSE, L"fat12_close start..."},
      {READER_FUN_UNLINK, L"fat12_unlink start..."},
      {READER_FUN_FOLDER_CLOSE, L"fat12_folder_close start..."},
      {READER_FUN_FOLDER_CLEAR, L"fat12_folder_clear start..."},
      {SUPSYS_FUN_CONTEXT_DUP, L"fat12_context_dup start..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(host_function_name(c.code)));
    ASSERT_TRUE(DebugLogFile::Create());
    Record r = RecordFor(c.code);
    if (r.Has("name")) r.SetPointer("name", kName).Set("name_length", 5);
    if (r.Has("mode")) r.SetPointer("mode", &mode);
    if (r.Has("flags")) r.Set("flags", 1);
    if (r.Has("new_name")) r.SetPointer("new_name", kName);
    if (r.Has("kind")) r.Set("kind", 0).Set("buffer", 0);
    // The buffer points at the name's bytes with length 0, so READ and WRITE move no data.
    if (r.Has("buffer")) r.SetPointer("buffer", kName).Set("length", 0);
    if (r.Has("new_length")) r.Set("new_length", 0);
    // A fresh zero state, not one from an earlier FOLDER_ENUM_OPEN.
    if (c.code == READER_FUN_FOLDER_ENUM_NEXT || c.code == READER_FUN_FOLDER_ENUM_CLOSE) r.Set("state", 0);
    Call(c.code, context, r);
    if (c.line == nullptr) {
      EXPECT_TRUE(DebugLogFile::Bytes().empty()) << Narrow(DebugLogFile::Text());
    } else {
      EXPECT_EQ(DebugLogFile::Count(L"\n"), 1u) << Narrow(DebugLogFile::Text());
      EXPECT_EQ(DebugLogFile::Count(std::wstring(L":  ") + c.line), 1u) << Narrow(DebugLogFile::Text());
    }
    // Releases the copy made by CONTEXT_DUP, so that only the registered context remains
    // afterwards.
    if (c.code == SUPSYS_FUN_CONTEXT_DUP) Free(r.GetPointer<void>("context"));
  }
  // The context's own release traces too; REGISTER does not.
  ASSERT_TRUE(DebugLogFile::Create());
  // A context of the other kind. REGISTER must leave the log empty.
  void* second = Register(ReaderKind::Hsm);
  EXPECT_TRUE(DebugLogFile::Bytes().empty()) << Narrow(DebugLogFile::Text());
  EXPECT_EQ(Unregister(second), 0u);
  EXPECT_EQ(DebugLogFile::Count(L":  fat12_unregister start..."), 1u);
  Record release = RecordFor(SUPSYS_FUN_CONTEXT_FREE);
  // Called with a null context; only the trace line it writes is checked.
  Call(SUPSYS_FUN_CONTEXT_FREE, nullptr, release);
  EXPECT_EQ(DebugLogFile::Count(L":  fat12_context_free start..."), 1u);
}

// The host reads the strings and icons from the module; every build carries them.
TEST(FileReaderResourcesTest, StringsAndIconsOfEveryBuild) {
  // Expected texts per resource id, with an English and a Russian entry for each. The ids include
  // those answered by IDS_BLOCK above.
  const plugin_module::ResourceString strings[] = {
      {0x2000, L"Directory", L"Директория"},
      {0x2001, L"HDIMAGE", L"HDIMAGE"},
      {0x2002, L"Hard drive directory", L"Директория на жестком диске"},
      {0x2003, nullptr, nullptr},
      {0x2005, nullptr, nullptr},
      {0x2300, L"Check %s directory existance", L"Проверьте наличие %s директории"},
      {0x2301, nullptr, nullptr},
      {0x2302, L"HDIMAGE", L"HDIMAGE"},
      {0x3000, L"Encrypted directory", L"Защищённая директория"},
      {0x3001, L"HSM", L"HSM"},
      {0x3002, L"Encrypted hard drive directory", L"Защищённая директория на жестком диске"},
      {0x3004, nullptr, nullptr},
      {0x3300, L"Check %s encrypted directory existance", L"Проверьте наличие %s защищённой директории"},
      {0x3301, nullptr, nullptr},
      {0x3302, L"HSM", L"HSM"},
      {0x4000, L"Removable media", L"Произвольный считыватель"},
      {0x4001, L"DEFAULT", L"DEFAULT"},
      {0x4002, L"A removeable drive directory", L"Директория на съемном носителе"},
      {0x4300, L"Check if %s is mountable", L"Проверьте наличие %s директории"},
      {0x4302, L"DEFAULT", L"DEFAULT"},
  };
  // For each icon group id, the list of images ExpectIconGroup is asked to find, in the order
  // given.
  const struct {
    UINT id;
    std::vector<plugin_module::IconImage> images;
  } icons[] = {
      {0x2000, {{32, 4}, {32, 1}, {32, 8}, {16, 4}, {48, 4}, {48, 8}}},
      {0x4000, {{32, 4}}},
  };
  for (int build : {40, 36}) {
    SCOPED_TRACE("host " + std::to_string(build));
    // Loaded as data and image resource only, so none of the module's code runs while its
    // resources are read.
    HMODULE module = LoadLibraryExW(standin_host::BuildBesideProgram(build).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    plugin_module::ExpectStrings(module, strings);
    for (const auto& icon : icons) plugin_module::ExpectIconGroup(module, icon.id, icon.images);
    FreeLibrary(module);
  }
}

}  // namespace
}  // namespace filereader_test
