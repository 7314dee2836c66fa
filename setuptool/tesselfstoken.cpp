#include "tesselfstoken.h"

#include <clocale>

CTesselFSToken::CTesselFSToken(dlg::Dialog* parent) : dlg::Dialog(IDD, parent) {}

BOOL CTesselFSToken::OnInitDialog() {
  dlg::Dialog::OnInitDialog();
  setlocale(LC_ALL, "Russian");
  return TRUE;
}
