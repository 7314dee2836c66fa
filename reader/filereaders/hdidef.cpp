// The root directory of the HDIMAGE and HSM readers, as the host's support library names it.
#include <cstdlib>
#include <cwchar>

#include "fat12context.h"
#include "hostcodes.h"
#include "sup_lib.h"

uint32_t hdimage_default_path(bool machineWide, wchar_t** root) {
  const wchar_t* name = machineWide ? L"\\protected_global" : L"\\protected_local";
  size_t length = 0;
  uint32_t status = support_path2dir(name, &length, nullptr);
  if (status != 0) return status;
  // The path, the "/" that every root ends in, and the terminator.
  auto* buffer = static_cast<wchar_t*>(std::calloc(length + 2, sizeof(wchar_t)));
  if (!buffer) return SUP_ERR_MEMORY;
  status = support_path2dir(name, &length, buffer);
  if (status != 0) {
    std::free(buffer);
    return status;
  }
  size_t end = wcsnlen(buffer, length + 1);
  if (end > length) end = length;
  buffer[end] = L'/';
  buffer[end + 1] = 0;
  *root = buffer;
  return SUP_ERR_NO;
}
