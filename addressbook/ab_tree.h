// Changes to the People and Log trees: inserting contacts and folders,
// finding a contact's node or a folder by name, moving nodes with what a
// move means (into a Trash: trashed; into a Blocked folder: the contact is
// blocked), folder dates, names, online marks and emptying the trash.
// Nodes of the archive and the places model are routed to their modules.
// Main thread only.
#pragma once
#include <cstdint>

#include "addressbook/ab_model.h"

T_TreeNd* com_ab_insert_uc(int32_t tab, T_TreeNd* folder, T_Uc* uc);
T_TreeNd* com_ab_insert_folder(T_TreeNd* folder, const char* name, uint8_t flags, uint8_t marks);
void com_ab_abe_from_uc(uint8_t out[kAbeSize], const T_Uc* uc);
T_TreeNd* com_ab_uc_node(int32_t tab, T_Uc* uc);
T_TreeNd* com_ab_find_uc(T_TreeNd* nd, const T_Uc* uc);
T_TreeNd* com_ab_find_folder(T_TreeNd* folder, const char* name, uint8_t kind);
void com_ab_update_uname(T_TreeNd* nd, const T_Uc* uc, int32_t redraw);
// A contact node still without ids: its name refreshed and, when the
// contact's record knows them, its ids taken and written.
void com_ab_learn_ids(T_TreeNd* nd, const T_Uc* uc);
int32_t com_ab_move_nd(T_TreeNd* nd, T_TreeNd* target);
int32_t com_ab_user_moveable(T_TreeNd* source, T_TreeNd* target);
int32_t com_ab_trash_nd(T_TreeNd* nd, int32_t trash);
void com_ab_block_nd(T_TreeNd* nd, int32_t block);
void com_ab_update_dates(T_TreeNd* nd);
void com_ab_empty_trash(int32_t tab);
void com_ab_empty_trash_all();
bool com_ab_trash_walk(T_TreeNd* nd);
