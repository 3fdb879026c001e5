// Members under lists and texts under places, as the server's request
// handlers make and remove them.
#include <cstring>

#include "platform/bytes.h"
#include "platform/log.h"
#include "servers/cds/lndb.h"

// Puts members under lists and texts under places by making or removing the link between two
// nodes. Each request selects or creates the child node first, then works on the link that joins
// it to its parent. Members are looked up by an id the caller gives and are not deleted here when
// they leave a list, while a text is created together with its link. Removing a child by id also
// deletes its node once no parent is left.
T_LndbNode* node_mbr_new(T_Lndb* lndb, T_LndbNode* list, uint32_t monitor_flag, uint32_t member_id, const char* text,
                         T_LndbNode** previous, int32_t* created)
{
    if (previous) *previous = nullptr;
    if (created) *created = 0;
    T_LndbNode* mbr = lndb_node_select(&lndb->node[kLndbMember], member_id, true);
    if (mbr == nullptr) {
        ttp_os_log("node_mbr_new lndb_node_select id %d fails\n", member_id);
        return nullptr;
    }
    T_LndbLink* link = lndb_lnk_find_parent(mbr, list->id);
    if (link) {
        // A repeated join changes just the count-only bit of the existing link, and the link is
        // written only when that bit differs.
        if ((link->flags & kLfCountOnly) != (monitor_flag & kLfCountOnly)) {
            link->flags = (link->flags & ~kLfCountOnly) | (monitor_flag & kLfCountOnly);
            lndb_lnk_write(lndb, link);
        }
        if (previous) ttp_os_log("node_mbr_new joining list already joined\n");
    } else {
        T_LndbLink tmpl{};
        memcpy(tmpl.name, lndb_data(mbr) + kMbrName, 16);
        tmpl.name[15] = 0;
        if (text) strncpy(tmpl.text, text, kLndbTextSize - 1);
        // The caller decides the count-only bit; the monitor bits are inherited from the list.
        tmpl.flags = (monitor_flag & kLfCountOnly) | (list->flags & kLfMonitors);
        link = lndb_node_lnk_create(lndb, list, mbr, &tmpl);
        if (link == nullptr) {
            ttp_os_log("lndb_error:  node_mbr_new lndb_node_lnk_create fails!\n");
            return nullptr;
        }
        if (created) *created = 1;
    }
    // This holds for a repeated join too; a member at the front of the list leaves the result
    // null.
    if (previous && link->c_prev) *previous = lndb_lnk_c_node(lndb, link->c_prev);
    return mbr;
}

int32_t node_mbr_delete(T_Lndb* lndb, T_LndbNode* list, uint32_t member_id)
{
    T_LndbNode* mbr = lndb_node_select(&lndb->node[kLndbMember], member_id, true);
    if (mbr == nullptr) {
        ttp_os_log("node_mbr_delete lndb_node_select id %d fails\n", member_id);
        return 0;
    }
    T_LndbLink* link = lndb_lnk_find_parent(mbr, list->id);
    if (link == nullptr) {
        ttp_os_log("node_mbr_delete lnk parent id %d not found \n", list->id);
        return 0;
    }
    lndb_lnk_remove(lndb, link);
    lndb_lnk_delete(lndb, link, true);
    return 1;
}

T_LndbNode* node_txt_new(T_Lndb* lndb, T_LndbNode* place, const T_LndbLink* tmpl, uint32_t flags,
                         const uint8_t* data, T_LndbLink** link)
{
    if (link) *link = nullptr;
    // The caller can set only the bits in 0x01D00000: flags of 0xFFFFFFFF give 0x01D0100B.
    T_LndbNode* txt = lndb_node_create(lndb, (flags & 0x01D00000u) | 0x100Bu, data);
    if (txt == nullptr) {
        ttp_os_log("node_txt_new db_error lndb_node_create failed\n");
        return nullptr;
    }
    T_LndbLink t = *tmpl;
    t.flags = kClassText;
    T_LndbLink* l = lndb_node_lnk_create(lndb, place, txt, &t);
    if (l == nullptr) {
        ttp_os_log("node_txt_new db_error db_error lndb_node_lnk_create failed\n");
        // Without its link the text would stay in the store with no parent to reach it, so the new
        // node is deleted again.
        lndb_node_delete(lndb, txt, true);
        return nullptr;
    }
    if (link) *link = l;
    return txt;
}

void lndb_node_lnk_delete(T_Lndb* lndb, T_LndbNode* parent, uint32_t child_id)
{
    T_LndbLink* link = lndb_lnk_find_child(parent, child_id);
    if (link == nullptr) return;
    // The type is taken now because the link is gone by the time the child is looked up.
    uint32_t type = link->flags & kNfTypeMask;
    lndb_lnk_remove(lndb, link);
    lndb_lnk_delete(lndb, link, true);
    T_LndbNode* child = lndb_node_of(lndb, type, child_id);
    // The child goes only when that was its last parent and it is not marked as kept.
    if (child && child->p_first == nullptr && !(child->flags & kNfKept)) {
        ttp_os_log("lndb_node_lnk_delete deletes child %d\n", child_id);
        lndb_node_delete(lndb, child, true);
    }
}
