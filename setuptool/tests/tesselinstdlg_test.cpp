// The install page created in the test's process on a fake host: what it finds and reports,
// what an install and a removal do to the host's folders and registry views, the counters and
// the result box, on 32-bit and 64-bit Windows as the run-time bound functions play them.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debuglog.h"
#include "debuglogfile.h"
#include "fakehost.h"
#include "installtexts.h"
#include "msgboxwatch.h"
#include "runtimebinding.h"
#include "tesselinstdlg.h"
#include "tesselvtauto.h"
#include "tesselvtautodlg.h"
#include "testfiles.h"

namespace {

using fake_host::View;
using tessel_test::DebugLogFile;

const wchar_t kPackage[] = L"C:\\TesselInstallTest\\package";
const wchar_t kX86Reader[] = L"C:\\Program Files (x86)\\Nord Crypt\\Tessel.dll";
const wchar_t kX64Reader[] = L"C:\\Program Files\\Nord Crypt\\Tessel.dll";
const wchar_t kCurrentVersion[] = L"SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion";

using install_texts::kInstalled;
const wchar_t kInstallFailed[] = L"Считыватель Норд-Крипт Vestrel не установлен или установлен с ошибками!";
const wchar_t kInstallRestart[] =
    L"Cчитыватель Норд-Крипт Vestrel не установлен или установлен с ошибками! Перезагрузите систему и повторите "
    L"установку.";
using install_texts::kRemoved;
const wchar_t kRemoveFailed[] = L"Считыватель Норд-Крипт Vestrel не удален или удален с ошибками!";
const wchar_t kRemoveRestart[] =
    L"Cчитыватель Норд-Крипт Vestrel не удален или удален с ошибками! Перезагрузите систему и повторите удаление.";

// ---- The Windows that a test plays, through the tool's run-time bound functions.

struct PlayedWindows {
  bool hasIsWow64Process = true;
  BOOL wow64 = TRUE;  // the tool's process under WOW64: 64-bit Windows
  bool isWow64ProcessFails = false;
  bool hasRegDeleteKeyEx = true;
  bool hasCommonAppData = true;
};
PlayedWindows g_played;

// The redirection switch as the fake kernel32 keeps it.
struct Redirection {
  bool off = false;
  int disables = 0;
  int reverts = 0;
  int faults = 0;  // turned off twice, or turned back with the wrong value
};
Redirection g_redirection;
const PVOID kRedirectionCookie = reinterpret_cast<PVOID>(static_cast<uintptr_t>(0x5EED));

BOOL WINAPI FakeIsWow64Process(HANDLE, PBOOL wow64) {
  if (g_played.isWow64ProcessFails) return FALSE;
  *wow64 = g_played.wow64;
  return TRUE;
}

BOOL WINAPI FakeDisableRedirection(PVOID* old) {
  if (!g_played.wow64) {
    SetLastError(ERROR_INVALID_FUNCTION);  // nothing to turn off outside WOW64
    return FALSE;
  }
  ++g_redirection.disables;
  if (g_redirection.off) ++g_redirection.faults;
  g_redirection.off = true;
  *old = kRedirectionCookie;
  return TRUE;
}

BOOL WINAPI FakeRevertRedirection(PVOID old) {
  ++g_redirection.reverts;
  if (!g_redirection.off || old != kRedirectionCookie) ++g_redirection.faults;
  g_redirection.off = false;
  return TRUE;
}

template <class F>
FARPROC Proc(F function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

FARPROC PlayedProcAddress(HMODULE module, const char* name) {
  const std::string wanted = name;
  if (wanted == "IsWow64Process") return g_played.hasIsWow64Process ? Proc(&FakeIsWow64Process) : nullptr;
  if (wanted == "Wow64DisableWow64FsRedirection") return Proc(&FakeDisableRedirection);
  if (wanted == "Wow64RevertWow64FsRedirection") return Proc(&FakeRevertRedirection);
  if (wanted == "RegDeleteKeyExW" && !g_played.hasRegDeleteKeyEx) return nullptr;
  return GetProcAddress(module, name);
}

BOOL WINAPI PlayedSpecialFolderPath(HWND owner, LPWSTR path, int folder, BOOL create) {
  if (!g_played.hasCommonAppData) return FALSE;
  return SHGetSpecialFolderPathW(owner, path, folder, create);
}

PlayedWindows Windows64() { return PlayedWindows{}; }
PlayedWindows Windows32() {
  PlayedWindows played;
  played.wow64 = FALSE;
  return played;
}

// ---- A registry that refuses one value write.
//
// A key's rights are checked when the key is opened, so a key that the tool has opened for
// writing takes every value: a write fails then only when something else happens in between
// (another program deletes the key, the registry runs out of space), which a test cannot time,
// under Wine or elsewhere. So the test refuses the write itself: while a RefusedValueWrite lives,
// this program's import of RegSetValueExW, through which the tool's code linked into it writes,
// leads to a function that refuses one value in keys whose path ends as given and passes every
// other write on.

using RegSetValueExFunction = LSTATUS(WINAPI*)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);

}  // namespace

#ifdef _WIN64
extern "C" RegSetValueExFunction g_importedRegSetValueExW __asm__("__imp_RegSetValueExW");
#else
extern "C" RegSetValueExFunction g_importedRegSetValueExW __asm__("__imp__RegSetValueExW@24");
#endif

namespace {

// The full registry path of an open key, as the system names it ("\REGISTRY\MACHINE\...").
std::wstring KeyPath(HKEY key) {
  using NtQueryKeyFunction = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<NtQueryKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "NtQueryKey")));
  const int keyNameInformation = 3;
  std::vector<unsigned char> buffer(4096);
  ULONG size = 0;
  if (query == nullptr || query(key, keyNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &size) != 0) {
    return L"";
  }
  ULONG bytes = 0;
  memcpy(&bytes, buffer.data(), sizeof(bytes));
  return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(bytes)), bytes / sizeof(wchar_t));
}

class RefusedValueWrite {
 public:
  // keyEnd: the end of the key's path (below CurrentVersion); name: the value ("" the default).
  RefusedValueWrite(const wchar_t* keyEnd, const wchar_t* name) {
    keyEnd_ = std::wstring(L"\\") + keyEnd;
    name_ = name;
    refused_ = 0;
    real_ = Swap(&Refuse);
  }
  ~RefusedValueWrite() { Swap(real_); }
  RefusedValueWrite(const RefusedValueWrite&) = delete;
  RefusedValueWrite& operator=(const RefusedValueWrite&) = delete;

  // The writes refused so far.
  static int refused() { return refused_; }

 private:
  static RegSetValueExFunction Swap(RegSetValueExFunction function) {
    DWORD protection = 0;
    VirtualProtect(&g_importedRegSetValueExW, sizeof(function), PAGE_READWRITE, &protection);
    const RegSetValueExFunction previous = g_importedRegSetValueExW;
    g_importedRegSetValueExW = function;
    VirtualProtect(&g_importedRegSetValueExW, sizeof(function), protection, &protection);
    return previous;
  }
  static bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
  }
  static LSTATUS WINAPI Refuse(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    if (_wcsicmp(name != nullptr ? name : L"", name_.c_str()) == 0 && EndsWith(KeyPath(key), keyEnd_)) {
      ++refused_;
      return ERROR_ACCESS_DENIED;
    }
    return real_(key, name, reserved, type, data, size);
  }

  static inline std::wstring keyEnd_;
  static inline std::wstring name_;
  static inline RegSetValueExFunction real_ = nullptr;
  static inline int refused_ = 0;
};

// ---- The registry and files as the tests look at them.

using fake_host::KeyExists;
using fake_host::ReadValue;
using fake_host::RegValue;
using fake_host::SameValue;
using fake_host::StringValue;
using fake_host::ViewFlag;

void WriteValue(View view, const std::wstring& subKey, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewFlag(view), nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  if (name != nullptr) RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void WriteString(View view, const std::wstring& subKey, const wchar_t* name, const std::wstring& text) {
  WriteValue(view, subKey, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void DeleteValue(View view, const std::wstring& subKey, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_ALL_ACCESS | ViewFlag(view), &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
}

std::wstring Sub(const wchar_t* rest) { return std::wstring(kCurrentVersion) + L"\\" + rest; }

// Takes HKLM\<parent>\<child> away with all its subkeys.
void DeleteKeyTree(View view, const std::wstring& parent, const wchar_t* child) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_ALL_ACCESS | ViewFlag(view), &key) == ERROR_SUCCESS) {
    RegDeleteTreeW(key, child);
    RegCloseKey(key);
  }
}

// A volatile key: no lasting key can be created below it, which is how a test gets a key that
// the tool (which creates lasting keys only) cannot create.
void CreateVolatileKey(View view, const std::wstring& subKey) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS | ViewFlag(view), nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::vector<unsigned char> Bytes(const std::wstring& path) { return tessel_test::ReadFileBytes(path); }

std::wstring CommonAppData(const wchar_t* name) { return fake_host::CommonAppDataFolder() + L"\\" + name; }

bool Contains(const std::wstring& text, const std::wstring& piece) { return text.find(piece) != std::wstring::npos; }

// The lines of a status text.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t from = 0;
  for (;;) {
    const size_t end = text.find(L'\n', from);
    lines.push_back(text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from));
    if (end == std::wstring::npos) return lines;
    from = end + 1;
  }
}

// ---- The fixture: a fake host, a package beside the "tool", a page in a window of its own.

class InstallPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::wstring error;
    ASSERT_TRUE(fake_host::MakePackage(kPackage, L"", {tessel_test::ProgramFolder()}, true, nullptr, &error))
        << testing::PrintToString(error);
  }
  static void TearDownTestSuite() { tessel_test::DeletePath(L"C:\\TesselInstallTest"); }

  void SetUp() override {
    AutoInstall = 0;
    AutoDeInstall = 0;
    ASSERT_TRUE(fake_host::Clear());
    ASSERT_TRUE(DebugLogFile::Create());
    tessel::DebugLogSetSkipCounter(0);
    Play(Windows64());
    setup_binding::ProcAddress = &PlayedProcAddress;
    setup_binding::SpecialFolderPath = &PlayedSpecialFolderPath;
    parent_ = CreateWindowExW(0, L"STATIC", L"install page test", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    page_.reset();
    DestroyWindow(parent_);
    setup_binding::ProcAddress = &setup_binding::DefaultProcAddress;
    setup_binding::SpecialFolderPath = &SHGetSpecialFolderPathW;
    AutoInstall = 0;
    AutoDeInstall = 0;
    fake_host::Clear();
    DebugLogFile::Remove();
  }

  static void Play(const PlayedWindows& played) {
    g_played = played;
    g_redirection = Redirection{};
  }

  void Host(const fake_host::Setup& setup) {
    std::wstring error;
    ASSERT_TRUE(fake_host::Install(setup, &error)) << testing::PrintToString(error);
  }

  // A new page; its start-up reports what it finds.
  CTesselInstDlg& OpenPage() {
    page_.reset(new CTesselInstDlg(nullptr));
    page_->PackageFolder = kPackage;
    EXPECT_TRUE(page_->Create(parent_));
    return *page_;
  }
  CTesselInstDlg& Page() { return page_ ? *page_ : OpenPage(); }

  std::wstring Status() {
    wchar_t buffer[8192] = {};
    Page().StatusText.GetText(buffer, 8192);
    return buffer;
  }

  // One install or removal through its button; the text of the result box that came.
  std::wstring Click(bool install) {
    tessel_test::MessageBoxWatcher watcher;
    EXPECT_TRUE(install ? Page().OnBnClickedInstall() : Page().OnBnClickedRemove());
    EXPECT_EQ(watcher.Boxes().size(), 1u);
    if (watcher.Boxes().empty()) return L"";
    lastBox_ = watcher.Boxes().back();
    return lastBox_.text;
  }
  std::wstring Install() { return Click(true); }
  std::wstring Remove() { return Click(false); }

  CTesselVTAutoApp app;
  HWND parent_ = nullptr;
  std::unique_ptr<CTesselInstDlg> page_;
  tessel_test::ObservedBox lastBox_;
};

// One worked example of the whole status text: a host 4.0 in both views of 64-bit Windows, its
// report, the install and the removal.
TEST_F(InstallPageTest, StatusTextOfAReportAnInstallAndARemoval) {
  Host(fake_host::BothViews(L"4.0.10"));
  const std::wstring before = fake_host::Snapshot();
  OpenPage();
  EXPECT_EQ(Status(),
            L"Обнаружена (x86) регистрационная информация НордКрипт 4.0.10\n"
            L"\n"
            L"Обнаружена (x64) регистрационная информация НордКрипт 4.0.10\n"
            L"\n"
            L"Отсутствует (x86) драйвер считывателя Vestrel Tessel.\n"
            L"Отсутствует (x86) драйвер устройства Tessel.\n"
            L"Отсутствует (x64) драйвер считывателя Vestrel Tessel.\n"
            L"Отсутствует (x64) драйвер устройства Tessel.\n"
            L"Отсутствует регистрационная информация (x86) приложения Vestrel.\n"
            L"Отсутствует регистрационная информация (x64) приложения Vestrel.\n"
            L"Отсутствует регистрационная информация (x86) носителя Vestrel.\n"
            L"Отсутствует регистрационная информация (x64) носителя Vestrel.\n"
            L"Отсутствует регистрационная информация (x86) считывателя Vestrel.\n"
            L"Отсутствует регистрационная информация (x64) считывателя Vestrel.");

  EXPECT_EQ(Install(), kInstalled);
  EXPECT_EQ(Status(), install_texts::kInstallStatusBothViews);
  EXPECT_EQ(Page().ErrorCount, 0);
  EXPECT_EQ(Page().FileErrorCount, 0);
  EXPECT_EQ(lastBox_.caption, std::wstring(dlg::AppName()));
  EXPECT_FALSE(lastBox_.hasIcon);
  EXPECT_EQ(lastBox_.buttons, std::vector<int>{IDOK});
  EXPECT_TRUE(lastBox_.hasOwner);

  EXPECT_EQ(Remove(), kRemoved);
  EXPECT_EQ(Status(), install_texts::kRemoveStatusBothViews);
  EXPECT_EQ(fake_host::Snapshot(), before) << "the removal leaves the host as it was";
}

// What the install places, byte for byte: each view gets the build for its host's version and
// architecture beside its support library, and the registry entries that point the host at it.
TEST_F(InstallPageTest, InstallPlacesTheBuildsAndEntriesOfEachView) {
  struct Case {
    const char* name;
    std::wstring version;
    const wchar_t* x86Build;
    const wchar_t* x64Build;
  };
  const Case cases[] = {
      {"host 4.0", L"4.0.10", L"Tessel40Win32.dll", L"Tessel40x64.dll"},
      {"host 3.6", L"3.6.2", L"Tessel36Win32.dll", L"Tessel36x64.dll"},
      {"host 3.9", L"3.9.1", L"Tessel36Win32.dll", L"Tessel36x64.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host(fake_host::BothViews(c.version));
    OpenPage();
    EXPECT_EQ(Install(), kInstalled);
    const std::wstring package = kPackage;
    EXPECT_EQ(Bytes(kX86Reader), Bytes(package + L"\\" + c.x86Build));
    EXPECT_EQ(Bytes(kX64Reader), Bytes(package + L"\\" + c.x64Build));
    for (const wchar_t* vendor : {L"HalvardTessel4200FlexCSP11Win32.dll", L"HalvardTessel4200FlexCSP11x64.dll"}) {
      EXPECT_EQ(Bytes(CommonAppData(vendor)), Bytes(package + L"\\" + vendor));
      EXPECT_FALSE(Bytes(CommonAppData(vendor)).empty());
    }
    for (View view : {View::X86, View::X64}) {
      const wchar_t* reader = view == View::X64 ? kX64Reader : kX86Reader;
      EXPECT_TRUE(SameValue(ReadValue(view, Sub(L"AppPath\\tessel.dll"), L""), StringValue(reader)));
      EXPECT_TRUE(SameValue(ReadValue(view, Sub(L"KeyCarriers\\Tessel"), L"DLL"), StringValue(L"Tessel.dll")));
      EXPECT_TRUE(SameValue(ReadValue(view, Sub(L"KeyDevices\\TESSEL"), L"DLL"), StringValue(L"Tessel.dll")));
      const RegValue group = ReadValue(view, Sub(L"KeyDevices\\TESSEL"), L"Group");
      EXPECT_TRUE(SameValue(group, RegValue{true, REG_DWORD, {1, 0, 0, 0}}));
      EXPECT_TRUE(KeyExists(view, Sub(L"KeyDevices\\TESSEL\\PNP Tessel\\Default")));
      EXPECT_TRUE(SameValue(ReadValue(view, Sub(L"KeyCarriers\\HDIMAGE"), L"DLL"), StringValue(L"ncsuprt.dll")))
          << "the host's own carrier stays";
    }
    EXPECT_EQ(Remove(), kRemoved);
  }
}

// Install and removal on each Windows and host the tool meets: the lines of the views, the
// result boxes and what is left after the removal.
TEST_F(InstallPageTest, InstallAndRemovalPerWindowsAndHost) {
  struct Case {
    const char* name;
    PlayedWindows windows;
    fake_host::Setup host;
    const wchar_t* installBox;
    const wchar_t* removeBox;
    std::vector<std::wstring> installLines;  // lines that the install's status text holds
    bool x64Lines;                           // whether any line names the 64-bit view
    std::vector<const wchar_t*> placed;      // files there after the install
    // Whether the removal leaves the registry as it was; where a view had no host, the keys
    // above the application path entry that the install made stay (empty).
    bool restored;
  };
  PlayedWindows noWow64Function = Windows32();
  noWow64Function.hasIsWow64Process = false;
  PlayedWindows failingWow64Query = Windows64();
  failingWow64Query.isWow64ProcessFails = true;
  const Case cases[] = {
      {"32-bit Windows", Windows32(), fake_host::X86ViewOnly(), kInstalled, kRemoved,
       {L"Отсутствует (x86) драйвер считывателя Vestrel Tessel....установлен."}, false, {kX86Reader}, true},
      {"32-bit Windows without IsWow64Process", noWow64Function, fake_host::X86ViewOnly(), kInstalled, kRemoved,
       {L"Отсутствует (x86) драйвер считывателя Vestrel Tessel....установлен."}, false, {kX86Reader}, true},
      {"a failing WOW64 query counts as 32-bit Windows", failingWow64Query, fake_host::X86ViewOnly(), kInstalled,
       kRemoved, {L"Отсутствует (x86) драйвер считывателя Vestrel Tessel....установлен."}, false, {kX86Reader}, true},
      {"64-bit Windows, host in both views", Windows64(), fake_host::BothViews(), kInstalled, kRemoved,
       {L"Отсутствует (x64) драйвер считывателя Vestrel Tessel....установлен."}, true, {kX86Reader, kX64Reader}, true},
      // Without a support library in the 32-bit view the host's architecture there is unknown.
      {"64-bit Windows, host in the 64-bit view only", Windows64(), fake_host::X64ViewOnly(), kInstallRestart,
       kRemoveRestart,
       {L"Обнаружена (x64) регистрационная информация НордКрипт 4.0.10", L"Ошибка определения архитектуры НордКрипт.",
        L"Отсутствует (x64) драйвер считывателя Vestrel Tessel....установлен.",
        L"Ошибка, не найден путь до файлов драйвера считывателя.", L"Ошибка регистрации (x86) приложения Vestrel."},
       true, {kX64Reader}, false},
      {"64-bit Windows, host in the 32-bit view only", Windows64(), fake_host::X86ViewOnly(), kInstallRestart,
       kRemoveRestart,
       {L"Ошибка определения архитектуры НордКрипт.",
        L"Отсутствует (x86) драйвер считывателя Vestrel Tessel....установлен.",
        L"Ошибка регистрации (x64) приложения Vestrel."},
       true, {kX86Reader}, false},
      {"no host", Windows64(), fake_host::Setup{fake_host::NoHostView(), fake_host::NoHostView(), L"", L""},
       kInstallRestart, kRemoveRestart,
       {L"Программа НордКрипт не установлена?!", L"Ошибка определения архитектуры НордКрипт.",
        L"Отсутствует  драйвер устройства Tessel.", L"Ошибка установки  драйвера устройства Tessel.",
        L"Ошибка, в пакете установки отсутствует файл \"\""},
       true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Play(c.windows);
    Host(c.host);
    const std::wstring before = fake_host::Snapshot();
    OpenPage();
    EXPECT_EQ(Install(), c.installBox);
    const std::wstring installed = Status();
    for (const auto& line : c.installLines) {
      EXPECT_TRUE(Contains(installed, line)) << testing::PrintToString(line) << "\n" << testing::PrintToString(installed);
    }
    EXPECT_EQ(Contains(installed, L"(x64)"), c.x64Lines);
    for (const wchar_t* file : c.placed) EXPECT_TRUE(tessel_test::FileExists(file)) << testing::PrintToString(file);
    if (!c.x64Lines) {
      EXPECT_FALSE(KeyExists(View::X64, Sub(L"AppPath\\tessel.dll"))) << "the 64-bit view is left alone";
      EXPECT_EQ(Page().NordCryptCodeX64, 0);
    }
    EXPECT_EQ(Remove(), c.removeBox);
    for (const wchar_t* file : c.placed) EXPECT_FALSE(tessel_test::FileExists(file)) << testing::PrintToString(file);
    std::wstring after = fake_host::Snapshot();
    if (c.restored) {
      EXPECT_EQ(after, before);
    }
    for (auto& unit : after) unit = static_cast<wchar_t>(towlower(unit));
    EXPECT_FALSE(Contains(after, L"tessel")) << testing::PrintToString(after);
    page_.reset();
    ASSERT_TRUE(fake_host::Clear());
  }
}

// A check that only reports never shows a box, whatever it found.
TEST_F(InstallPageTest, AReportShowsNoBox) {
  tessel_test::MessageBoxWatcher watcher;
  OpenPage();
  EXPECT_EQ(Page().ErrorCount, 1) << "no host";
  EXPECT_GT(Page().FileErrorCount, 0);
  EXPECT_TRUE(Page().CheckRegisterInfo(0, 1));
  EXPECT_TRUE(Page().CheckRegisterInfo(2, 1));
  EXPECT_TRUE(watcher.Boxes().empty());
  EXPECT_EQ(Lines(Status()).front(), L"Программа НордКрипт не установлена?!");
  EXPECT_FALSE(KeyExists(View::X86, Sub(L"AppPath\\tessel.dll"))) << "a report changes nothing";
}

// An install over a complete installation reinstalls the files and keeps every entry as it is,
// another path in the application path entry included.
TEST_F(InstallPageTest, InstallOverExistingEntriesKeepsThem) {
  Host(fake_host::BothViews());
  OpenPage();
  ASSERT_EQ(Install(), kInstalled);
  WriteString(View::X86, Sub(L"AppPath\\tessel.dll"), L"", L"D:\\Elsewhere\\Tessel.dll");
  WriteString(View::X64, Sub(L"KeyDevices\\TESSEL"), L"DLL", L"Other.dll");
  const RegValue appPath = ReadValue(View::X86, Sub(L"AppPath\\tessel.dll"), L"");

  EXPECT_EQ(Install(), kInstalled);
  const std::vector<std::wstring> lines = Lines(Status());
  const std::vector<std::wstring> expected = {
      L"Обнаружен (x86) драйвер считывателя Vestrel Tessel....переустановлен.",
      L"Обнаружен (x86) драйвер устройства Tessel....переустановлен.",
      L"Обнаружен (x64) драйвер считывателя Vestrel Tessel....переустановлен.",
      L"Обнаружен (x64) драйвер устройства Tessel....переустановлен.",
      L"Обнаружена регистрационная информация (x86) приложения Vestrel.",
      L"Обнаружена регистрационная информация (x64) приложения Vestrel.",
      L"Обнаружена регистрационная информация (x86) носителя Vestrel.",
      L"Обнаружена регистрационная информация (x64) носителя Vestrel.",
      L"Обнаружена регистрационная информация (x86) считывателя Vestrel.",
      L"Обнаружена регистрационная информация (x64) считывателя Vestrel.",
  };
  ASSERT_EQ(lines.size(), 4 + expected.size());
  EXPECT_EQ(std::vector<std::wstring>(lines.begin() + 4, lines.end()), expected);
  EXPECT_TRUE(SameValue(ReadValue(View::X86, Sub(L"AppPath\\tessel.dll"), L""), appPath));
  EXPECT_TRUE(SameValue(ReadValue(View::X64, Sub(L"KeyDevices\\TESSEL"), L"DLL"), StringValue(L"Other.dll")));
}

// The error box advises a rerun; the rerun writes what the first run could not, and the values
// that a half-made registration lacks.
TEST_F(InstallPageTest, ARerunRepairsAHalfMadeRegistration) {
  fake_host::Setup host = fake_host::X86ViewOnly();
  host.x86.supportPath.clear();  // the host has not registered its support library yet
  Play(Windows32());
  Host(host);
  OpenPage();
  EXPECT_EQ(Install(), kInstallRestart);
  const std::wstring first = Status();
  for (const wchar_t* line :
       {L"Ошибка определения архитектуры НордКрипт.",
        L"Отсутствует регистрационная информация (x86) приложения Vestrel.",
        L"Ошибка, не найден путь до файлов драйвера считывателя.", L"Ошибка регистрации (x86) приложения Vestrel."}) {
    EXPECT_TRUE(Contains(first, line)) << testing::PrintToString(line);
  }
  EXPECT_TRUE(KeyExists(View::X86, Sub(L"AppPath\\tessel.dll")));
  EXPECT_FALSE(ReadValue(View::X86, Sub(L"AppPath\\tessel.dll"), L"").present) << "made without a value";

  // The host's registration comes; values of the carrier and device entries went missing.
  WriteString(View::X86, Sub(L"AppPath\\ncsuprt.dll"), L"", fake_host::HostView(View::X86).supportPath);
  ASSERT_TRUE(tessel_test::CreateDirectories(fake_host::kX86Folder));
  ASSERT_TRUE(fake_host::WritePeStub(fake_host::HostView(View::X86).supportPath, fake_host::Arch::X86));
  DeleteValue(View::X86, Sub(L"KeyCarriers\\Tessel"), L"DLL");
  DeleteValue(View::X86, Sub(L"KeyDevices\\TESSEL"), L"Group");
  HKEY devices = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Sub(L"KeyDevices\\TESSEL").c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                          &devices),
            ERROR_SUCCESS);
  RegDeleteTreeW(devices, L"PNP Tessel");
  RegCloseKey(devices);

  EXPECT_EQ(Install(), kInstalled);
  const std::vector<std::wstring> lines = Lines(Status());
  const std::vector<std::wstring> expected = {
      L"Обнаружена (x86) регистрационная информация НордКрипт 4.0.10",
      L"",
      L"Отсутствует (x86) драйвер считывателя Vestrel Tessel....установлен.",
      L"Отсутствует (x86) драйвер устройства Tessel....установлен.",
      L"Обнаружена регистрационная информация (x86) приложения Vestrel.... создана.",
      L"Обнаружена регистрационная информация (x86) носителя Vestrel....создана.",
      L"Обнаружена регистрационная информация (x86) считывателя Vestrel....создана.",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(SameValue(ReadValue(View::X86, Sub(L"AppPath\\tessel.dll"), L""), StringValue(kX86Reader)));
  EXPECT_TRUE(SameValue(ReadValue(View::X86, Sub(L"KeyCarriers\\Tessel"), L"DLL"), StringValue(L"Tessel.dll")));
  EXPECT_TRUE(SameValue(ReadValue(View::X86, Sub(L"KeyDevices\\TESSEL"), L"Group"), RegValue{true, REG_DWORD, {1, 0, 0, 0}}));
  EXPECT_TRUE(KeyExists(View::X86, Sub(L"KeyDevices\\TESSEL\\PNP Tessel\\Default")));
}

// An install whose registry key cannot be created or whose value cannot be written: the entry's
// lines end with its registration error, counted once, where they would have ended with
// "...создана."; nothing is reported made that was not, and the other entries are made as usual.
TEST_F(InstallPageTest, ARegistryWriteThatFailsIsReportedAndCounted) {
  Play(Windows32());
  const std::wstring supportPath = fake_host::HostView(View::X86).supportPath;
  const std::wstring appPathMade = L"Отсутствует регистрационная информация (x86) приложения Vestrel.... создана.";
  const std::wstring appPathAbsent = L"Отсутствует регистрационная информация (x86) приложения Vestrel.";
  const std::wstring appPathError = L"Ошибка регистрации (x86) приложения Vestrel.";
  const std::wstring carrierMade = L"Отсутствует регистрационная информация (x86) носителя Vestrel....создана.";
  const std::wstring carrierAbsent = L"Отсутствует регистрационная информация (x86) носителя Vestrel.";
  const std::wstring carrierError = L"Ошибка регистрации (x86) носителя Vestrel.";
  const std::wstring deviceMade = L"Отсутствует регистрационная информация (x86) считывателя Vestrel....создана.";
  const std::wstring deviceAbsent = L"Отсутствует регистрационная информация (x86) считывателя Vestrel.";
  const std::wstring deviceFound = L"Обнаружена регистрационная информация (x86) считывателя Vestrel.";
  const std::wstring deviceError = L"Ошибка регистрации (x86) считывателя Vestrel.";
  const DWORD group = 1;
  struct Case {
    const char* name;
    std::function<void()> arrange;  // changes to a fresh host in the 32-bit view
    const wchar_t* refusedKey;      // a value write refused in the key whose path ends so; or none
    const wchar_t* refusedValue;
    std::vector<std::wstring> entryLines;  // the lines of the three entries after the install
    std::wstring missingKey;               // below CurrentVersion: not there after the install
    const wchar_t* missingValue;           // ... or only this value of it is not there
  };
  const Case cases[] = {
      {"the application path key cannot be created",
       [&] {
         DeleteKeyTree(View::X86, kCurrentVersion, L"AppPath");
         CreateVolatileKey(View::X86, Sub(L"AppPath"));
         CreateVolatileKey(View::X86, Sub(L"AppPath\\ncsuprt.dll"));
         WriteString(View::X86, Sub(L"AppPath\\ncsuprt.dll"), L"", supportPath);
       },
       nullptr, nullptr, {appPathAbsent, appPathError, carrierMade, deviceMade}, L"AppPath\\tessel.dll", nullptr},
      {"the carrier key cannot be created",
       [&] {
         DeleteKeyTree(View::X86, kCurrentVersion, L"KeyCarriers");
         CreateVolatileKey(View::X86, Sub(L"KeyCarriers"));
       },
       nullptr, nullptr, {appPathMade, carrierAbsent, carrierError, deviceMade}, L"KeyCarriers\\Tessel", nullptr},
      {"the device key cannot be created",
       [&] {
         DeleteKeyTree(View::X86, kCurrentVersion, L"KeyDevices");
         CreateVolatileKey(View::X86, Sub(L"KeyDevices"));
       },
       nullptr, nullptr, {appPathMade, carrierMade, deviceAbsent, deviceError}, L"KeyDevices\\TESSEL", nullptr},
      {"PNP Tessel cannot be created below a device key",
       [&] {
         CreateVolatileKey(View::X86, Sub(L"KeyDevices\\TESSEL"));
         WriteString(View::X86, Sub(L"KeyDevices\\TESSEL"), L"DLL", L"Tessel.dll");
         WriteValue(View::X86, Sub(L"KeyDevices\\TESSEL"), L"Group", REG_DWORD, &group, sizeof(group));
       },
       nullptr, nullptr, {appPathMade, carrierMade, deviceFound, deviceError}, L"KeyDevices\\TESSEL\\PNP Tessel",
       nullptr},
      {"Default cannot be created below PNP Tessel",
       [&] {
         WriteString(View::X86, Sub(L"KeyDevices\\TESSEL"), L"DLL", L"Tessel.dll");
         WriteValue(View::X86, Sub(L"KeyDevices\\TESSEL"), L"Group", REG_DWORD, &group, sizeof(group));
         CreateVolatileKey(View::X86, Sub(L"KeyDevices\\TESSEL\\PNP Tessel"));
       },
       nullptr, nullptr, {appPathMade, carrierMade, deviceFound, deviceError},
       L"KeyDevices\\TESSEL\\PNP Tessel\\Default", nullptr},
      {"the plug-in's path cannot be written", [] {}, L"AppPath\\tessel.dll", L"",
       {appPathAbsent, appPathError, carrierMade, deviceMade}, L"AppPath\\tessel.dll", L""},
      {"the carrier's library cannot be written", [] {}, L"KeyCarriers\\Tessel", L"DLL",
       {appPathMade, carrierAbsent, carrierError, deviceMade}, L"KeyCarriers\\Tessel", L"DLL"},
      {"the device's library cannot be written", [] {}, L"KeyDevices\\TESSEL", L"DLL",
       {appPathMade, carrierMade, deviceAbsent, deviceError}, L"KeyDevices\\TESSEL", L"DLL"},
      {"the device's group cannot be written", [] {}, L"KeyDevices\\TESSEL", L"Group",
       {appPathMade, carrierMade, deviceAbsent, deviceError}, L"KeyDevices\\TESSEL", L"Group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host(fake_host::X86ViewOnly());
    c.arrange();
    OpenPage();
    std::wstring box;
    if (c.refusedKey != nullptr) {
      RefusedValueWrite refusal(c.refusedKey, c.refusedValue);
      box = Install();
      EXPECT_EQ(RefusedValueWrite::refused(), 1);
    } else {
      box = Install();
    }
    EXPECT_EQ(box, kInstallFailed);
    const std::vector<std::wstring> lines = Lines(Status());
    const std::vector<std::wstring> files = {
        L"Отсутствует (x86) драйвер считывателя Vestrel Tessel....установлен.",
        L"Отсутствует (x86) драйвер устройства Tessel....установлен.",
    };
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::wstring>(lines.begin() + 2, lines.begin() + 4), files);
    EXPECT_EQ(std::vector<std::wstring>(lines.begin() + 4, lines.end()), c.entryLines);
    EXPECT_EQ(Page().ErrorCount, 1);
    EXPECT_EQ(Page().FileErrorCount, 0);
    if (c.missingValue == nullptr) {
      EXPECT_FALSE(KeyExists(View::X86, Sub(c.missingKey.c_str())));
    } else {
      EXPECT_TRUE(KeyExists(View::X86, Sub(c.missingKey.c_str())));
      EXPECT_FALSE(ReadValue(View::X86, Sub(c.missingKey.c_str()), c.missingValue).present);
    }
    page_.reset();
    ASSERT_TRUE(fake_host::Clear());
  }
}

// A host view with the host's settings but without its KeyCarriers or KeyDevices key: the tool
// registers no carrier or device there and makes neither key; the rest installs as usual.
TEST_F(InstallPageTest, MissingKeyCarriersOrKeyDevicesAreNotMade) {
  struct Case {
    const char* name;
    bool keyCarriers;
    bool keyDevices;
  };
  const Case cases[] = {
      {"no KeyCarriers", false, true},
      {"no KeyDevices", true, false},
      {"neither", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_host::Setup host = fake_host::BothViews();
    for (fake_host::ViewSetup* view : {&host.x86, &host.x64}) {
      view->keyCarriers = c.keyCarriers;
      view->keyDevices = c.keyDevices;
    }
    Host(host);
    const std::wstring before = fake_host::Snapshot();
    OpenPage();
    EXPECT_EQ(Install(), kInstalled);
    const std::wstring text = Status();
    EXPECT_EQ(Contains(text, L"носителя Vestrel."), c.keyCarriers) << testing::PrintToString(text);
    EXPECT_EQ(Contains(text, L"считывателя Vestrel."), c.keyDevices) << testing::PrintToString(text);
    for (View view : {View::X86, View::X64}) {
      EXPECT_EQ(KeyExists(view, Sub(L"KeyCarriers")), c.keyCarriers);
      EXPECT_EQ(KeyExists(view, Sub(L"KeyCarriers\\Tessel")), c.keyCarriers);
      EXPECT_EQ(KeyExists(view, Sub(L"KeyDevices")), c.keyDevices);
      EXPECT_EQ(KeyExists(view, Sub(L"KeyDevices\\TESSEL\\PNP Tessel\\Default")), c.keyDevices);
      EXPECT_TRUE(KeyExists(view, Sub(L"AppPath\\tessel.dll")));
    }
    EXPECT_EQ(Remove(), kRemoved);
    EXPECT_EQ(fake_host::Snapshot(), before) << "the removal leaves the host as it was";
    page_.reset();
    ASSERT_TRUE(fake_host::Clear());
  }
}

// A file that another program holds open is present: its removal fails and says so, with the
// box that advises a restart, and an install over it fails the same way.
TEST_F(InstallPageTest, ALockedFileIsNeverReportedRemoved) {
  Play(Windows32());
  Host(fake_host::X86ViewOnly());
  OpenPage();
  ASSERT_EQ(Install(), kInstalled);
  struct Case {
    const char* name;
    std::wstring file;
    const wchar_t* found;
    const wchar_t* removalError;
    const wchar_t* installError;
  };
  const Case cases[] = {
      {"plug-in", kX86Reader, L"Обнаружен (x86) драйвер считывателя Vestrel Tessel.",
       L"Ошибка удаления (x86) драйвера считывателя Vestrel Tessel.",
       L"Ошибка установки (x86) драйвера считывателя Vestrel Tessel."},
      {"vendor library", CommonAppData(L"HalvardTessel4200FlexCSP11Win32.dll"), L"Обнаружен (x86) драйвер устройства Tessel.",
       L"Ошибка удаления (x86) драйвера устройства Tessel.", L"Ошибка установки (x86) драйвера устройства Tessel."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto content = Bytes(c.file);
    HANDLE holder = CreateFileW(c.file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Remove(), kRemoveRestart);
    std::vector<std::wstring> lines = Lines(Status());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.found), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.removalError), lines.end());
    EXPECT_EQ(Page().FileErrorCount, 1);
    EXPECT_EQ(Install(), kInstallRestart);
    lines = Lines(Status());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.installError), lines.end());
    EXPECT_EQ(Page().FileErrorCount, 1);
    EXPECT_EQ(Page().ErrorCount, 0) << "the package has the file";
    CloseHandle(holder);
    EXPECT_EQ(Bytes(c.file), content) << "the held file is as it was";
    EXPECT_EQ(Install(), kInstalled);
  }
}

// The support library, as the registry names it and as its file shows the host's
// architecture; the x86 builds the package lacks name what is missing.
TEST_F(InstallPageTest, TheSupportLibraryTellsTheHostsArchitecture) {
  const std::wstring x86Library = fake_host::HostView(View::X86).supportPath;
  const std::wstring x64Library = fake_host::HostView(View::X64).supportPath;
  struct Case {
    const char* name;
    std::function<void()> arrange;  // changes to a host in both views
    std::vector<std::wstring> lines;
    std::vector<std::wstring> absent;
    int fileErrors;
    int errors;
  };
  const Case cases[] = {
      {"the 64-bit view names the x86 library",
       [&] { WriteString(View::X64, Sub(L"AppPath\\ncsuprt.dll"), L"", x86Library); },
       {L"Ошибка определения (x64) архитектуры НордКрипт.",
        L"Обнаружен (x86) драйвер считывателя Vestrel Tessel....переустановлен."},
       {}, 1, 0},
      {"the 32-bit view names the x64 library",
       [&] { WriteString(View::X86, Sub(L"AppPath\\ncsuprt.dll"), L"", x64Library); },
       {L"Ошибка определения (x86) архитектуры НордКрипт.",
        L"Обнаружен (x64) драйвер считывателя Vestrel Tessel....переустановлен."},
       {}, 1, 0},
      {"the library is missing", [&] { DeleteFileW(x86Library.c_str()); },
       {L"Ошибка определения архитектуры НордКрипт.", L"Обнаружен  драйвер считывателя Vestrel Tessel.",
        L"Ошибка установки  драйвера считывателя Vestrel Tessel.",
        L"Ошибка, в пакете установки отсутствует файл \"Tessel Undef x Undef.dll\"",
        L"Отсутствует  драйвер устройства Tessel.", L"Ошибка установки  драйвера устройства Tessel.",
        L"Ошибка, в пакете установки отсутствует файл \"\""},
       {}, 1, 2},
      {"the library is too short", [&] { tessel_test::WriteFileBytes(x86Library, "MZ", 2); },
       {L"Ошибка определения архитектуры НордКрипт."}, {}, 1, 2},
      {"a magic of neither kind",
       [&] {
         auto bytes = Bytes(x86Library);
         bytes[0x80 + 24] = 0x07;
         tessel_test::WriteFileBytes(x86Library, bytes.data(), bytes.size());
       },
       {L"Ошибка, в пакете установки отсутствует файл \"Tessel Undef x Undef.dll\""},
       {L"Ошибка определения архитектуры НордКрипт."}, 0, 2},
      // No plug-in lines then; the application path entry made by the first install stays.
      {"a relative path", [&] { WriteString(View::X86, Sub(L"AppPath\\ncsuprt.dll"), L"", L"Nord Crypt\\ncsuprt.dll"); },
       {L"Ошибка определения архитектуры НордКрипт."}, {L"(x86) драйвер считывателя", L"  драйвер считывателя"}, 1, 1},
      {"a network path",
       [&] { WriteString(View::X86, Sub(L"AppPath\\ncsuprt.dll"), L"", L"\\\\server\\share\\ncsuprt.dll"); },
       {L"Ошибка определения архитектуры НордКрипт."}, {L"(x86) драйвер считывателя", L"  драйвер считывателя"}, 1, 1},
      {"a version whose build is not delivered",
       [&] { WriteString(View::X86, L"SOFTWARE\\Nord Crypt\\Settings", L"Version", L"3.0.1"); },
       {L"Обнаружена (x86) регистрационная информация НордКрипт 3.0.1",
        L"Ошибка установки (x86) драйвера считывателя Vestrel Tessel.",
        L"Ошибка, в пакете установки отсутствует файл \"Tessel30Win32.dll\""},
       {}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host(fake_host::BothViews());
    OpenPage();
    ASSERT_EQ(Install(), kInstalled);
    c.arrange();
    const std::wstring box = Install();
    const std::wstring text = Status();
    const std::vector<std::wstring> lines = Lines(text);
    for (const auto& line : c.lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
          << testing::PrintToString(line) << "\n" << testing::PrintToString(text);
    }
    for (const auto& line : c.absent) EXPECT_FALSE(Contains(text, line)) << testing::PrintToString(line);
    EXPECT_EQ(Page().FileErrorCount, c.fileErrors);
    EXPECT_EQ(Page().ErrorCount, c.errors);
    EXPECT_EQ(box, c.fileErrors ? kInstallRestart : c.errors ? kInstallFailed : kInstalled);
    EXPECT_EQ(lastBox_.caption, c.fileErrors || c.errors ? L"Ошибка" : dlg::AppName());
    EXPECT_EQ(lastBox_.hasIcon, c.fileErrors || c.errors);
    page_.reset();
    ASSERT_TRUE(fake_host::Clear());
  }
}

TEST_F(InstallPageTest, VersionTextsGiveTheirCodes) {
  Play(Windows32());
  struct Case {
    std::wstring version;
    int32_t code;
  };
  const Case cases[] = {{L"4.0.1", 4}, {L"3.6.1", 3}, {L"3.9.1", 3}, {L"3.0.1", 2}, {L"2.0.1", 1},
                        {L"4.0", 0},   {L"5.0.1", 0}, {L"", 0},      {L"4000", 4}};
  Host(fake_host::X86ViewOnly());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.version));
    WriteString(View::X86, L"SOFTWARE\\Nord Crypt\\Settings", L"Version", c.version);
    OpenPage();
    EXPECT_EQ(Page().NordCryptCodeX86, c.code);
    EXPECT_EQ(Contains(Status(), L"Обнаружена (x86) регистрационная информация НордКрипт " + c.version + L"\n"), c.code != 0);
    EXPECT_EQ(Contains(Status(), L"Программа НордКрипт не установлена?!"), c.code == 0);
  }
  // The value's data is read as text whatever its type, never beyond its length.
  const wchar_t unterminated[] = {L'3', L'.', L'6', L'.', L'1'};
  WriteValue(View::X86, L"SOFTWARE\\Nord Crypt\\Settings", L"Version", REG_BINARY, unterminated, sizeof(unterminated));
  OpenPage();
  EXPECT_EQ(Page().NordCryptCodeX86, 3);
  EXPECT_TRUE(Contains(Status(), L"НордКрипт 3.6.1\n"));
}

// A view without a host takes over the other view's version as it stands: the 32-bit view of a
// host in the 64-bit view only gets it from the second check on.
TEST_F(InstallPageTest, AViewWithoutAHostTakesOverTheOthersVersion) {
  Host(fake_host::X64ViewOnly(L"3.6.2"));
  OpenPage();
  EXPECT_EQ(Page().NordCryptCodeX86, 0);
  EXPECT_EQ(Page().NordCryptCodeX64, 3);
  EXPECT_EQ(Lines(Status()).front(), L"Обнаружена (x64) регистрационная информация НордКрипт 3.6.2");
  EXPECT_FALSE(Contains(Status(), L"не установлена"));
  Page().CheckRegisterInfo(0, 0);
  EXPECT_EQ(Page().NordCryptCodeX86, 3);
  EXPECT_EQ(std::wstring(Page().NordCryptVersionX86.Text()), L"3.6.2");
  EXPECT_FALSE(Contains(Status(), L"(x86) регистрационная информация НордКрипт")) << "no line for a taken-over text";
}

TEST_F(InstallPageTest, StatusTextLines) {
  OpenPage();
  CTesselInstDlg& page = Page();
  page.StatusText.SetText(L"");
  page.AddText(L"\tfirst");
  page.AddText(L"second");
  page.AddText(L"\t...continued");
  page.AddText(nullptr);
  page.AddText(L"");
  page.AddText(L"third");
  EXPECT_EQ(Status(), L"\tfirst\nsecond...continued\n\nthird");

  page.StatusText.SetText(std::wstring(4100, L'x').c_str());
  page.AddText(L"more");
  EXPECT_EQ(Status(), std::wstring(4095, L'x') + L"\nmore") << "the first 4095 characters are kept";
}

// In the 64-bit pass redirection goes off around each of the tool's file calls and comes back
// right after; a 32-bit pass, and 32-bit Windows, never touch it.
TEST_F(InstallPageTest, RedirectionIsOffOnlyAroundTheFileCallsOfThe64BitPass) {
  struct Case {
    const char* name;
    PlayedWindows windows;
    fake_host::Setup host;
    bool turnedOff;
  };
  const Case cases[] = {
      {"64-bit Windows", Windows64(), fake_host::BothViews(), true},
      {"32-bit Windows", Windows32(), fake_host::X86ViewOnly(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host(c.host);
    Play(c.windows);
    OpenPage();
    EXPECT_EQ(Install(), kInstalled);
    EXPECT_EQ(Remove(), kRemoved);
    EXPECT_EQ(g_redirection.disables > 0, c.turnedOff);
    EXPECT_EQ(g_redirection.reverts, g_redirection.disables);
    EXPECT_EQ(g_redirection.faults, 0);
    EXPECT_FALSE(g_redirection.off);
    // Report: header and two presence tests; install: the same and a copy (with its source
    // test) per file; removal: the report's and a deletion per file.
    if (c.turnedOff) {
      EXPECT_EQ(g_redirection.disables, 3 + 5 + 5);
    }
    page_.reset();
  }
}

// Without RegDeleteKeyExW the 64-bit view's entries cannot go: they stay, and the removal says
// so instead of reporting them removed.
TEST_F(InstallPageTest, EntriesThatCannotBeDeletedAreErrors) {
  Host(fake_host::BothViews());
  OpenPage();
  ASSERT_EQ(Install(), kInstalled);
  g_played.hasRegDeleteKeyEx = false;
  EXPECT_EQ(Remove(), kRemoveFailed);
  const std::wstring text = Status();
  for (const wchar_t* line : {L"Ошибка удаления регистрационной информации (x64) приложения Vestrel.",
                              L"Ошибка удаления регистрационной информации (x64) носителя Vestrel.",
                              L"Ошибка удаления регистрационной информации (x64) считывателя Vestrel."}) {
    EXPECT_TRUE(Contains(text, line)) << testing::PrintToString(line);
  }
  EXPECT_TRUE(Contains(text, L"Обнаружена регистрационная информация (x86) считывателя Vestrel....удалена."));
  // The device entry's two subkeys are found after its failed deletion, too.
  EXPECT_EQ(Page().ErrorCount, 5);
  EXPECT_EQ(Page().FileErrorCount, 0);
  for (const wchar_t* key : {L"AppPath\\tessel.dll", L"KeyCarriers\\Tessel", L"KeyDevices\\TESSEL\\PNP Tessel\\Default"}) {
    EXPECT_TRUE(KeyExists(View::X64, Sub(key))) << testing::PrintToString(key);
    EXPECT_FALSE(KeyExists(View::X86, Sub(key))) << testing::PrintToString(key);
  }
}

// Without the common application data folder the vendor library has no place: every check,
// a report too, gives the library its line and counts a file error, and the plug-in is
// handled all the same.
TEST_F(InstallPageTest, NoCommonApplicationDataFolder) {
  Play(Windows32());
  Host(fake_host::X86ViewOnly());
  g_played.hasCommonAppData = false;
  OpenPage();
  struct Case {
    const char* name;
    std::function<std::wstring()> run;  // the check; the text of its box
    const wchar_t* box;
    const wchar_t* readerLine;
    const wchar_t* vendorLine;
  };
  const Case cases[] = {
      {"report", [&] { Page().CheckRegisterInfo(0, 0); return std::wstring(); }, L"",
       L"Отсутствует (x86) драйвер считывателя Vestrel Tessel.", L"Отсутствует (x86) драйвер устройства Tessel."},
      {"install", [&] { return Install(); }, kInstallRestart,
       L"Отсутствует (x86) драйвер считывателя Vestrel Tessel....установлен.",
       L"Ошибка установки (x86) драйвера устройства Tessel."},
      {"removal", [&] { return Remove(); }, kRemoveRestart, L"Обнаружен (x86) драйвер считывателя Vestrel Tessel....удален.",
       L"Ошибка удаления (x86) драйвера устройства Tessel."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.box);
    const std::vector<std::wstring> lines = Lines(Status());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], c.readerLine);
    EXPECT_EQ(lines[3], c.vendorLine);
    EXPECT_EQ(Page().FileErrorCount, 1);
    EXPECT_EQ(Page().ErrorCount, 0);
    EXPECT_FALSE(tessel_test::FileExists(CommonAppData(L"HalvardTessel4200FlexCSP11Win32.dll")));
  }
}

// The vendor library replaces one that was there: the copy is a new file.
TEST_F(InstallPageTest, TheVendorLibraryReplacesAPlantedOne) {
  Play(Windows32());
  Host(fake_host::X86ViewOnly());
  const std::wstring vendor = CommonAppData(L"HalvardTessel4200FlexCSP11Win32.dll");
  ASSERT_TRUE(tessel_test::WriteFileBytes(vendor, "planted", 7));
  SetFileAttributesW(vendor.c_str(), FILE_ATTRIBUTE_HIDDEN);
  OpenPage();
  EXPECT_EQ(Install(), kInstalled);
  EXPECT_TRUE(Contains(Status(), L"Обнаружен (x86) драйвер устройства Tessel....переустановлен."));
  EXPECT_EQ(Bytes(vendor), Bytes(std::wstring(kPackage) + L"\\HalvardTessel4200FlexCSP11Win32.dll"));
  EXPECT_EQ(GetFileAttributesW(vendor.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "nothing of the planted file is kept";
}

// The names of the files in a folder whose names begin with that text, sorted.
std::vector<std::wstring> FilesStartingWith(const std::wstring& folder, const std::wstring& start) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\" + start + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// A reinstall never takes a working file away, the plug-in in the host's folder as little as the
// vendor library: the package's copy takes its place by name once it is complete, or the old file
// stays byte for byte; no file of the attempt is left beside it. A second name of the old file (a
// hard link) keeps the old bytes. A file found at the name the copy would first take (left there
// by a run that was cut off, say) is not the copy's: it keeps its bytes and the copy takes the
// next name.
TEST_F(InstallPageTest, AReinstallReplacesEachFileWholeOrNotAtAll) {
  Play(Windows32());
  Host(fake_host::X86ViewOnly());
  struct Installed {
    std::wstring folder, name;  // where the page puts the file
    std::wstring source;        // the package's copy
    const wchar_t* found;       // its report line
    const wchar_t* failed;      // the line of a failed install
  };
  const Installed vendor = {fake_host::CommonAppDataFolder(), L"HalvardTessel4200FlexCSP11Win32.dll",
                            std::wstring(kPackage) + L"\\HalvardTessel4200FlexCSP11Win32.dll",
                            L"Обнаружен (x86) драйвер устройства Tessel.",
                            L"Ошибка установки (x86) драйвера устройства Tessel."};
  const std::wstring readerPath = kX86Reader;
  const Installed reader = {readerPath.substr(0, readerPath.rfind(L'\\')), L"Tessel.dll",
                            std::wstring(kPackage) + L"\\Tessel40Win32.dll",
                            L"Обнаружен (x86) драйвер считывателя Vestrel Tessel.",
                            L"Ошибка установки (x86) драйвера считывателя Vestrel Tessel."};
  const std::wstring twin = L"C:\\TesselInstallTest\\twin.dll";
  const std::string old = "the file that worked";
  const std::string leftover = "left at the temporary name";
  enum Held { kNone, kSource, kTarget };  // the file that another handle holds open without sharing
  struct Case {
    const char* name;
    const Installed& file;
    Held held;
    bool linked;    // the old file has a second name
    bool leftover;  // a file is there at the first temporary name
    bool replaced;
  };
  const Case cases[] = {
      {"the package's copy cannot be read", vendor, kSource, false, false, false},
      {"the package's copy cannot be read, the old library linked", vendor, kSource, true, false, false},
      {"the old library is held open", vendor, kTarget, false, false, false},
      {"the old library linked", vendor, kNone, true, false, true},
      {"the package's copy cannot be read, a file at the temporary name", vendor, kSource, false, true, false},
      {"a file at the temporary name", vendor, kNone, false, true, true},
      {"the plug-in's package copy cannot be read, the old plug-in linked", reader, kSource, true, false, false},
      {"the old plug-in is held open", reader, kTarget, false, false, false},
      {"the old plug-in linked", reader, kNone, true, false, true},
      {"the plug-in with a file at the temporary name", reader, kNone, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring target = c.file.folder + L"\\" + c.file.name;
    wchar_t process[16];
    std::swprintf(process, 16, L"%lx", static_cast<unsigned long>(GetCurrentProcessId()));
    const std::wstring temporary = target + L"." + process + L".0.tmp";
    // Fresh old files: writing over the last case's would write through its link.
    for (const Installed* file : {&vendor, &reader}) {
      const std::wstring path = file->folder + L"\\" + file->name;
      DeleteFileW(path.c_str());
      ASSERT_TRUE(tessel_test::WriteFileBytes(path, old.data(), old.size()));
    }
    tessel_test::DeletePath(twin);
    DeleteFileW(temporary.c_str());
    if (c.linked) {
      ASSERT_TRUE(CreateHardLinkW(twin.c_str(), target.c_str(), nullptr));
    }
    if (c.leftover) {
      ASSERT_TRUE(tessel_test::WriteFileBytes(temporary, leftover.data(), leftover.size()));
    }
    const std::vector<std::wstring> filesBefore = FilesStartingWith(c.file.folder, c.file.name);
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.held != kNone) {
      const std::wstring held = c.held == kSource ? c.file.source : target;
      holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    OpenPage();
    const std::wstring box = Install();
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);

    const std::vector<std::wstring> lines = Lines(Status());
    const std::vector<unsigned char> oldBytes(old.begin(), old.end());
    if (c.replaced) {
      EXPECT_EQ(box, kInstalled);
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::wstring(c.file.found) + L"...переустановлен."), lines.end())
          << testing::PrintToString(Status());
      EXPECT_EQ(Bytes(target), Bytes(c.file.source));
    } else {
      EXPECT_EQ(box, kInstallRestart);
      const auto found = std::find(lines.begin(), lines.end(), c.file.found);
      ASSERT_NE(found, lines.end()) << testing::PrintToString(Status());
      ASSERT_NE(found + 1, lines.end());
      EXPECT_EQ(found[1], c.file.failed);
      EXPECT_EQ(Bytes(target), oldBytes) << "the old file is kept";
    }
    EXPECT_EQ(Page().FileErrorCount, c.replaced ? 0 : 1) << "the package has the file";
    EXPECT_EQ(Page().ErrorCount, 0);
    if (c.linked) {
      EXPECT_EQ(Bytes(twin), oldBytes) << "written through the link";
    }
    if (c.leftover) {
      EXPECT_EQ(Bytes(temporary), std::vector<unsigned char>(leftover.begin(), leftover.end()))
          << "the file at the temporary name is not the copy's";
    }
    EXPECT_EQ(FilesStartingWith(c.file.folder, c.file.name), filesBefore)
        << "the folder holds what it held: no file of the attempt, no old file lost";
    DeleteFileW(temporary.c_str());
  }
  tessel_test::DeletePath(twin);
}

TEST_F(InstallPageTest, TheCheckTracesItsSteps) {
  Host(fake_host::BothViews());
  OpenPage();
  const std::wstring log = DebugLogFile::Text();
  const std::vector<std::wstring> steps = {
      L" CTesselInstDlg:CheckRegisterInfo: start ... ",
      L" CTesselInstDlg:CheckNordCryptVersion: start ...for x86...",
      L" CTesselInstDlg:CheckNordCryptVersion: ... finish",
      L" CTesselInstDlg:IsWin64: ...false: 0 != f64bitOS",
      L" CTesselInstDlg:CheckNordCryptVersion: start ...for x64...",
      L" CTesselInstDlg:CheckDllFilesEx: start ...",
      L" CTesselInstDlg::CheckDllFilesEx: ReaderDllFileNameFrom: \"Tessel40Win32.dll\"",
      L" CTesselInstDlg:CalculateReaderDllFilePath: ... finish",
      L" CTesselInstDlg::CheckDllFilesEx: ReaderDllFileNameFrom: \"Tessel40x64.dll\"",
      L" CTesselInstDlg:CheckNordCryptAppPath: start ...for x86...",
      L" CTesselInstDlg:CheckNordCryptAppPath: ... finish",
      L" CTesselInstDlg:CheckNordCryptKeyCarriers: start ...for x64...",
      L" CTesselInstDlg:CheckNordCryptKeyDevices: start ... for x64...",
      L" CTesselInstDlg:CheckNordCryptKeyDevices: ... finish",
  };
  size_t from = 0;
  for (const auto& step : steps) {
    const size_t at = log.find(step, from);
    ASSERT_NE(at, std::wstring::npos) << "missing or out of order: " << testing::PrintToString(step);
    from = at + step.size();
  }
  EXPECT_EQ(DebugLogFile::Count(L"CTesselInstDlg:IsWin64: ..."), 5u) << "asked before each 64-bit pass";

  struct Case {
    const char* name;
    PlayedWindows windows;
    const wchar_t* trace;
  };
  PlayedWindows missing = Windows64();
  missing.hasIsWow64Process = false;
  PlayedWindows failing = Windows64();
  failing.isWow64ProcessFails = true;
  const Case cases[] = {
      {"32-bit Windows", Windows32(), L"IsWin64: ...false: 0 = f64bitOS"},
      {"no IsWow64Process", missing, L"IsWin64: ...false: NULL == GetProcAddress(hModule, IsWow64Process)"},
      {"IsWow64Process fails", failing, L"IsWin64: ...ошибка!!! для fnIsWow64Processfalse: 0 = f64bitOS"},
  };
  for (const auto& c : cases) {
    Play(c.windows);
    DebugLogFile::Create();
    EXPECT_FALSE(Page().IsWin64()) << c.name;
    EXPECT_TRUE(DebugLogFile::Contains(c.trace)) << c.name;
  }
  // Without a path to the support library, both tries are traced.
  Play(Windows32());
  DebugLogFile::Create();
  ASSERT_TRUE(fake_host::Clear());
  Page().CheckRegisterInfo(0, 0);
  for (const wchar_t* trace : {L"(3.1) Не удалось прочитать реестр!", L"(6.2) Не найден путь до норд-крипт, вторая попытка...",
                               L"(3.2) Не удалось прочитать реестр!", L"(0.3) Ошибка определения архитектуры НордКрипт.",
                               L"ReaderDllFileNameFrom: \"Tessel Undef x Undef.dll\""}) {
    EXPECT_TRUE(DebugLogFile::Contains(std::wstring(L" CTesselInstDlg::CheckDllFilesEx: ") + trace))
        << testing::PrintToString(trace);
  }
}

}  // namespace
