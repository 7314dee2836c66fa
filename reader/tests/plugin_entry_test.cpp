// The library's entry point: what loading and unloading the plug-in does to the process.
#include <gtest/gtest.h>

#include <windows.h>

#include <clocale>
#include <string>

#include "debuglogfile.h"
#include "pluginbuilds.h"
#include "pluginmodule.h"
#include "testfiles.h"

namespace {

using tessel_test::DebugLogFile;

// Prefix that the plug-in's entry point writes to the debug log on each call, so counting it
// counts entry-point calls: one on load and one on unload.
const std::wstring kDllMainStart = L" fat12dll:DllMain: Start ... ";
// Text that follows the prefix on a detach that tries to unload the vendor library. The test below
// joins the two strings to find that line.
const std::wstring kTryUnload = L" detach. detach, try to unload TesselToken.dll ... ";

// Each test starts with a new debug log, so counts and searches see only its own lines. TearDown
// removes the installed plug-in so the next test installs afresh.
class PluginEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(DebugLogFile::Create()); }
  void TearDown() override { tessel_test::DeletePath(kPluginFolder); }
};

// Loads and unloads each build without ever listing a token. The line written after the detach's
// unload attempt must still end in "ok" and hold no "error".
TEST_F(PluginEntryTest, UnloadWithoutAnyTokenListingStillReportsOk) {
  for (const auto& build : kPluginBuilds) {
    SCOPED_TRACE(standin_host::Narrow(build.name));
    // The log is made anew for each build; otherwise the find below could match the previous
    // build's detach line instead of this build's.
    ASSERT_TRUE(DebugLogFile::Create());
    auto host = plugin_module::LoadInstalledBuild(build.host, kPluginFolder);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(DebugLogFile::Contains(kDllMainStart + L"attach ok"));
    ASSERT_TRUE(host->Unload());

    const std::wstring log = DebugLogFile::Text();
    const size_t detach = log.find(kDllMainStart + kTryUnload);
    ASSERT_NE(detach, std::wstring::npos) << standin_host::Narrow(log);
    // The vendor library's unload may write its own line before the verdict.
    const std::wstring rest = log.substr(detach + kDllMainStart.size() + kTryUnload.size());
    // Guards the `rest.size() - 2` below, which would wrap around for a string shorter than two
    // characters.
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest.substr(rest.size() - 2), L"ok") << standin_host::Narrow(rest);
    EXPECT_EQ(rest.find(L"error"), std::wstring::npos) << standin_host::Narrow(rest);
  }
}

// Thread procedure that returns at once; the thread exists only so that loaded modules get its
// start and end notifications.
DWORD WINAPI Idle(void*) { return 0; }

TEST_F(PluginEntryTest, ThreadsNeverReachTheEntryPoint) {
  auto host = plugin_module::LoadInstalledBuild(40, kPluginFolder);
  ASSERT_NE(host, nullptr);
  // Exactly one entry-point line after loading, from the attach.
  ASSERT_EQ(DebugLogFile::Count(kDllMainStart), 1u);
  for (int i = 0; i < 3; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Waits until the thread has ended, so its detach notification is over before the log is
    // counted. The 10-second bound turns a hang into a failure.
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(DebugLogFile::Count(kDllMainStart), 1u) << standin_host::Narrow(DebugLogFile::Text());
  ASSERT_TRUE(host->Unload());
  // The unload adds exactly one more entry-point call, for a total of 2.
  EXPECT_EQ(DebugLogFile::Count(kDllMainStart), 2u);
}

// The host's own conversions depend on the process's C locale; the plug-in converts code page
// 1251 without it.
TEST_F(PluginEntryTest, LoadingLeavesTheCLocaleAlone) {
  // The text is copied because the pointer setlocale returns may be overwritten by a later
  // setlocale call.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  auto host = plugin_module::LoadInstalledBuild(40, kPluginFolder);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  ASSERT_TRUE(host->Unload());
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

// A host process that ends with the plug-in loaded: the detach at exit must not call into the
// vendor library, which may be gone already.
TEST_F(PluginEntryTest, ProcessExitLeavesTheVendorLibraryAlone) {
  const std::wstring program = tessel_test::ProgramFolder() + L"\\standin_host.exe";
  std::wstring command = L"\"" + program + L"\" tables \"" + standin_host::BuildBesideProgram(40) + L"\" \"" +
                         kPluginFolder + L"\" --exit-loaded";
  // Inheritable NUL handle, so the child's output is thrown away. It works only because
  // CreateProcessW is told to inherit handles.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  PROCESS_INFORMATION process{};
  // The command line goes through `&command[0]` because CreateProcessW needs a writable buffer for
  // it.
  const BOOL started = CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  // The child holds its own inherited copy, so the parent closes its handle at once.
  CloseHandle(nul);
  ASSERT_TRUE(started);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  // Starts at 1, so if GetExitCodeProcess fails the check against 0 below still fails.
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exitCode, 0u);

  // The log read here is expected to hold the child's entry-point lines.
  const std::wstring log = DebugLogFile::Text();
  EXPECT_NE(log.find(kDllMainStart + L"attach ok"), std::wstring::npos) << standin_host::Narrow(log);
  EXPECT_NE(log.find(kDllMainStart + L" detach. detach at process exit"), std::wstring::npos)
      << standin_host::Narrow(log);
  // Neither an unload attempt nor a call to the vendor unload function may appear during the
  // detach at exit.
  EXPECT_EQ(log.find(L"try to unload"), std::wstring::npos) << standin_host::Narrow(log);
  EXPECT_EQ(log.find(L"TesselUnLoadTokenDll"), std::wstring::npos) << standin_host::Narrow(log);
}

}  // namespace
