// fat12_map_last_error: the host status for a failed Windows call of the file readers.
#include "fat12context.h"
#include "hostcodes.h"

uint32_t fat12_map_last_error() {
  const DWORD error = GetLastError();
  SetLastError(0);
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return RDR_ERR_FILE_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
      return SUP_ERR_RIGHTS;
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
      return RDR_ERR_NOT_READY;
    case ERROR_NOT_ENOUGH_MEMORY:
      return SUP_ERR_MEMORY;
    case ERROR_INVALID_DRIVE:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DRIVE_LOCKED:
    case ERROR_BUSY:
      return SUP_ERR_CONNECT;
    case ERROR_WRITE_PROTECT:
      return RDR_ERR_WRITE_PROTECT;
    case ERROR_WRONG_DISK:
      return RDR_ERR_WRONG_DISK;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return RDR_ERR_DISK_FULL;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return RDR_ERR_FILE_EXIST;
    case ERROR_FILE_INVALID:
      return RDR_ERR_NO_FILE;
    case ERROR_REQUEST_ABORTED:
      return SUP_ERR_ABORTED;
    default:
      // ERROR_SUCCESS lands here too: this runs only after a call that reported failure, and a
      // failure that left no error code must not reach the host as success.
      return RDR_ERR_SYSTEM;
  }
}
