/*
 * Drives the tool from outside. RunTool starts it, waits for its message box, reads the install
 * page's status text, answers the box with OK, then waits for the exit. The box wait and the exit
 * wait share one time budget. InstallPageStatusText finds the main window by an exact title match
 * among the process's top-level windows, then looks for the tab page that holds the status
 * control.
 */
#include "toolrun.h"

#include <commctrl.h>

#include <vector>

#include "processwindows.h"
#include "resource.h"

namespace fake_host {
namespace {

// Text past 16383 characters is cut off: GetWindowTextW writes at most this many units, the
// terminating zero included.
constexpr int kStatusUnits = 16384;

std::wstring TextOf(HWND window) {
  std::vector<wchar_t> buffer(kStatusUnits, 0);
  const int n = GetWindowTextW(window, buffer.data(), kStatusUnits);
  return std::wstring(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

const wchar_t kToolTitle[] = L"Вестрел Tessel4200Flex 4.0.6nqe";

std::wstring InstallPageStatusText(DWORD processId) {
  for (HWND window : tessel_test::TopLevelWindows(processId)) {
    if (TextOf(window) != kToolTitle) continue;
    HWND page = tessel_test::ChildDialogWith(GetDlgItem(window, IDC_TAB_PAGES), IDC_INST_STATUS);
    if (page != nullptr) return TextOf(GetDlgItem(page, IDC_INST_STATUS));
  }
  return std::wstring();
}

HWND ShowTokenPage(HWND mainWindow) {
  HWND tabs = GetDlgItem(mainWindow, IDC_TAB_PAGES);
  if (tabs == nullptr) return nullptr;
  // Focus rather than selection: only the focus change sends the notice that switches pages.
  SendMessageW(tabs, TCM_SETCURFOCUS, 1, 0);
  return tessel_test::ChildDialogWith(tabs, IDC_TREE_FSTOKEN);
}

ToolRun RunTool(const std::wstring& program, const std::wstring& arguments, const std::wstring& directory,
                DWORD milliseconds) {
  ToolRun run;
  const ULONGLONG start = GetTickCount64();
  // Time left of the single budget. For example, a 600000 ms limit with 450000 ms spent on the box
  // leaves 150000 ms for the exit wait, and 0 once the budget is used up.
  const auto left = [&]() -> DWORD {
    const ULONGLONG used = GetTickCount64() - start;
    return used >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - used);
  };
  tessel_test::ChildProcess tool;  // ends the program if it still runs at the limit
  run.started = tool.Start(program, arguments, directory);
  if (!run.started) return run;
  HWND box = tessel_test::WaitForMessageBox(tool.Id(), left());
  if (box != nullptr) {
    run.boxSeen = true;
    // Read before the box is answered, while the program still waits on the box with its windows
    // in place.
    run.statusText = InstallPageStatusText(tool.Id());
    run.box = tessel_test::AnswerMessageBox(box, IDOK);
  }
  run.ended = tool.WaitForExit(left(), &run.exitCode);
  return run;
}

}  // namespace fake_host
