/*
 * Builds contexts for the store tests and runs the fixture's start and end steps. MakeContext
 * fills a ContextPtr with the serial, pool copies of the names and, if given, the PIN. SetUp needs
 * the emulator loaded. It then reinserts the token, starts a fresh debug log and registers the
 * user PIN as a secret. TearDown checks that no session stayed open and that no registered secret
 * appears in the log. It then clears the emulator's injected failures so they cannot reach the
 * next test.
 */
#include "storefixture.h"

#include <cwchar>

#include "debuglog.h"
#include "debuglogfile.h"
#include "xnstring.h"

namespace store_test {

namespace {

// Null stays null, so a context may have no folder or file. Any other name is copied into the
// xnString pool, which is why the Set* helpers free the old pointer with xnString_free before
// replacing it.
wchar_t* PoolCopy(const wchar_t* text) { return text != nullptr ? xnString_wcsdup(text) : nullptr; }

}  // namespace

ContextPtr MakeContext(const wchar_t* serial, const wchar_t* folder, const wchar_t* file, const wchar_t* pin) {
  ContextPtr context(TesselContextCreate());
  if (!context) return context;
  // At most kTesselNameUnits - 1 characters are copied, so the last unit keeps whatever
  // TesselContextCreate put there.
  wcsncpy(context->Tessel_Connect, serial, kTesselNameUnits - 1);
  context->FolderName = PoolCopy(folder);
  context->FileName = PoolCopy(file);
  if (pin != nullptr) SetPin(context.get(), pin);
  return context;
}

void SetPin(TesselContext* context, const wchar_t* pin) {
  // The whole buffer is zeroed first, so a shorter PIN leaves no tail of the previous one. The
  // last unit, which the copy below never writes, stays a terminator.
  std::wmemset(context->pin, 0, kTesselPinUnits);
  wcsncpy(context->pin, pin, kTesselPinUnits - 1);
}

void SetFileName(TesselContext* context, const wchar_t* file) {
  xnString_free(context->FileName);
  context->FileName = PoolCopy(file);
}

void SetFolderName(TesselContext* context, const wchar_t* folder) {
  xnString_free(context->FolderName);
  context->FolderName = PoolCopy(folder);
}

void StoreTest::ResetEmulator() {
  emu().Reset();
  tokenemu::TokenSetup setup;
  setup.serial = kSerial;
  setup.userPin = kUserPin;
  slot_ = emu().AddToken(setup);
}

void StoreTest::SetUp() {
  ASSERT_TRUE(emu().ok()) << "token emulator not loaded";
  ResetEmulator();
  ASSERT_NE(slot_, 0u);
  ASSERT_TRUE(tessel_test::DebugLogFile::Create());
  tessel::DebugLogSetSkipCounter(0);
  ASSERT_TRUE(boxes_.installed());
  Secret(kUserPinW);
}

void StoreTest::TearDown() {
  EXPECT_EQ(emu().OpenSessionCount(), 0u) << "a store operation left a session open";
  const std::wstring log = tessel_test::DebugLogFile::Text();
  for (const auto& secret : secrets_) {
    EXPECT_EQ(log.find(secret), std::wstring::npos) << "the log holds a secret: " << testing::PrintToString(secret);
  }
  emu().ClearFaults();
}

}  // namespace store_test
