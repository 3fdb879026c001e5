// The places tree and its entries: opening and closing "places" and
// "ctrls", the fixed entries (root, server folder, home shortcut, the
// three member folders, help), what the place directory reports at logon
// (server root, home and its key, member node and role), the member
// comment, and making entries from directory node and member records,
// controls, the temporary trash and chains of shortcut entries from a
// path. Main thread only.
#include <cstring>
#include <initializer_list>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/places_calls.h"
#include "addressbook/pl_model.h"
#include "core/cds/cds_client.h"
#include "core/com_life.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"

T_Pl g_pl;
T_PlObserver g_pl_observer;
// Kept outside g_pl so that it survives the memset in com_pl_new; com_pl_set_comment(nullptr) can
// then take the text up again for the new session.
char g_pl_comment[24];
char g_pl_placeholder_domain[32];

namespace {

enum : uint32_t {
    kTxtPlaces = 22, kTxtModerate = 24, kTxtJoined = 25, kTxtJoinSync = 26, kTxtHelp = 27, kTxtAboutHome = 28,
    kTxtAboutPlaces = 29, kTxtTrash = 31,
};
constexpr uint32_t kGuestHomeFlag = 0x100;   // identity flag: a guest with a home
constexpr uint32_t kHelpFlags = 0x100B;
constexpr uint32_t kModeratedFlags = 0x201, kJoinedFlags = 0x31;
constexpr int32_t kPathMax = 256;

T_TrDb* open_places(const char* folder, const char* name)
{
    // com_pl_new passes the same version, callbacks and sizes to the repair call, so change both
    // places together.
    return tree_trbd_new(folder, name, kPlTreeVersion, com_pl_compare, com_pl_visit, 4095, 32, kPleSize, nullptr);
}

T_TrDb* open_ctrls(const char* folder)
{
    // No compare function is given, so the name order of com_pl_compare is not applied to
    // controls.
    return tree_trbd_new(folder, "ctrls", kPlTreeVersion, nullptr, nullptr, 16, 4, kPleSize, nullptr);
}

void node_record(uint8_t* d, uint8_t cls, uint8_t role, const char* name, uint32_t node_id, uint32_t flags)
{
    // Clearing first gives the fields not set below, such as text and count, a value of 0. Callers
    // must therefore write their extra fields after this call.
    memset(d, 0, kPleSize);
    d[kPleClass] = cls;
    d[kPleRole] = role;
    be_put16(d + kPleRow, 0xFFFF);
    pl_set_name(d, name);
    be_put32(d + kPleNodeId, node_id);
    be_put32(d + kPleFlags, flags);
}

// A saved child of the root, found by name or made, with its role.
uint32_t fixed_folder(T_TreeNd* root, const char* name, uint32_t flags)
{
    // The lookup is by name, so a different text for the folder makes a second one. The flags
    // apply only on creation; a folder that is found keeps its stored flags.
    T_TreeNd* nd = com_pl_find_place(root, name);
    if (nd == nullptr) {
        uint8_t d[kPleSize];
        node_record(d, kPlc_Places | kPlc_Container, 0, name, 0, flags);
        nd = tree_new_child(root, d);
    }
    return pl_id_of(nd);
}

void add_help(T_TreeNd* help, uint32_t title, const char* file)
{
    // The title is the key, so opening the tree again does not add the page twice.
    if (com_pl_find_place(help, ass(title)) != nullptr) return;
    uint8_t d[kPleSize];
    node_record(d, kPlc_Places | kPlc_Container, kPlr_Local, ass(title), 0, kHelpFlags);
    // The text field of a help entry holds the name of its file.
    strncpyn(reinterpret_cast<char*>(d + kPleText), file, kPleTextSize);
    tree_new_child(help, d);
}

const char* guest_name() { return g_myID.logon_name.name; }

// The user's own name as a directory knows it (a guest's nickname).
const char* own_name() { return g_ab.guest ? guest_name() : g_ab.user.name; }

void make_home(T_TreeNd* root)
{
    // For such a guest g_pl.home stays 0 from the memset in com_pl_new, so pl_nd() yields null and
    // com_pl_set_home_node returns early.
    if (g_ab.guest && !(g_myID.flags & kGuestHomeFlag)) return;
    char name[kPathMax];
    snprintfn(name, sizeof name, "home.%s", own_name());
    ttp_os_log("create home shortcut %s\n", fs8(name));
    // Passing the server name as prefix makes the search use the bare path: for user "bob" it
    // looks for "home.bob", which is the path of the single entry made below.
    T_TreeNd* home = com_pl_shortcut_find(root, g_pl.server_name, name);
    if (home == nullptr) {
        uint8_t d[kPleSize];
        // The node id stays 0 until com_pl_set_home_node supplies the real one.
        node_record(d, kPlc_Places | kPlc_Container, kPlr_Shortcut, name, 0, kPnf_Home);
        home = tree_new_child(root, d);
    }
    g_pl.home = pl_id_of(home);
}

T_TreeNd* find_server_folder(T_TreeNd* root)
{
    // Both bits are required: the head of a longer chain can bear the server's name too, but
    // com_pl_insert_path marks it local and not counted.
    return pl_child_if(root, [](T_TreeNd* c) {
        return (pl_role(c) & (kPlr_Shortcut | kPlr_Counted)) == (kPlr_Shortcut | kPlr_Counted) &&
               com_strcasecmp(pl_name(c), g_pl.server_name) == 0;
    });
}

void save(T_TreeNd* nd)
{
    // Temporary entries are changed in memory only; the rest are written back.
    if (nd != nullptr && !(nd->id & kTreeIdTemp)) tree_update_data(nd);
}

}  // namespace

// ---- Accessors ----

uint32_t pl_node_id(T_TreeNd* nd) { return be_get32(ple(nd) + kPleNodeId); }
// In a member entry this field holds the account id (see mbr_fields), so flag bits mean something
// only after pl_is_member() has been ruled out.
uint32_t pl_flags(T_TreeNd* nd) { return be_get32(ple(nd) + kPleFlags); }
uint16_t pl_count(T_TreeNd* nd) { return be_get16(ple(nd) + kPleCount); }
void pl_set_node_id(T_TreeNd* nd, uint32_t id) { be_put32(ple(nd) + kPleNodeId, id); }
void pl_set_flags(T_TreeNd* nd, uint32_t flags) { be_put32(ple(nd) + kPleFlags, flags); }
void pl_set_count(T_TreeNd* nd, uint16_t count) { be_put16(ple(nd) + kPleCount, count); }
uint16_t pl_command(T_TreeNd* nd) { return be_get16(ple(nd) + kPleCommand); }
void pl_set_name(uint8_t* d, const char* name)
{
    // The whole field is cleared so that a shorter name leaves no bytes of the old one in the
    // record.
    memset(d + kPleName, 0, kPleNameSize);
    strncpyn(reinterpret_cast<char*>(d + kPleName), name ? name : "", kPleNameSize);
}

// Entries are remembered by id and looked up at each use. Id 0 means none, so callers must expect
// null, also after the tree has been closed.
T_TreeNd* pl_nd(uint32_t id) { return g_pl.trdb != nullptr && id != 0 ? tree_select(g_pl.trdb, id) : nullptr; }
T_TreeNd* pl_ctrl_nd(uint32_t id) { return g_pl.ctrls != nullptr && id != 0 ? tree_select(g_pl.ctrls, id) : nullptr; }
T_TreeNd* pl_root() { return g_pl.trdb != nullptr ? tree_root(g_pl.trdb) : nullptr; }
T_TreeNd* pl_ctrls_root() { return g_pl.ctrls != nullptr ? tree_root(g_pl.ctrls) : nullptr; }
T_TreeNd* pl_page() { return g_ab.shown[kAtPlaces]; }
bool pl_tab_shown() { return g_ab.active && g_ab.tab == kAtPlaces; }
bool pl_is_ctrls_page(T_TreeNd* nd) { return nd != nullptr && nd == pl_ctrls_root(); }

// ---- Order and load ----

int32_t com_pl_compare(const void* a, const void* b)
{
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    // The XOR is non-zero only when exactly one of the two is trash, and that one sorts last. Two
    // trash entries, or two ordinary ones, go on to the name.
    if ((x[kPleClass] ^ y[kPleClass]) & kPlc_Trash) return (x[kPleClass] & kPlc_Trash) ? 1 : -1;
    return com_strcasecmp(reinterpret_cast<const char*>(x + kPleName), reinterpret_cast<const char*>(y + kPleName));
}

bool com_pl_visit(uint32_t version, uint32_t data_length, T_TreeNd* nd)
{
    // The length test has to come first: the two writes below lie inside the record only if it has
    // at least kPleSize bytes.
    if (version < kPlTreeVersion || data_length < kPleSize) return false;
    // A damaged record still ends its texts within their fields.
    uint8_t* d = tree_nd_data(nd);
    d[kPleName + kPleNameSize - 1] = 0;
    d[kPleText + kPleTextSize - 1] = 0;
    return true;
}

// ---- Opening and closing ----

T_TrDb* com_pl_new(const char* user_folder, const char* name)
{
    // Ids left at 0 here mean "absent" throughout. The tree handles are wiped without being
    // closed, so an earlier session must have gone through com_pl_delete_at first.
    memset(&g_pl, 0, sizeof g_pl);
    T_TrDb* tree = open_places(user_folder, name);
    if (tree == nullptr) {
        ttp_os_log("trdb_error com_pl_new trdb = NULL\n");
        // Repair is tried first, and the file is set aside as corrupt only if that fails. Either
        // way the tree is opened once more.
        if (!tree_trbd_repair(user_folder, name, kPlTreeVersion, com_pl_compare, com_pl_visit, 4095, 32, kPleSize))
            tree_trdb_save_corrupt(user_folder, name);
        tree = open_places(user_folder, name);
    }
    T_TreeNd* root = tree != nullptr ? tree_root(tree) : nullptr;
    // g_pl.trdb is not set yet, so after this failure pl_root() and pl_nd() keep returning null.
    if (root == nullptr) {
        if (tree != nullptr) tree_trdb_delete(tree);
        return nullptr;
    }
    g_pl.trdb = tree;
    ttp_os_log("Create new place root\n");
    uint8_t* r = ple(root);
    r[kPleClass] |= kPlc_Places | kPlc_Container;
    r[kPleRole] |= kPlr_Local;
    pl_set_name(r, ass(kTxtPlaces));
    tree_update_data(root);
    // Set after the update above, so the refresh bit is not part of the record just written.
    r[kPleRole] |= kPlr_Refresh;

    // The server name must be in place before the steps below, since find_server_folder and
    // make_home both search with it.
    strncpyn(g_pl.server_name, g_ab.domain, sizeof g_pl.server_name);
    // A provisional id, replaced when com_pl_set_server_root reports the real one.
    g_pl.server_root_id = 1;
    if (!g_ab.guest) {
        T_TreeNd* server = find_server_folder(root);
        // com_pl_show_server() decides only whether a folder is made; one that is already saved is
        // kept either way.
        if (server == nullptr && com_pl_show_server())
            server = com_ab_insert_folder(root, g_pl.server_name, 0, kPlr_Shortcut | kPlr_Counted);
        g_pl.server = pl_id_of(server);
    }
    make_home(root);
    g_pl.moderated = fixed_folder(root, ass(kTxtModerate), kModeratedFlags);
    g_pl.joined = fixed_folder(root, ass(kTxtJoined), kJoinedFlags);
    g_pl.join_sync = fixed_folder(root, ass(kTxtJoinSync), kJoinedFlags);
    // The help folder is looked up but never made here; without it no help pages are added and
    // g_pl.help stays 0.
    if (T_TreeNd* help = com_pl_find_place(root, ass(kTxtHelp))) {
        g_pl.help = pl_id_of(help);
        add_help(help, kTxtAboutPlaces, "places_help.txt");
        add_help(help, kTxtAboutHome, "home_help.txt");
    }

    g_pl.ctrls = open_ctrls(user_folder);
    // No repair is tried for the controls: the file is set aside and opened anew. If that fails
    // too, the places tree is still returned and pl_ctrls_root() is null.
    if (g_pl.ctrls == nullptr) {
        tree_trdb_save_corrupt(user_folder, "ctrls");
        g_pl.ctrls = open_ctrls(user_folder);
    }
    if (T_TreeNd* croot = pl_ctrls_root()) {
        uint8_t* c = ple(croot);
        c[kPleClass] = kPlc_Places | kPlc_Container;
        c[kPleRole] = kPlr_Control | kPlr_Local;
        pl_set_name(c, "ctrls");
        tree_update_data(croot);
        g_pl.ctrls_root = tree_id(croot);
    }
    return tree;
}

void com_pl_delete_at()
{
    // Each handle is cleared once closed, so that the lookups return null instead of touching a
    // closed tree. The other fields keep their values until com_pl_delete.
    if (g_pl.ctrls != nullptr) tree_trdb_delete(g_pl.ctrls);
    g_pl.ctrls = nullptr;
    if (g_pl.trdb != nullptr) tree_trdb_delete(g_pl.trdb);
    g_pl.trdb = nullptr;
}

// Call this after com_pl_delete_at, because it wipes the handles without closing the trees.
void com_pl_delete() { memset(&g_pl, 0, sizeof g_pl); }

bool com_pl_show_server()
{
    return com_strcasecmp(g_ab.domain, g_com_domain_default) != 0 &&
           com_strcasecmp(g_ab.domain, g_pl_placeholder_domain) != 0;
}

void com_pl_connected() { g_pl.connected = 1; }
void com_pl_disconnected() {}
uint32_t com_pl_server_root_id() { return g_pl.server_root_id; }
const char* com_pl_server_name() { return g_pl.server_name; }

// ---- What the logon reports ----

void com_pl_set_server_root(uint32_t root_id, uint32_t flags)
{
    // The id is stored even when there is no server entry to carry it, as for a guest.
    g_pl.server_root_id = root_id;
    if (T_TreeNd* server = pl_nd(g_pl.server)) {
        pl_set_node_id(server, root_id);
        pl_set_flags(server, flags);
        save(server);
    }
    ttp_os_log("Set CDS root %d\n", root_id);
}

void com_pl_set_home_node(uint32_t node_id, uint32_t flags, uint32_t key)
{
    pl_observe("com_pl_set_home_node", {node_id, flags});
    T_TreeNd* home = pl_nd(g_pl.home);
    if (home == nullptr) return;
    // Exactly one of the two ids receives the node and the other becomes 0, so a guest's home
    // never passes for a user's home_id.
    g_pl.guest_home_id = g_ab.guest ? node_id : 0;
    g_pl.home_id = g_ab.guest ? 0 : node_id;
    g_pl.home_key = key;
    pl_set_node_id(home, node_id);
    pl_set_flags(home, flags);
    save(home);
    ttp_os_log("com_pl_set_home_node node_id %d node_key %x\n", node_id, key);
    const bool accept_no_pin = com_ab_accept_no_pin_get() != 0;
    // A request goes out only when key and setting disagree: a key is present though no pin is
    // needed, or the key is 0 though one is. With key 0x31323334 and a pin required, nothing is
    // sent.
    if (accept_no_pin && key != 0) cds_set_node_key_begin(node_id, nullptr);
    else if (!accept_no_pin && key == 0) cds_set_node_key_begin(node_id, g_ab.user.pin);
}

void com_pl_set_node_key_complete(uint32_t node_id, uint32_t key)
{
    pl_observe("com_pl_set_node_key_complete", {node_id});
    // The test for 0 matters because home_id is 0 for a guest and before the home is reported; an
    // answer for node 0 would otherwise match.
    if (node_id != 0 && node_id == g_pl.home_id) g_pl.home_key = key;
    ttp_os_log("com_pl_set_node_key_complete node_id %d node_key %x\n", node_id, key);
}

uint32_t com_pl_get_home_node()
{
    T_TreeNd* home = pl_nd(g_pl.home);
    return home != nullptr ? pl_node_id(home) : 0;
}

void com_pl_set_mbr_node(uint32_t mbr_node_id, uint32_t memberships, uint32_t role)
{
    pl_observe("com_pl_set_mbr_node", {mbr_node_id, memberships, role});
    g_pl.mbr_id = mbr_node_id;
    // The three folders share the one member node and so get the same id.
    for (uint32_t id : {g_pl.moderated, g_pl.joined, g_pl.join_sync}) {
        if (T_TreeNd* nd = pl_nd(id)) {
            pl_set_node_id(nd, mbr_node_id);
            save(nd);
        }
    }
    // Roles 0 and 1 both become 0, the ordinary user; 2 and 3 are kept.
    g_pl.role = role < 2 ? 0 : static_cast<uint8_t>(role);
    if (memberships != 0) {
        if (T_TreeNd* sync = pl_nd(g_pl.join_sync)) tree_delete_temp_children(sync, true);
        // Both flags are set before the first fetch call, so each fetch already sees them.
        g_pl.join_fetch = g_pl.mod_fetch = 1;
        com_pl_fetch_join();
        com_pl_fetch_mod();
    } else {
        // Without memberships there is nothing to fetch, so old entries under the moderated folder
        // are removed and the sync runs with a null argument.
        if (T_TreeNd* mod = pl_nd(g_pl.moderated)) tree_delete_temp_children(mod, true);
        com_pl_join_sync(nullptr);
    }
}

uint32_t com_pl_get_mbr_node()
{
    // The moderated folder can answer for all three, since com_pl_set_mbr_node gives them the same
    // id.
    T_TreeNd* mod = pl_nd(g_pl.moderated);
    return mod != nullptr ? pl_node_id(mod) : 0;
}

void com_pl_set_comment(const char* text)
{
    // Null means "use the text already held" and does nothing if there is none. An empty string is
    // different: it replaces the held text and counts as a change if a comment was set.
    if (text != nullptr) {
        memset(g_pl_comment, 0, sizeof g_pl_comment);
        strncpyn(g_pl_comment, text, sizeof g_pl_comment);
    } else if (g_pl_comment[0] == 0) {
        return;
    }
    if (strncmp(g_pl_comment, g_pl.comment, sizeof g_pl.comment) != 0) {
        memcpy(g_pl.comment, g_pl_comment, sizeof g_pl.comment);
        g_pl.comment_change++;
    }
    // Counter and acknowledgement decide what is sent. A first text raises the change to 1 and is
    // sent while the acknowledgement is 0; once 1 is confirmed, the same text is not sent again. A
    // change made before connecting stays pending and goes out with a later call.
    if (g_pl.comment_change > g_pl.comment_ack && g_pl.connected)
        cds_set_comment_begin(g_pl.comment_change, g_pl.comment, static_cast<int32_t>(strlen(g_pl.comment)));
}

void com_pl_set_comment_complete(uint32_t change)
{
    g_pl.comment_ack = change;
    T_TreeNd* page = pl_page();
    // The contents are fetched again only if the visible page is a room or list that is also found
    // under the joined folder.
    if (!pl_tab_shown() || page == nullptr || !pl_is_room_or_list(page)) return;
    if (com_pl_find_joined_node(pl_nd(g_pl.joined), pl_node_id(page)) != nullptr)
        com_pl_fetch_contents(false, page, pl_node_id(page), pl_flags(page), nullptr);
}

// ---- Finding and making entries ----

T_TreeNd* com_pl_find_place(T_TreeNd* parent, const char* name)
{
    if (parent == nullptr || name == nullptr || name[0] == 0) return nullptr;
    // Members are passed over because one may have the same name as a place.
    return pl_child_if(parent, [name](T_TreeNd* c) { return !pl_is_member(c) && com_strcasecmp(pl_name(c), name) == 0; });
}

T_TreeNd* com_pl_find_mbr(T_TreeNd* parent, uint32_t domain_id, uint32_t account_id, uint8_t name_index)
{
    if (parent == nullptr) return nullptr;
    // A member is identified by account, domain and name index together, not by its displayed name
    // or member id. The account id is read through pl_flags().
    return pl_child_if(parent, [&](T_TreeNd* c) {
        return pl_is_member(c) && pl_flags(c) == account_id && be_get32(ple(c) + kPleDomainId) == domain_id &&
               ple(c)[kPleIndex] == name_index;
    });
}

// The node fields of a record from a directory node record; name and text
// stay NUL-terminated within their fields.
static void node_fields(uint8_t* d, const T_CdsPlc* plc)
{
    be_put32(d + kPleNodeId, plc->node_id);
    be_put32(d + kPleFlags, plc->flags);
    be_put16(d + kPleThird, static_cast<uint16_t>(plc->child_count));
    be_put16(d + kPleCount, plc->member_count);
    // Equal sizes are what allow the whole fields to be copied; the last byte is then forced to 0
    // in case the record fills its field.
    static_assert(sizeof plc->name == kPleNameSize && sizeof plc->text == kPleTextSize);
    memcpy(d + kPleName, plc->name, kPleNameSize);
    d[kPleName + kPleNameSize - 1] = 0;
    memcpy(d + kPleText, plc->text, kPleTextSize);
    d[kPleText + kPleTextSize - 1] = 0;
}

// Class, role and row are left as they are, and nothing is saved, so this refreshes an existing
// entry in memory.
void com_pl_ple_from_node(T_TreeNd* nd, const T_CdsPlc* plc) { node_fields(ple(nd), plc); }

T_PlEntry* com_pl_insert_node(int32_t saved, T_PlEntry* parent, T_PlEntry* previous, const T_CdsPlc* plc, int32_t role)
{
    if (parent == nullptr || plc == nullptr) return nullptr;
    uint8_t d[kPleSize] = {};
    d[kPleClass] = kPlc_Places | kPlc_Container;
    d[kPleRole] = static_cast<uint8_t>(role);
    be_put16(d + kPleRow, 0xFFFF);
    node_fields(d, plc);
    // previous is used only for a temporary entry; a saved one is placed by the tree.
    return saved ? tree_new_child(parent, d) : tree_insert_temp(parent, previous, d);
}

T_TreeNd* com_pl_insert_node_sort(T_TreeNd* parent, const T_CdsPlc* plc)
{
    if (parent == nullptr || plc == nullptr) return nullptr;
    const uint32_t kind = plc->flags & kPnf_KindBits;
    // The extra zero byte ends a name that fills its whole field.
    char name[kPleNameSize + 1] = {};
    memcpy(name, plc->name, kPleNameSize);
    T_TreeNd* previous = nullptr;
    for (T_TreeNd* c = tree_next_child(parent, nullptr); c != nullptr; c = c->next) {
        if (pl_is_member(c) || pl_is_control(c)) continue;
        const uint32_t ck = pl_flags(c) & kPnf_KindBits;
        // Entries run by kind bits and then by name. Among "Arena" and "Lobby" of one kind, "Chat"
        // stops at "Lobby" and goes in after "Arena". An equal name goes before the existing one,
        // and if the first place already stops the loop, previous stays null.
        if (kind < ck || (kind == ck && com_strcasecmp(name, pl_name(c)) <= 0)) break;
        previous = c;
    }
    // Members and controls that lie between stay after the new entry's predecessor.
    return com_pl_insert_node(0, parent, previous, plc, 0);
}

static void mbr_fields(uint8_t* d, uint32_t mbr_id, const T_CdsMbr* mbr, uint32_t parent_flags)
{
    // Only the icon bit survives an update; the other bits are worked out again below, so a member
    // who has gone offline loses kPls_Online.
    uint8_t status = d[kPleStatus] & kPls_Icon;
    if (mbr->flags & 0x80) status |= kPls_Online;
    if (parent_flags & (kPnf_Room | kPnf_List)) {
        status |= kPls_Listed;
        // In a persistent room or list, being listed does not show that the member is there now,
        // so only the others set this bit.
        if (!(parent_flags & kPnf_Persistent)) status |= kPls_Present;
    }
    d[kPleStatus] = status;
    be_put32(d + kPleNodeId, mbr_id);
    be_put32(d + kPleFlags, mbr->account_id);
    be_put32(d + kPleDomainId, mbr->domain_id);
    d[kPleIndex] = mbr->name_index;
    // The member record's name field is shorter than the entry's.
    static_assert(sizeof mbr->name < kPleNameSize && sizeof mbr->text == kPleTextSize);
    // An existing entry may hold a longer name. Clearing the field removes it and also ends the
    // new name, which is shorter than the field and is copied without adding a terminator.
    memset(d + kPleName, 0, kPleNameSize);
    memcpy(d + kPleName, mbr->name, sizeof mbr->name);
    memcpy(d + kPleText, mbr->text, kPleTextSize);
    d[kPleText + kPleTextSize - 1] = 0;
}

void com_pl_ple_from_mbr(T_TreeNd* nd, uint32_t mbr_id, const T_CdsMbr* mbr, uint32_t parent_flags)
{
    mbr_fields(ple(nd), mbr_id, mbr, parent_flags);
}

T_PlEntry* com_pl_insert_mbr(T_PlEntry* parent, T_PlEntry* previous, uint32_t mbr_id, const T_CdsMbr* mbr)
{
    if (parent == nullptr || mbr == nullptr) return nullptr;
    uint8_t d[kPleSize] = {};
    d[kPleClass] = kPlc_Places;
    d[kPleRole] = kPlr_Member;
    be_put16(d + kPleRow, 0xFFFF);
    // The status depends on the parent's flags, so these must be set before members are inserted.
    mbr_fields(d, mbr_id, mbr, pl_flags(parent));
    return tree_insert_temp(parent, previous, d);
}

T_TreeNd* com_pl_insert_ctrl(T_TreeNd* parent, T_TreeNd* previous, uint16_t command, const char* label)
{
    if (parent == nullptr) return nullptr;
    uint8_t d[kPleSize];
    // The control gets a copy of its parent's node id and flags; later changes to the parent do
    // not reach it.
    node_record(d, kPlc_Places, kPlr_Control, label, pl_node_id(parent), pl_flags(parent));
    be_put16(d + kPleCommand, command);
    return tree_insert_temp(parent, previous, d);
}

T_TreeNd* com_pl_insert_ttrash(T_TreeNd* parent, T_TreeNd* previous)
{
    ttp_os_log("com_pl_insert_ttrash parent %x prev %x\n", pl_id_of(parent), pl_id_of(previous));
    if (parent == nullptr) return nullptr;
    uint8_t d[kPleSize];
    node_record(d, kPlc_Places | kPlc_Trash | kPlc_Container, kPlr_Local, ass(kTxtTrash), 0, 0);
    return tree_insert_temp(parent, previous, d);
}

T_TreeNd* pl_insert_copy(T_TreeNd* parent, T_TreeNd* after, T_TreeNd* source, uint8_t role)
{
    uint8_t d[kPleSize];
    memcpy(d, ple(source), kPleSize);
    // The role is replaced, not merged, so shortcut or local bits of the source are lost unless
    // the caller passes them. Children are not copied.
    d[kPleRole] = role;
    return tree_insert_temp(parent, after, d);
}

T_TreeNd* com_pl_insert_path(T_TreeNd* parent, const char* path, int32_t, uint32_t extra_flags)
{
    if (parent == nullptr || path == nullptr) return nullptr;
    char full[kPathMax];
    if (com_pl_is_absolute_path(path)) strncpyn(full, path, sizeof full);
    else snprintfn(full, sizeof full, "%s/%s", g_pl.server_name, path);
    // This must be found out before the loop, which overwrites each slash with a NUL.
    const bool single = strchr(full, '/') == nullptr;
    T_TreeNd* head = nullptr;
    T_TreeNd* under = parent;
    char* element = full;
    // "x.org/Chat" makes a local "x.org" and, below it, a "Chat" that is not local and takes
    // extra_flags. For "home.bob/" the second element is empty, so only the local "home.bob" is
    // made.
    for (;;) {
        char* slash = strchr(element, '/');
        if (slash != nullptr) *slash = 0;
        uint8_t d[kPleSize];
        if (slash != nullptr) {
            node_record(d, kPlc_Places | kPlc_Container, kPlr_Shortcut | kPlr_Local, element, 0, 0);
        } else {
            if (element[0] == 0) break;   // a path ending in "/" makes no last entry
            uint32_t flags = com_strcasepcmp(element, "home.") == 0 ? static_cast<uint32_t>(kPnf_Home) : 0u;
            uint8_t role = kPlr_Shortcut;
            if (single && !(flags & kPnf_Home)) role |= kPlr_Counted;
            node_record(d, kPlc_Places | kPlc_Container, role, element, 0, flags | extra_flags);
        }
        T_TreeNd* nd = tree_new_child(under, d);
        // On failure the chain made so far stays in the tree and its head is returned, or null if
        // there is none.
        if (nd == nullptr) break;
        if (head == nullptr) head = nd;
        if (slash == nullptr) {
            // A bare server name creates the server's own entry, so its id is remembered for
            // com_pl_set_server_root to update.
            if (single && com_strcasecmp(element, g_pl.server_name) == 0 && !(pl_flags(nd) & kPnf_Home))
                g_pl.server = tree_id(nd);
            break;
        }
        under = nd;
        element = slash + 1;
    }
    return head;
}

void com_pl_insert_path_cds(int32_t, int32_t extra_flags, const char* path)
{
    // The leading slash stands for the server root. "/Lobby" becomes the server name plus
    // "/Lobby", and "/" alone becomes the bare server name, which com_pl_insert_path turns into a
    // counted entry.
    if (path == nullptr || path[0] != '/' || pl_root() == nullptr) return;
    if (com_pl_shortcut_find(pl_root(), g_pl.server_name, path + 1) != nullptr) return;
    char full[kPathMax];
    snprintfn(full, sizeof full, "%s%s", g_pl.server_name, path[1] ? path : "");
    com_pl_insert_path(pl_root(), full, 0, static_cast<uint32_t>(extra_flags));
    // The page is loaded again only if the root is what the user is looking at.
    if (pl_page() == pl_root() && pl_tab_shown()) com_ab_load_page(pl_root());
}
