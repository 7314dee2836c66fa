/*
 * Builds, inspects and removes a fake host installation on Windows for tests. Install first calls
 * Clear, then writes the host's values under HKEY_LOCAL_MACHINE in the 32-bit and 64-bit registry
 * views, and places a support library for each view: a copy from beside this program when the
 * architecture matches, otherwise a header-only PE stub. The Setup presets choose which views
 * carry the host and where the library is registered and placed. Snapshot renders the keys,
 * folders and files that Clear removes as sorted text, so that two states can be compared.
 * MakePackage assembles a folder holding the tool and the package libraries, stubbing any that no
 * source folder has.
 */
#include "fakehost.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "testfiles.h"

namespace fake_host {
namespace {

const wchar_t kRootKey[] = L"SOFTWARE\\Nord Crypt";
const wchar_t kSettingsKey[] = L"SOFTWARE\\Nord Crypt\\Settings";
const wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion";
const wchar_t kReaderName[] = L"Tessel.dll";
const wchar_t kToolImportedLibrary[] = L"HalvardTessel4200FlexCSP11.dll";

const wchar_t* ViewTag(View view) { return view == View::X64 ? L"x64" : L"x86"; }

// Creates the key if needed; with a null name only the key is made, and an empty name writes the
// key's default value. The size counts the terminating NUL: "abc" is 4 units, which is 8 bytes.
bool SetString(View view, const std::wstring& subKey, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewFlag(view), nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = true;
  if (name != nullptr) {
    ok = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

// Removes the whole host tree in one view. A missing tree or a failed delete is not reported.
void DeleteTree(View view) {
  HKEY software = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | ViewFlag(view), &software) == ERROR_SUCCESS) {
    RegDeleteTreeW(software, L"Nord Crypt");
    RegCloseKey(software);
  }
}

// For example, C:\a\b.dll gives C:\a, while a path without a backslash gives an empty folder.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool PlaceLibrary(const ViewSetup& view, const std::wstring& source, std::wstring* error) {
  if (view.library == Arch::None) return true;
  // When set, placedAt overrides the registered path as the file's location, so the registry can
  // name one folder while the file sits in another.
  const std::wstring target = view.placedAt.empty() ? view.supportPath : view.placedAt;
  if (target.empty()) return true;
  if (!tessel_test::CreateDirectories(FolderOf(target))) {
    if (error) *error = L"cannot make the folder of " + target;
    return false;
  }
  // An empty source means there is nothing suitable to copy, so a stub of the view's architecture
  // is written. CopyFileW with FALSE overwrites an existing file.
  const bool placed = source.empty() ? WritePeStub(target, view.library) : CopyFileW(source.c_str(), target.c_str(), FALSE);
  if (!placed && error) *error = L"cannot place " + target;
  return placed;
}

bool InstallView(View view, const ViewSetup& setup, std::wstring* error) {
  const std::wstring current = kCurrentVersionKey;
  bool ok = true;
  // Each write runs only while every earlier one succeeded, so the first failure skips the rest of
  // this view.
  if (!setup.version.empty()) ok = ok && SetString(view, kSettingsKey, L"Version", setup.version);
  if (!setup.supportPath.empty()) {
    ok = ok && SetString(view, current + L"\\AppPath\\ncsuprt.dll", L"", setup.supportPath);
  }
  // Each key with an entry of the host's own, which the tool must leave alone.
  if (setup.keyCarriers) ok = ok && SetString(view, current + L"\\KeyCarriers\\HDIMAGE", L"DLL", L"ncsuprt.dll");
  if (setup.keyDevices) ok = ok && SetString(view, current + L"\\KeyDevices\\HDIMAGE", L"DLL", L"ncsuprt.dll");
  if (!ok && error) *error = std::wstring(L"cannot write the host's registry values in the ") + ViewTag(view) + L" view";
  return ok;
}

// Renders a value for snapshots. Strings are cut at their first NUL, but the byte size is shown
// too, so a missing or extra terminator still shows; L"ab" with its terminator prints REG_SZ "ab"
// (6 bytes). A REG_DWORD that is not 4 bytes long falls through to the type-and-size form.
std::wstring ValueText(DWORD type, const std::vector<BYTE>& data) {
  wchar_t number[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
      std::swprintf(number, 32, L"%u bytes", static_cast<unsigned>(data.size()));
      return std::wstring(type == REG_SZ ? L"REG_SZ" : L"REG_EXPAND_SZ") + L" \"" +
             text.substr(0, text.find(L'\0')) + L"\" (" + number + L")";
    }
    case REG_DWORD:
      if (data.size() == 4) {
        // The bytes are joined little-endian, e.g. 01 00 00 00 gives 1.
        std::swprintf(number, 32, L"%lu", static_cast<unsigned long>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                                                     (static_cast<DWORD>(data[3]) << 24)));
        return std::wstring(L"REG_DWORD ") + number;
      }
      break;
    default:
      break;
  }
  std::swprintf(number, 32, L"type %lu, %u bytes", static_cast<unsigned long>(type), static_cast<unsigned>(data.size()));
  return number;
}

// A key that cannot be opened adds nothing. Values and subkeys are sorted before output so the
// text does not depend on enumeration order, and subkeys follow depth first, each under its own
// header line.
void SnapshotKey(View view, const std::wstring& subKey, std::wstring* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | ViewFlag(view), &key) != ERROR_SUCCESS) return;
  *out += std::wstring(L"[") + ViewTag(view) + L"] " + subKey + L"\n";
  std::vector<std::wstring> values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[1024];
    DWORD nameUnits = 1024;
    DWORD type = 0;
    DWORD size = 0;
    // The first call only learns the data size. The name length is reset before the second call
    // because the first overwrote it with the name's length.
    if (RegEnumValueW(key, i, name, &nameUnits, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    nameUnits = 1024;
    RegEnumValueW(key, i, name, &nameUnits, nullptr, &type, data.data(), &size);
    data.resize(size);
    values.push_back(std::wstring(L"    ") + (name[0] ? name : L"(default)") + L" = " + ValueText(type, data) + L"\n");
  }
  std::sort(values.begin(), values.end());
  for (const auto& line : values) *out += line;
  std::vector<std::wstring> children;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // 256 units hold the longest key name the registry allows, 255 characters plus the terminator.
    DWORD units = 256;
    if (RegEnumKeyExW(key, i, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.push_back(name);
  }
  RegCloseKey(key);
  std::sort(children.begin(), children.end());
  for (const auto& child : children) SnapshotKey(view, subKey + L"\\" + child, out);
}

void SnapshotFile(const std::wstring& path, std::wstring* out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A missing file adds nothing. Only the low 32 bits of the size are printed.
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return;
  wchar_t size[32];
  std::swprintf(size, 32, L"%lu bytes", static_cast<unsigned long>(data.nFileSizeLow));
  *out += L"file " + path + L" (" + size + L")\n";
}

// Lists only the folder's direct entries, sorted by name, each through SnapshotFile.
void SnapshotFolder(const std::wstring& folder, std::wstring* out) {
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  *out += L"folder " + folder + L"\n";
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) SnapshotFile(folder + L"\\" + name, out);
}

}  // namespace

ViewSetup HostView(View view, const std::wstring& version) {
  ViewSetup setup;
  setup.version = version;
  setup.supportPath = std::wstring(view == View::X64 ? kX64Folder : kX86Folder) + L"\\" + kSupportLibraryName;
  setup.library = view == View::X64 ? Arch::X64 : Arch::X86;
  return setup;
}

// Only the two key flags are turned off here; every other field stays as ViewSetup initializes it.
ViewSetup NoHostView() {
  ViewSetup setup;
  setup.keyCarriers = false;
  setup.keyDevices = false;
  return setup;
}

Setup BothViews(const std::wstring& version) {
  Setup setup;
  setup.x86 = HostView(View::X86, version);
  setup.x64 = HostView(View::X64, version);
  return setup;
}

Setup X86ViewOnly(const std::wstring& version) {
  Setup setup;
  setup.x86 = HostView(View::X86, version);
  setup.x64 = NoHostView();
  return setup;
}

Setup X64ViewOnly(const std::wstring& version) {
  Setup setup;
  setup.x86 = NoHostView();
  setup.x64 = HostView(View::X64, version);
  return setup;
}

Setup SystemFolderLayout(const std::wstring& version) {
  Setup setup = BothViews(version);
  // As each host registers it: a 32-bit program names the system folder, too.
  const std::wstring registered = std::wstring(L"C:\\Windows\\system32\\") + kSupportLibraryName;
  setup.x86.supportPath = registered;
  // The 32-bit view's file goes to the WOW64 system folder, which file system redirection shows to
  // 32-bit programs as system32.
  setup.x86.placedAt = std::wstring(kWow64SystemFolder) + L"\\" + kSupportLibraryName;
  setup.x64.supportPath = registered;
  setup.x64.placedAt = std::wstring(kSystemFolder) + L"\\" + kSupportLibraryName;
  return setup;
}

// A real library is used only when its architecture matches this program's bitness and the file
// lies beside the program. For example, a 64-bit build asked for Arch::X86 gets an empty path, so
// PlaceLibrary writes a stub.
std::wstring SupportLibrarySource(Arch arch) {
  const bool program64 = sizeof(void*) == 8;
  if ((arch == Arch::X64) != program64 || arch == Arch::None) return std::wstring();
  const std::wstring beside = tessel_test::ProgramFolder() + L"\\" + kSupportLibraryName;
  return tessel_test::FileExists(beside) ? beside : std::wstring();
}

bool Install(const Setup& setup, std::wstring* error) {
  if (!Clear()) {
    if (error) *error = L"cannot clear an earlier fake host";
    return false;
  }
  // A support path given in the Setup takes precedence over the one found beside the program.
  const std::wstring x86Source = setup.x86Support.empty() ? SupportLibrarySource(Arch::X86) : setup.x86Support;
  const std::wstring x64Source = setup.x64Support.empty() ? SupportLibrarySource(Arch::X64) : setup.x64Support;
  const auto sourceFor = [&](Arch arch) { return arch == Arch::X64 ? x64Source : x86Source; };
  // Registry values for both views are written before any file is placed. The chain stops at the
  // first failure and leaves in place whatever was done so far.
  return InstallView(View::X86, setup.x86, error) && InstallView(View::X64, setup.x64, error) &&
         PlaceLibrary(setup.x86, sourceFor(setup.x86.library), error) &&
         PlaceLibrary(setup.x64, sourceFor(setup.x64.library), error);
}

std::wstring CommonAppDataFolder() {
  wchar_t folder[MAX_PATH] = {};
  // A failed lookup yields an empty folder, so paths built from it begin with a backslash.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
  return folder;
}

bool Clear() {
  DeleteTree(View::X86);
  DeleteTree(View::X64);
  // Because ok is written last in each later expression, those deletes run even after a failure.
  // Here, a failed first folder delete skips the second.
  bool ok = tessel_test::DeletePath(kX64Folder) && tessel_test::DeletePath(kX86Folder);
  for (const wchar_t* folder : {kSystemFolder, kWow64SystemFolder}) {
    for (const wchar_t* name : {kSupportLibraryName, kReaderName}) {
      ok = tessel_test::DeletePath(std::wstring(folder) + L"\\" + name) && ok;
    }
  }
  const std::wstring common = CommonAppDataFolder();
  for (const PackageFile& file : PackageFiles()) {
    // Only package files whose names start with the prefix tested here are removed from the common
    // application data folder.
    if (std::wstring(file.name).rfind(L"Halvard", 0) == 0) ok = tessel_test::DeletePath(common + L"\\" + file.name) && ok;
  }
  return ok;
}

// Covers the same registry tree, folders and files that Clear removes.
std::wstring Snapshot() {
  std::wstring out;
  SnapshotKey(View::X86, kRootKey, &out);
  SnapshotKey(View::X64, kRootKey, &out);
  SnapshotFolder(kX86Folder, &out);
  SnapshotFolder(kX64Folder, &out);
  for (const wchar_t* folder : {kSystemFolder, kWow64SystemFolder}) {
    for (const wchar_t* name : {kSupportLibraryName, kReaderName}) SnapshotFile(std::wstring(folder) + L"\\" + name, &out);
  }
  const std::wstring common = CommonAppDataFolder();
  for (const PackageFile& file : PackageFiles()) SnapshotFile(common + L"\\" + file.name, &out);
  return out;
}

// Writes 512 bytes that are zero except for the header fields set below. That is enough to show
// the architecture to anything that reads the headers, with no code or sections.
bool WritePeStub(const std::wstring& path, Arch arch) {
  if (arch == Arch::None) return false;
  const bool x64 = arch == Arch::X64;
  std::vector<unsigned char> image(512, 0);
  // Stores a 16-bit value little-endian at the given offset.
  const auto put16 = [&](size_t at, unsigned value) {
    image[at] = static_cast<unsigned char>(value);
    image[at + 1] = static_cast<unsigned char>(value >> 8);
  };
  constexpr size_t kPeHeader = 0x80;
  put16(0, 0x5A4D);          // "MZ"
  put16(60, kPeHeader);      // e_lfanew
  put16(kPeHeader, 0x4550);  // "PE\0\0"
  put16(kPeHeader + 4, x64 ? 0x8664 : 0x014C);  // machine
  put16(kPeHeader + 20, x64 ? 0xF0 : 0xE0);     // size of the optional header
  put16(kPeHeader + 22, 0x2102);                // executable image, 32-bit words, DLL
  put16(kPeHeader + 24, x64 ? 0x20B : 0x10B);   // optional header magic: PE32+ or PE32
  return tessel_test::WriteFileBytes(path, image.data(), image.size());
}

const std::vector<PackageFile>& PackageFiles() {
  // Built once, on first use. Each entry's architecture picks the stub that is written when no
  // source folder has the file.
  static const std::vector<PackageFile> files = {
      {L"Tessel40Win32.dll", Arch::X86},
      {L"Tessel36Win32.dll", Arch::X86},
      {L"Tessel40x64.dll", Arch::X64},
      {L"Tessel36x64.dll", Arch::X64},
      {L"HalvardTessel4200FlexCSP11Win32.dll", Arch::X86},
      {L"HalvardTessel4200FlexCSP11x64.dll", Arch::X64},
  };
  return files;
}

bool MakePackage(const std::wstring& folder, const std::wstring& tool, const std::vector<std::wstring>& sources,
                 bool stubMissing, std::vector<std::wstring>* stubbed, std::wstring* error) {
  // Records the reason and returns false, so each failure below is a single return statement.
  const auto fail = [error](const std::wstring& why) {
    if (error) *error = why;
    return false;
  };
  if (!tessel_test::CreateDirectories(folder)) return fail(L"cannot make " + folder);
  const size_t slash = tool.find_last_of(L'\\');
  const std::wstring toolName = slash == std::wstring::npos ? tool : tool.substr(slash + 1);
  // An empty tool path skips the copy. The tool keeps its own file name inside the package.
  if (!tool.empty() && !CopyFileW(tool.c_str(), (folder + L"\\" + toolName).c_str(), FALSE)) {
    return fail(L"cannot copy " + tool);
  }
  for (const PackageFile& file : PackageFiles()) {
    const std::wstring target = folder + L"\\" + file.name;
    bool placed = false;
    // The first source folder that holds the file wins, and later folders are not looked at.
    for (const std::wstring& source : sources) {
      const std::wstring path = source + L"\\" + file.name;
      if (tessel_test::FileExists(path)) {
        if (!CopyFileW(path.c_str(), target.c_str(), FALSE)) return fail(L"cannot copy " + path);
        placed = true;
        break;
      }
    }
    if (placed) continue;
    if (!stubMissing) return fail(std::wstring(L"no source folder has ") + file.name);
    if (!WritePeStub(target, file.arch)) return fail(L"cannot write " + target);
    if (stubbed) stubbed->push_back(file.name);
  }
  // The vendor's auxiliary library, which the tool imports, is not installed, but the tool needs
  // it beside it to start: the one beside the tool (of the tool's architecture) comes first.
  std::vector<std::wstring> auxSources;
  if (!tool.empty() && slash != std::wstring::npos) auxSources.push_back(tool.substr(0, slash));
  auxSources.insert(auxSources.end(), sources.begin(), sources.end());
  // If no folder holds the auxiliary library, nothing is copied and the package still counts as
  // made.
  for (const std::wstring& source : auxSources) {
    const std::wstring path = source + L"\\" + kToolImportedLibrary;
    if (tessel_test::FileExists(path)) {
      if (!CopyFileW(path.c_str(), (folder + L"\\" + kToolImportedLibrary).c_str(), FALSE)) return fail(L"cannot copy " + path);
      break;
    }
  }
  return true;
}


// The flag picks the registry view explicitly, so the same key is reached whatever this program's
// own bitness.
REGSAM ViewFlag(View view) { return view == View::X64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// Returns present false when the key or the value is missing. The first query learns the size, and
// the data is trimmed afterwards to the size the second read reports.
RegValue ReadValue(View view, const std::wstring& subKey, const wchar_t* name) {
  RegValue value;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | ViewFlag(view), &key) != ERROR_SUCCESS) {
    return value;
  }
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.data.resize(size);
    value.present = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size) == ERROR_SUCCESS;
    value.data.resize(size);
  }
  RegCloseKey(key);
  return value;
}

// The data includes the terminating NUL, matching what SetString writes, so SameValue finds the
// two equal.
RegValue StringValue(const std::wstring& text) {
  RegValue value{true, REG_SZ, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
  return value;
}

// The bytes go in little-endian order, the layout of REG_DWORD data.
RegValue DwordValue(uint32_t number) {
  return RegValue{true, REG_DWORD,
                  {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8), static_cast<BYTE>(number >> 16),
                   static_cast<BYTE>(number >> 24)}};
}

// Two absent values are equal whatever their type and data fields hold.
bool SameValue(const RegValue& a, const RegValue& b) {
  return a.present == b.present && (!a.present || (a.type == b.type && a.data == b.data));
}

bool KeyExists(View view, const std::wstring& subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | ViewFlag(view), &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

}  // namespace fake_host
