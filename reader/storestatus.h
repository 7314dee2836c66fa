// Turning a token-store result into the status that the host reads.
#pragma once

#include <cstdint>

// 0 -> 0, no PIN cached -> RDR_ERR_NEED_PASSWD, PIN refused -> RDR_ERR_INVALID_PASSWD, file
// not found -> RDR_ERR_FILE_NOT_FOUND, anything else (a failure, too little token memory, a
// vendor return value passed through by a failing slot listing) -> SUP_ERR_PARAM. A handler
// that answers a result its own way tests for it before it calls this.
uint32_t tessel_host_status(int32_t storeResult);
