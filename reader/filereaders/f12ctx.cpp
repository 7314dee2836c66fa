// File-reader contexts: making and releasing them, the set of contexts the host holds, the
// heap strings they own, and the open file's position for a transfer.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <unordered_set>

#include "fat12context.h"
#include "hostcodes.h"

namespace {

// Guarded by the process lock, which every handler holds.
std::unordered_set<const void*>& LiveContexts() {
  static std::unordered_set<const void*> live;
  return live;
}

}  // namespace

fat12_context* fat12_context_new() {
  auto* context = static_cast<fat12_context*>(std::calloc(1, sizeof(fat12_context)));
  if (!context) return nullptr;
  context->file_handle = INVALID_HANDLE_VALUE;
  context->volume_serial = kFat12UnknownSerial;
  return context;
}

void fat12_context_release(fat12_context* context) {
  if (!context) return;
  // The host may drop a context with its file still open; a handle left behind would keep the
  // file locked against deletion for the life of the host process.
  if (context->file_handle != INVALID_HANDLE_VALUE && context->file_handle != nullptr) {
    CloseHandle(context->file_handle);
  }
  std::free(context->root_path);
  std::free(context->volume_label);
  std::free(context->file_path);
  std::free(context->folder_name);
  std::free(context);
}

bool fat12_context_adopt(fat12_context* context) {
  try {
    LiveContexts().insert(context);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

fat12_context* fat12_context_find(const void* context) {
  if (!context) return nullptr;
  auto& live = LiveContexts();
  return live.count(context) ? static_cast<fat12_context*>(const_cast<void*>(context)) : nullptr;
}

void fat12_context_forget(fat12_context* context) { LiveContexts().erase(context); }

wchar_t* fat12_wcsdup(const wchar_t* text) {
  if (!text) return nullptr;
  const size_t length = std::wcslen(text);
  auto* copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (copy) std::memcpy(copy, text, (length + 1) * sizeof(wchar_t));
  return copy;
}

wchar_t* fat12_concat(const wchar_t* first, const wchar_t* second, size_t length) {
  const size_t head = first ? std::wcslen(first) : 0;
  auto* text = static_cast<wchar_t*>(std::malloc((head + length + 1) * sizeof(wchar_t)));
  if (!text) return nullptr;
  if (head) std::memcpy(text, first, head * sizeof(wchar_t));
  if (length) std::memcpy(text + head, second, length * sizeof(wchar_t));
  text[head + length] = 0;
  return text;
}

uint32_t fat12_transfer_start(const void* context, uintptr_t offset, uintptr_t length, HANDLE* file) {
  const fat12_context* ctx = fat12_context_find(context);
  if (!ctx) return SUP_ERR_PARAM;
  if (ctx->file_handle == INVALID_HANDLE_VALUE) return RDR_ERR_NO_FILE;
  // Larger values would be cut to 32 bits, or read as a seek backwards.
  if (offset > kFat12MaxTransfer || length > kFat12MaxTransfer) return SUP_ERR_PARAM;
  if (SetFilePointer(ctx->file_handle, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return fat12_map_last_error();
  }
  *file = ctx->file_handle;
  return SUP_ERR_NO;
}
