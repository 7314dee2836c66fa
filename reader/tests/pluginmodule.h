// What the tests check on a plug-in build as the host meets it: the build installed and loaded
// by the stand-in host, where its tables lie, and the strings and icons the host reads from
// its resources.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standinhost_gtest.h"

namespace plugin_module {

// Installs the build for the host version into the folder as the host's "Tessel.dll" and loads
// it there; what the stand-in host finds wrong fails the running test. Null after a failure.
inline std::unique_ptr<standin_host::StandinHost> LoadInstalledBuild(int hostVersion, const wchar_t* folder) {
  if (!standin_host::StandinHost::Install(standin_host::BuildBesideProgram(hostVersion), folder)) {
    ADD_FAILURE() << "cannot install the host " << hostVersion << " build";
    return nullptr;
  }
  auto host = std::make_unique<standin_host::StandinHost>(folder);
  standin_host::ReportToTest(*host);
  if (!host->Load()) {
    ADD_FAILURE() << "cannot load the host " << hostVersion << " build";
    return nullptr;
  }
  return host;
}

inline bool InsideModule(const void* address, HMODULE module) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(address, &info, sizeof(info)) == sizeof(info) && info.AllocationBase == module;
}

// The tables are constants: a host (or a stray write) must not be able to change them.
inline bool ReadOnly(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(address, &info, sizeof(info)) == sizeof(info) && info.Protect == PAGE_READONLY;
}

constexpr WORD kEnglish = 1033;
constexpr WORD kRussian = 1049;

// The string with the id in the string table of the language; absent gives false.
inline bool StringResource(HMODULE module, UINT id, WORD language, std::wstring* text) {
  HRSRC block = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (block == nullptr) return false;
  const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(module, block)));
  if (p == nullptr) return false;
  for (UINT i = 0; i < id % 16; ++i) p += 1 + *p;
  if (*p == 0) return false;
  text->assign(p + 1, *p);
  return true;
}

struct ResourceString {
  UINT id;
  const wchar_t* english;  // nullptr: absent in English
  const wchar_t* russian;  // nullptr: absent in Russian
};

template <size_t N>
void ExpectStrings(HMODULE module, const ResourceString (&strings)[N]) {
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
}

#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width, height, colorCount, reserved;
  WORD planes, bitCount;
  DWORD bytesInRes;
  WORD id;
};
struct IconGroupHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

// One square image of an icon group.
struct IconImage {
  int size;  // pixels a side
  int bits;  // per pixel
};

// The Russian icon group with the id holds exactly these images, in this order, and Windows
// makes an icon of each.
inline void ExpectIconGroup(HMODULE module, UINT id, const std::vector<IconImage>& images) {
  SCOPED_TRACE("icon group " + std::to_string(id));
  HRSRC group = FindResourceExW(module, RT_GROUP_ICON, MAKEINTRESOURCEW(id), kRussian);
  ASSERT_NE(group, nullptr);
  const auto* header = static_cast<const IconGroupHeader*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->type, 1);
  ASSERT_EQ(header->count, images.size());
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(header + 1);
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& want = images[i];
    EXPECT_EQ(entries[i].width, want.size) << i;
    EXPECT_EQ(entries[i].height, want.size) << i;
    EXPECT_EQ(entries[i].bitCount, want.bits) << i;
    EXPECT_EQ(entries[i].colorCount, want.bits >= 8 ? 0 : 1 << want.bits) << i;
    HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entries[i].id), RT_ICON);
    ASSERT_NE(image, nullptr) << i;
    auto* bits = static_cast<BYTE*>(LockResource(LoadResource(module, image)));
    ASSERT_NE(bits, nullptr) << i;
    const auto* info = reinterpret_cast<const BITMAPINFOHEADER*>(bits);
    EXPECT_EQ(info->biWidth, want.size) << i;
    EXPECT_EQ(info->biHeight, 2 * want.size) << i;  // the colour image and its mask
    EXPECT_EQ(info->biBitCount, want.bits) << i;
    HICON handle = CreateIconFromResourceEx(bits, SizeofResource(module, image), TRUE, 0x00030000, want.size,
                                            want.size, LR_DEFAULTCOLOR);
    EXPECT_NE(handle, nullptr) << i;
    if (handle) DestroyIcon(handle);
  }
}

}  // namespace plugin_module
