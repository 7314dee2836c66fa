// UNIQUE_SET of the FAT12 reader: gives a medium without serial number and label the label
// that the host's unique text names.
#include <cstdlib>
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

namespace {

constexpr wchar_t kZeroSerial[] = L"00000000";
constexpr size_t kSerialDigits = 8;

bool StartsWithZeroSerial(const wchar_t* text, size_t length) {
  if (length < kSerialDigits) return false;
  for (size_t i = 0; i < kSerialDigits; ++i) {
    if (text[i] != kZeroSerial[i]) return false;  // digits have no case
  }
  return true;
}

}  // namespace

extern "C" FAT12_HANDLER(fat12_unique_set) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_unique_set start...");
    auto* r = reinterpret_cast<unique_set_record*>(record);
    r->record_size = HostSize(24, 12);
    fat12_context* ctx = fat12_context_find(context);
    // Without a root the label would go to the process's current drive.
    if (!ctx || !ctx->root_path) return SUP_ERR_PARAM;
    // Only a medium that has neither a serial number nor a label takes one.
    if (ctx->volume_serial != 0 || (ctx->volume_label && ctx->volume_label[0] != 0)) return SUP_ERR_NO;
    const wchar_t* text = r->text ? r->text : L"";
    size_t length = r->text ? wcsnlen(r->text, r->length) : 0;
    // "00000000_LABEL" as UNIQUE_GET gives it: the serial and the separator are not the label.
    if (StartsWithZeroSerial(text, length)) {
      text += kSerialDigits;
      length -= kSerialDigits;
      if (length > 0) {
        ++text;
        --length;
      }
    }
    if (length > kFat12LabelMax) length = kFat12LabelMax;
    auto* label = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (!label) return SUP_ERR_MEMORY;
    for (size_t i = 0; i < length; ++i) label[i] = fat12_name_char(text[i]);
    label[length] = 0;
    const uint32_t status = fat12_set_label(ctx->root_path, label);
    if (status != SUP_ERR_NO) {
      std::free(label);
      return status;
    }
    std::free(ctx->volume_label);
    ctx->volume_label = label;
    return SUP_ERR_NO;
  });
}
