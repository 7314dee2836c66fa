// What the store's tests share: a token in the emulator, a context for it, containers and files
// laid out on the token byte for byte, and the checks every store test ends with.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "containerobjects.h"
#include "msgboxwatch.h"
#include "tesselstore.h"
#include "tokenemu_client.h"

namespace store_test {

constexpr char kSerial[] = "TS00000000000001";
constexpr wchar_t kSerialW[] = L"TS00000000000001";
// Texts that must never reach the log: the token's PIN and file contents.
constexpr char kUserPin[] = "Kq7wPin";
constexpr wchar_t kUserPinW[] = L"Kq7wPin";

struct ContextDeleter {
  void operator()(TesselContext* context) const { TesselContextFree(context); }
};
using ContextPtr = std::unique_ptr<TesselContext, ContextDeleter>;

// A context that wants the token `serial`, with an open container, file and cached PIN as given.
ContextPtr MakeContext(const wchar_t* serial = kSerialW, const wchar_t* folder = nullptr,
                       const wchar_t* file = nullptr, const wchar_t* pin = nullptr);
void SetPin(TesselContext* context, const wchar_t* pin);
void SetFileName(TesselContext* context, const wchar_t* file);
void SetFolderName(TesselContext* context, const wchar_t* folder);

// A token list that is cleared however the test ends.
struct TokenList {
  TesselTokenInfo* head = nullptr;
  ~TokenList() { TesselClearTokensInfo(&head); }
  size_t Size() const {
    size_t n = 0;
    for (auto* t = head; t != nullptr; t = t->Next) ++n;
    return n;
  }
  const TesselTokenInfo* At(size_t index) const {
    auto* t = head;
    while (t != nullptr && index-- > 0) t = t->Next;
    return t;
  }
};

// Objects as the store lays them out.
using tessel_test::DataObject;
using tessel_test::FileObject;
using tessel_test::FolderObject;
using tessel_test::ObjectsNamed;

// Each test starts with one token (PIN kUserPin) in an emptied emulator, the debug log on and
// every message box on this thread recorded; it must end with no session open, and the log must
// hold none of the secrets it registered.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  tokenemu::Emulator& emu() { return tokenemu::Emulator::Instance(); }
  // Empties the emulator and inserts the one token again (into slot_).
  void ResetEmulator();
  void Secret(const std::wstring& text) { secrets_.push_back(text); }
  size_t Calls(const std::string& call) { return emu().Count(call); }

  uint32_t slot_ = 0;
  tessel_test::MessageBoxWatcher boxes_;

 private:
  std::vector<std::wstring> secrets_;
};

}  // namespace store_test
