// Starts TesselVTAuto.exe (beside this program) and shows each page in turn for a screenshot:
// for each page it prints "ready NAME X Y WIDTH HEIGHT" (the main window's screen rectangle)
// and waits for a line on its input; then it ends the program with "Выход" and prints "done".
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "processwindows.h"
#include "resource.h"
#include "testfiles.h"

namespace {

const wchar_t kTitle[] = L"Вестрел Tessel4200Flex 4.0.6nqe";

HWND PageWith(HWND tabs, int itemId) {
  for (HWND page = FindWindowExW(tabs, nullptr, L"#32770", nullptr); page != nullptr;
       page = FindWindowExW(tabs, page, L"#32770", nullptr)) {
    if (GetDlgItem(page, itemId) != nullptr) return page;
  }
  return nullptr;
}

}  // namespace

int main() {
  tessel_test::ChildProcess tool;
  if (!tool.Start(tessel_test::ProgramFolder() + L"\\TesselVTAuto.exe", L"")) {
    fprintf(stderr, "showcase: TesselVTAuto.exe does not start\n");
    return 1;
  }
  HWND main = tessel_test::WaitForWindow(tool.Id(), kTitle, 60000);
  if (main == nullptr) {
    fprintf(stderr, "showcase: no main window\n");
    return 1;
  }
  HWND tabs = GetDlgItem(main, IDC_TAB_PAGES);
  const struct {
    int tab;
    const char* name;
  } pages[] = {{0, "main"}, {1, "token-page"}};
  for (const auto& page : pages) {
    SendMessageW(tabs, TCM_SETCURFOCUS, static_cast<WPARAM>(page.tab), 0);
    RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Painting happens in the tool's process: give it time to reach the display.
    Sleep(1500);
    RECT rect;
    GetWindowRect(main, &rect);
    printf("ready %s %ld %ld %ld %ld\n", page.name, rect.left, rect.top, rect.right - rect.left,
           rect.bottom - rect.top);
    fflush(stdout);
    char line[64];
    if (fgets(line, sizeof(line), stdin) == nullptr) break;
  }
  HWND install = PageWith(tabs, IDC_INST_EXIT);
  SendMessageW(tabs, TCM_SETCURFOCUS, 0, 0);
  tessel_test::ClickButton(install, IDC_INST_EXIT);
  DWORD exitCode = 1;
  const bool ended = tool.WaitForExit(30000, &exitCode);
  printf("done\n");
  fflush(stdout);
  return ended && exitCode == 0 ? 0 : 1;
}
