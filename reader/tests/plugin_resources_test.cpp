// The token reader's resources in the loaded module: the host reads its strings and icon
// there.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "pluginbuilds.h"
#include "pluginmodule.h"
#include "testfiles.h"

namespace {

using plugin_module::ResourceString;

// No debug log is set up; the fixture only removes the installed plug-in afterwards.
class PluginResourcesTest : public ::testing::Test {
 protected:
  void TearDown() override { tessel_test::DeletePath(kPluginFolder); }
};

TEST_F(PluginResourcesTest, StringsInEnglishAndRussianIconAndNoVersion) {
  // Each row gives an id, its English text and its Russian text. A nullptr means that language's
  // string table must not hold the id; 0x1002, for example, is absent in both.
  const ResourceString strings[] = {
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
    auto host = plugin_module::LoadInstalledBuild(build.host, kPluginFolder);
    ASSERT_NE(host, nullptr);
    HMODULE module = host->Module();

    plugin_module::ExpectStrings(module, strings);
    wchar_t loaded[64] = {};
    // LoadStringW returns the length without the terminator, 7 here. This goes through the
    // system's own string lookup, not the raw block walk used above.
    EXPECT_EQ(LoadStringW(module, 0x1000, loaded, 64), 7);
    EXPECT_STREQ(loaded, L"Vestrel");

    // One 32x32 image of 16 colours under the group 0x1000.
    plugin_module::ExpectIconGroup(module, 0x1000, {{32, 4}});

    // The build must carry no version resource under id 1.
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
    EXPECT_TRUE(host->Unload());
  }
}

}  // namespace
