// The state file that the emulator instances of all processes share, and the journal file
// beside it.
//
// The path comes from the environment variable TESSEL_EMU_STATE, read at every lock, so a
// test may switch files at run time; without it the file is
// %ProgramData%\TesselEmu\tokens.state. A named mutex derived from the full path serialises
// the processes; the file is re-read whenever its bytes differ from what this process last
// saw, and written whole through a temporary file that replaces it, so a reader never sees
// half a state.
//
// With TESSEL_EMU_PRIVATE_STATE=1 the process declares that no other process uses its state
// file (a benchmark): the file is read once after each change of path and written on every
// change, but no call takes the mutex, re-reads the file or appends to the journal file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "emu_state.h"

namespace tokenemu {

class Storage {
 public:
  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Takes the cross-process lock and brings State() up to date with the file.
  void Acquire();
  void Release();

  EmuState& State() { return state_; }
  const std::wstring& Path() const { return path_; }

  // Writes State() to the file. False when it could not be written; the cached copy is then
  // dropped so that the next Acquire() reads the file again.
  bool Save();

  // Appends one line to a journal file shared by all processes (the PKCS#11 calls, or the
  // auxiliary library's format calls); Truncate empties both.
  enum class Journal { kCalls, kFormats };
  void AppendJournal(const std::string& line, Journal journal = Journal::kCalls);
  void TruncateJournal();
  std::string ReadJournal(Journal journal = Journal::kCalls);

 private:
  void SelectPath();
  std::wstring JournalPath(Journal journal) const;

  std::wstring path_;
  bool private_ = false;
  HANDLE mutex_ = nullptr;
  bool cacheValid_ = false;
  std::string cachedBytes_;
  EmuState state_;
};

// Hashing of PINs with a fresh random salt; false when the system's crypto provider fails.
bool MakePinRecord(const std::string& pin, PinRecord* out);
bool PinMatches(const PinRecord& record, const std::string& pin);

}  // namespace tokenemu
