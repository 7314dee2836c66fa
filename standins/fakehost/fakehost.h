// A fake installation of the host NordCrypt CSP in the Wine prefix, for the setup tool's tests,
// the demo and scripts (tessel_fakehost.exe): the host's registry values in the 32-bit and the
// 64-bit registry view, and stand-in support libraries of each architecture in the host's
// folders. Also the tool's installation package (the tool and the files it installs, gathered
// from build folders).
//
// Run it from a 64-bit program: the paths below are the folders as a 64-bit process sees them
// (no WOW64 file-system redirection), and the registry views are named explicitly.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake_host {

// Where the host keeps its support library in the "folders" layout.
constexpr wchar_t kX64Folder[] = L"C:\\Program Files\\Nord Crypt";
constexpr wchar_t kX86Folder[] = L"C:\\Program Files (x86)\\Nord Crypt";
// The "system" layout: both views register the support library in the system folder, where
// WOW64 shows a 32-bit process the 32-bit folder instead.
constexpr wchar_t kSystemFolder[] = L"C:\\windows\\system32";
constexpr wchar_t kWow64SystemFolder[] = L"C:\\windows\\syswow64";

constexpr wchar_t kSupportLibraryName[] = L"ncsuprt.dll";
constexpr wchar_t kDefaultVersion[] = L"4.0.10";

enum class View { X86, X64 };  // the 32-bit and the 64-bit registry view
enum class Arch { None, X86, X64 };

// The host as one registry view shows it.
struct ViewSetup {
  std::wstring version;      // "Version" under Settings; empty: no such value
  std::wstring supportPath;  // default value of AppPath\ncsuprt.dll; empty: no such entry
  Arch library = Arch::None; // the support library file placed for this view (None: no file)
  std::wstring placedAt;     // where that file goes; empty: at supportPath
  bool keyCarriers = true;   // the host's KeyCarriers key, with a carrier of its own
  bool keyDevices = true;    // the host's KeyDevices key, with a device of its own
};

struct Setup {
  ViewSetup x86;  // the 32-bit view
  ViewSetup x64;  // the 64-bit view
  // The files placed as support libraries; empty: a stand-in (see SupportLibrarySource).
  std::wstring x86Support;
  std::wstring x64Support;
};

// A host of that version registered in one view, in the "folders" layout: the x86 support
// library in kX86Folder for the 32-bit view, the x64 one in kX64Folder for the 64-bit view.
ViewSetup HostView(View view, const std::wstring& version = kDefaultVersion);
// No host in the view: no version, no support library, no KeyCarriers or KeyDevices key.
ViewSetup NoHostView();
// The host of 64-bit Windows: both views.
Setup BothViews(const std::wstring& version = kDefaultVersion);
// The host in the 32-bit view only: 32-bit Windows, or an x86 host on 64-bit Windows.
Setup X86ViewOnly(const std::wstring& version = kDefaultVersion);
// The host in the 64-bit view only.
Setup X64ViewOnly(const std::wstring& version = kDefaultVersion);
// Both views register "C:\Windows\system32\ncsuprt.dll"; the x86 file lies in the WOW64
// system folder, the x64 file in the system folder.
Setup SystemFolderLayout(const std::wstring& version = kDefaultVersion);

// The support library placed for an architecture when the setup names no file: for x64 the
// stand-in ncsuprt.dll beside this program when this is a 64-bit program, for x86 the one
// beside a 32-bit program; otherwise an empty text (a header-only file is written then).
std::wstring SupportLibrarySource(Arch arch);

// Makes the fake host (after clearing any earlier one). False with a reason on failure.
bool Install(const Setup& setup, std::wstring* error = nullptr);
// Takes away the fake host and all that an install of the tool may have left: the key
// "SOFTWARE\Nord Crypt" in both views, the host folders, the support library and plug-in files
// in the system folders, the vendor libraries in the common application data folder.
bool Clear();
// Everything that the host and the tool keep, as text (one line per key, value and file), so
// that a test can tell whether a removal left things as they were.
std::wstring Snapshot();

// A file that has only the headers of a PE image of that architecture (MZ header, PE
// signature, file header, optional header magic): enough for a check of the architecture,
// not loadable.
bool WritePeStub(const std::wstring& path, Arch arch);

// The files of an installation package beside the tool: the four plug-in builds and the two
// vendor libraries.
struct PackageFile {
  const wchar_t* name;
  Arch arch;
};
const std::vector<PackageFile>& PackageFiles();

// Makes a package folder: a copy of the tool (none for an empty path), the auxiliary library it imports (from the
// tool's folder, else the first source folder that has it) and every package file, each taken from the first
// of the source folders that has it. A file that none has becomes a PE stub of its architecture
// when stubMissing is set (its name goes into *stubbed), else the package fails.
bool MakePackage(const std::wstring& folder, const std::wstring& tool, const std::vector<std::wstring>& sources,
                 bool stubMissing, std::vector<std::wstring>* stubbed = nullptr, std::wstring* error = nullptr);

// The common application data folder (C:\ProgramData).
std::wstring CommonAppDataFolder();

// ---- The registry as the tests look at it, in an explicitly named view.

REGSAM ViewFlag(View view);

struct RegValue {
  bool present = false;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// The value of HKLM\<subKey> in the view; not present when the key or the value is missing.
RegValue ReadValue(View view, const std::wstring& subKey, const wchar_t* name);
// A REG_SZ value with its terminating zero, and a REG_DWORD value.
RegValue StringValue(const std::wstring& text);
RegValue DwordValue(uint32_t number);
// Both missing, or both present with the same type and bytes.
bool SameValue(const RegValue& a, const RegValue& b);
bool KeyExists(View view, const std::wstring& subKey);

}  // namespace fake_host
