/*
 * Builds argument records as byte buffers of named fields that are laid out and aligned in the
 * order they are added. Every record starts with a pointer-sized record_size field, and its size
 * is padded to a multiple of the pointer size. Past the record's capacity lie kGuardBytes marker
 * bytes, which GuardIntact checks afterwards to catch writes beyond the record. GuardedBuffer puts
 * the same guard after plain text or bytes. RecordFor gives the field layout for each function
 * code.
 */
#include "hostrecord.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "hostcodes.h"

namespace standin_host {
namespace {

constexpr size_t kPointer = sizeof(void*);

// Smallest multiple of `to` that is not below n, e.g. RoundUp(13, 8) = 16.
size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

// record_size always sits at offset 0. Add keeps it equal to the laid-out size until SetRecordSize
// declares a size.
Record::Record() { Pointer("record_size"); }

Record& Record::Pointer(const std::string& name, uintptr_t value) {
  Add(name, Kind::Pointer, kPointer, kPointer);
  return Set(name, value);
}

Record& Record::PointerTo(const std::string& name, const void* value) {
  return Pointer(name, reinterpret_cast<uintptr_t>(value));
}

Record& Record::U32(const std::string& name, uint32_t value) {
  Add(name, Kind::U32, 4, 4);
  return Set(name, value);
}

Record& Record::Inline(const std::string& name, size_t bytes, size_t alignment) {
  return Add(name, Kind::Inline, bytes, alignment);
}

// Each field starts at the previous end rounded up to its alignment. On 64-bit, SUPSYS_FUN_CALL
// gives record_size 0, function_code 8 (ending at 12), function 16 and argument 24, for a size of
// 32. A duplicate name throws rather than shadowing the first field.
Record& Record::Add(const std::string& name, Kind kind, size_t bytes, size_t alignment) {
  if (Has(name)) throw std::logic_error("record field added twice: " + name);
  const size_t offset = RoundUp(end_, alignment);
  fields_.push_back(Field{name, kind, offset, bytes});
  end_ = offset + bytes;
  size_ = RoundUp(end_, kPointer);
  // After a size is declared the capacity never drops below what it was, so a declared size larger
  // than the fields keeps its room.
  Resize(std::max(size_, sizeDeclared_ ? capacity_ : 0));
  // Once SetRecordSize has run, added fields no longer change the declared value.
  if (!sizeDeclared_) Set("record_size", size_);
  return *this;
}

void Record::Resize(size_t capacity) {
  const size_t old = capacity_;
  // The buffer always holds capacity bytes of record followed by kGuardBytes guard bytes, and
  // bytes added by resize start as the marker.
  buffer_.resize(capacity + kGuardBytes, kMarker);
  // The old guard becomes record space: it must start out as the marker too.
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(old, capacity)), buffer_.end(), kMarker);
  capacity_ = capacity;
}

bool Record::Has(const std::string& name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == name; });
}

const Record::Field& Record::Find(const std::string& name) const {
  for (const Field& f : fields_) {
    if (f.name == name) return f;
  }
  throw std::logic_error("record has no field " + name);
}

size_t Record::Offset(const std::string& name) const { return Find(name).offset; }

// A Pointer field is read whole and a U32 field zero-extended; an Inline field has no single value
// and throws.
uintptr_t Record::Get(const std::string& name) const {
  const Field& f = Find(name);
  if (f.kind == Kind::Pointer) {
    uintptr_t v;
    std::memcpy(&v, buffer_.data() + f.offset, sizeof(v));
    return v;
  }
  if (f.kind == Kind::U32) {
    uint32_t v;
    std::memcpy(&v, buffer_.data() + f.offset, sizeof(v));
    return v;
  }
  throw std::logic_error("inline field read as a value: " + name);
}

// A U32 field keeps only the low 32 bits, so 0x100000002 is stored as 2.
Record& Record::Set(const std::string& name, uintptr_t value) {
  const Field& f = Find(name);
  if (f.kind == Kind::Pointer) {
    std::memcpy(buffer_.data() + f.offset, &value, sizeof(value));
  } else if (f.kind == Kind::U32) {
    const uint32_t v = static_cast<uint32_t>(value);
    std::memcpy(buffer_.data() + f.offset, &v, sizeof(v));
  } else {
    throw std::logic_error("inline field set as a value: " + name);
  }
  return *this;
}

Record& Record::SetPointer(const std::string& name, const void* value) {
  return Set(name, reinterpret_cast<uintptr_t>(value));
}

// Reads wchar_t units up to a zero or the field's end. A field with no terminating zero yields all
// its characters, and a trailing odd byte is ignored.
std::wstring Record::InlineText(const std::string& name) const {
  const Field& f = Find(name);
  std::wstring text;
  for (size_t i = 0; i + sizeof(wchar_t) <= f.bytes; i += sizeof(wchar_t)) {
    wchar_t c;
    std::memcpy(&c, buffer_.data() + f.offset + i, sizeof(c));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// The pointer is valid only until a later Add or SetRecordSize resizes the buffer, which may move
// it.
unsigned char* Record::At(const std::string& name) { return buffer_.data() + Find(name).offset; }

// The declared size may differ from the laid-out one. A larger size grows the capacity, rounded to
// the pointer size (50 becomes 56 on 64-bit), so the guard lies past every byte the record claims.
// A smaller size leaves the buffer unchanged.
Record& Record::SetRecordSize(uintptr_t size) {
  sizeDeclared_ = true;
  if (size > capacity_) Resize(RoundUp(size, kPointer));
  return Set("record_size", size);
}

// firstChanged receives the buffer index of the first byte past the capacity that no longer holds
// the marker.
bool Record::GuardIntact(size_t* firstChanged) const {
  for (size_t i = capacity_; i < buffer_.size(); ++i) {
    if (buffer_[i] != kMarker) {
      if (firstChanged) *firstChanged = i;
      return false;
    }
  }
  return true;
}

GuardedBuffer::GuardedBuffer(size_t bytes) : buffer_(bytes + Record::kGuardBytes, Record::kMarker), size_(bytes) {}

// The size counts the terminating zero, so the guard starts right after it.
GuardedBuffer GuardedBuffer::Text(const std::wstring& text) {
  GuardedBuffer b((text.size() + 1) * sizeof(wchar_t));
  std::memcpy(b.Data(), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return b;
}

// No terminating zero is added; an empty text gives a zero-size buffer that is all guard.
GuardedBuffer GuardedBuffer::Bytes(const std::string& bytes) {
  GuardedBuffer b(bytes.size());
  if (!bytes.empty()) std::memcpy(b.Data(), bytes.data(), bytes.size());
  return b;
}

std::wstring GuardedBuffer::WideText() const {
  std::wstring text;
  for (size_t i = 0; i + sizeof(wchar_t) <= size_; i += sizeof(wchar_t)) {
    wchar_t c;
    std::memcpy(&c, buffer_.data() + i, sizeof(c));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

bool GuardedBuffer::GuardIntact(size_t* firstChanged) const {
  for (size_t i = size_; i < buffer_.size(); ++i) {
    if (buffer_[i] != Record::kMarker) {
      if (firstChanged) *firstChanged = i;
      return false;
    }
  }
  return true;
}

// A code not listed gets a record of record_size alone.
Record RecordFor(uint32_t code) {
  Record r;
  switch (code) {
    case SUPSYS_FUN_VERSIONSUPPORT:
      r.U32("value0").U32("value1").U32("value2").U32("value3");
      break;
    case SUPSYS_FUN_NICKNAME:
      // One inline block of 66 wide characters (132 bytes), placed right after record_size.
      r.Inline("nickname", 66 * sizeof(wchar_t));
      break;
    case SUPSYS_FUN_NAME:
    case READER_FUN_UNIQUE_GET:
    case READER_FUN_UNIQUE_SET:
      r.Pointer("length").Pointer("text");
      break;
    case SUPSYS_FUN_INSTANCE:
      r.Pointer("module");
      break;
    case SUPSYS_FUN_CONTEXT_DUP:
      r.Pointer("context");
      break;
    case SUPSYS_FUN_FLAGS:
      r.Pointer("kind").Pointer("length").Pointer("buffer");
      break;
    case SUPSYS_FUN_CALL:
      r.U32("function_code").Pointer("function").Pointer("argument");
      break;
    case SUPSYS_FUN_REGISTER:
      r.Pointer("context").Pointer("group_name_length").Pointer("group_name_text").Pointer("reserved0").Pointer(
          "reserved1");
      break;
    case SUPSYS_FUN_UNREGISTER:
      r.Pointer("reserved");
      break;
    case SUPSYS_FUN_CONNECT:
      r.Pointer("reserved0").Pointer("reserved1").Pointer("reserved2");
      break;
    case READER_FUN_SAME_MEDIA:
      r.Pointer("length").Pointer("text").Pointer("reserved1").Pointer("flags").Pointer("reserved2").Pointer(
          "reserved3");
      break;
    case READER_FUN_CONNECT_CARRIER:
      r.Pointer("reserved0").Pointer("reserved1").Pointer("reserved2").Pointer("reserved3");
      break;
    case READER_FUN_LOCAL_MACHINE:
      r.U32("flags");
      break;
    case SUPSYS_FUN_IDS_BLOCK:
      r.Pointer("count").Pointer("rows");
      break;
    case SUPSYS_FUN_GROUP_ENUM_OPEN:
    case SUPSYS_FUN_GROUP_ENUM_NEXT:
    case SUPSYS_FUN_GROUP_ENUM_CLOSE:
      r.Pointer("reserved").Pointer("name_length").Pointer("name").Pointer("state_size").Pointer("state");
      break;
    case READER_FUN_FOLDER_ENUM_OPEN:
    case READER_FUN_FOLDER_ENUM_NEXT:
    case READER_FUN_FOLDER_ENUM_CLOSE:
      r.Pointer("reserved1").Pointer("name_length").Pointer("name").Pointer("state_size").Pointer("state");
      // Folder enumeration adds three fields after the five pointers it shares in shape with group
      // enumeration.
      r.Pointer("reserved2").Pointer("new_name").U32("flags");
      break;
    case READER_FUN_FOLDER_OPEN:
      r.Pointer("name_length").Pointer("name").Pointer("mode_bits").Pointer("mode");
      break;
    case READER_FUN_LOGIN:
      r.Pointer("reserved1").Pointer("pin").Pointer("reserved2");
      break;
    case READER_FUN_PASSWD_CHANGE:
      r.Pointer("reserved").Pointer("new_pin");
      break;
    case READER_FUN_PASSWD_TYPE:
      r.U32("login_type");
      break;
    case READER_FUN_PASSWD_LENGTH:
      r.U32("login_type").Pointer("longest").Pointer("shortest");
      break;
    case READER_FUN_PASSWD_TERM:
      r.Pointer("length").Pointer("buffer");
      break;
    case READER_FUN_OPEN:
      r.Pointer("mode_bits").Pointer("mode").Pointer("name_length").Pointer("name").Pointer("reserved");
      break;
    case READER_FUN_UNLINK:
      r.Pointer("name_length").Pointer("name").Pointer("reserved");
      break;
    case READER_FUN_READ:
    case READER_FUN_WRITE:
      r.Pointer("offset").Pointer("length").Pointer("buffer");
      break;
    case READER_FUN_CHSIZE:
      r.Pointer("new_length");
      break;
    case READER_FUN_LENGTH:
      r.Pointer("length");
      break;
    default:
      break;  // CONTEXT_FREE, DISCONNECT, FOLDER_CLOSE, CLOSE, ...: the size alone
  }
  return r;
}

}  // namespace standin_host
