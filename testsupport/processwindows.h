// A program that a test starts, and its windows seen from the test's process: find its main
// window by title, find its message boxes (class #32770 with the static text 0xFFFF) and answer
// them with WM_COMMAND, as a user's click would, and watch its tree views fill.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "msgboxwatch.h"

namespace tessel_test {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Ends the process if it still runs: a test that failed half-way leaves nothing behind.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with the command line "\"program\" arguments" (just the quoted program
  // when arguments is empty), in `directory` (empty: the test's current directory).
  bool Start(const std::wstring& program, const std::wstring& arguments, const std::wstring& directory = L"");
  DWORD Id() const { return info_.dwProcessId; }
  // True when the process ended within the time, with its exit code.
  bool WaitForExit(DWORD milliseconds, DWORD* exitCode = nullptr);
  void Terminate();

 private:
  PROCESS_INFORMATION info_ = {};
};

// The dialog among the parent's child dialogs (the pages of a tab control) that holds the
// control `itemId`, or NULL.
HWND ChildDialogWith(HWND parent, int itemId);
// The top-level windows of a process, visible or not.
std::vector<HWND> TopLevelWindows(DWORD processId);
// The process's visible top-level window with that title, or NULL after the time.
HWND WaitForWindow(DWORD processId, const std::wstring& title, DWORD milliseconds);
// A visible message box of the process, or NULL after the time.
HWND WaitForMessageBox(DWORD processId, DWORD milliseconds);
// Describes the box, then presses the button (its first button when it has not that one).
ObservedBox AnswerMessageBox(HWND box, int commandId = IDOK);
// The same once the box is up as a user sees it (its default button marked), within the time;
// then waits until the box is gone, and says in `gone` whether it went within the time.
ObservedBox AnswerShownMessageBox(HWND box, int commandId, DWORD milliseconds, bool* gone = nullptr);
// Waits until a tree view of any process holds `count` items; false after the time.
bool WaitForTreeItems(HWND tree, int count, DWORD milliseconds);
// Clicks a button of a dialog of any process (WM_COMMAND with BN_CLICKED to its parent).
bool ClickButton(HWND dialog, int buttonId);

}  // namespace tessel_test
