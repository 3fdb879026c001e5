// What the place directory pushes while the user looks at a place (nodes
// and members added, changed or removed, counts, pages to fetch again),
// applied to the local tree only where they concern the shown page or one
// of its ancestors; and the questions the rest of the program asks about
// places: ownership and moderation, joined rooms and lists, entries by
// node id. Also the busy byte that the directory's online status carries.
// Main thread only.
#include <algorithm>
#include <cstring>

#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/pl_model.h"
#include "core/cds/cds_client.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/timebase.h"

namespace {

// Translates the ids in a push into entries on the path from the shown page to the root, then
// updates, inserts or deletes there and adjusts the member counts. A push whose parent is not on
// that path is dropped, apart from the user's own removal from a room, which goes to
// com_pl_room_left. Lookups by id share two searches, one walking up through the parents and one
// going down depth-first. The busy byte merges two sources kept in g_pl, and a change is sent on
// only while a call queue list is joined.
bool is_entry(T_TreeNd* nd) { return !pl_is_local(nd) && !pl_is_member(nd) && !pl_is_control(nd); }
// Both bits must be set; a list without the queue flag, or the flag without a list, does not
// count.
bool is_call_queue(T_TreeNd* nd) { return (pl_flags(nd) & (kPnf_CallQueue | kPnf_List)) == (kPnf_CallQueue | kPnf_List); }

// Walks up from the Places page (the controls page standing for its
// controlled entry) and answers the first entry keep accepts.
template <class Keep>
T_TreeNd* walk_up(T_TreeNd* page, bool* via_ctrls, Keep keep)
{
    if (via_ctrls) *via_ctrls = false;
    if (pl_is_ctrls_page(page)) {
        // The controls page is swapped for the entry it controls before the walk, and the flag
        // says so even when the walk then finds nothing.
        page = pl_nd(g_pl.controlled);
        if (via_ctrls) *via_ctrls = true;
    }
    // The walk starts with the page itself, so the page can be its own match.
    for (T_TreeNd* nd = page; nd != nullptr; nd = tree_parent_load(nd))
        if (keep(nd)) return nd;
    return nullptr;
}

// Tests each child before its descendants and returns the first hit; the folder itself is not
// tested. Controls are skipped together with whatever lies below them. The match is a plain
// function pointer, so a lambda passed here cannot capture and gets its id or flags through value.
T_TreeNd* find_depth_first(T_TreeNd* folder, bool (*match)(T_TreeNd*, uint32_t), uint32_t value)
{
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next) {
        if (pl_is_control(c)) continue;
        if (match(c, value)) return c;
        if (T_TreeNd* hit = find_depth_first(c, match, value)) return hit;
    }
    return nullptr;
}

// The local folder holding a shortcut whose chain ends in the node id
// (depth-first through local folders, the trash left out); that chain's
// end in *end.
T_TreeNd* find_id_local(T_TreeNd* folder, uint32_t node_id, T_TreeNd** end)
{
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next) {
        if (pl_is_member(c) || pl_is_control(c)) continue;
        // A shortcut is judged by the end of its chain alone and is not searched as a folder.
        if (pl_role(c) & kPlr_Shortcut) {
            T_TreeNd* e = com_pl_shortcut_child(c);
            if (e != nullptr && !pl_is_member(e) && !pl_is_control(e) && pl_node_id(e) == node_id) {
                *end = e;
                // The answer is the folder being scanned, not the shortcut in it; the caller gets
                // the entry through the end pointer.
                return folder;
            }
        } else if (pl_is_local(c) && !(pl_class(c) & kPlc_Trash)) {
            if (T_TreeNd* f = find_id_local(c, node_id, end)) return f;
        }
    }
    return nullptr;
}

// The page a push for parent_id concerns, the existing entry with node_id
// and the entry with previous_id on it. Parent 0 names the local
// shortcuts that end in the node.
T_TreeNd* nodes_from_id(uint32_t parent_id, uint32_t previous_id, uint32_t node_id, T_TreeNd** prev,
                        T_TreeNd** existing)
{
    *prev = *existing = nullptr;
    // The local search yields no previous entry, so prev stays null on this path.
    if (parent_id == 0) return node_id != 0 ? find_id_local(pl_root(), node_id, existing) : nullptr;
    T_TreeNd* page = com_pl_node_find_id_parent(pl_page(), parent_id, nullptr);
    if (page == nullptr) return nullptr;
    // With neither id given the caller wants only the page, and the scan of its children is
    // skipped.
    if (node_id == 0 && previous_id == 0) return page;
    for (T_TreeNd* c = tree_next_child(page, nullptr); c != nullptr; c = c->next) {
        // Members and controls are passed over, so one that happens to carry the same number is
        // not taken for the node.
        if (!is_entry(c)) continue;
        if (node_id != 0 && *existing == nullptr && pl_node_id(c) == node_id) *existing = c;
        if (previous_id != 0 && *prev == nullptr && pl_node_id(c) == previous_id) *prev = c;
        // Stops once everything asked for is found: with node_id 7 and previous_id 0 the scan ends
        // at entry 7.
        if ((node_id == 0 || *existing) && (previous_id == 0 || *prev)) break;
    }
    return page;
}

// The last control at the top of a page, after which new members go.
T_TreeNd* after_controls(T_TreeNd* page)
{
    T_TreeNd* last = nullptr;
    // Only the unbroken run of controls at the top counts; a page that begins with something else
    // gives null.
    for (T_TreeNd* c = tree_next_child(page, nullptr); c != nullptr && pl_is_control(c); c = c->next) last = c;
    return last;
}

void send_status() { cds_set_online_status_begin(); }

}  // namespace

// ---- Ownership and moderation ----

T_TreeNd* com_pl_nd_place(T_TreeNd* nd)
{
    if (nd == nullptr) return nullptr;
    // A member lies two levels below its place, with the room or list between them, so it takes
    // two steps up where a part takes one.
    if (pl_is_member(nd)) return tree_parent_load(tree_parent_load(nd));
    if (pl_is_part(nd)) return tree_parent_load(nd);
    return nd;
}

uint32_t com_pl_nd_place_id(T_TreeNd* nd)
{
    T_TreeNd* place = com_pl_nd_place(nd);
    return place != nullptr ? pl_node_id(place) : 0;
}

bool com_pl_is_nd_owner(T_TreeNd* nd)
{
    // Role 3 is tested before the node is looked at, so it answers true even for a null node.
    if (g_pl.role == 3) return true;
    T_TreeNd* place = com_pl_nd_place(nd);
    // A home id of 0 means none is known; without this test a place with id 0 would match it.
    return place != nullptr && g_pl.home_id != 0 && pl_node_id(place) == g_pl.home_id;
}

bool com_pl_is_nd_moderator(T_TreeNd* nd)
{
    T_TreeNd* place = com_pl_nd_place(nd);
    if (place == nullptr) return false;
    // A nonzero role is enough on its own unless the place has the no-join flag; otherwise the
    // place must be the user's home or stand in the moderated folder.
    if (g_pl.role == 0 || (pl_flags(place) & kPnf_NoJoin)) return com_pl_is_id_moderator(pl_node_id(place), nullptr, 0);
    return true;
}

bool com_pl_is_id_moderator(uint32_t node_id, char* name, int32_t size)
{
    if (node_id == 0 || g_ab.guest) return false;
    T_TreeNd* found = nullptr;
    T_TreeNd* home = pl_nd(g_pl.home);
    if (home != nullptr && g_pl.home_id == node_id) {
        found = home;
    } else {
        // Only direct children of the moderated folder are compared, and only when the node is not
        // the home place.
        found = pl_child_if(pl_nd(g_pl.moderated), [node_id](T_TreeNd* c) { return pl_node_id(c) == node_id; });
        ttp_os_log(found ? "com_pl_is_id_moderator found\n" : "com_pl_is_id_moderator not found\n");
    }
    if (found == nullptr) return false;
    // The name is written only for a node that was found, so on false the caller's buffer keeps
    // its old content.
    if (name != nullptr && size > 0) {
        strncpyn(name, pl_name(found), size);
        com_pl_strip_pin(name);
    }
    return true;
}

// Mode 1 accepts the home place itself. Otherwise the parent must carry the home id: mode 0 wants
// a parent that is not a part, so the entry lies directly in the home place, and the other modes
// want the part that holds the links to me.
bool com_pl_is_my_link(T_TreeNd* nd, int32_t mode)
{
    if (nd == nullptr || pl_is_part(nd)) return false;
    if (mode == 1 && g_pl.home_id != 0 && pl_node_id(nd) == g_pl.home_id) return true;
    T_TreeNd* p = tree_parent_load(nd);
    if (p == nullptr || g_pl.home_id == 0 || pl_node_id(p) != g_pl.home_id) return false;
    if (mode == 0) return !pl_is_part(p);
    return (pl_flags(p) & kPnf_PartKind) == kPart_LinksToMe;
}

// ---- Joined rooms and lists ----

T_TreeNd* com_pl_node_find_id(T_TreeNd* folder, uint32_t node_id)
{
    if (folder == nullptr) return nullptr;
    return find_depth_first(folder, [](T_TreeNd* c, uint32_t id) { return pl_node_id(c) == id; }, node_id);
}

T_TreeNd* com_pl_node_find_flags(T_TreeNd* folder, uint32_t flags)
{
    if (folder == nullptr) return nullptr;
    // Every requested bit must be set, though others may be too. A request for flags 0 would match
    // the first child that is not a control.
    return find_depth_first(folder, [](T_TreeNd* c, uint32_t f) { return (pl_flags(c) & f) == f; }, flags);
}

T_TreeNd* com_pl_find_joined_node(T_TreeNd* folder, uint32_t node_id)
{
    T_TreeNd* nd = com_pl_node_find_id(folder, node_id);
    // Only the first entry with this id is examined; if it is a member or neither room nor list,
    // the answer is null.
    return nd != nullptr && !pl_is_member(nd) && pl_is_room_or_list(nd) ? nd : nullptr;
}

T_TreeNd* com_pl_find_joined_room(T_TreeNd* folder)
{
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next) {
        T_TreeNd* end = com_pl_shortcut_child(c);
        // Each child is followed to the end of its shortcut chain, because the folder holds a copy
        // of the place with the room beneath it.
        if (end != nullptr && !pl_is_member(end) && !pl_is_control(end) && pl_part_kind(end) == kPart_Room) return end;
    }
    return nullptr;
}

// 0 in joined_room_id means no room, so node id 0 has to be ruled out before comparing.
int32_t com_pl_is_room_joined(uint32_t node_id) { return node_id != 0 && node_id == g_pl.joined_room_id ? 1 : 0; }

void com_pl_update_mbr_join(T_TreeNd* nd, bool join)
{
    T_TreeNd* joined = pl_nd(g_pl.joined);
    if (nd == nullptr || joined == nullptr || !pl_is_room_or_list(nd)) return;
    const bool queue = is_call_queue(nd);
    // Looked up before either branch, so joining twice or leaving twice does not change the count
    // twice.
    T_TreeNd* there = com_pl_find_joined_node(joined, pl_node_id(nd));
    if (join) {
        if (queue) {
            ttp_os_log("Join call_list\n");
            // The status goes out only on the change from no queue to one; joining a second queue
            // sends nothing.
            if (!g_pl.call_list) {
                g_pl.call_list = 1;
                send_status();
            }
        }
        if (there == nullptr) {
            com_pl_update_mbr_count(nd, 1);
            T_TreeNd* place = tree_parent_load(nd);
            // The chain is a local shortcut to the place with the room or list below it. When
            // there is no place to copy, the room or list goes straight into the folder.
            T_TreeNd* head = place != nullptr ? pl_insert_copy(joined, nullptr, place, kPlr_Shortcut | kPlr_Local) : nullptr;
            if (head != nullptr) pl_insert_copy(head, nullptr, nd, kPlr_Shortcut);
            else pl_insert_copy(joined, nullptr, nd, kPlr_Shortcut);
        }
    } else {
        if (queue) ttp_os_log("leave call_list\n");
        if (there != nullptr) {
            com_pl_update_mbr_count(nd, -1);
            T_TreeNd* head = com_pl_shortcut_root(there);
            // Deleting from the root of the chain takes the copied place away too, instead of
            // leaving it behind empty.
            com_pl_delete_nd(head != nullptr ? head : there);
        }
        // Searched again after the deletion, since another joined queue may still keep the flag at
        // 1.
        if (queue)
            g_pl.call_list = com_pl_node_find_flags(joined, kPnf_CallQueue | kPnf_List) != nullptr ? 1 : 0;
    }
    if (pl_tab_shown() && (pl_page() == joined || pl_page() == pl_root())) com_ab_load_page(pl_page());
}

// ---- Busy byte, counts and online status ----

uint8_t com_pl_get_call_busy() { return g_pl.busy; }

static void set_busy(const char* line, int32_t value)
{
    // Either source alone keeps the byte set: with connect 1 and status 1, clearing status still
    // gives 1, so nothing is logged or sent. The setters must store their own byte before calling
    // here.
    const uint8_t busy = static_cast<uint8_t>(g_pl.busy_connect | g_pl.busy_status);
    if (busy == g_pl.busy) return;
    ttp_os_log(line, value);
    g_pl.busy = busy;
    if (g_pl.call_list) send_status();
}

void com_pl_set_call_busy_connect(int32_t busy)
{
    g_pl.busy_connect = static_cast<uint8_t>(busy);
    set_busy("set_call_busy_connect %d\n", busy);
}

void com_pl_set_call_busy_status(int32_t busy)
{
    g_pl.busy_status = static_cast<uint8_t>(busy);
    set_busy("set_call_busy_status %d\n", busy);
}

// A count never wraps: a leave that finds it at 0 leaves it there.
static void add_count(T_TreeNd* nd, int32_t delta)
{
    // The sum is formed in 32 bits and clamped before it is narrowed: 65535 plus 1 stays 65535
    // instead of becoming 0.
    const int32_t n = std::clamp<int32_t>(pl_count(nd) + delta, 0, 0xFFFF);
    pl_set_count(nd, static_cast<uint16_t>(n));
}

void com_pl_update_mbr_count(T_PlEntry* nd, int32_t delta)
{
    // The entry that holds the directory's own join list is left out of the counting.
    if (nd == nullptr || (g_pl.server != 0 && tree_id(nd) == g_pl.server)) return;
    add_count(nd, delta);
    // A member of a room or list is also counted in the place above, so both numbers have to move
    // together.
    if (pl_flags(nd) & (kPnf_Room | kPnf_List)) {
        T_TreeNd* p = tree_parent_load(nd);
        if (p != nullptr) add_count(p, delta);
    }
}

void com_pl_set_online_status(int32_t online)
{
    // Sent before the page is examined, because the directory must hear of the change whichever
    // page is shown.
    send_status();
    T_TreeNd* page = pl_page();
    if (page == nullptr || (pl_flags(page) & (kPnf_Persistent | kPnf_List)) != (kPnf_Persistent | kPnf_List)) return;
    // Looks for the user's own member entry, so that the shown persistent list follows at once.
    T_TreeNd* me = pl_child_if(page, [](T_TreeNd* c) {
        return pl_is_member(c) && !pl_is_local(c) && !pl_is_control(c) && pl_node_id(c) == g_pl.mbr_id;
    });
    if (me == nullptr) return;
    if (online) ple(me)[kPleStatus] |= kPls_Online;
    else ple(me)[kPleStatus] &= static_cast<uint8_t>(~kPls_Online);
    pl_redraw(me);
}

// ---- Finding what a push concerns ----

T_TreeNd* com_pl_node_find_id_parent(T_TreeNd* page, uint32_t node_id, bool* via_ctrls)
{
    return walk_up(page, via_ctrls, [node_id](T_TreeNd* nd) { return is_entry(nd) && pl_node_id(nd) == node_id; });
}

T_TreeNd* com_pl_node_find_nd_parent(T_TreeNd* page, T_TreeNd* nd, bool* via_ctrls)
{
    if (nd == nullptr) {
        // walk_up is not reached on this path, so the flag has to be cleared here.
        if (via_ctrls) *via_ctrls = false;
        return nullptr;
    }
    // Compares entries by address, not by id, so a copy of the same node elsewhere in the tree
    // does not match.
    return tree_parent_load(walk_up(page, via_ctrls, [nd](T_TreeNd* up) { return up == nd; }));
}

// ---- Pushes ----

void com_pl_node_id_insert(uint32_t parent_id, uint32_t previous_id, const T_CdsPlc* plc)
{
    pl_observe("com_pl_node_id_insert", {parent_id, previous_id});
    if (parent_id == 0) return;
    T_TreeNd *prev, *existing;
    // Without a record the push is a removal, and previous_id names the entry to remove, which is
    // why it is passed in the node id's position.
    if (plc == nullptr) {
        T_TreeNd* page = nodes_from_id(parent_id, 0, previous_id, &prev, &existing);
        if (page != nullptr && existing != nullptr) com_pl_delete_nd(existing);
        return;
    }
    T_TreeNd* page = nodes_from_id(parent_id, previous_id, plc->node_id, &prev, &existing);
    if (page == nullptr) return;
    if (existing != nullptr) {
        // An unchanged name is updated in place and keeps its position. A changed name may sort
        // elsewhere, so the entry is deleted and inserted again after the previous one the
        // directory named.
        if (strncmp(pl_name(existing), plc->name, kPleNameSize) == 0) {
            com_pl_ple_from_node(existing, plc);
            return;
        }
        com_pl_delete_nd(existing);
    }
    com_pl_insert_node(0, page, prev, plc, 0);
}

void com_pl_node_id_update(uint32_t node_id)
{
    T_TreeNd* page = pl_page();
    // Reloads only when the node is the shown page itself, not an ancestor, and no load is already
    // running.
    if (page == nullptr || !is_entry(page) || pl_node_id(page) != node_id || !pl_tab_shown() || g_pl.load_tree_id != 0)
        return;
    g_pl.push_reload_time = ttp_os_time();
    com_ab_load_page(page);
}

void com_pl_mbr_id_insert(uint32_t parent_id, uint32_t previous_id, uint32_t mbr_id, const T_CdsMbr* mbr)
{
    pl_observe("com_pl_mbr_id_insert", {parent_id, previous_id, mbr_id});
    if (parent_id == 0) return;
    // The user's own removal needs the whole local leave, with title, chat tab and connections,
    // and not just one entry taken off the page.
    if (mbr == nullptr && previous_id == g_pl.mbr_id && g_pl.mbr_id != 0) {
        com_pl_room_left(parent_id);
        return;
    }
    T_TreeNd* page = com_pl_node_find_id_parent(pl_page(), parent_id, nullptr);
    if (page == nullptr) return;
    auto member_with = [page](uint32_t id) {
        // Id 0 stands for no member, so it gives null without a search.
        return id == 0 ? nullptr : pl_child_if(page, [id](T_TreeNd* c) { return pl_is_member(c) && pl_node_id(c) == id; });
    };
    if (mbr == nullptr) {
        // The count drops only when an entry was really there, so a repeated removal does no harm.
        if (T_TreeNd* gone = member_with(previous_id)) {
            tree_delete_nd(gone);
            com_pl_update_mbr_count(page, -1);
        }
        return;
    }
    // A member already listed is refreshed and not counted again.
    if (T_TreeNd* there = member_with(mbr_id)) {
        com_pl_ple_from_mbr(there, mbr_id, mbr, pl_flags(page));
        return;
    }
    T_TreeNd* after = member_with(previous_id);
    // If the previous member is unknown or not on the page, the new one goes first among the
    // members, right below the controls.
    if (after == nullptr) after = after_controls(page);
    // Counted only once the insertion has succeeded, so a failed one leaves the number alone.
    if (com_pl_insert_mbr(page, after, mbr_id, mbr) != nullptr) com_pl_update_mbr_count(page, 1);
}

void com_pl_update_count(uint32_t parent_id, uint32_t node_id, uint32_t count)
{
    pl_observe("com_pl_update_count", {parent_id, node_id, count});
    T_TreeNd *prev, *existing;
    if (nodes_from_id(parent_id, 0, node_id, &prev, &existing) == nullptr || existing == nullptr) return;
    pl_set_count(existing, static_cast<uint16_t>(count));
    // For a shortcut the visible row is the root of its chain, so that is what gets redrawn, not
    // the end that holds the count.
    pl_redraw((pl_role(existing) & kPlr_Shortcut) ? com_pl_shortcut_root(existing) : existing);
}

void com_pl_node_id_refresh(uint32_t parent_id, uint32_t)
{
    T_TreeNd* page = com_pl_node_find_id_parent(pl_page(), parent_id, nullptr);
    // Only marks the entry; no fetch is started here.
    if (page != nullptr) ple(page)[kPleRole] |= kPlr_Refresh;
}
