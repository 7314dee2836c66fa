// The token reader's and the token group's tables and the functions that hand them out.
#include "debuglog.h"
#include "hostcodes.h"
#include "readertable.h"
#include "tesselhandlers.h"

namespace {

// Entries must stay in strictly ascending code order because the host searches the table as a
// sorted one. A new entry therefore goes where its code falls, not at the end. The same handler
// may sit in both tables, as Tessel_info_instance and info_versionsupport do.
constexpr reader_function_entry kTokenReaderEntries[] = {
    {SUPSYS_FUN_NICKNAME, Tessel_info_nickname},
    {SUPSYS_FUN_NAME, Tessel_info_name},
    {SUPSYS_FUN_INSTANCE, Tessel_info_instance},
    {SUPSYS_FUN_CONTEXT_DUP, Tessel_context_dup},
    {SUPSYS_FUN_CONTEXT_FREE, Tessel_context_free},
    {SUPSYS_FUN_FLAGS, Tessel_info_system_flag},
    {SUPSYS_FUN_CALL, Tessel_aux_call},
    {SUPSYS_FUN_VERSIONSUPPORT, info_versionsupport},
    {READER_FUN_PASSWD_TYPE, Tessel_passwd_type},
    {READER_FUN_PASSWD_LENGTH, Tessel_passwd_length},
    {READER_FUN_PASSWD_TERM, Tessel_passwd_term},
    {SUPSYS_FUN_REGISTER, Tessel_register},
    {SUPSYS_FUN_UNREGISTER, Tessel_unregister},
    {SUPSYS_FUN_CONNECT, Tessel_connect},
    {SUPSYS_FUN_DISCONNECT, Tessel_disconnect},
    {READER_FUN_SAME_MEDIA, Tessel_info_same_media},
    {READER_FUN_CONNECT_CARRIER, Tessel_connect_carrier},
    {READER_FUN_DISCONNECT_CARRIER, Tessel_disconnect_carrier},
    {READER_FUN_RESTORE_CONTEXT, Tessel_restore_context},
    {READER_FUN_UNIQUE_GET, Tessel_unique_get},
    {READER_FUN_UNIQUE_SET, Tessel_unique_set},
    {READER_FUN_FOLDER_ENUM_OPEN, Tessel_info_folder_enum_open},
    {READER_FUN_FOLDER_ENUM_NEXT, Tessel_info_folder_enum_next},
    {READER_FUN_FOLDER_ENUM_CLOSE, Tessel_info_folder_enum_close},
    {READER_FUN_FOLDER_OPEN, Tessel_folder_open},
    {READER_FUN_FOLDER_CLOSE, Tessel_folder_close},
    {READER_FUN_LOGIN, Tessel_login},
    {READER_FUN_LOGOUT, Tessel_logout},
    {READER_FUN_FOLDER_CLEAR, Tessel_folder_clear},
    {READER_FUN_PASSWD_CHANGE, Tessel_passwd_change},
    {READER_FUN_OPEN, Tessel_open},
    {READER_FUN_CLOSE, Tessel_close},
    {READER_FUN_UNLINK, Tessel_unlink},
    {READER_FUN_READ, Tessel_read},
    {READER_FUN_WRITE, Tessel_write},
    {READER_FUN_CHSIZE, Tessel_chsize},
    {READER_FUN_LENGTH, Tessel_length},
};

// The group's handlers ignore their context: the host calls them before any carrier exists.
constexpr reader_function_entry kTokenGroupEntries[] = {
    {SUPSYS_FUN_INSTANCE, Tessel_info_instance},
    {SUPSYS_FUN_FLAGS, Tessel_group_info_system_flag},
    {SUPSYS_FUN_GROUP_ENUM_OPEN, Tessel_group_enum_open},
    {SUPSYS_FUN_GROUP_ENUM_NEXT, Tessel_group_enum_next},
    {SUPSYS_FUN_GROUP_ENUM_CLOSE, Tessel_group_enum_close},
    {SUPSYS_FUN_VERSIONSUPPORT, info_versionsupport},
};

// InAscendingOrder compares with >=, so a misplaced entry or a repeated code fails the build
// instead of a lookup in the host.
static_assert(InAscendingOrder(kTokenReaderEntries), "token reader table out of order");
static_assert(InAscendingOrder(kTokenGroupEntries), "token group table out of order");
// The counts are fixed here as well, so adding or removing a handler stays a build error until
// this number is changed to match.
static_assert(sizeof(kTokenReaderEntries) / sizeof(kTokenReaderEntries[0]) == 37, "token reader table");
static_assert(sizeof(kTokenGroupEntries) / sizeof(kTokenGroupEntries[0]) == 6, "token group table");

// table_size is the header's own size, 24 bytes on x64 and 12 on x86. count comes from the array,
// so it follows the entries: 37 for the reader, 6 for the group.
constexpr reader_function_table kTokenReaderTable = {
    sizeof(reader_function_table), sizeof(kTokenReaderEntries) / sizeof(kTokenReaderEntries[0]), kTokenReaderEntries};
constexpr reader_function_table kTokenGroupTable = {
    sizeof(reader_function_table), sizeof(kTokenGroupEntries) / sizeof(kTokenGroupEntries[0]), kTokenGroupEntries};

}  // namespace

// Returns the address of a constant with static storage, so the host may keep the pointer while
// the library is loaded. Each call only logs and hands back the same table.
extern "C" const reader_function_table* __cdecl tessel_reader_get_handle(void) {
  DebugOut(L"\n tessel_reader_get_handle: ok");
  return &kTokenReaderTable;
}

// The group table holds only the instance, flags, group enumeration and version entries, none of
// the carrier or file handlers.
extern "C" const reader_function_table* __cdecl tessel_reader_group_handle(void) {
  DebugOut(L"\n tessel_reader_group_handle ... ok.");
  return &kTokenGroupTable;
}

// Hands out the very object that tessel_reader_get_handle returns, so the two names can never
// disagree about the reader's table.
const reader_function_table* default_reader_get_handle() {
  DebugOut(L"\n default_reader_get_handle: ok");
  return &kTokenReaderTable;
}
