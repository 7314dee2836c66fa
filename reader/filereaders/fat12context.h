// The reader context of the file readers and the helpers that their handlers share.
//
// A context names a root directory (the reader's folders are plain directories below it), at
// most one open folder and at most one open file. Contexts, their strings and enumeration
// states live on the ordinary heap, never in the token store's pool.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Room for a carrier name or a drive text: 64 units and the terminator.
constexpr size_t kFat12NameUnits = 65;
// An open folder's name: at most 12 characters and the terminator.
constexpr size_t kFat12FolderUnits = 13;
constexpr size_t kFat12FolderNameMax = 12;

// flags bit 0: a duplicate gets its own copy of the root (HDIMAGE and HSM contexts).
constexpr uint32_t kFat12CopyRoot = 0x1;
constexpr uint32_t kFat12UnknownSerial = 0xFFFFFFFFu;

// The largest offset, length or file size the host may hand over: every transfer is one
// Windows call on a 32-bit signed range.
constexpr uintptr_t kFat12MaxTransfer = 0x7FFFFFFF;

struct fat12_context {
  wchar_t* root_path;     // ends in "/"
  HANDLE file_handle;     // INVALID_HANDLE_VALUE when no file is open
  uint32_t access;        // GENERIC_READ and/or GENERIC_WRITE of the open file
  uint32_t volume_serial;
  wchar_t* volume_label;
  wchar_t* file_path;     // full path of the open file
  wchar_t* folder_name;   // kFat12FolderUnits units
  uint32_t flags;
  wchar_t nickname[kFat12NameUnits];
  wchar_t drive[kFat12NameUnits];
};

// The state of a folder enumeration in new-name mode, which the host keeps from ENUM_OPEN to
// ENUM_CLOSE: the root and base of the name being tried, and the next suffix to try.
constexpr size_t kFat12BaseUnits = 10;  // up to 8 characters, ".", the terminator
struct fat12_newname_state {
  wchar_t* search_path;  // root + base, with room for three suffix digits
  wchar_t base[kFat12BaseUnits];
  uintptr_t counter;
};
static_assert(sizeof(fat12_newname_state) == (sizeof(void*) == 8 ? 40 : 28), "new-name state size");
// Suffixes run from "000" to "ffe": the last value is never handed out.
constexpr uintptr_t kFat12SuffixEnd = 0xFFF;

// A new context with no root, no folder and no file, or null when the heap is exhausted.
fat12_context* fat12_context_new();
// Closes the open file, frees every string of the context and the context itself. The
// context must not be in the set of live contexts any more.
void fat12_context_release(fat12_context* context);

// The set of contexts that REGISTER and CONTEXT_DUP handed to the host and that UNREGISTER
// and CONTEXT_FREE have not taken back. A pointer outside it is never dereferenced.
bool fat12_context_adopt(fat12_context* context);  // false when the heap is exhausted
fat12_context* fat12_context_find(const void* context);
void fat12_context_forget(fat12_context* context);

// Heap strings; null when the heap is exhausted.
wchar_t* fat12_wcsdup(const wchar_t* text);
// first + the first `length` units of second, terminated.
wchar_t* fat12_concat(const wchar_t* first, const wchar_t* second, size_t length);

// The host status for the calling thread's last Windows error; resets that error to 0.
uint32_t fat12_map_last_error();

// The start of a READ or WRITE: the open file of a live context, its file pointer moved to
// `offset`. 0 with *file set, or the host status: SUP_ERR_PARAM for an unknown context or an
// offset or length above kFat12MaxTransfer, RDR_ERR_NO_FILE when no file is open, the mapped
// Windows error when the seek fails.
uint32_t fat12_transfer_start(const void* context, uintptr_t offset, uintptr_t length, HANDLE* file);

// Folder names: at most 12 characters of a-z, A-Z, 0-9, "-" and at most one ".", with at most
// 3 characters behind the dot. Checks exactly `length` units.
bool fat12_folder_name_valid(const wchar_t* name, size_t length);
// The character that a proposed folder name contributes to a new name.
wchar_t fat12_name_char(wchar_t c);

// What lies at a path: nothing (0), a plain directory (1), or anything else (2): a file, or a
// hidden, system or temporary directory.
enum : int { kFat12PathMissing = 0, kFat12PathFolder = 1, kFat12PathOther = 2 };
int fat12_path_kind(const wchar_t* path);

// File names that the host passes to OPEN and UNLINK: not empty, ".", or "..", and none of
// "\", "/", ":" or a control character, so that the name stays inside its folder.
bool fat12_file_name_valid(const wchar_t* name, size_t length);
// root + folder + "/" + name (root + name when no folder is open), or null when the heap is
// exhausted. The root must be set.
wchar_t* fat12_file_path(const fat12_context* context, const wchar_t* name, size_t length);

// The FAT12 reader's media. A carrier is a drive of the machine: a removable drive, or a fixed
// drive other than the one that holds the system directory. `root` is a drive root string such
// as "A:\".
bool fat12_is_carrier_drive(const wchar_t* root);
// The medium's label and serial number: 0 with a new heap string in *label (empty when the
// medium has none), or the mapped Windows error (SUP_ERR_MEMORY for the heap) with *label null
// and *serial kFat12UnknownSerial.
uint32_t fat12_volume_info(const wchar_t* root, wchar_t** label, uint32_t* serial);
// Writes the medium's label: 0 or the mapped Windows error.
uint32_t fat12_set_label(const wchar_t* root, const wchar_t* label);
// The unique text of a medium: its serial as eight upper-case hexadecimal digits, then "_" and
// at most 11 characters of its label when it has a non-empty one. *length in: the buffer's
// capacity in units, terminator included (only read with a buffer); out: the needed length,
// the label's length (at most 11) + 10, or 21 when no label is known (null).
constexpr size_t kFat12LabelMax = 11;
void fat12_unique_text(uint32_t serial, const wchar_t* label, uintptr_t* length, wchar_t* buffer);

// The root directory of the HDIMAGE and HSM readers, per user or machine-wide, ending in "/":
// 0 with a new heap string in *root, or the support library's status, or SUP_ERR_MEMORY.
uint32_t hdimage_default_path(bool machineWide, wchar_t** root);
