// Loading place contents: directory pages are never stored, so opening a
// place asks the place directory for its contents and the reply fills the
// page with temporary entries. The request side (member counts of
// shortcuts, a node's contents, another user's home), the reply side as
// the place-directory client hands it over, the idle step that refreshes
// what is shown and shows the waiting text, link flags, and opening a
// place from outside the tab. At most one load runs at a time. Main thread.
#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/places_calls.h"
#include "addressbook/pl_model.h"
#include "addressbook/session_calls.h"
#include "addressbook/window_calls.h"
#include "core/cds/cds_client.h"
#include "core/com_life.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "platform/uname.h"
#include "platform/url_launch.h"

namespace {

enum : uint32_t { kTxtNotFound = 3, kTxtFetching = 47 };
enum : int32_t { kResultNotFound = 36 };
constexpr uint32_t kWaitingMs = 1000;
constexpr uint32_t kRootRefreshS = 60;
constexpr uint32_t kMarkedRefreshS = 4;   // fetched once more than this has passed
// Bounds the pairs on the stack, 256 words; qualifying entries past the first 128 are left out of
// the request.
constexpr int32_t kCountPairs = 128;
constexpr int32_t kPathMax = 256;

bool is_home_element(T_TreeNd* nd) { return (pl_role(nd) & kPlr_Shortcut) && (pl_flags(nd) & kPnf_Home); }

// The last entry of a chain, members and controls skipped.
T_TreeNd* chain_end(T_TreeNd* head)
{
    T_TreeNd* end = com_pl_shortcut_child(head);
    return (end != nullptr && !pl_is_member(end) && !pl_is_control(end)) ? end : nullptr;
}

}  // namespace

void pl_clear_load()
{
    g_pl.load_tree_id = 0;
    g_pl.load_start = 0;
}

// ---- Counts ----

bool com_pl_fetch_counts(T_TreeNd* page)
{
    // The help folder's page is passed over. False when no entry on the page qualified or the
    // request did not start.
    if (page == nullptr || (g_pl.help != 0 && tree_id(page) == g_pl.help)) return false;
    uint32_t pairs[2 * kCountPairs];
    int32_t n = 0;
    for (T_TreeNd* c = tree_next_child(page, nullptr); c != nullptr && n < kCountPairs; c = c->next) {
        if (!(pl_role(c) & kPlr_Shortcut) || pl_is_member(c) || pl_is_control(c)) continue;
        T_TreeNd* end = chain_end(c);
        if (end == nullptr) continue;
        const uint32_t id = pl_node_id(end);
        // A home is asked for with a key: the one from its name or, when that gives 0, the node id
        // of its parent. A Counted entry goes with key 0.
        if ((pl_flags(end) & kPnf_Home) && id != 0) {
            uint32_t key = com_pl_get_home_key(pl_name(end));
            if (key == 0) {
                T_TreeNd* p = tree_parent_load(end);
                key = p != nullptr ? pl_node_id(p) : 0;
            }
            pairs[2 * n] = id;
            pairs[2 * n + 1] = key;
            n++;
        } else if (pl_role(end) & kPlr_Counted) {
            pairs[2 * n] = id;
            pairs[2 * n + 1] = 0;
            n++;
        }
    }
    if (n == 0) return false;
    // The length is in words, not pairs: three entries make 6.
    return cds_get_node_counts_begin(pairs, 2 * n, tree_id(page)) != 0;
}

// Walks the page with the same filters as com_pl_fetch_counts and does not stop at the first
// match, so two shortcuts ending in the same node both get the count.
void com_pl_set_count(uint32_t tree_id, uint32_t node_id, uint32_t count)
{
    T_TreeNd* page = pl_nd(tree_id);
    if (page == nullptr) return;
    for (T_TreeNd* c = tree_next_child(page, nullptr); c != nullptr; c = c->next) {
        if (!(pl_role(c) & kPlr_Shortcut) || pl_is_member(c) || pl_is_control(c)) continue;
        T_TreeNd* end = chain_end(c);
        if (end == nullptr || pl_node_id(end) != node_id) continue;
        if (!(pl_flags(end) & kPnf_Home) && !(pl_role(end) & kPlr_Counted)) continue;
        pl_set_count(end, static_cast<uint16_t>(count));
        pl_redraw(c);
    }
}

// ---- Contents ----

uint32_t com_pl_query_flags(uint32_t f)
{
    // A member node's flags go unchanged: 0x31 stays 0x31. A part keeps its type and part kind and
    // loses the higher bits, so 0x801020 becomes 0x1020. Anything else asks with each kind bit
    // except kPnf_Part: a place, 0x80, becomes 0x2FF8.
    if ((f & kPnf_Type) == kPnf_MemberNode) return f;
    if (f & kPnf_Part) return f & 0x3FFF;
    return (f & kPnf_Type) | 0x2FF8;
}

// With load set, the entry becomes the one running load and its reply may change the shown page;
// without it the request runs in the background and may overlap a load. True only when a request
// went out.
bool com_pl_fetch_contents(bool load, T_TreeNd* nd, uint32_t node_id, uint32_t flags, const char* path)
{
    ttp_os_log("com_pl_fetch_contents load %d nd %x join_in_prog %d load_in_prog %d\n", load ? 1 : 0, pl_id_of(nd),
               g_pl.join_in_progress, g_pl.load_tree_id != 0 ? 1 : 0);
    if (g_pl.join_in_progress || nd == nullptr || (load && g_pl.load_tree_id != 0)) return false;
    // A local page is not asked of the directory: the counts of its shortcuts are fetched instead,
    // and no load is recorded even when load is set.
    if (pl_is_local(nd)) {
        ple(nd)[kPleRole] &= static_cast<uint8_t>(~kPlr_Refresh);
        return com_pl_fetch_counts(nd);
    }
    uint32_t key = 0;
    char stripped[kPathMax];
    if ((flags & kPnf_Type) == kPnf_MemberNode) {
        path = nullptr;
    } else {
        T_TreeNd* place = nd;
        const uint32_t kind = pl_flags(nd) & kPnf_PartKind;
        if (kind == kPart_LinksToMe || kind == kPart_Text) place = tree_parent_load(nd);
        if (place != nullptr && is_home_element(place)) {
            key = com_pl_get_home_key(pl_name(place));
            if (path != nullptr) {
                // Works on a copy, because the code is cut out in place and the caller's string is
                // const. The key has been taken from the place's name just before.
                strncpyn(stripped, path, sizeof stripped);
                com_pl_strip_pin(stripped);
                path = stripped;
            }
        }
        if (key == 0 && place != nullptr) {
            T_TreeNd* p = tree_parent_load(place);
            key = p != nullptr ? pl_node_id(p) : 0;
        }
    }
    // Cleared before the request, so that a mark set by a push while the answer is on its way
    // survives and brings another fetch.
    ple(nd)[kPleRole] &= static_cast<uint8_t>(~kPlr_Refresh);
    if (load) {
        g_pl.load_start = ttp_os_time();
        // 0 means that the waiting text has been shown, so a clock reading of 0 is stored as 1.
        if (g_pl.load_start == 0) g_pl.load_start = 1;
        g_pl.load_tree_id = tree_id(nd);
        ttp_os_log("fetch tree_id %d nd = %x\n", g_pl.load_tree_id, node_id);
    }
    if (!cds_get_node_contents_begin(tree_id(nd), node_id, com_pl_query_flags(flags), key, path)) {
        // Without this the entry would count as loading with no reply to end it, and each later
        // load would be refused above.
        if (load) pl_clear_load();
        return false;
    }
    return true;
}

// First half of a reply: empties the entry for the new contents and returns it as their parent, or
// null when the entry is gone.
T_PlEntry* com_pl_load_parent(uint32_t tree_id, uint32_t node_id, uint32_t flags, uint32_t)
{
    pl_observe("com_pl_load_parent", {tree_id, node_id});
    T_TreeNd* nd = pl_nd(tree_id);
    if (nd == nullptr) return nullptr;
    tree_delete_temp_children(nd, true);
    com_pl_close_ctrls(tree_id != g_pl.load_tree_id);
    // The old entries are gone, so the entry's count is taken back: 5 becomes a change of -5. A
    // Counted entry keeps its number.
    if (!(pl_role(nd) & kPlr_Counted)) com_pl_update_mbr_count(nd, -static_cast<int32_t>(pl_count(nd)));
    if (node_id != pl_node_id(nd) || flags != pl_flags(nd)) {
        pl_set_node_id(nd, node_id);
        // Only an entry that had no flags yet takes those of the reply; flags already known, link
        // bits included, stay as they are.
        if (pl_flags(nd) == 0) pl_set_flags(nd, flags);
        if (!(nd->id & kTreeIdTemp)) tree_update_data(nd);
    }
    return nd;
}

void com_pl_insert_text(T_PlEntry* nd, uint32_t text_id, uint32_t flags, const char* text)
{
    ttp_os_log("com_pl_insert_text id = %d\n", text_id);
    if (nd == nullptr || text == nullptr) return;
    if (g_pl.text_id != 0 && pl_node_id(nd) == g_pl.text_id) {
        g_pl.text_flags = static_cast<int16_t>(flags);
        com_ab_load_text(0, 1, text, pl_name(nd));
        return;
    }
    if (flags & 8) com_open_url(text);
    else com_ab_load_text(0, 0, text, pl_name(nd));
}

// Second half of a reply, run for loads and background fetches alike; tree_id tells which it is.
// The join and the load that belong to this reply are taken off first, so that none of the early
// returns below leaves them behind.
void com_pl_load_complete(int32_t code, uint32_t tree_id, T_PlEntry* parent, T_PlEntry* last)
{
    pl_observe("com_pl_load_complete", {code, tree_id});
    ttp_os_log("com_pl_load_complete load_tree_d %d complete_tree_id %d\n", g_pl.load_tree_id, tree_id);
    bool join = false;
    if (tree_id != 0 && tree_id == g_pl.join_tree_id) {
        g_pl.join_tree_id = 0;
        join = true;
    }
    // The entry loading now, whichever reply this is; this reply ends the
    // load when it is the load's own.
    T_TreeNd* loading = pl_nd(g_pl.load_tree_id);
    const bool own = tree_id != 0 && tree_id == g_pl.load_tree_id;
    // Must follow the lookup of loading, because this clears the id it is looked up by.
    if (own) pl_clear_load();
    T_TreeNd* nd = pl_nd(tree_id);
    if (nd != nullptr && tree_id == g_pl.join_sync) {
        g_pl.join_fetch = 0;
        com_pl_join_sync(code == 0 ? nd : nullptr);
        return;
    }
    if (nd != nullptr && tree_id == g_pl.moderated) g_pl.mod_fetch = 0;
    if (code == kResultNotFound && nd != nullptr && loading != nullptr && nd != loading) {
        ttp_os_log("com_pl_load_complete unknown node id %d\n", pl_node_id(nd));
        // The directory does not know an entry other than the loading one: its node id is
        // forgotten, and the load goes on undisturbed.
        pl_set_node_id(nd, 0);
        if (!(nd->id & kTreeIdTemp)) tree_update_data(nd);
        return;
    }
    if (code == kResultNotFound && (nd == nullptr || loading == nullptr)) return;
    if (code != 0) {
        // Each failure code gives the same text, and only for the load; a background fetch fails
        // silently.
        if (pl_tab_shown() && own) com_ab_load_text(0, 0, ass(kTxtNotFound), nullptr);
        return;
    }
    T_TreeNd* page = parent != nullptr ? parent : (own ? loading : nullptr);
    if (page == nullptr) return;
    // A background reply has already filled its entry; nothing is redrawn unless that is the shown
    // page, or the moderated folder while the root is shown.
    if (!own && page != pl_page()) {
        if (tree_id == g_pl.moderated && pl_tab_shown() && pl_page() == pl_root()) com_ab_load_page(pl_root());
        return;
    }
    if ((pl_flags(page) & kPnf_Type) != kPnf_TextNode) {
        com_pl_insert_vis_ctrls(page, last);
        if (pl_tab_shown()) com_ab_load_page(page);
        else com_ab_set_current_place(page);
    }
    if (join) com_pl_ctrl_join(page);
}

// ---- The idle step ----

int32_t com_pl_idle(int32_t value)
{
    if (g_pl.trdb == nullptr) return value;
    // Before the tab test, so that these two lists are fetched even while another tab is shown.
    if (g_pl.join_fetch == 1) com_pl_fetch_join();
    if (g_pl.mod_fetch == 1) com_pl_fetch_mod();
    if (!pl_tab_shown()) return value;
    T_TreeNd* page = pl_page();
    if (g_pl.load_tree_id != 0) {
        if (g_pl.load_start != 0 && ttp_os_time() - g_pl.load_start > kWaitingMs) {
            ttp_os_log("open pending load\n");
            g_pl.load_start = 0;
            T_TreeNd* loading = pl_nd(g_pl.load_tree_id);
            com_ab_load_text(0, 0, ass(kTxtFetching), loading != nullptr ? pl_name(loading) : nullptr);
        }
        return value;
    }
    if (page == nullptr) return value;
    const uint32_t now = com_local_time();
    if (page == pl_root()) {
        if ((pl_role(page) & kPlr_Refresh) || now - g_pl.root_refresh_time >= kRootRefreshS) {
            // Stored before the request: one that does not go out waits 60 s for the next try,
            // unless the page still carries its mark.
            g_pl.root_refresh_time = now;
            com_pl_fetch_contents(false, page, 0, 0, nullptr);
        }
        return value;
    }
    if (!(pl_role(page) & kPlr_Refresh) || pl_is_member(page) || pl_is_control(page) || pl_is_ctrls_page(page))
        return value;
    // The first step that sees the mark only notes the time, so pushes close together end in one
    // fetch. In whole seconds, a mark seen at 100 is still held at 104 and fetched at 105.
    if (g_pl.flagged_time == 0) {
        g_pl.flagged_time = now != 0 ? now : 1;
    } else if (now - g_pl.flagged_time > kMarkedRefreshS) {
        g_pl.flagged_time = 0;
        com_pl_fetch_contents(false, page, pl_node_id(page), pl_flags(page), nullptr);
    }
    return value;
}

// The state moves to 2 only when the request went out; left at 1, the next idle step tries again.
void com_pl_fetch_join()
{
    T_TreeNd* sync = pl_nd(g_pl.join_sync);
    if (sync == nullptr || g_pl.mbr_id == 0) return;
    if (cds_get_node_contents_begin(tree_id(sync), g_pl.mbr_id, 0x31, 0, nullptr)) g_pl.join_fetch = 2;
}

void com_pl_fetch_mod()
{
    T_TreeNd* mod = pl_nd(g_pl.moderated);
    if (mod == nullptr || g_pl.mbr_id == 0) return;
    if (cds_get_node_contents_begin(tree_id(mod), g_pl.mbr_id, 0x201, 0, nullptr)) g_pl.mod_fetch = 2;
}

// With the time at 0, the next idle step on the root finds the 60 s passed and asks for the counts
// at once.
void com_pl_open() { g_pl.root_refresh_time = 0; }

// ---- Opening from outside the tab ----

int32_t com_pl_open_home()
{
    T_TreeNd* home = pl_nd(g_pl.home);
    if (home == nullptr) return 0;
    com_pl_click(home, 0, 0, 0);
    return 1;
}

void com_pl_open_path(const char* path, int32_t join)
{
    if (path == nullptr) return;
    ttp_os_log("com_pl_open_path %s\n", fs8(path));
    const size_t n = strlen(path);
    // A home path ending in a slash, such as home.ann/, names no room yet: the directory is asked
    // for the home's room first.
    if (n > 0 && path[n - 1] == '/' && com_strcasepcmp(path, "home.") == 0) {
        com_pl_get_user_room(path, join);
        return;
    }
    T_TreeNd* root = pl_root();
    if (root == nullptr) return;
    const char* rest = path;
    const size_t sn = strlen(g_pl.server_name);
    // The character after the server name must end it, or srv would also match srvx/a. With the
    // name cut off, srv/a is searched for as a.
    if (sn > 0 && com_strcasepcmp(path, g_pl.server_name) == 0 && (path[sn] == '/' || path[sn] == 0))
        rest = path[sn] == '/' ? path + sn + 1 : path + sn;
    T_TreeNd* shortcut = com_pl_shortcut_find(root, g_pl.server_name, rest);
    if (shortcut == nullptr) shortcut = com_pl_insert_path(root, path, 0, 0);
    if (shortcut == nullptr) return;
    // The steps below change the page, which can drop entries, so the id is kept and the pointer
    // looked up again.
    const uint32_t id = tree_id(shortcut);
    com_ab_set_ppc(kAtPlaces, 0);
    com_pl_open();
    com_ab_dbl_click_button(kAbb_Up);
    shortcut = pl_nd(id);
    if (shortcut == nullptr) return;
    com_pl_click(shortcut, 0, 0, 0);
    // Only after the click is the load's tree id known; its reply then makes com_pl_load_complete
    // join. With join 0 an older wish is dropped.
    if (g_pl.load_tree_id != 0) g_pl.join_tree_id = join ? g_pl.load_tree_id : 0;
}

// The path is kept in g_pl until com_pl_proc_user_node gets the answer. The key is taken from the
// full path before the code is stripped from the copy that is sent.
bool com_pl_get_user_room(const char* path, int32_t join)
{
    ttp_os_log("com_pl_get_user_room %s\n", fs8(path));
    g_pl.user_room_join = join ? 1 : 0;
    strncpyn(g_pl.user_room_path, path, sizeof g_pl.user_room_path);
    const uint32_t key = com_pl_get_home_key(path);
    char request[kPathMax];
    strncpyn(request, path, sizeof request);
    com_pl_strip_pin(request);
    if (!cds_get_home_contents_begin(0, request, com_pl_query_flags(kPnf_Home), key, com_pl_proc_user_node)) {
        g_pl.user_room_path[0] = 0;
        return false;
    }
    return true;
}

bool com_pl_proc_user_node(const T_CdsPlc* plc)
{
    if (plc == nullptr) {
        g_pl.user_room_path[0] = 0;
        return false;
    }
    if ((plc->flags & kPnf_PartKind) != kPart_Room) return false;
    char name[kPleNameSize + 1] = {};
    memcpy(name, plc->name, kPleNameSize);
    ttp_os_log("Found user room %s\n", fs8(name));
    char path[sizeof g_pl.user_room_path];
    strncpyn(path, g_pl.user_room_path, sizeof path);
    strncatn(path, name, sizeof path);
    // home.ann/ and Chat make home.ann/Chat. A slash left at the end would send com_pl_open_path
    // back to com_pl_get_user_room.
    for (size_t n = strlen(path); n > 0 && path[n - 1] == '/'; n--) path[n - 1] = 0;
    g_pl.user_room_path[0] = 0;
    com_pl_open_path(path, g_pl.user_room_join);
    return true;
}

// Fills the user's call record with the room and member ids before com_open_user gets it; does
// nothing when no record is to be had.
void com_pl_open_mbr(uint32_t room_id, uint32_t mbr_id, const T_CdsMbr* mbr, int32_t connect, int32_t has_code,
                     int32_t call_list)
{
    if (mbr == nullptr) return;
    char name[sizeof mbr->name + 1] = {};
    memcpy(name, mbr->name, sizeof mbr->name);
    T_UName un{};
    com_uname_from_string_acc(&un, name, mbr->account_id);
    T_Uc* uc = uc_db_active_get(g_com_domain_default, &un);
    if (uc == nullptr) return;
    uc->place_node_id = room_id;
    uc->room_id = room_id;
    uc->mbr_id = mbr_id;
    uc->through_place = 1;
    static const uint8_t kZero[4] = {};
    const bool own_code = memcmp(uc->uid.name.pin, kZero, 4) != 0;
    if (has_code || own_code) {
        uc->room_member_identity = 1;
        memcpy(uc->room_pin, has_code ? mbr->pin : uc->uid.name.pin, 4);
    }
    uc->uid.account_id = mbr->account_id;
    uc->did.domain_id = mbr->domain_id;
    uc->uid.name_index = mbr->name_index;
    com_open_user(uc, 0, connect);
    if (call_list) uc->rollover_node_id = room_id;
}

// ---- Link flags ----

void com_pl_ctrl_show_lnk(int32_t command, T_TreeNd* nd)
{
    if (nd == nullptr || pl_nd(g_pl.home) == nullptr) return;
    T_TreeNd* p = tree_parent_load(nd);
    if (p == nullptr) return;
    uint32_t parent = pl_node_id(p), child = pl_node_id(nd);
    // Below the links part the listed entry is the one that holds the link, so parent and child
    // change sides.
    if ((pl_flags(p) & kPnf_PartKind) == kPart_LinksToMe) {
        parent = pl_node_id(nd);
        child = pl_node_id(p);
    }
    // Starts from the type bits alone, so Locked and Hidden replace each other; a command other
    // than 8, 10 and 12 clears both.
    uint32_t flags = pl_flags(nd) & kPnf_Type;
    if (command == 8) flags |= kPnf_Locked;
    if (command == 10 || command == 12) flags |= kPnf_Hidden;
    cds_set_lnk_flags_begin(tree_id(nd), parent, child, flags);
}

// The entry may be either end of the link, as com_pl_ctrl_show_lnk swaps them. One that has since
// taken another node id is left alone.
void com_pl_set_lnk_flags_complete(uint32_t tree_id, uint32_t parent_id, uint32_t child_id, uint32_t flags)
{
    if (child_id == 0) return;
    T_TreeNd* nd = pl_nd(tree_id);
    if (nd == nullptr) return;
    if (pl_node_id(nd) != parent_id && pl_node_id(nd) != child_id) return;
    // Only the top four bits come from the reply: 0x10000080 answered with 0x20000000 becomes
    // 0x20000080.
    pl_set_flags(nd, (pl_flags(nd) & ~kPnf_LinkTop) | (flags & kPnf_LinkTop));
    pl_redraw(nd);
}
