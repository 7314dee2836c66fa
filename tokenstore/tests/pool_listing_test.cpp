// Listings that the pool stops part way (built with a block table of four slots, so that the
// whole pool can be taken). Each case leaves the listing a given number of chunks and checks
// what a failure leaves behind; the numbers are walked upwards until the listing succeeds, so
// that every place where the pool can refuse is met once.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "containerobjects.h"
#include "debuglogfile.h"
#include "tesselstore.h"
#include "tokenemu_client.h"
#include "xnstring.h"

namespace {

constexpr char kFirstSerial[] = "TS00000000000001";
constexpr wchar_t kFirstSerialW[] = L"TS00000000000001";
// Larger than any one allocation of a listing (the longest is a trace line's text).
constexpr size_t kRoomChunk = 256;

// Takes the whole pool, then gives back `room` chunks of kRoomChunk bytes: the caller may then
// hold at most that many allocations at once. False when the pool has fewer such chunks.
bool LeaveRoomFor(size_t room) {
  std::vector<void*> large;
  while (void* p = xnString_alloc(kRoomChunk)) large.push_back(p);
  while (xnString_alloc(1) != nullptr) {
  }
  if (large.size() < room) return false;
  for (size_t i = 0; i < room; ++i) xnString_free(large[i]);
  return true;
}

class PoolListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tessel::PoolSlotCount(), 4u);
    ASSERT_TRUE(emu().ok()) << "token emulator not loaded";
    // The log stays off: tracing then takes nothing from the pool but its line's text.
    tessel_test::DebugLogFile::Remove();
    emu().Reset();
    tokenemu::TokenSetup first;
    first.serial = kFirstSerial;
    first_ = emu().AddToken(first);
    tokenemu::TokenSetup second;
    second.serial = "TS00000000000002";
    second_ = emu().AddToken(second);
    ASSERT_NE(first_, 0u);
    ASSERT_NE(second_, 0u);
    // The vendor library is loaded before the pool is taken (its load needs a name buffer).
    xnString_free(XNSTRING_RELEASE_ALL);
    TesselTokenInfo* head = nullptr;
    ASSERT_EQ(TesselGetTokensInfo(&head, 1, nullptr), TESSEL_OK);
    TesselClearTokensInfo(&head);
  }
  void TearDown() override {
    xnString_free(XNSTRING_RELEASE_ALL);
    EXPECT_EQ(emu().OpenSessionCount(), 0u) << "a listing left a session open";
  }
  tokenemu::Emulator& emu() { return tokenemu::Emulator::Instance(); }

  static TesselContext Context() {
    TesselContext context;
    std::memset(&context, 0, sizeof(context));
    std::wcscpy(context.Tessel_Connect, kFirstSerialW);
    return context;
  }

  uint32_t first_ = 0;
  uint32_t second_ = 0;
};

bool OpenedSessionOn(tokenemu::Emulator& emu, uint32_t slot) {
  for (const auto& entry : emu.Journal()) {
    if (entry.call == "C_OpenSession" && entry.slot == slot && entry.rv == 0) return true;
  }
  return false;
}

// The context's token is the first of two: the pool may give out after its node was matched.
// A failed listing frees everything, and the context must not point into it.
TEST_F(PoolListingTest, FailedTokenListingLeavesTheContextPointingNowhere) {
  size_t afterMatch = 0;
  bool listed = false;
  for (size_t room = 0; !listed; ++room) {
    SCOPED_TRACE("room for " + std::to_string(room) + " chunks");
    xnString_free(XNSTRING_RELEASE_ALL);
    if (!LeaveRoomFor(room)) break;
    emu().ClearJournal();
    TesselContext context = Context();
    TesselTokenInfo* head = nullptr;
    const int32_t result = TesselGetTokensInfo(&head, 0, &context);
    if (result == TESSEL_OK) {
      listed = true;
      ASSERT_NE(head, nullptr);
      EXPECT_EQ(context.CurrentToken, head) << "the first token is the context's";
      TesselClearTokensInfo(&head);
      continue;
    }
    EXPECT_EQ(result, TESSEL_FAILURE);
    EXPECT_EQ(head, nullptr) << "no half list";
    EXPECT_EQ(context.CurrentToken, nullptr);
    EXPECT_EQ(context.FoundDataObject, nullptr);
    EXPECT_EQ(emu().OpenSessionCount(), 0u) << "the session of the first token was closed";
    if (OpenedSessionOn(emu(), first_)) ++afterMatch;
  }
  EXPECT_TRUE(listed) << "the listing never got enough memory";
  EXPECT_GT(afterMatch, 0u) << "no failure came after the context's token was matched";
}

// An object listing that the pool stops while it copies the names of an object answers 1 like
// every other allocation failure; an answer of 0 means that every object has its names.
TEST_F(PoolListingTest, ObjectNamesThatCannotBeCopiedFailTheObjectListing) {
  ASSERT_NE(emu().AddObject(first_, tessel_test::FolderObject(L"box")), 0u);
  ASSERT_NE(emu().AddObject(first_, tessel_test::FileObject(L"box", L"header.key", "h", false)), 0u);
  size_t failures = 0;
  bool listed = false;
  for (size_t room = 0; !listed; ++room) {
    SCOPED_TRACE("room for " + std::to_string(room) + " chunks");
    xnString_free(XNSTRING_RELEASE_ALL);
    TesselContext context = Context();
    context.FolderName = xnString_wcsdup(L"box");
    TesselTokenInfo* head = nullptr;
    ASSERT_EQ(TesselGetTokensInfo(&head, 0, &context), TESSEL_OK);
    ASSERT_NE(context.CurrentToken, nullptr);
    if (!LeaveRoomFor(room)) {
      TesselClearTokensInfo(&head);
      break;
    }
    const int32_t result = TesselGetObjectsInfo(&context, L"header.key");
    if (result == TESSEL_OK) {
      listed = true;
      size_t objects = 0;
      for (const TesselObjectInfo* o = context.CurrentToken->Objects; o != nullptr; o = o->Next, ++objects) {
        EXPECT_NE(o->ObjectName, nullptr) << "object " << objects;
        EXPECT_NE(o->ObjectFolder, nullptr) << "object " << objects;
      }
      EXPECT_EQ(objects, 2u);
      EXPECT_NE(context.FoundDataObject, nullptr);
      if (context.FoundDataObject != nullptr) {
        EXPECT_STREQ(context.FoundDataObject->ObjectName, L"header.key");
      }
    } else {
      EXPECT_EQ(result, TESSEL_FAILURE);
      EXPECT_EQ(context.FoundDataObject, nullptr);
      ++failures;
    }
    // Clearing the list takes nothing from the pool: its sessions are closed whatever was left.
    TesselClearTokensInfo(&head);
    EXPECT_EQ(emu().OpenSessionCount(), 0u);
  }
  EXPECT_TRUE(listed) << "the object listing never got enough memory";
  EXPECT_GT(failures, 0u);
}

}  // namespace
