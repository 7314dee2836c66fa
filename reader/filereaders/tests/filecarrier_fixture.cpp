/*
 * Wraps each reader handler in a typed helper. Each helper fills a Record from RecordFor with the
 * fields the host sets, hands it to the fixture's Call, and reads the answered fields back from
 * the same record. Contexts that Duplicate makes, and those a derived fixture passes to Hold, stay
 * in held_ until Unregister or Free releases them. Both of those first drop the context from
 * held_, so ReleaseContexts can drain whatever a test left behind. Write and Read also check the
 * length convention: after the call, the length field holds the bytes not transferred.
 */
#include "filecarrier_fixture.h"

#include <algorithm>

#include "hostcodes.h"

namespace filecarrier_test {

using standin_host::GuardedBuffer;
using standin_host::RecordFor;

// A null context is not held, so a failed REGISTER or CONTEXT_DUP leaves nothing to release.
void FileCarrierTest::Hold(void* context, bool registered) {
  if (context) held_.push_back(Held{context, registered});
}

// Releases the newest context first, and no release status is checked. The loop ends only because
// Unregister and Free call Forget, which erases the back entry and any other entry with the same
// context.
void FileCarrierTest::ReleaseContexts() {
  while (!held_.empty()) {
    const Held h = held_.back();
    if (h.registered) {
      Unregister(h.context);
    } else {
      Free(h.context);
    }
  }
}

// Erases every entry for this context, so a context held twice is released once.
void FileCarrierTest::Forget(void* context) {
  held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const Held& h) { return h.context == context; }),
              held_.end());
}

void* FileCarrierTest::Duplicate(void* context) {
  Record r = RecordFor(SUPSYS_FUN_CONTEXT_DUP);
  const uint32_t status = Call(SUPSYS_FUN_CONTEXT_DUP, context, r);
  EXPECT_EQ(status, 0u) << "CONTEXT_DUP";
  // On failure the answered field is not read and null comes back, which Hold ignores. A copy is
  // held as unregistered, so its release goes through CONTEXT_FREE.
  void* copy = status == 0 ? r.GetPointer<void>("context") : nullptr;
  Hold(copy, false);
  return copy;
}

uint32_t FileCarrierTest::Unregister(void* context) {
  // The context leaves held_ before the call, so ReleaseContexts never releases it a second time,
  // even when this call fails.
  Forget(context);
  Record r = RecordFor(SUPSYS_FUN_UNREGISTER);
  return Call(SUPSYS_FUN_UNREGISTER, context, r);
}

uint32_t FileCarrierTest::Free(void* context) {
  Forget(context);
  Record r = RecordFor(SUPSYS_FUN_CONTEXT_FREE);
  return Call(SUPSYS_FUN_CONTEXT_FREE, context, r);
}

uint32_t FileCarrierTest::FolderOpen(void* context, const std::wstring& name, uint32_t mode) {
  // The length is name.size() in wchar_t units, without the terminator; the Units variants let a
  // test pass any length it likes.
  return FolderOpenUnits(context, name.c_str(), name.size(), mode);
}

uint32_t FileCarrierTest::FolderOpenUnits(void* context, const wchar_t* name, uintptr_t length, uint32_t mode) {
  Record r = RecordFor(READER_FUN_FOLDER_OPEN);
  // The mode goes by address with a width of 32 bits; the pointer is to this function's own
  // parameter and is valid only during the call.
  r.Set("name_length", length).SetPointer("name", name).Set("mode_bits", 32).SetPointer("mode", &mode);
  return Call(READER_FUN_FOLDER_OPEN, context, r);
}

uint32_t FileCarrierTest::FolderClose(void* context) {
  Record r = RecordFor(READER_FUN_FOLDER_CLOSE);
  return Call(READER_FUN_FOLDER_CLOSE, context, r);
}

uint32_t FileCarrierTest::FolderClear(void* context) {
  Record r = RecordFor(READER_FUN_FOLDER_CLEAR);
  return Call(READER_FUN_FOLDER_CLEAR, context, r);
}

uint32_t FileCarrierTest::Open(void* context, const std::wstring& name, uint32_t mode) {
  return OpenUnits(context, name.c_str(), name.size(), mode);
}

uint32_t FileCarrierTest::OpenUnits(void* context, const wchar_t* name, uintptr_t length, uint32_t mode) {
  Record r = RecordFor(READER_FUN_OPEN);
  r.Set("mode_bits", 32).SetPointer("mode", &mode).Set("name_length", length).SetPointer("name", name);
  return Call(READER_FUN_OPEN, context, r);
}

uint32_t FileCarrierTest::Close(void* context) {
  Record r = RecordFor(READER_FUN_CLOSE);
  return Call(READER_FUN_CLOSE, context, r);
}

uint32_t FileCarrierTest::Unlink(void* context, const std::wstring& name) {
  return UnlinkUnits(context, name.c_str(), name.size());
}

uint32_t FileCarrierTest::UnlinkUnits(void* context, const wchar_t* name, uintptr_t length) {
  Record r = RecordFor(READER_FUN_UNLINK);
  r.Set("name_length", length).SetPointer("name", name);
  return Call(READER_FUN_UNLINK, context, r);
}

uint32_t FileCarrierTest::Write(void* context, uintptr_t offset, const std::string& bytes, uintptr_t* left) {
  GuardedBuffer buffer = GuardedBuffer::Bytes(bytes);
  Record r = RecordFor(READER_FUN_WRITE);
  // The whole string is offered; the handler answers in the same length field.
  r.Set("offset", offset).Set("length", bytes.size()).SetPointer("buffer", buffer.Data());
  const uint32_t status = Call(READER_FUN_WRITE, context, r);
  const uintptr_t notWritten = r.Get("length");
  // A write counts as all or nothing here: 0 bytes left on success, every byte left on failure.
  EXPECT_EQ(notWritten, status == 0 ? 0u : bytes.size()) << "bytes not written";
  if (left) *left = notWritten;
  return status;
}

uint32_t FileCarrierTest::Read(void* context, uintptr_t offset, uintptr_t length, std::string* bytes,
                               uintptr_t* left) {
  GuardedBuffer buffer(length);
  Record r = RecordFor(READER_FUN_READ);
  r.Set("offset", offset).Set("length", length).SetPointer("buffer", buffer.Data());
  const uint32_t status = Call(READER_FUN_READ, context, r);
  // The buffer holds exactly `length` bytes followed by a guard, which a handler writing too far
  // would overwrite.
  EXPECT_TRUE(buffer.GuardIntact()) << "READ wrote past the host's buffer of " << length << " bytes";
  const uintptr_t notDelivered = r.Get("length");
  if (left) *left = notDelivered;
  // Keeps the delivered prefix. Asking 100 bytes of a 10-byte file answers 90 left, so the first
  // 10 bytes are kept. A left count above the request gives an empty string instead of a negative
  // length.
  if (bytes) *bytes = notDelivered <= length ? buffer.Content().substr(0, length - notDelivered) : std::string();
  return status;
}

uint32_t FileCarrierTest::Chsize(void* context, uintptr_t length) {
  Record r = RecordFor(READER_FUN_CHSIZE);
  r.Set("new_length", length);
  return Call(READER_FUN_CHSIZE, context, r);
}

uint32_t FileCarrierTest::Length(void* context, uintptr_t* length) {
  Record r = RecordFor(READER_FUN_LENGTH);
  const uint32_t status = Call(READER_FUN_LENGTH, context, r);
  // The length field is copied out whatever the status, so callers must look at the status first.
  if (length) *length = r.Get("length");
  return status;
}

std::vector<std::wstring> FileCarrierTest::ListFolders(void* context) {
  std::vector<std::wstring> names;
  Record r = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
  r.Set("flags", 0);
  const uint32_t opened = Call(READER_FUN_FOLDER_ENUM_OPEN, context, r);
  EXPECT_EQ(opened, 0u) << "FOLDER_ENUM_OPEN";
  if (opened != 0) return names;
  // The name_length that ENUM_OPEN answers sizes the buffer, plus one unit for the terminator; the
  // same buffer serves every ENUM_NEXT.
  std::vector<wchar_t> buffer(r.Get("name_length") + 1);
  r.SetPointer("name", buffer.data());
  while (Call(READER_FUN_FOLDER_ENUM_NEXT, context, r) == 0) {
    // The name is taken up to its terminator, then checked against the answered name_length to
    // catch a length that disagrees with the text.
    names.emplace_back(buffer.data());
    EXPECT_EQ(r.Get("name_length"), names.back().size()) << standin_host::Narrow(names.back());
  }
  // ENUM_CLOSE gets the same record the enumeration used.
  EXPECT_EQ(Call(READER_FUN_FOLDER_ENUM_CLOSE, context, r), 0u) << "FOLDER_ENUM_CLOSE";
  // Sorted, so tests can compare against a fixed order whatever order the handler hands names out
  // in.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace filecarrier_test
