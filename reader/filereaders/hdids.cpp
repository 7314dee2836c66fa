// IDS_BLOCK of the HDIMAGE and HSM readers: where the host finds their strings and icon.
#include <cstring>

#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

namespace {

// Rows of (host kind code, resource id, count): the reader's first string block, the icon
// group that both readers share, and the reader's message strings.
constexpr uintptr_t kHdimageRows[] = {0, 0x2000, 6, 2, 0x2000, 1, 0x400, 0x2300, 3};
constexpr uintptr_t kHsmRows[] = {0, 0x3000, 6, 2, 0x2000, 1, 0x400, 0x3300, 3};

constexpr ids_block_record kHdimageIds = {sizeof(ids_block_record), 3, kHdimageRows};
constexpr ids_block_record kHsmIds = {sizeof(ids_block_record), 3, kHsmRows};

uint32_t AnswerIds(const ids_block_record& ids, info_record* record) {
  std::memcpy(record, &ids, sizeof(ids));
  return SUP_ERR_NO;
}

}  // namespace

extern "C" FAT12_HANDLER(hdimage_info_ids_block) {
  (void)context;
  return tessel_reader::RunHandler([&] { return AnswerIds(kHdimageIds, record); });
}

extern "C" FAT12_HANDLER(hsm_info_ids_block) {
  (void)context;
  return tessel_reader::RunHandler([&] { return AnswerIds(kHsmIds, record); });
}
