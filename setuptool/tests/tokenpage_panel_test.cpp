// The token page's information panel: token lines and memory, the health of a container judged
// from its files, and the expert-mode notice about a public header with a private twin.
#include <windows.h>

#include <string>

#include "debuglogfile.h"
#include "tesselvtautodlg.h"
#include "tokenpage_fixture.h"

namespace tokenpage_test {
namespace {

using tessel_test::DebugLogFile;

// Line break used inside the panel's texts.
const std::wstring kBreak = L"\r\n";

// What the panel shows of the object part.
struct ObjectPart {
  // Visibility flags and texts read from the page's controls; texts are read even from hidden
  // controls.
  bool frame;
  std::wstring frameText;  // checked when the frame is shown
  bool info;
  std::wstring infoText;   // checked when the text is shown
  bool deleteShown;
  bool copyShown;
};

class PanelTest : public TokenPageTest {
 protected:
  ObjectPart Panel() {
    const CTesselFSToken& p = page();
    return {p.ObjectFrame.IsVisible(), TextOf(p.ObjectFrame), p.ObjectInfoText.IsVisible(), TextOf(p.ObjectInfoText),
            p.DeleteButton.IsVisible(), p.CopyHeaderButton.IsVisible()};
  }
  // Texts are compared only where the control is expected to be visible, so old text left in a
  // hidden control does not matter.
  void ExpectPanel(const ObjectPart& expected) {
    const ObjectPart seen = Panel();
    EXPECT_EQ(seen.frame, expected.frame);
    if (expected.frame) {
      EXPECT_EQ(seen.frameText, expected.frameText);
    }
    EXPECT_EQ(seen.info, expected.info);
    if (expected.info) {
      EXPECT_EQ(seen.infoText, expected.infoText);
    }
    EXPECT_EQ(seen.deleteShown, expected.deleteShown) << "delete button";
    EXPECT_EQ(seen.copyShown, expected.copyShown) << "copy-header button";
    // Never shown by the panel.
    EXPECT_FALSE(page().ObjectSizeText.IsVisible());
    EXPECT_FALSE(page().ExportButton.IsVisible());
  }
  // The page and every control on it shown, so that visibility reads as the panel left it.
  void ShowPage() {
    // The host is shown without activation so the page's controls can report themselves visible.
    ShowWindow(host_, SW_SHOWNOACTIVATE);
    page().Show(SW_SHOW);
  }
};

// Builds a container's expected text: quoted name, ". ", any unknown-file messages, a break, then
// the open part and, only if privatePart is non-empty, a break and the private part; Judged("c",
// "", "исправна.", "") gives "\"c\". \r\nОткрытая часть: исправна.".
std::wstring Judged(const std::wstring& name, const std::wstring& unknown, const std::wstring& openPart,
                    const std::wstring& privatePart) {
  std::wstring text = L"\"" + name + L"\". " + unknown + kBreak + L"Открытая часть: " + openPart;
  if (!privatePart.empty()) text += kBreak + L"Закрытая часть: " + privatePart;
  return text;
}

// Removes only the first file matching both name and privacy; with no match the copy comes back
// unchanged.
std::vector<FilePlan> Without(std::vector<FilePlan> files, const std::wstring& name, bool isPrivate) {
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it->name == name && it->isPrivate == isPrivate) {
      files.erase(it);
      break;
    }
  }
  return files;
}

std::vector<FilePlan> With(std::vector<FilePlan> files, const std::vector<FilePlan>& more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

TEST_F(PanelTest, TheHealthOfAContainer) {
  const std::wstring sound = L"исправна.";
  const std::wstring broken = L"не исправна!";
  const std::wstring oldDriver = L"создана устаревшей версией драйвера! Рекомендуется скопировать заголовок!";
  const std::wstring unknown = L"Неизвестная ошибка!";
  const auto full = SoundContainerFiles();
  // The sound set with header.key moved from public to private memory, which the page judges as
  // made by an old driver.
  const auto oldHeader = With(Without(full, L"header.key", false), {{L"header.key", true, "H"}});
  struct Case {
    std::wstring container;
    std::vector<FilePlan> files;
    std::wstring text;
    bool deleteShown;
    bool copyShown;
  };
  // In these cases delete is offered exactly when a part reads "не исправна!" and copy-header
  // exactly when the open part is old-driver; a missing name or header leaves out the private
  // line. Each of the three extra files in "unknown files" adds one unknown-error message.
  const Case cases[] = {
      {L"sound", full, Judged(L"sound", L"", sound, sound), false, false},
      {L"both headers", With(full, {{L"header.key", true, "H"}}), Judged(L"both headers", L"", sound, sound), false,
       false},
      {L"no primary2", Without(full, L"primary2.key", true), Judged(L"no primary2", L"", sound, broken), true, false},
      {L"old driver", oldHeader, Judged(L"old driver", L"", oldDriver, sound), false, true},
      {L"old driver, no masks", Without(oldHeader, L"masks.key", true),
       Judged(L"old driver, no masks", L"", oldDriver, broken), true, true},
      {L"no name", Without(full, L"name.key", false), Judged(L"no name", L"", broken, L""), true, false},
      {L"no header", Without(full, L"header.key", false), Judged(L"no header", L"", broken, L""), true, false},
      {L"empty", {}, Judged(L"empty", L"", broken, L""), true, false},
      {L"unknown files",
       With(full, {{L"name.key", false, "again"}, {L"name.key", true, "private"}, {L"other.txt", false, "x"}}),
       Judged(L"unknown files", unknown + unknown + unknown, sound, sound), false, false},
      {L"private key in public memory", With(Without(full, L"primary.key", true), {{L"primary.key", false, "P"}}),
       Judged(L"private key in public memory", unknown, sound, broken), true, false},
  };
  const uint32_t slot = AddToken(kSerial1);
  // Every case container lives on the first token.
  for (const auto& c : cases) AddContainer(slot, c.container, c.files);
  // The same container on a token that is not logged in.
  const uint32_t other = AddToken(kSerial2);
  AddContainer(other, L"sound", full);
  OpenPage();
  ShowPage();
  // Only the first token gets the PIN, so the second stays not logged in.
  page().UpDateFSTreeView(kSerial1W, kPinW, L"");
  ASSERT_TRUE(boxes_.Boxes().empty());

  // Forward, then backward: what a container shows does not depend on what was selected before.
  std::vector<const Case*> order;
  for (const auto& c : cases) order.push_back(&c);
  const std::vector<const Case*> backward(order.rbegin(), order.rend());
  // Forward then reversed, each case is reached twice, from different neighbours.
  order.insert(order.end(), backward.begin(), backward.end());
  // A container on a token without the PIN shows no buttons and asks for the PIN.
  const ObjectPart notLoggedIn = {true, L"Контейнер", true, L"\"sound\". " + kBreak + L"Введите пин-код!", false, false};
  for (const Case* c : order) {
    SCOPED_TRACE(testing::PrintToString(c->container));
    HTREEITEM item = Find({L"Vestrel TS00000000000001", c->container});
    ASSERT_NE(item, nullptr);
    Select(item);
    ExpectPanel({true, L"Контейнер", true, c->text, c->deleteShown, c->copyShown});
    // Between two of them, the container that cannot be judged.
    Select(Find({L"Vestrel TS00000000000002", L"sound"}));
    ExpectPanel(notLoggedIn);
  }
  EXPECT_TRUE(DebugLogFile::Contains(L"CTesselFSToken::UpDatePanelInfo: Выводим информацию по контейнеру!"));
}

TEST_F(PanelTest, TokenLinesAndMemory) {
  tokenemu::TokenSetup setup;
  setup.serial = kSerial1;
  setup.userPin = kPin;
  setup.model = "Tessel4200";
  setup.hardwareMajor = 7;
  setup.hardwareMinor = 200;
  setup.totalPublicMemory = 65000;
  // A size that the token reports as unavailable.
  setup.totalPrivateMemory = 0xFFFFFFFFu;
  const uint32_t slot = emu().AddToken(setup);
  ASSERT_NE(slot, 0u);
  // A 100-byte file so that free public memory falls below the total, as asserted next.
  AddContainer(slot, L"c1", {{L"name.key", false, std::string(100, 'n')}});
  uint32_t freePublic = 0, freePrivate = 0;
  ASSERT_TRUE(emu().FreeMemory(slot, &freePublic, &freePrivate));
  ASSERT_LT(freePublic, 65000u);
  OpenPage();
  ShowPage();

  const std::wstring publicLine = L"Незащищенной: " + std::to_wstring(freePublic) + L"/65000 (bytes)";
  const ObjectPart none = {false, L"", false, L"", false, false};
  struct Case {
    const char* name;
    std::vector<std::wstring> path;
    ObjectPart objectPart;
    const wchar_t* trace;
  };
  // Token and file items leave the object part hidden; each case expects its own trace line in the
  // log.
  const Case cases[] = {
      {"token item", {L"Vestrel TS00000000000001"}, none, L"Это не контейнер: NULL == prmItemData->DataObjectInfo"},
      {"file item",
       {L"Vestrel TS00000000000001", L"c1", L"(откр) name.key"},
       none,
       L"Это не контейнер: OBJECT_TYPE_FOLDER != prmItemData->DataObjectInfo->ObjectType"},
      {"container item",
       {L"Vestrel TS00000000000001", L"c1"},
       {true, L"Контейнер", true, L"\"c1\". " + kBreak + L"Введите пин-код!", false, false},
       L"Выводим информацию по контейнеру!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From no selection, so that each item is a change of selection.
    Select(nullptr);
    // The log is restarted after clearing the selection, so the trace checked below comes from
    // this selection alone.
    DebugLogFile::Create();
    Select(Find(c.path));
    EXPECT_EQ(TextOf(page().TokenFrame), L"Токен SN: TS00000000000001");
    EXPECT_EQ(TextOf(page().ModelText), L"Модель: Tessel4200, 7.200");
    EXPECT_EQ(TextOf(page().PublicMemoryText), publicLine);
    EXPECT_EQ(TextOf(page().PrivateMemoryText), L"Защищенной: -1/-1 (bytes)");
    // With a token present these controls are enabled whatever is selected.
    EXPECT_TRUE(page().FormatButton.IsEnabled());
    EXPECT_TRUE(page().OpenButton.IsEnabled());
    EXPECT_TRUE(page().PinEdit.IsEnabled());
    ExpectPanel(c.objectPart);
    EXPECT_TRUE(DebugLogFile::Contains(c.trace));
  }
}

TEST_F(PanelTest, NoTokenPresent) {
  OpenPage();
  ShowPage();
  // Whatever an earlier update showed goes.
  page().ObjectFrame.Show(SW_SHOW);
  page().DeleteButton.Show(SW_SHOW);
  page().CopyHeaderButton.Show(SW_SHOW);
  page().ObjectInfoText.Show(SW_SHOW);
  DebugLogFile::Create();
  // An empty serial leaves the tree empty and the token lines with their labels only.
  page().UpDateFSTreeView(L"", L"", L"");
  EXPECT_EQ(page().TreeFSToken.GetCount(), 0);
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_EQ(TextOf(page().TokenFrame), L"Токен SN: ");
  EXPECT_EQ(TextOf(page().ModelText), L"Модель: ");
  EXPECT_EQ(TextOf(page().PublicMemoryText), L"Незащищенной: ");
  EXPECT_EQ(TextOf(page().PrivateMemoryText), L"Защищенной: ");
  EXPECT_FALSE(page().FormatButton.IsEnabled());
  EXPECT_FALSE(page().OpenButton.IsEnabled());
  EXPECT_FALSE(page().PinEdit.IsEnabled());
  ExpectPanel({false, L"", false, L"", false, false});
  EXPECT_TRUE(DebugLogFile::Contains(L" CTesselFSToken::UpDatePanelInfo: Это не контейнер: NULL == prmItemData"));
}

TEST_F(PanelTest, ExpertModePointsOutAPublicHeaderWithAPrivateTwin) {
  const uint32_t slot = AddToken(kSerial1);
  AddContainer(slot, L"twin", With(SoundContainerFiles(), {{L"header.key", true, "H"}}));
  AddContainer(slot, L"single", SoundContainerFiles());
  // Shown only in expert mode, for a public header whose container also holds a private header.
  const std::wstring notice = L"Присутствует копия header.key в защищенной области памяти!";
  const ObjectPart hidden = {false, L"", false, L"", false, false};
  struct Case {
    const char* name;
    int32_t expert;
    std::vector<std::wstring> path;
    ObjectPart objectPart;
  };
  const Case cases[] = {
      {"public header with a private twin",
       1,
       {L"Vestrel TS00000000000001", L"twin", L"(откр) header.key"},
       {true, L"Объект", true, notice, true, false}},
      {"the private twin itself", 1, {L"Vestrel TS00000000000001", L"twin", L"(закр) header.key"}, hidden},
      {"public header alone", 1, {L"Vestrel TS00000000000001", L"single", L"(откр) header.key"}, hidden},
      {"not in expert mode", 0, {L"Vestrel TS00000000000001", L"twin", L"(откр) header.key"}, hidden},
      {"folder object in the all-objects group",
       1,
       {L"Vestrel TS00000000000001", L"Все объекты", L"(откр) NordCrypt/Folder_single"},
       {true, L"Контейнер", true, L"\"single\". " + kBreak + L"Открытая часть: исправна." + kBreak +
                                      L"Закрытая часть: исправна.",
        false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before OpenPage, and the page is rebuilt in each case so it starts with this mode.
    ExpertMode = c.expert;
    OpenPage();
    ShowPage();
    page().UpDateFSTreeView(kSerial1W, kPinW, L"");
    // A container that offers both buttons first, so that nothing is left from a fresh page.
    Select(Find({L"Vestrel TS00000000000001", L"twin"}));
    // Forced visible so that a hidden result proves the selection below hid them.
    page().CopyHeaderButton.Show(SW_SHOW);
    page().DeleteButton.Show(SW_SHOW);
    HTREEITEM item = Find(c.path);
    ASSERT_NE(item, nullptr);
    Select(item);
    ExpectPanel(c.objectPart);
    // Closing each page lets the next case start fresh and lets TearDown's session check cover
    // every page.
    ClosePage();
  }
}

}  // namespace
}  // namespace tokenpage_test
