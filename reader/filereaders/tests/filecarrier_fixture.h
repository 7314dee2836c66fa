// What the file readers' test fixtures share: the host's calls of the handlers that the
// HDIMAGE, HSM and FAT12 tables have in common, with the records laid out as the host lays
// them out, and the contexts a test made, released at its end when the test has not.
//
// Each fixture says how a record reaches a handler (Call): through the table that a loaded
// plug-in build exports, or through a table of units linked into the test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standinhost.h"

namespace filecarrier_test {

using standin_host::Record;

// Mode words of OPEN and FOLDER_OPEN.
constexpr uint32_t kRead = 0x1;
constexpr uint32_t kWrite = 0x2;
constexpr uint32_t kCreate = 0x8;

class FileCarrierTest : public ::testing::Test {
 protected:
  // The reader's handler of `code`, called with the context and the record.
  virtual uint32_t Call(uint32_t code, void* context, Record& record) = 0;

  // A context that REGISTER (registered) or CONTEXT_DUP made, released by ReleaseContexts.
  void Hold(void* context, bool registered);
  // UNREGISTER or CONTEXT_FREE of every context still held; the fixture's TearDown calls it.
  // Releasing a context closes its file, so that the test's folders can go.
  void ReleaseContexts();

  void* Duplicate(void* context);
  uint32_t Unregister(void* context);
  uint32_t Free(void* context);

  uint32_t FolderOpen(void* context, const std::wstring& name, uint32_t mode);
  uint32_t FolderOpenUnits(void* context, const wchar_t* name, uintptr_t length, uint32_t mode);
  uint32_t FolderClose(void* context);
  uint32_t FolderClear(void* context);

  uint32_t Open(void* context, const std::wstring& name, uint32_t mode);
  uint32_t OpenUnits(void* context, const wchar_t* name, uintptr_t length, uint32_t mode);
  uint32_t Close(void* context);
  uint32_t Unlink(void* context, const std::wstring& name);
  uint32_t UnlinkUnits(void* context, const wchar_t* name, uintptr_t length);
  // `left` receives the length field after the call: the bytes not transferred. A READ must
  // not write past the host's buffer of `length` bytes.
  uint32_t Write(void* context, uintptr_t offset, const std::string& bytes, uintptr_t* left = nullptr);
  uint32_t Read(void* context, uintptr_t offset, uintptr_t length, std::string* bytes, uintptr_t* left = nullptr);
  uint32_t Chsize(void* context, uintptr_t length);
  uint32_t Length(void* context, uintptr_t* length);

  // The folder enumeration: the names that ENUM_NEXT hands out until it answers non-zero.
  std::vector<std::wstring> ListFolders(void* context);

 private:
  void Forget(void* context);
  struct Held {
    void* context;
    bool registered;
  };
  std::vector<Held> held_;
};

}  // namespace filecarrier_test
