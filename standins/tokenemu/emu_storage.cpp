/*
 * Keeps the state file shared by all processes. SelectPath reads the environment at every Acquire
 * and reopens the named mutex when the full path changes. Acquire then takes that mutex, unless
 * the state is private, and re-parses the file only when its bytes differ from the cached ones.
 * Callers change State() and call Save and Release while still holding the mutex. The journal
 * files sit beside the state file, and PIN records are salted SHA-256 digests made through BCrypt.
 */
#include "emu_storage.h"

#include <bcrypt.h>

#include <vector>

namespace tokenemu {

namespace {

// On a too-small buffer the first call returns the size needed including the terminator, so that
// size allocates the second buffer; on success the call returns the length without it. An unset
// variable and an empty one both give an empty string.
std::wstring EnvironmentValue(const wchar_t* name) {
  wchar_t small[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(name, small, MAX_PATH);
  if (n == 0) return std::wstring();
  if (n < MAX_PATH) return std::wstring(small, n);
  std::vector<wchar_t> big(n);
  n = GetEnvironmentVariableW(name, big.data(), n);
  return std::wstring(big.data(), n);
}

// Falls back to C:\ProgramData when the variable is missing, so a path always results.
std::wstring DefaultStatePath() {
  std::wstring base = EnvironmentValue(L"ProgramData");
  if (base.empty()) base = L"C:\\ProgramData";
  return base + L"\\TesselEmu\\tokens.state";
}

// The first call asks only for the needed size. If either call fails, the path is returned as
// given, so two spellings of one file may then get different mutexes.
std::wstring FullPath(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::vector<wchar_t> buffer(n);
  const DWORD got = GetFullPathNameW(path.c_str(), n, buffer.data(), nullptr);
  return got && got < n ? std::wstring(buffer.data(), got) : path;
}

// Kernel object names cannot hold backslashes, so the mutex is named by a hash of the path.
std::wstring MutexName(const std::wstring& path) {
  uint64_t h = 1469598103934665603ull;
  for (wchar_t c : path) {
    h ^= static_cast<uint64_t>(towupper(c));
    h *= 1099511628211ull;
  }
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring name = L"Local\\TesselEmuState-";
  for (int shift = 60; shift >= 0; shift -= 4) name += digits[(h >> shift) & 15];
  return name;
}

// Works recursively from the outermost missing folder inward. It stops at a slash before index 3,
// so "C:\" is never created. Example: for C:\a\b\f, C:\a is made first, then C:\a\b. Failures of
// CreateDirectoryW are ignored.
void CreateFolders(const std::wstring& file) {
  const size_t slash = file.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash < 3) return;
  const std::wstring folder = file.substr(0, slash);
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  CreateFolders(folder);
  CreateDirectoryW(folder.c_str(), nullptr);
}

// The share flags let other processes write, rename or delete the file while it is being read. A
// missing file returns false with `out` empty; the loop ends at end of file or on a read error.
bool ReadWholeFile(const std::wstring& path, std::string* out) {
  out->clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[16384];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) out->append(buffer, got);
  CloseHandle(file);
  return true;
}

// CREATE_ALWAYS truncates or creates the file. An empty string writes nothing and still succeeds.
// Success requires every byte to be written.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = bytes.empty() ||
                  (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size());
  CloseHandle(file);
  return ok;
}

// A failure at any step frees what was opened and leaves `digest` unchanged.
bool Sha256(const std::string& data, std::string* digest) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char out[32];
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  if (ok) {
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                        static_cast<ULONG>(data.size()), 0) == 0 &&
         BCryptFinishHash(hash, out, sizeof(out), 0) == 0;
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (ok) digest->assign(reinterpret_cast<char*>(out), sizeof(out));
  return ok;
}

}  // namespace

// The cache is kept only while the full path stays the same; a new path closes the old mutex,
// opens the new one and forces a fresh read. The private flag is re-read every time as well.
void Storage::SelectPath() {
  private_ = EnvironmentValue(L"TESSEL_EMU_PRIVATE_STATE") == L"1";
  std::wstring path = EnvironmentValue(L"TESSEL_EMU_STATE");
  path = FullPath(path.empty() ? DefaultStatePath() : path);
  if (mutex_ && path == path_) return;
  if (mutex_) CloseHandle(mutex_);
  path_ = path;
  mutex_ = CreateMutexW(nullptr, FALSE, MutexName(path_).c_str());
  cacheValid_ = false;
}

void Storage::Acquire() {
  SelectPath();
  // In private mode a valid cache is trusted without touching the file, since no other process is
  // declared to write it.
  if (private_ && cacheValid_) return;
  // An abandoned mutex still hands over a whole file: writes replace it in one step.
  if (mutex_ && !private_) WaitForSingleObject(mutex_, INFINITE);
  std::string bytes;
  if (!ReadWholeFile(path_, &bytes)) bytes.clear();
  // Unchanged bytes keep the parsed state as it is; Save stores the bytes it wrote, so this
  // process's own saves do not force a re-parse.
  if (cacheValid_ && bytes == cachedBytes_) return;
  EmuState parsed;
  // A missing, empty or unparsable file gives a fresh default state, so the first Save replaces a
  // corrupt file.
  if (bytes.empty() || !EmuState::Parse(bytes, &parsed)) parsed = EmuState();
  state_ = std::move(parsed);
  cachedBytes_ = std::move(bytes);
  cacheValid_ = true;
}

void Storage::Release() {
  if (mutex_ && !private_) ReleaseMutex(mutex_);
}

// The temporary name includes the process ID, so processes never write one another's temporary
// file. The rename replaces the state file in one step; on failure the old file stays, the
// temporary is removed and the cache is dropped.
bool Storage::Save() {
  const std::string bytes = state_.Serialize();
  CreateFolders(path_);
  const std::wstring temporary = path_ + L".tmp" + std::to_wstring(GetCurrentProcessId());
  const bool ok = WriteWholeFile(temporary, bytes) &&
                  MoveFileExW(temporary.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (ok) {
    cachedBytes_ = bytes;
  } else {
    DeleteFileW(temporary.c_str());
    cacheValid_ = false;
  }
  return ok;
}

std::wstring Storage::JournalPath(Journal journal) const {
  return path_ + (journal == Journal::kFormats ? L".formats" : L".journal");
}

// FILE_APPEND_DATA puts every write at the end of the file even with other processes appending at
// once. Open and write failures are ignored, so a journal line can be lost without an error.
void Storage::AppendJournal(const std::string& line, Journal journal) {
  if (private_) return;
  CreateFolders(path_);
  HANDLE file = CreateFileW(JournalPath(journal).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

// Deletes both journals; AppendJournal's OPEN_ALWAYS recreates them on the next line.
void Storage::TruncateJournal() {
  DeleteFileW(JournalPath(Journal::kCalls).c_str());
  DeleteFileW(JournalPath(Journal::kFormats).c_str());
}

// A missing journal reads as empty.
std::string Storage::ReadJournal(Journal journal) {
  std::string bytes;
  ReadWholeFile(JournalPath(journal), &bytes);
  return bytes;
}

// Each call draws a new 16-byte salt, so the same PIN gives different records. On failure `out` is
// left as it was.
bool MakePinRecord(const std::string& pin, PinRecord* out) {
  unsigned char salt[16];
  if (BCryptGenRandom(nullptr, salt, sizeof(salt), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
  PinRecord record;
  record.salt.assign(reinterpret_cast<char*>(salt), sizeof(salt));
  if (!Sha256(record.salt + pin, &record.hash)) return false;
  *out = std::move(record);
  return true;
}

// An empty hash never matches, so a record that was never set rejects every PIN.
bool PinMatches(const PinRecord& record, const std::string& pin) {
  std::string digest;
  return !record.hash.empty() && Sha256(record.salt + pin, &digest) && digest == record.hash;
}

}  // namespace tokenemu
