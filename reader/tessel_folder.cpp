// The token reader's folder handlers (open, close and delete a key container) and PIN
// handlers (take, drop, change and describe the PIN). Not wired yet: each answers
// SUP_ERR_UNSUPPORTED until it is.
#include "hostcodes.h"
#include "tesselhandlers.h"

extern "C" {

TESSEL_HANDLER(Tessel_passwd_type) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_passwd_length) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_passwd_term) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_folder_open) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_folder_close) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_login) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_logout) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_folder_clear) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

TESSEL_HANDLER(Tessel_passwd_change) {
  (void)context;
  (void)record;
  return SUP_ERR_UNSUPPORTED;
}

}  // extern "C"
