// The FAT12 reader's view of a medium: its label and serial number, a new label, and the
// unique text that names the medium to the host.
#include <cstdlib>
#include <cwchar>

#include "fat12context.h"
#include "hostcodes.h"

uint32_t fat12_volume_info(const wchar_t* root, wchar_t** label, uint32_t* serial) {
  *label = nullptr;
  *serial = kFat12UnknownSerial;
  DWORD volumeSerial = 0;
  DWORD componentMax = 0;
  // First the serial number and the longest name the file system takes, which bounds its label.
  if (!GetVolumeInformationW(root, nullptr, 0, &volumeSerial, &componentMax, nullptr, nullptr, 0)) {
    return fat12_map_last_error();
  }
  const DWORD units = componentMax + 1;
  auto* text = static_cast<wchar_t*>(std::calloc(units, sizeof(wchar_t)));
  if (!text) return SUP_ERR_MEMORY;
  if (!GetVolumeInformationW(root, text, units, &volumeSerial, nullptr, nullptr, nullptr, 0)) {
    const uint32_t status = fat12_map_last_error();
    std::free(text);
    return status;
  }
  text[units - 1] = 0;
  *label = text;
  *serial = volumeSerial;
  return SUP_ERR_NO;
}

uint32_t fat12_set_label(const wchar_t* root, const wchar_t* label) {
  return SetVolumeLabelW(root, label) ? SUP_ERR_NO : fat12_map_last_error();
}

void fat12_unique_text(uint32_t serial, const wchar_t* label, uintptr_t* length, wchar_t* buffer) {
  // Eight digits, "_", eleven label characters and the terminator.
  wchar_t text[8 + 1 + kFat12LabelMax + 1];
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) text[i] = kHex[(serial >> (28 - 4 * i)) & 0xF];
  size_t n = 8;
  const size_t labelLength = label ? wcsnlen(label, kFat12LabelMax) : 0;
  if (labelLength != 0) {
    text[n++] = L'_';
    wmemcpy(text + n, label, labelLength);
    n += labelLength;
  }
  text[n] = 0;
  // The host sizes its buffer by this answer: an unknown label may grow to the longest one.
  const uintptr_t needed = label ? labelLength + 10 : kFat12LabelMax + 10;
  if (buffer && *length != 0) {
    const size_t copied = n < *length - 1 ? n : static_cast<size_t>(*length - 1);
    wmemcpy(buffer, text, copied);
    buffer[copied] = 0;
  }
  *length = needed;
}
