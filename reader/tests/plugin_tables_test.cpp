// The tables and exports of each plug-in build, as the host finds them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "debuglogfile.h"
#include "hostcodes.h"
#include "pluginbuilds.h"
#include "pluginmodule.h"
#include "testfiles.h"

namespace {

using standin_host::HostTable;
using standin_host::ReaderKind;
using plugin_module::InsideModule;
using plugin_module::ReadOnly;
using standin_host::StandinHost;
using tessel_test::DebugLogFile;

// Expected codes of the token reader table, in entry order. The test checks them index by index
// and also that they strictly ascend.
const std::vector<uintptr_t> kTokenReaderCodes = {
    SUPSYS_FUN_NICKNAME,          SUPSYS_FUN_NAME,               SUPSYS_FUN_INSTANCE,
    SUPSYS_FUN_CONTEXT_DUP,       SUPSYS_FUN_CONTEXT_FREE,       SUPSYS_FUN_FLAGS,
    SUPSYS_FUN_CALL,              SUPSYS_FUN_VERSIONSUPPORT,     READER_FUN_PASSWD_TYPE,
    READER_FUN_PASSWD_LENGTH,     READER_FUN_PASSWD_TERM,        SUPSYS_FUN_REGISTER,
    SUPSYS_FUN_UNREGISTER,        SUPSYS_FUN_CONNECT,            SUPSYS_FUN_DISCONNECT,
    READER_FUN_SAME_MEDIA,        READER_FUN_CONNECT_CARRIER,    READER_FUN_DISCONNECT_CARRIER,
    READER_FUN_RESTORE_CONTEXT,   READER_FUN_UNIQUE_GET,         READER_FUN_UNIQUE_SET,
    READER_FUN_FOLDER_ENUM_OPEN,  READER_FUN_FOLDER_ENUM_NEXT,   READER_FUN_FOLDER_ENUM_CLOSE,
    READER_FUN_FOLDER_OPEN,       READER_FUN_FOLDER_CLOSE,       READER_FUN_LOGIN,
    READER_FUN_LOGOUT,            READER_FUN_FOLDER_CLEAR,       READER_FUN_PASSWD_CHANGE,
    READER_FUN_OPEN,              READER_FUN_CLOSE,              READER_FUN_UNLINK,
    READER_FUN_READ,              READER_FUN_WRITE,              READER_FUN_CHSIZE,
    READER_FUN_LENGTH,
};

// Expected codes of the token group table, in entry order.
const std::vector<uintptr_t> kTokenGroupCodes = {
    SUPSYS_FUN_INSTANCE,        SUPSYS_FUN_FLAGS,           SUPSYS_FUN_GROUP_ENUM_OPEN,
    SUPSYS_FUN_GROUP_ENUM_NEXT, SUPSYS_FUN_GROUP_ENUM_CLOSE, SUPSYS_FUN_VERSIONSUPPORT,
};

class PluginTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(DebugLogFile::Create()); }
  void TearDown() override { tessel_test::DeletePath(kPluginFolder); }
};

TEST_F(PluginTablesTest, EachReaderTableHasItsHeaderCodesAndHandlers) {
  // Pairs each table kind with its expected list. The list is held by reference, so it relies on
  // the namespace-scope vectors outliving the loop.
  const struct {
    ReaderKind kind;
    const std::vector<uintptr_t>& codes;
  } tables[] = {{ReaderKind::Token, kTokenReaderCodes}, {ReaderKind::TokenGroup, kTokenGroupCodes}};
  for (const auto& build : kPluginBuilds) {
    SCOPED_TRACE(standin_host::Narrow(build.name));
    auto host = plugin_module::LoadInstalledBuild(build.host, kPluginFolder);
    ASSERT_NE(host, nullptr);
    for (const auto& t : tables) {
      SCOPED_TRACE(standin_host::Narrow(standin_host::KindName(t.kind)));
      const HostTable* table = host->Table(t.kind);
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->table_size, 24u);
      // An ASSERT, not an EXPECT, because the loop below indexes `entries` by the expected list's
      // length. A shorter table would be read past its end.
      ASSERT_EQ(table->count, t.codes.size());
      for (size_t i = 0; i < t.codes.size(); ++i) {
        EXPECT_EQ(table->entries[i].code, t.codes[i]) << "entry " << i;
        if (i > 0) {
          // Strictly ascending codes also mean that no code appears twice in a table.
          EXPECT_LT(table->entries[i - 1].code, table->entries[i].code) << "entry " << i;
        }
        // Each handler must lie in the plug-in's own image, judged by the allocation base of its
        // memory region.
        EXPECT_TRUE(InsideModule(reinterpret_cast<const void*>(table->entries[i].handler), host->Module()))
            << "entry " << i;
      }
      EXPECT_TRUE(InsideModule(table, host->Module()));
      // Both the table header and its entries array must sit on read-only pages.
      EXPECT_TRUE(ReadOnly(table));
      EXPECT_TRUE(ReadOnly(table->entries));
      // A second call and the lookup by ordinal must return the very same table pointer.
      EXPECT_EQ(host->Table(t.kind), table) << "second call";
      EXPECT_EQ(host->TableByOrdinal(t.kind), table) << "by ordinal";
    }
    // INSTANCE and VERSIONSUPPORT serve both tables with one handler.
    const HostTable* reader = host->Table(ReaderKind::Token);
    const HostTable* group = host->Table(ReaderKind::TokenGroup);
    for (uintptr_t code : {SUPSYS_FUN_INSTANCE, SUPSYS_FUN_VERSIONSUPPORT}) {
      EXPECT_EQ(StandinHost::Find(reader, code), StandinHost::Find(group, code)) << code;
    }
    // FLAGS, unlike the two codes above, has a separate handler in each table.
    EXPECT_NE(StandinHost::Find(reader, SUPSYS_FUN_FLAGS), StandinHost::Find(group, SUPSYS_FUN_FLAGS));
    EXPECT_TRUE(host->Unload());
  }
}

// Each call to a handle function logs one line: two Token calls give a count of 2 and one group
// call gives 1. The returned tables are ignored.
TEST_F(PluginTablesTest, HandleFunctionsTraceEachCall) {
  auto host = plugin_module::LoadInstalledBuild(40, kPluginFolder);
  ASSERT_NE(host, nullptr);
  host->Table(ReaderKind::Token);
  host->Table(ReaderKind::Token);
  host->Table(ReaderKind::TokenGroup);
  EXPECT_EQ(DebugLogFile::Count(L":  tessel_reader_get_handle: ok"), 2u);
  EXPECT_EQ(DebugLogFile::Count(L":  tessel_reader_group_handle ... ok."), 1u);
  EXPECT_TRUE(host->Unload());
}

TEST_F(PluginTablesTest, ExportsByNameAndOrdinal) {
  const struct {
    const char* name;
    WORD ordinal;
  } common[] = {{"GetPathToTokenDll", 1}, {"tessel_reader_get_handle", 2}, {"tessel_reader_group_handle", 3}};
  const struct {
    const char* name;
    WORD ordinal;
  } fileReaders[] = {{"hdimage_reader_get_handle", 4}, {"hsm_reader_get_handle", 5}};

  for (const auto& build : kPluginBuilds) {
    SCOPED_TRACE(standin_host::Narrow(build.name));
    auto host = plugin_module::LoadInstalledBuild(build.host, kPluginFolder);
    ASSERT_NE(host, nullptr);
    for (const auto& e : common) {
      EXPECT_NE(host->Export(e.name), nullptr) << e.name;
      EXPECT_EQ(host->ExportByOrdinal(e.ordinal), host->Export(e.name)) << e.name;
    }
    for (const auto& e : fileReaders) {
      if (build.host == 36) {
        EXPECT_EQ(host->Export(e.name), nullptr) << e.name;
        EXPECT_EQ(host->ExportByOrdinal(e.ordinal), nullptr) << e.name;
      } else {
        EXPECT_NE(host->Export(e.name), nullptr) << e.name;
        EXPECT_EQ(host->ExportByOrdinal(e.ordinal), host->Export(e.name)) << e.name;
      }
    }
    // No build exports an ordinal past 5.
    EXPECT_EQ(host->ExportByOrdinal(6), nullptr);

    // Ordinal 1 is the store's own function: it appends the vendor library's name.
    using PathFunction = int32_t(__cdecl*)(wchar_t*, int32_t);
    // The export address is cast through void* to the function type the store uses.
    auto getPath = reinterpret_cast<PathFunction>(reinterpret_cast<void*>(host->ExportByOrdinal(1)));
    ASSERT_NE(getPath, nullptr);
    // The buffer starts with a folder; the function appends the library's file name in place and
    // returns 0.
    wchar_t path[MAX_PATH] = L"C:\\ProgramData\\";
    EXPECT_EQ(getPath(path, MAX_PATH), 0);
    EXPECT_STREQ(path, L"C:\\ProgramData\\HalvardTessel4200FlexCSP11x64.dll");
    EXPECT_TRUE(host->Unload());
  }
}

}  // namespace
