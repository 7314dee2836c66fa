// The plug-in's view of the host's records against the host's own layout, and the one
// mapping of store results to host statuses.
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "hostcodes.h"
#include "hostrecord.h"
#include "hostrecords.h"
#include "storestatus.h"
#include "tesselstore.h"

namespace {

using standin_host::RecordFor;

struct LayoutCase {
  uint32_t code;
  size_t hostSize;  // what the host allocates on x64
  // This is sizeof of the plug-in's struct. The loop requires it to equal hostSize, so any added
  // member or padding change in that struct fails here under the function's name.
  size_t pluginSize;
  // The first member is the host layout's field name, which need not match the C++ member. For
  // example, "value0" stands for member value, and register_record's nested in_group_name.length
  // and in_group_name.text are named "group_name_length" and "group_name_text".
  std::vector<std::pair<const char*, size_t>> fields;  // field name, offset in the plug-in's record
};

// FIELD stringizes the member, so it only fits where the host's field name and the member name
// coincide. Rows where they differ write the name and offsetof pair out by hand.
#define FIELD(type, member) \
  { #member, offsetof(type, member) }

TEST(RecordLayoutTest, PluginRecordsMatchWhatTheHostAllocates) {
  // Several codes share one struct: size_only_record serves the size-only calls, and
  // group_enum_record and folder_enum_record serve OPEN, NEXT and CLOSE. Each row lists only some
  // of its fields, and rows with an empty list compare sizes alone.
  const LayoutCase cases[] = {
      {SUPSYS_FUN_VERSIONSUPPORT, 24, sizeof(info_versionsupport_record),
       {{"value0", offsetof(info_versionsupport_record, value)}}},
      {SUPSYS_FUN_NICKNAME, 144, sizeof(info_nickname_record), {FIELD(info_nickname_record, nickname)}},
      {SUPSYS_FUN_NAME, 24, sizeof(info_name_record), {FIELD(info_name_record, length), FIELD(info_name_record, text)}},
      {SUPSYS_FUN_INSTANCE, 16, sizeof(info_instance_record), {FIELD(info_instance_record, module)}},
      {SUPSYS_FUN_CONTEXT_DUP, 16, sizeof(context_dup_record), {FIELD(context_dup_record, context)}},
      {SUPSYS_FUN_CONTEXT_FREE, 8, sizeof(size_only_record), {}},
      {SUPSYS_FUN_FLAGS, 32, sizeof(info_flags_record),
       {FIELD(info_flags_record, kind), FIELD(info_flags_record, length), FIELD(info_flags_record, buffer)}},
      {SUPSYS_FUN_CALL, 32, sizeof(aux_call_record),
       {FIELD(aux_call_record, function_code), FIELD(aux_call_record, function), FIELD(aux_call_record, argument)}},
      {SUPSYS_FUN_REGISTER, 48, sizeof(register_record),
       {FIELD(register_record, context),
        {"group_name_length", offsetof(register_record, in_group_name.length)},
        {"group_name_text", offsetof(register_record, in_group_name.text)}}},
      {SUPSYS_FUN_UNREGISTER, 16, sizeof(unregister_record), {}},
      {SUPSYS_FUN_CONNECT, 32, sizeof(connect_record), {}},
      {SUPSYS_FUN_DISCONNECT, 8, sizeof(size_only_record), {}},
      {READER_FUN_SAME_MEDIA, 56, sizeof(same_media_record),
       {FIELD(same_media_record, length), FIELD(same_media_record, text), FIELD(same_media_record, flags)}},
      {READER_FUN_CONNECT_CARRIER, 40, sizeof(connect_carrier_record), {}},
      {READER_FUN_DISCONNECT_CARRIER, 8, sizeof(size_only_record), {}},
      {READER_FUN_RESTORE_CONTEXT, 8, sizeof(size_only_record), {}},
      {READER_FUN_LOCAL_MACHINE, 16, sizeof(local_machine_record), {FIELD(local_machine_record, flags)}},
      {SUPSYS_FUN_IDS_BLOCK, 24, sizeof(ids_block_record),
       {FIELD(ids_block_record, count), FIELD(ids_block_record, rows)}},
      {READER_FUN_UNIQUE_GET, 24, sizeof(unique_get_record),
       {FIELD(unique_get_record, length), FIELD(unique_get_record, text)}},
      {READER_FUN_UNIQUE_SET, 24, sizeof(unique_set_record),
       {FIELD(unique_set_record, length), FIELD(unique_set_record, text)}},
      {SUPSYS_FUN_GROUP_ENUM_OPEN, 48, sizeof(group_enum_record),
       {FIELD(group_enum_record, name_length), FIELD(group_enum_record, name), FIELD(group_enum_record, state_size),
        FIELD(group_enum_record, state)}},
      {SUPSYS_FUN_GROUP_ENUM_NEXT, 48, sizeof(group_enum_record), {FIELD(group_enum_record, name)}},
      {SUPSYS_FUN_GROUP_ENUM_CLOSE, 48, sizeof(group_enum_record), {FIELD(group_enum_record, state)}},
      {READER_FUN_FOLDER_ENUM_OPEN, 72, sizeof(folder_enum_record),
       {FIELD(folder_enum_record, name_length), FIELD(folder_enum_record, name), FIELD(folder_enum_record, state_size),
        FIELD(folder_enum_record, state), FIELD(folder_enum_record, new_name), FIELD(folder_enum_record, flags)}},
      {READER_FUN_FOLDER_ENUM_NEXT, 72, sizeof(folder_enum_record), {FIELD(folder_enum_record, flags)}},
      {READER_FUN_FOLDER_ENUM_CLOSE, 72, sizeof(folder_enum_record), {FIELD(folder_enum_record, state)}},
      {READER_FUN_FOLDER_OPEN, 40, sizeof(folder_open_record),
       {FIELD(folder_open_record, name_length), FIELD(folder_open_record, name), FIELD(folder_open_record, mode)}},
      {READER_FUN_FOLDER_CLOSE, 8, sizeof(size_only_record), {}},
      {READER_FUN_FOLDER_CLEAR, 8, sizeof(size_only_record), {}},
      {READER_FUN_LOGIN, 32, sizeof(login_record), {FIELD(login_record, pin)}},
      {READER_FUN_LOGOUT, 8, sizeof(size_only_record), {}},
      {READER_FUN_PASSWD_CHANGE, 24, sizeof(passwd_change_record), {FIELD(passwd_change_record, new_pin)}},
      {READER_FUN_PASSWD_TYPE, 16, sizeof(passwd_type_record), {FIELD(passwd_type_record, login_type)}},
      {READER_FUN_PASSWD_LENGTH, 32, sizeof(passwd_length_record),
       {FIELD(passwd_length_record, login_type), FIELD(passwd_length_record, longest),
        FIELD(passwd_length_record, shortest)}},
      {READER_FUN_PASSWD_TERM, 24, sizeof(passwd_term_record),
       {FIELD(passwd_term_record, length), FIELD(passwd_term_record, buffer)}},
      {READER_FUN_OPEN, 48, sizeof(open_record),
       {FIELD(open_record, mode_bits), FIELD(open_record, mode), FIELD(open_record, name_length),
        FIELD(open_record, name)}},
      {READER_FUN_CLOSE, 8, sizeof(size_only_record), {}},
      {READER_FUN_UNLINK, 32, sizeof(unlink_record),
       {FIELD(unlink_record, name_length), FIELD(unlink_record, name)}},
      {READER_FUN_READ, 32, sizeof(read_record),
       {FIELD(read_record, offset), FIELD(read_record, length), FIELD(read_record, buffer)}},
      {READER_FUN_WRITE, 32, sizeof(write_record),
       {FIELD(write_record, offset), FIELD(write_record, length), FIELD(write_record, buffer)}},
      {READER_FUN_CHSIZE, 16, sizeof(chsize_record), {FIELD(chsize_record, new_length)}},
      {READER_FUN_LENGTH, 16, sizeof(length_record), {FIELD(length_record, length)}},
  };
  for (const auto& c : cases) {
    // The wide name is narrowed by copying each wchar_t into a char. It serves only as a label on
    // failure messages.
    const std::wstring wide = host_function_name(c.code);
    const std::string name(wide.begin(), wide.end());
    const auto host = RecordFor(c.code);
    // The host's size and the plug-in's size are checked against the same expected x64 number in
    // two separate expectations. A failure therefore tells which side differs, not just that the
    // two disagree.
    EXPECT_EQ(host.Size(), c.hostSize) << name;
    EXPECT_EQ(c.pluginSize, c.hostSize) << name;
    for (const auto& f : c.fields) {
      // ASSERT_TRUE returns from the whole test on the first field name the host layout lacks, so
      // the rows after it go unchecked in that run.
      ASSERT_TRUE(host.Has(f.first)) << name << " " << f.first;
      // This compares the host's offset for the field with the plug-in's offsetof. A size match
      // alone would miss members that are reordered within the same total size.
      EXPECT_EQ(host.Offset(f.first), f.second) << name << " " << f.first;
    }
  }
  // The plug-in's reader_function_table is pinned at 24 bytes, apart from the per-code records.
  EXPECT_EQ(sizeof(reader_function_table), 24u);
}

// This maps each store result to the host status that tessel_host_status must give for it. Only
// TESSEL_OK gives 0. TESSEL_FAILURE, TESSEL_FILE_TOO_LONG and the two values outside the named
// results, 0x30 and -1, all give SUP_ERR_PARAM, so a result with no mapping of its own falls into
// that status.
TEST(StoreStatusTest, StoreResultsBecomeHostStatuses) {
  const struct {
    int32_t result;
    uint32_t status;
  } cases[] = {
      {TESSEL_OK, 0},
      {TESSEL_FAILURE, SUP_ERR_PARAM},
      {TESSEL_NO_PIN, RDR_ERR_NEED_PASSWD},
      {TESSEL_PIN_REFUSED, RDR_ERR_INVALID_PASSWD},
      {TESSEL_FILE_NOT_FOUND, RDR_ERR_FILE_NOT_FOUND},
      {TESSEL_FILE_TOO_LONG, SUP_ERR_PARAM},
      {0x30, SUP_ERR_PARAM},   // a vendor return value passed through by a failing slot listing
      {-1, SUP_ERR_PARAM},
  };
  // The raw result is streamed as a number, so a failing row names the store value that was mapped
  // wrongly.
  for (const auto& c : cases) EXPECT_EQ(tessel_host_status(c.result), c.status) << "store result " << c.result;
}

}  // namespace
