#include "tesselinstdlg.h"

#include <shlobj.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>

#include "debuglog.h"
#include "dlg/app.h"
#include "runtimebinding.h"
#include "tesselvtautodlg.h"
#include "tokenstore_internal.h"

namespace {

constexpr int32_t kView32 = REGISTER_KEY_VIEW_32;
constexpr int32_t kView64 = REGISTER_KEY_VIEW_64;

const wchar_t kSettingsKey[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Settings";
const wchar_t kSupportAppPathKey[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\AppPath\\ncsuprt.dll";
// The host's provider key; which provider name belongs in place of "%s" is not known, so the
// name stays as it is (the key is looked up all the same, as a second chance).
const wchar_t kProviderKey[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\Provider\\Nord-Crypt %s KC1 CSP";
const wchar_t kReaderAppPathKey[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\AppPath\\tessel.dll";
const wchar_t kKeyCarriersKey[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\KeyCarriers";
const wchar_t kCarrierKey[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\KeyCarriers\\Tessel";
const wchar_t kKeyDevicesKey[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\KeyDevices";
const wchar_t kDeviceKey[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\KeyDevices\\TESSEL";
const wchar_t kDevicePnpKey[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\KeyDevices\\TESSEL\\PNP Tessel";
const wchar_t kDevicePnpDefaultKey[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nord Crypt\\Cryptography\\CurrentVersion\\KeyDevices\\TESSEL\\PNP "
    L"Tessel\\Default";

const wchar_t kInstalledReaderName[] = L"Tessel.dll";
const wchar_t kUndeterminedBuild[] = L"Tessel Undef x Undef.dll";
const wchar_t kVendorLibraryX86[] = L"HalvardTessel4200FlexCSP11Win32.dll";
const wchar_t kVendorLibraryX64[] = L"HalvardTessel4200FlexCSP11x64.dll";

constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr int kStatusTextUnits = 4096;

const wchar_t* KeyTypeAsString(int32_t prmKeyType) { return prmKeyType == kView64 ? L"(x64)" : L"(x86)"; }
const wchar_t* PassName(int32_t prmKeyType) { return prmKeyType == kView64 ? L"for x64..." : L"for x86..."; }

void Trace(const wchar_t* text) { DebugOut(text); }

void TraceDllFiles(const wchar_t* text) { tessel::TraceLine(L"CTesselInstDlg::CheckDllFilesEx", text); }

WString Join(std::initializer_list<const wchar_t*> pieces) {
  WString text;
  for (const wchar_t* piece : pieces) text += piece;
  return text;
}

// The plug-in build for a host of that architecture and version code.
const wchar_t* PluginBuildName(int32_t code, bool x64) {
  switch (code) {
    case 1: return x64 ? L"Tessel20x64.dll" : L"Tessel20Win32.dll";
    case 2: return x64 ? L"Tessel30x64.dll" : L"Tessel30Win32.dll";
    case 3: return x64 ? L"Tessel36x64.dll" : L"Tessel36Win32.dll";
    case 4: return x64 ? L"Tessel40x64.dll" : L"Tessel40Win32.dll";
    default: return x64 ? L"TesselUndefx64.dll" : L"TesselUndefWin32.dll";
  }
}

// The version code of a host version text: 4.x gives 4, 3.x with a third character other than
// "0" gives 3, 3.0 gives 2, 2.x gives 1; anything of three characters or fewer gives 0.
int32_t VersionCode(const WString& version) {
  if (version.Length() <= 3) return 0;
  const wchar_t* text = version.Text();
  switch (text[0]) {
    case L'2': return 1;
    case L'3': return text[2] == L'0' ? 2 : 3;
    case L'4': return 4;
    default: return 0;
  }
}

// A value's data as UTF-16 text: up to its first zero unit, never beyond its data.
WString TextOf(const RegisterValueClass& value) {
  if (value.Data == nullptr) return WString();
  const auto* units = reinterpret_cast<const wchar_t*>(value.Data);
  const size_t count = value.DataSize / sizeof(wchar_t);
  size_t length = 0;
  while (length < count && units[length] != 0) ++length;
  return WString(std::wstring(units, length).c_str());
}

// "X:\..." only: a relative path would depend on the current directory, and a network path
// would have the elevated tool read and write files on another machine.
bool IsAbsoluteLocalPath(const WString& path) {
  const wchar_t* text = path.Text();
  const bool drive = (text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z');
  return drive && text[1] == L':' && text[2] == L'\\';
}

// The text of a REG_SZ value of the open key, when it is an absolute local path.
bool ReadPathValue(RegisterKeyClass& key, const wchar_t* name, WString* path) {
  RegisterValueClass* value = key.GetValue(name);
  bool found = false;
  if (value != nullptr && value->GetType() == REG_SZ) {
    const WString text = TextOf(*value);
    if (IsAbsoluteLocalPath(text)) {
      *path = text;
      found = true;
    }
  }
  delete value;
  return found;
}

// Presence of a file: its attributes say it is there and is not a folder. A file that is
// there but locked or unreadable is present all the same.
bool IsFilePresent(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Puts a copy of the source in the target's place without ever leaving the target missing or
// half written: the copy goes to a new file beside the target (so that it takes the folder's
// inherited rights, not those of a file placed there before), and only a complete copy then
// replaces the target by name. A failure leaves the target as it was and takes the new file
// away again. The target's name is replaced, never written through: a file that another name
// (a hard link) shares keeps its bytes.
//
// The temporary name is claimed first by creating the file, never over an existing one: a file
// of that name may be another's, or one that a run cut off left behind, and only a file that
// this copy made may be written to or deleted. A copy that fails on its source (held open,
// missing) has not touched the claimed file, which then goes again.
bool ReplaceWithCopy(const WString& source, const WString& target) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[48];
    std::swprintf(suffix, 48, L".%lx.%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    WString temporary(target);
    temporary += suffix;
    HANDLE claimed = CreateFileW(temporary.Text(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (claimed == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    CloseHandle(claimed);
    if (CopyFileW(source.Text(), temporary.Text(), FALSE) &&
        MoveFileExW(temporary.Text(), target.Text(), MOVEFILE_REPLACE_EXISTING)) {
      return true;
    }
    DeleteFileW(temporary.Text());
    return false;
  }
  return false;
}

enum class HeaderRead { NotOpened, ShortAtOffset, ShortAtMagic, Read };

bool ReadTwoBytesAt(HANDLE file, uint16_t offset, uint16_t* value) {
  SetFilePointer(file, offset, nullptr, FILE_BEGIN);
  unsigned char bytes[2] = {};
  DWORD got = 0;
  if (!ReadFile(file, bytes, 2, &got, nullptr) || got < 2) return false;
  *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

// The magic of the PE optional header: at the low half of the header offset (byte 60) plus 24,
// in 16 bits.
HeaderRead ReadOptionalHeaderMagic(const wchar_t* path, uint16_t* magic) {
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HeaderRead::NotOpened;
  HeaderRead result = HeaderRead::Read;
  uint16_t offset = 0;
  if (!ReadTwoBytesAt(file, 60, &offset)) {
    result = HeaderRead::ShortAtOffset;
  } else if (!ReadTwoBytesAt(file, static_cast<uint16_t>(offset + 24), magic)) {
    result = HeaderRead::ShortAtMagic;
  }
  CloseHandle(file);
  return result;
}

}  // namespace

CTesselInstDlg::CTesselInstDlg(dlg::Dialog* parent) : dlg::Dialog(IDD, parent), Icon(dlg::LoadAppIcon(IDR_MAINFRAME)) {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &program[0], static_cast<DWORD>(program.size()));
    if (n < program.size()) {
      program.resize(n);
      break;
    }
    program.resize(program.size() * 2);
  }
  const size_t slash = program.find_last_of(L'\\');
  PackageFolder = program.substr(0, slash == std::wstring::npos ? 0 : slash).c_str();
}

void CTesselInstDlg::DoDataExchange() {
  Bind(IDC_INST_STATUS, StatusText);
  Bind(IDC_INST_INSTALL, InstallButton);
  Bind(IDC_INST_REMOVE, RemoveButton);
}

const dlg::MessageMap& CTesselInstDlg::GetMessageMap() const {
  static const dlg::MessageMap map = {
      dlg::OnClicked(IDC_INST_EXIT, &CTesselInstDlg::OnBnClickedExit),
      dlg::OnClicked(IDC_INST_INSTALL, &CTesselInstDlg::OnBnClickedInstall),
      dlg::OnClicked(IDC_INST_REMOVE, &CTesselInstDlg::OnBnClickedRemove),
      dlg::OnMessage(WM_PAINT, &CTesselInstDlg::OnPaint),
      dlg::OnMessage(WM_QUERYDRAGICON, &CTesselInstDlg::OnQueryDragIcon),
  };
  return map;
}

BOOL CTesselInstDlg::OnInitDialog() {
  dlg::Dialog::OnInitDialog();
  SetIcon(Icon, true);
  SetIcon(Icon, false);
  setlocale(LC_ALL, "Russian");
  CheckRegisterInfo(0, 0);
  return TRUE;
}

void CTesselInstDlg::OnBnClickedExit() {
  if (dlg::Dialog* main = dlg::MainWindow()) main->Send(WM_CLOSE, 0, 0);
}

bool CTesselInstDlg::OnBnClickedInstall() { return CheckRegisterInfo(1, 1); }

bool CTesselInstDlg::OnBnClickedRemove() { return CheckRegisterInfo(1, 0); }

CTesselInstDlg::Mode CTesselInstDlg::ModeOf(uint8_t execute, uint8_t install) {
  if (execute != 1) return Mode::Report;
  return install == 1 ? Mode::Install : Mode::Remove;
}

bool CTesselInstDlg::IsWin64() {
  Trace(L"\n CTesselInstDlg:IsWin64: ...");
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (kernel == nullptr) {
    Trace(L"false: NULL == hModule");
    return false;
  }
  const auto isWow64Process = reinterpret_cast<setup_binding::IsWow64ProcessFunction>(
      reinterpret_cast<void*>(setup_binding::ProcAddress(kernel, "IsWow64Process")));
  if (isWow64Process == nullptr) {
    Trace(L"false: NULL == GetProcAddress(hModule, IsWow64Process)");
    return false;
  }
  BOOL f64bitOS = FALSE;
  if (!isWow64Process(GetCurrentProcess(), &f64bitOS)) Trace(L"ошибка!!! для fnIsWow64Process");
  Trace(f64bitOS == FALSE ? L"false: 0 = f64bitOS" : L"false: 0 != f64bitOS");
  return f64bitOS != FALSE;
}

void CTesselInstDlg::AddText(const wchar_t* text) {
  if (text == nullptr) return;
  wchar_t current[kStatusTextUnits];
  current[0] = 0;
  StatusText.GetText(current, kStatusTextUnits);
  WString result(current);
  if (result.IsEmpty()) {
    result = text;
  } else if (text[0] == L'\t') {
    result += text + 1;
  } else {
    result += L"\n";
    result += text;
  }
  StatusText.SetText(result.Text());
}

int32_t CTesselInstDlg::CheckNordCryptVersion(int32_t prmKeyType) {
  Trace(L"\n CTesselInstDlg:CheckNordCryptVersion: start ...");
  Trace(PassName(prmKeyType));
  const bool x64 = prmKeyType == kView64;
  WString& ownText = x64 ? NordCryptVersionX64 : NordCryptVersionX86;
  int32_t& ownCode = x64 ? NordCryptCodeX64 : NordCryptCodeX86;
  ownText = L"";
  ownCode = 0;

  WString found;
  RegisterKeyClass key;
  if (key.OpenKey(kSettingsKey, prmKeyType)) {
    if (RegisterValueClass* value = key.GetValue(L"Version")) {
      found = TextOf(*value);
      delete value;
    }
  }
  const int32_t code = VersionCode(found);
  ownText = found;
  ownCode = code;
  if (code == 0) {
    // A view without a host takes what the other view holds at this moment.
    ownText = x64 ? NordCryptVersionX86 : NordCryptVersionX64;
    ownCode = x64 ? NordCryptCodeX86 : NordCryptCodeX64;
  } else {
    AddText(Join({L"Обнаружена ", KeyTypeAsString(prmKeyType), L" регистрационная информация НордКрипт ", found.Text()})
                .Text());
    AddText(L"");
  }
  Trace(L"\n CTesselInstDlg:CheckNordCryptVersion: ... finish");
  return 0;
}

bool CTesselInstDlg::CheckRegisterInfo(uint8_t execute, uint8_t install) {
  Trace(L"\n CTesselInstDlg:CheckRegisterInfo: start ... ");
  StatusText.SetText(L"");
  ErrorCount = 0;
  FileErrorCount = 0;

  CheckNordCryptVersion(kView32);
  if (IsWin64()) CheckNordCryptVersion(kView64);
  if (NordCryptCodeX86 == 0 && NordCryptCodeX64 == 0) {
    ++ErrorCount;
    AddText(L"Программа НордКрипт не установлена?!");
    AddText(L"");
  }
  CheckDllFilesEx(execute, install, kView32);
  if (IsWin64()) CheckDllFilesEx(execute, install, kView64);
  CheckNordCryptAppPath(execute, install, kView32);
  if (IsWin64()) CheckNordCryptAppPath(execute, install, kView64);
  CheckNordCryptKeyCarriers(execute, install, kView32);
  if (IsWin64()) CheckNordCryptKeyCarriers(execute, install, kView64);
  CheckNordCryptKeyDevices(execute, install, kView32);
  if (IsWin64()) CheckNordCryptKeyDevices(execute, install, kView64);

  if (execute != 1) return true;
  if (install == 1) {
    if (FileErrorCount != 0) {
      ShowMessage(L"Cчитыватель Норд-Крипт Vestrel не установлен или установлен с ошибками! Перезагрузите систему и "
                  L"повторите установку.",
                  L"Ошибка", MB_ICONERROR);
    } else if (ErrorCount != 0) {
      ShowMessage(L"Считыватель Норд-Крипт Vestrel не установлен или установлен с ошибками!", L"Ошибка", MB_ICONERROR);
    } else {
      ShowMessage(L"Считыватель Норд-Крипт Vestrel успешно установлен.", nullptr, MB_OK);
    }
  } else {
    if (FileErrorCount != 0) {
      ShowMessage(L"Cчитыватель Норд-Крипт Vestrel не удален или удален с ошибками! Перезагрузите систему и повторите "
                  L"удаление.",
                  L"Ошибка", MB_ICONERROR);
    } else if (ErrorCount != 0) {
      ShowMessage(L"Считыватель Норд-Крипт Vestrel не удален или удален с ошибками!", L"Ошибка", MB_ICONERROR);
    } else {
      ShowMessage(L"Считыватель Норд-Крипт Vestrel успешно удален.", nullptr, MB_OK);
    }
  }
  if (AutoInstall || AutoDeInstall) {
    if (dlg::Dialog* main = dlg::MainWindow()) main->Send(WM_CLOSE, 0, 0);
  }
  return true;
}

WString CTesselInstDlg::SupportLibraryPath(int32_t prmKeyType) {
  WString path;
  RegisterKeyClass key;
  if (!key.OpenKey(kSupportAppPathKey, prmKeyType)) {
    TraceDllFiles(L"(3.1) Не удалось прочитать реестр!");
  } else if (!ReadPathValue(key, L"", &path)) {
    TraceDllFiles(L"(5.2) Не удалось прочитать реестр!");
  }
  if (path.IsEmpty()) {
    TraceDllFiles(L"(6.2) Не найден путь до норд-крипт, вторая попытка...");
    if (!key.OpenKey(kProviderKey, prmKeyType)) {
      TraceDllFiles(L"(3.2) Не удалось прочитать реестр!");
    } else if (!ReadPathValue(key, L"Image Path", &path)) {
      TraceDllFiles(L"(4.2) Не удалось прочитать реестр!");
    }
  }
  return path;
}

int32_t CTesselInstDlg::CheckDllFilesEx(uint8_t execute, uint8_t install, int32_t prmKeyType) {
  Trace(L"\n CTesselInstDlg:CheckDllFilesEx: start ...");
  const Mode mode = ModeOf(execute, install);
  const bool x64Pass = prmKeyType == kView64;
  const WString PathTo_ncsuprt = SupportLibraryPath(prmKeyType);

  WString ReaderDllFileNameFrom(kUndeterminedBuild);
  WString TokenDllFileNameFrom;
  WString ArchNordCrypt;

  const auto architectureError = [this](const wchar_t* trace) {
    AddText(L"Ошибка определения архитектуры НордКрипт.");
    TraceDllFiles(trace);
    ++FileErrorCount;
  };
  if (PathTo_ncsuprt.IsEmpty()) {
    architectureError(L"(0.3) Ошибка определения архитектуры НордКрипт.");
  } else {
    uint16_t magic = 0;
    HeaderRead read;
    {
      // In the x64 pass the host's own folder is read, not what WOW64 shows the tool there.
      setup_binding::RedirectionOff redirection(x64Pass);
      read = ReadOptionalHeaderMagic(PathTo_ncsuprt.Text(), &magic);
    }
    if (read == HeaderRead::NotOpened) {
      architectureError(L"(1.2) Ошибка определения архитектуры НордКрипт.");
    } else if (read == HeaderRead::ShortAtOffset) {
      architectureError(L"(1.9) Ошибка определения архитектуры НордКрипт.");
    } else if (read == HeaderRead::ShortAtMagic) {
      architectureError(L"(1.4) Ошибка определения архитектуры НордКрипт.");
    } else if (magic == kMagicPe32) {
      if (x64Pass) {
        AddText(L"Ошибка определения (x64) архитектуры НордКрипт.");
        ++FileErrorCount;
      }
      ArchNordCrypt = L"(x86)";
      TokenDllFileNameFrom = kVendorLibraryX86;
      ReaderDllFileNameFrom = PluginBuildName(NordCryptCodeX86, false);
    } else if (magic == kMagicPe32Plus) {
      if (!x64Pass) {
        AddText(L"Ошибка определения (x86) архитектуры НордКрипт.");
        ++FileErrorCount;
      }
      ArchNordCrypt = L"(x64)";
      TokenDllFileNameFrom = kVendorLibraryX64;
      ReaderDllFileNameFrom = PluginBuildName(NordCryptCodeX64, true);
    } else {
      TraceDllFiles(L"(1.8) Ошибка определения архитектуры НордКрипт.");
    }
  }
  TraceDllFiles(L"ReaderDllFileNameFrom: \"");
  Trace(ReaderDllFileNameFrom.Text());
  Trace(L"\"");

  WString ReaderDllFileNameTo;
  WString folder;
  folder.AppendBefore(PathTo_ncsuprt, L'\\', -1);
  if (!folder.IsEmpty()) {
    ReaderDllFileNameTo = folder;
    ReaderDllFileNameTo += L"\\";
    ReaderDllFileNameTo += kInstalledReaderName;
  }
  (x64Pass ? ReaderDllFileNameToX64 : ReaderDllFileNameToX86) = ReaderDllFileNameTo;

  if (!ReaderDllFileNameTo.IsEmpty()) {
    CheckFile({ReaderDllFileNameTo, ReaderDllFileNameFrom, ArchNordCrypt, L"драйвер считывателя Vestrel Tessel.",
               L"драйвера считывателя Vestrel Tessel."},
              mode, x64Pass);
  }

  wchar_t commonData[MAX_PATH + 1] = {};
  if (!setup_binding::SpecialFolderPath(nullptr, commonData, CSIDL_COMMON_APPDATA, FALSE)) {
    // Without the folder there is no place for the vendor library: the step is skipped and
    // counted as failed. A report says the library is missing, since the plug-in cannot find
    // it there either; an install or a removal says it failed.
    TraceDllFiles(L"(7.1) Не удалось определить папку общих данных!");
    if (mode == Mode::Report) {
      AddText(Join({L"Отсутствует ", ArchNordCrypt.Text(), L" драйвер устройства Tessel."}).Text());
    } else {
      AddText(Join({mode == Mode::Install ? L"Ошибка установки " : L"Ошибка удаления ", ArchNordCrypt.Text(),
                    L" драйвера устройства Tessel."})
                  .Text());
    }
    ++FileErrorCount;
  } else {
    WString TokenDllFileNameTo(commonData);
    TokenDllFileNameTo += L"\\";
    TokenDllFileNameTo += TokenDllFileNameFrom;
    CheckFile({TokenDllFileNameTo, TokenDllFileNameFrom, ArchNordCrypt, L"драйвер устройства Tessel.",
               L"драйвера устройства Tessel."},
              mode, x64Pass);
  }
  Trace(L"\n CTesselInstDlg:CalculateReaderDllFilePath: ... finish");
  return 0;
}

void CTesselInstDlg::CheckFile(const FileStep& step, Mode mode, bool x64Pass) {
  WString source(PackageFolder);
  source += L"\\";
  source += step.sourceName;
  const bool named = !step.sourceName.IsEmpty();

  bool present;
  {
    setup_binding::RedirectionOff redirection(x64Pass);
    present = IsFilePresent(step.target.Text());
  }
  AddText(Join({present ? L"Обнаружен " : L"Отсутствует ", step.arch.Text(), L" ", step.nominative}).Text());

  if (mode == Mode::Remove) {
    // The deletion is always tried: only "not found" means there was nothing to remove. A file
    // without a name (the host's architecture unknown) is no file at all.
    if (!named) return;
    BOOL deleted;
    DWORD error = 0;
    {
      setup_binding::RedirectionOff redirection(x64Pass);
      deleted = DeleteFileW(step.target.Text());
      if (!deleted) error = GetLastError();
    }
    if (deleted) {
      AddText(L"\t...удален.");
    } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      AddText(Join({L"Ошибка удаления ", step.arch.Text(), L" ", step.genitive}).Text());
      ++FileErrorCount;
    }
    return;
  }
  if (mode != Mode::Install) return;

  BOOL copied;
  bool sourcePresent;
  {
    setup_binding::RedirectionOff redirection(x64Pass);
    sourcePresent = named && IsFilePresent(source.Text());
    copied = ReplaceWithCopy(source, step.target);
  }
  if (copied) {
    AddText(present ? L"\t...переустановлен." : L"\t...установлен.");
    return;
  }
  AddText(Join({L"Ошибка установки ", step.arch.Text(), L" ", step.genitive}).Text());
  if (sourcePresent) {
    ++FileErrorCount;
  } else {
    AddText(Join({L"Ошибка, в пакете установки отсутствует файл \"", step.sourceName.Text(), L"\""}).Text());
    ++ErrorCount;
  }
}

CTesselInstDlg::ValueState CTesselInstDlg::EnsureString(RegisterKeyClass& key, const wchar_t* name,
                                                        const wchar_t* text) {
  if (RegisterValueClass* existing = key.GetValue(name)) {
    delete existing;
    return ValueState::Present;
  }
  RegisterValueClass value;
  value.SetName(name);
  value.SetType(REG_SZ);
  const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  value.Data = new unsigned char[bytes];
  memcpy(value.Data, text, bytes);
  value.DataSize = static_cast<uint32_t>(bytes);
  return key.SetValue(&value) ? ValueState::Written : ValueState::Failed;
}

CTesselInstDlg::ValueState CTesselInstDlg::EnsureDword(RegisterKeyClass& key, const wchar_t* name, uint32_t number) {
  if (RegisterValueClass* existing = key.GetValue(name)) {
    delete existing;
    return ValueState::Present;
  }
  RegisterValueClass value;
  value.SetName(name);
  value.SetType(REG_DWORD);
  value.Data = new unsigned char[4];
  for (int i = 0; i < 4; ++i) value.Data[i] = static_cast<unsigned char>(number >> (8 * i));
  value.DataSize = 4;
  return key.SetValue(&value) ? ValueState::Written : ValueState::Failed;
}

int32_t CTesselInstDlg::CheckNordCryptAppPath(uint8_t execute, uint8_t install, int32_t prmKeyType) {
  Trace(L"\n CTesselInstDlg:CheckNordCryptAppPath: start ...");
  Trace(PassName(prmKeyType));
  const Mode mode = ModeOf(execute, install);
  const wchar_t* tag = KeyTypeAsString(prmKeyType);
  const WString& readerPath = prmKeyType == kView64 ? ReaderDllFileNameToX64 : ReaderDllFileNameToX86;
  const WString registrationError = Join({L"Ошибка регистрации ", tag, L" приложения Vestrel."});

  RegisterKeyClass key;
  const bool opened = key.OpenKey(kReaderAppPathKey, prmKeyType);
  AddText(Join({opened ? L"Обнаружена" : L"Отсутствует", L" регистрационная информация ", tag, L" приложения Vestrel."})
              .Text());
  if (mode == Mode::Remove && opened) {
    if (key.DeleteKey(kReaderAppPathKey, prmKeyType)) {
      AddText(L"\t ... удалена.");
    } else {
      AddText(Join({L"Ошибка удаления регистрационной информации ", tag, L" приложения Vestrel."}).Text());
      ++ErrorCount;
    }
  }
  if (mode == Mode::Install) {
    if (!opened && !key.CreateKey(kReaderAppPathKey, prmKeyType)) {
      AddText(registrationError.Text());
      ++ErrorCount;
    } else if (RegisterValueClass* existing = key.GetValue(L"")) {
      // An entry with a path is left as it is, whatever path it names.
      delete existing;
    } else if (readerPath.IsEmpty()) {
      AddText(L"Ошибка, не найден путь до файлов драйвера считывателя.");
      AddText(registrationError.Text());
      ++ErrorCount;
    } else if (EnsureString(key, L"", readerPath.Text()) == ValueState::Failed) {
      AddText(registrationError.Text());
      ++ErrorCount;
    } else {
      AddText(L"\t... создана.");
    }
  }
  Trace(L"\n CTesselInstDlg:CheckNordCryptAppPath: ... finish");
  return 0;
}

int32_t CTesselInstDlg::CheckNordCryptKeyCarriers(uint8_t execute, uint8_t install, int32_t prmKeyType) {
  Trace(L"\n CTesselInstDlg:CheckNordCryptKeyCarriers: start ...");
  Trace(PassName(prmKeyType));
  const Mode mode = ModeOf(execute, install);
  const wchar_t* tag = KeyTypeAsString(prmKeyType);
  const WString registrationError = Join({L"Ошибка регистрации ", tag, L" носителя Vestrel."});

  RegisterKeyClass carriers;
  RegisterKeyClass carrier;
  const bool carriersOpen = carriers.OpenKey(kKeyCarriersKey, prmKeyType);
  const bool carrierOpen = carriersOpen && carrier.OpenKey(kCarrierKey, prmKeyType);
  if (carrierOpen) {
    AddText(Join({L"Обнаружена регистрационная информация ", tag, L" носителя Vestrel."}).Text());
    if (mode == Mode::Remove) {
      if (carrier.DeleteKey(kCarrierKey, prmKeyType)) {
        AddText(L"\t...удалена");
      } else {
        AddText(Join({L"Ошибка удаления регистрационной информации ", tag, L" носителя Vestrel."}).Text());
        ++ErrorCount;
      }
    } else if (mode == Mode::Install) {
      // A half-made entry gets the value it lacks.
      const ValueState dll = EnsureString(carrier, L"DLL", kInstalledReaderName);
      if (dll == ValueState::Written) AddText(L"\t...создана.");
      if (dll == ValueState::Failed) {
        AddText(registrationError.Text());
        ++ErrorCount;
      }
    }
  } else if (carriersOpen) {
    AddText(Join({L"Отсутствует регистрационная информация ", tag, L" носителя Vestrel."}).Text());
    if (mode == Mode::Install) {
      if (!carrier.CreateKey(kCarrierKey, prmKeyType) ||
          EnsureString(carrier, L"DLL", kInstalledReaderName) == ValueState::Failed) {
        AddText(registrationError.Text());
        ++ErrorCount;
      } else {
        AddText(L"\t...создана.");
      }
    }
  }
  Trace(L"\n CTesselInstDlg:CheckNordCryptKeyCarriers: ... finish");
  return 0;
}

int32_t CTesselInstDlg::CheckNordCryptKeyDevices(uint8_t execute, uint8_t install, int32_t prmKeyType) {
  Trace(L"\n CTesselInstDlg:CheckNordCryptKeyDevices: start ... ");
  Trace(PassName(prmKeyType));
  const Mode mode = ModeOf(execute, install);
  const wchar_t* tag = KeyTypeAsString(prmKeyType);
  const WString registrationError = Join({L"Ошибка регистрации ", tag, L" считывателя Vestrel."});
  const WString removalError = Join({L"Ошибка удаления регистрационной информации ", tag, L" считывателя Vestrel."});
  bool registrationFailed = false;
  const auto failRegistration = [&] {
    AddText(registrationError.Text());
    ++ErrorCount;
    registrationFailed = true;
  };
  const auto failRemoval = [&] {
    AddText(removalError.Text());
    ++ErrorCount;
  };
  const auto ensureValues = [&](RegisterKeyClass& key) {
    if (EnsureString(key, L"DLL", kInstalledReaderName) == ValueState::Failed) failRegistration();
    if (EnsureDword(key, L"Group", 1) == ValueState::Failed) failRegistration();
  };

  RegisterKeyClass devices;
  RegisterKeyClass device;
  const bool devicesOpen = devices.OpenKey(kKeyDevicesKey, prmKeyType);
  const bool deviceOpen = devicesOpen && device.OpenKey(kDeviceKey, prmKeyType);
  if (deviceOpen) {
    AddText(Join({L"Обнаружена регистрационная информация ", tag, L" считывателя Vestrel."}).Text());
    if (mode == Mode::Remove) {
      if (device.DeleteKey(kDeviceKey, prmKeyType)) {
        AddText(L"\t...удалена.");
      } else {
        failRemoval();
      }
    } else if (mode == Mode::Install) {
      // A half-made entry gets the values it lacks.
      ensureValues(device);
    }
  } else if (devicesOpen) {
    AddText(Join({L"Отсутствует регистрационная информация ", tag, L" считывателя Vestrel."}).Text());
    if (mode == Mode::Install) {
      if (!device.CreateKey(kDeviceKey, prmKeyType)) {
        failRegistration();
      } else {
        ensureValues(device);
      }
    }
  }

  // The subkeys, below a device key that is still open: after a removal any that is still
  // found is an error; an install adds the missing ones.
  RegisterKeyClass pnp;
  if (device.IsOpen()) {
    const bool pnpOpen = pnp.OpenKey(kDevicePnpKey, prmKeyType);
    if (pnpOpen && mode == Mode::Remove) failRemoval();
    if (!pnpOpen && mode == Mode::Install && !pnp.CreateKey(kDevicePnpKey, prmKeyType)) failRegistration();
  }
  if (pnp.IsOpen()) {
    RegisterKeyClass pnpDefault;
    const bool defaultOpen = pnpDefault.OpenKey(kDevicePnpDefaultKey, prmKeyType);
    if (defaultOpen && mode == Mode::Remove) failRemoval();
    if (!defaultOpen && mode == Mode::Install) {
      if (pnpDefault.CreateKey(kDevicePnpDefaultKey, prmKeyType)) {
        // The result continues the last line: after an error line of this entry it would
        // call the entry made, which it is not.
        if (!registrationFailed) AddText(L"\t...создана.");
      } else {
        failRegistration();
      }
    }
  }
  Trace(L"\n CTesselInstDlg:CheckNordCryptKeyDevices: ... finish");
  return 0;
}

void CTesselInstDlg::OnPaint() {
  if (!PaintMinimisedIcon(Icon)) Default();
}

HICON CTesselInstDlg::OnQueryDragIcon() { return Icon; }
