/*
 * Prepares each token-page test against the token emulator: SetUp points the emulator at a state
 * file of its own, resets it, starts a fresh debug log and creates a hidden host window. Tests
 * then add tokens, containers and files, call OpenPage to build the page under that window, and
 * read the tree back through Items, TreeLines and Find. TearDown destroys the page before checking
 * that no emulator session is left open and that the PIN never reached the log, then resets the
 * emulator and removes the log.
 */
#include "tokenpage_fixture.h"

#include "debuglog.h"
#include "debuglogfile.h"
#include "tesselvtautodlg.h"

namespace tokenpage_test {
namespace {

// The page's tests keep their tokens apart from the state file other programs use.
constexpr wchar_t kStateFolder[] = L"C:\\TesselEmuTests";
// SetUp hands this path to the emulator through TESSEL_EMU_STATE.
constexpr wchar_t kStatePath[] = L"C:\\TesselEmuTests\\tokenpage.state";

// Depth-first walk: each item is recorded before its children, which get depth + 1 and the item as
// parent, so the list reads the tree top to bottom; texts are cut to 511 characters.
void CollectItems(const dlg::TreeCtrl& tree, HTREEITEM first, int depth, HTREEITEM parent,
                  std::vector<ItemView>* items) {
  for (HTREEITEM item = first; item != nullptr; item = tree.GetNextSiblingItem(item)) {
    wchar_t text[512];
    tree.GetItemText(item, text, 512);
    // The item data is read as a TreeItemData pointer, null for an item without a record.
    items->push_back({item, depth, text, reinterpret_cast<TreeItemData*>(tree.GetItemData(item)), parent,
                      tree.GetItemImage(item)});
    CollectItems(tree, tree.GetChildItem(item), depth + 1, item, items);
  }
}

}  // namespace

std::vector<FilePlan> SoundContainerFiles() {
  return {{L"name.key", false, "N"},    {L"header.key", false, "H"},   {L"masks.key", true, "M"},
          {L"masks2.key", true, "M2"},  {L"primary.key", true, "P"},   {L"primary2.key", true, "P2"}};
}

void TokenPageTest::SetUp() {
  // Fails on an existing folder, which is why its result is ignored.
  CreateDirectoryW(kStateFolder, nullptr);
  SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kStatePath);
  ASSERT_TRUE(emu().ok()) << "token emulator not beside the test program";
  // Clears tokens and objects left by an earlier test.
  emu().Reset();
  ExpertMode = 0;
  ASSERT_TRUE(tessel_test::DebugLogFile::Create());
  tessel::DebugLogSetSkipCounter(0);
  ASSERT_TRUE(boxes_.installed());
  host_ = CreateWindowExW(0, L"STATIC", L"token page host", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                          nullptr);
  ASSERT_NE(host_, nullptr);
}

void TokenPageTest::TearDown() {
  // The page is destroyed before the session count is read, so sessions it closes on destruction
  // are not counted as left open.
  page_.reset();
  EXPECT_EQ(emu().OpenSessionCount(), 0u) << "the page left a session open";
  if (host_ != nullptr) DestroyWindow(host_);
  ExpertMode = 0;
  const std::wstring log = tessel_test::DebugLogFile::Text();
  EXPECT_EQ(log.find(kPinW), std::wstring::npos) << "the log holds the PIN";
  emu().Reset();
  tessel_test::DebugLogFile::Remove();
}

uint32_t TokenPageTest::AddToken(const char* serial, const std::string& pin) {
  tokenemu::TokenSetup setup;
  setup.serial = serial;
  setup.userPin = pin;
  const uint32_t slot = emu().AddToken(setup);
  // Slot 0 means the emulator refused the token.
  EXPECT_NE(slot, 0u) << serial;
  return slot;
}

void TokenPageTest::AddContainer(uint32_t slot, const std::wstring& name, const std::vector<FilePlan>& files) {
  // The folder object goes in before its files.
  EXPECT_NE(emu().AddObject(slot, tessel_test::FolderObject(name)), 0u);
  for (const auto& file : files) AddFile(slot, name, file);
}

void TokenPageTest::AddFile(uint32_t slot, const std::wstring& container, const FilePlan& file) {
  EXPECT_NE(emu().AddObject(slot, tessel_test::FileObject(container, file.name, file.value, file.isPrivate)), 0u);
}

CTesselFSToken& TokenPageTest::OpenPage() {
  page_ = std::make_unique<CTesselFSToken>(nullptr);
  EXPECT_TRUE(page_->Create(host_));
  return *page_;
}

std::vector<ItemView> TokenPageTest::Items() const {
  std::vector<ItemView> items;
  // The walk starts at the root item with depth 0 and no parent.
  CollectItems(page_->TreeFSToken, page_->TreeFSToken.GetRootItem(), 0, nullptr, &items);
  return items;
}

std::vector<std::wstring> TokenPageTest::TreeLines() const {
  std::vector<std::wstring> lines;
  for (const auto& item : Items()) {
    // Items without a record print type 0.
    const int type = item.record != nullptr ? item.record->ItemType : 0;
    lines.push_back(std::wstring(2 * item.depth, L' ') + std::to_wstring(type) + L" " + item.text);
  }
  return lines;
}

// Matches one level per text, taking the first sibling with that text, then descends into its
// children; returns the last match, or null if a level has no match or the path is empty.
HTREEITEM TokenPageTest::Find(const std::vector<std::wstring>& path) const {
  const dlg::TreeCtrl& tree = page_->TreeFSToken;
  HTREEITEM level = tree.GetRootItem();
  HTREEITEM found = nullptr;
  for (const auto& text : path) {
    found = nullptr;
    for (HTREEITEM item = level; item != nullptr; item = tree.GetNextSiblingItem(item)) {
      wchar_t buffer[512];
      tree.GetItemText(item, buffer, 512);
      if (text == buffer) {
        found = item;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    level = tree.GetChildItem(found);
  }
  return found;
}

void TokenPageTest::Select(HTREEITEM item) { page_->TreeFSToken.SelectItem(item); }

std::wstring TokenPageTest::TextOf(const dlg::Control& control) { return TextOf(control.Handle()); }

std::wstring TokenPageTest::TextOf(HWND window) {
  wchar_t buffer[1024] = {};
  // Texts longer than 1023 characters are cut.
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

}  // namespace tokenpage_test
