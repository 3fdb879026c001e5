// The address book's pages: the children of one folder of the current tab
// as the window lists them, their titles, moving between pages, keeping
// single rows current, and the window's one-line input (addresses, folder
// and move commands, administrator commands). Main thread only.
#pragma once
#include <cstdint>

#include "addressbook/ab_model.h"

int32_t com_ab_load_page(T_TreeNd* folder);
const char* com_ab_get_title(T_TreeNd* nd);
const char* com_ab_nd_title(T_TreeNd* nd);
T_TreeNd* com_ab_up_parent(T_TreeNd* nd);
void com_ab_go_up();
void com_ab_go_to_root();
uint8_t* com_ab_date(T_TreeNd* nd);
// Shows the contact's new icon on its address-book row.
void com_ab_update_uc_icon(T_Uc* uc, const uint8_t* picture);
void com_ab_update_nd(T_TreeNd* nd);
int32_t com_ab_move_nd_up(T_TreeNd* nd);
int32_t com_ab_move_nd_to_nd(T_TreeNd* nd, T_TreeNd* target);
void com_ab_insert_username(const char* text);
// hint: bit 0 shift, bit 4 option.
void com_ab_input(const char* text, int32_t hint);
int32_t com_ab_move_command(const char* source, const char* domain, int32_t source_folder, const char* target,
                            int32_t target_folder);
inline constexpr int32_t kAbHintShift = 1;
