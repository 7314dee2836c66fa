// The argument records that the host passes to the handlers, field for field as the host
// lays them out. Every field is pointer-sized unless it is declared otherwise; the sizes are
// fixed for both architectures below, because the host allocates exactly these sizes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "readertable.h"

// VERSIONSUPPORT: a pointer-sized size and four 32-bit values, so x86 is not half of x64.
struct info_versionsupport_record {
  uintptr_t record_size;
  uint32_t value[4];
};

// NICKNAME: the text lives inside the record.
constexpr size_t kNicknameUnits = 66;
struct info_nickname_record {
  uintptr_t record_size;
  wchar_t nickname[kNicknameUnits];
};

// NAME, UNIQUE_GET, UNIQUE_SET: a length in UTF-16 units and the host's buffer.
struct info_text_record {
  uintptr_t record_size;
  uintptr_t length;
  wchar_t* text;
};
using info_name_record = info_text_record;
using unique_get_record = info_text_record;
using unique_set_record = info_text_record;

struct info_instance_record {
  uintptr_t record_size;
  HMODULE module;
};

struct context_dup_record {
  uintptr_t record_size;
  void* context;  // out: the copy
};

// FLAGS of a reader and of a group: a bit string of a fixed length per kind.
struct info_flags_record {
  uintptr_t record_size;
  uintptr_t kind;
  uintptr_t length;  // in bits
  unsigned char* buffer;
};

// CALL: a host function to run under the reader's error mode.
typedef uint32_t(__cdecl* aux_call_function)(void* context, void* argument);
struct aux_call_record {
  uintptr_t record_size;
  uint32_t function_code;
  aux_call_function function;
  void* argument;
};

// The carrier name that REGISTER receives.
struct group_name_text {
  uintptr_t length;  // not read
  const wchar_t* text;
};

struct register_record {
  uintptr_t record_size;
  void* context;  // out: the new context
  group_name_text in_group_name;
  uintptr_t reserved[2];
};

struct unregister_record {
  uintptr_t record_size;
  uintptr_t reserved;
};

struct connect_record {
  uintptr_t record_size;
  uintptr_t reserved[3];
};

struct same_media_record {
  uintptr_t record_size;
  uintptr_t length;
  wchar_t* text;
  uintptr_t reserved1;
  uintptr_t flags;
  uintptr_t reserved2[2];
};

// A record of four fields that CONNECT_CARRIER does not read; its handlers write the size.
struct connect_carrier_record {
  uintptr_t record_size;
  uintptr_t reserved[4];
};

// CONTEXT_FREE, DISCONNECT, DISCONNECT_CARRIER, RESTORE_CONTEXT, FOLDER_CLOSE, FOLDER_CLEAR,
// LOGOUT and CLOSE carry nothing but the size.
using size_only_record = info_record;

// LOCAL_MACHINE of the file readers.
struct local_machine_record {
  uintptr_t record_size;
  uint32_t flags;
};

// IDS_BLOCK of the file readers: rows of three pointer-sized values each.
struct ids_block_record {
  uintptr_t record_size;
  uintptr_t count;
  const uintptr_t* rows;
};

// The three calls of a carrier-group enumeration share one record that the host keeps from
// OPEN to CLOSE; the state belongs to the reader.
struct group_enum_record {
  uintptr_t record_size;
  uintptr_t reserved;
  uintptr_t name_length;
  wchar_t* name;
  uintptr_t state_size;
  void* state;
};

// A folder enumeration adds the name the host proposes for a new folder and its mode.
constexpr uint32_t kFolderEnumNewName = 0x1;
struct folder_enum_record {
  uintptr_t record_size;
  uintptr_t reserved1;
  uintptr_t name_length;
  wchar_t* name;
  uintptr_t state_size;
  void* state;
  uintptr_t reserved2;
  const wchar_t* new_name;
  uint32_t flags;
};

// Bit 3 of the first 32-bit word of a mode asks FOLDER_OPEN and OPEN to create.
constexpr uint32_t kModeCreate = 0x8;

struct folder_open_record {
  uintptr_t record_size;
  uintptr_t name_length;
  const wchar_t* name;
  uintptr_t mode_bits;  // not read
  const uint32_t* mode;
};

struct login_record {
  uintptr_t record_size;
  uintptr_t reserved1;
  const wchar_t* pin;
  uintptr_t reserved2;
};

struct passwd_change_record {
  uintptr_t record_size;
  uintptr_t reserved;
  const wchar_t* new_pin;
};

// The login type is a 32-bit value in a pointer-sized place.
struct passwd_type_record {
  uintptr_t record_size;
  uint32_t login_type;
};

struct passwd_length_record {
  uintptr_t record_size;
  uint32_t login_type;
  uintptr_t longest;
  uintptr_t shortest;
};

struct passwd_term_record {
  uintptr_t record_size;
  uintptr_t length;  // in bytes
  wchar_t* buffer;
};

struct open_record {
  uintptr_t record_size;
  uintptr_t mode_bits;
  const uint32_t* mode;
  uintptr_t name_length;
  const wchar_t* name;
  uintptr_t reserved;
};

struct unlink_record {
  uintptr_t record_size;
  uintptr_t name_length;
  const wchar_t* name;
  uintptr_t reserved;
};

struct read_record {
  uintptr_t record_size;
  uintptr_t offset;
  uintptr_t length;  // in: bytes wanted; out: bytes not delivered
  unsigned char* buffer;
};

struct write_record {
  uintptr_t record_size;
  uintptr_t offset;
  uintptr_t length;
  const unsigned char* buffer;
};

struct chsize_record {
  uintptr_t record_size;
  uintptr_t new_length;
};

struct length_record {
  uintptr_t record_size;
  uintptr_t length;
};

// The host allocates these sizes; a handler must not touch a byte beyond them.
static_assert(sizeof(info_versionsupport_record) == HostSize(24, 20), "VERSIONSUPPORT");
static_assert(sizeof(info_nickname_record) == HostSize(144, 136), "NICKNAME");
static_assert(sizeof(info_text_record) == HostSize(24, 12), "NAME, UNIQUE_GET, UNIQUE_SET");
static_assert(sizeof(info_instance_record) == HostSize(16, 8), "INSTANCE");
static_assert(sizeof(context_dup_record) == HostSize(16, 8), "CONTEXT_DUP");
static_assert(sizeof(info_flags_record) == HostSize(32, 16), "FLAGS");
static_assert(sizeof(aux_call_record) == HostSize(32, 16), "CALL");
static_assert(offsetof(aux_call_record, function) == HostSize(16, 8), "CALL function after the 32-bit code");
static_assert(sizeof(register_record) == HostSize(48, 24), "REGISTER");
static_assert(sizeof(unregister_record) == HostSize(16, 8), "UNREGISTER");
static_assert(sizeof(connect_record) == HostSize(32, 16), "CONNECT");
static_assert(sizeof(same_media_record) == HostSize(56, 28), "SAME_MEDIA");
static_assert(sizeof(connect_carrier_record) == HostSize(40, 20), "CONNECT_CARRIER");
static_assert(sizeof(size_only_record) == HostSize(8, 4), "size-only records");
static_assert(sizeof(local_machine_record) == HostSize(16, 8), "LOCAL_MACHINE");
static_assert(sizeof(ids_block_record) == HostSize(24, 12), "IDS_BLOCK");
static_assert(sizeof(group_enum_record) == HostSize(48, 24), "GROUP_ENUM_*");
static_assert(sizeof(folder_enum_record) == HostSize(72, 36), "FOLDER_ENUM_*");
static_assert(offsetof(folder_enum_record, flags) == HostSize(64, 32), "FOLDER_ENUM_* flags");
static_assert(sizeof(folder_open_record) == HostSize(40, 20), "FOLDER_OPEN");
static_assert(sizeof(login_record) == HostSize(32, 16), "LOGIN");
static_assert(sizeof(passwd_change_record) == HostSize(24, 12), "PASSWD_CHANGE");
static_assert(sizeof(passwd_type_record) == HostSize(16, 8), "PASSWD_TYPE");
static_assert(sizeof(passwd_length_record) == HostSize(32, 16), "PASSWD_LENGTH");
static_assert(sizeof(passwd_term_record) == HostSize(24, 12), "PASSWD_TERM");
static_assert(sizeof(open_record) == HostSize(48, 24), "OPEN");
static_assert(sizeof(unlink_record) == HostSize(32, 16), "UNLINK");
static_assert(sizeof(read_record) == HostSize(32, 16), "READ");
static_assert(sizeof(write_record) == HostSize(32, 16), "WRITE");
static_assert(sizeof(chsize_record) == HostSize(16, 8), "CHSIZE");
static_assert(sizeof(length_record) == HostSize(16, 8), "LENGTH");
