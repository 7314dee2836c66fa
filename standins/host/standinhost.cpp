/*
 * Installs a plug-in build as Tessel.dll in a folder, loads it, takes reader tables from its
 * handle exports by name or by ordinal, and calls handlers by function code with guarded records.
 * Each step that runs plug-in code (loading, unloading, a handle function, a handler) is followed
 * by CheckBoxes, which matches the message boxes seen since the last check against the expected
 * ones. Each problem goes through Fail, which counts it and hands it to the sink or to stderr. The
 * destructor unloads unless LeaveLoaded was called, then reports each expected box that never
 * came.
 */
#include "standinhost.h"

#include <cstdio>

#include "hostcodes.h"
#include "testfiles.h"

namespace standin_host {
namespace {

// Formats in upper-case hex with a 0x prefix, so 26 becomes "0x1A".
std::string Hex(uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Appends the code's name in parentheses only when host_function_name knows the code; an unknown
// 0x10 stays plain "0x10".
std::string CodeText(uintptr_t code) {
  const wchar_t* name = host_function_name(code);
  return Hex(code) + (name ? " (" + Narrow(name) + ")" : std::string());
}

}  // namespace

// The first call only measures the UTF-8 length and the second converts into a string of that
// size; empty text or a failed measure gives an empty string.
std::string Narrow(const std::wstring& text) {
  const int length = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, &out[0], n, nullptr, nullptr);
  return out;
}

// For host version 40 in a 64-bit process this gives the program folder plus "\Tessel40x64.dll".
std::wstring BuildBesideProgram(int hostVersion) {
  return tessel_test::ProgramFolder() + L"\\Tessel" + std::to_wstring(hostVersion) +
         (sizeof(void*) == 8 ? L"x64" : L"Win32") + L".dll";
}

// Each reader kind has its own export name and ordinal, 2 to 5; the fallback gives an empty name
// and ordinal 0.
ReaderExport ExportOf(ReaderKind kind) {
  switch (kind) {
    case ReaderKind::Token:
      return {"tessel_reader_get_handle", 2};
    case ReaderKind::TokenGroup:
      return {"tessel_reader_group_handle", 3};
    case ReaderKind::Hdimage:
      return {"hdimage_reader_get_handle", 4};
    case ReaderKind::Hsm:
      return {"hsm_reader_get_handle", 5};
  }
  return {"", 0};
}

const wchar_t* KindName(ReaderKind kind) {
  switch (kind) {
    case ReaderKind::Token:
      return L"token reader";
    case ReaderKind::TokenGroup:
      return L"token group";
    case ReaderKind::Hdimage:
      return L"HDIMAGE reader";
    case ReaderKind::Hsm:
      return L"HSM reader";
  }
  return L"";
}

// CopyFileW is called with bFailIfExists FALSE, so a build already in the folder is overwritten.
bool StandinHost::Install(const std::wstring& buildDllPath, const std::wstring& folder) {
  if (!tessel_test::CreateDirectories(folder)) return false;
  return CopyFileW(buildDllPath.c_str(), (folder + L"\\" + kInstalledName).c_str(), FALSE) != 0;
}

// The target keeps the source file's own name; with no separator in the path, the whole path is
// used as the name.
bool StandinHost::InstallBeside(const std::wstring& filePath, const std::wstring& folder) {
  if (!tessel_test::CreateDirectories(folder)) return false;
  const size_t slash = filePath.find_last_of(L"\\/");
  const std::wstring target = folder + L"\\" + (slash == std::wstring::npos ? filePath : filePath.substr(slash + 1));
  // A copy already loaded in this process by that path counts as installed and is not copied
  // again.
  if (GetModuleHandleW(target.c_str()) != nullptr) return true;
  return CopyFileW(filePath.c_str(), target.c_str(), FALSE) != 0;
}

std::wstring StandinHost::SupportLibraryBesideProgram() { return tessel_test::ProgramFolder() + L"\\ncsuprt.dll"; }

StandinHost::StandinHost(std::wstring folder)
    : folder_(std::move(folder)), watcher_(new tessel_test::MessageBoxWatcher()) {}

// Unloading comes first so that boxes raised while unloading can still match expectations; only
// those left afterwards are reported.
StandinHost::~StandinHost() {
  if (module_ != nullptr && !leaveLoaded_) Unload();
  for (const ExpectedBox& box : expected_) {
    Fail("expected message box never came: \"" + Narrow(box.text) + "\" / \"" + Narrow(box.caption) + "\"");
  }
}

void StandinHost::Fail(const std::string& message) {
  ++failures_;
  if (sink_) {
    sink_(message);
  } else {
    std::fprintf(stderr, "standin host: %s\n", message.c_str());
  }
}

std::wstring StandinHost::ModulePath() const { return folder_ + L"\\" + kInstalledName; }

// CheckBoxes runs even when loading failed, because the plug-in's start-up code may already have
// raised a box.
bool StandinHost::Load() {
  if (module_ != nullptr) return true;
  module_ = LoadLibraryW(ModulePath().c_str());
  CheckBoxes("loading");
  if (module_ == nullptr) Fail("cannot load " + Narrow(ModulePath()) + ", error " + std::to_string(GetLastError()));
  return module_ != nullptr;
}

// module_ is cleared before the checks, so a second Unload returns true at once even after a
// failure.
bool StandinHost::Unload() {
  if (module_ == nullptr) return true;
  const BOOL freed = FreeLibrary(module_);
  module_ = nullptr;
  CheckBoxes("unloading");
  if (!freed) {
    Fail("FreeLibrary failed");
    return false;
  }
  // The module is looked up by its path: any other reference to the plug-in keeps it mapped, and
  // that counts as a failure.
  if (GetModuleHandleW(ModulePath().c_str()) != nullptr) {
    Fail("the plug-in is still loaded after unloading it");
    return false;
  }
  return true;
}

FARPROC StandinHost::Export(const char* name) const {
  return module_ ? GetProcAddress(module_, name) : nullptr;
}

FARPROC StandinHost::ExportByOrdinal(WORD ordinal) const {
  return module_ ? GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)) : nullptr;
}

// A handle function takes no arguments and returns the reader's table; a missing export gives
// nullptr without any call.
const HostTable* StandinHost::CallHandleFunction(FARPROC function) {
  if (function == nullptr) return nullptr;
  using HandleFunction = const HostTable*(__cdecl*)(void);
  const HostTable* table = reinterpret_cast<HandleFunction>(reinterpret_cast<void*>(function))();
  CheckBoxes("a handle function");
  return table;
}

const HostTable* StandinHost::Table(ReaderKind kind) { return CallHandleFunction(Export(ExportOf(kind).name)); }

const HostTable* StandinHost::TableByOrdinal(ReaderKind kind) {
  return CallHandleFunction(ExportByOrdinal(ExportOf(kind).ordinal));
}

// A linear scan over count entries, where the first entry with the code wins; a null table or an
// absent code gives nullptr.
HostHandler StandinHost::Find(const HostTable* table, uintptr_t code) {
  if (table == nullptr) return nullptr;
  for (uintptr_t i = 0; i < table->count; ++i) {
    if (table->entries[i].code == code) return table->entries[i].handler;
  }
  return nullptr;
}

uint32_t StandinHost::Call(const HostTable* table, uintptr_t code, void* context, Record& record) {
  HostHandler handler = Find(table, code);
  if (handler == nullptr) {
    Fail("no handler for code " + CodeText(code));
    return kNotCalled;
  }
  // The guard is checked only after the handler returns, and the handler's status is returned even
  // when the guard was broken.
  const uint32_t status = handler(context, record.Data());
  size_t changed = 0;
  if (!record.GuardIntact(&changed)) {
    Fail("the handler of " + CodeText(code) + " wrote past its record of " + std::to_string(record.Capacity()) +
         " bytes (byte " + std::to_string(changed) + ")");
  }
  CheckBoxes("the handler of " + CodeText(code));
  return status;
}

void StandinHost::ExpectBox(const std::wstring& text, const std::wstring& caption) {
  expected_.push_back(ExpectedBox{text, caption});
}

size_t StandinHost::ForgetExpectedBoxes() {
  const size_t missing = expected_.size();
  expected_.clear();
  return missing;
}

// boxesChecked_ persists between calls, so each observed box is judged once. Each match erases one
// expectation, so two identical boxes need two ExpectBox calls.
void StandinHost::CheckBoxes(const std::string& during) {
  const auto& boxes = watcher_->Boxes();
  for (; boxesChecked_ < boxes.size(); ++boxesChecked_) {
    const tessel_test::ObservedBox& box = boxes[boxesChecked_];
    bool matched = false;
    for (auto it = expected_.begin(); it != expected_.end(); ++it) {
      if (it->text == box.text && it->caption == box.caption) {
        expected_.erase(it);
        matched = true;
        break;
      }
    }
    if (!matched) {
      Fail("unexpected message box during " + during + ": \"" + Narrow(box.text) + "\" / \"" + Narrow(box.caption) +
           "\"");
    }
  }
}

}  // namespace standin_host
