// Monitors: users who read a node's contents are members of its monitors
// list and hear of its changes as node updates: children linked and
// unlinked, members joining and leaving, counts (thinned at random for
// busy nodes). A monitor the user no longer needs is marked stale, gets one
// last refresh at the next change and goes. Monitor links are temporary
// (memory only). Main thread.
#include <vector>

#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"

namespace {

// Monitor links carry this bit while the user still holds them but no longer needs them; adding
// the monitor again clears it.
constexpr uint32_t kStale = 0x200000;
constexpr uint32_t kHideEmptyParts = 0x400000;
// Either bit keeps a link out of the updates sent when children are linked.
constexpr uint32_t kHidden = kLfHiddenByChild | kLfHiddenByParent;
// Exactly 25 children still means updates at once; the 26th starts batching, and only for a node
// flagged kNfList.
constexpr uint32_t kBatchedList = 25;

struct Watcher {
    uint32_t member_id;
    uint32_t flags;
};

// The monitors of a list, copied first: telling them may change the list.
std::vector<Watcher> watchers(T_LndbNode* monitors)
{
    std::vector<Watcher> out;
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds monitors", monitors);
    for (T_LndbLink* l = monitors->c_first; l != nullptr && lndb_guard_step(&g); l = l->c_next)
        if ((l->flags & kNfTypeMask) == kLndbMember) out.push_back({l->child_id, l->flags});
    return out;
}

// Gives null for id 0 and for a member that cannot be found, so callers test the result before
// sending.
T_CdsDu* du_of(uint32_t member_id)
{
    T_LndbNode* m = member_id ? lndb_node_select(g_cds_ndb_mbr, member_id, true) : nullptr;
    return m != nullptr ? cds_mbr_du(m) : nullptr;
}

void drop(T_LndbNode* monitors, uint32_t member_id) { node_mbr_delete(g_cds_lndb, monitors, member_id); }

// Set is applied before clear, so a bit named in both ends up cleared. The link is written only
// when its flags really change.
void set_link_flags(T_LndbLink* l, uint32_t set, uint32_t clear)
{
    const uint32_t flags = (l->flags | set) & ~clear;
    if (flags == l->flags) return;
    l->flags = flags;
    lndb_lnk_write(g_cds_lndb, l);
}

bool is_monitor_link(const T_LndbLink* l) { return (l->flags & kLfMonitors) != 0; }

// The place whose monitors list this is.
T_LndbNode* owner_of(T_LndbNode* monitors) { return lndb_node_first_parent(g_cds_lndb, monitors); }

void refresh(T_CdsDu* du, uint32_t node_id, uint32_t after_id)
{
    if (du != nullptr) cds_srv_request_node_update(du, node_id, after_id, kUpdRefresh, nullptr);
}

// Tells the full monitors of node's list about a member: stale ones get a
// refresh and go; the others get the update, batched for long lists.
void tell_members(T_LndbNode* node, int32_t type, uint32_t after_id, const T_CdsUpdate& u, const T_CdsDu* skip)
{
    T_LndbNode* monitors = cds_mon_list(node);
    if (monitors == nullptr) return;
    const bool batched = (node->flags & kNfList) && node->c_count > kBatchedList;
    for (const Watcher& w : watchers(monitors)) {
        // Count-only monitors are passed over even when stale; cds_mon_count_notify is where they
        // are dropped.
        if (w.flags & kLfCountOnly) continue;
        T_CdsDu* du = du_of(w.member_id);
        if (w.flags & kStale) {
            // The link goes even when the user has no du; refresh then does nothing.
            drop(monitors, w.member_id);
            refresh(du, node->id, 0);
            continue;
        }
        if (du == nullptr || du == skip) continue;
        if (batched) {
            cds_srv_queue_mbr_update(du, type, node->id, after_id, &u);
        } else {
            // Sends what this user still has batched first, so that an older queued update does
            // not arrive after this newer one.
            cds_srv_queue_mbr_flush(du);
            cds_srv_request_node_update(du, node->id, after_id, type, &u);
        }
    }
}

}  // namespace

// Accepts either a place or a monitors list, which is returned as it is. Parts other than chat
// rooms and lists have none and give null, as does a place without a monitors link.
T_LndbNode* cds_mon_list(T_LndbNode* node)
{
    if (node == nullptr) return nullptr;
    if (node->flags & kNfMonitors) return node;
    if ((node->flags & kNfPart) && !(node->flags & (kNfChatRoom | kNfList))) return nullptr;
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds_mon_list", node);
    for (T_LndbLink* l = node->c_first; l != nullptr && lndb_guard_step(&g); l = l->c_next)
        if ((l->flags & kLfMonitors) && (l->flags & kNfTypeMask) == kLndbPlace)
            return lndb_node_select(g_cds_ndb_plc, l->child_id, true);
    return nullptr;
}

// Returns 1 only when the member is on the list afterwards; a removal gives 0 as well, so 0 alone
// does not mean failure.
int32_t cds_mon_monitor_add(T_LndbNode* node, uint32_t flags, uint32_t member_id, bool add)
{
    T_LndbNode* monitors = cds_mon_list(node);
    if (monitors == nullptr || member_id == 0) return 0;
    if (!add) {
        drop(monitors, member_id);
        return 0;
    }
    T_LndbNode* m = lndb_node_select(g_cds_ndb_mbr, member_id, true);
    T_LndbLink* l = m != nullptr ? lndb_lnk_find_parent(m, monitors->id) : nullptr;
    // A full monitor asking for counts stays a full monitor.
    const uint32_t kind = l != nullptr && !(l->flags & kLfCountOnly) ? 0 : flags & kLfCountOnly;
    if (node_mbr_new(g_cds_lndb, monitors, kind, member_id, nullptr, nullptr, nullptr) == nullptr) return 0;
    // Looked up again because the link may not have existed before node_mbr_new. Clearing kStale
    // matters when a user comes back to a list before its next change, which would otherwise drop
    // them.
    l = m != nullptr ? lndb_lnk_find_parent(m, monitors->id) : nullptr;
    if (l != nullptr) set_link_flags(l, 0, kStale);
    return 1;
}

// Moves the user's one full monitor to the node being read. du->monitored_list holds the id of the
// monitors list, not of the place it belongs to, and 0 means none.
void cds_mon_get_contents(T_CdsDu* du, T_LndbNode* node)
{
    T_LndbNode* m = du->mbr_id ? lndb_node_select(g_cds_ndb_mbr, du->mbr_id, true) : nullptr;
    if (m == nullptr) return;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_mon_get_contents", m);
    // Reading new contents makes all the user's count-only monitors stale; those still wanted must
    // be added again afterwards.
    for (T_LndbLink* l = m->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next)
        if (is_monitor_link(l) && (l->flags & kLfCountOnly)) set_link_flags(l, kStale, 0);
    T_LndbNode* monitors = cds_mon_list(node);
    const uint32_t id = monitors != nullptr ? monitors->id : 0;
    T_LndbLink* old = du->monitored_list ? lndb_lnk_find_parent(m, du->monitored_list) : nullptr;
    // Same list read again: the link stays, and its stale mark is taken off, which the loop above
    // may just have set. A count-only link is then asked for again as a full one.
    if (old != nullptr && du->monitored_list == id) {
        set_link_flags(old, 0, kStale);
        if (old->flags & kLfCountOnly) cds_mon_monitor_add(node, 0, du->mbr_id, true);
        return;
    }
    if (old != nullptr) {
        T_LndbNode* old_list = lndb_node_select(g_cds_ndb_plc, du->monitored_list, true);
        T_LndbNode* owner = old_list != nullptr ? owner_of(old_list) : nullptr;
        // True when the new node is a child of the place read before. That place's monitor is then
        // only marked stale, so its next change still brings the user one refresh; on a move
        // elsewhere the monitor is dropped at once.
        const bool moved_down = owner != nullptr && lndb_lnk_find_parent(node, owner->id) != nullptr;
        if ((old->flags & kLfCountOnly) || moved_down) set_link_flags(old, kStale, 0);
        else if (old_list != nullptr) drop(old_list, du->mbr_id);
    }
    // Cleared before the add, so a node without monitors or a failed add leaves no id of the old
    // list behind.
    du->monitored_list = 0;
    if (monitors != nullptr && cds_mon_monitor_add(node, 0, du->mbr_id, true)) du->monitored_list = id;
}

// A hidden link is told to nobody, so a caller that reveals a child must clear the hidden bits
// first. Here du is spared only the refresh for a stale monitor; with a live one it gets the
// update like the others.
void cds_mon_lnk_insert(const T_CdsDu* du, T_LndbNode* parent, const T_LndbLink* link)
{
    if (link == nullptr || (link->flags & kHidden)) return;
    T_LndbNode* monitors = cds_mon_list(parent);
    if (monitors == nullptr) return;
    T_LndbNode* child = lndb_lnk_c_node(g_cds_lndb, link);
    if (child == nullptr) return;
    const T_CdsUpdate u{child->id, child, link, link->flags, 0, nullptr};
    // Gives the client the sibling that the new child follows.
    const uint32_t after = lndb_node_prev_id(link);
    for (const Watcher& w : watchers(monitors)) {
        if (w.flags & kLfCountOnly) continue;
        T_CdsDu* to = du_of(w.member_id);
        if (w.flags & kStale) {
            drop(monitors, w.member_id);
            if (to != du) refresh(to, parent->id, 0);
        } else if (to != nullptr) {
            cds_srv_request_node_update(to, parent->id, after, kUpdPlace, &u);
        }
    }
}

// Needs only the child's id, since the child may already be unlinked. Here du is left out of the
// removal update but still gets the refresh if its monitor is stale.
void cds_mon_lnk_delete(const T_CdsDu* du, T_LndbNode* parent, uint32_t child_id)
{
    T_LndbNode* monitors = cds_mon_list(parent);
    if (monitors == nullptr) return;
    const T_CdsUpdate u{child_id, nullptr, nullptr, 0, 0, nullptr};
    for (const Watcher& w : watchers(monitors)) {
        if (w.flags & kLfCountOnly) continue;
        T_CdsDu* to = du_of(w.member_id);
        if (w.flags & kStale) {
            drop(monitors, w.member_id);
            refresh(to, parent->id, 0);
        } else if (to != nullptr && to != du) {
            cds_srv_request_node_update(to, parent->id, 0, kUpdPlaceGone, &u);
        }
    }
}

// Nobody is skipped, so a joining member who monitors the node hears of it too.
void cds_mon_mbr_insert(T_LndbNode* node, uint32_t previous_id, T_LndbNode* member)
{
    tell_members(node, kUpdMbr, previous_id, T_CdsUpdate{member->id, member, nullptr, 0, 0, nullptr}, nullptr);
}

void cds_mon_mbr_delete(T_LndbNode* node, uint32_t member_id, const T_CdsDu* du)
{
    tell_members(node, kUpdMbrGone, 0, T_CdsUpdate{member_id, nullptr, nullptr, 0, 0, nullptr}, du);
}

// Stale_kind picks which stale monitors end here: 0 for full ones, kLfCountOnly for count-only
// ones. A stale monitor of the other kind stays and still gets the count. With parent_id 0 the
// refresh names the node in after_id instead.
void cds_mon_count_notify(T_LndbNode* monitors, uint32_t parent_id, T_LndbNode* node, uint32_t stale_kind)
{
    const T_CdsUpdate u{node->id, node, nullptr, 0, cds_plc_count(node), nullptr};
    for (const Watcher& w : watchers(monitors)) {
        T_CdsDu* to = du_of(w.member_id);
        if ((w.flags & kStale) && (w.flags & kLfCountOnly) == stale_kind) {
            drop(monitors, w.member_id);
            refresh(to, parent_id, parent_id == 0 ? node->id : 0);
        } else if (to != nullptr) {
            cds_srv_request_node_update(to, parent_id, 0, kUpdCount, &u);
        }
    }
}

void cds_mon_count_update(T_LndbNode* node)
{
    const uint32_t c = cds_plc_count(node);
    const uint16_t r = ttp_random();
    // Up to 10 each change is sent, up to 20 about one in 4, up to 50 one in 8, above that one in
    // 16. With c = 30, r = 8 is sent since 8 & 7 is 0, but r = 4 is not; with c = 15, r = 4 would
    // be.
    const bool send = c <= 10 || (c <= 20 && (r & 3) == 0) || (c <= 50 && (r & 7) == 0) || (r & 15) == 0;
    if (!send) return;
    std::vector<uint32_t> parents;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_mon_count_update", node);
    for (T_LndbLink* l = node->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next) parents.push_back(l->parent_id);
    // The ids were gathered first, and each parent is looked up afresh, so one that can no longer
    // be found is passed over.
    for (uint32_t id : parents) {
        T_LndbNode* parent = lndb_node_select(g_cds_ndb_plc, id, true);
        T_LndbNode* monitors = parent != nullptr ? cds_mon_list(parent) : nullptr;
        if (monitors != nullptr) cds_mon_count_notify(monitors, id, node, 0);
    }
    // The node's own watchers come last, with parent_id 0 to mark the count as the node's own
    // rather than a child's.
    if (T_LndbNode* own = cds_mon_list(node)) cds_mon_count_notify(own, 0, node, kLfCountOnly);
}

void cds_mon_node_visible(T_LndbNode* node, bool visible)
{
    std::vector<uint32_t> parents;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_mon_node_visible", node);
    for (T_LndbLink* l = node->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next) parents.push_back(l->parent_id);
    for (uint32_t id : parents) {
        T_LndbNode* parent = lndb_node_select(g_cds_ndb_plc, id, true);
        // Only parents that hide empty parts show a difference; for other parents the child never
        // left the view.
        if (parent == nullptr || !(parent->flags & kHideEmptyParts) || cds_mon_list(parent) == nullptr) continue;
        if (visible) cds_mon_lnk_insert(nullptr, parent, lndb_lnk_find_child(parent, node->id));
        else cds_mon_lnk_delete(nullptr, parent, node->id);
    }
}

// Kind 1 is a removal and any other value an insertion. No du is given, so nobody is left out as
// the one who made the change.
void cds_mon_link_change(T_LndbNode* parent, const T_LndbLink* link, int32_t kind)
{
    if (parent == nullptr || link == nullptr) return;
    if (kind == 1) cds_mon_lnk_delete(nullptr, parent, link->child_id);
    else cds_mon_lnk_insert(nullptr, parent, link);
}
