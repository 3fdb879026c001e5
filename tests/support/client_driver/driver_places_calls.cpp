// The core's answers to the places model, shown as they pass: the driver's
// link line wraps these four calls (ld's --wrap, which names the symbols,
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

void wrap_set_mbr_node(uint32_t, uint32_t, uint32_t) asm("__wrap__Z19com_pl_set_mbr_nodejjj");
void wrap_set_home_node(uint32_t, uint32_t, uint32_t) asm("__wrap__Z20com_pl_set_home_nodejjj");
void wrap_node_id_insert(uint32_t, uint32_t, const T_CdsPlc*) asm("__wrap__Z21com_pl_node_id_insertjjPK8T_CdsPlc");
void wrap_set_node_key_complete(uint32_t, uint32_t) asm("__wrap__Z28com_pl_set_node_key_completejj");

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
