// One registry key under HKEY_LOCAL_MACHINE, opened, created or deleted by its full path in
// the 32-bit or the 64-bit registry view, and one named value read from or written to it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "wstring.h"

// Registry views of RegisterKeyClass (prmKeyType): 2 is the 64-bit view, every other value
// the 32-bit view.
enum : int32_t {
  REGISTER_KEY_VIEW_32 = 1,
  REGISTER_KEY_VIEW_64 = 2,
};

class RegisterValueClass {
 public:
  RegisterValueClass();
  ~RegisterValueClass();
  RegisterValueClass(const RegisterValueClass&) = delete;
  RegisterValueClass& operator=(const RegisterValueClass&) = delete;

  const wchar_t* GetName() { return Name.Text(); }
  void SetName(const wchar_t* name) { Name = name; }
  uint32_t GetType() const { return Type; }
  // Sets the type and its name from the type-name table; the current type changes nothing.
  void SetType(uint32_t type);
  const wchar_t* GetTypeName() { return TypeName.Text(); }

  uint32_t Type;
  WString TypeName;
  // Filled by the writer before SetValue (an array of DataSize bytes, owned by this object), or
  // by GetValue.
  unsigned char* Data;
  uint32_t DataSize;
  WString Name;  // empty: the key's default value
};

class RegisterKeyClass {
 public:
  RegisterKeyClass();
  ~RegisterKeyClass();
  RegisterKeyClass(const RegisterKeyClass&) = delete;
  RegisterKeyClass& operator=(const RegisterKeyClass&) = delete;

  // Each closes a key left open by an earlier operation. A path is "HKEY_LOCAL_MACHINE\..."
  // (the root name in any letter case).
  bool OpenKey(const wchar_t* prmKeyName, int32_t prmKeyType);
  bool OpenKey(const wchar_t* prmKeyName) { return OpenKey(prmKeyName, REGISTER_KEY_VIEW_32); }
  bool CreateKey(const wchar_t* prmKeyName, int32_t prmKeyType);
  bool CreateKey(const wchar_t* prmKeyName) { return CreateKey(prmKeyName, REGISTER_KEY_VIEW_32); }
  // Deletes the key with all its subkeys, in the view asked for; false, with nothing deleted,
  // for the 64-bit view of a Windows without RegDeleteKeyExW.
  bool DeleteKey(const wchar_t* prmKeyName, int32_t prmKeyType);
  bool DeleteKey(const wchar_t* prmKeyName) { return DeleteKey(prmKeyName, REGISTER_KEY_VIEW_32); }

  bool SetValue(RegisterValueClass* value);
  // The value of that name (letter case ignored) as a new object the caller deletes, or NULL.
  RegisterValueClass* GetValue(const wchar_t* name);

  bool IsOpen() const { return hKey != nullptr; }
  const wchar_t* GetRootKeyName() { return RootKeyName.Text(); }
  const wchar_t* GetSubKeyName() { return SubKeyName.Text(); }

 private:
  // Forgets the last key and takes the new path; the access mask for the view, or 0 when the
  // path is refused.
  REGSAM TakePath(const wchar_t* prmKeyName, int32_t prmKeyType);
  void Close();

  WString RootKeyName;
  HKEY RootKey;
  WString SubKeyName;
  int32_t KeyType;
  HKEY hKey;
};
