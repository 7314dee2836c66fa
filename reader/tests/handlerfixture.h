// What the handler tests share: a plug-in build installed as the host installs it, loaded by
// the stand-in host, an emulated token, and the host's calls with their records.
//
// Each test program drives one build (TESSEL_TEST_PLUGIN, TESSEL_TEST_HOST). The build is
// loaded at the first test and stays loaded, as in a host process: once it has bound the
// host's support library it holds a reference on itself. Each test starts with one token in
// an emptied emulator, the debug log on and the message boxes of this thread watched by the
// stand-in host; it ends with no session left open, every expected box seen, and none of the
// secrets it registered (PINs, file contents) anywhere in its whole log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "containerobjects.h"
#include "hostcodes.h"
#include "hostrecord.h"
#include "pluginbuilds.h"
#include "standinhost.h"
#include "tokenemu_client.h"

namespace handler_test {

using standin_host::GuardedBuffer;
using standin_host::HostTable;
using standin_host::Record;
using standin_host::RecordFor;

// The host's folders for these tests, one per build: the plug-in as "Tessel.dll" and the
// support library beside it.
constexpr wchar_t kHostRoot[] = L"C:\\TesselHost\\handlers";

// The build this program drives.
PluginBuild BuildUnderTest();
std::wstring HostFolder(const PluginBuild& build);

constexpr char kModel[] = "Tessel4200";
constexpr char kSerial[] = "TS00000000000001";
constexpr wchar_t kSerialW[] = L"TS00000000000001";
constexpr wchar_t kCarrier[] = L"Tessel4200_TS00000000000001";
// Digits only, as LOGIN requires, and long enough not to turn up in a logged address by chance.
constexpr char kPin[] = "402719385561";
constexpr wchar_t kPinW[] = L"402719385561";
constexpr wchar_t kWrongPinW[] = L"593016284470";

// Boxes raised inside the plug-in and its store.
constexpr wchar_t kBoxCaptionWarning[] = L"Предупреждение";
constexpr wchar_t kReadRefusedText[] = L"неверный пин-код токена!";
constexpr wchar_t kStoreNoPinText[] = L"Отсутствует пин-код для токена!";
constexpr wchar_t kStoreNoPinCaption[] = L"Ошибка 12.9";
constexpr wchar_t kStorePinRefusedText[] = L"Не верный пин-код!";
constexpr wchar_t kStorePinRefusedCaption[] = L"Ошибка 12.11";
constexpr wchar_t kPinChangedText[] = L"Пин-код токена успешно изменен!";

// Objects as the store lays them out on the token.
using tessel_test::DataObject;
using tessel_test::FileObject;
using tessel_test::FolderObject;

std::string BuildName(const ::testing::TestParamInfo<PluginBuild>& info);

class HandlerTest : public ::testing::TestWithParam<PluginBuild> {
 public:
  // A handler call of the token reader or the token group.
  uint32_t Call(uintptr_t code, void* context, Record& record) { return host_->Call(reader_, code, context, record); }
  uint32_t CallGroup(uintptr_t code, Record& record) { return host_->Call(group_, code, nullptr, record); }

 protected:
  void SetUp() override;
  void TearDown() override;

  tokenemu::Emulator& emu() { return tokenemu::Emulator::Instance(); }
  standin_host::StandinHost& host() { return *host_; }
  std::wstring HostFolder() const { return handler_test::HostFolder(GetParam()); }
  // Empties the emulator and inserts the test's token again.
  void ResetEmulator();
  void Secret(const std::wstring& text) { secrets_.push_back(text); }
  // The log since the test's last DebugLogFile::Mark (or since it began).
  std::wstring Log() const;

  // REGISTER of a carrier name; the context, or NULL with the status in *status.
  void* Register(const std::wstring& carrier = kCarrier, uint32_t* status = nullptr);
  uint32_t Unregister(void* context);
  uint32_t ContextFree(void* context);
  void* ContextDup(void* context);

  uint32_t Login(void* context, const wchar_t* pin = kPinW);
  uint32_t Logout(void* context);
  uint32_t FolderOpen(void* context, const wchar_t* name, bool create);
  uint32_t FolderClose(void* context);
  uint32_t FolderClear(void* context);
  uint32_t Open(void* context, const std::wstring& name, bool create);
  uint32_t Close(void* context);
  uint32_t Unlink(void* context, const std::wstring& name);
  // READ of `wanted` bytes at `offset`; the bytes delivered go to *data, the record's length
  // after the call to *left.
  uint32_t Read(void* context, uintptr_t offset, uintptr_t wanted, std::string* data = nullptr,
                uintptr_t* left = nullptr);
  uint32_t Write(void* context, uintptr_t offset, const std::string& data);
  uint32_t Chsize(void* context, uintptr_t length);
  // LENGTH; *length starts as `hostValue` and holds the record's field after the call.
  uint32_t Length(void* context, uintptr_t* length, uintptr_t hostValue = 0);

  // A registered context with the container open (created when missing) and the PIN cached.
  void* OpenContainer(const wchar_t* folder = L"keys", bool login = true);
  // Stores a file through the handlers: OPEN with create, WRITE, CLOSE.
  void StoreFile(void* context, const std::wstring& name, const std::string& content);

  // The content of a file object on the token, as the emulator holds it.
  bool TokenFile(const std::wstring& folder, const std::wstring& file, std::string* value,
                 bool* isPrivate = nullptr);

  uint32_t slot_ = 0;
  const HostTable* reader_ = nullptr;
  const HostTable* group_ = nullptr;

 private:
  standin_host::StandinHost* host_ = nullptr;
  std::vector<std::wstring> secrets_;
};

}  // namespace handler_test
