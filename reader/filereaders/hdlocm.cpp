// LOCAL_MACHINE of the HDIMAGE and HSM readers: switches a context between the per-user and
// the machine-wide root.
#include <cstdlib>

#include "fat12context.h"
#include "filereaders.h"
#include "handlerguard.h"
#include "hostrecords.h"

extern "C" FAT12_HANDLER(hdimage_local_machine) {
  return tessel_reader::RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<local_machine_record*>(record);
    fat12_context* ctx = fat12_context_find(context);
    if (!ctx) return SUP_ERR_PARAM;
    wchar_t* root = nullptr;
    const uint32_t status = hdimage_default_path((r->flags & 0x1) != 0, &root);
    if (status != SUP_ERR_NO) return status;
    std::free(ctx->root_path);
    ctx->root_path = root;
    r->record_size = HostSize(16, 8);
    return SUP_ERR_NO;
  });
}
