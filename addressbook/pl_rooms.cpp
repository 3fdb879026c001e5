// Rooms and lists: joining and leaving them (at most one chat room, any
// number of lists), what the directory confirms, reconciling the local
// joins in "Places I have joined" with the directory's own list after
// logon, the chat channels of joined lists, the room key (a calling code
// sent with every join and leave, registered with the presence service)
// and the 8 join titles that name chat channels. Main thread only.
#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/chat_calls.h"
#include "addressbook/pl_model.h"
#include "addressbook/session_calls.h"
#include "core/call_window_calls.h"
#include "core/cds/cds_client.h"
#include "core/cim/cim_requests.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"

namespace {

// Sends join and leave requests and keeps the local picture in step. A leave is applied locally as
// soon as its request is queued, while a join adds its entry when com_pl_join_new is called.
// com_pl_update_mbr_join maintains the joined folder, and com_pl_room_left undoes a join for the
// user, the directory and the sync alike. They share the joined room and place ids, the progress
// flag, the room key and the title slots in g_pl. The key must be set before a request is queued,
// because queue_join sends whatever it holds.
enum : uint32_t { kTxtComment = 65, kTxtRoom = 66 };

bool queue_join(bool join, T_TreeNd* nd)
{
    return cds_room_join_begin(join ? 1 : 0, pl_node_id(nd), pl_flags(nd), g_pl.room_key,
                               join ? ass(kTxtComment) : "", tree_id(nd)) != 0;
}

// The joined chat room's connections end and call control leaves it.
void drop_room_connections(uint32_t node_id)
{
    com_user_room_leave(node_id);
    CC_com_room_leave();
}

// The entry of a joined node: the Places page or an ancestor with the
// node id, else under the page or ancestor with the place id (found
// depth-first or made in kind order).
T_TreeNd* get_node(uint32_t place_id, const T_CdsPlc* plc)
{
    // Tried from cheapest to dearest: the path of the shown page, then a search below the place,
    // then a new entry. When neither the node nor its place is on the path there is nowhere to put
    // one, and the answer is null.
    if (T_TreeNd* nd = com_pl_node_find_id_parent(pl_page(), plc->node_id, nullptr)) return nd;
    T_TreeNd* place = place_id != 0 ? com_pl_node_find_id_parent(pl_page(), place_id, nullptr) : nullptr;
    if (place == nullptr) return nullptr;
    if (T_TreeNd* nd = com_pl_node_find_id(place, plc->node_id)) return nd;
    return com_pl_insert_node_sort(place, plc);
}

// The controls at the top of a page, after which members go.
T_TreeNd* last_control(T_TreeNd* page)
{
    T_TreeNd* last = nullptr;
    for (T_TreeNd* c = tree_next_child(page, nullptr); c != nullptr && pl_is_control(c); c = c->next) last = c;
    return last;
}

// The rooms and lists of the directory's join list (places with their
// parts below them) that are not joined here: a persistent list is taken
// over, anything else is left on the server.
void take_over_or_leave(T_TreeNd* folder, T_TreeNd* joined)
{
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next) {
        if (pl_is_member(c)) continue;
        if (!pl_is_room_or_list(c)) {
            // Anything that is neither room nor list is treated as a place, and its parts are
            // examined in turn.
            take_over_or_leave(c, joined);
            continue;
        }
        // Already joined on both sides, so nothing is left to reconcile.
        if (com_pl_find_joined_node(joined, pl_node_id(c)) != nullptr) continue;
        if ((pl_flags(c) & (kPnf_Persistent | kPnf_List)) == (kPnf_Persistent | kPnf_List)) {
            ttp_os_log("Update persistent join\n");
            com_pl_update_mbr_join(c, true);
            com_pl_add_chat_channel(c);
        } else {
            ttp_os_log("Join sync leave server join node_id %d\n", pl_node_id(c));
            // The key is renewed first, so the leave that follows carries the new one.
            com_pl_reset_pin(true);
            if (queue_join(false, c)) g_pl.join_in_progress = 1;
        }
    }
}

}  // namespace

// ---- Room key ----

void com_pl_reset_pin(bool force)
{
    // A nonzero first byte marks the key as set; without force, a key already there is kept.
    if (!force && g_pl.room_key[0] != 0) return;
    ttp_os_log("com_pl_reset_pin\n");
    uint8_t draw[16];
    sec_random_16(draw);
    // Keeps the first byte from being 0, which would read as no key: 0x00 becomes 0x01 and 0x4A
    // becomes 0x4B.
    draw[0] |= 1;
    // The new key replaces the old one only when its registration could be started; otherwise the
    // old key stays in use.
    if (cim_set_cds_pin_begin(draw)) memcpy(g_pl.room_key, draw, sizeof g_pl.room_key);
    // The local copy is wiped on both outcomes, so the key does not linger on the stack.
    sec_wipe(draw, sizeof draw);
}

// ---- Join and leave ----

void com_pl_ctrl_join(T_TreeNd* nd)
{
    if (nd == nullptr) return;
    com_pl_join_title_new(nd);
    const uint32_t place_id = com_pl_nd_place_id(nd);
    // Without force, joins reuse the current key; only leaves make a new one.
    com_pl_reset_pin(false);
    // If the request cannot be queued, the progress flag and the joined ids stay as they were.
    if (!queue_join(true, nd)) return;
    g_pl.join_in_progress = 1;
    if (pl_flags(nd) & kPnf_Room) {
        // Set ahead of the directory's answer; com_pl_room_join_complete takes it back on failure.
        // Lists are not recorded here because several can be joined at once.
        g_pl.joined_room_id = pl_node_id(nd);
        g_pl.joined_place_id = place_id;
        av_UI_ChatUpdatePublicStatus();
    }
}

void com_pl_ctrl_leave(T_TreeNd* nd)
{
    if (nd == nullptr) return;
    com_pl_reset_pin(true);
    if (!queue_join(false, nd)) return;
    g_pl.join_in_progress = 1;
    com_pl_room_left(pl_node_id(nd));
}

void com_pl_room_leave()
{
    T_TreeNd* page = pl_page();
    // The shown page is preferred when it is the joined room; from any other page, the controls
    // page included, the room is taken from the joined folder.
    T_TreeNd* room = page != nullptr && !pl_is_ctrls_page(page) && g_pl.joined_room_id != 0 &&
                             pl_node_id(page) == g_pl.joined_room_id
                         ? page
                         : com_pl_find_joined_room(pl_nd(g_pl.joined));
    if (room != nullptr) com_pl_ctrl_leave(room);
}

void com_pl_room_left(uint32_t node_id)
{
    com_pl_join_title_delete(node_id);
    const int32_t tab = av_UI_ChatOutputFromNodeID(node_id);
    // Tab 0 is never deleted, and a negative number means the node has no tab.
    if (tab > 0) av_UI_ChatOutputDelete(tab);
    T_TreeNd* joined = com_pl_find_joined_node(pl_nd(g_pl.joined), node_id);
    // A second call for the same node ends here, so a leave made locally and then reported by the
    // directory is not counted twice.
    if (joined == nullptr) return;
    if (pl_flags(joined) & kPnf_Room) {
        // Cleared before the public status is updated, so that the update already sees no joined
        // room.
        g_pl.joined_room_id = g_pl.joined_place_id = 0;
        drop_room_connections(node_id);
        av_UI_ChatUpdatePublicStatus();
    }
    // Deletes the chain that the joined entry belongs to, so that pointer must not be used after
    // this call.
    com_pl_update_mbr_join(joined, false);
    bool via_ctrls = false;
    T_TreeNd* shown = com_pl_node_find_id_parent(pl_page(), node_id, &via_ctrls);
    if (shown == nullptr) return;
    // The entry on the shown path is separate from the copy in the joined folder, so its count is
    // lowered here.
    com_pl_update_mbr_count(shown, -1);
    tree_delete_temp_children(shown, true);
    // The controls page was standing for this room, so it must no longer point to it.
    if (via_ctrls) g_pl.controlled = 0;
    T_TreeNd* holder = com_pl_shortcut_parent(shown);
    if (holder == nullptr) return;
    if (pl_tab_shown()) com_ab_room_left(holder);
    else com_ab_set_current_place(holder);
}

void com_pl_leave_all()
{
    T_TreeNd* joined = pl_nd(g_pl.joined);
    // Leaving removes the chain from the folder: take the next one first.
    for (T_TreeNd* c = tree_next_child(joined, nullptr); c != nullptr;) {
        T_TreeNd* next = c->next;
        T_TreeNd* end = com_pl_shortcut_child(c);
        // Only joins: the page's own Trash and controls lie here too while
        // it is shown.
        if (end != nullptr && !pl_is_member(end) && !pl_is_control(end) && !(pl_class(end) & kPlc_Trash)) {
            ttp_os_log("com_pl_leave_all node_id %d\n", pl_node_id(end));
            // An entry whose request cannot be queued stays joined locally, and the loop goes on
            // to the next.
            if (queue_join(false, end)) {
                g_pl.join_in_progress = 1;
                com_pl_room_left(pl_node_id(end));
            }
        }
        c = next;
    }
    // Renewed once after the loop, even when nothing was joined; the leaves above all went out
    // with the previous key.
    com_pl_reset_pin(true);
}

void com_pl_room_join_complete(uint32_t tree_id, int32_t success)
{
    pl_observe("com_pl_room_join_complete", {tree_id, success});
    // Cleared on success and failure alike, as the request is over either way.
    g_pl.join_in_progress = 0;
    T_TreeNd* nd = pl_nd(tree_id);
    // Rolls back only when the failed entry is still the recorded room; a late failure for room 12
    // does not disturb room 15 joined since.
    if (!success && nd != nullptr && (pl_flags(nd) & kPnf_Room) && pl_node_id(nd) == g_pl.joined_room_id)
        g_pl.joined_room_id = g_pl.joined_place_id = 0;
}

T_PlEntry* com_pl_join_new(uint32_t place_id, const T_CdsPlc* plc, T_PlEntry** previous_mbr)
{
    if (previous_mbr) *previous_mbr = nullptr;
    if (plc == nullptr) return nullptr;
    const bool room = (plc->flags & kPnf_Room) != 0;
    // Only another room is left first: with 12 joined, a join of 15 leaves 12, while a repeated
    // join of 12 goes straight on.
    if (room && g_pl.joined_room_id != 0 && g_pl.joined_room_id != plc->node_id) {
        ttp_os_log("Joining new room, leave previous %d\n", g_pl.joined_room_id);
        if (T_TreeNd* old = com_pl_find_joined_node(pl_nd(g_pl.joined), g_pl.joined_room_id))
            com_pl_update_mbr_join(old, false);
        drop_room_connections(g_pl.joined_room_id);
    }
    T_TreeNd* nd = get_node(place_id, plc);
    if (nd != nullptr) {
        com_pl_update_mbr_join(nd, true);
        // Old members and controls go before the fresh controls are put in; the last control is
        // then handed out as the point after which members follow.
        tree_delete_temp_children(nd, true);
        T_TreeNd* after = com_pl_insert_vis_ctrls(nd, nullptr);
        if (previous_mbr) *previous_mbr = after;
    } else {
        ttp_os_log("Could not find/create joined nd!");
        T_TreeNd* joined = pl_nd(g_pl.joined);
        // With no entry to copy from, a shortcut is made directly in the joined folder, so the
        // join can still be seen and left.
        if (joined != nullptr && com_pl_find_joined_node(joined, plc->node_id) == nullptr)
            if (T_TreeNd* e = com_pl_insert_node(0, joined, nullptr, plc, kPlr_Shortcut)) com_pl_update_mbr_count(e, 1);
    }
    if (room) {
        // One byte longer than the name field and zeroed, so a name that fills the field is still
        // terminated after the memcpy.
        char name[kPleNameSize + 1] = {};
        memcpy(name, plc->name, kPleNameSize);
        CC_com_room_join(name);
        g_pl.joined_room_id = plc->node_id;
        g_pl.joined_place_id = place_id;
    }
    return nd;
}

T_PlEntry* com_pl_join_update(uint32_t node_id, uint32_t previous_mbr_id, T_PlEntry** previous_mbr)
{
    if (previous_mbr) *previous_mbr = nullptr;
    T_TreeNd* page = com_pl_node_find_id_parent(pl_page(), node_id, nullptr);
    if (page == nullptr) return nullptr;
    T_TreeNd* after = nullptr;
    if (previous_mbr_id != 0)
        after = pl_child_if(page, [previous_mbr_id](T_TreeNd* c) {
            return pl_is_member(c) && pl_node_id(c) == previous_mbr_id;
        });
    // An unknown previous member falls back to the end of the controls, so the members start at
    // the top.
    if (after == nullptr) after = last_control(page);
    if (previous_mbr) *previous_mbr = after;
    return page;
}

void com_pl_join_sync(const void* server)
{
    T_TreeNd* list = static_cast<T_TreeNd*>(const_cast<void*>(server));
    ttp_os_log("com_pl_join_sync server = %X\n", pl_id_of(list));
    T_TreeNd* joined = pl_nd(g_pl.joined);
    if (joined == nullptr) return;
    for (T_TreeNd* c = tree_next_child(joined, nullptr); c != nullptr;) {
        // Taken before com_pl_room_left, which deletes the current chain.
        T_TreeNd* next = c->next;
        T_TreeNd* end = com_pl_shortcut_child(c);
        if (end != nullptr && !pl_is_member(end) &&
            (list == nullptr || com_pl_node_find_id(list, pl_node_id(end)) == nullptr)) {
            ttp_os_log("Join sync leave local join node_id %d %s\n", pl_node_id(end), fs8(pl_name(end)));
            com_pl_room_left(pl_node_id(end));
        }
        c = next;
    }
    if (list == nullptr) return;
    take_over_or_leave(list, joined);
    // The directory's list is needed only for the comparison, and its children are dropped once
    // both passes are done.
    tree_delete_temp_children(list, true);
}

void com_pl_add_chat_channel(T_TreeNd* nd)
{
    if (nd == nullptr) return;
    com_pl_join_title_new(nd);
    // Slot 0 counts as an existing channel here, so the test is for 0 and above.
    if (av_UI_ChatOutputFromNodeID(pl_node_id(nd)) >= 0) return;
    char title[kPleNameSize * 2] = {};
    int32_t flag = 0;
    // The flag is 0 going in, so the title comes without its subtitle. The entry's own name steps
    // in when no title slot was free or the title is blank.
    if (com_pl_join_title_find(pl_node_id(nd), &flag, title, sizeof title) < 0 || title[0] == 0)
        strncpyn(title, pl_name(nd), sizeof title);
    av_UI_ChatOutputNew(title, pl_node_id(nd), nullptr);
}

void com_pl_ctrl_call_list(uint32_t node_id) { cds_call_list_begin(node_id); }

uint32_t com_pl_room_joined() { return g_pl.joined_room_id; }
uint32_t com_pl_place_joined() { return g_pl.joined_place_id; }

// ---- Join titles ----

void com_pl_join_title_new(T_TreeNd* nd)
{
    if (nd == nullptr) return;
    char title[kPleNameSize], subtitle[kPleNameSize] = {};
    strncpyn(title, pl_name(nd), sizeof title);
    T_TreeNd* p = tree_parent_load(nd);
    // A part of a home place is titled by the place, with its own name as subtitle: part Chat in
    // place Garden can later read Garden/Chat.
    if (pl_is_part(nd) && p != nullptr && (pl_flags(p) & kPnf_Home)) {
        strncpyn(title, pl_name(p), sizeof title);
        strncpyn(subtitle, pl_name(nd), sizeof subtitle);
    }
    if ((pl_flags(nd) & kPnf_Home) || (p != nullptr && pl_is_part(nd) && (pl_flags(p) & kPnf_Home)))
        com_pl_strip_pin(title);
    const uint32_t id = pl_node_id(nd);
    int32_t slot = com_pl_join_title_find(id, nullptr, nullptr, 0);
    // A slot the node already has is reused first, so joining again does not take a second one;
    // free slots are those with node id 0.
    if (slot < 0) slot = com_pl_join_title_find(0, nullptr, nullptr, 0);
    if (slot < 0) {
        ttp_os_log("Could not create join title!\n");
        return;
    }
    T_PlJoinTitle& t = g_pl.titles[slot];
    t.node_id = id;
    t.room = (pl_flags(nd) & kPnf_Room) ? 1 : 0;
    t.time = com_local_time();
    strncpyn(t.title, title, sizeof t.title);
    strncpyn(t.subtitle, subtitle, sizeof t.subtitle);
    ttp_os_log("New join title node_id %d title %s\n", id, fs8(title));
}

uint32_t com_pl_join_title_time(uint32_t node_id, uint32_t time)
{
    int32_t slot = com_pl_join_title_find(node_id, nullptr, nullptr, 0);
    // Id 0 would match a free slot, so it is turned away here.
    if (slot < 0 || node_id == 0) return 0;
    const uint32_t old = g_pl.titles[slot].time;
    // A time of 0 only reads; any other value replaces the stored time, and the earlier one is
    // still returned.
    if (time != 0) g_pl.titles[slot].time = time;
    return old;
}

int32_t com_pl_join_title_find(uint32_t node_id, int32_t* flag, char* text, int32_t size)
{
    for (int32_t i = 0; i < kPlJoinTitles; i++) {
        const T_PlJoinTitle& t = g_pl.titles[i];
        if (t.node_id != node_id) continue;
        if (text != nullptr && size > 0) {
            strncpyn(text, t.title, size);
            // The flag works both ways: nonzero on entry asks for the subtitle, and on return it
            // says whether the node is a room. It has to be read here before it is overwritten
            // below.
            if (flag != nullptr && *flag != 0 && t.subtitle[0] != 0) {
                strncatn(text, "/", size);
                strncatn(text, t.subtitle, size);
            }
        }
        if (flag != nullptr) *flag = t.room;
        return i;
    }
    if (text != nullptr && size > 0) text[0] = 0;
    return -1;
}

void com_pl_join_title_delete(uint32_t node_id)
{
    if (node_id == 0) return;
    int32_t slot = com_pl_join_title_find(node_id, nullptr, nullptr, 0);
    // Zeroing the slot also sets its node id to 0, which is what makes it free again.
    if (slot >= 0) memset(&g_pl.titles[slot], 0, sizeof g_pl.titles[slot]);
}

bool com_pl_join_title_room(bool with_subtitle, char* text, int32_t size)
{
    if (g_pl.joined_room_id == 0) return false;
    int32_t flag = with_subtitle ? 1 : 0;
    // A joined room without a title slot still gets a general text, so true always comes with
    // something to show.
    if (com_pl_join_title_find(g_pl.joined_room_id, &flag, text, size) < 0) strncpyn(text, ass(kTxtRoom), size);
    return true;
}
