// Starts TesselVTAuto.exe from a package of this tree's builds on a fake host of 64-bit Windows
// and shows it for screenshots: the install page as it starts and the install page after a click
// on "Установить" (its result box answered). For each it prints "ready NAME X Y
// WIDTH HEIGHT" (the main window's screen rectangle) and waits for a line on its input; then it
// ends the program with "Выход", takes the fake host away and prints "done".
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "fakehost.h"
#include "processwindows.h"
#include "resource.h"
#include "testfiles.h"
#include "toolrun.h"

namespace {

const wchar_t* const kTitle = fake_host::kToolTitle;
const wchar_t kPackage[] = L"C:\\TesselShowcase";

void Shoot(HWND main, const char* name) {
  RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // Painting happens in the tool's process: give it time to reach the display.
  Sleep(1500);
  RECT rect;
  GetWindowRect(main, &rect);
  printf("ready %s %ld %ld %ld %ld\n", name, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  fflush(stdout);
  char line[64];
  if (fgets(line, sizeof(line), stdin) == nullptr) return;
}

int Show() {
  std::wstring error;
  if (!fake_host::Install(fake_host::BothViews(L"4.0.10"), &error) ||
      !fake_host::MakePackage(kPackage, tessel_test::ProgramFolder() + L"\\TesselVTAuto.exe",
                              {tessel_test::ProgramFolder()}, true, nullptr, &error)) {
    fprintf(stderr, "showcase: no fake host or package\n");
    return 1;
  }
  tessel_test::ChildProcess tool;
  if (!tool.Start(std::wstring(kPackage) + L"\\TesselVTAuto.exe", L"", kPackage)) {
    fprintf(stderr, "showcase: TesselVTAuto.exe does not start\n");
    return 1;
  }
  HWND main = tessel_test::WaitForWindow(tool.Id(), kTitle, 60000);
  if (main == nullptr) {
    fprintf(stderr, "showcase: no main window\n");
    return 1;
  }
  HWND tabs = GetDlgItem(main, IDC_TAB_PAGES);
  HWND install = tessel_test::ChildDialogWith(tabs, IDC_INST_EXIT);
  Shoot(main, "main");
  tessel_test::ClickButton(install, IDC_INST_INSTALL);
  HWND box = tessel_test::WaitForMessageBox(tool.Id(), 60000);
  if (box == nullptr) {
    fprintf(stderr, "showcase: no result box after the install\n");
    return 1;
  }
  tessel_test::AnswerMessageBox(box, IDOK);
  Shoot(main, "install-done");
  tessel_test::ClickButton(install, IDC_INST_EXIT);
  DWORD exitCode = 1;
  const bool ended = tool.WaitForExit(30000, &exitCode);
  return ended && exitCode == 0 ? 0 : 1;
}

}  // namespace

int main() {
  const int result = Show();
  fake_host::Clear();
  tessel_test::DeletePath(kPackage);
  printf("done\n");
  fflush(stdout);
  return result;
}
