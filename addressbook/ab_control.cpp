// The address book's controller: what the window draws for an entry, what
// its clicks and buttons do, the call and message log kept in the Log tree
// and in each contact's People node, the unread marks, the modes behind the
// three status buttons and texts shown in place of the list. Main thread.
#include "addressbook/ab_control.h"

#include <cstring>
#include <initializer_list>

#include "addressbook/ab_page.h"
#include "addressbook/ab_settings.h"
#include "addressbook/ab_tree.h"
#include "addressbook/ma_archive.h"
#include "addressbook/places_calls.h"
#include "addressbook/session_calls.h"
#include "addressbook/window_calls.h"
#include "core/cim/cim_bodies.h"
#include "core/cim/cim_requests.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"

namespace {

// Connects window events and session events to the node trees. Clicks are routed by the owner bits
// in the first byte of a node's record: book nodes are handled here, place nodes go to the com_pl_
// calls, and archive nodes open a folder or a chat. Calls and messages update the contact's Log
// and People nodes, and a page is redrawn only when the changed folder is the one on display. g_ab
// holds the shared state, with one shown folder per tab, so switching tabs returns to where the
// user was. Most entry points do nothing until g_ab.active is set.
enum : uint32_t { kTxtNotLoggedOn = 23, kTxtHelp = 27, kTxtTrash = 31, kTxtCallsBlocked = 33, kTxtBadPin = 34 };
// Only these two call results have a folder of their own in the Log; others are filed at its root.
enum : int32_t { kResultBlocked = 4, kResultBadPin = 17 };
constexpr int32_t kDispositionHold = 2;
constexpr int32_t kChatAll = 65536, kChatFromNode = 64;
// The comment takes bytes 32 to 71 of a place record, 40 bytes with its terminator.
constexpr uint32_t kPlacesComment = 32, kPlacesRecord = 72;

// The node of the last single click, kept by tree and id so that a node
// deleted since, or a tree closed since, is never reached.
T_TrDb* g_click_tree;
// An id within g_click_tree, meaningless without it; a click on no node sets it to 0.
uint32_t g_click_id;

bool tree_is_open(T_TrDb* t);

T_TreeNd* remembered()
{
    // The saved pointer may belong to a closed tree, so it is compared with the open trees before
    // it is used.
    if (g_click_tree == nullptr || !tree_is_open(g_click_tree)) return nullptr;
    return tree_select(g_click_tree, g_click_id);
}

void remember(T_TreeNd* nd)
{
    g_click_tree = nd != nullptr ? nd->tree : nullptr;
    g_click_id = nd != nullptr ? tree_id(nd) : 0;
}

// Compares addresses only and does not read through t, which may already be gone. Besides the
// tabs' trees it accepts the controls page and the archives, whose nodes can be clicked too.
bool tree_is_open(T_TrDb* t)
{
    for (T_TrDb* open : g_ab.trdb)
        if (open == t) return true;
    return (g_ab_ctrl_root != nullptr && g_ab_ctrl_root->tree == t) || com_ma_tree_is_open(t);
}

bool older_than(T_TreeNd* nd, uint32_t time)
{
    // The signed difference keeps the order right when the 32-bit time wraps: 0xFFFFFFF0 against
    // 0x10 gives -32, so the node is older. Equal times are not older.
    return static_cast<int32_t>(be_get32(abe(nd) + kAbeDate) - time) < 0;
}

// The contact's Log node after a call or message: moved into the folder
// (and re-sorted) when the contact's activity is newer; 1 when it stayed.
bool log_into(T_Uc* uc, T_TreeNd* folder)
{
    T_TreeNd* nd = com_ab_uc_node(kAtCalls, uc);
    // A first call or message has no node to compare with, so it is inserted whatever its time.
    if (nd == nullptr) {
        com_ab_insert_uc(kAtCalls, folder, uc);
        return false;
    }
    com_ab_update_uname(nd, uc, 1);
    if (!older_than(nd, uc->last_contact)) return true;
    // The new date goes in before the insertion, which sorts the Log by date.
    be_put32(abe(nd) + kAbeDate, uc->last_contact);
    tree_update_data(nd);
    com_ab_insert_uc(kAtCalls, folder, uc);
    return false;
}

// The People node's date and name after a call or message; 1 when changed.
bool people_touch(T_Uc* uc, T_TreeNd* nd)
{
    com_ab_update_uname(nd, uc, 1);
    // The result speaks for the date alone: a name taken over by the line above does not make it
    // 1.
    if (!older_than(nd, uc->last_contact)) return false;
    be_put32(abe(nd) + kAbeDate, uc->last_contact);
    tree_update_data(nd);
    com_ab_update_dates(nd);
    return true;
}

void reload_parent(T_TreeNd* nd) { com_ab_parent_update(tree_parent_load(nd)); }

void set_mode_button(int32_t button)
{
    // The mask keeps the title index within 0 to 3, just as the remainder and the mask below bound
    // the other two.
    if (button == kAbb_CallMode) ui_com_ab_set_button(button, g_ab.cm, g_ab.cm_titles[g_ab.cm & 3]);
    if (button == kAbb_MessageMode) ui_com_ab_set_button(button, g_ab.mm, g_ab.mm_titles[g_ab.mm % 3]);
    if (button == kAbb_Online) ui_com_ab_set_button(button, g_ab.online, g_ab.online_titles[g_ab.online & 1]);
}

}  // namespace

// ---- Entries ----

uint8_t com_ab_type(T_TreeNd* nd)
{
    if (nd == nullptr) return kAbt_None;
    const uint8_t* d = tree_nd_data(nd);
    uint8_t owner = d[0] & kAbOwnerMask;
    // Place records go to their own client first, because the flag tests below are meant for book
    // and archive records.
    if (owner == kAbOwnerPlaces) return com_pl_type(nd);
    if (d[0] & kAbf_Folder) {
        // Special folders also carry the plain folder bit, so they are tested first, the Trash
        // before the rest.
        if (d[0] & kAbf_Trash) return kAbt_Trash;
        if (d[0] & kAbf_BlockedFolder) return kAbt_Blocked;
        if (d[1] & kAbm_Special) return kAbt_Special;
        return kAbt_Folder;
    }
    if (owner == kAbOwnerBook) {
        if (d[kAbeMarks] & kAbm_Control) return kAbt_Control;
        return (d[kAbeDisplay] & kAbd_Icon) ? kAbt_Picture : kAbt_Contact;
    }
    if (owner == kAbOwnerArchive) {
        // Two independent bits, direction and file offer, give the four message types.
        bool offer = d[kMaFlags] & kMam_Offer;
        if (d[kMaFlags] & kMam_Outgoing) return offer ? kAbt_SentOffer : kAbt_Sent;
        return offer ? kAbt_ReceivedOffer : kAbt_Received;
    }
    return kAbt_Folder;
}

int32_t com_ab_display_type(T_TreeNd* folder)
{
    if (folder == nullptr) return 0;
    uint8_t owner = ab_owner(folder);
    if (owner == kAbOwnerPlaces) return com_pl_contains_mbrs(folder) ? 0 : 2;
    return owner == kAbOwnerArchive ? 1 : 0;
}

int32_t com_ab_highlight_item(T_TreeNd* nd)
{
    // Place nodes are excluded before the second byte is read as marks.
    return nd != nullptr && ab_owner(nd) != kAbOwnerPlaces && (tree_nd_data(nd)[1] & kAbm_Unread) ? 1 : 0;
}

int32_t com_ab_nd_online(T_TreeNd* nd)
{
    if (nd == nullptr) return -1;
    if (ab_owner(nd) == kAbOwnerBook) return (abe(nd)[kAbeDisplay] & kAbd_Online) ? 1 : 0;
    if (ab_owner(nd) == kAbOwnerPlaces) return com_pl_nd_online(nd);
    // -1 means that an online state does not apply, as for archive entries; 0 is a contact who is
    // offline.
    return -1;
}

const char* com_ab_column_text(int32_t column, T_TreeNd* nd, uint8_t* cut_at_start)
{
    // One buffer serves all calls, so the text must be used or copied before the next call.
    static char text[64];
    text[0] = '\0';
    if (cut_at_start) *cut_at_start = 0;
    if (nd == nullptr || column < 0 || column > 1) return text;
    const uint8_t* d = tree_nd_data(nd);
    switch (d[0] & kAbOwnerMask) {
    case kAbOwnerBook:
        if (column == 0) {
            strncpyn(text, reinterpret_cast<const char*>(d + kAbeName), kAbeNameMax + 1);
            // The tree keeps the code in the name; it is cut off only for display: "ann.1234"
            // shows as "ann" and "me." as "me".
            if (!g_ab.show_pin)
                if (char* dot = strchr(text, '.')) *dot = '\0';
        } else if (!(d[kAbeMarks] & kAbm_Control)) {
            com_date_string_ampm(text, sizeof text, be_get32(d + kAbeDate), kAbDateColumnParts);
        }
        break;
    case kAbOwnerPlaces:
        // The comment column is filled only if the tree's records are long enough to contain it;
        // shorter records leave it empty.
        if (column == 0) strncpyn(text, com_pl_place_name(nd, cut_at_start), sizeof text);
        else if (nd->tree->data_length >= kPlacesRecord)
            strncpyn(text, reinterpret_cast<const char*>(d + kPlacesComment),
                     static_cast<int32_t>(kPlacesRecord - kPlacesComment));
        break;
    case kAbOwnerArchive:
        if (column == 0) {
            // The archive's Trash shows a fixed word instead of a date and a message count.
            if ((d[0] & kMaf_Folder) && (d[0] & kMaf_Trash)) {
                strncpyn(text, ass(kTxtTrash), sizeof text);
                break;
            }
            uint32_t t = be_get32(d + kMaTime);
            com_date_string_ampm(text, sizeof text, t, com_ma_date_format(t, nd));
            // A folder adds its message count to the date, as in " (12)".
            if (d[0] & kMaf_Folder) {
                char n[24];
                snprintfn(n, sizeof n, " (%d)", static_cast<int>(be_get32(d + kMaCount)));
                strncatn(text, n, sizeof text);
            }
        } else {
            char piece[kMaPieceMax + 1];
            strncpyn(piece, reinterpret_cast<const char*>(d + kMaText), sizeof piece);
            if (d[kMaKind] == kCmh_FileText) com_user_ft_format_mae(piece, d[kMaFlags] & kMam_Outgoing, text, sizeof text);
            else strncpyn(text, piece, sizeof text);
        }
        break;
    default:
        break;
    }
    return text;
}

void com_ab_click_entry(T_TreeNd* nd, int32_t dbl, int32_t modifier, int32_t column)
{
    ttp_os_log("com_ab_click_entry %x %d\n", nd != nullptr ? tree_id(nd) : 0u, dbl);
    // The first click of a double click may already have loaded another page, so the second one
    // ignores the node it is given and uses the one remembered from the first.
    if (!dbl) remember(nd);
    else nd = remembered();
    if (nd == nullptr) return;
    uint8_t* d = tree_nd_data(nd);
    switch (d[0] & kAbOwnerMask) {
    case kAbOwnerBook:
        if (d[kAbeMarks] & kAbm_Control) {
            com_ab_ctrl_click(nd);
        } else if (d[0] & kAbf_Folder) {
            com_ab_load_page(nd);
        } else if (column == 0) {
            com_ab_load_user_ctrls(nd);
        } else if (column == 2) {
            T_TreeNd* root = com_ma_open_uc_nd(reinterpret_cast<const char*>(d + kAbeDomain), com_ab_uname(d));
            if (root != nullptr) {
                // The archive root replaces the clicked contact, so a double click carries on in
                // the page that was just opened.
                remember(root);
                // Switching the tab first loads the page the Log showed before; the archive root
                // then takes its place.
                if (g_ab.tab != kAtCalls) com_ab_set_ppc(kAtCalls, 0);
                com_ab_load_page(root);
            }
        }
        break;
    case kAbOwnerPlaces:
        com_pl_click(nd, dbl, modifier, column);
        break;
    case kAbOwnerArchive: {
        bool folder = d[0] & kMaf_Folder;
        // A single click on a folder's first column opens it. Its other column, or a double click,
        // falls through to the chat with the larger load value.
        if (folder && !dbl && column == 0) {
            com_ab_load_page(nd);
            break;
        }
        // The single click already opened the chat at this message, so the second click of the
        // pair is ignored.
        if (!folder && dbl) break;
        T_Uc* uc = com_ma_active_get_uc(nd);
        if (uc == nullptr) break;
        com_open_user(uc, 0, 0);
        com_ma_load_uc_chat(uc, nd, folder ? kChatAll : kChatFromNode, 1);
        break;
    }
    default:
        break;
    }
}

// ---- Buttons and tabs ----

void com_ab_set_ppc(int32_t tab, int32_t force)
{
    if (!g_ab.active) {
        // Logged off, all three tabs are shown unlit and the title line says why there is no list.
        for (int32_t b : {kAbb_People, kAbb_Messages, kAbb_Places}) ui_com_ab_set_button(b, 0, nullptr);
        ui_com_ab_set_up(0, ass(kTxtNotLoggedOn));
        return;
    }
    if (tab < 0 || tab >= kAtCount) return;
    // force reloads the page of the tab that is already shown; without it, choosing the same tab
    // changes nothing.
    if (!force && tab == g_ab.tab) return;
    g_ab.tab = tab;
    ui_com_ab_set_button(kAbb_People, tab == kAtPeople, nullptr);
    ui_com_ab_set_button(kAbb_Messages, tab == kAtCalls, nullptr);
    ui_com_ab_set_button(kAbb_Places, tab == kAtPlaces, nullptr);
    com_ab_load_page(g_ab.shown[tab]);
}

void com_ab_click_button(int32_t number)
{
    if (!g_ab.active) return;
    switch (number) {
    case kAbb_People:
        // A tab chosen by hand cancels the automatic return that com_ab_room_left would otherwise
        // make.
        g_ab.return_after_room = false;
        com_ab_set_ppc(kAtPeople, 0);
        break;
    case kAbb_Places:
        g_ab.return_after_room = false;
        com_ab_set_ppc(kAtPlaces, 0);
        com_pl_open();
        break;
    case kAbb_Messages:
        g_ab.return_after_room = false;
        com_ab_set_ppc(kAtCalls, 0);
        break;
    case kAbb_Up:
        com_ab_go_up();
        break;
    case kAbb_Help:
        com_ab_load_text(1, 0, g_ab.tab == kAtPlaces ? "places_help.txt" : "address_help.txt", ass(kTxtHelp));
        break;
    case kAbb_CallMode:
        com_ab_cm_set((g_ab.cm + 1) % 4, 0);
        break;
    case kAbb_MessageMode:
        g_ab.mm = static_cast<uint8_t>((g_ab.mm + 1) % 3);
        set_mode_button(kAbb_MessageMode);
        break;
    case kAbb_Online:
        // The bit is flipped before the button, the presence request and the place client are
        // served, so that all three follow the new state.
        g_ab.online ^= 1;
        set_mode_button(kAbb_Online);
        cim_set_online_status_begin();
        com_pl_set_online_status(g_ab.online);
        break;
    default:
        break;
    }
}

void com_ab_dbl_click_button(int32_t number)
{
    // On the Up button a double click goes straight to the root; on the others it counts as one
    // more click.
    if (number == kAbb_Up && g_ab.active) com_ab_go_to_root();
    else com_ab_click_button(number);
}

int32_t com_ab_text_edit_complete(int32_t modified) { return com_pl_text_edit_complete(modified); }

// ---- The call and message log ----

T_TreeNd* com_ab_get_calls_blocked()
{
    // Created on first use and then kept in g_ab. Without a Log root the result stays null, which
    // callers must check.
    if (g_ab.calls_blocked == nullptr && g_ab.root[kAtCalls] != nullptr)
        g_ab.calls_blocked = com_ab_insert_folder(g_ab.root[kAtCalls], ass(kTxtCallsBlocked),
                                                  kAbf_BlockedFolder | kAbf_Blocked, 0);
    return g_ab.calls_blocked;
}

T_TreeNd* com_ab_get_calls_bad_pin()
{
    if (g_ab.bad_pin == nullptr && g_ab.root[kAtCalls] != nullptr)
        g_ab.bad_pin = com_ab_insert_folder(g_ab.root[kAtCalls], ass(kTxtBadPin), kAbf_BadPin, 0);
    return g_ab.bad_pin;
}

void com_ab_log_connect(T_Uc* uc, int32_t result)
{
    if (!g_ab.active || uc == nullptr) return;
    T_TreeNd* folder = result == kResultBlocked  ? com_ab_get_calls_blocked()
                       : result == kResultBadPin ? com_ab_get_calls_bad_pin()
                                                 : g_ab.root[kAtCalls];
    // The result is ignored: a call leaves the unread count alone, so a node that stayed needs no
    // new mark.
    if (folder != nullptr) log_into(uc, folder);
    // The People node is only brought up to date; a contact without one is not added.
    if (T_TreeNd* p = com_ab_uc_node(kAtPeople, uc)) people_touch(uc, p);
}

uint32_t com_ab_log_message(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t disposition)
{
    // A held message is dropped before the archive is touched, and 0 tells the caller that it has
    // no archive id.
    if (!g_ab.active || uc == nullptr || disposition == kDispositionHold) return 0;
    uint32_t id;
    // These messages are archived as read and leave the unread count alone; the sign of the
    // disposition is passed on to the archive.
    if (disposition <= 0) {
        id = com_ma_insert_cmh(uc, disposition < 0, true, cmh, text);
    } else {
        // A video message needs both the file kind and a nonzero id found in its text. It is then
        // archived as read and not counted as unread.
        bool avm = cmh != nullptr && cmh->kind == kCmh_FileText && text != nullptr &&
                   com_user_ft_avp_ft_id(text, kMaMessageMax) != 0;
        id = com_ma_insert_cmh(uc, false, avm, cmh, text);
        if (!avm) {
            // The addition stops at 65535, so a full counter does not wrap to 0 and clear the
            // unread mark.
            uc->unread = ma_unread_add(uc->unread, 1);
            uc_db_update_uc(uc);
            ttp_os_log("com_ab_log_message uc_unread %d\n", uc->unread);
        }
    }
    // True means that the node stayed in place, so its mark and page are updated here; a node just
    // inserted already has its mark.
    if (g_ab.root[kAtCalls] != nullptr && log_into(uc, g_ab.root[kAtCalls])) {
        T_TreeNd* nd = com_ab_uc_node(kAtCalls, uc);
        if (com_ab_update_unread(uc, nd)) reload_parent(nd);
    }
    if (T_TreeNd* p = com_ab_uc_node(kAtPeople, uc)) {
        bool changed = com_ab_update_unread(uc, p) != 0;
        // Kept as a statement of its own: joined to the line above with ||, a changed mark would
        // skip the date update.
        if (people_touch(uc, p)) changed = true;
        if (changed) reload_parent(p);
    }
    return id;
}

int32_t com_ab_update_unread(const T_Uc* uc, T_TreeNd* nd)
{
    if (uc == nullptr || !ab_is_book(nd)) return 0;
    bool want = uc->unread != 0 || uc->avm_unplayed != 0;
    uint8_t& marks = abe(nd)[kAbeMarks];
    // Nothing is written when the mark is already right; past this test it is known to differ, so
    // flipping the bit sets the wanted state.
    if (want == ((marks & kAbm_Unread) != 0)) return 0;
    marks ^= kAbm_Unread;
    tree_update_data(nd);
    return 1;
}

void com_ab_update_unread_display(T_Uc* uc)
{
    if (!g_ab.active || uc == nullptr) return;
    for (int32_t tab : {kAtCalls, kAtPeople}) {
        T_TreeNd* nd = com_ab_uc_node(tab, uc);
        if (nd != nullptr && com_ab_update_unread(uc, nd)) reload_parent(nd);
    }
    T_TreeNd* shown = g_ab.shown[g_ab.tab];
    // An open archive page draws from its own records, so it is reloaded whether or not a contact
    // node changed.
    if (shown != nullptr && ab_owner(shown) == kAbOwnerArchive) com_ab_load_page(shown);
}

void com_ab_parent_update(T_TreeNd* folder)
{
    // Folders that are not on display need no redraw; they are drawn when they are next loaded.
    if (g_ab.active && folder != nullptr && folder == g_ab.shown[g_ab.tab]) com_ab_load_page(folder);
}

// ---- Modes ----

int32_t com_ab_cm() { return g_ab.cm; }
int32_t com_ab_mm() { return g_ab.mm; }
int32_t com_ab_cm_temp() { return 0; }
int32_t com_ab_accept_no_pin_get() { return g_ab.accept_no_pin; }
void com_ab_accept_no_pin_set(int32_t value) { g_ab.accept_no_pin = value ? 1 : 0; }
int32_t com_ab_show_pin_get() { return g_ab.show_pin; }

void com_ab_show_pin_set(int32_t value)
{
    g_ab.show_pin = value ? 1 : 0;
    // The code is cut off while the rows are drawn, so a reload is enough and the stored names
    // stay untouched.
    if (g_ab.active) com_ab_load_page(g_ab.shown[g_ab.tab]);
}

uint8_t com_ab_cmm_get()
{
    // Bits 0 and 1 hold the call mode, 4 and 5 the message mode, 6 the code rule. Modes 2 and 1
    // with the rule on give 0x02 | 0x10 | 0x40 = 0x52.
    return static_cast<uint8_t>((g_ab.cm & 3) | ((g_ab.mm & 3) << 4) | (g_ab.accept_no_pin ? 0x40 : 0));
}

void com_ab_cmm_set(uint8_t packed)
{
    g_ab.cm = packed & 3;
    g_ab.mm = static_cast<uint8_t>((packed >> 4) & 3);
    // Two bits can hold 3, but there are only three message modes, so 3 falls back to 0.
    if (g_ab.mm > 2) g_ab.mm = 0;
    g_ab.accept_no_pin = (packed & 0x40) ? 1 : 0;
}

void com_ab_cm_set(int32_t mode, int32_t)
{
    // A mode outside 0 to 3 becomes 0 instead of being wrapped into the range.
    g_ab.cm = static_cast<uint8_t>(mode > 3 || mode < 0 ? 0 : mode);
    set_mode_button(kAbb_CallMode);
}

// ---- Texts in place of the list ----

int32_t com_ab_load_text(int32_t is_file, int32_t editable, const char* text, const char* suffix)
{
    T_TreeNd* f = g_ab.shown[g_ab.tab];
    if (f == nullptr || text == nullptr) return 0;
    char title[256];
    // Copied into a local buffer, because the suffix is appended and the source text must not
    // change.
    strncpyn(title, ab_is_root(f) ? com_ab_nd_title(f) : com_ab_get_title(f), sizeof title);
    if (suffix != nullptr && suffix[0] != '\0') {
        strncatn(title, "/", sizeof title);
        strncatn(title, suffix, sizeof title);
    }
    ui_com_ab_set_up(1, title);
    if (is_file) ui_com_ab_display_file(text);
    else ui_com_ab_display_text(text, editable);
    g_ab.text_display = true;
    return 1;
}

void com_ab_load_error(const char* text) { com_ab_load_text(0, 0, text, "!!!"); }

void com_ab_set_current_place(T_TreeNd* place) { g_ab.shown[kAtPlaces] = place; }

void com_ab_room_left(T_TreeNd* place)
{
    if (!g_ab.return_after_room) {
        com_ab_load_page(place);
        return;
    }
    // The return is meant for one visit, so the flag is cleared before the tab changes.
    g_ab.return_after_room = false;
    // Recorded without loading it, so that the Places tab opens at this place when it is next
    // chosen.
    com_ab_set_current_place(place);
    com_ab_set_ppc(g_ab.return_tab, 0);
}
