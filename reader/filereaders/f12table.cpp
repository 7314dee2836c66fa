// The FAT12 reader's and its carrier group's tables. No build exports a function that returns
// them, so no host reaches them; they share the HDIMAGE reader's folder and file handlers.
#include <cstddef>

#include "debuglog.h"
#include "filereaders.h"
#include "hostcodes.h"

namespace {

// Each entry pairs a host function code with its handler. The FAT12-only codes (nickname, name,
// connect, carrier, same media, unique get and set, aux call) use fat12_ handlers. Folder, file,
// duplicate and free entries use the same handlers as the HDIMAGE and HSM tables, so they all work
// on the fat12_context that fat12_register or CONTEXT_DUP made.
constexpr reader_function_entry kFat12ReaderEntries[] = {
    {SUPSYS_FUN_NICKNAME, fat12_info_nickname},
    {SUPSYS_FUN_NAME, fat12_info_name},
    {SUPSYS_FUN_INSTANCE, fat12_info_instance},
    {SUPSYS_FUN_CONTEXT_DUP, fat12_context_dup},
    {SUPSYS_FUN_CONTEXT_FREE, fat12_context_free},
    {SUPSYS_FUN_FLAGS, fat12_info_system_flag},
    {SUPSYS_FUN_CALL, fat12_aux_call},
    {SUPSYS_FUN_VERSIONSUPPORT, fat12_info_versionsupport},
    {SUPSYS_FUN_REGISTER, fat12_register},
    {SUPSYS_FUN_UNREGISTER, fat12_unregister},
    {SUPSYS_FUN_CONNECT, fat12_connect},
    {SUPSYS_FUN_DISCONNECT, fat12_disconnect},
    {READER_FUN_SAME_MEDIA, fat12_info_same_media},
    {READER_FUN_CONNECT_CARRIER, fat12_connect_carrier},
    {READER_FUN_DISCONNECT_CARRIER, fat12_disconnect_carrier},
    {READER_FUN_RESTORE_CONTEXT, fat12_restore_context},
    {READER_FUN_UNIQUE_GET, fat12_unique_get},
    {READER_FUN_UNIQUE_SET, fat12_unique_set},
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

// The carrier group's table has no context-bound entries. It reuses the reader's instance and
// version handlers, takes its flags from a group-only handler, and enumerates the carriers through
// the three group enum handlers.
constexpr reader_function_entry kFat12GroupEntries[] = {
    {SUPSYS_FUN_INSTANCE, fat12_info_instance},
    {SUPSYS_FUN_FLAGS, fat12_group_info_system_flag},
    {SUPSYS_FUN_GROUP_ENUM_OPEN, fat12_group_enum_open},
    {SUPSYS_FUN_GROUP_ENUM_NEXT, fat12_group_enum_next},
    {SUPSYS_FUN_GROUP_ENUM_CLOSE, fat12_group_enum_close},
    {SUPSYS_FUN_VERSIONSUPPORT, fat12_info_versionsupport},
};

// Both counts follow the arrays, so adding an entry changes them. The asserts below then fail
// until 31 and 6 are updated, which catches an entry added or lost by accident.
constexpr size_t kReaderCount = sizeof(kFat12ReaderEntries) / sizeof(kFat12ReaderEntries[0]);
constexpr size_t kGroupCount = sizeof(kFat12GroupEntries) / sizeof(kFat12GroupEntries[0]);
static_assert(kReaderCount == 31, "FAT12 reader table");
static_assert(kGroupCount == 6, "FAT12 group table");
// The build stops when codes are not in ascending order, so a new entry must go where its code
// falls, not at the end.
static_assert(InAscendingOrder(kFat12ReaderEntries), "FAT12 reader table out of order");
static_assert(InAscendingOrder(kFat12GroupEntries), "FAT12 group table out of order");

// Each table holds its own size, the entry count and the entries. Both tables are constexpr in an
// anonymous namespace and last for the whole program, which lets the functions below hand out
// their addresses.
constexpr reader_function_table kFat12ReaderTable = {sizeof(reader_function_table), kReaderCount, kFat12ReaderEntries};
constexpr reader_function_table kFat12GroupTable = {sizeof(reader_function_table), kGroupCount, kFat12GroupEntries};

}  // namespace

// The result points into static storage, so the caller must not free or change it.
const reader_function_table* fat12_reader_get_handle() { return &kFat12ReaderTable; }

const reader_function_table* fat12_group_get_handle() { return &kFat12GroupTable; }
