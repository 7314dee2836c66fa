#include "tesselinstdlg.h"

#include <clocale>

#include "debuglog.h"
#include "dlg/app.h"
#include "tesselvtautodlg.h"

CTesselInstDlg::CTesselInstDlg(dlg::Dialog* parent) : dlg::Dialog(IDD, parent), Icon(dlg::LoadAppIcon(IDR_MAINFRAME)) {}

void CTesselInstDlg::DoDataExchange() {
  Bind(IDC_INST_STATUS, StatusText);
  Bind(IDC_INST_INSTALL, InstallButton);
  Bind(IDC_INST_REMOVE, RemoveButton);
}

const dlg::MessageMap& CTesselInstDlg::GetMessageMap() const {
  static const dlg::MessageMap map = {
      dlg::OnClicked(IDC_INST_EXIT, &CTesselInstDlg::OnBnClickedExit),
      dlg::OnClicked(IDC_INST_INSTALL, &CTesselInstDlg::OnBnClickedInstall),
      dlg::OnClicked(IDC_INST_REMOVE, &CTesselInstDlg::OnBnClickedRemove),
      dlg::OnMessage(WM_PAINT, &CTesselInstDlg::OnPaint),
      dlg::OnMessage(WM_QUERYDRAGICON, &CTesselInstDlg::OnQueryDragIcon),
  };
  return map;
}

BOOL CTesselInstDlg::OnInitDialog() {
  dlg::Dialog::OnInitDialog();
  SetIcon(Icon, true);
  SetIcon(Icon, false);
  setlocale(LC_ALL, "Russian");
  CheckRegisterInfo(0, 0);
  return TRUE;
}

void CTesselInstDlg::OnBnClickedExit() {
  if (dlg::Dialog* main = dlg::MainWindow()) main->Send(WM_CLOSE, 0, 0);
}

bool CTesselInstDlg::OnBnClickedInstall() { return CheckRegisterInfo(1, 1); }

bool CTesselInstDlg::OnBnClickedRemove() { return CheckRegisterInfo(1, 0); }

bool CTesselInstDlg::CheckRegisterInfo(uint8_t execute, uint8_t install) {
  DebugOut(L"\n CTesselInstDlg:CheckRegisterInfo: start ... ");
  StatusText.SetText(L"");
  ErrorCount = 0;
  FileErrorCount = 0;

  // The host's version, the plug-in's files and the host's registry entries are not checked
  // yet: the counters stay 0.

  if (execute != 1) return true;
  if (install == 1) {
    if (FileErrorCount != 0) {
      ShowMessage(L"Cчитыватель Норд-Крипт Vestrel не установлен или установлен с ошибками! Перезагрузите систему и "
                  L"повторите установку.",
                  L"Ошибка", MB_ICONERROR);
    } else if (ErrorCount != 0) {
      ShowMessage(L"Считыватель Норд-Крипт Vestrel не установлен или установлен с ошибками!", L"Ошибка", MB_ICONERROR);
    } else {
      ShowMessage(L"Считыватель Норд-Крипт Vestrel успешно установлен.", nullptr, MB_OK);
    }
  } else {
    if (FileErrorCount != 0) {
      ShowMessage(L"Cчитыватель Норд-Крипт Vestrel не удален или удален с ошибками! Перезагрузите систему и повторите "
                  L"удаление.",
                  L"Ошибка", MB_ICONERROR);
    } else if (ErrorCount != 0) {
      ShowMessage(L"Считыватель Норд-Крипт Vestrel не удален или удален с ошибками!", L"Ошибка", MB_ICONERROR);
    } else {
      ShowMessage(L"Считыватель Норд-Крипт Vestrel успешно удален.", nullptr, MB_OK);
    }
  }
  if (AutoInstall || AutoDeInstall) {
    if (dlg::Dialog* main = dlg::MainWindow()) main->Send(WM_CLOSE, 0, 0);
  }
  return true;
}

void CTesselInstDlg::OnPaint() {
  if (!PaintMinimisedIcon(Icon)) Default();
}

HICON CTesselInstDlg::OnQueryDragIcon() { return Icon; }
