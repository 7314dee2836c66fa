// RegisterKeyClass and RegisterValueClass on a test key of HKEY_LOCAL_MACHINE in both registry
// views of the prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "debuglogfile.h"
#include "debuglog.h"
#include "registerkey.h"
#include "runtimebinding.h"

namespace {

using tessel_test::DebugLogFile;

// The same key twice: as the full path RegisterKeyClass takes, and as the subkey below
// HKEY_LOCAL_MACHINE the direct API calls take.
const wchar_t kTestPath[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TesselToolTest";
const wchar_t kTestSubKey[] = L"SOFTWARE\\TesselToolTest";

// Any value other than REGISTER_KEY_VIEW_64 selects the 32-bit view.
REGSAM ViewFlag(int32_t view) { return view == REGISTER_KEY_VIEW_64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

bool KeyExists(const std::wstring& subKey, int32_t view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | ViewFlag(view), &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// RegCreateKeyExW also makes the missing parents, so one call builds a whole chain such as
// A\A2\A21; a failed ASSERT here leaves only this helper, not the test.
void MakeKey(const std::wstring& subKey, int32_t view) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewFlag(view), nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetString(const std::wstring& subKey, int32_t view, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewFlag(view), nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The size includes the terminator: "Tessel.dll", 10 characters, is written as 22 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Removes the test key with all its subkeys in one view; a missing SOFTWARE key or test key is
// ignored.
void RemoveTree(int32_t view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | ViewFlag(view), &key) == ERROR_SUCCESS) {
    RegDeleteTreeW(key, L"TesselToolTest");
    RegCloseKey(key);
  }
}

class RegisterKeyTest : public ::testing::Test {
 protected:
  // Both views are cleared first, so keys left by an earlier, interrupted run cannot decide a
  // test.
  void SetUp() override {
    RemoveTree(REGISTER_KEY_VIEW_32);
    RemoveTree(REGISTER_KEY_VIEW_64);
    ASSERT_TRUE(DebugLogFile::Create());
    tessel::DebugLogSetSkipCounter(0);
  }
  void TearDown() override {
    // One test replaces ProcAddress; restoring it here keeps the replacement from reaching later
    // tests.
    setup_binding::ProcAddress = &setup_binding::DefaultProcAddress;
    RemoveTree(REGISTER_KEY_VIEW_32);
    RemoveTree(REGISTER_KEY_VIEW_64);
    DebugLogFile::Remove();
  }
};

TEST_F(RegisterKeyTest, PathsOutsideTheMachineRootAreRefused) {
  // The key exists only in the 32-bit view, so the cases that open show that OpenKey without a
  // view reaches that view.
  MakeKey(kTestSubKey, REGISTER_KEY_VIEW_32);
  struct Case {
    const wchar_t* path;
    bool opens;
    const wchar_t* root;
    const wchar_t* sub;
  };
  // A lowercase root opens, repeated backslashes are dropped from the subkey, a root other than
  // HKEY_LOCAL_MACHINE is refused but still split into names, and a bare root leaves both names
  // empty.
  const Case cases[] = {
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TesselToolTest", true, L"HKEY_LOCAL_MACHINE", L"SOFTWARE\\TesselToolTest"},
      {L"hkey_local_machine\\SOFTWARE\\TesselToolTest", true, L"hkey_local_machine", L"SOFTWARE\\TesselToolTest"},
      {L"HKEY_LOCAL_MACHINE\\\\\\SOFTWARE\\TesselToolTest", true, L"HKEY_LOCAL_MACHINE", L"SOFTWARE\\TesselToolTest"},
      {L"HKEY_CURRENT_USER\\SOFTWARE", false, L"HKEY_CURRENT_USER", L"SOFTWARE"},
      {L"HKEY_LOCAL_MACHINE", false, L"", L""},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TesselToolTest\\Missing", false, L"HKEY_LOCAL_MACHINE",
       L"SOFTWARE\\TesselToolTest\\Missing"},
  };
  for (const auto& c : cases) {
    RegisterKeyClass key;
    EXPECT_EQ(key.OpenKey(c.path), c.opens) << testing::PrintToString(std::wstring(c.path));
    EXPECT_EQ(key.IsOpen(), c.opens);
    EXPECT_STREQ(key.GetRootKeyName(), c.root);
    EXPECT_STREQ(key.GetSubKeyName(), c.sub);
  }
  RegisterKeyClass key;
  // A null path and a create outside the machine root both fail.
  EXPECT_FALSE(key.OpenKey(nullptr));
  EXPECT_FALSE(key.CreateKey(L"HKEY_CURRENT_USER\\SOFTWARE\\TesselToolTest"));
}

TEST_F(RegisterKeyTest, EachViewReachesItsOwnKeys) {
  for (int32_t view : {REGISTER_KEY_VIEW_32, REGISTER_KEY_VIEW_64}) {
    SCOPED_TRACE(view);
    const int32_t other = view == REGISTER_KEY_VIEW_64 ? REGISTER_KEY_VIEW_32 : REGISTER_KEY_VIEW_64;
    RegisterKeyClass key;
    ASSERT_TRUE(key.CreateKey(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TesselToolTest\\Made", view));
    EXPECT_TRUE(key.IsOpen());
    EXPECT_TRUE(KeyExists(L"SOFTWARE\\TesselToolTest\\Made", view));
    EXPECT_FALSE(KeyExists(L"SOFTWARE\\TesselToolTest\\Made", other));
    // The failed open in the other view also closes the key that CreateKey left open.
    EXPECT_FALSE(key.OpenKey(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TesselToolTest\\Made", other));
    EXPECT_FALSE(key.IsOpen()) << "a failed open leaves no key open";
    RemoveTree(view);
  }
}

TEST_F(RegisterKeyTest, CreatingAnExistingKeyLeavesItsValues) {
  // A value is written before CreateKey runs, so a create that cleared the existing key would lose
  // it.
  SetString(kTestSubKey, REGISTER_KEY_VIEW_32, L"DLL", L"Tessel.dll");
  RegisterKeyClass key;
  ASSERT_TRUE(key.CreateKey(kTestPath));
  std::unique_ptr<RegisterValueClass> value(key.GetValue(L"DLL"));
  ASSERT_NE(value, nullptr);
  // SetString stored the terminator, so the data reads as a whole wide string.
  EXPECT_STREQ(reinterpret_cast<const wchar_t*>(value->Data), L"Tessel.dll");
}

TEST_F(RegisterKeyTest, ValuesAreWrittenAndFoundByNameInAnyCase) {
  RegisterKeyClass key;
  RegisterValueClass unwritten;
  // Refused while no key is open, and below, for a null value.
  EXPECT_FALSE(key.SetValue(&unwritten)) << "no key open";
  ASSERT_TRUE(key.CreateKey(kTestPath, REGISTER_KEY_VIEW_64));
  EXPECT_FALSE(key.SetValue(nullptr));

  struct Written {
    const wchar_t* name;
    uint32_t type;
    std::vector<unsigned char> data;
  };
  const std::wstring version = L"4.0.6";
  // "4.0.6" is five characters, and the sixth unit is its terminator: 12 bytes.
  const std::vector<unsigned char> versionBytes(reinterpret_cast<const unsigned char*>(version.c_str()),
                                                reinterpret_cast<const unsigned char*>(version.c_str() + 6));
  const Written values[] = {
      {L"Version", REG_SZ, versionBytes},
      {L"", REG_SZ, versionBytes},
      {L"Group", REG_DWORD, {1, 0, 0, 0}},
      {L"Blob", REG_BINARY, {0xDE, 0xAD, 0xBE, 0xEF, 0x01}},
  };
  for (const auto& v : values) {
    RegisterValueClass value;
    value.SetName(v.name);
    value.SetType(v.type);
    value.Data = new unsigned char[v.data.size()];
    std::copy(v.data.begin(), v.data.end(), value.Data);
    value.DataSize = static_cast<uint32_t>(v.data.size());
    EXPECT_TRUE(key.SetValue(&value)) << testing::PrintToString(std::wstring(v.name));
  }

  struct Lookup {
    const wchar_t* asked;
    const wchar_t* name;
    const wchar_t* typeName;
    size_t written;  // index into values
  };
  // Lookups ignore case, and the found value reports its name as written: "VERSION" finds
  // "Version".
  const Lookup lookups[] = {
      {L"version", L"Version", L"REG_SZ", 0},
      {L"VERSION", L"Version", L"REG_SZ", 0},
      {L"", L"", L"REG_SZ", 1},
      {L"group", L"Group", L"REG_DWORD", 2},
      {L"Blob", L"Blob", L"REG_BINARY", 3},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(l.asked)));
    std::unique_ptr<RegisterValueClass> found(key.GetValue(l.asked));
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->GetName(), l.name);
    EXPECT_STREQ(found->GetTypeName(), l.typeName);
    const auto& expected = values[l.written].data;
    // The size is checked fatally first, so the copy below never reads past the expected length.
    ASSERT_EQ(found->DataSize, expected.size());
    EXPECT_EQ(std::vector<unsigned char>(found->Data, found->Data + found->DataSize), expected);
  }
  EXPECT_EQ(key.GetValue(L"Missing"), nullptr);

  // The value went to the 64-bit view only.
  RegisterKeyClass in32;
  // Creating the key in the 32-bit view gives an empty key there, which proves the values went to
  // the 64-bit view only.
  ASSERT_TRUE(in32.CreateKey(kTestPath, REGISTER_KEY_VIEW_32));
  EXPECT_EQ(in32.GetValue(L"Version"), nullptr) << "a key without values";
}

TEST_F(RegisterKeyTest, GetValueNeedsAnOpenKey) {
  RegisterKeyClass key;
  EXPECT_EQ(key.GetValue(L"Version"), nullptr);
}

TEST(RegisterValueTest, TypeNamesFollowTheTable) {
  RegisterValueClass value;
  EXPECT_EQ(value.GetType(), 0u);
  EXPECT_STREQ(value.GetTypeName(), L"REG_NONE");
  EXPECT_EQ(value.Data, nullptr);
  EXPECT_EQ(value.DataSize, 0u);
  EXPECT_STREQ(value.GetName(), L"");
  const struct {
    uint32_t type;
    const wchar_t* name;
  } cases[] = {
      {1, L"REG_SZ"},        {2, L"REG_EXPAND_SZ"},        {3, L"REG_BINARY"}, {4, L"REG_DWORD"},
      {5, L"REG_DWORD_BIG_ENDIAN"}, {6, L"REG_LINK"},      {7, L"REG_MULTI_SZ"}, {8, L"Unknown"},
      {9, L"Unknown"},       {10, L"Unknown"},             {11, L"REG_QWORD"}, {12, L"Unknown"},
      {0, L"REG_NONE"},
  };
  for (const auto& c : cases) {
    value.SetType(c.type);
    EXPECT_EQ(value.GetType(), c.type);
    EXPECT_STREQ(value.GetTypeName(), c.name) << c.type;
  }
}

TEST_F(RegisterKeyTest, DeleteRemovesTheWholeTreeInTheViewAskedFor) {
  for (int32_t view : {REGISTER_KEY_VIEW_32, REGISTER_KEY_VIEW_64}) {
    SCOPED_TRACE(view);
    const int32_t other = view == REGISTER_KEY_VIEW_64 ? REGISTER_KEY_VIEW_32 : REGISTER_KEY_VIEW_64;
    // A fresh log for each view, so the count below covers only this deletion.
    DebugLogFile::Create();
    // Three subkeys with subkeys of their own, and the same tree in the other view.
    for (int32_t v : {REGISTER_KEY_VIEW_32, REGISTER_KEY_VIEW_64}) {
      // The four paths make eleven keys per view: TesselToolTest, A, A1, A2, A21, B, B1, C, C1,
      // C11 and C111, which gives the count of 11 finishes.
      for (const wchar_t* sub : {L"\\A\\A1", L"\\A\\A2\\A21", L"\\B\\B1", L"\\C\\C1\\C11\\C111"}) {
        MakeKey(std::wstring(kTestSubKey) + sub, v);
      }
    }
    RegisterKeyClass key;
    ASSERT_TRUE(key.OpenKey(kTestPath, view));
    ASSERT_TRUE(key.DeleteKey(kTestPath, view));
    EXPECT_FALSE(KeyExists(kTestSubKey, view));
    // The deepest key of the other view survives, so the deletion stayed in the view asked for.
    EXPECT_TRUE(KeyExists(std::wstring(kTestSubKey) + L"\\C\\C1\\C11\\C111", other));
    EXPECT_FALSE(key.IsOpen());
    EXPECT_TRUE(DebugLogFile::Contains(L" RegisterKeyClass::DeleteKey: start ..."));
    EXPECT_EQ(DebugLogFile::Count(L"RegisterKeyClass::DeleteKey: finish OK!"), 11u) << "the key and its ten subkeys";
    RemoveTree(other);
  }
}

// The 64-bit view is reached through RegDeleteKeyExW alone: a Windows without it keeps the
// keys, and the deletion says it failed.
TEST_F(RegisterKeyTest, WithoutRegDeleteKeyExTheDeletionInThe64BitViewFails) {
  MakeKey(std::wstring(kTestSubKey) + L"\\Sub", REGISTER_KEY_VIEW_64);
  MakeKey(std::wstring(kTestSubKey) + L"\\Sub", REGISTER_KEY_VIEW_32);
  // Hides only RegDeleteKeyExW and passes every other name on to GetProcAddress; TearDown restores
  // the default.
  setup_binding::ProcAddress = [](HMODULE module, const char* name) -> FARPROC {
    return std::string(name) == "RegDeleteKeyExW" ? nullptr : GetProcAddress(module, name);
  };
  RegisterKeyClass key;
  EXPECT_FALSE(key.DeleteKey(kTestPath, REGISTER_KEY_VIEW_64));
  EXPECT_TRUE(KeyExists(std::wstring(kTestSubKey) + L"\\Sub", REGISTER_KEY_VIEW_64));
  EXPECT_TRUE(DebugLogFile::Contains(L" RegisterKeyClass::DeleteKey: return: NULL == RegDeleteKeyExW"));
  EXPECT_TRUE(key.DeleteKey(kTestPath, REGISTER_KEY_VIEW_32)) << "the 32-bit view needs no such function";
  EXPECT_FALSE(KeyExists(kTestSubKey, REGISTER_KEY_VIEW_32));
}

TEST_F(RegisterKeyTest, FailedDeletionsSayWhy) {
  MakeKey(kTestSubKey, REGISTER_KEY_VIEW_32);
  struct Case {
    const char* name;
    const wchar_t* path;
    const wchar_t* trace;
  };
  // The root-only path ends in a backslash, so it opens but leaves no subkey name, and the
  // deletion stops before it touches any subkey.
  const Case cases[] = {
      {"no path", nullptr, L"return: NULL == prmKeyName"},
      {"missing key", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TesselToolTest\\Missing",
       L"return: false == this->OpenKey(prmKeyName, prmKeyType)"},
      {"outside the machine root", L"HKEY_CURRENT_USER\\Software", L"return: false == this->OpenKey(prmKeyName, prmKeyType)"},
      // The root opens as a key of its own; its subkeys must not go one by one.
      {"the root itself", L"HKEY_LOCAL_MACHINE\\", L"return: no sub key name"},
  };
  for (const auto& c : cases) {
    DebugLogFile::Create();
    RegisterKeyClass key;
    EXPECT_FALSE(key.DeleteKey(c.path)) << c.name;
    EXPECT_TRUE(DebugLogFile::Contains(std::wstring(L" RegisterKeyClass::DeleteKey: ") + c.trace)) << c.name;
    EXPECT_FALSE(key.IsOpen()) << c.name;
  }
  // Both the test key and a subkey of the machine's SOFTWARE key are still there, so none of the
  // refused cases deleted anything.
  EXPECT_TRUE(KeyExists(kTestSubKey, REGISTER_KEY_VIEW_32));
  EXPECT_TRUE(KeyExists(L"SOFTWARE\\Microsoft", REGISTER_KEY_VIEW_32));
}

}  // namespace
