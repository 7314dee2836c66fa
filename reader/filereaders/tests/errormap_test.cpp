// The one mapping of Windows errors to host statuses that every file-reader handler uses.
#include <gtest/gtest.h>

#include <windows.h>

#include "fat12context.h"
#include "hostcodes.h"

namespace {

TEST(ErrorMapTest, EveryWindowsErrorHasItsHostStatus) {
  const struct {
    DWORD error;
    uint32_t status;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, RDR_ERR_FILE_NOT_FOUND},
      {ERROR_PATH_NOT_FOUND, RDR_ERR_FILE_NOT_FOUND},
      {ERROR_ACCESS_DENIED, 0x1007},
      {ERROR_INVALID_HANDLE, 0x3000},
      {ERROR_NOT_READY, 0x3000},
      {ERROR_NOT_ENOUGH_MEMORY, SUP_ERR_MEMORY},
      {ERROR_INVALID_DRIVE, SUP_ERR_CONNECT},
      {ERROR_SHARING_VIOLATION, SUP_ERR_CONNECT},
      {ERROR_LOCK_VIOLATION, SUP_ERR_CONNECT},
      {ERROR_DRIVE_LOCKED, SUP_ERR_CONNECT},
      {ERROR_BUSY, SUP_ERR_CONNECT},
      {ERROR_WRITE_PROTECT, 0x3004},
      {ERROR_WRONG_DISK, 0x3002},
      {ERROR_HANDLE_DISK_FULL, 0x3009},
      {ERROR_DISK_FULL, 0x3009},
      {ERROR_FILE_EXISTS, RDR_ERR_FILE_EXIST},
      {ERROR_ALREADY_EXISTS, RDR_ERR_FILE_EXIST},
      {ERROR_FILE_INVALID, 0x3003},
      {ERROR_REQUEST_ABORTED, 0x1006},
      // Anything else is a failure of its own.
      {ERROR_DIR_NOT_EMPTY, 0x3001},
      {ERROR_INVALID_PARAMETER, 0x3001},
      {ERROR_OUTOFMEMORY, 0x3001},
      {ERROR_INVALID_NAME, 0x3001},
      {0xFFFFFFFF, 0x3001},
      // A call that failed without saying why has still failed.
      {ERROR_SUCCESS, 0x3001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Windows error " + std::to_string(c.error));
    SetLastError(c.error);
    EXPECT_EQ(fat12_map_last_error(), c.status);
    EXPECT_EQ(GetLastError(), 0u) << "the mapping resets the thread's error";
  }
}

}  // namespace
