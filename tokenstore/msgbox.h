// Message boxes that the store and the plug-in raise: no owner window, one OK button.
#pragma once

namespace tessel {

// Shows the box and returns when the user closed it. Where no user can see it (the process's
// window station is not visible, as for a service), the text goes to the log instead: a box
// there would block the caller forever.
void ShowMessageBox(const wchar_t* text, const wchar_t* caption);

// As ShowMessageBox, but once the calling thread has released the process lock: for a box at
// the end of an operation, which must not keep the host's other threads waiting while nobody
// answers it. The texts must outlive the call (string literals).
void ShowMessageBoxAfterUnlock(const wchar_t* text, const wchar_t* caption);

// Whether boxes can be seen by a user in this process.
bool UserCanSeeMessageBoxes();

}  // namespace tessel
