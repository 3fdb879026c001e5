// Calls of the address book into the places model (the Places tab's tree
// and its entries). Main thread; the places model defines them.
#pragma once
#include <cstdint>

struct T_TrDb;
struct T_TreeNd;
struct T_Uc;

// Opens the places tree in the user folder; null when there is none.
T_TrDb* com_pl_new(const char* user_folder, const char* name);
void com_pl_delete();
void com_pl_delete_at();
void com_pl_open();
void com_pl_empty_trash();
void com_pl_set_online_status(int32_t online);
// 1 when the places model took the node into its own trash.
int32_t com_pl_trash_nd(T_TreeNd* nd, int32_t trash);
uint8_t com_pl_type(T_TreeNd* nd);
int32_t com_pl_nd_online(T_TreeNd* nd);
int32_t com_pl_contains_mbrs(T_TreeNd* nd);
const char* com_pl_place_name(T_TreeNd* nd, uint8_t* cut_at_start);
const char* com_pl_nd_title(T_TreeNd* nd);
T_TreeNd* com_pl_up_parent(T_TreeNd* nd);
void com_pl_go_up();
void com_pl_go_to_root();
int32_t com_pl_input_enabled(T_TreeNd* folder);
void com_pl_text_entry(T_TreeNd* folder, const char* text, int32_t hint);
void com_pl_click(T_TreeNd* nd, int32_t dbl, int32_t modifier, int32_t column);
int32_t com_pl_drop_target(T_TreeNd* nd, T_TreeNd* target);
// 1 when the node is listed; its picture in *picture.
int32_t com_pl_nd_display(T_TreeNd* nd, const uint8_t** picture, int32_t same_place);
int32_t com_pl_text_edit_complete(int32_t modified);
void com_pl_update_uc_icon(T_Uc* uc, const uint8_t* picture);
