// FLAGS of the file readers and of the FAT12 group: a bit string of fixed length per kind.
#include <cstring>

#include "debuglog.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

namespace {

struct FlagString {
  uintptr_t kind;
  uintptr_t bits;
  unsigned char byte;
};

// Kinds 0 (general), 1 (connect) and 0x3000 (reader); the readers differ only in the last.
constexpr FlagString kHdimageFlags[] = {{0, 1, 0x00}, {1, 6, 0x00}, {0x3000, 5, 0x18}};
constexpr FlagString kHsmFlags[] = {{0, 1, 0x00}, {1, 6, 0x00}, {0x3000, 6, 0x1C}};
// The FAT12 reader and group answer as the token reader and the token group do.
constexpr FlagString kFat12Flags[] = {{0, 1, 0x00}, {1, 6, 0x00}, {0x3000, 5, 0x78}};
constexpr FlagString kFat12GroupFlags[] = {{0, 1, 0x00}, {1, 6, 0x04}, {0x3000, 5, 0x78}};

template <size_t N>
uint32_t AnswerFlags(const FlagString (&strings)[N], info_record* record) {
  auto* r = reinterpret_cast<info_flags_record*>(record);
  for (const FlagString& s : strings) {
    if (s.kind != r->kind) continue;
    if (r->buffer) {
      const uintptr_t bits = r->length < s.bits ? r->length : s.bits;
      std::memcpy(r->buffer, &s.byte, (bits + 7) / 8);
    }
    r->length = s.bits;
    return SUP_ERR_NO;
  }
  // A kind the host does not ask for: nothing to report, like the token reader.
  return SUP_ERR_NO;
}

}  // namespace

extern "C" FAT12_HANDLER(hdimage_info_system_flag) {
  (void)context;
  return tessel_reader::RunHandler([&] { return AnswerFlags(kHdimageFlags, record); });
}

extern "C" FAT12_HANDLER(hsm_info_system_flag) {
  (void)context;
  return tessel_reader::RunHandler([&] { return AnswerFlags(kHsmFlags, record); });
}

extern "C" FAT12_HANDLER(fat12_info_system_flag) {
  (void)context;
  return tessel_reader::RunHandler([&] {
    DebugOut(L"\n f12iflag:fat12_info_system_flag start...");
    return AnswerFlags(kFat12Flags, record);
  });
}

extern "C" FAT12_HANDLER(fat12_group_info_system_flag) {
  (void)context;
  return tessel_reader::RunHandler([&] {
    DebugOut(L"\n f12iflag:fat12_group_info_system_flag ...");
    return AnswerFlags(kFat12GroupFlags, record);
  });
}
