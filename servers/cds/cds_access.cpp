// Who may do what in the place directory: owners, moderators and members,
// the lookup of a place's fixed parts, the ban test over a place's own ban
// list and the ban lists linked into it, and the requests that ban (40),
// name moderators (41) and share ban lists (43). Main thread.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/cds/cds_bodies.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "servers/cds/cds_ban.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"

namespace {

// Durations above 900 are worded as a ban, those up to 900 as a removal. A ban that cannot be
// stored is set to exactly this value.
constexpr uint32_t kDurationRemove = 900;
constexpr uint32_t kLinkType = 0x7;

// Resolves a part, such as a list or room inside a place, to its first parent; other nodes and
// null come back unchanged. It climbs one step only.
T_LndbNode* place_of(T_LndbNode* node)
{
    if (node != nullptr && (node->flags & kNfPart)) return lndb_node_first_parent(g_cds_lndb, node);
    return node;
}

T_LndbNode* place_by_id(uint32_t id) { return id ? lndb_node_select(g_cds_ndb_plc, id, true) : nullptr; }

uint32_t node_class(const T_LndbNode* n) { return n->flags & kNfClassMask; }

// Walks the place's links to places and gives each child to fn until fn says stop.
template <class Fn>
void walk_parts(T_LndbNode* place, Fn fn)
{
    // The guard can end the walk before the chain does. The next link is read after fn returns, so
    // fn must not delete the link it is given.
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds parts", place);
    for (T_LndbLink* l = place->c_first; l != nullptr && lndb_guard_step(&g); l = l->c_next) {
        if ((l->flags & kLinkType) != kLndbPlace) continue;
        if (!fn(l)) return;
    }
}

// Copies the number of child links into the place's stored count and writes the node. Callers run
// it after adding or deleting members, or the stored count would go stale.
void count_children(T_LndbNode* list)
{
    cds_plc_set_count(list, static_cast<uint16_t>(list->c_count));
    lndb_node_write(g_cds_lndb, list);
}

}  // namespace

int32_t cds_srv_du_is_owner(const T_CdsDu* du, T_LndbNode* node, bool lenient)
{
    if (du == nullptr || node == nullptr) return 0;
    // A lenient call accepts the level alone, before the node's type or owner is looked at. Strict
    // calls pass only the recorded owner.
    if (lenient && du->level >= kCdsLevelModerator) return 1;
    if ((node->flags & kNfTypeMask) == kLndbText) node = lndb_node_first_parent(g_cds_lndb, node);
    if (node == nullptr || (node->flags & kNfTypeMask) != kLndbPlace) return 0;
    const uint32_t owner = cds_plc_owner(node);
    // Owner 0 means the place has none. Without that test a user whose mbr_id is 0 would match
    // every unowned place.
    return owner != 0 && owner == du->mbr_id ? 1 : 0;
}

// True for the owner, for users of moderator level and up, and for members linked under the
// place's moderator list. A place without such a list has only the first two.
int32_t cds_du_is_moderator(T_LndbNode* place, const T_CdsDu* du)
{
    if (du == nullptr || place == nullptr) return 0;
    if (cds_srv_du_is_owner(du, place, true)) return 1;
    T_LndbNode* mods = cds_mod_list(place);
    return mods != nullptr && du->mbr_id != 0 && lndb_lnk_find_child(mods, du->mbr_id) != nullptr ? 1 : 0;
}

// Searches upwards from the member through its parent links, not down through the place. Only
// parents whose flags share a bit with mask count, and a parent that cannot be loaded ends the
// search with 0.
int32_t cds_id_is_member(uint32_t id, uint32_t mask, uint32_t member_id)
{
    T_LndbNode* m = member_id ? lndb_node_select(g_cds_ndb_mbr, member_id, true) : nullptr;
    if (m == nullptr) return 0;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_id_is_member", m);
    for (T_LndbLink* l = m->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next) {
        T_LndbNode* parent = lndb_lnk_p_node(g_cds_lndb, l);
        if (parent == nullptr) return 0;
        if (!(parent->flags & mask)) continue;
        if (parent->id == id) return 1;
        // Membership in a part counts for the place holding it: a member linked under a list whose
        // first parent is place 50 is a member of 50.
        if ((parent->flags & kNfPart) && lndb_node_first_parent_id(g_cds_lndb, parent) == id) return 1;
    }
    return 0;
}

T_LndbNode* cds_ban_list(T_LndbNode* node, T_LndbNode** ban_links)
{
    if (ban_links) *ban_links = nullptr;
    T_LndbNode* place = place_of(node);
    if (place == nullptr) return nullptr;
    T_LndbNode* ban = nullptr;
    walk_parts(place, [&](T_LndbLink* l) {
        // The link's own flags sort out unrelated children before any node is loaded; the class of
        // the loaded child then decides.
        if ((l->flags & kNfListKind) != kNfBanList && !(l->flags & 0x400)) return true;
        T_LndbNode* child = lndb_lnk_c_node(g_cds_lndb, l);
        if (child == nullptr) return true;
        if (node_class(child) == kClassBanList && ban == nullptr) ban = child;
        else if (node_class(child) == kClassBanLinks && ban_links && *ban_links == nullptr) *ban_links = child;
        // The walk goes on until everything asked for is found: the ban list alone when ban_links
        // is null, otherwise both. The first of each kind wins, whatever order they are linked in.
        return ban == nullptr || (ban_links != nullptr && *ban_links == nullptr);
    });
    return ban;
}

T_LndbNode* cds_mod_list(T_LndbNode* node)
{
    T_LndbNode* place = place_of(node);
    if (place == nullptr) return nullptr;
    T_LndbNode* mods = nullptr;
    walk_parts(place, [&](T_LndbLink* l) {
        if ((l->flags & kNfListKind) != 0x200) return true;
        T_LndbNode* child = lndb_lnk_c_node(g_cds_lndb, l);
        if (child != nullptr && node_class(child) == kClassModerators) mods = child;
        return mods == nullptr;
    });
    return mods;
}

// Pass class_bits without kNfPart, which is added here for the comparison. The link needs only to
// contain the bits, but the child's class must equal them: for 0x10 it must be 0x10 with kNfPart
// and nothing else.
T_LndbNode* cds_find_part(T_LndbNode* node, uint32_t class_bits)
{
    T_LndbNode* place = place_of(node);
    if (place == nullptr) return nullptr;
    T_LndbNode* part = nullptr;
    walk_parts(place, [&](T_LndbLink* l) {
        if ((l->flags & class_bits) != class_bits) return true;
        T_LndbNode* child = lndb_lnk_c_node(g_cds_lndb, l);
        if (child != nullptr && node_class(child) == (class_bits | kNfPart)) part = child;
        return part == nullptr;
    });
    return part;
}

int32_t cds_srv_is_banned(const T_CdsDu* du, T_LndbNode* place)
{
    if (du == nullptr || place == nullptr) return 0;
    // The owner test is strict on purpose of the rule: a moderator's level gives no exemption from
    // a ban, only the super level and real ownership do.
    if (du->level == kCdsLevelSuper || cds_srv_du_is_owner(du, place, false)) return 0;
    T_LndbNode* links = nullptr;
    T_LndbNode* ban = cds_ban_list(place, &links);
    // The place's own ban list is the entry point: without one, linked lists are not consulted
    // either.
    if (ban == nullptr) return 0;
    if (cds_ban_is_banned(g_cds_lndb, ban, du)) return 1;
    if (links == nullptr) return 0;
    // The ids are gathered first, so the walk over the links is finished before other nodes are
    // selected. Each list is then looked up afresh, and one that is gone or is no ban list is
    // skipped.
    std::vector<uint32_t> lists;
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds_srv_is_banned", links);
    for (T_LndbLink* l = links->c_first; l != nullptr && lndb_guard_step(&g); l = l->c_next)
        if ((l->flags & kLinkType) == kLndbPlace) lists.push_back(l->child_id);
    for (uint32_t id : lists) {
        T_LndbNode* other = place_by_id(id);
        if (other != nullptr && node_class(other) == kClassBanList && cds_ban_is_banned(g_cds_lndb, other, du)) return 1;
    }
    return 0;
}

void cds_srv_leave_all_mod(uint32_t member_id)
{
    T_LndbNode* m = member_id ? lndb_node_select(g_cds_ndb_mbr, member_id, true) : nullptr;
    if (m == nullptr) return;
    // Only ids are collected in this walk, because the second loop deletes the member's links, the
    // very chain being followed here.
    std::vector<uint32_t> lists;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_srv_leave_all_mod", m);
    for (T_LndbLink* l = m->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next) {
        T_LndbNode* parent = lndb_lnk_p_node(g_cds_lndb, l);
        if (parent != nullptr && (parent->flags & kNfListKind) == 0x200) lists.push_back(parent->id);
    }
    for (uint32_t id : lists) {
        T_LndbNode* list = place_by_id(id);
        if (list == nullptr) continue;
        node_mbr_delete(g_cds_lndb, list, member_id);
        count_children(list);
    }
}

// ---- Requests ----

CDS_HANDLER(cds_srv_proc_ban_user)
{
    uint32_t node_id = 0, mbr_id = 0, duration = 0;
    char domain[kCdsDomain] = {}, name[kCdsMbrName] = {};
    // The unpacker returns the position it reached; one beyond end means the body was too short
    // for its fields.
    if (cds_srv_unpack_ban_user(body, end, &node_id, &mbr_id, &duration, domain, name) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    mbr_id = cds_srv_named_mbr(tc, msg, mbr_id, domain, name);
    if (mbr_id == 0) return;
    ttp_os_log("cds_srv_proc_ban_user mbr_id %d node_id %d\n", mbr_id, node_id);
    T_LndbNode* place = place_by_id(node_id);
    if (place == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    // The owner is tested first, so nobody can ban the owner, whatever their level. The same test
    // covers requests that lift a ban.
    if (mbr_id == cds_plc_owner(place) || !cds_du_is_moderator(place, du)) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    T_LndbNode* ban = cds_ban_list(place, nullptr);
    // A ban is stored only if the place has a ban list. A part directly under the root that
    // resolves to the root's list does not count, so that a ban from such a part is not written
    // into the root's list.
    bool store = ban != nullptr;
    if ((place->flags & kNfPart) && ban == g_cds_root_ban &&
        lndb_node_first_parent_id(g_cds_lndb, place) == kLndbRootId)
        store = false;
    // Without storage a ban shrinks to a removal: 86400 becomes 900, which is not above the limit,
    // so the reason reads "has been removed by". A duration of 0 is left alone, as it means
    // lifting.
    if (!store && duration != 0) duration = kDurationRemove;
    if (duration == 0) {
        // Lifting a ban where there is no list still answers Ok.
        if (ban != nullptr) {
            cds_ban_remove_ban(g_cds_lndb, ban, mbr_id);
            ttp_os_log("removing ban mbr_id %d node_id %d\n", mbr_id, node_id);
        }
        com_send_error(tc, msg, kCdsS_Ok);
        return;
    }
    T_LndbNode* member = lndb_node_select(g_cds_ndb_mbr, mbr_id, true);
    if (member == nullptr) {
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    // Sixteen bytes are copied into a zeroed buffer of 17, so the name is terminated even when it
    // fills its field.
    char member_name[17] = {};
    memcpy(member_name, lndb_data(member) + kMbrName, 16);
    char reason[256];
    snprintf(reason, sizeof reason, duration > kDurationRemove ? "%s has been banned by %s" : "%s has been removed by %s",
             member_name, du->user.names[0].name);
    char place_name[kLndbNameSize + 1] = {};
    memcpy(place_name, lndb_data(place) + kPlcName, kLndbNameSize);
    ttp_os_log("Ban from %s %s %d\n", fs8(place_name), fs8(reason), duration);
    const uint32_t cls = node_class(place);
    // In rooms and lists the member is also taken out at once. The leave call is made with a null
    // user when the member is not logged on, and only the online update is skipped.
    if (cls == kClassChatRoom || cls == kClassList) {
        T_CdsDu* banned = cds_mbr_du(member);
        if (banned == nullptr) ttp_os_log("Ban user not logged on mbr_id %d\n", mbr_id);
        cds_srv_room_leave(banned, place, mbr_id, reason);
        if (banned != nullptr) cds_mbr_update_online_update(banned, member, place->flags, false);
    }
    if (store && !cds_ban_add_ban(g_cds_lndb, ban, mbr_id, lndb_data(member), duration, du))
        ttp_os_log("cds_srv_proc_ban_user ban not stored mbr_id %d node_id %d\n", mbr_id, node_id);
    com_send_error(tc, msg, kCdsS_Ok);
}

CDS_HANDLER(cds_srv_proc_moderator)
{
    uint32_t node_id = 0, mbr_id = 0;
    uint8_t add = 0;
    char domain[kCdsDomain] = {}, name[kCdsMbrName] = {};
    if (cds_srv_unpack_mbr_add(body, end, &node_id, &mbr_id, &add, domain, name) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    ttp_os_log("cds_srv_proc_moderator mbr_id %d node_id %d add %d name = %s %s\n", mbr_id, node_id, add, fs8(name),
               fs8(domain));
    T_LndbNode* place = place_by_id(node_id);
    if (place == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    // Moderator-level users pass the lenient test for ordinary places, but the root's moderators
    // can be changed by the super level only.
    if (!cds_srv_du_is_owner(du, place, true) || (place->id == kLndbRootId && du->level != kCdsLevelSuper)) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    T_LndbNode* mods = cds_mod_list(place);
    if (mods == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    // The member is resolved after the permission test, so a refused caller gets the same answer
    // whether or not the name exists.
    mbr_id = cds_srv_named_mbr(tc, msg, mbr_id, domain, name);
    if (mbr_id == 0) {
        ttp_os_log("cds_srv_proc_moderator mbr_id not found\n");
        return;
    }
    if (add) {
        if (node_mbr_new(g_cds_lndb, mods, 0, mbr_id, nullptr, nullptr, nullptr) == nullptr) {
            com_send_error(tc, msg, kCdsS_StoreFailed);
            return;
        }
        ttp_os_log(place->id == kLndbRootId ? "Root moderator added mbr_id = %d\n" : "Moderator added mbr_id = %d\n",
                   mbr_id);
    } else {
        // The result is not looked at, so taking off someone who is not on the list is answered
        // with Ok.
        node_mbr_delete(g_cds_lndb, mods, mbr_id);
    }
    count_children(mods);
    com_send_error(tc, msg, kCdsS_Ok);
}

CDS_HANDLER(cds_srv_proc_lnk_to_ban)
{
    uint32_t place_id = 0, other_id = 0;
    uint8_t add = 0;
    if (cds_srv_unpack_lnk_to_ban(body, end, &place_id, &other_id, &add) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    T_LndbNode* place = place_by_id(place_id);
    if (place == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    if (!cds_srv_du_is_owner(du, place, true)) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    T_LndbNode* links = nullptr;
    // Both parts are required: linked lists are read only through a place that has its own ban
    // list.
    if (cds_ban_list(place, &links) == nullptr || links == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    T_LndbNode* other = place_by_id(other_id);
    T_LndbNode* target = nullptr;
    // The meaning of other_id depends on add. Linking names a place, or a part of one, and its ban
    // list is found from there; unlinking names the ban list node itself.
    if (add) target = other != nullptr ? cds_ban_list(other, nullptr) : nullptr;
    else if (other != nullptr && node_class(other) == kClassBanList) target = other;
    if (target == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    T_LndbLink* linked = lndb_lnk_find_child(links, target->id);
    // Repeating a request is harmless to the list: adding a linked list or removing an unlinked
    // one changes nothing and answers Ok.
    if (add && linked == nullptr) {
        T_LndbLink tmpl{};
        tmpl.flags = target->flags & kNfClassMask;
        // The link carries the name of the node the request gave, not that of the ban list it
        // points to.
        memcpy(tmpl.name, lndb_data(other) + kPlcName, kLndbNameSize - 1);
        if (lndb_node_lnk_create(g_cds_lndb, links, target, &tmpl) == nullptr) {
            com_send_error(tc, msg, kCdsS_StoreFailed);
            return;
        }
    } else if (!add && linked != nullptr) {
        lndb_lnk_remove(g_cds_lndb, linked);
        lndb_lnk_delete(g_cds_lndb, linked, true);
    }
    com_send_error(tc, msg, kCdsS_Ok);
}

// ---- Places under a key ----

void cds_du_opened(T_CdsDu* du, const T_LndbNode* place)
{
    // Places without a key are not recorded, since nothing has to be opened to reach them.
    if (du == nullptr || place == nullptr || be_get32(lndb_data(place) + kPlcKey) == 0) return;
    for (uint32_t id : du->opened)
        if (id == place->id) return;
    // The array is a ring: once it is full, the next place overwrites the oldest, which then has
    // to be opened again. After the last slot the index returns to 0.
    du->opened[du->opened_next] = place->id;
    du->opened_next = static_cast<uint8_t>((du->opened_next + 1) % std::size(du->opened));
}

namespace {

constexpr int32_t kMostLevels = 64;   // places above a node that are looked at

// The keyed place x is open to the user.
bool opens(const T_CdsDu* du, T_LndbNode* x)
{
    // Zero entries are skipped because 0 stands for an unused slot.
    for (uint32_t id : du->opened)
        if (id != 0 && id == x->id) return true;
    if (cds_du_is_moderator(x, du)) return true;   // owners and levels 2 and up too
    // For a room or list, being linked directly beneath it is enough, with no key entered in this
    // session.
    if ((x->flags & (kNfChatRoom | kNfList)) && du->mbr_id != 0 && lndb_lnk_find_child(x, du->mbr_id) != nullptr)
        return true;
    return cds_id_is_member(x->id, kCdsMemberOf, du->mbr_id) != 0;
}

}  // namespace

// Ids are handed out in sequence, so a node under a keyed place must not
// be reachable by its id alone: the user must have come through the key.
bool cds_du_sees(const T_CdsDu* du, T_LndbNode* node)
{
    if (du == nullptr) return false;
    bool keyed = false;
    T_LndbNode* x = node;
    // Climbs through first parents, looking at 64 nodes at most, the starting one included, so a
    // loop in the data cannot hang it. One open keyed place is enough: if B lies in A, both have
    // keys and only A was opened, B is noted as keyed, the climb goes on and A gives true.
    for (int32_t level = 0; x != nullptr && level < kMostLevels; level++) {
        if ((x->flags & kNfTypeMask) == kLndbPlace && be_get32(lndb_data(x) + kPlcKey) != 0) {
            if (opens(du, x)) return true;
            keyed = true;
        }
        x = lndb_node_first_parent(g_cds_lndb, x);
    }
    // Reached when no keyed place on the way was open to the user. The node is then visible only
    // if there was no keyed place at all.
    return !keyed;
}

int32_t cds_du_key_valid(const T_CdsDu* du, T_LndbNode* node, uint32_t key)
{
    if (node == nullptr) return 0;
    const uint32_t own = be_get32(lndb_data(node) + kPlcKey);
    // A node without a key accepts whatever key is sent, 0 included.
    if (own == 0 || own == key) return 1;
    // From here the key is no longer compared as a secret but read as the id of a place above the
    // node.
    if (key == 0 || !cds_node_key_valid(node, key)) return 0;
    // The key names a parent the node is linked under: it counts only when
    // the user may see that parent.
    return cds_du_sees(du, place_by_id(key)) ? 1 : 0;
}
