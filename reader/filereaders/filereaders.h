// The handlers of the HDIMAGE, HSM and FAT12 readers' tables, by the unit they live in, and
// the handle functions. The fat12_ handlers are shared by the readers; the context they
// receive is the fat12_context that REGISTER or CONTEXT_DUP made.
#pragma once

#include <cstdint>

#include "readertable.h"

#define FAT12_HANDLER(name) uint32_t __cdecl name(void* context, info_record* record)

extern "C" {

const reader_function_table* __cdecl hdimage_reader_get_handle(void);
const reader_function_table* __cdecl hsm_reader_get_handle(void);

FAT12_HANDLER(fat12_info_instance);        // f12iinst
FAT12_HANDLER(fat12_info_versionsupport);  // f12iver
FAT12_HANDLER(hdimage_info_system_flag);   // f12iflag
FAT12_HANDLER(hsm_info_system_flag);       // f12iflag
FAT12_HANDLER(hdimage_info_ids_block);     // hdids
FAT12_HANDLER(hsm_info_ids_block);         // hdids

FAT12_HANDLER(hdimage_register);       // hdreg
FAT12_HANDLER(fat12_unregister);       // f12runr
FAT12_HANDLER(fat12_context_dup);      // f12cdup
FAT12_HANDLER(fat12_context_free);     // f12cfree
FAT12_HANDLER(hdimage_local_machine);  // hdlocm

FAT12_HANDLER(fat12_info_folder_enum_open);   // f12dcop
FAT12_HANDLER(fat12_info_folder_enum_next);   // f12dcnx
FAT12_HANDLER(fat12_info_folder_enum_close);  // f12dccl
FAT12_HANDLER(fat12_folder_open);             // f12dopen
FAT12_HANDLER(fat12_folder_close);            // f12dclos
FAT12_HANDLER(fat12_folder_clear);            // f12dclr

// The FAT12 reader and its carrier group (drives of the machine).
FAT12_HANDLER(fat12_info_nickname);           // f12inick
FAT12_HANDLER(fat12_info_name);               // f12iname
FAT12_HANDLER(fat12_info_system_flag);        // f12iflag
FAT12_HANDLER(fat12_group_info_system_flag);  // f12iflag
FAT12_HANDLER(fat12_aux_call);                // f12call
FAT12_HANDLER(fat12_register);                // f12rreg
FAT12_HANDLER(fat12_connect);                 // f12con
FAT12_HANDLER(fat12_disconnect);              // f12con
FAT12_HANDLER(fat12_info_same_media);         // f12same
FAT12_HANDLER(fat12_connect_carrier);         // f12carr
FAT12_HANDLER(fat12_disconnect_carrier);      // f12carr
FAT12_HANDLER(fat12_restore_context);         // f12rest
FAT12_HANDLER(fat12_unique_get);              // f12uget
FAT12_HANDLER(fat12_unique_set);              // f12uset
FAT12_HANDLER(fat12_group_enum_open);         // f12grpo
FAT12_HANDLER(fat12_group_enum_next);         // f12grpo
FAT12_HANDLER(fat12_group_enum_close);        // f12grpo

FAT12_HANDLER(fat12_open);    // f12kopen
FAT12_HANDLER(fat12_close);   // f12kclos
FAT12_HANDLER(fat12_unlink);  // f12kunl
FAT12_HANDLER(fat12_read);    // f12kread
FAT12_HANDLER(fat12_write);   // f12kwrit
FAT12_HANDLER(fat12_chsize);  // f12kchs
FAT12_HANDLER(fat12_length);  // f12klen

}  // extern "C"

// The FAT12 reader's and its group's tables (f12table). No build exports them: the host has
// no way to reach them, and only the tests, linked with these units, call these.
const reader_function_table* fat12_reader_get_handle();
const reader_function_table* fat12_group_get_handle();
