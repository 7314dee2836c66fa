#include "toolrun.h"

#include <vector>

#include "processwindows.h"

namespace fake_host {
namespace {

// Control ids of the tool's dialogs (setuptool/resources/resource.h).
constexpr int kTabPages = 1007;
constexpr int kInstallStatus = 1005;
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
    HWND tabs = GetDlgItem(window, kTabPages);
    for (HWND page = FindWindowExW(tabs, nullptr, L"#32770", nullptr); page != nullptr;
         page = FindWindowExW(tabs, page, L"#32770", nullptr)) {
      if (HWND status = GetDlgItem(page, kInstallStatus)) return TextOf(status);
    }
  }
  return std::wstring();
}

ToolRun RunTool(const std::wstring& program, const std::wstring& arguments, const std::wstring& directory,
                DWORD milliseconds) {
  ToolRun run;
  tessel_test::ChildProcess tool;
  run.started = tool.Start(program, arguments, directory);
  if (!run.started) return run;
  HWND box = tessel_test::WaitForMessageBox(tool.Id(), milliseconds);
  if (box != nullptr) {
    run.boxSeen = true;
    run.statusText = InstallPageStatusText(tool.Id());
    run.box = tessel_test::AnswerMessageBox(box, IDOK);
  }
  run.ended = tool.WaitForExit(milliseconds, &run.exitCode);
  return run;
}

}  // namespace fake_host
