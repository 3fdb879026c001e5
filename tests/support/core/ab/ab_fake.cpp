// Recording fakes of the address book and the places model
// (core/uc_calls.h): each call is recorded; answers come from core_fake's
// settings (ab_cmm, online_status, home_node, admin_parse, admin_command).
#include "core/uc_calls.h"
#include "tests/support/core/core_fake_record.h"
#include "tests/support/core/core_fakes.h"

using namespace core_fake;

// Address book.
int32_t com_ab_admin_parse(const char* line, const char** rest)
{
    // The call is recorded before admin_parse is consulted, so it shows in the record whichever
    // answer the test has set up.
    rec("com_ab_admin_parse", line);
    // A hook, when set, takes over the whole answer, including the write to rest, which it
    // receives as passed and so possibly null.
    if (admin_parse) return admin_parse(line, rest);
    // With no hook nothing is consumed: rest points at the start of the caller's own text, not at
    // a copy, and so lives only as long as that text.
    if (rest) *rest = line;
    return 0;
}
void com_ab_close() { rec("com_ab_close"); }
// Both modes come from the one ab_cmm byte: this one from bits 0-1, com_ab_mm from bits 4-5. With
// ab_cmm at 0x21, com_ab_cm gives 1 and com_ab_mm gives (0x21 >> 4) & 3 = 2, while com_ab_cmm_get
// returns the byte unmasked.
int32_t com_ab_cm() { return ab_cmm & 3; }
int32_t com_ab_mm() { return (ab_cmm >> 4) & 3; }
// Fixed at 0 whatever ab_cmm holds; a test can't steer it through the settings.
int32_t com_ab_cm_temp() { return 0; }
uint8_t com_ab_cmm_get() { return ab_cmm; }
// Hands its argument straight back and leaves no record, so a test can't observe this call.
int32_t com_ab_do_notify_update(int32_t value) { return value; }
int32_t com_ab_get_online_status() { return online_status; }
void com_ab_load_error(const char* text) { rec("com_ab_load_error", text); }
int32_t com_ab_load_text(int32_t file_flag, int32_t level, const char* text, const char* title)
{
    rec("com_ab_load_text", file_flag, level, text, title);
    return 0;
}
void com_ab_log_connect(T_Uc* uc, int32_t answer) { rec("com_ab_log_connect", uc, answer); }
// The message header is left out of the record; a test can check the contact, text and direction
// only.
uint32_t com_ab_log_message(T_Uc* uc, const T_Cmh*, const char* text, int32_t direction)
{
    rec("com_ab_log_message", uc, text, direction);
    return 0;
}
void com_ab_logoff() { rec("com_ab_logoff"); }
int32_t com_ab_proc_admin_command(int32_t command, const char* argument)
{
    rec("com_ab_proc_admin_command", command, argument);
    // The hook's result becomes the answer; without one each command returns 0.
    return admin_command ? admin_command(command, argument) : 0;
}
void com_ab_set_notify_update() { rec("com_ab_set_notify_update"); }
void com_ab_set_ppc(int32_t tab, int32_t force) { rec("com_ab_set_ppc", tab, force); }
int32_t com_ab_settings_join_alert_get() { return join_alert; }
void com_ab_uc_update_online(T_Uc* uc) { rec("com_ab_uc_update_online", uc); }
void com_ab_update_online(int32_t query) { rec("com_ab_update_online", query); }

// Places model.
static int pl_entry;   // the places model's one entry: its address stands for any
void com_pl_connected() { rec("com_pl_connected"); }
void com_pl_disconnected() { rec("com_pl_disconnected"); }
// Not linked to com_pl_set_call_busy_status, which only records: this stays 0 even after a call
// that sets busy.
uint8_t com_pl_get_call_busy() { return 0; }
uint32_t com_pl_get_home_node() { return home_node; }
uint32_t com_pl_get_mbr_node() { return 0; }
int32_t com_pl_idle(int32_t value) { return value; }
// The null return means the caller gets no entry to work on; only the member id is recorded, not
// the two entries or the member data.
T_PlEntry* com_pl_insert_mbr(T_PlEntry*, T_PlEntry*, uint32_t mbr_id, const T_CdsMbr*)
{
    rec("com_pl_insert_mbr", mbr_id);
    return nullptr;
}
T_PlEntry* com_pl_insert_node(int32_t saved, T_PlEntry*, T_PlEntry*, const T_CdsPlc*, int32_t kind)
{
    rec("com_pl_insert_node", saved, kind);
    return nullptr;
}
void com_pl_insert_path_cds(int32_t, int32_t, const char* path) { rec("com_pl_insert_path_cds", path); }
void com_pl_insert_text(T_PlEntry*, uint32_t node_id, uint32_t flags, const char* text)
{
    rec("com_pl_insert_text", node_id, flags, text);
}
int32_t com_pl_is_room_joined(uint32_t) { return 0; }
// Both results are null, and previous is written so that the caller never reads an unset pointer.
T_PlEntry* com_pl_join_new(uint32_t place_id, const T_CdsPlc*, T_PlEntry** previous)
{
    rec("com_pl_join_new", place_id);
    if (previous) *previous = nullptr;
    return nullptr;
}
void com_pl_join_sync(const void* server) { rec("com_pl_join_sync", server); }
// Answers as for a title that isn't found: -1, with room 0 and an empty title. The size test keeps
// the terminator from being written into a zero-length buffer.
int32_t com_pl_join_title_find(uint32_t, int32_t* room, char* title, int32_t size)
{
    if (room) *room = 0;
    if (title && size > 0) title[0] = '\0';
    return -1;
}
uint32_t com_pl_join_title_time(uint32_t, uint32_t) { return 0; }
T_PlEntry* com_pl_join_update(uint32_t node_id, uint32_t, T_PlEntry** previous)
{
    rec("com_pl_join_update", node_id);
    if (previous) *previous = nullptr;
    return nullptr;
}
void com_pl_load_complete(int32_t code, uint32_t tree_id, T_PlEntry*, T_PlEntry*)
{
    rec("com_pl_load_complete", code, tree_id);
}
T_PlEntry* com_pl_load_parent(uint32_t tree_id, uint32_t node_id, uint32_t, uint32_t)
{
    rec("com_pl_load_parent", tree_id, node_id);
    // A non-null answer only says that the tree is known. It points at an int, not a real entry,
    // so callers may pass it on or compare it but must not read through it. Setting unknown_tree
    // to 7 makes tree 7 alone answer null.
    return tree_id == unknown_tree ? nullptr : reinterpret_cast<T_PlEntry*>(&pl_entry);
}
void com_pl_mbr_id_insert(uint32_t node_id, uint32_t previous_id, uint32_t mbr_id, const T_CdsMbr*)
{
    rec("com_pl_mbr_id_insert", node_id, previous_id, mbr_id);
}
void com_pl_node_delete_complete(uint32_t tree_id, int32_t failed) { rec("com_pl_node_delete_complete", tree_id, failed); }
void com_pl_node_id_insert(uint32_t parent_id, uint32_t previous_id, const T_CdsPlc*)
{
    rec("com_pl_node_id_insert", parent_id, previous_id);
}
void com_pl_node_id_refresh(uint32_t parent_id, uint32_t node_id) { rec("com_pl_node_id_refresh", parent_id, node_id); }
void com_pl_node_id_update(uint32_t node_id) { rec("com_pl_node_id_update", node_id); }
void com_pl_node_update(int32_t forced, T_PlEntry*) { rec("com_pl_node_update", forced); }
int32_t com_pl_open_home() { return 0; }
// Of the three trailing integers only pin_given reaches the record.
void com_pl_open_mbr(uint32_t room_id, uint32_t mbr_id, const T_CdsMbr*, int32_t, int32_t pin_given, int32_t)
{
    rec("com_pl_open_mbr", room_id, mbr_id, pin_given);
}
void com_pl_open_path(const char* path, int32_t join) { rec("com_pl_open_path", path, join); }
uint32_t com_pl_place_joined() { return 0; }
void com_pl_room_join_complete(uint32_t tree_id, int32_t success) { rec("com_pl_room_join_complete", tree_id, success); }
uint32_t com_pl_room_joined() { return 0; }
void com_pl_set_call_busy_status(int32_t busy) { rec("com_pl_set_call_busy_status", busy); }
void com_pl_set_comment(const char* text) { rec("com_pl_set_comment", text); }
void com_pl_set_comment_complete(uint32_t change) { rec("com_pl_set_comment_complete", change); }
void com_pl_set_count(uint32_t tree_id, uint32_t node_id, uint32_t n) { rec("com_pl_set_count", tree_id, node_id, n); }
// Leaves the home_node setting untouched, so com_pl_get_home_node keeps giving the test's value
// after this call. The third argument isn't recorded.
void com_pl_set_home_node(uint32_t node_id, uint32_t flags, uint32_t) { rec("com_pl_set_home_node", node_id, flags); }
void com_pl_set_lnk_flags_complete(uint32_t tree_id, uint32_t parent_id, uint32_t child_id, uint32_t flags)
{
    rec("com_pl_set_lnk_flags_complete", tree_id, parent_id, child_id, flags);
}
void com_pl_set_mbr_node(uint32_t mbr_node_id, uint32_t mbr2_id, uint32_t role)
{
    rec("com_pl_set_mbr_node", mbr_node_id, mbr2_id, role);
}
// The second argument is dropped from the record, so a test sees which node was completed but not
// that value.
void com_pl_set_node_key_complete(uint32_t node_id, uint32_t) { rec("com_pl_set_node_key_complete", node_id); }
void com_pl_set_server_root(uint32_t root_id, uint32_t flags) { rec("com_pl_set_server_root", root_id, flags); }
void com_pl_update_count(uint32_t parent_id, uint32_t node_id, uint32_t n) { rec("com_pl_update_count", parent_id, node_id, n); }
void com_pl_update_mbr_count(T_PlEntry*, int32_t delta) { rec("com_pl_update_mbr_count", delta); }

void ui_com_help_alert(const char* file_name) { rec("ui_com_help_alert", file_name); }
