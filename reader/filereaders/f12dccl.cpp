// FOLDER_ENUM_CLOSE of the file readers.
#include <cstdlib>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"
#include "sup_lib.h"

extern "C" FAT12_HANDLER(fat12_info_folder_enum_close) {
  (void)context;
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_info_folder_enum_close start...");
    auto* r = reinterpret_cast<folder_enum_record*>(record);
    r->record_size = HostSize(72, 36);
    // A state that was never opened, or was already closed, counts as success, so a second close
    // does nothing.
    if (r->state_size == 0 || !r->state) return SUP_ERR_NO;
    // The flag picks the owner: the new-name search allocated its state and search path with
    // calloc, while a listing's state belongs to the support library.
    if (r->flags & kFolderEnumNewName) {
      auto* state = static_cast<fat12_newname_state*>(r->state);
      std::free(state->search_path);
      std::free(state);
    } else {
      support_closedir(r->state);
    }
    // Zeroing both fields sends any later close of this record through the early return above.
    r->state_size = 0;
    r->state = nullptr;
    return SUP_ERR_NO;
  });
}
