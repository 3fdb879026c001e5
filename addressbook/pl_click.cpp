// What the user does on the Places tab: clicks on entries and controls,
// typed lines, edits in the text panel and the ends of the place dialogs,
// turned into page changes, contents fetches, directory requests, room
// joins and calls to a member; and the small text rules used everywhere
// (absolute paths, home keys, stripping a calling code). Main thread only.
#include <cstring>
#include <initializer_list>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/places_calls.h"
#include "addressbook/pl_model.h"
#include "addressbook/session_calls.h"
#include "addressbook/window_calls.h"
#include "core/cds/cds_client.h"
#include "core/com_life.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "platform/uname.h"

namespace {

// Sorts clicks by what was hit: a control runs a numbered command on the entry in g_pl.controlled,
// a container is shown or fetched, and a member is called. Steps that need more input fill the
// shared record g_pl.pled, note parent and child in create_target and create_target_id
// (text_parent_id and text_id for a text) and open a dialog or panel. The completion call later
// reads those fields, sends the request and clears them. Since one set of fields serves every
// dialog, code that starts one must first check that none is under way.
enum : uint32_t {
    kTxtMustJoinRoom = 40, kTxtMustJoinList = 41, kTxtLinkHome = 48, kTxtHomeHere = 49, kTxtHomeLink = 50,
    kTxtCreatePlace = 51, kTxtLinkPrompt = 52, kTxtEditProps = 53, kTxtRename = 54, kTxtChoose = 55,
    kTxtSaveModified = 61, kTxtBroadcast = 107,
};
constexpr uint32_t kPushQuietMs = 1000;
// In seconds, as cds_ban_user_begin takes them: 5 x 86400, 60 x 86400 and 15 x 60. A ban of 0
// seconds lifts one.
constexpr uint32_t kBan5Days = 432000, kBan60Days = 5184000, kBan15Min = 900;
// Both the size of the path buffer in com_pl_click and the limit of the scans in the text rules
// below.
constexpr int32_t kPathMax = 256;
constexpr int32_t kShift = 0x01;

// Adding a text: command, text flags, default name, prompt, placeholder.
struct TextKind {
    // The last three fields are string ids for ass(). The flags wait in g_pl.text_flags until the
    // text is sent.
    uint16_t command;
    int16_t flags;
    uint32_t name, prompt, placeholder;
};
// Command 24, for example, sends flags 8 and offers string 36 as the name, with prompt 60 and
// placeholder 43. A new row also needs its command in the case list of run_command, which is what
// leads here.
constexpr TextKind kTextKinds[] = {
    {20, 0, 35, 56, 42}, {24, 8, 36, 60, 43}, {25, 1, 37, 57, 44}, {26, 2, 38, 58, 45}, {27, 4, 39, 59, 46},
};

bool op() { return g_pl.role != 0; }
// Null when the home is not in the tree, so callers test it before use.
T_TreeNd* home() { return pl_nd(g_pl.home); }

// Begins a dialog record. With clear it wipes everything, so prompt, name and flags must be set
// afterwards; without it the fields already filled in are kept. The user name is renewed either
// way, and a guest gets the logon name.
void pled_start(bool clear)
{
    if (clear) memset(&g_pl.pled, 0, sizeof g_pl.pled);
    strncpyn(g_pl.pled.user, g_ab.guest ? g_myID.logon_name.name : g_ab.user.name, sizeof g_pl.pled.user);
}

void link_prompt(const char* from, const char* to)
{
    snprintfn(g_pl.pled.prompt, sizeof g_pl.pled.prompt, ass(kTxtLinkPrompt), from, to);
}

// Works on a copy, because com_pl_strip_pin cuts in place and the name passed in may lie in a
// node's record. Null counts as empty.
void set_name_comment(const char* name, const char* comment, bool strip)
{
    char n[kPleNameSize];
    strncpyn(n, name ? name : "", sizeof n);
    if (strip) com_pl_strip_pin(n);
    strncpyn(g_pl.pled.name, n, sizeof g_pl.pled.name);
    strncpyn(g_pl.pled.comment, comment ? comment : "", sizeof g_pl.pled.comment);
}

void open_text_dialog() { ui_com_pl_get_text(&g_pl.pled); }

// A click on a member entry: a call to it, where the place allows.
void member_click(T_TreeNd* nd, int32_t dbl)
{
    T_TreeNd* p = tree_parent_load(nd);
    if (p == nullptr) return;
    const uint32_t pf = pl_flags(p);
    // A room or list has to be joined first, unless it is marked call free; otherwise the user
    // gets a message in place of a call.
    if ((pf & (kPnf_Room | kPnf_List)) && !(pf & kPnf_CallFree) &&
        com_pl_find_joined_node(pl_nd(g_pl.joined), pl_node_id(p)) == nullptr) {
        com_ab_load_text(0, 0, ass((pf & kPnf_Room) ? kTxtMustJoinRoom : kTxtMustJoinList), nullptr);
        return;
    }
    // Outside rooms and lists, both bits of 0x300 must be set; one alone is not enough.
    if (!(pf & (kPnf_Room | kPnf_List)) && (pf & 0x300) != 0x300) return;
    // Drops clicks made less than 1000 ms after a pushed reload. A time of 0 means there was none.
    if (g_pl.push_reload_time != 0 && ttp_os_time() - g_pl.push_reload_time < kPushQuietMs) return;
    T_UName un{};
    // On a member entry the flags word carries the account id, which is why it is passed here and
    // stored as uid.account_id below.
    com_uname_from_string_acc(&un, pl_name(nd), pl_flags(nd));
    T_Uc* uc = uc_db_active_get(g_com_domain_default, &un);
    if (uc == nullptr) return;
    // The contact's place is left alone when it is already the room now joined. Otherwise it
    // becomes the member's parent, with that entry's own parent as the place id, or 0 at the top.
    if (g_pl.joined_room_id == 0 || g_pl.joined_room_id != uc->place_node_id) {
        uc->place_node_id = pl_node_id(p);
        T_TreeNd* pp = tree_parent_load(p);
        uc->place_id = pp != nullptr ? pl_node_id(pp) : 0;
        ttp_os_log("set_place_id %d pl_click\n", uc->place_id);
    }
    uc->room_id = pl_node_id(p);
    uc->mbr_id = pl_node_id(nd);
    uc->through_place = 1;
    static const uint8_t kZero[4] = {};
    // A PIN of four zero bytes counts as none: the room identity mark is cleared and room_pin
    // keeps its old bytes, which mean nothing without the mark.
    if (memcmp(uc->uid.name.pin, kZero, 4) != 0) {
        uc->room_member_identity = 1;
        memcpy(uc->room_pin, uc->uid.name.pin, 4);
    } else {
        uc->room_member_identity = 0;
    }
    uc->uid.account_id = pl_flags(nd);
    uc->did.domain_id = be_get32(ple(nd) + kPleDomainId);
    uc->uid.name_index = ple(nd)[kPleIndex];
    if (pf & kPnf_Room) com_open_user_room(uc);
    else com_open_user(uc, 0, dbl);
}

void text_command(const TextKind& k, T_TreeNd* e)
{
    // One text at a time: a parent id that is still set means another text has not been finished
    // or dropped.
    if (g_pl.text_parent_id != 0) return;
    g_pl.text_parent_id = pl_node_id(e);
    // 0 asks for a new text; command 22 puts an existing text's id here instead.
    g_pl.text_id = 0;
    pled_start(true);
    com_pl_close_ctrls(1);
    // Room for the longest name, the slash and the terminator.
    char title[kPleNameSize + 2];
    snprintfn(title, sizeof title, "%s/", pl_name(e));
    com_ab_load_text(0, 1, ass(k.placeholder), title);
    strncpyn(g_pl.pled.prompt, ass(k.prompt), sizeof g_pl.pled.prompt);
    strncpyn(g_pl.pled.name, ass(k.name), sizeof g_pl.pled.name);
    g_pl.text_flags = k.flags;
    g_pl.text_value = 0;
}

// Bans by node id, so domain and name stay null. A typed name goes the other way, with id 0 and
// both strings.
void ban_member(T_TreeNd* e, uint32_t seconds)
{
    T_TreeNd* p = tree_parent_load(e);
    if (pl_is_member(e) && p != nullptr) cds_ban_user_begin(pl_node_id(p), pl_node_id(e), seconds, nullptr, nullptr);
}

void refetch_parent(T_TreeNd* e)
{
    T_TreeNd* p = tree_parent_load(e);
    if (p != nullptr) com_pl_fetch_contents(true, p, pl_node_id(p), pl_flags(p), nullptr);
}

// Runs a control's command on the controlled entry E; false when the
// command keeps the controls page (or left it itself).
bool run_command(uint16_t cmd, T_TreeNd* control, T_TreeNd* e)
{
    T_TreeNd* h = home();
    switch (cmd) {
    case 1: case 30: com_pl_ctrl_join(tree_parent_load(control)); return true;
    case 2: case 31: com_pl_ctrl_leave(tree_parent_load(control)); return true;
    case 39: {
        T_TreeNd* p = tree_parent_load(control);
        if (p != nullptr) com_pl_ctrl_call_list(pl_node_id(p));
        return true;
    }
    default: break;
    }
    if (e == nullptr) return true;
    switch (cmd) {
    case 3: com_pl_shortcut_save(e); break;
    // Commands 4 and 5 are mirror images. Here the home is the target and the entry is linked into
    // it; in 5 the entry is the target and the home is linked there. Without a home both just
    // close the page.
    case 4:
        if (h == nullptr) break;
        g_pl.create_target = tree_id(h);
        g_pl.create_target_id = pl_node_id(e);
        pled_start(true);
        strncpyn(g_pl.pled.prompt, ass(kTxtLinkHome), sizeof g_pl.pled.prompt);
        set_name_comment(pl_name(e), pl_text(e), (pl_role(e) & kPlr_Shortcut) && (pl_flags(e) & kPnf_Home));
        open_text_dialog();
        break;
    case 5:
        if (h == nullptr) break;
        g_pl.create_target = tree_id(e);
        g_pl.create_target_id = pl_node_id(h);
        pled_start(true);
        strncpyn(g_pl.pled.prompt, ass(kTxtHomeHere), sizeof g_pl.pled.prompt);
        set_name_comment(pl_name(h), pl_text(h), true);
        open_text_dialog();
        break;
    case 6:
        if (h != nullptr) cds_lnk_to_ban_begin(g_pl.home_id, pl_node_id(e), 1);
        break;
    case 7: case 8: case 9: case 10: case 11: case 12: com_pl_ctrl_show_lnk(cmd, e); break;
    // Chooses the child for a link begun by a Shift-typed line. Until this sets create_target_id,
    // end_dialog refuses to create that link.
    case 13:
        link_prompt(g_pl.link_source, pl_name(e));
        ui_com_pl_get_text_set_title(g_pl.pled.prompt);
        g_pl.create_target_id = pl_node_id(e);
        break;
    // Begins a link from the other end: the child is known and the parent is not. create_target
    // stays 0 until com_pl_parent_creation takes a page the user opens.
    case 14:
        g_pl.link_from = 1;
        strncpyn(g_pl.link_source, pl_name(e), sizeof g_pl.link_source);
        g_pl.create_target = 0;
        g_pl.create_target_id = pl_node_id(e);
        pled_start(true);
        g_pl.pled.op = g_pl.role != 0;
        link_prompt(ass(kTxtChoose), g_pl.link_source);
        set_name_comment(pl_name(e), pl_text(e), false);
        open_text_dialog();
        break;
    case 15: case 21: com_pl_node_delete(e); break;
    case 16: case 17: {
        T_TreeNd* p = tree_parent_load(e);
        g_pl.create_target_id = pl_node_id(e);
        g_pl.create_target = pl_id_of(p);
        // Fills the record after wiping all of it, so pled_start follows with clear off; the other
        // order would lose the user name.
        com_pl_pled_from_pl(&g_pl.pled, e);
        pled_start(false);
        // Lets end_dialog find the entry again when the dialog ends.
        g_pl.pled.tree_id = tree_id(e);
        g_pl.pled.editing = 1;
        if (cmd == 16) {
            strncpyn(g_pl.pled.prompt, ass(kTxtRename), sizeof g_pl.pled.prompt);
            open_text_dialog();
        } else {
            g_pl.pled.op = 1;
            strncpyn(g_pl.pled.prompt, ass(kTxtEditProps), sizeof g_pl.pled.prompt);
            ui_com_pl_edit_admin(&g_pl.pled);
        }
        break;
    }
    case 18: com_pl_node_delete_ban(e); break;
    case 20: case 24: case 25: case 26: case 27:
        for (const TextKind& k : kTextKinds)
            if (k.command == cmd) text_command(k, e);
        // text_command has closed the controls page itself, or refused because another text is
        // pending, and then the page stays.
        return false;
    case 22: {
        T_TreeNd* p = tree_parent_load(e);
        if ((pl_flags(e) & kPnf_Type) != kPnf_TextNode || p == nullptr) return false;
        g_pl.text_parent_id = pl_node_id(p);
        g_pl.text_id = pl_node_id(e);
        pled_start(true);
        g_pl.pled.tree_id = tree_id(e);
        strncpyn(g_pl.pled.prompt, ass(kTxtSaveModified), sizeof g_pl.pled.prompt);
        set_name_comment(pl_name(e), pl_text(e), false);
        // If the fetch cannot start, no panel will open to end the edit, and ids left set would
        // make text_command refuse every later text.
        if (!com_pl_fetch_contents(true, e, pl_node_id(e), pl_flags(e), nullptr)) g_pl.text_parent_id = g_pl.text_id = 0;
        return false;
    }
    case 28: case 29: {
        T_TreeNd* p = tree_parent_load(e);
        if ((pl_flags(e) & kPnf_Type) != kPnf_TextNode || p == nullptr) break;
        // Both values have the top bit set, so they turn negative in an int16_t. The cast to
        // uint16_t before sending restores them: 0x8010 becomes -32752 and then 0x8010 again.
        com_pl_edit_text_flags(pl_node_id(p), pl_node_id(e), static_cast<int16_t>(cmd == 28 ? 0x8010 : 0x8000),
                               pl_name(e), pl_text(e));
        refetch_parent(e);
        break;
    }
    case 32: ban_member(e, kBan15Min); break;
    case 33: ban_member(e, kBan5Days); break;
    case 36: ban_member(e, kBan60Days); break;
    case 34: case 38: {
        T_TreeNd* p = tree_parent_load(e);
        if (!pl_is_member(e) || p == nullptr) break;
        cds_moderator_begin(1, cmd == 34 ? 1 : 0, pl_node_id(p), pl_node_id(e), nullptr, nullptr);
        // Just the withdrawal asks for the parent's contents again; command 34 leaves the page as
        // it is.
        if (cmd == 38) refetch_parent(e);
        break;
    }
    case 35:
        // 1 stands for a counted entry and is turned into 0 when the line is sent; any other value
        // is the node id to send to.
        g_pl.broadcast_id = (pl_role(e) & kPlr_Counted) ? 1 : pl_node_id(e);
        com_set_broadcast_chat_mode(1);
        break;
    case 37: {
        T_TreeNd* p = tree_parent_load(e);
        if (!pl_is_member(e) || p == nullptr || pl_part_kind(p) != kPart_Banned) break;
        if (!com_pl_is_nd_moderator(e) && !com_pl_is_nd_owner(e)) break;
        ttp_os_log("Remove from ban list node %d mbr %d\n", pl_node_id(p), pl_node_id(e));
        // Zero seconds takes the member off the ban list.
        cds_ban_user_begin(pl_node_id(p), pl_node_id(e), 0, nullptr, nullptr);
        refetch_parent(e);
        break;
    }
    case 23: return false;
    default: break;
    }
    return true;
}

void control_click(T_TreeNd* control)
{
    const uint16_t cmd = pl_command(control);
    // While a dialog is open just command 13 gets through, since it supplies the entry that a link
    // dialog is waiting for.
    if (g_pl.pled.open && cmd != 13) return;
    T_TreeNd* e = pl_nd(g_pl.controlled);
    if (run_command(cmd, control, e)) com_pl_close_ctrls(1);
}

// Common end of the place dialogs. A null record means cancelled: nothing is sent, but the target
// and link marks are still cleared for the next dialog.
void end_dialog(T_Pled* record, bool touch_entry)
{
    if (record != nullptr) {
        T_TreeNd* target = pl_nd(g_pl.create_target);
        // A child id of 0 is normal when a new place is made, but in a link dialog it means that
        // nothing was chosen, so nothing is created.
        const bool unchosen = (g_pl.link_to_here || g_pl.link_from) && g_pl.create_target_id == 0;
        if (target != nullptr && !unchosen) {
            com_pl_create(target, g_pl.create_target_id, record);
            T_TreeNd* e = touch_entry ? pl_nd(record->tree_id) : nullptr;
            if (e != nullptr) {
                pl_set_name(ple(e), record->name);
                // Cleared first, so a shorter comment leaves no tail of the old one in the record.
                memset(ple(e) + kPleText, 0, kPleTextSize);
                strncpyn(reinterpret_cast<char*>(ple(e) + kPleText), record->comment, kPleTextSize);
                pl_redraw(e);
            }
        }
    }
    g_pl.create_target = 0;
    g_pl.create_target_id = 0;
    g_pl.link_to_here = g_pl.link_from = 0;
}

}  // namespace

// ---- Clicks ----

void com_pl_click(T_TreeNd* nd, int32_t dbl, int32_t modifier, int32_t)
{
    ttp_os_log("com_pl_click join_in_prog %d\n", g_pl.join_in_progress);
    if (g_pl.join_in_progress || nd == nullptr) return;
    // Taken once, before the kind of entry is known. Controls and containers need it; Trash, the
    // controls page and members go on without it.
    const bool usable = cds_reset_try() != 0;
    ttp_os_log("pl type %x subtype %x\n", pl_class(nd), pl_role(nd));
    if (pl_is_control(nd)) {
        if (usable) control_click(nd);
        return;
    }
    if (pl_class(nd) & kPlc_Trash) {
        if (!pl_is_local(nd)) com_ab_load_page(nd);
        return;
    }
    if (modifier) {
        com_pl_load_controls(nd);
        return;
    }
    T_TreeNd* target = nd;
    uint32_t node_id = pl_node_id(nd);
    char path[kPathMax] = {};
    const char* send_path = nullptr;
    // A shortcut opens its child entry but has to tell the server where that is: by node id if its
    // holder is the joined or moderated place, otherwise by path.
    if (pl_role(nd) & kPlr_Shortcut) {
        target = com_pl_shortcut_child(nd);
        T_TreeNd* holder = com_pl_shortcut_parent(nd);
        const uint32_t hid = pl_id_of(holder);
        if (hid != 0 && (hid == g_pl.joined || hid == g_pl.moderated)) {
            node_id = pl_node_id(target);
        } else {
            com_pl_shortcut_path(nd, path);
            send_path = path;
            // A path with a slash that does not begin with "home." is sent with the server root's
            // id: "Games/Chess" gets the root, while "Games" and "home.ann/Room" get 0.
            node_id = (strchr(path, '/') != nullptr && com_strcasepcmp(path, "home.") != 0) ? g_pl.server_root_id : 0;
        }
    }
    if (pl_class(target) & kPlc_Container) {
        ttp_os_log("Open server %d node_id %d node_flags %x\n", usable ? 1 : 0, node_id, pl_flags(target));
        if (!usable) return;
        // Local entries that are not shortcuts open from the tree: a text node shows its stored
        // text, and other containers show their page and ask the server just for counts.
        if (pl_is_local(target) && !(pl_role(target) & kPlr_Shortcut)) {
            if ((pl_flags(target) & kPnf_Type) == kPnf_TextNode) {
                com_ab_load_text(1, 0, pl_text(target), pl_name(target));
                return;
            }
            com_ab_load_page(target);
            com_pl_fetch_counts(target);
            return;
        }
        // Runs before the fetch, so an open link dialog takes this page as the parent.
        com_pl_parent_creation(target);
        com_pl_fetch_contents(true, target, node_id, pl_flags(target), send_path);
        return;
    }
    if (pl_is_member(target)) member_click(target, dbl);
}

// ---- Typed lines ----

void com_pl_text_entry(T_TreeNd* page, const char* text, int32_t keys)
{
    if (page == nullptr || text == nullptr || text[0] == 0) return;
    if (pl_is_ctrls_page(page)) return;
    if (pl_is_local(page) && !(pl_role(page) & kPlr_Shortcut)) {
        if (text[0] == '/') {
            com_ab_insert_folder(page, text + 1, 0, kPlr_Local);
            return;
        }
        T_TreeNd* head = com_pl_insert_path(page, text, 0, 0);
        com_ab_load_page(page);
        // Shift also opens what was just added, as if it had been clicked.
        if ((keys & kShift) && head != nullptr) com_pl_click(head, 0, 0, 0);
        return;
    }
    const uint32_t f = pl_flags(page);
    if (f & kPnf_Part) {
        T_TreeNd* p = tree_parent_load(page);
        // Without a role, a user may still change the parts of their own home.
        const bool on_own_home = p != nullptr && g_pl.home != 0 && tree_id(p) == g_pl.home;
        if (!op() && !on_own_home) return;
        const uint32_t kind = f & (kPnf_Part | 0x300);
        const bool list = (f & kPnf_List) != 0;
        if (kind != kPart_Moderators && kind != kPart_Banned && !list) return;
        T_UName un{};
        char domain[32] = {};
        com_uname_domain_from_string(&un, domain, text);
        // A bare name is taken to be in the default domain.
        if (domain[0] == 0) strncpyn(domain, g_com_domain_default, sizeof domain);
        const uint32_t parent_id = p != nullptr ? pl_node_id(p) : 0;
        // Each branch names the user by domain and name with member id 0, and picks the flags for
        // the fetch that follows. A list passes the page's own id, the other two that of the
        // parent.
        uint32_t query = 0;
        if (kind == kPart_Moderators) {
            cds_moderator_begin(1, 1, parent_id, 0, domain, un.name);
            query = 0x1200;
        } else if (kind == kPart_Banned) {
            cds_ban_user_begin(parent_id, 0, kBan60Days, domain, un.name);
            query = 0x1100;
        } else {
            cds_moderator_begin(0, 1, pl_node_id(page), 0, domain, un.name);
            query = 0x1020;
        }
        com_pl_fetch_contents(false, page, pl_node_id(page), query, nullptr);
        return;
    }
    if (g_pl.pled.open) return;
    if (op()) {
        g_pl.create_target = tree_id(page);
        // 0 makes a new place without Shift. With Shift it means that the child is still to be
        // chosen, by command 13.
        g_pl.create_target_id = 0;
        if (!(keys & kShift)) {
            pled_start(true);
            g_pl.pled.op = 1;
            strncpyn(g_pl.pled.prompt, ass(kTxtCreatePlace), sizeof g_pl.pled.prompt);
            set_name_comment(text, "", false);
            g_pl.pled.place = 1;
            g_pl.pled.add_homes = 1;
            ui_com_pl_edit_admin(&g_pl.pled);
        } else {
            g_pl.link_to_here = 1;
            strncpyn(g_pl.link_source, pl_name(page), sizeof g_pl.link_source);
            pled_start(false);
            g_pl.pled.op = 1;
            link_prompt(pl_name(page), ass(kTxtChoose));
            set_name_comment(text, "", false);
            open_text_dialog();
        }
        return;
    }
    T_TreeNd* h = home();
    // Users without a role can do one thing here: link their home under the typed name, where the
    // page allows it. The home's key is stripped from that name.
    if ((f & kPnf_AddHomes) && h != nullptr) {
        g_pl.create_target = tree_id(page);
        g_pl.create_target_id = pl_node_id(h);
        pled_start(false);
        strncpyn(g_pl.pled.prompt, ass(kTxtHomeLink), sizeof g_pl.pled.prompt);
        set_name_comment(text, pl_text(h), true);
        open_text_dialog();
    }
}

// ---- Dialog and text-panel ends ----

int32_t com_pl_text_edit_complete(int32_t submitted)
{
    if (submitted && g_pl.text_parent_id != 0) {
        ui_com_pl_get_text(&g_pl.pled);
        return 1;
    }
    g_pl.text_parent_id = g_pl.text_id = 0;
    return 0;
}

// Ends two kinds of dialog, told apart by text_parent_id: set, it is the name of a text; 0, it is
// a rename or a link and goes to end_dialog.
void com_pl_get_text_complete(T_Pled* record)
{
    if (g_pl.text_parent_id != 0) {
        const uint32_t parent = g_pl.text_parent_id, text_id = g_pl.text_id;
        // Cleared before anything else, so a cancelled dialog or an unread panel also leaves the
        // way free for the next text.
        g_pl.text_parent_id = g_pl.text_id = 0;
        char text[sizeof g_pl.text] = {};
        if (record != nullptr && ui_com_ab_get_text(text, sizeof text)) {
            ttp_os_log("com_pl_get_text_complete\n");
            T_CdsLnk link{};
            link.parent_id = parent;
            link.child_id = text_id;
            strncpyn(link.name, record->name, sizeof link.name);
            strncpyn(link.text, record->comment, sizeof link.text);
            T_CdsText t{};
            t.flags = static_cast<uint16_t>(g_pl.text_flags);
            t.value = static_cast<uint16_t>(g_pl.text_value);
            strncpyn(t.text, text, sizeof t.text);
            cds_text_create_begin(&link, &t);
            // A new text has no entry yet, since pled_start cleared tree_id; an edited one shows
            // its new name and comment without waiting for the server.
            T_TreeNd* e = pl_nd(record->tree_id);
            if (e != nullptr) {
                pl_set_name(ple(e), record->name);
                strncpyn(reinterpret_cast<char*>(ple(e) + kPleText), record->comment, kPleTextSize);
            }
            com_ab_click_button(kAbb_Up);
            if (e != nullptr) pl_redraw(e);
        }
    } else {
        end_dialog(record, true);
        return;
    }
    g_pl.create_target = 0;
    g_pl.create_target_id = 0;
    g_pl.link_to_here = g_pl.link_from = 0;
}

void com_pl_edit_complete(T_Pled* record) { end_dialog(record, false); }

// Sends new flags for an existing text with value 0 and an empty body. Name and comment go along
// because the link record carries them too.
void com_pl_edit_text_flags(uint32_t parent_id, uint32_t text_id, int16_t flags, const char* name,
                            const char* comment)
{
    ttp_os_log("com_pl_edit_text_flags\n");
    g_pl.text_flags = flags;
    g_pl.text_value = 0;
    g_pl.text[0] = 0;
    T_CdsLnk link{};
    link.parent_id = parent_id;
    link.child_id = text_id;
    strncpyn(link.name, name ? name : "", sizeof link.name);
    strncpyn(link.text, comment ? comment : "", sizeof link.text);
    T_CdsText t{};
    t.flags = static_cast<uint16_t>(flags);
    cds_text_create_begin(&link, &t);
}

void com_pl_pled_from_pl(T_Pled* r, T_TreeNd* nd)
{
    memset(r, 0, sizeof *r);
    strncpyn(r->name, pl_name(nd), sizeof r->name);
    strncpyn(r->comment, pl_text(nd), sizeof r->comment);
    const uint32_t f = pl_flags(nd);
    // The first match wins, so an entry marked both home and place is shown as a home. A list is
    // split further by whether it is persistent.
    if (f & kPnf_Home) r->home = 1;
    else if (f & kPnf_Place) r->place = 1;
    else if (f & kPnf_Room) r->room = 1;
    else if (f & kPnf_List) (f & kPnf_Persistent ? r->plist : r->list) = 1;
    r->add_homes = (f & kPnf_AddHomes) != 0;
    r->home_links = (f & kPnf_HomeLinks) != 0;
    r->zero_homes = (f & kPnf_ZeroHomes) != 0;
    r->call_free = (f & kPnf_CallFree) != 0;
    r->no_join = (f & kPnf_NoJoin) != 0;
    // Needs both flags: the call queue bit on an entry that is not a list gives 0.
    r->call_queue = (f & (kPnf_CallQueue | kPnf_List)) == (kPnf_CallQueue | kPnf_List);
    r->hidden = (f & kPnf_Hidden) != 0;
}

// While a link is being made from an entry, each page opened becomes its new parent, so the last
// one counts. Part pages are passed over, and so is the entry itself, which would be linked into
// itself.
void com_pl_parent_creation(T_TreeNd* page)
{
    if (!g_pl.link_from || page == nullptr || pl_is_part(page) || pl_node_id(page) == g_pl.create_target_id) return;
    link_prompt(pl_name(page), g_pl.link_source);
    ui_com_pl_get_text_set_title(g_pl.pled.prompt);
    g_pl.create_target = tree_id(page);
}

// Good for one line: the mode and the target are reset before any check, so a refused line also
// ends the broadcast.
bool com_pl_broadcast(const char* line)
{
    com_set_broadcast_chat_mode(0);
    const uint32_t target = g_pl.broadcast_id;
    g_pl.broadcast_id = 0;
    if (target == 0 || line == nullptr) return false;
    char prefix[33];
    strncpyn(prefix, ass(kTxtBroadcast), sizeof prefix);
    const size_t n = strlen(prefix);
    // The line must start with the prefix and have at least one character after it; the prefix
    // itself is not sent.
    if (strlen(line) <= n || strncmp(line, prefix, n) != 0) return false;
    return cds_broadcast_begin(target == 1 ? 0 : target, line + n, static_cast<int32_t>(strlen(line + n))) != 0;
}

// ---- Text rules ----

bool com_pl_is_absolute_path(const char* path)
{
    if (path == nullptr) return false;
    const size_t sn = strlen(g_pl.server_name);
    // The comparison is by prefix, and an empty server name would match any path, hence the length
    // test.
    if (sn > 0 && com_strcasepcmp(path, g_pl.server_name) == 0) return true;
    // Looks for a dot in the first part alone: "home.ann/Room" is absolute, "Games/v1.2" is not.
    for (int32_t i = 0; i < kPathMax && path[i] != 0 && path[i] != '/'; i++)
        if (path[i] == '.') return true;
    return false;
}

// The key is the four or five characters after a dot at the end of the name, and its first four
// bytes are packed high byte first. "home.ann.1234" gives 0x31323334, and so does "ann.12345",
// whose fifth character is left out. Without such an ending the result is 0.
uint32_t com_pl_get_home_key(const char* name)
{
    if (name == nullptr) return 0;
    const size_t n = strnlen(name, kPathMax);
    if (n < 5) return 0;
    for (size_t code : {size_t{4}, size_t{5}}) {
        // n > code keeps the index from going below 0: a name of five characters is tried with a
        // key of four but not of five.
        if (n > code && name[n - code - 1] == '.') {
            const uint8_t* k = reinterpret_cast<const uint8_t*>(name + n - code);
            return be_get32(k);
        }
    }
    return 0;
}

// Cuts at the first dot after an optional "home.", in place: "home.ann.1234" becomes "home.ann",
// "ann.1234" becomes "ann", and "home.ann" stays as it is.
void com_pl_strip_pin(char* name)
{
    if (name == nullptr) return;
    char* p = name;
    if (com_strcasepcmp(p, "home.") == 0) p += 5;
    for (int32_t i = 0; i < kPathMax && p[i] != 0; i++) {
        if (p[i] == '.') {
            p[i] = 0;
            return;
        }
    }
}
