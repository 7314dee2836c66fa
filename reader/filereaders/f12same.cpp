// SAME_MEDIA of the FAT12 reader: is the medium in the drive still the one the context
// connected to?
#include <cstdlib>
#include <cwchar>

#include "debuglog.h"
#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

namespace {

constexpr uintptr_t kWriteLabelBack = 0x1;

// Labels differ only when they differ in more than letter case, in any alphabet: a Cyrillic
// label written in small letters is still the same medium.
bool SameLabel(const wchar_t* a, const wchar_t* b) { return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL; }

}  // namespace

extern "C" FAT12_HANDLER(fat12_info_same_media) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    DebugOut(L"\n fat12_info_same_media start...");
    auto* r = reinterpret_cast<same_media_record*>(record);
    r->record_size = HostSize(56, 28);
    const fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    if (!ctx->root_path) return SUP_ERR_NO;
    wchar_t* label = nullptr;
    uint32_t serial = kFat12UnknownSerial;
    uint32_t status = fat12_volume_info(ctx->root_path, &label, &serial);
    if (status != SUP_ERR_NO) return status;

    // A context that knows nothing of its medium takes any medium as its own.
    const bool knowsLabel = ctx->volume_label != nullptr;
    const bool knowsMedium = knowsLabel || ctx->volume_serial != kFat12UnknownSerial;
    if (knowsMedium && (serial != ctx->volume_serial || (knowsLabel && !SameLabel(label, ctx->volume_label)))) {
      status = RDR_ERR_WRONG_DISK;
    }
    const bool buffer = r->text && r->length != 0;
    fat12_unique_text(serial, label, &r->length, buffer ? r->text : nullptr);
    // Writing the label back tells whether the medium takes writes; the answer stays the
    // comparison's when it does.
    if (buffer && (r->flags & kWriteLabelBack)) {
      const uint32_t written = fat12_set_label(ctx->root_path, label);
      if (written != SUP_ERR_NO) status = written;
    }
    std::free(label);
    return status;
  });
}
