// Recording fakes of the peer sessions and call control below the address
// book, for its tests; the client driver links the real sessions.
#include <cstdio>

#include "addressbook/chat_calls.h"
#include "addressbook/session_calls.h"
#include "core/uc_calls.h"
#include "tests/support/addressbook/ab_fakes.h"
#include "tests/support/core/core_fake_record.h"

using core_fake::rec;

// Calls that act on a contact or room leave a line in the shared record and do nothing else, while
// questions are answered from the ab_fake settings or with a fixed value and leave no line. A test
// therefore sets its answers before the code under test runs and reads the record afterwards.
bool com_open_user(T_Uc* uc, int32_t message, int32_t connect)
{
    rec("com_open_user", uc, message, connect);
    return true;
}
// A null contact gets 0 whatever the setting says; any other gets ab_fake::owner, which is 2 after
// a reset.
int32_t com_uc_owner(const T_Uc* uc) { return uc != nullptr ? ab_fake::owner : 0; }
void com_block_user(T_Uc* uc, int32_t block, int32_t into_folder) { rec("com_block_user", uc, block, into_folder); }
bool com_user_pin_valid(const T_Uc*) { return ab_fake::pin_valid; }
void com_uc_send_menu_hit(T_Uc* uc) { rec("com_uc_send_menu_hit", uc); }
void com_uc_files_menu_hit(T_Uc* uc) { rec("com_uc_files_menu_hit", uc); }
void com_uc_save_menu_hit(T_Uc* uc) { rec("com_uc_save_menu_hit", uc); }
int32_t com_uc_get_save_title(T_Uc*, char* text, int32_t size)
{
    // The title is written even when save_offered is 0, so the answer alone tells whether saving
    // is offered. The size check keeps a negative size from becoming a huge one in the cast.
    if (size > 0) snprintf(text, static_cast<size_t>(size), "Save address");
    return ab_fake::save_offered;
}
void CC_com_room_join(const char* room_name) { rec("CC_com_room_join", room_name); }
void CC_com_room_leave() { rec("CC_com_room_leave"); }
void com_user_room_leave(uint32_t room_id) { rec("com_user_room_leave", room_id); }
bool com_open_user_room(T_Uc* uc)
{
    rec("com_open_user_room", uc);
    return true;
}
void CC_com_open_message_mode(T_CC* cc) { rec("CC_com_open_message_mode", cc); }
uint32_t com_user_ft_avp_ft_id(const char*, int32_t) { return ab_fake::avp_ft_id; }
void com_user_ft_format_mae(const char* text, int32_t, char* out, int32_t size)
{
    // The text "a.txt" gives "file a.txt", cut to fit size. The unnamed number is ignored, so text
    // must end in a zero byte.
    if (size > 0) snprintf(out, static_cast<size_t>(size), "file %s", text);
}
uint32_t com_user_ft_ft_id(const char*) { return 0; }
int32_t com_user_ft_message_recv(T_Uc*, const char*, uint32_t, uint32_t, uint32_t* ft_id, int32_t* gone)
{
    // Either output may be null; those given are zeroed, so the caller never reads an unset value.
    if (ft_id) *ft_id = 0;
    if (gone) *gone = 0;
    return 0;
}
bool com_user_avm_load_id(T_Uc* uc, uint32_t ft_id, uint32_t tree_id)
{
    rec("com_user_avm_load_id", uc, ft_id, tree_id);
    return true;
}

// Chat sending and homes.
void com_save_local_icon(T_Uc* uc) { rec("com_save_local_icon", uc); }
int32_t com_uc_home_accessible(T_Uc*) { return 1; }
void com_join_uname_home(T_Uc* uc) { rec("com_join_uname_home", uc); }
void com_set_broadcast_chat_mode(int32_t mode) { rec("com_set_broadcast_chat_mode", mode); }
