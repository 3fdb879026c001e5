// The core's answers to the places model, shown as they pass: the driver's
// link line wraps these calls (ld's --wrap, which names the symbols,
// so the C++ names appear mangled below), so that each prints
// "call <name> <key arguments>" and then reaches the places model the
// address book links.
#include <cstdint>

#include "core/uc_calls.h"
#include "tests/support/core/core_fake_record.h"

void real_set_mbr_node(uint32_t, uint32_t, uint32_t) asm("__real__Z19com_pl_set_mbr_nodejjj");
void real_set_home_node(uint32_t, uint32_t, uint32_t) asm("__real__Z20com_pl_set_home_nodejjj");
void real_node_id_insert(uint32_t, uint32_t, const T_CdsPlc*) asm("__real__Z21com_pl_node_id_insertjjPK8T_CdsPlc");
void real_set_node_key_complete(uint32_t, uint32_t) asm("__real__Z28com_pl_set_node_key_completejj");

void real_load_complete(int32_t, uint32_t, T_PlEntry*, T_PlEntry*) asm("__real__Z20com_pl_load_completeijP8T_TreeNdS0_");
T_PlEntry* real_load_parent(uint32_t, uint32_t, uint32_t, uint32_t) asm("__real__Z18com_pl_load_parentjjjj");
void real_mbr_id_insert(uint32_t, uint32_t, uint32_t, const T_CdsMbr*) asm("__real__Z20com_pl_mbr_id_insertjjjPK8T_CdsMbr");
void real_room_join_complete(uint32_t, int32_t) asm("__real__Z25com_pl_room_join_completeji");
void real_update_count(uint32_t, uint32_t, uint32_t) asm("__real__Z19com_pl_update_countjjj");

void wrap_set_mbr_node(uint32_t, uint32_t, uint32_t) asm("__wrap__Z19com_pl_set_mbr_nodejjj");
void wrap_set_home_node(uint32_t, uint32_t, uint32_t) asm("__wrap__Z20com_pl_set_home_nodejjj");
void wrap_node_id_insert(uint32_t, uint32_t, const T_CdsPlc*) asm("__wrap__Z21com_pl_node_id_insertjjPK8T_CdsPlc");
void wrap_set_node_key_complete(uint32_t, uint32_t) asm("__wrap__Z28com_pl_set_node_key_completejj");

void wrap_load_complete(int32_t, uint32_t, T_PlEntry*, T_PlEntry*) asm("__wrap__Z20com_pl_load_completeijP8T_TreeNdS0_");
T_PlEntry* wrap_load_parent(uint32_t, uint32_t, uint32_t, uint32_t) asm("__wrap__Z18com_pl_load_parentjjjj");
void wrap_mbr_id_insert(uint32_t, uint32_t, uint32_t, const T_CdsMbr*) asm("__wrap__Z20com_pl_mbr_id_insertjjjPK8T_CdsMbr");
void wrap_room_join_complete(uint32_t, int32_t) asm("__wrap__Z25com_pl_room_join_completeji");
void wrap_update_count(uint32_t, uint32_t, uint32_t) asm("__wrap__Z19com_pl_update_countjjj");

void wrap_load_complete(int32_t code, uint32_t tree_id, T_PlEntry* parent, T_PlEntry* last)
{
    core_fake::rec("com_pl_load_complete", code, tree_id);
    real_load_complete(code, tree_id, parent, last);
}
T_PlEntry* wrap_load_parent(uint32_t tree_id, uint32_t node_id, uint32_t flags, uint32_t previous_id)
{
    core_fake::rec("com_pl_load_parent", tree_id, node_id);
    return real_load_parent(tree_id, node_id, flags, previous_id);
}
void wrap_mbr_id_insert(uint32_t node_id, uint32_t previous_id, uint32_t mbr_id, const T_CdsMbr* mbr)
{
    core_fake::rec("com_pl_mbr_id_insert", node_id, previous_id, mbr_id);
    real_mbr_id_insert(node_id, previous_id, mbr_id, mbr);
}
void wrap_room_join_complete(uint32_t tree_id, int32_t success)
{
    core_fake::rec("com_pl_room_join_complete", tree_id, success);
    real_room_join_complete(tree_id, success);
}
void wrap_update_count(uint32_t parent_id, uint32_t node_id, uint32_t count)
{
    core_fake::rec("com_pl_update_count", parent_id, node_id, count);
    real_update_count(parent_id, node_id, count);
}
void wrap_set_mbr_node(uint32_t mbr_node_id, uint32_t mbr2_id, uint32_t role)
{
    core_fake::rec("com_pl_set_mbr_node", mbr_node_id, mbr2_id, role);
    real_set_mbr_node(mbr_node_id, mbr2_id, role);
}
void wrap_set_home_node(uint32_t node_id, uint32_t flags, uint32_t key)
{
    core_fake::rec("com_pl_set_home_node", node_id, flags);
    real_set_home_node(node_id, flags, key);
}
void wrap_node_id_insert(uint32_t parent_id, uint32_t previous_id, const T_CdsPlc* plc)
{
    core_fake::rec("com_pl_node_id_insert", parent_id, previous_id);
    real_node_id_insert(parent_id, previous_id, plc);
}
void wrap_set_node_key_complete(uint32_t node_id, uint32_t key)
{
    core_fake::rec("com_pl_set_node_key_complete", node_id);
    real_set_node_key_complete(node_id, key);
}
