// The program entry of a dialog program: runs the process's application object.
#include <windows.h>

#include "dlg/app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return dlg::App::Run(GetCommandLineW()); }
