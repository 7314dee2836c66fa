// The HDIMAGE and HSM readers of the host-4.0 x64 build as the host drives them: through the
// stand-in host, with the stand-in support library naming real folders of the Wine prefix.
//
// The plug-in is loaded once for the whole program and never unloaded: the support library's
// locator takes a reference on the plug-in's own module, so after the first REGISTER the
// plug-in cannot leave the process anyway (as in a real host).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filecarrier_fixture.h"
#include "hostcodes.h"
#include "ncsuprt_control.h"
#include "standinhost.h"

namespace filereader_test {

using standin_host::HostTable;
using standin_host::ReaderKind;
using standin_host::Record;
using standin_host::RecordFor;
using standin_host::StandinHost;

constexpr wchar_t kPluginFolder[] = L"C:\\TesselHost\\filereaders";
// What the stand-in support library names "\protected_local" and "\protected_global" below.
constexpr wchar_t kDataFolder[] = L"C:\\TesselHost\\filereaders-data";

using filecarrier_test::kCreate;
using filecarrier_test::kRead;
using filecarrier_test::kWrite;

std::wstring LocalRoot();   // kDataFolder\protected_local
std::wstring GlobalRoot();  // kDataFolder\protected_global

StandinHost& Host();
const HostTable* Table(ReaderKind kind);
// The stand-in support library that the plug-in loaded.
ncsuprt_standin::Control Support();

std::string Narrow(const std::wstring& text);
std::wstring Hex(uint32_t value);

// A file's bytes as a string, and a file written from one (folders made as needed).
std::string FileText(const std::wstring& path, bool* exists = nullptr);
bool PutFile(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
std::vector<std::wstring> Entries(const std::wstring& folder);  // names, without "." and ".."

// Makes a file or folder immutable for a scope (chattr +i through the Unix side of Wine). Not
// every machine allows that: ok() tells whether it took effect.
class Immutable {
 public:
  explicit Immutable(const std::wstring& path);
  ~Immutable();
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return ok_; }

 private:
  std::wstring path_;
  bool ok_ = false;
};

class FileReaderTest : public filecarrier_test::FileCarrierTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A handler call on the HDIMAGE table, or on the table of the reader named.
  uint32_t Call(uint32_t code, void* context, Record& record) override;
  uint32_t Call(uint32_t code, void* context, Record& record, ReaderKind kind);

  // Contexts made here are released at the end of the test when the test has not.
  void* Register(ReaderKind kind = ReaderKind::Hdimage);
  uint32_t LocalMachine(void* context, uint32_t flags);
};

}  // namespace filereader_test
