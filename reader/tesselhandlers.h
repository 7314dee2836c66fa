// The handlers of the token reader's and the token group's tables, by the unit they live in.
// Each takes (context, argument record) and returns a host status; the context is the
// TesselContext that REGISTER or CONTEXT_DUP made (REGISTER and the group's handlers get none
// they use).
#pragma once

#include <cstdint>

#include "readertable.h"

#define TESSEL_HANDLER(name) uint32_t __cdecl name(void* context, info_record* record)

extern "C" {

// tessel_info.cpp: information, context and trace-only handlers.
TESSEL_HANDLER(Tessel_info_nickname);
TESSEL_HANDLER(Tessel_info_name);
TESSEL_HANDLER(Tessel_info_instance);  // also in the group's table
TESSEL_HANDLER(Tessel_context_dup);
TESSEL_HANDLER(Tessel_context_free);
TESSEL_HANDLER(Tessel_info_system_flag);
TESSEL_HANDLER(Tessel_group_info_system_flag);
TESSEL_HANDLER(Tessel_aux_call);
TESSEL_HANDLER(info_versionsupport);  // also in the group's table
TESSEL_HANDLER(Tessel_register);
TESSEL_HANDLER(Tessel_unregister);
TESSEL_HANDLER(Tessel_connect);
TESSEL_HANDLER(Tessel_disconnect);
TESSEL_HANDLER(Tessel_info_same_media);
TESSEL_HANDLER(Tessel_connect_carrier);
TESSEL_HANDLER(Tessel_disconnect_carrier);
TESSEL_HANDLER(Tessel_restore_context);
TESSEL_HANDLER(Tessel_unique_get);
TESSEL_HANDLER(Tessel_unique_set);

// tessel_enum.cpp: carrier-group and folder enumerations.
TESSEL_HANDLER(Tessel_group_enum_open);
TESSEL_HANDLER(Tessel_group_enum_next);
TESSEL_HANDLER(Tessel_group_enum_close);
TESSEL_HANDLER(Tessel_info_folder_enum_open);
TESSEL_HANDLER(Tessel_info_folder_enum_next);
TESSEL_HANDLER(Tessel_info_folder_enum_close);

// tessel_folder.cpp: folder and PIN handlers.
TESSEL_HANDLER(Tessel_passwd_type);
TESSEL_HANDLER(Tessel_passwd_length);
TESSEL_HANDLER(Tessel_passwd_term);
TESSEL_HANDLER(Tessel_folder_open);
TESSEL_HANDLER(Tessel_folder_close);
TESSEL_HANDLER(Tessel_login);
TESSEL_HANDLER(Tessel_logout);
TESSEL_HANDLER(Tessel_folder_clear);
TESSEL_HANDLER(Tessel_passwd_change);

// tessel_file.cpp: file handlers.
TESSEL_HANDLER(Tessel_open);
TESSEL_HANDLER(Tessel_close);
TESSEL_HANDLER(Tessel_unlink);
TESSEL_HANDLER(Tessel_read);
TESSEL_HANDLER(Tessel_write);
TESSEL_HANDLER(Tessel_chsize);
TESSEL_HANDLER(Tessel_length);

}  // extern "C"
