// The HDIMAGE and HSM readers' tables and the exported functions that hand them out. The two
// readers differ only in IDS_BLOCK and FLAGS.
#include <cstddef>

#include "filereaders.h"
#include "hostcodes.h"

namespace {

// Unlike the FAT12 table, this table has IDS_BLOCK and LOCAL_MACHINE and no nickname, name,
// connect, carrier or unique entries. A context can reach only the shared folder and file handlers
// plus REGISTER, UNREGISTER, CONTEXT_DUP, CONTEXT_FREE and LOCAL_MACHINE.
constexpr reader_function_entry kHdimageEntries[] = {
    {SUPSYS_FUN_INSTANCE, fat12_info_instance},
    {SUPSYS_FUN_CONTEXT_DUP, fat12_context_dup},
    {SUPSYS_FUN_CONTEXT_FREE, fat12_context_free},
    {SUPSYS_FUN_IDS_BLOCK, hdimage_info_ids_block},
    {SUPSYS_FUN_FLAGS, hdimage_info_system_flag},
    {SUPSYS_FUN_VERSIONSUPPORT, fat12_info_versionsupport},
    {SUPSYS_FUN_REGISTER, hdimage_register},
    {SUPSYS_FUN_UNREGISTER, fat12_unregister},
    {READER_FUN_LOCAL_MACHINE, hdimage_local_machine},
    {READER_FUN_FOLDER_ENUM_OPEN, fat12_info_folder_enum_open},
    {READER_FUN_FOLDER_ENUM_NEXT, fat12_info_folder_enum_next},
    {READER_FUN_FOLDER_ENUM_CLOSE, fat12_info_folder_enum_close},
    {READER_FUN_FOLDER_OPEN, fat12_folder_open},
    {READER_FUN_FOLDER_CLOSE, fat12_folder_close},
    {READER_FUN_FOLDER_CLEAR, fat12_folder_clear},
    {READER_FUN_OPEN, fat12_open},
    {READER_FUN_CLOSE, fat12_close},
    {READER_FUN_UNLINK, fat12_unlink},
    {READER_FUN_READ, fat12_read},
    {READER_FUN_WRITE, fat12_write},
    {READER_FUN_CHSIZE, fat12_chsize},
    {READER_FUN_LENGTH, fat12_length},
};

// HSM registers through hdimage_register and switches roots through hdimage_local_machine. Its
// contexts therefore start on the same per-user root as HDIMAGE contexts and see the same folders,
// as the first context test checks.
constexpr reader_function_entry kHsmEntries[] = {
    {SUPSYS_FUN_INSTANCE, fat12_info_instance},
    {SUPSYS_FUN_CONTEXT_DUP, fat12_context_dup},
    {SUPSYS_FUN_CONTEXT_FREE, fat12_context_free},
    {SUPSYS_FUN_IDS_BLOCK, hsm_info_ids_block},
    {SUPSYS_FUN_FLAGS, hsm_info_system_flag},
    {SUPSYS_FUN_VERSIONSUPPORT, fat12_info_versionsupport},
    {SUPSYS_FUN_REGISTER, hdimage_register},
    {SUPSYS_FUN_UNREGISTER, fat12_unregister},
    {READER_FUN_LOCAL_MACHINE, hdimage_local_machine},
    {READER_FUN_FOLDER_ENUM_OPEN, fat12_info_folder_enum_open},
    {READER_FUN_FOLDER_ENUM_NEXT, fat12_info_folder_enum_next},
    {READER_FUN_FOLDER_ENUM_CLOSE, fat12_info_folder_enum_close},
    {READER_FUN_FOLDER_OPEN, fat12_folder_open},
    {READER_FUN_FOLDER_CLOSE, fat12_folder_close},
    {READER_FUN_FOLDER_CLEAR, fat12_folder_clear},
    {READER_FUN_OPEN, fat12_open},
    {READER_FUN_CLOSE, fat12_close},
    {READER_FUN_UNLINK, fat12_unlink},
    {READER_FUN_READ, fat12_read},
    {READER_FUN_WRITE, fat12_write},
    {READER_FUN_CHSIZE, fat12_chsize},
    {READER_FUN_LENGTH, fat12_length},
};

// One count serves both tables, so the assert also checks that the HSM array has 22 entries. If
// the arrays drifted apart, kHsmTable would report a count that does not match its entries.
constexpr size_t kEntryCount = sizeof(kHdimageEntries) / sizeof(kHdimageEntries[0]);
static_assert(kEntryCount == 22 && sizeof(kHsmEntries) / sizeof(kHsmEntries[0]) == 22, "22 entries each");
// Insert entries in ascending code order; an entry out of place stops the build.
static_assert(InAscendingOrder(kHdimageEntries), "HDIMAGE table out of order");
static_assert(InAscendingOrder(kHsmEntries), "HSM table out of order");

// Both tables use the same count and layout, and only their entry arrays differ.
constexpr reader_function_table kHdimageTable = {sizeof(reader_function_table), kEntryCount, kHdimageEntries};
constexpr reader_function_table kHsmTable = {sizeof(reader_function_table), kEntryCount, kHsmEntries};

}  // namespace

// extern "C" keeps the name unmangled and __cdecl fixes the calling convention, so the host can
// look the function up by this name. The table it returns is static and must not be freed or
// changed.
extern "C" const reader_function_table* __cdecl hdimage_reader_get_handle(void) { return &kHdimageTable; }

extern "C" const reader_function_table* __cdecl hsm_reader_get_handle(void) { return &kHsmTable; }
