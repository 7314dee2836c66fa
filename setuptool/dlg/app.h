// The application object of a dialog program: one per process, made as a global object; the
// program entry (winmain.cpp) hands it the command line and calls InitInstance.
#pragma once

#include <windows.h>

namespace dlg {

class Dialog;

class App {
 public:
  App();
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The program's work. TRUE would ask for a message loop of the application's own, which no
  // program here needs: the entry then just ends.
  virtual BOOL InitInstance() { return TRUE; }

  // The text of the command line behind the program name, quotes and blanks as given.
  const wchar_t* CommandLine() const { return commandLine_; }
  // The window that the program's parts close to end it.
  Dialog* MainWindow() const { return mainWindow_; }
  void SetMainWindow(Dialog* window) { mainWindow_ = window; }

  // Runs the application object of the process (the entry's work); the exit code.
  static int Run(const wchar_t* processCommandLine);
  static App* Current();

 private:
  const wchar_t* commandLine_ = L"";
  Dialog* mainWindow_ = nullptr;
};

// The module that holds the program's resources (templates, icons, bitmaps).
HINSTANCE Instance();
// The program's file name without its extension: the caption of every message box shown
// without a caption of its own.
const wchar_t* AppName();
// The main window of the application object, or NULL.
Dialog* MainWindow();
HICON LoadAppIcon(UINT id);

// The part of a process command line behind the program name (quoted or not) and the blanks
// and tabs that follow it; nothing else is trimmed (a blank at the end stays).
const wchar_t* SkipProgramName(const wchar_t* commandLine);

// A message box; a NULL caption stands for AppName().
int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption = nullptr, UINT type = MB_OK);

}  // namespace dlg
