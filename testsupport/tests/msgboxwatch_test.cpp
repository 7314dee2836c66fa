// The watcher that later tests rely on: it must see the caption, the text and the buttons of
// every box on its thread and press the button asked for.
#include <gtest/gtest.h>

#include <windows.h>

#include "msgboxwatch.h"

namespace {

TEST(MessageBoxWatcherTest, RecordsAndAnswersBoxesOnItsThread) {
  tessel_test::MessageBoxWatcher watcher;
  ASSERT_TRUE(watcher.installed());
  EXPECT_EQ(MessageBoxW(nullptr, L"Отсутствует пин-код для токена!", L"Ошибка 12.9", MB_OK), IDOK);
  watcher.SetAnswer(IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, L"Удалить?", L"Предупреждение", MB_YESNO | MB_ICONWARNING), IDNO);
  ASSERT_EQ(watcher.Boxes().size(), 2u);
  EXPECT_EQ(watcher.Boxes()[0].caption, L"Ошибка 12.9");
  EXPECT_EQ(watcher.Boxes()[0].text, L"Отсутствует пин-код для токена!");
  EXPECT_EQ(watcher.Boxes()[0].buttons, std::vector<int>{IDOK});
  EXPECT_FALSE(watcher.Boxes()[0].hasOwner);
  EXPECT_EQ(watcher.Boxes()[1].buttons, (std::vector<int>{IDYES, IDNO}));
  EXPECT_EQ(watcher.Boxes()[1].defaultButton, IDYES);
  EXPECT_EQ(watcher.Boxes()[1].icon, LoadIconW(nullptr, IDI_WARNING));
  watcher.SetAnswer(IDYES);
  EXPECT_EQ(MessageBoxW(nullptr, L"Стереть?", L"Предупреждение", MB_YESNO | MB_DEFBUTTON2), IDYES);
  ASSERT_EQ(watcher.Boxes().size(), 3u);
  EXPECT_EQ(watcher.Boxes()[2].defaultButton, IDNO);
  EXPECT_EQ(watcher.Boxes()[2].icon, nullptr);
  EXPECT_EQ(watcher.Count(L"Удалить?", L"Предупреждение"), 1u);
}

}  // namespace
