// Handlers over the pool: a released context whose chunk the pool has handed out again, and an
// exhausted pool (the store is built on a pool of four blocks). The handlers are linked into
// this program and called directly, with the debug log off so that tracing takes nothing from
// the pool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debuglogfile.h"
#include "hostcodes.h"
#include "hostrecords.h"
#include "sup_lib.h"
#include "tesselhandlers.h"
#include "tesselstore.h"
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

}  // namespace
