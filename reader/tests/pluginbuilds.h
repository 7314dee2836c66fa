// The plug-in builds of the x64 tree that the tests drive, and where they install them.
#pragma once

struct PluginBuild {
  const wchar_t* name;
  int host;
};

inline constexpr PluginBuild kPluginBuilds[] = {{L"Tessel40x64", 40}, {L"Tessel36x64", 36}};

// As the host's folder: the build is installed there as "Tessel.dll".
inline constexpr const wchar_t* kPluginFolder = L"C:\\TesselHost\\reader";
