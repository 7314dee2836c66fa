// The PIN typed into the token page never goes back to the heap as it was. This program replaces
// the global operator new and delete: while an action of the page runs, every block given back
// is searched for the typed text, in its wide and its 8-bit form, before it goes. The token
// emulator, a library of its own, keeps its own heap functions and is not searched; the store's
// pool gives nothing back before the process ends.
#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "testfiles.h"
#include "tokenpage_fixture.h"
#include "wstring.h"

namespace {

// The text searched for, set before a watch starts (a watch allocates nothing itself).
constexpr size_t kMarkerUnits = 32;
wchar_t g_wideMarker[kMarkerUnits + 1];
char g_narrowMarker[kMarkerUnits + 1];
size_t g_markerLength = 0;
std::atomic<bool> g_watching{false};
std::atomic<int> g_freedWithMarker{0};

bool Holds(const unsigned char* block, size_t size, const void* text, size_t length) {
  if (length == 0 || size < length) return false;
  for (size_t i = 0; i + length <= size; ++i) {
    if (std::memcmp(block + i, text, length) == 0) return true;
  }
  return false;
}

void Inspect(void* p) {
  if (p == nullptr || !g_watching.load()) return;
  const size_t size = _msize(p);
  const auto* block = static_cast<const unsigned char*>(p);
  if (Holds(block, size, g_wideMarker, g_markerLength * sizeof(wchar_t)) ||
      Holds(block, size, g_narrowMarker, g_markerLength)) {
    ++g_freedWithMarker;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept {
  Inspect(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace tokenpage_test {
namespace {

using Texts = std::vector<std::wstring>;

// The token's PIN: of the longest length, since a shorter text would stay inside a string object
// instead of reaching the heap, and of letters that no hex dump, time or handle holds.
constexpr char kSecret[] = "PinQrstuvwxyzKLM";
constexpr wchar_t kSecretW[] = L"PinQrstuvwxyzKLM";

class PinCopiesTest : public TokenPageTest {
 protected:
  // Runs `action` and answers how many blocks freed meanwhile held `text`.
  template <typename Action>
  int FreedHolding(const std::wstring& text, Action action) {
    g_markerLength = text.size() < kMarkerUnits ? text.size() : kMarkerUnits;
    for (size_t i = 0; i < g_markerLength; ++i) {
      g_wideMarker[i] = text[i];
      g_narrowMarker[i] = static_cast<char>(text[i]);
    }
    g_freedWithMarker = 0;
    g_watching = true;
    action();
    g_watching = false;
    return g_freedWithMarker.load();
  }
  void Click(int id) {
    SendMessageW(page().Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(page().Item(id)));
  }
};

// The watch itself: a string object of the tool that held the PIN is seen when it goes.
TEST_F(PinCopiesTest, TheWatchSeesAStringThatHeldThePin) {
  EXPECT_EQ(FreedHolding(kSecretW, [] { WString copy(kSecretW); }), 1);
  EXPECT_EQ(FreedHolding(kSecretW, [] {
              WString copy(kSecretW);
              EXPECT_NE(copy.AnsiText(), nullptr);
            }),
            2);
  EXPECT_EQ(FreedHolding(kSecretW, [] { WString other(L"another text"); }), 0);
}

// Every action that reads the PIN edit, on its paths to success and to refusal.
TEST_F(PinCopiesTest, NoActionFreesACopyOfThePinUnwiped) {
  const std::wstring folder = L"C:\\TesselEmuTests\\pin-copies";
  const std::wstring local = folder + L"\\notes.txt";
  const std::wstring token = L"Vestrel TS00000000000001";
  struct Case {
    const char* name;
    int button;
    std::vector<std::wstring> select;
    std::wstring typed;  // the PIN edit's text
    int answer;          // to a confirmation
    Texts boxes;
  };
  const std::wstring refused = L"PinQrstuvwxyzKLN";
  const Case cases[] = {
      {"open", IDC_TOKEN_OPEN, {token}, kSecretW, IDOK, {}},
      {"open with a PIN the token refuses", IDC_TOKEN_OPEN, {token}, refused, IDOK, {L"Ошибка. Неверный PIN код?"}},
      {"open with a text too long for a PIN", IDC_TOKEN_OPEN, {token}, std::wstring(kSecretW) + L"X", IDOK,
       {L"Ошибка. PIN код не может быть длиннее 16 символов!"}},
      {"delete a file", IDC_OBJECT_DELETE, {token, L"c1", L"(откр) name.key"}, kSecretW, IDYES,
       {L"Объект контейнера будет удален, его нельзя будет восстановить, продолжить?", L"Объект контейнера удален."}},
      {"delete a container, answered No", IDC_OBJECT_DELETE, {token, L"c1"}, kSecretW, IDNO,
       {L"Контейнер будет удален, его нельзя будет восстановить, продолжить?"}},
      {"copy a header", IDC_COPY_HEADER, {token, L"c1"}, kSecretW, IDOK, {L"Заголовок контейнера успешно скопирован!"}},
      {"export", IDC_TOKEN_EXPORT, {token}, kSecretW, IDOK, {}},
      {"save to private memory", IDC_SAVE_TO_PRIVATE, {token}, kSecretW, IDOK, {}},
  };
  ASSERT_TRUE(tessel_test::CreateDirectories(folder));
  ASSERT_TRUE(tessel_test::WriteFileBytes(local, "text", 4));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu().Reset();
    const uint32_t slot = AddToken(kSerial1, kSecret);
    AddContainer(slot, L"c1", {{L"name.key", false, "N"}, {L"header.key", true, "H"}, {L"primary.key", true, "P"}});
    OpenPage();
    page().ExportDirectoryEdit.SetText((folder + L"\\export").c_str());
    page().PrivateFileEdit.SetText(local.c_str());
    page().PinEdit.SetText(c.typed.c_str());
    HTREEITEM item = Find(c.select);
    ASSERT_NE(item, nullptr);
    Select(item);
    boxes_.Clear();
    boxes_.SetAnswer(c.answer);

    EXPECT_EQ(FreedHolding(c.typed, [&] { Click(c.button); }), 0);

    boxes_.SetAnswer(IDOK);
    Texts texts;
    for (const auto& box : boxes_.Boxes()) texts.push_back(box.text);
    EXPECT_EQ(texts, c.boxes);
    ClosePage();
  }
  tessel_test::DeletePath(folder);
}

}  // namespace
}  // namespace tokenpage_test
