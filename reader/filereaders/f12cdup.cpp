// CONTEXT_DUP of the file readers: a copy without folder, file or volume information.
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(fat12_context_dup) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_context_dup start...");
    auto* r = reinterpret_cast<context_dup_record*>(record);
    const fat12_context* source = fat12_context_find(context);
    if (!source) return SUP_ERR_PARAM;
    fat12_context* copy = fat12_context_new();
    if (!copy) return SUP_ERR_MEMORY;
    // The root is copied only when the source carries kFat12CopyRoot; otherwise the copy keeps the
    // null root that fat12_context_new's zero-filled allocation gave it.
    if ((source->flags & kFat12CopyRoot) && source->root_path) {
      copy->root_path = fat12_wcsdup(source->root_path);
      if (!copy->root_path) {
        fat12_context_release(copy);
        return SUP_ERR_MEMORY;
      }
    }
    copy->flags = source->flags;
    // wcsncpy leaves a name that fills the count unterminated; the copy's remaining units are
    // still zero from fat12_context_new's zero-filled allocation.
    wcsncpy(copy->nickname, source->nickname, kFat12NameUnits - 1);
    wcsncpy(copy->drive, source->drive, kFat12NameUnits - 1);
    // Until it is adopted, fat12_context_find refuses the copy, so on failure it is released and
    // the host never receives an unregistered context.
    if (!fat12_context_adopt(copy)) {
      fat12_context_release(copy);
      return SUP_ERR_MEMORY;
    }
    r->context = copy;
    return SUP_ERR_NO;
  });
}
