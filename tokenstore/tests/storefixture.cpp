#include "storefixture.h"

#include <cwchar>

#include "debuglog.h"
#include "debuglogfile.h"
#include "testfiles.h"
#include "xnstring.h"

namespace store_test {

namespace {

wchar_t* PoolCopy(const wchar_t* text) { return text != nullptr ? xnString_wcsdup(text) : nullptr; }

}  // namespace

ContextPtr MakeContext(const wchar_t* serial, const wchar_t* folder, const wchar_t* file, const wchar_t* pin) {
  ContextPtr context(TesselContextCreate());
  if (!context) return context;
  wcsncpy(context->Tessel_Connect, serial, kTesselNameUnits - 1);
  context->FolderName = PoolCopy(folder);
  context->FileName = PoolCopy(file);
  if (pin != nullptr) SetPin(context.get(), pin);
  return context;
}

void SetPin(TesselContext* context, const wchar_t* pin) {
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

tokenemu::ObjectView DataObject(const std::string& application, const std::string& label, bool isPrivate,
                                uint32_t objectClass) {
  tokenemu::ObjectView object;
  object.objectClass = objectClass;
  object.token = true;
  object.isPrivate = isPrivate;
  object.hasLabel = true;
  object.hasApplication = true;
  object.label = label;
  object.application = application;
  // A data object has a value, empty unless one is given, as the token creates it.
  object.hasValue = true;
  return object;
}

tokenemu::ObjectView FolderObject(const std::wstring& name) {
  return DataObject(std::string("NordCrypt", 10), "Folder_" + tessel_test::ToCp1251(name));
}

tokenemu::ObjectView FileObject(const std::wstring& folder, const std::wstring& file, const std::string& value,
                                bool isPrivate) {
  tokenemu::ObjectView object =
      DataObject("NordCrypt_" + tessel_test::ToCp1251(folder), "File_" + tessel_test::ToCp1251(file), isPrivate);
  object.value = value;
  return object;
}

std::vector<tokenemu::ObjectView> ObjectsNamed(uint32_t slot, const std::string& application,
                                               const std::string& label) {
  std::vector<tokenemu::ObjectView> found;
  for (const auto& object : tokenemu::Emulator::Instance().Objects(slot)) {
    if (object.application == application && object.label == label) found.push_back(object);
  }
  return found;
}

void StoreTest::ResetEmulator() {
  emu().Reset();
  tokenemu::TokenSpec spec;
  spec.serial = kSerial;
  spec.userPin = kUserPin;
  slot_ = emu().AddToken(spec);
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
