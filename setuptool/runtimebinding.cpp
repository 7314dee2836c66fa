#include "runtimebinding.h"

#include <shlobj.h>

#include <cstring>

#include "buildconfig.h"

namespace setup_binding {
namespace {

// The tool is an x86 program; its x64 build exists so that its behaviour can be tested on a
// 64-bit-only machine. There it stands for the x86 tool on 64-bit Windows, whose process runs
// under WOW64: a 64-bit process is not under WOW64, but its Windows is 64-bit all the same,
// and the question gets the answer that the x86 tool gets there.
BOOL WINAPI IsWow64ProcessOfX64Build(HANDLE, PBOOL wow64) {
  if (wow64 == nullptr) return FALSE;
  *wow64 = TRUE;
  return TRUE;
}

}  // namespace

FARPROC DefaultProcAddress(HMODULE module, const char* name) {
  if (tessel_build::kPointer64 && std::strcmp(name, "IsWow64Process") == 0) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&IsWow64ProcessOfX64Build));
  }
  return GetProcAddress(module, name);
}

ProcAddressFunction ProcAddress = &DefaultProcAddress;
SpecialFolderFunction SpecialFolderPath = &SHGetSpecialFolderPathW;

RedirectionOff::RedirectionOff(bool wanted) {
  if (!wanted) return;
  // Both are bound before redirection goes off: binding itself must not happen inside.
  const auto disable = Bind<Wow64DisableFunction>(L"kernel32", "Wow64DisableWow64FsRedirection");
  const auto revert = Bind<Wow64RevertFunction>(L"kernel32", "Wow64RevertWow64FsRedirection");
  if (disable == nullptr || revert == nullptr) return;
  // Fails where there is no redirection (32-bit Windows, a 64-bit process): nothing to undo.
  if (disable(&oldValue_)) revert_ = revert;
}

RedirectionOff::~RedirectionOff() {
  if (revert_ != nullptr) revert_(oldValue_);
}

}  // namespace setup_binding
