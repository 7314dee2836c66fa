/*
 * Opens, creates and deletes a key by its full path in the view asked for, and reads and writes
 * its values. OpenKey, CreateKey and DeleteKey all start with TakePath, which closes any key held,
 * splits the path into root and subkey and picks the access mask for the view. hKey then holds the
 * open key until Close or the next operation. DeleteKey works depth first, recursing through a
 * fresh RegisterKeyClass for each child. GetValue fills one heap object that the caller then owns.
 */
#include "registerkey.h"

#include <cwchar>

#include "debuglog.h"
#include "runtimebinding.h"
#include "tokenstore_internal.h"

namespace {

// Sizes are in wchar_t units. A subkey name that does not fit ends DeleteKey's enumeration;
// GetValue skips a value whose name does not fit.
constexpr DWORD kClassUnits = 260;
constexpr DWORD kSubKeyNameUnits = 260;
constexpr DWORD kValueNameUnits = 1024;

void TraceDelete(const wchar_t* text) { tessel::TraceLine(L"RegisterKeyClass::DeleteKey", text); }

const wchar_t* TypeNameOf(uint32_t type) {
  switch (type) {
    case REG_NONE: return L"REG_NONE";
    case REG_SZ: return L"REG_SZ";
    case REG_EXPAND_SZ: return L"REG_EXPAND_SZ";
    case REG_BINARY: return L"REG_BINARY";
    case REG_DWORD: return L"REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return L"REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return L"REG_LINK";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ";
    case REG_QWORD: return L"REG_QWORD";
    default: return L"Unknown";
  }
}

// The deletion in the 32-bit view names no view. The tool is a 32-bit program, so it deletes in
// the 32-bit view, where the key was opened; its x64 build (which the tests run) names that
// view, to act on the same keys.
LONG DeleteIn32BitView(HKEY root, const wchar_t* subKey) {
#ifdef _WIN64
  return RegDeleteKeyExW(root, subKey, KEY_WOW64_32KEY, 0);
#else
  return RegDeleteKeyW(root, subKey);
#endif
}

}  // namespace

RegisterValueClass::RegisterValueClass() : Type(REG_NONE), TypeName(L"REG_NONE"), Data(nullptr), DataSize(0) {}

RegisterValueClass::~RegisterValueClass() { delete[] Data; }

void RegisterValueClass::SetType(uint32_t type) {
  // The early return rebuilds TypeName only when the type changes; the constructor's REG_NONE pair
  // keeps the type and its name in step.
  if (type == Type) return;
  Type = type;
  TypeName = TypeNameOf(type);
}

RegisterKeyClass::RegisterKeyClass() : RootKey(nullptr), KeyType(REGISTER_KEY_VIEW_32), hKey(nullptr) {}

RegisterKeyClass::~RegisterKeyClass() { Close(); }

void RegisterKeyClass::Close() {
  if (hKey != nullptr) {
    RegCloseKey(hKey);
    hKey = nullptr;
  }
}

REGSAM RegisterKeyClass::TakePath(const wchar_t* prmKeyName, int32_t prmKeyType) {
  Close();
  // Every field is reset before the path is checked, so a refused path leaves no root, no names
  // and no open key.
  RootKey = nullptr;
  RootKeyName = L"";
  SubKeyName = L"";
  KeyType = prmKeyType;
  if (prmKeyName == nullptr) return 0;
  const wchar_t* backslash = wcschr(prmKeyName, L'\\');
  if (backslash == nullptr) return 0;
  const WString path(prmKeyName);
  RootKeyName.AppendBefore(path, L'\\', 1);
  const wchar_t* rest = backslash;
  while (*rest == L'\\') ++rest;
  SubKeyName = rest;
  // Any other root is refused with 0, so only keys under HKEY_LOCAL_MACHINE are touched.
  if (_wcsicmp(RootKeyName.Text(), L"HKEY_LOCAL_MACHINE") != 0) return 0;
  RootKey = HKEY_LOCAL_MACHINE;
  // KEY_WOW64_64KEY is used only for REGISTER_KEY_VIEW_64; any other number gets KEY_WOW64_32KEY.
  return KEY_READ | KEY_WRITE | (prmKeyType == REGISTER_KEY_VIEW_64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
}

bool RegisterKeyClass::OpenKey(const wchar_t* prmKeyName, int32_t prmKeyType) {
  const REGSAM access = TakePath(prmKeyName, prmKeyType);
  if (access == 0) return false;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(RootKey, SubKeyName.Text(), 0, access, &opened) != ERROR_SUCCESS) return false;
  hKey = opened;
  return true;
}

bool RegisterKeyClass::CreateKey(const wchar_t* prmKeyName, int32_t prmKeyType) {
  const REGSAM access = TakePath(prmKeyName, prmKeyType);
  if (access == 0) return false;
  HKEY created = nullptr;
  if (RegCreateKeyExW(RootKey, SubKeyName.Text(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &created,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  hKey = created;
  return true;
}

bool RegisterKeyClass::DeleteKey(const wchar_t* prmKeyName, int32_t prmKeyType) {
  TraceDelete(L"start ...");
  KeyType = prmKeyType;
  // The 64-bit view is reached only through RegDeleteKeyExW, which not every Windows has; without
  // it nothing is deleted there (and nothing is reported deleted).
  setup_binding::RegDeleteKeyExFunction deleteInView = nullptr;
  if (prmKeyType == REGISTER_KEY_VIEW_64) {
    // Looked up before any key is opened, so a missing export returns false with nothing opened or
    // deleted.
    deleteInView = setup_binding::Bind<setup_binding::RegDeleteKeyExFunction>(L"advapi32", "RegDeleteKeyExW");
    if (deleteInView == nullptr) {
      TraceDelete(L"return: NULL == RegDeleteKeyExW");
      return false;
    }
  }
  if (prmKeyName == nullptr) {
    TraceDelete(L"return: NULL == prmKeyName");
    return false;
  }
  if (!OpenKey(prmKeyName, prmKeyType)) {
    TraceDelete(L"return: false == this->OpenKey(prmKeyName, prmKeyType)");
    return false;
  }
  // "HKEY_LOCAL_MACHINE\" opens the root itself: its subkeys would all go before the root's own
  // deletion failed.
  if (SubKeyName.IsEmpty()) {
    Close();
    TraceDelete(L"return: no sub key name");
    return false;
  }
  wchar_t className[kClassUnits];
  DWORD classUnits = kClassUnits;
  if (RegQueryInfoKeyW(hKey, className, &classUnits, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    TraceDelete(L"return: ERROR_SUCCESS != retCode");
    return false;
  }
  // Always enumerates index 0, because each deleted child shifts the rest down; with children A
  // and B, A goes first and B then becomes index 0. The loop ends when none are left. A child that
  // cannot be deleted ends everything with false, and the children deleted before it stay deleted.
  for (;;) {
    wchar_t name[kSubKeyNameUnits];
    DWORD nameUnits = kSubKeyNameUnits;
    if (RegEnumKeyExW(hKey, 0, name, &nameUnits, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    WString KeyNameForDelete(prmKeyName);
    KeyNameForDelete += L"\\";
    KeyNameForDelete += name;
    // Each child gets its own object, so the recursive TakePath cannot close this key's handle,
    // which the enumeration still uses.
    RegisterKeyClass KeyForDelete;
    if (!KeyForDelete.DeleteKey(KeyNameForDelete.Text(), prmKeyType)) {
      TraceDelete(L"return: KeyForDelete.DeleteKey(KeyNameForDelete.Text, prmKeyType) == false");
      return false;
    }
  }
  Close();
  const LONG deleted = deleteInView != nullptr ? deleteInView(RootKey, SubKeyName.Text(), KEY_WOW64_64KEY, 0)
                                               : DeleteIn32BitView(RootKey, SubKeyName.Text());
  if (deleted != ERROR_SUCCESS) {
    TraceDelete(L"return: RegDeleteKey != ERROR_SUCCESS");
    return false;
  }
  TraceDelete(L"finish OK!");
  return true;
}

bool RegisterKeyClass::SetValue(RegisterValueClass* value) {
  if (hKey == nullptr || value == nullptr) return false;
  // Null data is accepted only with size 0, which writes an empty value of the given type.
  if (value->Data == nullptr && value->DataSize != 0) return false;
  return RegSetValueExW(hKey, value->Name.Text(), 0, value->Type, value->Data, value->DataSize) == ERROR_SUCCESS;
}

RegisterValueClass* RegisterKeyClass::GetValue(const wchar_t* name) {
  if (hKey == nullptr || name == nullptr) return nullptr;
  wchar_t className[kClassUnits];
  DWORD classUnits = kClassUnits;
  DWORD valueCount = 0;
  DWORD longestData = 0;
  if (RegQueryInfoKeyW(hKey, className, &classUnits, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr,
                       &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  RegisterValueClass* value = new RegisterValueClass;
  // The buffer is one byte longer than the longest data size reported and starts zeroed, so every
  // value fits the same buffer.
  const DWORD capacity = longestData + 1;
  value->Data = new unsigned char[capacity]();
  for (DWORD i = 0; i < valueCount; ++i) {
    wchar_t valueName[kValueNameUnits];
    DWORD nameUnits = kValueNameUnits;
    DWORD type = 0;
    // dataSize and nameUnits are reset on each round because RegEnumValueW overwrites them with
    // the sizes it read.
    DWORD dataSize = capacity;
    if (RegEnumValueW(hKey, i, valueName, &nameUnits, nullptr, &type, value->Data, &dataSize) != ERROR_SUCCESS) {
      continue;
    }
    value->DataSize = dataSize;
    value->Name = valueName;
    value->SetType(type);
    // The first name that matches, ignoring letter case, wins; entries that failed to enumerate
    // are skipped rather than compared.
    if (_wcsicmp(name, value->Name.Text()) == 0) return value;
  }
  delete value;
  return nullptr;
}
