/*
 * Records and dismisses message boxes on the thread that built the watcher. The constructor
 * installs a thread CBT hook and makes the watcher the thread's current one. The static Hook
 * forwards each window activation to that watcher, which describes each box once and posts a
 * click, and window destruction drops the handle from the answered list. Watchers nest: each keeps
 * the one it replaced and restores it when destroyed.
 */
#include "msgboxwatch.h"

#include <algorithm>
#include <cwchar>

namespace tessel_test {
namespace {

// Per thread, because the hook is installed for one thread and its static callback has no other
// way to reach the watcher object.
thread_local MessageBoxWatcher* t_watcher = nullptr;

std::wstring WindowText(HWND window) {
  if (window == nullptr) return std::wstring();
  wchar_t buffer[4096];
  const int n = GetWindowTextW(window, buffer, 4096);
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

ObservedBox DescribeMessageBox(HWND window) {
  ObservedBox box;
  box.caption = WindowText(window);
  // 0xFFFF is the id of the static control that holds a message box's text.
  box.text = WindowText(GetDlgItem(window, 0xFFFF));
  box.hasOwner = GetWindow(window, GW_OWNER) != nullptr;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    // An icon counts only when it is a visible SS_ICON static that actually holds an icon handle.
    if (_wcsicmp(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && (style & WS_VISIBLE) != 0 &&
        SendMessageW(child, STM_GETICON, 0, 0) != 0) {
      box.hasIcon = true;
    }
  }
  for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
    if (GetDlgItem(window, id) != nullptr) box.buttons.push_back(id);
  }
  return box;
}

MessageBoxWatcher::MessageBoxWatcher() {
  previous_ = t_watcher;
  t_watcher = this;
  hook_ = SetWindowsHookExW(WH_CBT, &MessageBoxWatcher::Hook, nullptr, GetCurrentThreadId());
}

MessageBoxWatcher::~MessageBoxWatcher() {
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  t_watcher = previous_;
}

size_t MessageBoxWatcher::Count(const std::wstring& text, const std::wstring& caption) const {
  return static_cast<size_t>(std::count_if(boxes_.begin(), boxes_.end(), [&](const ObservedBox& b) {
    return b.text == text && b.caption == caption;
  }));
}

LRESULT CALLBACK MessageBoxWatcher::Hook(int code, WPARAM wParam, LPARAM lParam) {
  MessageBoxWatcher* self = t_watcher;
  if (self != nullptr) {
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_ACTIVATE) {
      self->OnActivate(window);
    } else if (code == HCBT_DESTROYWND) {
      auto& seen = self->answered_;
      seen.erase(std::remove(seen.begin(), seen.end(), window), seen.end());
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void MessageBoxWatcher::OnActivate(HWND window) {
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  // Dialogs are #32770 too: a message box is the one with its text in the static 0xFFFF.
  if (std::wstring(className) != L"#32770" || GetDlgItem(window, 0xFFFF) == nullptr) return;
  // Activation can repeat while a box is up, so a handle already answered is not recorded or
  // clicked again until its HCBT_DESTROYWND removes it from the list.
  if (std::find(answered_.begin(), answered_.end(), window) != answered_.end()) return;
  answered_.push_back(window);

  const ObservedBox box = DescribeMessageBox(window);
  boxes_.push_back(box);

  int press = answer_;
  // When the requested answer is not among the box's buttons, the first one found in IDOK..IDNO
  // order is pressed instead; for example, IDNO asked of an MB_OK box presses IDOK.
  if (std::find(box.buttons.begin(), box.buttons.end(), press) == box.buttons.end() && !box.buttons.empty()) {
    press = box.buttons.front();
  }
  // Posted, so the box handles the click from its own message loop after the activation in
  // progress, not inside the hook.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, press)));
}

}  // namespace tessel_test
