// Runs TesselVTAuto.exe as a user or a setup script starts it, from outside: with "inst" or
// "dinst" it reads the install page's status text while the result box shows, answers the box
// and waits for the program to end; or it finds the token page of a program left running.
#pragma once

#include <windows.h>

#include <string>

#include "msgboxwatch.h"

namespace fake_host {

struct ToolRun {
  bool started = false;
  bool boxSeen = false;
  bool ended = false;
  DWORD exitCode = 0;
  std::wstring statusText;          // the install page's status text when the box came
  tessel_test::ObservedBox box;     // the result box
};

// The program's window title.
extern const wchar_t kToolTitle[];

// Starts the program with the arguments in `directory` (empty: the caller's), waits for its
// result box, reads the status text, presses OK and waits for the end, all within
// `milliseconds`; a program still running then is ended.
ToolRun RunTool(const std::wstring& program, const std::wstring& arguments, const std::wstring& directory,
                DWORD milliseconds);

// The text of the install page's status control in the program's main window (the window may
// be hidden still), or an empty text when there is none.
std::wstring InstallPageStatusText(DWORD processId);

// The token page of the program's main window, brought forward as a click on its tab does, or
// NULL when there is none.
HWND ShowTokenPage(HWND mainWindow);

}  // namespace fake_host
