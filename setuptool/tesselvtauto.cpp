/*
 * Turns off DLL loading from the current directory before the dialog layer starts, then runs the
 * main dialog modally while it is the main window.
 */
#include "tesselvtauto.h"

#include "dllsearch.h"
#include "tesselvtautodlg.h"

BOOL CTesselVTAutoApp::InitInstance() {
  RemoveCurrentDirectoryFromDllSearch();
  dlg::App::InitInstance();
  CTesselVTAutoDlg dialog(nullptr);
  SetMainWindow(&dialog);
  dialog.CommandLine = CommandLine();
  dialog.DoModal();
  SetMainWindow(nullptr);
  return FALSE;
}
