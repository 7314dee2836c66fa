#include "fat12_fixture.h"

#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debuglogfile.h"
#include "filereaders.h"
#include "readermodule.h"
#include "standinhost_gtest.h"
#include "testfiles.h"

namespace fat12_test {
namespace {

using standin_host::StandinHost;

// Wine's mount manager lists the drives and answers their types, labels and serial numbers. It
// reads the prefix's dosdevices links and the types in HKLM\Software\Wine\Drives only when it
// starts, which happened before this program ran, and a drive's ".windows-label" and
// ".windows-serial" only when it learns of the drive. Its "define a Unix drive" request makes the
// dosdevices link and the registry value and has the running manager read the medium's files;
// defining the drive again after a change of the files is a change of medium. The request and
// its record are Wine's own (as its configuration program uses them), not a Windows interface.
constexpr ULONG kMountManagerType = 'm';
// The request code is built from the manager's device type 'm' and function 32, with buffered
// transfer and both read and write access, as DeviceIoControl expects.
constexpr DWORD kDefineUnixDrive = CTL_CODE(kMountManagerType, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// The field order and sizes must match the record that the mount manager reads. The offsets count
// bytes from the start of the record, and an offset of 0 means the string is absent.
struct MountManagerUnixDrive {
  ULONG size;
  ULONG type;  // a DRIVE_* type; DRIVE_NO_ROOT_DIR removes the drive
  ULONG fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset;  // a Unix path behind the record
  USHORT device_offset;
  USHORT label_offset;
};

using tessel_test::UnixName;

// The buffer is the record followed by the Unix path and a zero. Because the vector starts zeroed,
// the terminator and every unset field are 0. For example, a path of 4 bytes gives
// sizeof(MountManagerUnixDrive) + 5. An empty path leaves mount_point_offset at 0, which is how
// TearDown and ExtraDrive's destructor remove a drive.
bool DefineDrive(wchar_t letter, ULONG type, const std::string& unixFolder) {
  std::vector<char> buffer(sizeof(MountManagerUnixDrive) + unixFolder.size() + 1, 0);
  auto* drive = reinterpret_cast<MountManagerUnixDrive*>(buffer.data());
  // The size covers the path behind the record as well, not just the fixed part.
  drive->size = static_cast<ULONG>(buffer.size());
  drive->type = type;
  // The letter goes in lower case, the same form that RegistryDriveType looks up.
  drive->letter = static_cast<WCHAR>(towlower(letter));
  if (!unixFolder.empty()) {
    drive->mount_point_offset = sizeof(MountManagerUnixDrive);
    std::memcpy(buffer.data() + sizeof(MountManagerUnixDrive), unixFolder.c_str(), unixFolder.size());
  }
  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // When the device cannot be opened, false is returned and GetLastError still holds the reason,
  // which SetUp prints.
  if (manager == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(manager, kDefineUnixDrive, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                                  0, &returned, nullptr);
  CloseHandle(manager);
  return ok != FALSE;
}

// Reads the value named after the letter, such as "d:", under Wine's Drives key. The size passed
// leaves one unit of the zeroed buffer spare, so the text stays terminated. A missing value, or
// one that is not REG_SZ, gives "", which TearDown expects after a drive has been removed.
std::wstring RegistryDriveType(wchar_t letter) {
  const wchar_t value[] = {static_cast<wchar_t>(towlower(letter)), L':', 0};
  wchar_t data[32] = {0};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Wine\\Drives", value, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  return data;
}

struct DriveSetup {
  wchar_t letter;
  ULONG type;
  const wchar_t* registryType;  // what Wine keeps in HKLM\Software\Wine\Drives
};
// The two drives that every test finds. registryType is the value SetUp expects Wine to store for
// each one.
constexpr DriveSetup kDrives[] = {{L'A', DRIVE_REMOVABLE, L"floppy"}, {L'D', DRIVE_FIXED, L"hd"}};

std::wstring Root(wchar_t letter) { return std::wstring(1, letter) + L":\\"; }

// Whether the drive shows what the folder of its letter holds.
bool MapsFolder(wchar_t letter) {
  // Probe file name used by MapsFolder.
  static const wchar_t kProbe[] = L".tessel-fat12-probe";
  const std::wstring probe = DriveFolder(letter) + L"\\" + kProbe;
  // An empty file written into the folder must show up under the drive root for the drive to count
  // as mapping that folder. The probe is deleted whatever the answer.
  if (!tessel_test::WriteFileBytes(probe, "", 0)) return false;
  const bool seen = tessel_test::FileExists(Root(letter) + kProbe);
  tessel_test::DeletePath(probe);
  return seen;
}

// The drives defined so far, with the Unix path of the folder each maps.
struct DefinedDrive {
  wchar_t letter;
  ULONG type;
  std::string unixFolder;
};
// A function-local static, so the list exists before the global environment's SetUp uses it. It is
// shared with PutMedium, which redefines only the drives listed here.
std::vector<DefinedDrive>& Defined() {
  static std::vector<DefinedDrive> defined;
  return defined;
}

// Registered as a global environment, so SetUp runs once before the first test and TearDown once
// after the last.
class WineDrives : public ::testing::Environment {
 public:
  void SetUp() override {
    // The handlers name the module whose resources NAME reads, as DllMain does in a build.
    TesselSetModuleHandle(GetModuleHandleW(nullptr));
    for (const DriveSetup& d : kDrives) {
      SCOPED_TRACE(Narrow(Root(d.letter)));
      const std::wstring folder = DriveFolder(d.letter);
      ASSERT_TRUE(tessel_test::CreateDirectories(folder));
      const std::string unixFolder = UnixName(folder);
      ASSERT_FALSE(unixFolder.empty()) << "not under Wine";
      // A drive of that letter that maps anything but our folder (left by an earlier run that
      // did not end) is not ours to replace.
      if (GetDriveTypeW(Root(d.letter).c_str()) != DRIVE_NO_ROOT_DIR) {
        ASSERT_TRUE(MapsFolder(d.letter)) << "the drive exists already";
      }
      // The medium is put in before the drive is defined, because the manager reads a drive's
      // label and serial files only when it learns of the drive. At this point Defined() lacks the
      // letter, so PutMedium only writes the files.
      ASSERT_TRUE(PutMedium(d.letter, L"12345678", nullptr));
      ASSERT_TRUE(DefineDrive(d.letter, d.type, unixFolder)) << "error " << GetLastError();
      // Recorded before the checks that follow, so that TearDown removes the drive even when one
      // of those assertions ends SetUp early.
      Defined().push_back(DefinedDrive{d.letter, d.type, unixFolder});
      ASSERT_EQ(GetDriveTypeW(Root(d.letter).c_str()), d.type);
      EXPECT_EQ(RegistryDriveType(d.letter), d.registryType);
      EXPECT_TRUE(MapsFolder(d.letter)) << "the dosdevices link";
    }
  }

  void TearDown() override {
    for (const DefinedDrive& d : Defined()) {
      // Defining the letter as DRIVE_NO_ROOT_DIR without a path removes the drive. Afterwards both
      // its registry value and its root must be gone.
      EXPECT_TRUE(DefineDrive(d.letter, DRIVE_NO_ROOT_DIR, std::string())) << Narrow(Root(d.letter));
      EXPECT_EQ(RegistryDriveType(d.letter), L"") << Narrow(Root(d.letter));
      EXPECT_EQ(GetDriveTypeW(Root(d.letter).c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    }
    Defined().clear();
    // Removes the whole folder tree that the drives mapped.
    EXPECT_TRUE(tessel_test::DeletePath(kDrivesFolder));
  }
};

::testing::Environment* const g_drives = ::testing::AddGlobalTestEnvironment(new WineDrives);

// Made on first use and kept until the process ends.
StandinHost& Host() {
  // Only its records and its guard checks are used: nothing is loaded.
  static StandinHost* host = [] {
    auto* h = new StandinHost(L"C:\\TesselHost\\fat12");
    standin_host::ReportToTest(*h);
    return h;
  }();
  return *host;
}

// The text is narrowed and followed by "\n". LabelOnMedium strips that line break again.
bool WriteText(const std::wstring& path, const std::wstring& text) {
  const std::string bytes = Narrow(text) + "\n";
  return tessel_test::WriteFileBytes(path, bytes.data(), bytes.size());
}

}  // namespace

std::wstring DriveFolder(wchar_t letter) {
  // For example, 'A' gives kDrivesFolder + "\a". The letter is lower-cased, so 'a' and 'A' name
  // the same folder.
  return std::wstring(kDrivesFolder) + L"\\" + static_cast<wchar_t>(towlower(letter));
}

// Every entry of the drive's folder except "." and ".." is deleted, then the serial file is
// written, and the label file only when a label is given. A drive that is already defined is
// defined again, which Wine takes as a change of medium. Before SetUp has defined the drive, true
// is returned with only the files written.
bool PutMedium(wchar_t letter, const wchar_t* serial, const wchar_t* label) {
  // The folder itself stays: the drive maps it.
  const std::wstring folder = DriveFolder(letter);
  if (!tessel_test::CreateDirectories(folder)) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L".." && !tessel_test::DeletePath(folder + L"\\" + name)) {
        // The search is closed before returning on a delete that failed.
        FindClose(search);
        return false;
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (!WriteText(folder + L"\\.windows-serial", serial)) return false;
  if (label != nullptr && !WriteText(folder + L"\\.windows-label", label)) return false;
  for (const DefinedDrive& d : Defined()) {
    if (d.letter == letter) return DefineDrive(d.letter, d.type, d.unixFolder);
  }
  return true;
}

// A letter that already has a drive is left alone and ok_ stays false, so the destructor does not
// remove a drive it did not make. The new drive maps the folder of drive `like`, so it shows the
// same files.
ExtraDrive::ExtraDrive(wchar_t letter, ULONG type, wchar_t like) : letter_(letter) {
  if (GetDriveTypeW(Root(letter).c_str()) != DRIVE_NO_ROOT_DIR) return;
  const std::string unixFolder = UnixName(DriveFolder(like));
  // ok_ is false when the folder has no Unix name or the mount manager refuses the request.
  ok_ = !unixFolder.empty() && DefineDrive(letter, type, unixFolder);
}

ExtraDrive::~ExtraDrive() {
  // Only a drive this object defined is removed.
  if (ok_) {
    EXPECT_TRUE(DefineDrive(letter_, DRIVE_NO_ROOT_DIR, std::string())) << Narrow(Root(letter_));
  }
}

std::wstring LabelOnMedium(wchar_t letter) {
  std::string text;
  // The file is read byte by byte, each byte becoming one unit, so an ASCII label comes back as
  // written.
  for (unsigned char c : tessel_test::ReadFileBytes(DriveFolder(letter) + L"\\.windows-label")) text += c;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return std::wstring(text.begin(), text.end());
}

std::string Narrow(const std::wstring& text) { return standin_host::Narrow(text); }

std::string Hex(uint32_t value) {
  char text[16];
  // For example, 6699 gives "0x1A2B". Sixteen bytes hold "0x", eight digits and the terminator.
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

// These tables come from the plug-in's internal handle functions, which this program links in
// directly.
const HostTable* ReaderTable() { return reinterpret_cast<const HostTable*>(fat12_reader_get_handle()); }
const HostTable* GroupTable() { return reinterpret_cast<const HostTable*>(fat12_group_get_handle()); }

// Each test starts with a fresh debug log and fresh media: A: with serial 0BADF00D and label
// FLOPPY, and D: with serial 1A2B3C4D and label KEYS. The tests' expected texts, such as
// "1A2B3C4D_KEYS", rest on these values.
void Fat12Test::SetUp() {
  ASSERT_TRUE(tessel_test::DebugLogFile::Create());
  ASSERT_TRUE(PutMedium(L'A', L"0BADF00D", L"FLOPPY"));
  ASSERT_TRUE(PutMedium(L'D', L"1A2B3C4D", L"KEYS"));
}

// Releases whatever contexts the test still holds.
void Fat12Test::TearDown() { ReleaseContexts(); }

uint32_t Fat12Test::Call(uint32_t code, void* context, Record& record) {
  return Host().Call(ReaderTable(), code, context, record);
}

uint32_t Fat12Test::CallGroup(uint32_t code, Record& record) {
  // Group handlers take no context, so nullptr is passed.
  return Host().Call(GroupTable(), code, nullptr, record);
}

void* Fat12Test::Register(const wchar_t* name) {
  Record r = RecordFor(SUPSYS_FUN_REGISTER);
  // A null name is sent with a length of 0.
  r.Set("group_name_length", name ? std::wcslen(name) : 0).SetPointer("group_name_text", name);
  const uint32_t status = Call(SUPSYS_FUN_REGISTER, nullptr, r);
  EXPECT_EQ(status, 0u) << "REGISTER";
  // A context is taken only when REGISTER succeeded. On failure, nullptr is both held and
  // returned.
  void* context = status == 0 ? r.GetPointer<void>("context") : nullptr;
  Hold(context, true);
  return context;
}

void* Fat12Test::Carrier(wchar_t letter) {
  const std::wstring name = std::wstring(L"FAT12_") + letter;
  void* context = Register(name.c_str());
  // Null only when REGISTER fails. A failure of CONNECT or CONNECT_CARRIER is reported, but the
  // context is still returned, so the test can look at it.
  if (!context) return nullptr;
  EXPECT_EQ(Connect(context), 0u) << "CONNECT";
  EXPECT_EQ(ConnectCarrier(context), 0u) << "CONNECT_CARRIER";
  return context;
}

uint32_t Fat12Test::Connect(void* context) {
  Record r = RecordFor(SUPSYS_FUN_CONNECT);
  return Call(SUPSYS_FUN_CONNECT, context, r);
}

uint32_t Fat12Test::Disconnect(void* context) {
  Record r = RecordFor(SUPSYS_FUN_DISCONNECT);
  return Call(SUPSYS_FUN_DISCONNECT, context, r);
}

uint32_t Fat12Test::ConnectCarrier(void* context) {
  Record r = RecordFor(READER_FUN_CONNECT_CARRIER);
  return Call(READER_FUN_CONNECT_CARRIER, context, r);
}

uint32_t Fat12Test::DisconnectCarrier(void* context) {
  Record r = RecordFor(READER_FUN_DISCONNECT_CARRIER);
  return Call(READER_FUN_DISCONNECT_CARRIER, context, r);
}

uint32_t Fat12Test::UniqueGet(void* context, uintptr_t capacity, std::wstring* text, uintptr_t* needed) {
  // The buffer holds exactly `capacity` units with guard bytes behind them. A capacity of 0 sends
  // a null text pointer, which makes this the length call.
  standin_host::GuardedBuffer buffer(capacity * sizeof(wchar_t));
  Record r = RecordFor(READER_FUN_UNIQUE_GET);
  r.Set("length", capacity).SetPointer("text", capacity ? buffer.Data() : nullptr);
  const uint32_t status = Call(READER_FUN_UNIQUE_GET, context, r);
  EXPECT_TRUE(buffer.GuardIntact()) << "UNIQUE_GET wrote past the buffer";
  if (text) *text = capacity ? buffer.WideText() : std::wstring();
  // After the call the length field holds the value that the handler wrote back.
  if (needed) *needed = r.Get("length");
  return status;
}

uint32_t Fat12Test::UniqueSet(void* context, const std::wstring& text) {
  // The text buffer is guarded in the same way, and its length is given in units without any
  // terminator.
  standin_host::GuardedBuffer buffer = standin_host::GuardedBuffer::Text(text);
  Record r = RecordFor(READER_FUN_UNIQUE_SET);
  r.Set("length", text.size()).SetPointer("text", buffer.Data());
  return Call(READER_FUN_UNIQUE_SET, context, r);
}

uint32_t Fat12Test::RestoreContext(void* context) {
  Record r = RecordFor(READER_FUN_RESTORE_CONTEXT);
  return Call(READER_FUN_RESTORE_CONTEXT, context, r);
}

std::wstring Fat12Test::NewFolderName(void* context, const wchar_t* proposed) {
  Record r = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
  // Flags value 1 is the new-name mode, the same bit that enum_test calls kNewName.
  r.Set("flags", 1).SetPointer("new_name", proposed);
  if (Call(READER_FUN_FOLDER_ENUM_OPEN, context, r) != 0) return std::wstring();
  wchar_t name[16] = {0};
  Record next = RecordFor(READER_FUN_FOLDER_ENUM_NEXT);
  // NEXT gets a record of its own that carries over the state and its size from OPEN, while CLOSE
  // uses OPEN's record. Only 12 of the 16 units are offered, as ENUM_OPEN asks.
  next.Set("flags", 1).Set("state", r.Get("state")).Set("state_size", r.Get("state_size"));
  next.Set("name_length", 12).SetPointer("name", name).SetPointer("new_name", proposed);
  const uint32_t status = Call(READER_FUN_FOLDER_ENUM_NEXT, context, next);
  EXPECT_EQ(Call(READER_FUN_FOLDER_ENUM_CLOSE, context, r), 0u);
  // Only name_length units are taken, and any failure gives "". For example, "my key" yields
  // "mygkey.000" in KeyContainerIsWrittenAndReadBackOnTheDrive.
  return status == 0 ? std::wstring(name, next.Get("name_length")) : std::wstring();
}

std::vector<std::wstring> Fat12Test::ListCarriers() {
  std::vector<std::wstring> names;
  Record r = RecordFor(SUPSYS_FUN_GROUP_ENUM_OPEN);
  if (CallGroup(SUPSYS_FUN_GROUP_ENUM_OPEN, r) != 0) return names;
  // The buffer is sized from OPEN's answer, which is the longest carrier name with its terminator.
  std::vector<wchar_t> name(r.Get("name_length"), 0);
  for (;;) {
    Record next = RecordFor(SUPSYS_FUN_GROUP_ENUM_NEXT);
    next.Set("state", r.Get("state")).Set("state_size", r.Get("state_size"));
    next.Set("name_length", name.size()).SetPointer("name", name.data());
    // The first non-zero status ends the list, whether it marks the end or a failure.
    if (CallGroup(SUPSYS_FUN_GROUP_ENUM_NEXT, next) != 0) break;
    // Each name takes the units that NEXT reported, so the buffer's terminator is not needed.
    names.emplace_back(name.data(), next.Get("name_length"));
  }
  // CLOSE gets the open record, whose state it releases.
  EXPECT_EQ(CallGroup(SUPSYS_FUN_GROUP_ENUM_CLOSE, r), 0u);
  return names;
}

}  // namespace fat12_test
