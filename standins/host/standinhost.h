// The stand-in for the host CSP: it loads a plug-in build installed as "Tessel.dll" in a
// folder, takes the readers' tables through the exports, and calls handlers by function code
// with records laid out as the host lays them out.
//
// What the real host would not tolerate is reported as a failure (through the sink, which a
// test points at its framework): a handler that writes past its record, a code that a table
// does not have, a message box nobody expected, a plug-in that stays loaded after Unload.
// Message boxes are observed on the thread that made the host; call handlers on that thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostrecord.h"
#include "msgboxwatch.h"

namespace standin_host {

// A reader table as the host reads it.
using HostHandler = uint32_t(__cdecl*)(void* context, void* record);
struct HostEntry {
  uintptr_t code;
  HostHandler handler;
};
struct HostTable {
  uintptr_t table_size;
  uintptr_t count;
  const HostEntry* entries;
};

enum class ReaderKind { Token, TokenGroup, Hdimage, Hsm };

struct ReaderExport {
  const char* name;
  WORD ordinal;
};
ReaderExport ExportOf(ReaderKind kind);
const wchar_t* KindName(ReaderKind kind);

// The status Call answers when it could not call a handler at all.
constexpr uint32_t kNotCalled = 0xFFFFFFFFu;

class StandinHost {
 public:
  static constexpr const wchar_t* kInstalledName = L"Tessel.dll";

  // Copies a plug-in build into the folder (made when missing) under the installed name.
  static bool Install(const std::wstring& buildDllPath, const std::wstring& folder);
  // Puts another file into the folder under its own name, as the host's installation puts
  // its support library beside the plug-in. A copy that is there already and loaded in this
  // process (a support library is never unloaded) is kept.
  static bool InstallBeside(const std::wstring& filePath, const std::wstring& folder);
  // The host's support library as the build puts it beside the test programs.
  static std::wstring SupportLibraryBesideProgram();

  explicit StandinHost(std::wstring folder);
  ~StandinHost();
  StandinHost(const StandinHost&) = delete;
  StandinHost& operator=(const StandinHost&) = delete;

  using FailureSink = std::function<void(const std::string&)>;
  // Where failures go; by default they are written to stderr. Every failure is counted.
  void SetFailureSink(FailureSink sink) { sink_ = std::move(sink); }
  size_t FailureCount() const { return failures_; }

  std::wstring ModulePath() const;
  bool Load();
  // As a host that never unloads its readers: the destructor leaves the plug-in loaded. A
  // plug-in that has bound the host's support library holds a reference on itself and cannot
  // be unloaded anyway.
  void LeaveLoaded() { leaveLoaded_ = true; }
  bool Unload();  // FreeLibrary; the plug-in must be gone from the process afterwards
  HMODULE Module() const { return module_; }

  FARPROC Export(const char* name) const;
  FARPROC ExportByOrdinal(WORD ordinal) const;
  // The table of a reader through its handle function, by export name or by ordinal;
  // NULL when the build does not export it.
  const HostTable* Table(ReaderKind kind);
  const HostTable* TableByOrdinal(ReaderKind kind);

  static HostHandler Find(const HostTable* table, uintptr_t code);
  // Calls the handler of the code with the context and the record, then checks the record's
  // guard bytes and the message boxes that came up. kNotCalled when there is no handler.
  uint32_t Call(const HostTable* table, uintptr_t code, void* context, Record& record);

  // Message boxes raised by the plug-in: each expected box allows one such box (text and
  // caption); any other is a failure. Every box is answered with its first button.
  void ExpectBox(const std::wstring& text, const std::wstring& caption);
  const std::vector<tessel_test::ObservedBox>& Boxes() const { return watcher_->Boxes(); }
  size_t MissingBoxes() const { return expected_.size(); }
  // Drops the expected boxes that have not come; returns how many there were.
  size_t ForgetExpectedBoxes();

 private:
  struct ExpectedBox {
    std::wstring text;
    std::wstring caption;
  };
  void Fail(const std::string& message);
  void CheckBoxes(const std::string& during);
  const HostTable* CallHandleFunction(FARPROC function);

  std::wstring folder_;
  HMODULE module_ = nullptr;
  FailureSink sink_;
  size_t failures_ = 0;
  std::unique_ptr<tessel_test::MessageBoxWatcher> watcher_;
  std::vector<ExpectedBox> expected_;
  size_t boxesChecked_ = 0;
  bool leaveLoaded_ = false;
};

// The plug-in build of this architecture for a host version (40 or 36), as the build puts it
// beside the test programs: "Tessel40x64.dll", "Tessel36Win32.dll", ...
std::wstring BuildBesideProgram(int hostVersion);

std::string Narrow(const std::wstring& text);

}  // namespace standin_host
