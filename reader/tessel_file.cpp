// The token reader's file handlers: the files of the open key container, read and written
// through the token store. Not wired yet: each answers SUP_ERR_UNSUPPORTED until it is.
#include "hostcodes.h"
#include "tesselhandlers.h"

extern "C" {

TESSEL_HANDLER(Tessel_open) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_close) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_unlink) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_read) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_write) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_chsize) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_length) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

}  // extern "C"
