// The places model's entry points until the places model exists: there is
// no Places tree (com_pl_new opens nothing), so the Places tab has no root
// and every other entry point has nothing to act on. Main thread only.
#include "addressbook/places_calls.h"
#include "core/uc_calls.h"

// Gives callers of the places model a full set of definitions that return at once and keep no
// state. Results are fixed, except that com_pl_idle hands its argument back. Entry and tree
// pointers come back null, while the two text functions return an empty literal. Functions with
// out parameters reset them first, so a caller never reads an uninitialised variable. None calls
// another, so callers may use them in any order.
T_TrDb* com_pl_new(const char*, const char*) { return nullptr; }
void com_pl_delete() {}
void com_pl_delete_at() {}
void com_pl_open() {}
void com_pl_empty_trash() {}
void com_pl_set_online_status(int32_t) {}
int32_t com_pl_trash_nd(T_TreeNd*, int32_t) { return 0; }
// The node is not read, so the answer is 1 even for a null pointer.
uint8_t com_pl_type(T_TreeNd*) { return 1; }
// The answer is -1, which a plain truth test would take as true; callers have to compare the
// value.
int32_t com_pl_nd_online(T_TreeNd*) { return -1; }
int32_t com_pl_contains_mbrs(T_TreeNd*) { return 0; }
const char* com_pl_place_name(T_TreeNd*, uint8_t* cut_at_start)
{
    // The out flag is optional, so it is written only when the caller passed a place for it.
    if (cut_at_start) *cut_at_start = 0;
    // The literal has static storage: the caller may hold on to the pointer but must not free it
    // or write through it.
    return "";
}
const char* com_pl_nd_title(T_TreeNd*) { return ""; }
T_TreeNd* com_pl_up_parent(T_TreeNd*) { return nullptr; }
void com_pl_go_up() {}
void com_pl_go_to_root() {}
int32_t com_pl_input_enabled(T_TreeNd*) { return 0; }
void com_pl_text_entry(T_TreeNd*, const char*, int32_t) {}
void com_pl_click(T_TreeNd*, int32_t, int32_t, int32_t) {}
int32_t com_pl_drop_target(T_TreeNd*, T_TreeNd*) { return 0; }
int32_t com_pl_nd_display(T_TreeNd*, const uint8_t** picture, int32_t)
{
    // The null picture goes with the 0 result, so a caller that looks only at the pointer also
    // finds nothing to draw.
    if (picture) *picture = nullptr;
    return 0;
}
int32_t com_pl_text_edit_complete(int32_t) { return 0; }
void com_pl_update_uc_icon(T_Uc*, const uint8_t*) {}

// The core's calls into the places model.
void com_pl_connected() {}
void com_pl_disconnected() {}
uint8_t com_pl_get_call_busy() { return 0; }
uint32_t com_pl_get_home_node() { return 0; }
uint32_t com_pl_get_mbr_node() { return 0; }
// Passing the value through leaves the caller's figure as it was: 250 in gives 250 out.
int32_t com_pl_idle(int32_t value) { return value; }
T_PlEntry* com_pl_insert_mbr(T_PlEntry*, T_PlEntry*, uint32_t, const T_CdsMbr*) { return nullptr; }
T_PlEntry* com_pl_insert_node(int32_t, T_PlEntry*, T_PlEntry*, const T_CdsPlc*, int32_t) { return nullptr; }
void com_pl_insert_path_cds(int32_t, int32_t, const char*) {}
void com_pl_insert_text(T_PlEntry*, uint32_t, uint32_t, const char*) {}
int32_t com_pl_is_room_joined(uint32_t) { return 0; }
T_PlEntry* com_pl_join_new(uint32_t, const T_CdsPlc*, T_PlEntry** previous_mbr)
{
    if (previous_mbr) *previous_mbr = nullptr;
    return nullptr;
}
void com_pl_join_sync(const void*) {}
int32_t com_pl_join_title_find(uint32_t, int32_t* room, char* title, int32_t size)
{
    if (room) *room = 0;
    // With a size of 0 there is no room even for the terminator, so the buffer is then left alone.
    if (title && size > 0) title[0] = '\0';
    // Slots are numbered from 0, so only a negative answer can mean that no title was found.
    return -1;
}
uint32_t com_pl_join_title_time(uint32_t, uint32_t) { return 0; }
T_PlEntry* com_pl_join_update(uint32_t, uint32_t, T_PlEntry** previous_mbr)
{
    if (previous_mbr) *previous_mbr = nullptr;
    return nullptr;
}
void com_pl_load_complete(int32_t, uint32_t, T_PlEntry*, T_PlEntry*) {}
T_PlEntry* com_pl_load_parent(uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
void com_pl_mbr_id_insert(uint32_t, uint32_t, uint32_t, const T_CdsMbr*) {}
void com_pl_node_delete_complete(uint32_t, int32_t) {}
void com_pl_node_id_insert(uint32_t, uint32_t, const T_CdsPlc*) {}
void com_pl_node_id_refresh(uint32_t, uint32_t) {}
void com_pl_node_id_update(uint32_t) {}
void com_pl_node_update(int32_t, T_PlEntry*) {}
int32_t com_pl_open_home() { return 0; }
void com_pl_open_mbr(uint32_t, uint32_t, const T_CdsMbr*, int32_t, int32_t, int32_t) {}
void com_pl_open_path(const char*, int32_t) {}
uint32_t com_pl_place_joined() { return 0; }
void com_pl_room_join_complete(uint32_t, int32_t) {}
uint32_t com_pl_room_joined() { return 0; }
void com_pl_set_call_busy_status(int32_t) {}
void com_pl_set_comment(const char*) {}
void com_pl_set_comment_complete(uint32_t) {}
void com_pl_set_count(uint32_t, uint32_t, uint32_t) {}
void com_pl_set_home_node(uint32_t, uint32_t, uint32_t) {}
void com_pl_set_lnk_flags_complete(uint32_t, uint32_t, uint32_t, uint32_t) {}
void com_pl_set_mbr_node(uint32_t, uint32_t, uint32_t) {}
void com_pl_set_node_key_complete(uint32_t, uint32_t) {}
void com_pl_set_server_root(uint32_t, uint32_t) {}
void com_pl_update_count(uint32_t, uint32_t, uint32_t) {}
void com_pl_update_mbr_count(T_PlEntry*, int32_t) {}
