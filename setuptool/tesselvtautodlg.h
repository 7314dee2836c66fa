// The main dialog of TesselVTAuto: a tab control with the install page and the token page, the
// command line ("inst", "dinst" or a marker file for the expert mode) and the automatic
// install or removal.
#pragma once

#include <cstdint>

#include "dlg/controls.h"
#include "dlg/dialog.h"
#include "resource.h"

// Process-wide flags: 0 at start, set to 1 at most once by the main dialog's initialisation,
// before any page reads them.
extern int32_t AutoInstall;    // command line "inst"
extern int32_t AutoDeInstall;  // command line "dinst"
extern int32_t ExpertMode;     // the marker file named on the command line carries the marker

// True when the file at `path` is a disk file that can be opened for reading and writing and
// whose first 128 bytes hold the expert marker (expertmarker.h).
bool HasExpertMarker(const wchar_t* path);

class CTesselVTAutoDlg : public dlg::Dialog {
 public:
  enum { IDD = IDD_TESSELVTAUTO_DIALOG };

  explicit CTesselVTAutoDlg(dlg::Dialog* parent = nullptr);

  // Shows the page of that tab and hides every other; -1 hides them all.
  void ActivateTabPage(int32_t index);
  // The page object of a tab, or NULL.
  dlg::Dialog* Page(int32_t index) const;

  const wchar_t* CommandLine = L"";  // not owned: the application's command-line text
  HICON Icon;
  int32_t TabCount = 0;
  dlg::TabCtrl TabCtrl;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  const dlg::MessageMap& GetMessageMap() const override;

 private:
  void OnPaint();
  HICON OnQueryDragIcon();
  void OnTcnSelchangeTabPages(NMHDR* notice, LRESULT* result);
  void OnDestroy();

  void ReadCommandLine();
  void AddPage(const wchar_t* tabText, dlg::Dialog* page);
  void RunAutomatic();
};
