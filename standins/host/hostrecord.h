// An argument record as the host CSP lays it out for a handler call, built field by field.
//
// The record lives in a buffer followed by guard bytes that hold a marker; after a call the
// host checks that none of them changed, so a handler that writes past the record is caught.
// Pointer-sized fields take the size of this process's pointers (8 bytes in the x64 host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin_host {

class Record {
 public:
  static constexpr unsigned char kMarker = 0xA5;
  static constexpr size_t kGuardBytes = 64;

  // A record of the size field alone.
  Record();

  // Builders: fields follow in the order added, each naturally aligned.
  Record& Pointer(const std::string& name, uintptr_t value = 0);
  Record& PointerTo(const std::string& name, const void* value);
  Record& U32(const std::string& name, uint32_t value = 0);
  // An array inside the record (such as the NICKNAME text), filled with the marker.
  Record& Inline(const std::string& name, size_t bytes, size_t alignment = 2);

  // The layout's size, a multiple of the pointer size; record_size starts with this value.
  size_t Size() const { return size_; }
  // Bytes the handler may touch: the layout, or more when the host declared a larger size.
  size_t Capacity() const { return capacity_; }
  bool Has(const std::string& name) const;
  size_t Offset(const std::string& name) const;

  uintptr_t Get(const std::string& name) const;
  template <typename T>
  T* GetPointer(const std::string& name) const {
    return reinterpret_cast<T*>(Get(name));
  }
  Record& Set(const std::string& name, uintptr_t value);
  Record& SetPointer(const std::string& name, const void* value);
  // A zero-terminated UTF-16 text inside an inline array (up to the array's end).
  std::wstring InlineText(const std::string& name) const;
  unsigned char* At(const std::string& name);

  uintptr_t RecordSize() const { return Get("record_size"); }
  // Declares another size to the handler; a larger one also gives the handler that many bytes.
  Record& SetRecordSize(uintptr_t size);

  void* Data() { return buffer_.data(); }
  // True while every guard byte still holds the marker; else the offset of the first changed one.
  bool GuardIntact(size_t* firstChanged = nullptr) const;

 private:
  enum class Kind { Pointer, U32, Inline };
  struct Field {
    std::string name;
    Kind kind;
    size_t offset;
    size_t bytes;
  };
  const Field& Find(const std::string& name) const;
  Record& Add(const std::string& name, Kind kind, size_t bytes, size_t alignment);
  void Resize(size_t capacity);

  std::vector<Field> fields_;
  std::vector<unsigned char> buffer_;
  size_t end_ = 0;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool sizeDeclared_ = false;
};

// A buffer that the host hands to a handler through a pointer field (a name, a PIN, file
// data), filled with the marker and followed by guard bytes like a record.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t bytes);
  // A buffer of UTF-16 units holding the text and its terminator.
  static GuardedBuffer Text(const std::wstring& text);
  static GuardedBuffer Bytes(const std::string& bytes);

  unsigned char* Data() { return buffer_.data(); }
  wchar_t* Wide() { return reinterpret_cast<wchar_t*>(buffer_.data()); }
  size_t Size() const { return size_; }
  // The UTF-16 text up to its terminator (or the buffer's end).
  std::wstring WideText() const;
  std::string Content() const { return std::string(buffer_.begin(), buffer_.begin() + size_); }
  bool GuardIntact(size_t* firstChanged = nullptr) const;

 private:
  std::vector<unsigned char> buffer_;
  size_t size_;
};

// The record that the host passes with a function code, laid out field for field (field
// names follow the plug-in's record members). A code without fields of its own gets the size
// field alone.
Record RecordFor(uint32_t code);

}  // namespace standin_host
