// What the address-book window asks of the places model for each entry:
// its kind (which picks the icon), its title with a count, whether it is
// listed, its online mark, whether typing is allowed on a page, and where
// "up" and "root" lead. Also the controls: the actions offered for one
// entry (a page of their own in the "ctrls" tree) and the few shown
// inside a room or list page. Main thread only.
#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/places_calls.h"
#include "addressbook/pl_model.h"
#include "addressbook/uicon_db.h"
#include "addressbook/window_calls.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"

namespace {

// Titles need at most 255 of these bytes: a name of up to 247, " (", four digits, ")" and the
// terminator.
constexpr int32_t kTitleMax = 256;
// Counts from this value up are shown as no count at all, which also keeps a printed count to four
// digits.
constexpr uint16_t kNoCount = 9999;

// Kinds (icons) of place entries.
enum : uint8_t {
    kPk_Button = 0, kPk_Picture = 2, kPk_Member = 3, kPk_Folder = 4, kPk_Trash = 6, kPk_Room = 11,
    kPk_RoomLinked = 12, kPk_List = 13, kPk_ListLinked = 14, kPk_Control = 15, kPk_Counted = 16, kPk_Place = 17,
    kPk_PlaceLinked = 18, kPk_Home = 19, kPk_HomeHidden = 20, kPk_Banned = 21, kPk_LinksToMe = 22,
    kPk_BanLinks = 23, kPk_Text = 24, kPk_TextHidden = 25, kPk_Help = 26, kPk_Url = 27, kPk_UrlHidden = 28,
};

// Control labels (message table) by command.
uint32_t label_of(uint16_t command)
{
    // Indexed by command number, so the order is fixed: command 7 gives 77, command 13 gives 106.
    // Commands 0 and 19 hold 0, the same answer as a command past the end, meaning no label.
    static const uint16_t kLabels[40] = {0,  67, 69, 71, 72, 73, 74, 77, 78, 75, 76, 79, 80, 106, 81, 82, 83, 84, 85, 0,
                                         87, 88, 89, 102, 90, 91, 92, 93, 94, 95, 109, 110, 98, 99, 101, 103, 100, 104, 105, 111};
    return command < 40 ? kLabels[command] : 0;
}

// Appends controls one after another.
struct Ctrls {
    T_TreeNd* page;
    // The control placed most recently, handed on as the predecessor of the next. It moves only on
    // a successful insert, so a failed one leaves the chain intact.
    T_TreeNd* last;
    int32_t made;
    // A label of 0 means the command's own label from the table. Callers pass another when the
    // same command needs different words, as commands 7 and 8 do with 96/97 or 75/76.
    void add(uint16_t command, uint32_t label = 0)
    {
        char text[kPleNameSize + 8];
        uint32_t l = label != 0 ? label : label_of(command);
        // The label text of command 13 is itself a format that takes link_source; the others are
        // copied as they stand, so a percent sign in them has no effect.
        if (command == 13) snprintfn(text, sizeof text, ass(l), g_pl.link_source);
        else strncpyn(text, ass(l), sizeof text);
        T_TreeNd* c = com_pl_insert_ctrl(page, last, command, text);
        if (c != nullptr) {
            last = c;
            made++;
        }
    }
};

// A nonzero role widens nearly every choice below: it stands in for owning the home and adds
// commands nobody else is offered.
bool op() { return g_pl.role != 0; }

// Whether a page lists the entry: the member folders only while they have
// children, the server's join list never.
bool listed(T_TreeNd* nd)
{
    if (pl_is_member(nd)) return true;
    if (g_pl.join_sync != 0 && tree_id(nd) == g_pl.join_sync) return false;
    if ((pl_flags(nd) & kPnf_Type) == kPnf_MemberNode) return tree_next_child(nd, nullptr) != nullptr;
    return true;
}

// The parent's flags decide which commands fit. In a room or list, a moderator or owner gets 32,
// 33 and 36, and an owner also 34. Elsewhere the two bits of 0x300 are compared exactly: 0x100
// gives 37 to both, 0x200 gives 38 to owners alone, and both bits together give nothing.
void member_ctrls(Ctrls& c, T_TreeNd* nd, T_TreeNd* p)
{
    if (p == nullptr) return;
    const uint32_t pf = pl_flags(p);
    if (com_pl_is_nd_moderator(nd) || com_pl_is_nd_owner(nd)) {
        if (pf & (kPnf_Room | kPnf_List)) {
            c.add(32);
            c.add(33);
            c.add(36);
        } else if ((pf & 0x300) == 0x100) {
            c.add(37);
        }
    }
    if (com_pl_is_nd_owner(nd)) {
        if (pf & (kPnf_Room | kPnf_List)) c.add(34);
        else if ((pf & 0x300) == 0x200) c.add(38);
    }
}

void part_ctrls(Ctrls& c, T_TreeNd* nd, T_TreeNd* p, bool via_shortcut)
{
    const uint32_t f = pl_flags(nd);
    // The zero check matters: without it, having no home yet would match a parent whose id is 0.
    const bool own = op() || (p != nullptr && g_pl.home_id != 0 && pl_node_id(p) == g_pl.home_id);
    const uint32_t kind = f & 0x2FF8 & ~kPnf_Part;
    if (kind == 0x8) {
        // Command 22 is the one control here that reaches beyond owners: a moderator of a
        // persistent entry gets it and then leaves at the next line.
        if (own || ((f & kPnf_Persistent) && p != nullptr && com_pl_is_nd_moderator(nd))) c.add(22);
        if (!own) return;
        c.add((f & kPnf_Persistent) ? 29 : 28);
        c.add(23);
        c.add(21);
        c.add((f & kPnf_Locked) ? 7 : 8, (f & kPnf_Locked) ? 96 : 97);
        return;
    }
    if (!(f & (kPnf_Room | kPnf_List))) return;
    if (op()) c.add(17);
    // Command 3 is withheld when the entry was reached through a shortcut, when it is local, and
    // when it is a member folder.
    if (!via_shortcut && !pl_is_local(nd) && (f & kPnf_Type) != kPnf_MemberNode) c.add(3);
    if (!own) return;
    // Owners without a role get command 16 in the place where a role holder gets the 9/10 pair.
    if (op()) c.add((f & kPnf_Hidden) ? 9 : 10);
    else c.add(16);
    c.add((f & kPnf_Locked) ? 7 : 8);
    if (op()) {
        c.add(35);
        c.add(23);
        c.add(15);
    }
}

void other_ctrls(Ctrls& c, T_TreeNd* nd, bool via_shortcut)
{
    const uint32_t f = pl_flags(nd);
    // Counted entries have a fixed set for role holders and nothing for others, so they leave
    // before any flag is looked at.
    if (pl_role(nd) & kPlr_Counted) {
        if (op()) {
            c.add(25);
            c.add(35);
            c.add(20);
            c.add(24);
        }
        return;
    }
    const bool own_home = (f & kPnf_Home) && g_pl.home_id != 0 && pl_node_id(nd) == g_pl.home_id;
    // The second argument picks the direction of the link: 0 asks for the user's own link, 1 for
    // one pointing at the user.
    const bool my_link = com_pl_is_my_link(nd, 0), to_me = com_pl_is_my_link(nd, 1);
    if (op()) c.add(17);
    if (!via_shortcut && !pl_is_local(nd) && (f & kPnf_Type) != kPnf_MemberNode) c.add(3);
    if ((f & kPnf_HomeLinks) && !own_home && !my_link) c.add(4);
    if (f & kPnf_AddHomes) c.add(5);
    if (op()) c.add(14);
    // Role holders get command 6 on every entry that comes this far; others only on a home that is
    // not their own.
    if (op() || ((f & kPnf_Home) && !own_home)) c.add(6);
    if (op() || own_home) {
        c.add(20);
        c.add(24);
        c.add(26);
        c.add(27);
    }
    // Without a role, the user's own link is tested first, so an entry that is both kinds of link
    // gets only the first set. The return keeps these users away from the role holders' commands
    // below.
    if (!op()) {
        if (my_link) {
            c.add((f & kPnf_Locked) ? 7 : 8, (f & kPnf_Locked) ? 75 : 76);
            c.add(16);
            c.add(23);
            c.add(15);
        } else if (to_me) {
            if (f & kPnf_LinkMode) {
                c.add((f & kPnf_Hidden) ? 9 : 10);
                c.add(16);
                c.add(23);
                c.add(15);
            } else if (!(pl_role(nd) & kPlr_Shortcut)) {
                c.add((f & kPnf_Hidden) ? 11 : 12);
            }
        }
        return;
    }
    // Uses the words of commands 9 and 10 (75 and 76) for commands 7 and 8, instead of their usual
    // 77 and 78.
    c.add((f & kPnf_Locked) ? 7 : 8, (f & kPnf_Locked) ? 75 : 76);
    if (to_me) c.add((f & kPnf_Hidden) ? 11 : 12);
    if (f & kPnf_NoJoin) c.add(18);
    c.add(23);
    c.add(15);
}

}  // namespace

// ---- Kinds and titles ----

uint8_t com_pl_type(T_TreeNd* nd)
{
    if (nd == nullptr) return 1;
    // Compared before the shortcut is resolved, so it is the entry's own tree id that counts. From
    // the next line on, a shortcut takes the kind of its target.
    if (g_pl.help != 0 && tree_id(nd) == g_pl.help) return kPk_Help;
    nd = com_pl_shortcut_child(nd);
    const uint8_t role = pl_role(nd);
    // Relies on the icon bit that com_pl_nd_display or com_pl_update_uc_icon left in the status
    // byte; no icon is looked up here.
    if (role & kPlr_Member) return (ple(nd)[kPleStatus] & kPls_Icon) ? kPk_Picture : kPk_Member;
    if (role & kPlr_Control) {
        const uint16_t cmd = pl_command(nd);
        return (cmd == 1 || cmd == 2 || cmd == 30 || cmd == 31 || cmd == 39) ? kPk_Button : kPk_Control;
    }
    if (pl_class(nd) & kPlc_Trash) return kPk_Trash;
    if (role & kPlr_Counted) return kPk_Counted;
    const uint32_t f = pl_flags(nd);
    const bool linked = (f & kPnf_LinkFlags) != 0;
    if (f & kPnf_Part) {
        // The masked bits must match one case exactly. A part with both 0x10 and 0x100 set matches
        // none and falls through to the plain folder.
        switch (f & 0x2FF8) {
        case 0x100: return kPk_Banned;
        case 0x2000: return kPk_LinksToMe;
        case 0x400: return kPk_BanLinks;
        case 0x8:
            if (f & kPnf_Url) return linked ? kPk_UrlHidden : kPk_Url;
            return linked ? kPk_TextHidden : kPk_Text;
        case 0x10: return linked ? kPk_RoomLinked : kPk_Room;
        case 0x20: return linked ? kPk_ListLinked : kPk_List;
        default: return kPk_Folder;
        }
    }
    if (f & kPnf_Home) {
        if (linked) return kPk_HomeHidden;
        T_TreeNd* p = tree_parent_load(nd);
        // An empty home is drawn as hidden only where its parent asks for that through
        // kPnf_ZeroHomes.
        if (pl_count(nd) == 0 && p != nullptr && (pl_flags(p) & kPnf_ZeroHomes)) return kPk_HomeHidden;
        return kPk_Home;
    }
    if (f & kPnf_Place) return linked ? kPk_PlaceLinked : kPk_Place;
    return kPk_Folder;
}

int32_t com_pl_contains_mbrs(T_TreeNd*) { return 0; }

// Returns either the name pointer it was given or the static title buffer, which the next counted
// title overwrites. Use the result before calling again, and do not pass an earlier result back in
// as the name, since the copy would then overlap itself.
const char* com_pl_format_name(T_TreeNd* nd, const char* name)
{
    static char title[kTitleMax];
    if (nd == nullptr || name == nullptr) return name != nullptr ? name : "";
    if (pl_role(nd) & (kPlr_Local | kPlr_Member | kPlr_Control)) return name;
    const uint32_t f = pl_flags(nd);
    const bool counted = ((f & kPnf_Part) && (f & 0x330)) || (f & kPnf_Home) || (pl_role(nd) & kPlr_Counted);
    const size_t n = strlen(name);
    const uint16_t count = pl_count(nd);
    if (!counted || n >= 248 || count >= kNoCount) return name;
    // Every listed row's title passes here: built by hand, not formatted.
    memcpy(title, name, n);
    char* at = title + n;
    *at++ = ' ';
    *at++ = '(';
    char digits[5];
    int32_t k = 0;
    uint16_t v = count;
    // Digits come out lowest first and are then written backwards: 42 is stored as '2', '4' and
    // ends as " (42)". Testing after the body lets a count of 0 still print "(0)".
    do {
        digits[k++] = static_cast<char>('0' + v % 10);
        v = static_cast<uint16_t>(v / 10);
    } while (v != 0);
    while (k > 0) *at++ = digits[--k];
    *at++ = ')';
    *at = '\0';
    return title;
}

// cut_at_start is written on every path when given: 1 for a shortcut, 0 otherwise. The text lives
// in static storage here or in com_pl_format_name, or comes from com_pl_shortcut_title.
const char* com_pl_place_name(T_TreeNd* nd, uint8_t* cut_at_start)
{
    if (cut_at_start) *cut_at_start = 0;
    if (nd == nullptr) return "";
    if (pl_role(nd) & kPlr_Shortcut) {
        if (cut_at_start) *cut_at_start = 1;
        return com_pl_shortcut_title(nd);
    }
    static char name[kPleNameSize];
    // com_pl_format_name may hand its argument straight back, so the copy must be static to
    // outlive this call. The whole field is copied, then ended by force in case the name fills it.
    memcpy(name, pl_name(nd), sizeof name);
    name[sizeof name - 1] = '\0';
    return com_pl_format_name(nd, name);
}

const char* com_pl_nd_title(T_TreeNd* nd)
{
    if (nd == nullptr) return "";
    // The controls page shows the name of the entry it acts on, or an empty title once that entry
    // can no longer be found.
    if (pl_is_ctrls_page(nd)) {
        T_TreeNd* e = pl_nd(g_pl.controlled);
        return e != nullptr ? pl_name(e) : "";
    }
    return pl_name(nd);
}

// Returns 1 if the entry is to be listed, else 0. It also changes state: a member's display byte
// takes value, and the icon bit is refreshed here for com_pl_type to read.
int32_t com_pl_nd_display(T_TreeNd* nd, const uint8_t** picture, int32_t value)
{
    if (picture) *picture = nullptr;
    if (nd == nullptr) return 0;
    uint8_t* d = ple(nd);
    if (pl_is_member(nd)) {
        d[kPleDisplay] = static_cast<uint8_t>(value);
        // For a member the flags word serves as a lookup key beside the domain id and index, not
        // as a set of kPnf_ bits.
        T_Uicon* icon = uicon_db_select(be_get32(d + kPleDomainId), pl_flags(nd), d[kPleIndex]);
        if (icon != nullptr) {
            if (picture) *picture = uicon_get_bits(icon);
            uicon_return_bits(icon, false);
            d[kPleStatus] |= kPls_Icon;
        } else {
            d[kPleStatus] &= static_cast<uint8_t>(~kPls_Icon);
        }
        return 1;
    }
    d[kPleStatus] &= static_cast<uint8_t>(~kPls_Icon);
    return listed(nd) ? 1 : 0;
}

// Sends a new picture for one row, and only if the entry is a direct child of the page on view and
// the window is not in text display.
void pl_redraw(T_TreeNd* nd, const uint8_t* picture)
{
    T_TreeNd* page = pl_page();
    if (nd == nullptr || !pl_tab_shown() || page == nullptr || g_ab.text_display || tree_parent_load(nd) != page) return;
    int32_t row = 0;
    // Unlisted siblings take no row. With children A, an unlisted B, then C, redrawing C sends row
    // 1, not 2.
    for (T_TreeNd* c = tree_next_child(page, nullptr); c != nullptr && c != nd; c = c->next)
        if (listed(c)) row++;
    ui_com_ab_update_idx(row, picture);
}

// Gives 2 for present, 1 for online, 0 for neither and -1 where no mark applies. The role must
// equal kPlr_Member exactly, so a member with a further role bit gets -1.
int32_t com_pl_nd_online(T_TreeNd* nd)
{
    if (nd == nullptr || pl_role(nd) != kPlr_Member) return -1;
    const uint8_t s = ple(nd)[kPleStatus];
    if (!(s & kPls_Listed)) return -1;
    if (s & kPls_Present) return 2;
    return (s & kPls_Online) ? 1 : 0;
}

void com_pl_update_uc_icon(T_Uc* uc, const uint8_t* picture)
{
    T_TreeNd* page = pl_page();
    if (!pl_tab_shown() || uc == nullptr || page == nullptr) return;
    T_TreeNd* m = com_pl_find_mbr(page, uc->did.domain_id, uc->uid.account_id, uc->uid.name_index);
    if (m == nullptr) return;
    // The bit is updated before the redraw, so com_pl_type already agrees with the new picture.
    if (picture != nullptr) ple(m)[kPleStatus] |= kPls_Icon;
    else ple(m)[kPleStatus] &= static_cast<uint8_t>(~kPls_Icon);
    pl_redraw(m, picture);
}

int32_t com_pl_input_enabled(T_TreeNd* page)
{
    // These pages refuse typing for everyone, which is why they are ruled out before the role is
    // considered.
    if (page == nullptr || pl_is_ctrls_page(page) || pl_is_member(page) || pl_is_control(page)) return 0;
    if (op() || pl_is_local(page)) return 1;
    const uint32_t kind = pl_flags(page) & (kPnf_Part | 0x300);
    if (kind == kPart_Moderators) return 1;
    if (kind == kPart_Banned) return (com_pl_is_nd_moderator(page) || com_pl_is_nd_owner(page)) ? 1 : 0;
    return 0;
}

// ---- Up and root ----

T_TreeNd* com_pl_up_parent(T_TreeNd* page)
{
    if (page == nullptr) return nullptr;
    if (pl_is_ctrls_page(page)) {
        T_TreeNd* e = pl_nd(g_pl.controlled);
        return e != nullptr ? com_pl_shortcut_parent(e) : nullptr;
    }
    return com_pl_shortcut_parent(page);
}

void com_pl_go_up()
{
    T_TreeNd* page = pl_page();
    if (g_pl.join_in_progress || page == nullptr) return;
    // Runs while page is still the page on view; below, page may become the controlled entry,
    // whose children must not be dropped here. Member folders keep theirs.
    if ((pl_flags(page) & kPnf_Type) != kPnf_MemberNode) tree_delete_temp_children(page, false);
    if (pl_is_ctrls_page(page)) {
        page = pl_nd(g_pl.controlled);
        // The id is cleared only after it has been used to find the entry. If the entry is gone,
        // the function ends without loading a page.
        g_pl.controlled = 0;
        if (page == nullptr) return;
    }
    if (g_pl.load_tree_id != 0) ttp_os_log("Abort load tree_id %d\n", g_pl.load_tree_id);
    // The pending load belongs to the page being left, so it is dropped before the new page is
    // asked for.
    pl_clear_load();
    T_TreeNd* up = com_pl_shortcut_parent(page);
    if (up == nullptr) up = pl_root();
    if (g_pl.link_from) com_pl_parent_creation(up);
    com_ab_load_page(up);
}

void com_pl_go_to_root()
{
    T_TreeNd* page = pl_page();
    if (g_pl.join_in_progress || page == nullptr) return;
    if (pl_is_ctrls_page(page)) {
        tree_delete_temp_children(page, true);
        page = pl_nd(g_pl.controlled);
        g_pl.controlled = 0;
        if (page == nullptr) return;
    }
    // Each page on the way loses its temporary children, member folders excepted. Going from a
    // room through a place to the root cleans the room and the place; the root has no parent, so
    // the loop ends there and it is loaded untouched.
    for (T_TreeNd* up = com_pl_shortcut_parent(page); up != nullptr; up = com_pl_shortcut_parent(page)) {
        if ((pl_flags(page) & kPnf_Type) != kPnf_MemberNode) tree_delete_temp_children(page, false);
        page = up;
    }
    pl_clear_load();
    com_ab_load_page(page);
}

// ---- Controls ----

void com_pl_load_controls(T_TreeNd* nd)
{
    if (nd == nullptr || pl_is_control(nd) || tree_parent_load(nd) == nullptr) return;
    T_TreeNd* croot = pl_ctrls_root();
    if (croot == nullptr) return;
    // The controls root is shared by all entries, so what the last entry left there must go before
    // new controls are added.
    tree_delete_temp_children(croot, true);
    // Must be read before the next line replaces nd with the shortcut's target.
    const bool via_shortcut = (pl_role(nd) & kPlr_Shortcut) != 0;
    nd = com_pl_shortcut_child(nd);
    // Kept as a tree id and looked up again by the title, up, root and close functions, which each
    // handle an entry that has since disappeared.
    g_pl.controlled = tree_id(nd);
    T_TreeNd* p = tree_parent_load(nd);
    Ctrls c{croot, nullptr, 0};
    if (pl_is_member(nd)) {
        member_ctrls(c, nd, p);
    } else {
        const uint32_t f = pl_flags(nd);
        if (g_pl.link_to_here && !(f & kPnf_Part)) c.add(13);
        if (p != nullptr && (pl_flags(p) & kPnf_PartKind) == kPart_LinksToMe) {
            const bool to_me = com_pl_is_my_link(nd, 1);
            if ((f & kPnf_LinkMode) && (to_me || op())) {
                c.add((f & kPnf_Hidden) ? 9 : 10);
                c.add(23);
                c.add(15);
            } else if (!(f & kPnf_LinkMode) && to_me) {
                c.add((f & kPnf_Hidden) ? 11 : 12);
            }
        }
        if (f & kPnf_Part) part_ctrls(c, nd, p, via_shortcut);
        else other_ctrls(c, nd, via_shortcut);
    }
    // A member's page opens even with no controls on it; for other entries an empty set leaves the
    // current page in place.
    if (c.made > 0 || pl_is_member(nd)) com_ab_load_page(croot);
}

// For a room or list, returns the last control placed, or previous if none was, so the caller can
// continue after it. Other pages return null. An entry added by com_pl_insert_ttrash is never
// reported.
T_TreeNd* com_pl_insert_vis_ctrls(T_TreeNd* page, T_TreeNd* previous)
{
    ttp_os_log("com_pl_insert_vis_ctrls parent %x prev %x\n", pl_id_of(page), pl_id_of(previous));
    if (page == nullptr) return nullptr;
    const uint32_t f = pl_flags(page);
    const bool moderates = com_pl_is_nd_moderator(page) || com_pl_is_nd_owner(page);
    if ((f & kPnf_Part) && (f & (kPnf_Room | kPnf_List))) {
        T_TreeNd* result = previous;
        T_TreeNd* last = previous;
        if ((f & (kPnf_CallQueue | kPnf_List)) == (kPnf_CallQueue | kPnf_List)) {
            // Inserted without a predecessor, whatever previous is. It becomes the anchor for the
            // join control only if there was no previous; otherwise that control still follows
            // previous.
            T_TreeNd* call = com_pl_insert_ctrl(page, nullptr, 39, ass(label_of(39)));
            if (previous == nullptr) last = result = call;
        }
        if (!(f & kPnf_NoJoin)) {
            const bool joined = com_pl_find_joined_node(pl_nd(g_pl.joined), pl_node_id(page)) != nullptr;
            uint16_t cmd;
            uint32_t label;
            // Room is tested first, so a persistent room still uses commands 1 and 2. Only
            // persistent lists use 30 and 31; other lists share 1 and 2 with rooms but carry
            // labels 68 and 70.
            if (f & kPnf_Room) {
                cmd = joined ? 2 : 1;
                label = joined ? 69 : 67;
            } else if (f & kPnf_Persistent) {
                cmd = joined ? 31 : 30;
                label = joined ? 110 : 109;
            } else {
                cmd = joined ? 2 : 1;
                label = joined ? 70 : 68;
            }
            T_TreeNd* c = com_pl_insert_ctrl(page, last, cmd, ass(label));
            if (c != nullptr) last = result = c;
        }
        if (moderates) com_pl_insert_ttrash(page, last);
        return result;
    }
    if (f & kPnf_Part) {
        if (((f & 0x300) == 0x100 && com_pl_is_nd_moderator(page)) || com_pl_is_nd_owner(page))
            com_pl_insert_ttrash(page, previous);
        return nullptr;
    }
    // The joined folder qualifies without ownership or a role, and even if it is a member folder.
    const bool joined_folder = g_pl.joined != 0 && tree_id(page) == g_pl.joined;
    if (((f & kPnf_Type) != kPnf_MemberNode && (com_pl_is_nd_owner(page) || op())) || joined_folder)
        com_pl_insert_ttrash(page, previous);
    return nullptr;
}

void com_pl_close_ctrls(int32_t reload)
{
    T_TreeNd* croot = pl_ctrls_root();
    // Does nothing unless the controls page is on view, so a late call cannot pull the user away
    // from another page.
    if (croot == nullptr || pl_page() != croot) return;
    tree_delete_temp_children(croot, true);
    T_TreeNd* e = pl_nd(g_pl.controlled);
    if (e == nullptr) return;
    g_pl.controlled = 0;
    T_TreeNd* holder = com_pl_shortcut_parent(e);
    if (holder == nullptr) return;
    // With reload set the holder page is loaded again; without it, it only becomes the current
    // place.
    if (reload) com_ab_load_page(holder);
    else com_ab_set_current_place(holder);
}
