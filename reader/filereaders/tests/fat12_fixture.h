// The FAT12 reader and its carrier group as the host would drive them, over real drives of the
// Wine prefix. No build exports these tables, so this program links the plug-in's units itself
// and takes the tables from their internal handle functions; the stand-in host only lays out
// the records and checks their guard bytes.
//
// Two drives are made for the program: A:, removable, and D:, fixed and not the system's. Each
// maps a folder of the prefix; a drive root's label and serial number come from the files
// ".windows-label" and ".windows-serial" in that folder.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fat12context.h"
#include "filecarrier_fixture.h"
#include "hostcodes.h"
#include "standinhost.h"

namespace fat12_test {

using standin_host::HostTable;
using standin_host::Record;
using standin_host::RecordFor;

// The folders that the two drives map.
constexpr wchar_t kDrivesFolder[] = L"C:\\TesselHost\\fat12-drives";
std::wstring DriveFolder(wchar_t letter);  // kDrivesFolder\a, kDrivesFolder\d

// Puts a medium into a drive: its serial number as the text of ".windows-serial" and its label
// (nullptr: no label file). Any other file of the drive's folder is deleted. Wine takes a serial
// number of 0 for none and answers one made of the drive letter instead.
bool PutMedium(wchar_t letter, const wchar_t* serial, const wchar_t* label);
// The label that ".windows-label" holds (without its line break), "" when there is none.
std::wstring LabelOnMedium(wchar_t letter);

// One more drive of the given type that maps the folder of drive `like`, for a test that needs
// many drives; the destructor takes it away again. ok() is false when the letter was taken.
class ExtraDrive {
 public:
  ExtraDrive(wchar_t letter, ULONG type, wchar_t like);
  ~ExtraDrive();
  ExtraDrive(const ExtraDrive&) = delete;
  ExtraDrive& operator=(const ExtraDrive&) = delete;
  bool ok() const { return ok_; }

 private:
  wchar_t letter_;
  bool ok_ = false;
};

std::string Narrow(const std::wstring& text);
std::string Hex(uint32_t value);

const HostTable* ReaderTable();
const HostTable* GroupTable();

using filecarrier_test::kCreate;
using filecarrier_test::kRead;
using filecarrier_test::kWrite;

class Fat12Test : public filecarrier_test::FileCarrierTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  uint32_t Call(uint32_t code, void* context, Record& record) override;
  uint32_t CallGroup(uint32_t code, Record& record);

  // Contexts made here are released at the end of the test when the test has not.
  void* Register(const wchar_t* name);
  // REGISTER of "FAT12_" + letter, then CONNECT and CONNECT_CARRIER.
  void* Carrier(wchar_t letter);

  uint32_t Connect(void* context);
  uint32_t Disconnect(void* context);
  uint32_t ConnectCarrier(void* context);
  uint32_t DisconnectCarrier(void* context);
  // UNIQUE_GET with a buffer of `capacity` units (0: the length call); *needed gets the length field.
  uint32_t UniqueGet(void* context, uintptr_t capacity, std::wstring* text, uintptr_t* needed);
  uint32_t UniqueSet(void* context, const std::wstring& text);
  uint32_t RestoreContext(void* context);

  // The new-name mode's first name for a proposed name.
  std::wstring NewFolderName(void* context, const wchar_t* proposed);
  // The group's carrier names, from ENUM_OPEN to ENUM_CLOSE.
  std::vector<std::wstring> ListCarriers();

  static fat12_context* Context(void* context) { return static_cast<fat12_context*>(context); }
};

}  // namespace fat12_test
