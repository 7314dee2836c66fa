/*
 * Drives another process from the test. ChildProcess owns the handles from CreateProcessW and ends
 * a child that still runs when it is destroyed. The free functions find a process's windows by
 * enumerating top-level windows, polling until a predicate holds or a GetTickCount64 deadline
 * passes. Message boxes and buttons are answered by posting WM_COMMAND with BN_CLICKED, as a click
 * does, so the test never blocks on the other process.
 */
#include "processwindows.h"

#include <commctrl.h>

#include <algorithm>

#include "waituntil.h"

namespace tessel_test {
namespace {

constexpr DWORD kPollMilliseconds = 50;

std::wstring WindowText(HWND window) {
  wchar_t buffer[1024];
  const int n = GetWindowTextW(window, buffer, 1024);
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

bool IsMessageBox(HWND window) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  return std::wstring(className) == L"#32770" && GetDlgItem(window, 0xFFFF) != nullptr;
}

template <class Predicate>
HWND WaitForTopLevel(DWORD processId, DWORD milliseconds, Predicate matches) {
  // Each round scans first and checks the deadline after, so a zero time still scans once.
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    for (HWND window : TopLevelWindows(processId)) {
      if (IsWindowVisible(window) && matches(window)) return window;
    }
    if (GetTickCount64() >= end) return nullptr;
    Sleep(kPollMilliseconds);
  }
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (info_.hProcess != nullptr) {
    // A zero-time wait tells whether the child still runs; only then is it terminated, and
    // afterwards both handles from CreateProcessW are closed.
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) Terminate();
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }
}

bool ChildProcess::Start(const std::wstring& program, const std::wstring& arguments, const std::wstring& directory) {
  if (info_.hProcess != nullptr) return false;
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  // CreateProcessW may write into its command line, so it gets a writable copy with a trailing
  // zero rather than the string's own storage.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  return CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &info_) != FALSE;
}

bool ChildProcess::WaitForExit(DWORD milliseconds, DWORD* exitCode) {
  if (info_.hProcess == nullptr) return false;
  // A timeout or a failed wait reports false and leaves the exit code untouched.
  if (WaitForSingleObject(info_.hProcess, milliseconds) != WAIT_OBJECT_0) return false;
  if (exitCode != nullptr) GetExitCodeProcess(info_.hProcess, exitCode);
  return true;
}

void ChildProcess::Terminate() {
  if (info_.hProcess == nullptr) return;
  // Ends the process with exit code 255, then waits up to ten seconds for it to finish ending.
  TerminateProcess(info_.hProcess, 255);
  WaitForSingleObject(info_.hProcess, 10000);
}

struct WindowSearch {
  DWORD processId;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // EnumWindows passes only top-level windows; returning TRUE keeps the enumeration going over all
  // of them.
  if (owner == search->processId) search->found.push_back(window);
  return TRUE;
}

std::vector<HWND> TopLevelWindows(DWORD processId) {
  WindowSearch search{processId, {}};
  EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForWindow(DWORD processId, const std::wstring& title, DWORD milliseconds) {
  return WaitForTopLevel(processId, milliseconds, [&](HWND window) { return WindowText(window) == title; });
}

HWND WaitForMessageBox(DWORD processId, DWORD milliseconds) {
  return WaitForTopLevel(processId, milliseconds, IsMessageBox);
}

ObservedBox AnswerMessageBox(HWND box, int commandId) {
  const ObservedBox seen = DescribeMessageBox(box);
  int press = commandId;
  if (std::find(seen.buttons.begin(), seen.buttons.end(), press) == seen.buttons.end() && !seen.buttons.empty()) {
    press = seen.buttons.front();
  }
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, press)));
  return seen;
}

ObservedBox AnswerShownMessageBox(HWND box, int commandId, DWORD milliseconds, bool* gone) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  const auto left = [end]() -> DWORD {
    const ULONGLONG now = GetTickCount64();
    // Clamps to zero once the deadline has passed, since end - now would wrap as an unsigned
    // value.
    return now >= end ? 0 : static_cast<DWORD>(end - now);
  };
  // First waits until the box is gone or shows a default button. The click's wait for the box to
  // close then gets only what is left of the time; for example, 5000 ms with 1200 spent leaves
  // 3800.
  WaitUntil([box] { return !IsWindow(box) || DescribeMessageBox(box).defaultButton != 0; }, milliseconds);
  const ObservedBox seen = AnswerMessageBox(box, commandId);
  const bool went = WaitUntil([box] { return !IsWindow(box); }, left());
  if (gone != nullptr) *gone = went;
  return seen;
}

bool WaitForTreeItems(HWND tree, int count, DWORD milliseconds) {
  // Only an exact match counts, so a tree that passes `count` without stopping on it times out.
  return WaitUntil([tree, count] { return SendMessageW(tree, TVM_GETCOUNT, 0, 0) == count; }, milliseconds);
}

bool ClickButton(HWND dialog, int buttonId) {
  HWND button = GetDlgItem(dialog, buttonId);
  if (button == nullptr) return false;
  return PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button)) != FALSE;
}

HWND ChildDialogWith(HWND parent, int itemId) {
  if (parent == nullptr) return nullptr;
  // Walks the direct child dialogs in order and returns the first one holding the control, so an
  // id present on two pages finds the earlier page.
  for (HWND page = FindWindowExW(parent, nullptr, L"#32770", nullptr); page != nullptr;
       page = FindWindowExW(parent, page, L"#32770", nullptr)) {
    if (GetDlgItem(page, itemId) != nullptr) return page;
  }
  return nullptr;
}

}  // namespace tessel_test
