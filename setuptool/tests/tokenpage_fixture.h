// What the token page's tests share: emulated tokens with containers laid out as the plug-in
// writes them, the page created in the test's process under a host window, and the tree and
// panel read back as a user sees them.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "containerobjects.h"
#include "msgboxwatch.h"
#include "tesselfstoken.h"
#include "tokenemu_client.h"

namespace tokenpage_test {

constexpr char kSerial1[] = "TS00000000000001";
constexpr wchar_t kSerial1W[] = L"TS00000000000001";
constexpr char kSerial2[] = "TS00000000000002";
constexpr wchar_t kSerial2W[] = L"TS00000000000002";
// Never to be found in the log.
constexpr char kPin[] = "Kq7wPin";
constexpr wchar_t kPinW[] = L"Kq7wPin";

struct FilePlan {
  std::wstring name;
  bool isPrivate;
  std::string value;
};

// The private and public files of a sound container: public "name.key" and "header.key",
// private "masks.key", "masks2.key", "primary.key" and "primary2.key".
std::vector<FilePlan> SoundContainerFiles();

// One tree item as read back: its depth (0 for a token), text, record and image.
struct ItemView {
  HTREEITEM item;
  int depth;
  std::wstring text;
  TreeItemData* record;
  HTREEITEM parent;
  int image;
};

class TokenPageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  tokenemu::Emulator& emu() { return tokenemu::Emulator::Instance(); }
  // A token with the user PIN kPin (or as given).
  uint32_t AddToken(const char* serial, const std::string& pin = kPin);
  void AddContainer(uint32_t slot, const std::wstring& name, const std::vector<FilePlan>& files);
  void AddFile(uint32_t slot, const std::wstring& container, const FilePlan& file);

  // Creates the page (its initialisation lists the tokens) under the host window.
  CTesselFSToken& OpenPage();
  void ClosePage() { page_.reset(); }
  CTesselFSToken& page() { return *page_; }

  std::vector<ItemView> Items() const;
  // "TYPE TEXT" per item, indented by two blanks per level.
  std::vector<std::wstring> TreeLines() const;
  // The item whose texts from the root down are as given, or NULL.
  HTREEITEM Find(const std::vector<std::wstring>& path) const;
  // Selects the item as a click would (the tree sends its selection notice).
  void Select(HTREEITEM item);

  static std::wstring TextOf(const dlg::Control& control);
  static std::wstring TextOf(HWND window);

  tessel_test::MessageBoxWatcher boxes_;
  HWND host_ = nullptr;
  std::unique_ptr<CTesselFSToken> page_;
};

}  // namespace tokenpage_test
