// The stand-in host must catch what a real host would suffer from: a handler writing past its
// record, a message box nobody expected, a code the table lacks, a plug-in that stays loaded.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "hostcodes.h"
#include "standinhost.h"
#include "testfiles.h"

namespace {

using standin_host::HostEntry;
using standin_host::HostTable;
using standin_host::Record;
using standin_host::RecordFor;
using standin_host::StandinHost;

// Codes for the test's own table, which has no relation to a plug-in.
constexpr uint32_t kWriteCode = 0x10;
constexpr uint32_t kBoxCode = 0x20;

// The handler signature has no room for test parameters, so each case sets these globals before
// calling.
size_t g_writeAt = 0;
const wchar_t* g_boxText = L"";

uint32_t __cdecl WriteOneByte(void*, void* record) {
  static_cast<unsigned char*>(record)[g_writeAt] = 0x11;
  return 7;
}

uint32_t __cdecl RaiseBox(void*, void*) {
  MessageBoxW(nullptr, g_boxText, L"Предупреждение", MB_OK);
  return 0;
}

const HostEntry kEntries[] = {{kWriteCode, WriteOneByte}, {kBoxCode, RaiseBox}};
// The table says it has 2 entries, matching kEntries, and gives sizeof(HostTable) as its header
// size.
const HostTable kTable = {sizeof(HostTable), 2, kEntries};

class StandinHostTest : public ::testing::Test {
 protected:
  // The folder is never loaded here, so these tests only exercise Call and the box checks on the
  // test's own table.
  StandinHostTest() : host_(L"C:\\TesselHost\\unused") {
    host_.SetFailureSink([this](const std::string& m) { failures_.push_back(m); });
  }
  std::vector<std::string> failures_;  // outlives the host, which reports until its end
  StandinHost host_;
};

// RecordFor(READER_FUN_READ) lays out 32 bytes, so byte 31 is the record's last byte, 32 is the
// first guard byte and 32 + 63 is the last one. A declared size of 48 enlarges the capacity, which
// makes 40 legal and 48 the first guard byte.
TEST_F(StandinHostTest, GuardBytesCatchAWritePastTheRecord) {
  const struct {
    const char* name;
    uintptr_t declaredSize;  // 0: the layout's own size
    size_t writeAt;
    bool caught;
  } cases[] = {
      {"last byte of the record", 0, 31, false},
      {"first byte past the record", 0, 32, true},
      {"last guard byte", 0, 32 + Record::kGuardBytes - 1, true},
      {"inside a larger declared size", 48, 40, false},
      {"past a larger declared size", 48, 48, true},
  };
  for (const auto& c : cases) {
    failures_.clear();
    // Each case takes a fresh record, because a caught write leaves the guard changed for good.
    Record r = RecordFor(READER_FUN_READ);
    ASSERT_EQ(r.Size(), 32u);
    if (c.declaredSize != 0) r.SetRecordSize(c.declaredSize);
    g_writeAt = c.writeAt;
    // The handler's status 7 comes back whether or not the guard was broken.
    EXPECT_EQ(host_.Call(&kTable, kWriteCode, nullptr, r), 7u) << c.name;
    EXPECT_EQ(failures_.size(), c.caught ? 1u : 0u) << c.name;
    if (c.caught && !failures_.empty()) {
      EXPECT_NE(failures_[0].find("wrote past its record"), std::string::npos) << c.name << ": " << failures_[0];
    }
  }
}

// Without expectations the box is a failure but is still answered with its only button, IDOK.
TEST_F(StandinHostTest, UnexpectedBoxFailsButIsAnsweredAndExpectedOnesPass) {
  g_boxText = L"неверный пин-код токена!";
  Record r;
  EXPECT_EQ(host_.Call(&kTable, kBoxCode, nullptr, r), 0u);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("unexpected message box"), std::string::npos) << failures_[0];
  ASSERT_EQ(host_.Boxes().size(), 1u);
  EXPECT_EQ(host_.Boxes()[0].buttons, std::vector<int>{IDOK});

  failures_.clear();
  // Two expectations against one box consume only one, so one stays missing; Boxes counts every
  // box observed, 2 by now.
  host_.ExpectBox(L"неверный пин-код токена!", L"Предупреждение");
  host_.ExpectBox(L"неверный пин-код токена!", L"Предупреждение");
  EXPECT_EQ(host_.Call(&kTable, kBoxCode, nullptr, r), 0u);
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(host_.MissingBoxes(), 1u);
  EXPECT_EQ(host_.Boxes().size(), 2u);
}

// Only the destructor reports an expectation that was never met, so the host lives in an inner
// scope and the count is checked after it.
TEST(StandinHostBoxes, ExpectedBoxThatNeverCameFailsAtTheEnd) {
  std::vector<std::string> failures;
  {
    StandinHost host(L"C:\\TesselHost\\unused");
    host.SetFailureSink([&](const std::string& m) { failures.push_back(m); });
    host.ExpectBox(L"Пин-код токена успешно изменен!", L"");
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("never came"), std::string::npos) << failures[0];
}

TEST_F(StandinHostTest, CodeWithoutEntryIsNotCalled) {
  Record r;
  EXPECT_EQ(host_.Call(&kTable, READER_FUN_LOGIN, nullptr, r), standin_host::kNotCalled);
  ASSERT_EQ(failures_.size(), 1u);
  // The failure message carries the code's name from host_function_name, so the test can find
  // READER_FUN_LOGIN in it.
  EXPECT_NE(failures_[0].find("READER_FUN_LOGIN"), std::string::npos) << failures_[0];
}

// The builder must pad as a C compiler pads the host's records, or every later test would
// hand the plug-in fields at the wrong places.
TEST(RecordLayout, FieldsAreNaturallyAlignedAndTheSizeRoundedToThePointer) {
  // The size field takes the first pointer slot, so a sits at 8 on x64 and b is padded from 12 up
  // to 16, c sits at 24 and the size rounds to 32. On 32-bit the offsets are 4, 8 and 12 and the
  // size is 16.
  Record r;
  r.U32("a").Pointer("b").U32("c");
  EXPECT_EQ(r.Offset("a"), sizeof(void*));
  EXPECT_EQ(r.Offset("b"), 2 * sizeof(void*));
  EXPECT_EQ(r.Offset("c"), 3 * sizeof(void*));
  EXPECT_EQ(r.Size(), 4 * sizeof(void*));
  EXPECT_EQ(r.RecordSize(), r.Size());

  Record text;
  // 132 bytes after the 8-byte size field end at 140, which rounds up to 144 on x64; on 32-bit, 4
  // plus 132 is already 136.
  text.Inline("nickname", 66 * sizeof(wchar_t));
  EXPECT_EQ(text.Size(), sizeof(void*) == 8 ? 144u : 136u);
  EXPECT_EQ(text.At("nickname")[0], Record::kMarker);
  EXPECT_TRUE(text.GuardIntact());
}

TEST(StandinHostModule, UnloadFailsWhileSomethingElseHoldsThePlugin) {
  const std::wstring folder = L"C:\\TesselHost\\held";
  ASSERT_TRUE(StandinHost::Install(standin_host::BuildBesideProgram(40), folder));
  std::vector<std::string> failures;
  {
    StandinHost host(folder);
    host.SetFailureSink([&](const std::string& m) { failures.push_back(m); });
    ASSERT_TRUE(host.Load());
    // A second LoadLibrary on the same path returns the same module and raises its reference
    // count, so FreeLibrary in Unload leaves it mapped.
    HMODULE extra = LoadLibraryW(host.ModulePath().c_str());
    ASSERT_EQ(extra, host.Module());
    EXPECT_FALSE(host.Unload());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("still loaded"), std::string::npos) << failures[0];
    // After the extra reference is released, the destructor finds module_ already cleared and adds
    // no failure, so the count stays at 1.
    FreeLibrary(extra);
  }
  EXPECT_EQ(failures.size(), 1u);
  tessel_test::DeletePath(folder);
}

}  // namespace
