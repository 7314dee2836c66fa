// Fixture of the emulator's tests: a private state file, an initialised module with no
// tokens, and small helpers that speak PKCS#11 through the module's function list.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "tokenemu_client.h"

namespace emu_test {

// The tests' own state file, apart from the default one other programs use.
constexpr wchar_t kStateFolder[] = L"C:\\TesselEmuTests";
constexpr wchar_t kStatePath[] = L"C:\\TesselEmuTests\\emu_test.state";

inline CK_FUNCTION_LIST* FunctionListOf(HMODULE module) {
  auto get = reinterpret_cast<CK_C_GetFunctionList>(
      reinterpret_cast<void*>(GetProcAddress(module, "C_GetFunctionList")));
  CK_FUNCTION_LIST* list = nullptr;
  if (!get || get(&list) != CKR_OK) return nullptr;
  return list;
}

struct DataObject {
  bool token = true;
  bool isPrivate = false;
  std::string application = "NordCrypt";
  std::string label = "Folder_c1";
};

class EmuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryW(kStateFolder, nullptr);
    SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kStatePath);
    emu_ = &tokenemu::Emulator::Instance();
    ASSERT_TRUE(emu_->ok()) << "emulator DLL not beside the test program";
    f_ = FunctionListOf(GetModuleHandleW(tokenemu::EmulatorFileName()));
    ASSERT_NE(f_, nullptr);
    f_->C_Finalize(nullptr);  // a test that failed half-way may have left it initialised
    emu_->Reset();
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
  }

  void TearDown() override {
    f_->C_Finalize(nullptr);
    emu_->Reset();
  }

 public:
  // Helpers are public so that tables of cases can call them.
  uint32_t AddToken(const tokenemu::TokenSetup& setup = tokenemu::TokenSetup()) {
    const uint32_t slot = emu_->AddToken(setup);
    EXPECT_NE(slot, 0u);
    return slot;
  }

  CK_SESSION_HANDLE Open(CK_SLOT_ID slot, bool readWrite = true) {
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(f_->C_OpenSession(slot, CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0), nullptr, nullptr, &s),
              CKR_OK);
    return s;
  }

  CK_RV Login(CK_SESSION_HANDLE s, const std::string& pin = "1234") {
    return f_->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
  }

  // The store's five-attribute template.
  CK_RV Create(CK_SESSION_HANDLE s, const DataObject& d, CK_OBJECT_HANDLE* h = nullptr) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL token = d.token ? CK_TRUE : CK_FALSE, priv = d.isPrivate ? CK_TRUE : CK_FALSE;
    CK_ATTRIBUTE t[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_TOKEN, &token, 1},
        {CKA_PRIVATE, &priv, 1},
        {CKA_APPLICATION, const_cast<char*>(d.application.data()), static_cast<CK_ULONG>(d.application.size())},
        {CKA_LABEL, const_cast<char*>(d.label.data()), static_cast<CK_ULONG>(d.label.size())},
    };
    CK_OBJECT_HANDLE ignored = 0;
    return f_->C_CreateObject(s, t, 5, h ? h : &ignored);
  }

  CK_RV SetValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, const std::string& value) {
    CK_ATTRIBUTE a = {CKA_VALUE, const_cast<char*>(value.data()), static_cast<CK_ULONG>(value.size())};
    return f_->C_SetAttributeValue(s, h, &a, 1);
  }

  // Reads one attribute with the two calls a caller makes; "<rv>" text on failure.
  std::string Attribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    CK_RV rv = f_->C_GetAttributeValue(s, h, &a, 1);
    if (rv != CKR_OK) return "<rv " + std::to_string(rv) + ">";
    std::string bytes(a.ulValueLen, '\0');
    a.pValue = bytes.empty() ? nullptr : &bytes[0];
    if (bytes.empty()) return bytes;
    rv = f_->C_GetAttributeValue(s, h, &a, 1);
    if (rv != CKR_OK) return "<rv " + std::to_string(rv) + ">";
    return bytes;
  }

  // Every data object the session can see, searched one handle per call as the store does; the
  // search is ended, so that the session can be searched again.
  std::vector<CK_OBJECT_HANDLE> FindData(CK_SESSION_HANDLE s) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL token = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &token, 1}};
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(f_->C_FindObjectsInit(s, t, 2), CKR_OK);
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG n = 0;
    while (f_->C_FindObjects(s, &h, 1, &n) == CKR_OK && n == 1) found.push_back(h);
    EXPECT_EQ(f_->C_FindObjectsFinal(s), CKR_OK);
    return found;
  }

  CK_TOKEN_INFO TokenInfo(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(f_->C_GetTokenInfo(slot, &info), CKR_OK);
    return info;
  }

  tokenemu::Emulator* emu_ = nullptr;
  CK_FUNCTION_LIST* f_ = nullptr;
};

}  // namespace emu_test
