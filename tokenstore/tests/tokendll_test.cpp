// The vendor library loader against the emulator in the program's folder, and the name it
// looks for.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>

#include <p11-kit/pkcs11.h>

#include "debuglogfile.h"
#include "storefixture.h"
#include "tesselstore.h"

namespace {

using tessel_test::DebugLogFile;

// The PKCS#11 return code for a library that is already initialised, as the emulator's journal
// records it.
constexpr uint32_t kCkrCryptokiAlreadyInitialized = 0x191;

class TokenDllTest : public store_test::StoreTest {
 protected:
  // Each test starts unloaded, with an empty journal and an empty log, so counts and log lines
  // come from the test alone.
  void SetUp() override {
    StoreTest::SetUp();
    TesselUnLoadTokenDll();
    emu().ClearJournal();
    ASSERT_TRUE(DebugLogFile::Create());
  }
};

// The emulator module's file name, which the loader is expected to find.
std::wstring VendorName() { return tokenemu::EmulatorFileName(); }

TEST_F(TokenDllTest, FirstLoadSearchesTheBareNameAndTheNextFindsItLoaded) {
  // Null and empty both mean that no name is given. The first call loads and initialises, and the
  // second finds the library loaded, so C_Initialize runs once.
  EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_OK);
  EXPECT_EQ(TesselLoadTokenDll(L""), TESSEL_LOAD_OK);
  EXPECT_EQ(Calls("C_Initialize"), 1u);
  const std::wstring log = DebugLogFile::Text();
  EXPECT_NE(log.find(L" TesselDll: TesselLoadTokenDll: \n"), std::wstring::npos) << log;
  // Attempt (1) uses the bare name that GetPathToTokenDll produced.
  EXPECT_NE(log.find(L" TesselDll: GetPathToTokenDll: " + VendorName() + L"\n"), std::wstring::npos) << log;
  EXPECT_NE(log.find(L" TesselDll: TesselLoadTokenDll: (1) try load from  \"" + VendorName() + L"\"ok"),
            std::wstring::npos)
      << log;
  EXPECT_NE(log.find(L" TesselDll: TesselLoadTokenDll: ok, already loaded"), std::wstring::npos) << log;
}

TEST_F(TokenDllTest, GivenNameIsAttemptTwo) {
  // A name given by the caller is tried as attempt (2).
  EXPECT_EQ(TesselLoadTokenDll(VendorName().c_str()), TESSEL_LOAD_OK);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselDll: TesselLoadTokenDll: (2) try load from  \"" + VendorName() + L"\"ok"))
      << testing::PrintToString(DebugLogFile::Text());
}

TEST_F(TokenDllTest, UnloadFinalisesWhatItInitialised) {
  ASSERT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_OK);
  // Unloading calls C_Finalize once, because this loader did the initialising.
  EXPECT_EQ(TesselUnLoadTokenDll(), 0);
  EXPECT_EQ(Calls("C_Finalize"), 1u);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselUnLoadTokenDll: ... Ok"));
  // Nothing bound any more: a second unload calls nothing.
  EXPECT_EQ(TesselUnLoadTokenDll(), 0);
  EXPECT_EQ(Calls("C_Finalize"), 1u);
}

// A failed C_Initialize is tried again at the next load instead of leaving the library bound
// but uninitialised.
TEST_F(TokenDllTest, FailedInitializeIsRetriedAtTheNextLoad) {
  emu().SetFault(tokenemu::Fault::InitializeFails, 0x6 /* CKR_FUNCTION_FAILED */);
  EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_INITIALIZE_FAILED);
  EXPECT_TRUE(DebugLogFile::Contains(L"\"error, Call C_Initialize failed!"));
  // The second load also fails: the module stays bound and only C_Initialize is tried again.
  EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_INITIALIZE_FAILED);

  TesselTokenInfo* head = nullptr;
  // Listing needs an initialised library, so it fails and leaves head null.
  EXPECT_EQ(TesselGetTokensInfo(&head, 0, nullptr), TESSEL_FAILURE);
  EXPECT_EQ(head, nullptr);
  EXPECT_TRUE(DebugLogFile::Contains(L" ... error, couldn't load token dll"));

  emu().ClearFaults();
  ASSERT_TRUE(DebugLogFile::Create());
  EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_OK);
  EXPECT_FALSE(DebugLogFile::Contains(L"already loaded"));
  // Four calls: the two failed loads, the load attempted inside TesselGetTokensInfo, and the one
  // that succeeds.
  EXPECT_EQ(Calls("C_Initialize"), 4u);
  // No slot list was requested, so the failed listing never reached the token.
  EXPECT_EQ(Calls("C_GetSlotList"), 0u);
  // The module was loaded once; only the initialisation was repeated.
  EXPECT_FALSE(DebugLogFile::Contains(L"try load from"));
}

// Another module of the process initialised the library: it counts as initialised, and it is
// that module's to finalise.
TEST_F(TokenDllTest, LibraryInitialisedElsewhereIsUsedButNotFinalised) {
  // The emulator is already loaded in the process, so its handle is found without loading it
  // again.
  HMODULE module = GetModuleHandleW(tokenemu::EmulatorFileName());
  ASSERT_NE(module, nullptr);
  auto getFunctionList =
      reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<void*>(GetProcAddress(module, "C_GetFunctionList")));
  ASSERT_NE(getFunctionList, nullptr);
  CK_FUNCTION_LIST_PTR other = nullptr;
  ASSERT_EQ(getFunctionList(&other), CKR_OK);
  // Initialises the library through a separate function list, as another module of the process
  // would.
  ASSERT_EQ(other->C_Initialize(nullptr), CKR_OK);

  EXPECT_EQ(TesselLoadTokenDll(nullptr), TESSEL_LOAD_OK);
  // The loader's own C_Initialize must have answered already-initialised, and the load still
  // counts as OK.
  ASSERT_EQ(emu().Journal().back().rv, kCkrCryptokiAlreadyInitialized);
  TesselTokenInfo* head = nullptr;
  EXPECT_EQ(TesselGetTokensInfo(&head, 1, nullptr), TESSEL_OK);
  EXPECT_NE(head, nullptr);
  TesselClearTokensInfo(&head);
  EXPECT_EQ(TesselUnLoadTokenDll(), 0);
  // No C_Finalize from the loader; the other caller finalises below.
  EXPECT_EQ(Calls("C_Finalize"), 0u);
  other->C_Finalize(nullptr);
}

TEST(GetPathToTokenDllTest, AppendsTheNameWhenItFits) {
  const std::wstring name = tokenemu::EmulatorFileName();
  // Room for the four-character start "D:\x", the name and a terminator; a 12-character name would
  // give 17.
  const int32_t exact = static_cast<int32_t>(4 + name.size() + 1);
  const struct {
    const char* label;
    std::wstring start;
    int32_t size;
    bool fits;
  } cases[] = {
      {"empty buffer of 260", L"", 260, true},
      {"after a folder", L"C:\\", 260, true},
      {"exactly the room needed", L"D:\\x", exact, true},
      {"one character short", L"D:\\x", exact - 1, false},
      {"size zero", L"", 0, false},
      {"negative size", L"", -5, false},
  };
  for (const auto& c : cases) {
    wchar_t buffer[300];
    // The '#' fill shows any unit written beyond the terminator.
    std::wmemset(buffer, L'#', 300);
    std::wmemcpy(buffer, c.start.c_str(), c.start.size() + 1);
    const int32_t result = GetPathToTokenDll(buffer, c.size);
    if (c.fits) {
      EXPECT_EQ(result, 0) << c.label;
      EXPECT_EQ(std::wstring(buffer), c.start + name) << c.label;
      EXPECT_EQ(buffer[c.start.size() + name.size() + 1], L'#') << c.label << ": written past the name";
    } else {
      EXPECT_NE(result, 0) << c.label;
      EXPECT_EQ(std::wstring(buffer), c.start) << c.label << ": the buffer changed";
      EXPECT_EQ(buffer[c.start.size() + 1], L'#') << c.label;
    }
  }
  // A null buffer returns 0.
  EXPECT_EQ(GetPathToTokenDll(nullptr, 260), 0);
}

TEST(GetPathToTokenDllTest, UnterminatedBufferIsLeftAlone) {
  wchar_t buffer[8];
  std::wmemset(buffer, L'#', 8);
  // Eight '#' and no terminator within the given size: the call must refuse and write nothing.
  EXPECT_NE(GetPathToTokenDll(buffer, 8), 0);
  for (wchar_t c : buffer) EXPECT_EQ(c, L'#');
}

}  // namespace
