// Observes and answers the message boxes raised on the calling thread, through the thread's
// own CBT hook. Every box is recorded and dismissed, so nothing waits for a user.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tessel_test {

struct ObservedBox {
  std::wstring caption;
  std::wstring text;
  bool hasOwner = false;
  bool hasIcon = false;      // an icon shows beside the text (MB_ICONERROR and the like)
  std::vector<int> buttons;  // command ids present (IDOK, IDCANCEL, IDYES, IDNO, ...)
};

// Caption, text, owner and buttons of a message box window (class #32770, text in the static
// control 0xFFFF); the window may belong to another process.
ObservedBox DescribeMessageBox(HWND box);

class MessageBoxWatcher {
 public:
  MessageBoxWatcher();
  ~MessageBoxWatcher();
  MessageBoxWatcher(const MessageBoxWatcher&) = delete;
  MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

  // The button pressed on the next boxes (IDOK by default); a box without it gets its first button.
  void SetAnswer(int commandId) { answer_ = commandId; }
  const std::vector<ObservedBox>& Boxes() const { return boxes_; }
  void Clear() { boxes_.clear(); }
  size_t Count(const std::wstring& text, const std::wstring& caption) const;
  bool installed() const { return hook_ != nullptr; }

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
  void OnActivate(HWND window);

  HHOOK hook_ = nullptr;
  int answer_ = IDOK;
  std::vector<ObservedBox> boxes_;
  std::vector<HWND> answered_;
  MessageBoxWatcher* previous_ = nullptr;
};

}  // namespace tessel_test
