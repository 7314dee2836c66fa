// Handlers over the pool: a released context whose chunk the pool has handed out again, and an
// exhausted pool (the store is built on a pool of four blocks). The handlers are linked into
// this program and called directly, with the debug log off so that tracing takes nothing from
// the pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "containerobjects.h"
#include "debuglogfile.h"
#include "hostcodes.h"
#include "hostrecords.h"
#include "sup_lib.h"
#include "tesselhandlers.h"
#include "tesselstore.h"
#include "tokenemu_client.h"
#include "xnstring.h"

namespace {

constexpr wchar_t kCarrier[] = L"Tessel4200_TS00000000000001";

// REGISTER of the test's carrier into a fresh record.
uint32_t Register(register_record* record) {
  *record = register_record{};
  record->record_size = sizeof(*record);
  record->in_group_name.text = kCarrier;
  return Tessel_register(nullptr, reinterpret_cast<info_record*>(record));
}

// Takes every chunk the pool can still give; returns those of a context's size.
std::vector<void*> FillPool() {
  std::vector<void*> contexts;
  while (void* p = xnString_alloc(sizeof(TesselContext))) contexts.push_back(p);
  while (xnString_alloc(1) != nullptr) {
  }
  return contexts;
}

TEST(ReaderPoolTest, ReleasedContextStaysRefusedWhenThePoolReusesItsChunk) {
  tessel_test::DebugLogFile::Remove();
  xnString_free(XNSTRING_RELEASE_ALL);
  register_record reg{};
  ASSERT_EQ(Register(&reg), 0u);
  context_dup_record dup{};
  dup.record_size = sizeof(dup);
  ASSERT_EQ(Tessel_context_dup(reg.context, reinterpret_cast<info_record*>(&dup)), 0u);
  size_only_record release{};
  release.record_size = sizeof(release);
  ASSERT_EQ(Tessel_context_free(dup.context, &release), 0u);

  // The next chunk of that size is the released context's: it is no longer a free chunk.
  void* reused = xnString_alloc(sizeof(TesselContext));
  ASSERT_EQ(reused, dup.context);
  std::memset(reused, 0x5A, sizeof(TesselContext));
  ASSERT_EQ(xnString_isfree(dup.context), 0);

  EXPECT_EQ(Tessel_context_free(dup.context, &release), SUP_ERR_PARAM);
  info_nickname_record nickname{};
  nickname.record_size = sizeof(nickname);
  EXPECT_EQ(Tessel_info_nickname(dup.context, reinterpret_cast<info_record*>(&nickname)), SUP_ERR_PARAM);
  unregister_record unreg{};
  unreg.record_size = sizeof(unreg);
  EXPECT_EQ(Tessel_unregister(dup.context, reinterpret_cast<info_record*>(&unreg)), SUP_ERR_PARAM);
  EXPECT_EQ(xnString_isfree(reused), 0) << "the chunk's new owner keeps it";
  EXPECT_EQ(static_cast<unsigned char*>(reused)[0], 0x5A);

  EXPECT_EQ(Tessel_unregister(reg.context, reinterpret_cast<info_record*>(&unreg)), 0u);
  xnString_free(XNSTRING_RELEASE_ALL);
}

TEST(ReaderPoolTest, HandlersAnswerSupErrMemoryAndKeepNothingHalfMade) {
  ASSERT_EQ(tessel::PoolSlotCount(), 4u);
  tessel_test::DebugLogFile::Remove();
  xnString_free(XNSTRING_RELEASE_ALL);

  register_record reg{};
  ASSERT_EQ(Register(&reg), 0u);
  auto* source = static_cast<TesselContext*>(reg.context);
  ASSERT_NE(source, nullptr);
  source->FolderName = xnString_wcsdup(L"box");
  ASSERT_NE(source->FolderName, nullptr);

  std::vector<void*> chunks = FillPool();
  ASSERT_FALSE(chunks.empty());

  const int32_t references = sup_lib_refcount;
  register_record refused{};
  EXPECT_EQ(Register(&refused), SUP_ERR_MEMORY);
  EXPECT_EQ(refused.context, nullptr);
  EXPECT_EQ(sup_lib_refcount, references) << "a REGISTER without memory takes no reference";

  group_enum_record group{};
  group.record_size = sizeof(group);
  group.state_size = 99;
  group.state = &group;
  EXPECT_EQ(Tessel_group_enum_open(nullptr, reinterpret_cast<info_record*>(&group)), SUP_ERR_MEMORY);
  EXPECT_EQ(group.state_size, 0u);
  EXPECT_EQ(group.state, nullptr);

  // OPEN copies the host's name before it asks the store.
  const wchar_t file[] = L"header.key";
  uint32_t mode = 0;
  open_record open{};
  open.record_size = sizeof(open);
  open.mode_bits = 32;
  open.mode = &mode;
  open.name_length = 10;
  open.name = file;
  EXPECT_EQ(Tessel_open(source, reinterpret_cast<info_record*>(&open)), SUP_ERR_MEMORY);
  EXPECT_EQ(source->FileName, nullptr);

  // Room for the copy's record but not for its folder name: no copy without the name.
  void* room = chunks.back();
  xnString_free(room);
  context_dup_record dup{};
  dup.record_size = sizeof(dup);
  EXPECT_EQ(Tessel_context_dup(source, reinterpret_cast<info_record*>(&dup)), SUP_ERR_MEMORY);
  EXPECT_EQ(dup.context, nullptr);
  EXPECT_NE(xnString_isfree(room), 0) << "the half-made copy went back to the pool";
  size_only_record release{};
  release.record_size = sizeof(release);
  EXPECT_EQ(Tessel_context_free(room, &release), SUP_ERR_PARAM) << "the half-made copy was never handed out";

  EXPECT_EQ(Tessel_context_free(source, &release), 0u);
  xnString_free(XNSTRING_RELEASE_ALL);
}

// Takes the whole pool, then gives back `room` chunks of 192 bytes (more than any one allocation
// of a folder listing, with the log off): whoever comes next can hold at most that many
// allocations at once. Returns the chunks still taken, for the caller to give back.
std::vector<void*> LeaveRoomFor(size_t room) {
  std::vector<void*> large;
  while (void* p = xnString_alloc(192)) large.push_back(p);
  std::vector<void*> taken;
  while (void* p = xnString_alloc(1)) taken.push_back(p);
  for (size_t i = 0; i < large.size(); ++i) {
    if (i < room) {
      xnString_free(large[i]);
    } else {
      taken.push_back(large[i]);
    }
  }
  return taken;
}

folder_enum_record FolderEnumRecord(wchar_t* name) {
  folder_enum_record record{};
  record.record_size = sizeof(record);
  record.name = name;
  return record;
}

// FOLDER_ENUM_OPEN with room for more and more allocations: every place where the pool can
// refuse is met once. An OPEN that answers 0 must hand over the whole list; any other answer
// keeps nothing.
TEST(ReaderPoolTest, FolderListingThatThePoolStopsIsNoListing) {
  tokenemu::Emulator& emu = tokenemu::Emulator::Instance();
  ASSERT_TRUE(emu.ok()) << "token emulator not loaded";
  tessel_test::DebugLogFile::Remove();
  xnString_free(XNSTRING_RELEASE_ALL);
  emu.Reset();
  const uint32_t slot = emu.AddToken(tokenemu::TokenSetup());
  ASSERT_NE(slot, 0u);
  const std::vector<std::wstring> expected = {L"alpha", L"beta", L"gamma"};
  for (const auto& name : expected) ASSERT_NE(emu.AddObject(slot, tessel_test::FolderObject(name)), 0u);
  register_record reg{};
  ASSERT_EQ(Register(&reg), 0u);
  auto* context = static_cast<TesselContext*>(reg.context);
  // The vendor library is loaded before the pool is taken (its load needs a name buffer).
  TesselTokenInfo* head = nullptr;
  ASSERT_EQ(TesselGetTokensInfo(&head, 1, nullptr), 0);
  ASSERT_NE(head, nullptr);
  TesselClearTokensInfo(&head);

  size_t refusedAfterTheTokenWasFound = 0;
  bool listed = false;
  for (size_t room = 0; !listed && room < 400; ++room) {
    SCOPED_TRACE("room for " + std::to_string(room) + " chunks");
    std::vector<void*> taken = LeaveRoomFor(room);
    wchar_t name[128] = {};
    folder_enum_record record = FolderEnumRecord(name);
    emu.ClearJournal();
    const uint32_t status = Tessel_info_folder_enum_open(context, reinterpret_cast<info_record*>(&record));
    if (status == 0) {
      listed = true;
      std::vector<std::wstring> names;
      while (names.size() < 10 &&
             Tessel_info_folder_enum_next(context, reinterpret_cast<info_record*>(&record)) == 0) {
        names.push_back(name);
      }
      EXPECT_EQ(names, expected) << "an OPEN that answers 0 lists every container";
    } else {
      EXPECT_EQ(record.state, nullptr);
      EXPECT_EQ(record.state_size, 0u);
      EXPECT_EQ(context->CurrentToken, nullptr);
      EXPECT_EQ(emu.OpenSessionCount(), 0u) << "a failed OPEN keeps no session";
      if (emu.Count("C_FindObjectsInit") > 0) ++refusedAfterTheTokenWasFound;
    }
    EXPECT_EQ(Tessel_info_folder_enum_close(context, reinterpret_cast<info_record*>(&record)), 0u);
    EXPECT_EQ(emu.OpenSessionCount(), 0u);
    for (void* p : taken) xnString_free(p);
  }
  EXPECT_TRUE(listed) << "the listing never got enough memory";
  EXPECT_GT(refusedAfterTheTokenWasFound, 0u) << "the pool never refused during the object listing";

  unregister_record unreg{};
  unreg.record_size = sizeof(unreg);
  EXPECT_EQ(Tessel_unregister(context, reinterpret_cast<info_record*>(&unreg)), 0u);
  xnString_free(XNSTRING_RELEASE_ALL);
}

}  // namespace
