// The install page, first tab of the main dialog: reports whether the reader is registered
// for the host and installs or removes it.
#pragma once

#include <cstdint>

#include "dlg/controls.h"
#include "dlg/dialog.h"
#include "resource.h"

class CTesselInstDlg : public dlg::Dialog {
 public:
  enum { IDD = IDD_TESSELINSTDLG };

  explicit CTesselInstDlg(dlg::Dialog* parent = nullptr);

  // The buttons "Установить" and "Удалить"; the main dialog calls them in automatic mode.
  bool OnBnClickedInstall();
  bool OnBnClickedRemove();
  // One complete check: execute 1 makes changes (install 1 installs, 0 removes) and ends with
  // the result box; any other value only reports. Always true.
  bool CheckRegisterInfo(uint8_t execute, uint8_t install);

  int32_t ErrorCount = 0;
  int32_t FileErrorCount = 0;
  HICON Icon;
  dlg::Control StatusText;
  dlg::Control InstallButton;
  dlg::Control RemoveButton;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  const dlg::MessageMap& GetMessageMap() const override;

 private:
  void OnBnClickedExit();
  void OnPaint();
  HICON OnQueryDragIcon();
};
