/*
 * Maps the four token-store results that have their own host status and folds every other result
 * into SUP_ERR_PARAM.
 */
#include "storestatus.h"

#include "hostcodes.h"
#include "tesselstore.h"

uint32_t tessel_host_status(int32_t storeResult) {
  switch (storeResult) {
    case TESSEL_OK:
      return SUP_ERR_NO;
    case TESSEL_NO_PIN:
      return RDR_ERR_NEED_PASSWD;
    case TESSEL_PIN_REFUSED:
      return RDR_ERR_INVALID_PASSWD;
    case TESSEL_FILE_NOT_FOUND:
      return RDR_ERR_FILE_NOT_FOUND;
    default:
      return SUP_ERR_PARAM;
  }
}
