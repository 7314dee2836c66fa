// The token reader's resources in the loaded module: the host reads its strings and icon
// there.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "pluginbuilds.h"
#include "standinhost_gtest.h"
#include "testfiles.h"

namespace {

using standin_host::StandinHost;

constexpr WORD kEnglish = 1033;
constexpr WORD kRussian = 1049;

// The string with the id in the string table of the language; absent gives false.
bool StringResource(HMODULE module, UINT id, WORD language, std::wstring* text) {
  HRSRC block = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (block == nullptr) return false;
  const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(module, block)));
  if (p == nullptr) return false;
  for (UINT i = 0; i < id % 16; ++i) p += 1 + *p;
  if (*p == 0) return false;
  text->assign(p + 1, *p);
  return true;
}

#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width, height, colorCount, reserved;
  WORD planes, bitCount;
  DWORD bytesInRes;
  WORD id;
};
struct IconGroup {
  WORD reserved, type, count;
  IconGroupEntry entries[1];
};
#pragma pack(pop)

class PluginResourcesTest : public ::testing::Test {
 protected:
  void TearDown() override { tessel_test::DeletePath(kPluginFolder); }
};

TEST_F(PluginResourcesTest, StringsInEnglishAndRussianIconAndNoVersion) {
  const struct {
    UINT id;
    const wchar_t* english;  // NULL: absent in both languages
    const wchar_t* russian;
  } strings[] = {
      {0x1000, L"Vestrel", L"Vestrel"},
      {0x1001, L"PNP TESSEL", L"PNP TESSEL"},
      {0x1002, nullptr, nullptr},
      {0x1003, nullptr, nullptr},
      {0x1004, L"TESSEL", L"TESSEL"},
      {0x1005, L"Vestrel", L"Vestrel"},
      {0x1300, L"Insert %s diskette into drive %s", L"Вставьте %s устройство в usb разъем %s"},
      {0x1301, nullptr, nullptr},
      {0x1302, L"TESSEL", L"TESSEL"},
  };
  for (const auto& build : kPluginBuilds) {
    SCOPED_TRACE(standin_host::Narrow(build.name));
    ASSERT_TRUE(StandinHost::Install(standin_host::BuildBesideProgram(build.host), kPluginFolder));
    StandinHost host(kPluginFolder);
    standin_host::ReportToTest(host);
    ASSERT_TRUE(host.Load());
    HMODULE module = host.Module();

    for (const auto& s : strings) {
      for (const auto& lang : {std::make_pair(kEnglish, s.english), std::make_pair(kRussian, s.russian)}) {
        std::wstring text;
        const bool found = StringResource(module, s.id, lang.first, &text);
        EXPECT_EQ(found, lang.second != nullptr) << std::hex << s.id << " lang " << std::dec << lang.first;
        if (found && lang.second) {
          EXPECT_EQ(text, lang.second) << std::hex << s.id << " lang " << std::dec << lang.first;
        }
      }
    }
    wchar_t loaded[64] = {};
    EXPECT_EQ(LoadStringW(module, 0x1000, loaded, 64), 7);
    EXPECT_STREQ(loaded, L"Vestrel");

    // One 32x32 image of 16 colours under the group 0x1000, in Russian.
    HRSRC groupResource = FindResourceExW(module, RT_GROUP_ICON, MAKEINTRESOURCEW(0x1000), kRussian);
    ASSERT_NE(groupResource, nullptr);
    const auto* group = static_cast<const IconGroup*>(LockResource(LoadResource(module, groupResource)));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->type, 1);
    ASSERT_EQ(group->count, 1);
    const IconGroupEntry& entry = group->entries[0];
    EXPECT_EQ(entry.width, 32);
    EXPECT_EQ(entry.height, 32);
    EXPECT_EQ(entry.colorCount, 16);
    EXPECT_EQ(entry.bitCount, 4);
    HRSRC imageResource = FindResourceW(module, MAKEINTRESOURCEW(entry.id), RT_ICON);
    ASSERT_NE(imageResource, nullptr);
    auto* image = static_cast<BYTE*>(LockResource(LoadResource(module, imageResource)));
    ASSERT_NE(image, nullptr);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(image);
    EXPECT_EQ(header->biWidth, 32);
    EXPECT_EQ(header->biHeight, 64);  // the colour image and its mask
    EXPECT_EQ(header->biBitCount, 4);
    HICON icon = CreateIconFromResourceEx(image, SizeofResource(module, imageResource), TRUE, 0x00030000, 32, 32,
                                          LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr);
    if (icon) DestroyIcon(icon);

    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
    EXPECT_TRUE(host.Unload());
  }
}

}  // namespace
