#include "msgboxwatch.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>

namespace tessel_test {
namespace {

thread_local MessageBoxWatcher* t_watcher = nullptr;

std::wstring WindowText(HWND window) {
  if (window == nullptr) return std::wstring();
  wchar_t buffer[4096];
  const int n = GetWindowTextW(window, buffer, 4096);
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// The box's button that has the default push-button style, or 0.
int DefaultButton(HWND window) {
  for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
    HWND button = GetDlgItem(window, id);
    if (button != nullptr && (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return id;
  }
  return 0;
}

}  // namespace

ObservedBox DescribeMessageBox(HWND window) {
  ObservedBox box;
  box.caption = WindowText(window);
  box.text = WindowText(GetDlgItem(window, 0xFFFF));
  box.hasOwner = GetWindow(window, GW_OWNER) != nullptr;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (_wcsicmp(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && (style & WS_VISIBLE) != 0 &&
        SendMessageW(child, STM_GETICON, 0, 0) != 0) {
      box.hasIcon = true;
      box.icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    }
  }
  for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
    if (GetDlgItem(window, id) != nullptr) box.buttons.push_back(id);
  }
  box.defaultButton = DefaultButton(window);
  return box;
}

MessageBoxWatcher::MessageBoxWatcher() {
  previous_ = t_watcher;
  t_watcher = this;
  hook_ = SetWindowsHookExW(WH_CBT, &MessageBoxWatcher::Hook, nullptr, GetCurrentThreadId());
  messageHook_ = SetWindowsHookExW(WH_GETMESSAGE, &MessageBoxWatcher::MessageHook, nullptr, GetCurrentThreadId());
}

MessageBoxWatcher::~MessageBoxWatcher() {
  if (messageHook_ != nullptr) UnhookWindowsHookEx(messageHook_);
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
      for (size_t i = seen.size(); i-- > 0;) {
        if (seen[i] != window) continue;
        seen.erase(seen.begin() + static_cast<std::ptrdiff_t>(i));
        self->answeredBox_.erase(self->answeredBox_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The answer posted at activation is taken by the box's own loop once the box is shown: by
// then its default button has its style.
LRESULT CALLBACK MessageBoxWatcher::MessageHook(int code, WPARAM wParam, LPARAM lParam) {
  MessageBoxWatcher* self = t_watcher;
  const auto* message = reinterpret_cast<const MSG*>(lParam);
  if (self != nullptr && code == HC_ACTION && wParam == PM_REMOVE && message->message == WM_COMMAND) {
    for (size_t i = 0; i < self->answered_.size(); ++i) {
      if (self->answered_[i] == message->hwnd) self->boxes_[self->answeredBox_[i]].defaultButton = DefaultButton(message->hwnd);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void MessageBoxWatcher::OnActivate(HWND window) {
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  // Dialogs are #32770 too: a message box is the one with its text in the static 0xFFFF.
  if (std::wstring(className) != L"#32770" || GetDlgItem(window, 0xFFFF) == nullptr) return;
  if (std::find(answered_.begin(), answered_.end(), window) != answered_.end()) return;
  answered_.push_back(window);
  answeredBox_.push_back(boxes_.size());

  const ObservedBox box = DescribeMessageBox(window);
  boxes_.push_back(box);

  int press = answer_;
  if (std::find(box.buttons.begin(), box.buttons.end(), press) == box.buttons.end() && !box.buttons.empty()) {
    press = box.buttons.front();
  }
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, press)));
}

}  // namespace tessel_test
