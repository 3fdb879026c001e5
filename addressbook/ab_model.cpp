// The address book's model: opening and closing the logged-on user's
// People and Log trees (and, through the places model, the Places tree),
// the special folders found at open, the sort orders, the modes, the save
// title of the contact menu and the presence list. The presence list lives
// in one buffer for the program's life: a presence query still queued when
// the address book closes reads it until its completion, so it is never
// freed. Main thread only.
#include "addressbook/ab_model.h"

#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_settings.h"
#include "addressbook/ab_tree.h"
#include "addressbook/ma_archive.h"
#include "addressbook/places_calls.h"
#include "addressbook/session_calls.h"
#include "addressbook/uc_db.h"
#include "addressbook/uicon_db.h"
#include "addressbook/window_calls.h"
#include "core/cim/cim_requests.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"

// Keeps one record, g_ab, that gives each tab a tree database, its root and the folder now shown.
// com_ab_new fills it from the user's files, the insert and title functions then work on the shown
// People folder or its root, and com_ab_delete takes the trees down again. com_ab_logoff only
// writes the settings; it needs g_ab.path, so it has to run before the next com_ab_new replaces
// that path. Presence queries walk the People tree into a fixed array and hand that array to the
// presence service.
T_AbModel g_ab;

namespace {

// Message-table positions (ass).
enum : uint32_t {
    // com_ab_new adds a running index to the first three values, so the table must keep call modes
    // at 11 to 14, message modes at 15 to 17 and online titles at 18 and 19.
    kTxtCallModes = 11, kTxtMsgModes = 15, kTxtOnline = 18, kTxtPeople = 20, kTxtLog = 21, kTxtBlocked = 32,
    kTxtSaveIn = 63, kTxtSaveAddress = 64,
};

struct TreeSpec {
    const char* file;
    T_TreeCompare compare;
    int32_t size_hint;
};
// Indexed by tab, so the order must match kAtPeople = 0 and kAtCalls = 1. There is no row for
// kAtPlaces, whose tree comes from com_pl_new.
const TreeSpec kTrees[2] = {
    {"people", com_ab_compare, 63},
    {"log", com_ab_compare_date, 127},
};
constexpr uint32_t kBookVersion = 3;
constexpr uint32_t kBookOldest = 2;   // older files lose their nodes
constexpr int32_t kNodesPerBlock = 32;

// The extra slot is for the terminator: with 200 contacts it lands at index 200, the last element.
T_CimPresenceItem g_cuai[kAbPresenceMax + 1];
int32_t g_cuai_count;

// If the first open fails, a repair is tried. When the repair returns 0 the file goes to
// tree_trdb_save_corrupt, and in both cases the open is tried once more. The result can still be
// null, which open_tab accepts.
T_TrDb* open_book(const char* folder, int32_t tab)
{
    const TreeSpec& s = kTrees[tab];
    int32_t count = 0;
    T_TrDb* t = tree_trbd_new(folder, s.file, kBookVersion, s.compare, com_ab_visit, s.size_hint,
                              kNodesPerBlock, kAbeSize, &count);
    if (t != nullptr) return t;
    ttp_os_log("trdb_error com_ab_new %s trdb = NULL\n", tab == kAtPeople ? "AT_PEOPLE" : "AT_CALLS");
    if (tree_trbd_repair(folder, s.file, kBookVersion, s.compare, com_ab_visit, s.size_hint, kNodesPerBlock,
                         kAbeSize) == 0)
        tree_trdb_save_corrupt(folder, s.file);
    return tree_trbd_new(folder, s.file, kBookVersion, s.compare, com_ab_visit, s.size_hint, kNodesPerBlock,
                         kAbeSize, &count);
}

// The root is shown as a folder named for its tab, whatever the file holds.
void reset_root(T_TreeNd* root, const char* name)
{
    uint8_t* d = abe(root);
    // Zeroing leaves the owner bits at kAbOwnerBook, so ab_is_book accepts the root, and drops any
    // Trash or Blocked bit or mark that the file held.
    memset(d, 0, kAbeSize);
    d[kAbeFlags] = kAbf_Folder;
    strncpyn(reinterpret_cast<char*>(d + kAbeName), name, kAbeNameMax + 1);
}

// Looks at direct children only and returns the first match. The folder test matters because a
// contact may carry one of these bits too.
T_TreeNd* first_child_with(T_TreeNd* root, uint8_t bit)
{
    for (T_TreeNd* c = tree_next_child(root, nullptr); c != nullptr; c = c->next)
        if (ab_is_book(c) && (abe(c)[kAbeFlags] & bit) && ab_is_folder(c)) return c;
    return nullptr;
}

// These pointers lead into trees that com_ab_delete_at gives up, so the loops that delete all tabs
// are followed by this call.
void forget_specials()
{
    g_ab.blocked = g_ab.calls_blocked = g_ab.bad_pin = nullptr;
}

// For People and Log only. A failed open leaves database, root and shown folder all null, and the
// logon goes on without that tab.
void open_tab(const char* folder, int32_t tab, const char* root_name)
{
    g_ab.trdb[tab] = open_book(folder, tab);
    g_ab.root[tab] = g_ab.trdb[tab] != nullptr ? tree_root(g_ab.trdb[tab]) : nullptr;
    g_ab.shown[tab] = g_ab.root[tab];
    if (g_ab.root[tab] != nullptr) reset_root(g_ab.root[tab], root_name);
}

// Two separate cases: a guest logon adds and calls its host, while any other logon adds the user's
// own contact, and only to an empty People tree.
void seed_own_contact(const T_Identity* id)
{
    T_TreeNd* root = g_ab.root[kAtPeople];
    if (root == nullptr) return;
    if (id->guest_logon) {
        // A guest logged on through its host: the host is called at once.
        T_Uc* host = uc_db_active_get(id->domain, &id->names[0]);
        if (host == nullptr) return;
        host->did.domain_id = id->domain_id;
        host->uid.account_id = id->account_id;
        host->uid.name_index = 0;
        // The lookup keeps a repeated guest logon from adding the same host twice.
        if (com_ab_uc_node(kAtPeople, host) == nullptr) com_ab_insert_uc(kAtPeople, root, host);
        com_open_user(host, 1, 1);
        return;
    }
    // Any child at all, even a folder, counts as content. A People tree that has been emptied
    // completely gets the own contact again at the next logon.
    if (tree_child_count(root) != 0) return;
    T_Uc* own = uc_db_name_get(id->domain, &id->names[id->name_index]);
    if (own == nullptr) return;
    own->did.domain_id = id->domain_id;
    own->uid.account_id = id->account_id;
    own->uid.name_index = id->name_index;
    com_save_local_icon(own);
    com_ab_insert_uc(kAtPeople, root, own);
    uc_db_return_uc(own);
}

void add_presence_entries(T_TreeNd* folder, int32_t* n);

// One People contact for the presence list; false when it has no ids yet.
bool presence_entry(T_TreeNd* nd, T_CimPresenceItem* e)
{
    uint8_t* d = abe(nd);
    // Account 0 means the ids are not known yet. The user database is asked by name and
    // com_ab_learn_ids updates the node; the second test is needed because the user record may
    // lack the ids as well.
    if (be_get32(d + kAbeAccount) == 0) {
        const char* domain = reinterpret_cast<const char*>(d + kAbeDomain);
        T_Uc* uc = uc_db_name_select(domain, com_ab_uname(d));
        if (uc == nullptr) return false;
        com_ab_learn_ids(nd, uc);
        uc_db_return_uc(uc);
        if (be_get32(d + kAbeAccount) == 0) return false;
    }
    // The slot may still hold a contact from an earlier, longer list.
    memset(e, 0, sizeof *e);
    e->account_id = be_get32(d + kAbeAccount);
    e->domain_id = be_get32(d + kAbeDomainId);
    e->name_index = d[kAbeIndex];
    // The bare user name: the node's name may carry ".code" (or a lone "."),
    // and the reply's merge looks the contact up by this name.
    strncpyn(e->user, com_ab_uname(d)->name, sizeof e->user);
    strncpyn(e->domain, reinterpret_cast<const char*>(d + kAbeDomain), sizeof e->domain);
    ttp_os_log("cuai %d %s\n", static_cast<int>(e->account_id), fs8(e->user));
    return true;
}

// Depth first in tree order; Trash and Blocked folders are not entered.
void add_presence_entries(T_TreeNd* folder, int32_t* n)
{
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr && *n < kAbPresenceMax; c = c->next) {
        // A skipped node's children are skipped with it.
        if (!ab_is_book(c) || (abe(c)[kAbeMarks] & kAbm_Control)) continue;
        if (ab_is_folder(c)) {
            // The counter is shared by all levels of the recursion, so once it reaches
            // kAbPresenceMax the loop at every level stops.
            if (!(abe(c)[kAbeFlags] & (kAbf_Trash | kAbf_BlockedFolder))) add_presence_entries(c, n);
            continue;
        }
        // The count moves only on success, so a contact without ids leaves no gap: the next one
        // reuses its slot.
        if (presence_entry(c, &g_cuai[*n])) (*n)++;
    }
}

}  // namespace

// Compares tree pointers, so a Places node gives 2. The null test keeps a node without a tree from
// matching a closed tab.
int32_t ab_tab_of(T_TreeNd* nd)
{
    if (nd == nullptr) return -1;
    for (int32_t t = 0; t < kAtCount; t++)
        if (g_ab.trdb[t] != nullptr && nd->tree == g_ab.trdb[t]) return t;
    return -1;
}

// Also copes with a book that is still open: the window is cleared first, then the old trees and
// the pointers into them are dropped, and only then are the new files opened.
void com_ab_new(const char* user_folder, const T_Identity* id, const char* messages_folder)
{
    for (int i = 0; i < 4; i++) strncpyn(g_ab.cm_titles[i], ass(kTxtCallModes + i), 64);
    for (int i = 0; i < 3; i++) strncpyn(g_ab.mm_titles[i], ass(kTxtMsgModes + i), 64);
    for (int i = 0; i < 2; i++) strncpyn(g_ab.online_titles[i], ass(kTxtOnline + i), 64);
    g_ab.active = true;
    ui_com_ab_clear();
    for (int32_t t = 0; t < kAtCount; t++) com_ab_delete_at(t);
    forget_specials();
    g_ab.text_display = false;
    g_ab.notify = false;
    g_ab.return_after_room = false;
    strncpyn(g_ab.path, user_folder, sizeof g_ab.path);
    strncpyn(g_ab.domain, id->domain, sizeof g_ab.domain);
    // An index outside the identity's name array falls back to the first name.
    g_ab.user = id->names[id->name_index < kIdNames ? id->name_index : 0];
    g_ab.guest = id->guest_logon != 0;

    open_tab(user_folder, kAtPeople, ass(kTxtPeople));
    g_ab.blocked = first_child_with(g_ab.root[kAtPeople], kAbf_BlockedFolder);
    open_tab(user_folder, kAtCalls, ass(kTxtLog));
    g_ab.calls_blocked = first_child_with(g_ab.root[kAtCalls], kAbf_BlockedFolder);
    g_ab.bad_pin = first_child_with(g_ab.root[kAtCalls], kAbf_BadPin);
    g_ab.trdb[kAtPlaces] = com_pl_new(user_folder, "places");
    g_ab.root[kAtPlaces] = g_ab.trdb[kAtPlaces] != nullptr ? tree_root(g_ab.trdb[kAtPlaces]) : nullptr;
    g_ab.shown[kAtPlaces] = g_ab.root[kAtPlaces];

    com_ab_new_user_ctrls(user_folder);
    com_ab_settings_load(user_folder);
    // Settings older than the current version start online whatever their byte says. The next line
    // limits the value to 0 or 1 (a stored 7 becomes 1), since it selects one of two titles.
    if (be_get32(g_ab_settings) < kAbSettingsVersion) g_ab_settings[kAbsOnline] = 1;
    g_ab.online = g_ab_settings[kAbsOnline] > 1 ? 1 : g_ab_settings[kAbsOnline];
    // The modes in use come from the identity's entry for this name; the mode bytes that
    // com_ab_logoff stores are not read here.
    com_ab_cmm_set(id->cmm[id->name_index < kIdNames ? id->name_index : 0]);
    g_ab.show_pin = g_ab_settings[kAbsShowPin] ? 1 : 0;
    ttp_os_log("com_ab_new g_ab_cm = %d\n", g_ab.cm);

    uicon_db_delete();
    uicon_db_new(user_folder);
    com_ma_new(messages_folder);
    // Needs the People root from open_tab, and runs after the icon database is reopened because it
    // may save the user's icon.
    seed_own_contact(id);
    com_ab_set_ppc(kAtPeople, 1);
}

void com_ab_open()
{
    ui_com_ab_create();
    ui_com_ab_set_button(kAbb_Help, 0, nullptr);
    // The masks and the remainder here and below keep each index inside its title array: four,
    // three and two entries.
    ui_com_ab_set_button(kAbb_CallMode, g_ab.cm, g_ab.cm_titles[g_ab.cm & 3]);
    ui_com_ab_set_button(kAbb_MessageMode, g_ab.mm, g_ab.mm_titles[g_ab.mm % 3]);
    ui_com_ab_set_button(kAbb_Online, g_ab.online, g_ab.online_titles[g_ab.online & 1]);
    if (!g_ab.active) com_ab_set_ppc(kAtPeople, 1);
    ui_com_ab_show();
}

void com_ab_close() { ui_com_ab_close(); }

// Leaves the trees open; com_ab_delete closes them.
void com_ab_logoff()
{
    ttp_os_log("com_ab_logoff g_ab_cm = %d\n", g_ab.cm);
    // Stamping the current version makes the next com_ab_new keep the stored online value instead
    // of forcing it to 1.
    be_put32(g_ab_settings, kAbSettingsVersion);
    g_ab_settings[kAbsTab] = static_cast<uint8_t>(g_ab.tab);
    g_ab_settings[kAbsMm] = g_ab.mm;
    g_ab_settings[kAbsCm] = g_ab.cm;
    g_ab_settings[kAbsOnline] = g_ab.online;
    g_ab_settings[kAbsShowPin] = g_ab.show_pin;
    com_ab_settings_save(g_ab.path);
    g_ab.path[0] = '\0';
}

void com_ab_delete()
{
    // Cleared first, so a presence build or an insert reached during the teardown returns without
    // touching the trees.
    g_ab.active = false;
    com_ma_delete();
    ui_com_ab_clear();
    com_ab_set_ppc(kAtPeople, 1);
    for (int32_t t = 0; t < kAtCount; t++) com_ab_delete_at(t);
    forget_specials();
    g_ab.text_display = false;
    uicon_db_delete();
    com_pl_delete();
    com_ab_delete_user_ctrls();
}

// Leaves g_ab.blocked, calls_blocked and bad_pin alone, so a caller that deletes People or Log
// must reset them. Calling it twice for those tabs does no harm, because the database pointer is
// nulled.
void com_ab_delete_at(int32_t tab)
{
    if (tab < 0 || tab >= kAtCount) return;
    if (tab == kAtPlaces) com_pl_delete_at();
    else if (g_ab.trdb[tab] != nullptr) tree_trdb_delete(g_ab.trdb[tab]);
    g_ab.trdb[tab] = nullptr;
    g_ab.root[tab] = nullptr;
    g_ab.shown[tab] = nullptr;
}

int32_t com_ab_get_online_status() { return g_ab.online; }
void com_ab_set_notify_update() { g_ab.notify = true; }

int32_t com_ab_do_notify_update(int32_t value)
{
    if (g_ab.notify) {
        // Cleared before the update, so several requests become one query and a request made
        // during the update waits for the next call.
        g_ab.notify = false;
        com_ab_update_online(1);
    }
    return value;
}

int32_t com_ab_presence_build()
{
    if (!g_ab.active) return 0;
    T_TreeNd* folder = g_ab.shown[kAtPeople] != nullptr ? g_ab.shown[kAtPeople] : g_ab.root[kAtPeople];
    // The shown folder can belong to a message archive, which holds no contacts to list; the
    // People root is used then.
    if (!ab_is_book(folder)) folder = g_ab.root[kAtPeople];
    if (folder == nullptr) return 0;
    int32_t n = 0;
    add_presence_entries(folder, &n);
    memset(&g_cuai[n], 0, sizeof g_cuai[n]);
    // The terminator is zero except for this account id. An open book without contacts therefore
    // gives a count of 1, not 0, and com_ab_update_online still sends it.
    g_cuai[n].account_id = 0xFFFFFFFFu;
    g_cuai_count = n + 1;
    return g_cuai_count;
}

void com_ab_update_online(int32_t query)
{
    if (com_ab_presence_build() != 0)
        cim_query_notify_begin(query, g_ab.online, g_cuai, g_cuai_count, nullptr, 0);
}

const T_CimPresenceItem* com_ab_presence_list(int32_t* count)
{
    if (count) *count = g_cuai_count;
    return g_cuai;
}

// Orders by kind class first, then by name up to the '.', so the calling code does not count.
// Blocked and Trashed lie outside kAbf_Class: a blocked contact (0x10) has class 0 like a plain
// one, while a Trash folder (0x05) has class 5.
int32_t com_ab_compare(const void* key, const void* node)
{
    const uint8_t* k = static_cast<const uint8_t*>(key);
    const uint8_t* n = static_cast<const uint8_t*>(node);
    if ((n[0] & kAbOwnerMask) == kAbOwnerPlaces) return 1;
    int32_t ck = k[0] & kAbf_Class, cn = n[0] & kAbf_Class;
    if (ck != cn) return ck - cn;
    return com_strcasecmp_until(reinterpret_cast<const char*>(k + kAbeName),
                                reinterpret_cast<const char*>(n + kAbeName), '.');
}

int32_t com_ab_compare_date(const void* left, const void* right)
{
    const uint8_t* l = static_cast<const uint8_t*>(left);
    const uint8_t* r = static_cast<const uint8_t*>(right);
    int32_t cl = l[0] & kAbf_Class, cr = r[0] & kAbf_Class;
    if (cl != cr) return cl - cr;
    // Newest first: left 1000 and right 900 give -100. The sign holds while the two dates are less
    // than 2^31 seconds apart.
    return static_cast<int32_t>(be_get32(r + kAbeDate) - be_get32(l + kAbeDate));
}

bool com_ab_visit(uint32_t version, uint32_t data_length, T_TreeNd* nd)
{
    if (version < kBookOldest || data_length < kAbeSize) return false;
    // Names are compared as texts: a damaged record still ends within its field.
    uint8_t* d = tree_nd_data(nd);
    // Bytes 40 and 72 are the last of their fields. The length test above guarantees that both lie
    // inside the record.
    d[kAbeName + kAbeNameMax] = 0;
    d[kAbeDomain + kAbeDomainMax] = 0;
    return true;
}

T_TreeNd* com_ab_insert_trash(T_TreeNd* folder)
{
    if (folder == nullptr) return nullptr;
    // Keeps a Trash folder from being made inside Trash or inside a folder already thrown away.
    if (tree_nd_data(folder)[0] & (kAbf_Trash | kAbf_Trashed)) return nullptr;
    // An existing Trash of the same owner is reused, so repeated calls do not add a second one.
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next)
        if ((tree_nd_data(c)[0] & kAbOwnerMask) == (tree_nd_data(folder)[0] & kAbOwnerMask) &&
            (tree_nd_data(c)[0] & kAbf_Trash))
            return c;
    return com_ab_insert_folder(folder, ass(31), kAbf_Trash, 0);
}

T_TreeNd* com_ab_insert_blocked(T_Uc* uc)
{
    if (!g_ab.active || g_ab.root[kAtPeople] == nullptr) return nullptr;
    // Made on first use and then kept in g_ab.blocked; at a later logon com_ab_new finds it by its
    // kAbf_BlockedFolder bit.
    if (g_ab.blocked == nullptr)
        g_ab.blocked = com_ab_insert_folder(g_ab.root[kAtPeople], ass(kTxtBlocked), kAbf_BlockedFolder | kAbf_Blocked, 0);
    if (g_ab.blocked == nullptr) return nullptr;
    return com_ab_insert_uc(kAtPeople, g_ab.blocked, uc);
}

T_TreeNd* com_ab_insert_people(T_Uc* uc)
{
    if (!g_ab.active) return nullptr;
    T_TreeNd* f = g_ab.shown[kAtPeople];
    if (!ab_is_book(f) || ab_tab_of(f) != kAtPeople) return nullptr;
    // A contact added while a blocked folder is shown goes to the root, so that it does not end up
    // among the blocked ones.
    if (abe(f)[kAbeFlags] & kAbf_Blocked) f = g_ab.root[kAtPeople];
    return com_ab_insert_uc(kAtPeople, f, uc);
}

void com_ab_open_archive(T_Uc* uc)
{
    if (!g_ab.active || uc == nullptr) return;
    // The page changes even if no archive is found for this user.
    com_ab_set_ppc(kAtCalls, 0);
    T_TreeNd* root = com_ma_open_uc_nd(uc->did.name, &uc->uid.name);
    if (root != nullptr) com_ab_load_page(root);
}

// Fills text on every path and returns 1 only if the contact can be saved: it needs a valid
// calling code and must not be a guest. At the root a contact already in People gives 0; in a
// subfolder that test is not made, and a folder "Work" puts "Work" after the save-in text.
int32_t com_ab_get_save_title(T_Uc* uc, char* text, int32_t size)
{
    if (!g_ab.active) {
        strncpyn(text, ass(kTxtSaveIn), size);
        return 0;
    }
    T_TreeNd* f = g_ab.shown[kAtPeople];
    if (f != nullptr && ab_owner(f) == kAbOwnerArchive) {
        strncpyn(text, ass(kTxtSaveAddress), size);
        return 0;
    }
    if (f == nullptr || (abe(f)[kAbeFlags] & kAbf_Blocked)) f = g_ab.root[kAtPeople];
    if (f == nullptr) {
        strncpyn(text, ass(kTxtSaveIn), size);
        return 0;
    }
    if (f == g_ab.root[kAtPeople]) {
        strncpyn(text, ass(kTxtSaveAddress), size);
        if (com_ab_uc_node(kAtPeople, uc) != nullptr) return 0;
    } else {
        snprintfn(text, size, "%s%s", ass(kTxtSaveIn), reinterpret_cast<const char*>(abe(f) + kAbeName));
    }
    return uc != nullptr && com_user_pin_valid(uc) && !uc_is_guest(&uc->uid.name) ? 1 : 0;
}

T_TreeNd* com_ab_current() { return g_ab.shown[g_ab.tab]; }
T_TreeNd* com_ab_place_parent() { return g_ab.shown[kAtPlaces]; }
int32_t com_ab_set_input_hint(int32_t value) { return value; }

T_UName* com_ab_uname(const uint8_t* data)
{
    static T_UName u;
    char name[kAbeNameMax + 1];
    strncpyn(name, reinterpret_cast<const char*>(data + kAbeName), sizeof name);
    com_uname_from_string(&u, name);
    // A guest's name starts with a quote and carries no ".code"; its calling code is in the
    // account field.
    if (name[0] == '"') com_set_guest_pin(u.pin, be_get32(data + kAbeAccount));
    return &u;
}
