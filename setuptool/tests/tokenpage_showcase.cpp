// Shows TesselVTAuto's token page for a screenshot. The dialog is made in this process from the
// program's own classes and templates, so that the token page can be shown with an emulated
// token logged in (the page keeps its login in the process that made it): its containers and
// files in the tree and a container selected. It prints "ready NAME X Y WIDTH HEIGHT" (the main
// window's screen rectangle) and waits for a line on its input, painting meanwhile; then it
// closes the dialog and prints "done".
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "containerobjects.h"
#include "resource.h"
#include "tesselfstoken.h"
#include "tesselvtautodlg.h"
#include "tokenemu_client.h"

namespace {

constexpr wchar_t kStateFolder[] = L"C:\\TesselEmuTests";
constexpr wchar_t kStatePath[] = L"C:\\TesselEmuTests\\showcase.state";
constexpr char kSerial[] = "4200F00012345678";
constexpr wchar_t kSerialW[] = L"4200F00012345678";
constexpr char kPin[] = "31415926";
constexpr wchar_t kPinW[] = L"31415926";
constexpr wchar_t kSoundContainer[] = L"Иванов И.И. 2024";

void Pump(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// Tells the screenshot tool where the window is, then paints on until it answers.
bool Ready(const char* name, HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump(1500);
  RECT rect;
  GetWindowRect(window, &rect);
  printf("ready %s %ld %ld %ld %ld\n", name, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  fflush(stdout);
  std::atomic<bool> answered(false);
  bool got = false;
  std::thread reader([&] {
    char line[64];
    got = fgets(line, sizeof(line), stdin) != nullptr;
    answered = true;
  });
  while (!answered) Pump(50);
  reader.join();
  return got;
}

bool AddFiles(tokenemu::Emulator& emu, uint32_t slot, const std::wstring& container,
              const std::vector<std::pair<std::wstring, bool>>& files) {
  if (emu.AddObject(slot, tessel_test::FolderObject(container)) == 0) return false;
  for (const auto& file : files) {
    const std::string value(file.second ? 96 : 48, static_cast<char>(0x5A));
    if (emu.AddObject(slot, tessel_test::FileObject(container, file.first, value, file.second)) == 0) return false;
  }
  return true;
}

// One token: a sound container, one written by an old driver (its header in private memory
// only) and one whose private part is incomplete.
bool SetUpToken() {
  CreateDirectoryW(kStateFolder, nullptr);
  SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kStatePath);
  tokenemu::Emulator& emu = tokenemu::Emulator::Instance();
  if (!emu.ok()) return false;
  emu.Reset();
  tokenemu::TokenSetup setup;
  setup.serial = kSerial;
  setup.userPin = kPin;
  const uint32_t slot = emu.AddToken(setup);
  if (slot == 0) return false;
  const std::vector<std::pair<std::wstring, bool>> sound = {
      {L"name.key", false},    {L"header.key", false},  {L"masks.key", true},
      {L"masks2.key", true},   {L"primary.key", true},  {L"primary2.key", true}};
  return AddFiles(emu, slot, kSoundContainer, sound) &&
         AddFiles(emu, slot, L"le-3f9c1e27-8d4b",
                  {{L"name.key", false}, {L"header.key", true}, {L"masks.key", true}, {L"masks2.key", true},
                   {L"primary.key", true}, {L"primary2.key", true}}) &&
         AddFiles(emu, slot, L"Петров П.П.", {{L"name.key", false}, {L"header.key", false}, {L"masks.key", true}});
}

HTREEITEM FindItem(const dlg::TreeCtrl& tree, HTREEITEM first, const std::wstring& text) {
  for (HTREEITEM item = first; item != nullptr; item = tree.GetNextSiblingItem(item)) {
    wchar_t buffer[256];
    tree.GetItemText(item, buffer, 256);
    if (text == buffer) return item;
    if (HTREEITEM found = FindItem(tree, tree.GetChildItem(item), text)) return found;
  }
  return nullptr;
}

}  // namespace

int main() {
  if (!SetUpToken()) {
    fprintf(stderr, "showcase: the emulated token cannot be set up\n");
    return 1;
  }
  CTesselVTAutoDlg dialog(nullptr);
  if (!dialog.Create(nullptr)) {
    fprintf(stderr, "showcase: no main dialog\n");
    return 1;
  }
  HWND main = dialog.Handle();
  SetWindowPos(main, HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);

  {
    dialog.TabCtrl.Send(TCM_SETCURFOCUS, 1);
    auto* page = static_cast<CTesselFSToken*>(dialog.Page(1));
    page->PinEdit.SetText(kPinW);
    page->UpDateFSTreeView(kSerialW, kPinW, L"");
    // The token and the selected container open, the other containers closed: all in view.
    const dlg::TreeCtrl& tree = page->TreeFSToken;
    HTREEITEM container = FindItem(tree, tree.GetRootItem(), kSoundContainer);
    tree.Expand(tree.GetRootItem());
    tree.Expand(container);
    tree.SelectItem(container);
    tree.Send(TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(tree.GetRootItem()));
    tree.SetFocus();
    Ready("token-page", main);
  }

  dialog.DestroyWindow();
  Pump(200);
  printf("done\n");
  fflush(stdout);
  return 0;
}
