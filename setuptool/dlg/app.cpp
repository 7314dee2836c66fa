/*
 * Holds the one application object of the process and the helpers the dialog code shares.
 * Constructing an App registers it in a file-level pointer that Current, Run and MainWindow read.
 * Run then stores the command line with the program name skipped and calls InitInstance. AppName
 * derives the module's base name once and serves as the default message-box caption.
 */
#include "dlg/app.h"

#include <cwchar>
#include <string>

namespace dlg {
namespace {

App* g_app = nullptr;

}  // namespace

// The most recently constructed App becomes current.
App::App() { g_app = this; }

App::~App() {
  // Only the registered object clears the pointer, so destroying an App that is not current leaves
  // the current one in place.
  if (g_app == this) g_app = nullptr;
}

App* App::Current() { return g_app; }

int App::Run(const wchar_t* processCommandLine) {
  App* app = Current();
  // With no App constructed, there is nothing to run and the exit code is 1.
  if (app == nullptr) return 1;
  app->commandLine_ = SkipProgramName(processCommandLine);
  app->InitInstance();
  app->mainWindow_ = nullptr;
  return 0;
}

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

const wchar_t* AppName() {
  // Computed once on first call, then reused. For example, "C:\tools\TesselVTAuto.exe" gives
  // "TesselVTAuto".
  static const std::wstring name = [] {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The count is clamped to MAX_PATH so a truncated path never reads past the buffer.
    std::wstring file(path, n < MAX_PATH ? n : MAX_PATH);
    const size_t slash = file.find_last_of(L"\\/");
    if (slash != std::wstring::npos) file.erase(0, slash + 1);
    const size_t dot = file.rfind(L'.');
    // The dot is searched for only after the directory is removed, so a dot in a folder name is
    // never taken as the extension.
    if (dot != std::wstring::npos) file.erase(dot);
    return file;
  }();
  return name.c_str();
}

Dialog* MainWindow() { return g_app != nullptr ? g_app->MainWindow() : nullptr; }

HICON LoadAppIcon(UINT id) { return LoadIconW(Instance(), MAKEINTRESOURCEW(id)); }

const wchar_t* SkipProgramName(const wchar_t* commandLine) {
  if (commandLine == nullptr) return L"";
  const wchar_t* at = commandLine;
  // A quoted name runs to the closing quote; with none, the walk stops at the terminator and the
  // result is empty. For example, "\"C:\a b\x.exe\" inst" yields "inst".
  if (*at == L'"') {
    ++at;
    while (*at != 0 && *at != L'"') ++at;
    if (*at == L'"') ++at;
  } else {
    while (*at != 0 && *at != L' ' && *at != L'\t') ++at;
  }
  // Every blank behind the name goes, as in the command line that WinMain is handed:
  // "TesselVTAuto.exe  inst" asks for the install.
  while (*at == L' ' || *at == L'\t') ++at;
  return at;
}

int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return MessageBoxW(owner, text, caption != nullptr ? caption : AppName(), type);
}

}  // namespace dlg
