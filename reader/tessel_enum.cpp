// The carrier-group enumeration (tokens present as carriers) and the folder enumeration of a
// registered carrier. Not wired yet: each answers SUP_ERR_UNSUPPORTED until it is.
#include "hostcodes.h"
#include "tesselhandlers.h"

extern "C" {

TESSEL_HANDLER(Tessel_group_enum_open) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_group_enum_next) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_group_enum_close) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_info_folder_enum_open) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_info_folder_enum_next) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_info_folder_enum_close) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

}  // extern "C"
