// Rooms, lists, node-update batches and monitors are not served yet: join
// (36), add (47, 81) and the contents reads that make monitor links answer
// code 2, so nobody is ever in a room or list, holds a batch or monitors a
// place. What the session and graph code asks of them therefore has
// nothing to do beyond keeping the user record and the stored counts
// straight. Main thread.
#include <cstring>

#include "platform/log.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"

void cds_du_leave_all(T_CdsDu* du)
{
    du->chat_room = 0;
    du->join_count = 0;
}

void cds_srv_room_leave(T_CdsDu* du, T_LndbNode* room, uint32_t member_id, const char* reason)
{
    (void)du;
    (void)reason;
    if (lndb_lnk_find_child(room, member_id) == nullptr) {
        ttp_os_log("Ban user not logged on mbr_id %d\n", member_id);
        return;
    }
    node_mbr_delete(g_cds_lndb, room, member_id);
    cds_plc_set_count(room, static_cast<uint16_t>(room->c_count));
    lndb_node_write(g_cds_lndb, room);
}

void cds_mbr_push_update(T_LndbNode* list, T_LndbNode* member, const T_CdsDu* du)
{
    (void)list;
    (void)member;
    (void)du;
}

void cds_du_drop_batch(T_CdsDu* du)
{
    memset(du->batch, 0, sizeof du->batch);
    du->batch_time = 0;
    du->batch_parent = 0;
}

void cds_mon_link_change(T_LndbNode* parent, const T_LndbLink* link, int32_t kind)
{
    (void)parent;
    (void)link;
    (void)kind;
}
