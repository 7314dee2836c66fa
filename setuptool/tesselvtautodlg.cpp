/*
 * The main dialog sets the process-wide automatic and expert flags from the command line before
 * any page exists. It then fills its tab control with the install page (tab 0) and the tools page
 * (tab 1), each created as a child of the tab control. Only after both pages exist does it run an
 * automatic install or removal on the install page. Tab changes show one page and hide the rest.
 * On destruction the pages that the tab items point to are destroyed and deleted.
 */
#include "tesselvtautodlg.h"

#include <commctrl.h>

#include <cstdint>
#include <cwchar>

#include "debuglog.h"
#include "dlg/app.h"
#include "expertmarker.h"
#include "tesselfstoken.h"
#include "tesselinstdlg.h"
#include "tokenstore_internal.h"
#include "wstring.h"
#include "xnstring.h"

int32_t AutoInstall = 0;
int32_t AutoDeInstall = 0;
int32_t ExpertMode = 0;

namespace {

constexpr const wchar_t* kWindowTitle = L"Вестрел Tessel4200Flex 4.0.6nqe";
constexpr DWORD kMarkerReadBytes = 128;

void TraceInit(const wchar_t* text) { tessel::TraceLine(L"CTesselVTAutoDlg::OnInitDialog", text); }

void TraceActivate(const wchar_t* text) { tessel::TraceLine(L"CTesselVTAutoDlg::ActivateTabPage", text); }

}  // namespace

// The marker counts only if the file opens, is a disk file and not a directory, and every marker
// byte's position lies inside the bytes actually read. A file of 10 bytes therefore fails any
// marker at position 10 or beyond.
bool HasExpertMarker(const wchar_t* path) {
  // The tool runs elevated and the path comes from its command line: identification-level
  // security keeps a named pipe's server from acting as the user, and only a disk file is
  // read, so that a pipe or a device cannot hold up the start.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return false;
  }
  unsigned char head[kMarkerReadBytes];
  DWORD got = 0;
  // A failed read counts as zero bytes read, so every marker position fails the check below.
  if (!ReadFile(file, head, kMarkerReadBytes, &got, nullptr)) got = 0;
  CloseHandle(file);
  for (const ExpertMarkerByte& marker : kExpertMarker) {
    if (marker.position >= got || head[marker.position] != marker.value) return false;
  }
  return true;
}

CTesselVTAutoDlg::CTesselVTAutoDlg(dlg::Dialog* parent)
    : dlg::Dialog(IDD, parent), Icon(dlg::LoadAppIcon(IDR_MAINFRAME)) {}

void CTesselVTAutoDlg::DoDataExchange() { Bind(IDC_TAB_PAGES, TabCtrl); }

const dlg::MessageMap& CTesselVTAutoDlg::GetMessageMap() const {
  static const dlg::MessageMap map = {
      dlg::OnMessage(WM_PAINT, &CTesselVTAutoDlg::OnPaint),
      dlg::OnMessage(WM_QUERYDRAGICON, &CTesselVTAutoDlg::OnQueryDragIcon),
      dlg::OnNotify(IDC_TAB_PAGES, TCN_SELCHANGE, &CTesselVTAutoDlg::OnTcnSelchangeTabPages),
      dlg::OnMessage(WM_DESTROY, &CTesselVTAutoDlg::OnDestroy),
  };
  return map;
}

BOOL CTesselVTAutoDlg::OnInitDialog() {
  TraceInit(L"start ...");
  // Logs the module instance handle as a number.
  tessel::TraceLineNumber(L"CTesselVTAutoDlg::OnInitDialog", L"Instance: ",
                          static_cast<int64_t>(reinterpret_cast<intptr_t>(dlg::Instance())));
  // The base initialisation runs first, before the title, icons and pages are set.
  dlg::Dialog::OnInitDialog();
  SetText(kWindowTitle);
  SetIcon(Icon, true);
  SetIcon(Icon, false);

  // Before the pages: the token page's first listing already sees the expert mode.
  ReadCommandLine();

  TraceInit(L"start to set tab");
  // AddPage uses TabCount as the index of the next tab, so it must start from zero here.
  TabCount = 0;
  AddPage(L"Установка драйвера", new CTesselInstDlg(nullptr));
  AddPage(L"Инструменты", new CTesselFSToken(nullptr));
  // Each page was shown on creation; activating tab 0 hides all pages but the first.
  TabCtrl.SetCurSel(0);
  ActivateTabPage(TabCtrl.GetCurSel());

  // This must follow AddPage, because it reaches the install page through Page(0).
  RunAutomatic();
  TraceInit(L"... finish");
  return TRUE;
}

void CTesselVTAutoDlg::ReadCommandLine() {
  if (CommandLine == nullptr || CommandLine[0] == 0) return;
  TraceInit(L"parameter: ");
  DebugOut(CommandLine);
  // The comparisons are exact, so "inst " with a trailing space is not taken as "inst". It is
  // tried as a marker file path instead. At most one of the three flags is set, because the
  // branches exclude each other.
  if (wcscmp(CommandLine, L"inst") == 0) {
    TraceInit(L"auto install detected!");
    AutoInstall = 1;
  } else if (wcscmp(CommandLine, L"dinst") == 0) {
    TraceInit(L"auto de-install detected!");
    AutoDeInstall = 1;
  } else if (HasExpertMarker(CommandLine)) {
    ExpertMode = 1;
  }
}

void CTesselVTAutoDlg::AddPage(const wchar_t* tabText, dlg::Dialog* page) {
  TabCtrl.InsertItem(TabCount, tabText);
  if (TabCount == 0) TraceInit(L"start to set page for tab");
  // The tab item's value holds the page pointer; Page and OnDestroy read it back.
  TabCtrl.SetItemParam(TabCount, reinterpret_cast<LPARAM>(page));
  // The page's own initialisation runs here.
  page->Create(TabCtrl.Handle());
  // Places the page 10 pixels right and 30 pixels down in the tab control's client area, keeping
  // the template's size.
  SetWindowPos(page->Handle(), nullptr, 10, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  page->Show(SW_SHOW);
  ++TabCount;
}

dlg::Dialog* CTesselVTAutoDlg::Page(int32_t index) const {
  // An index outside the tabs gives NULL, so ActivateTabPage and OnDestroy skip it.
  if (index < 0 || index >= TabCount) return nullptr;
  return reinterpret_cast<dlg::Dialog*>(TabCtrl.GetItemParam(index));
}

void CTesselVTAutoDlg::ActivateTabPage(int32_t index) {
  TraceActivate(L"start ... ");
  for (int32_t k = 0; k < TabCount; ++k) {
    if (dlg::Dialog* page = Page(k)) page->Show(k == index ? SW_SHOW : SW_HIDE);
  }
  TraceActivate(L"... finish");
}

void CTesselVTAutoDlg::RunAutomatic() {
  // Tab 0 is the install page, added first in OnInitDialog.
  auto* installPage = static_cast<CTesselInstDlg*>(Page(0));
  if (AutoInstall) {
    TraceInit(L"... launch auto install...");
    installPage->OnBnClickedInstall();
  }
  if (AutoDeInstall) {
    TraceInit(L"... launch auto de-install...");
    installPage->OnBnClickedRemove();
  }
}

void CTesselVTAutoDlg::OnPaint() {
  // The helper's painting is used when it reports that it painted; otherwise the system's handling
  // runs.
  if (!PaintMinimisedIcon(Icon)) Default();
}

HICON CTesselVTAutoDlg::OnQueryDragIcon() { return Icon; }

void CTesselVTAutoDlg::OnTcnSelchangeTabPages(NMHDR*, LRESULT* result) {
  ActivateTabPage(TabCtrl.GetCurSel());
  *result = 0;
}

void CTesselVTAutoDlg::OnDestroy() {
  // Goes from tab 1 down to tab 0. Each item's value is cleared before its page is deleted, so
  // Page returns NULL for it afterwards.
  for (int32_t index = 1; index >= 0; --index) {
    dlg::Dialog* page = Page(index);
    if (page == nullptr) continue;
    TabCtrl.SetItemParam(index, 0);
    page->DestroyWindow();
    delete page;
  }
}
