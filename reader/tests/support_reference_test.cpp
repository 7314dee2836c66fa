// The host support library's reference count through the token reader's REGISTER and
// UNREGISTER, the handlers linked into this program beside the binding (the support library
// stand-in lies beside the program, where the binding looks when no registration names it).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "debuglog.h"
#include "debuglogfile.h"
#include "hostcodes.h"
#include "hostsupport_fixture.h"
#include "hostrecords.h"
#include "sup_lib.h"
#include "tesselhandlers.h"

namespace {

// The registration of a host whose support library is not where its entry says: the library
// cannot be loaded.
constexpr wchar_t kNowhere[] = L"C:\\TesselHost\\nowhere\\ncsuprt.dll";

uint32_t Register(const wchar_t* carrier, void** context) {
  register_record record{};
  record.record_size = sizeof(record);
  record.in_group_name.text = carrier;
  const uint32_t status = Tessel_register(nullptr, reinterpret_cast<info_record*>(&record));
  *context = record.context;
  return status;
}

uint32_t Unregister(void* context) {
  unregister_record record{};
  record.record_size = sizeof(record);
  return Tessel_unregister(context, reinterpret_cast<info_record*>(&record));
}

// Every REGISTER that hands out a context takes one reference and its UNREGISTER drops it; a
// failed REGISTER, a copy and its release, and an UNREGISTER without a live context leave the
// count alone.
TEST(SupportReferenceTest, RegisterAndUnregisterCountTheirReferencesAndNothingElse) {
  ASSERT_TRUE(tessel_test::DebugLogFile::Create());
  tessel::DebugLogSetSkipCounter(0);
  ASSERT_EQ(sup_lib_refcount, 0);
  constexpr wchar_t kCarrier[] = L"Tessel4200_TS00000000000001";

  void* first = nullptr;
  {
    hostsupport_test::Registration registration(kNowhere);
    ASSERT_TRUE(registration.ok());
    EXPECT_EQ(Register(kCarrier, &first), 0x1002u);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(sup_lib_refcount, 0) << "a REGISTER whose library cannot be loaded";
  }

  ASSERT_EQ(Register(kCarrier, &first), 0u);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sup_lib_refcount, 1);

  const struct {
    const char* name;
    const wchar_t* carrier;
    uint32_t status;
  } refused[] = {
      {"no carrier name", nullptr, SUP_ERR_PARAM},
      {"empty carrier name", L"", SUP_ERR_PARAM},
      {"no serial number after the last underscore", L"Tessel4200_", SUP_ERR_PARAM},
  };
  for (const auto& c : refused) {
    void* context = reinterpret_cast<void*>(1);
    EXPECT_EQ(Register(c.carrier, &context), c.status) << c.name;
    EXPECT_EQ(sup_lib_refcount, 1) << c.name;
  }

  void* second = nullptr;
  ASSERT_EQ(Register(L"Tessel4200_TS00000000000002", &second), 0u);
  EXPECT_EQ(sup_lib_refcount, 2);

  context_dup_record dup{};
  dup.record_size = sizeof(dup);
  ASSERT_EQ(Tessel_context_dup(first, reinterpret_cast<info_record*>(&dup)), 0u);
  size_only_record release{};
  release.record_size = sizeof(release);
  EXPECT_EQ(Tessel_context_free(dup.context, &release), 0u);
  EXPECT_EQ(sup_lib_refcount, 2) << "a copy holds no reference";

  EXPECT_EQ(Unregister(nullptr), 0u);
  EXPECT_EQ(sup_lib_refcount, 2) << "UNREGISTER without a context";
  EXPECT_EQ(Unregister(first), 0u);
  EXPECT_EQ(sup_lib_refcount, 1);
  EXPECT_EQ(Unregister(first), SUP_ERR_PARAM) << "a released context";
  EXPECT_EQ(sup_lib_refcount, 1);
  EXPECT_EQ(Unregister(second), 0u);
  EXPECT_EQ(sup_lib_refcount, 0);
  EXPECT_NE(sup_lib_handle, nullptr) << "the library stays loaded";
}

}  // namespace
