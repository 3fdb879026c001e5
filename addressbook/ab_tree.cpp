// Changes to the People and Log trees. Trashed and blocked are properties
// of position: a move marks or unmarks the whole moved subtree, and a
// contact moved into or out of a Blocked folder is blocked or unblocked for
// good through the session layer. Nodes of the archive and the places
// model are handed to their modules where a move or trash applies to them.
// Main thread only.
#include "addressbook/ab_tree.h"

#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_settings.h"
#include "addressbook/ma_archive.h"
#include "addressbook/places_calls.h"
#include "addressbook/session_calls.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"

namespace {

// Finds, adds, moves and removes entries of the book trees while keeping flags, dates and contact
// links in step. com_ab_insert_uc looks a contact up through com_ab_uc_node and moves the node it
// finds or makes a new one, so that a contact is not entered twice on a tab. com_ab_move_nd marks
// the node first, then moves it and carries its date up to the new parents. Trashing by itself
// removes nothing from the book trees: com_ab_empty_trash later walks a tree and lets
// com_ab_trash_walk pick the nodes that carry the trashed flag.
constexpr int32_t kArchiveNameMax = 91;
constexpr int32_t kPlacesNameMax = 27;
constexpr uint32_t kPlacesRecord = 72;
constexpr uint8_t kPlacesFolderFlags = 0x81;

const char* name_of(T_TreeNd* nd) { return reinterpret_cast<const char*>(abe(nd) + kAbeName); }
const char* domain_of(T_TreeNd* nd) { return reinterpret_cast<const char*>(abe(nd) + kAbeDomain); }

// The contact of a book node, lent for one use (uc_db_return_uc), or null.
T_Uc* contact_of(T_TreeNd* nd)
{
    return uc_db_name_select(domain_of(nd), com_ab_uname(abe(nd)));
}

// Applies f to every child, loading the children for the purpose and
// unloading them again when they were not loaded before.
template <class F>
void for_children(T_TreeNd* nd, F f)
{
    bool loaded = tree_children_loaded(nd) != 0;
    // The next pointer is read after f returns, so f must not delete or move the child it is
    // given.
    for (T_TreeNd* c = tree_next_child(nd, nullptr); c != nullptr; c = c->next) f(c);
    if (!loaded) tree_unload_children(nd);
}

int32_t g_walk_tab;   // the tab being emptied, for com_ab_trash_walk

// These pointers are cleared before the folder goes, since they would otherwise point at a removed
// node.
void forget_if_special(T_TreeNd* nd)
{
    if (nd == g_ab.blocked) g_ab.blocked = nullptr;
    if (nd == g_ab.calls_blocked) g_ab.calls_blocked = nullptr;
    if (nd == g_ab.bad_pin) g_ab.bad_pin = nullptr;
}

// Moves archive message counts with an archive node.
void move_archive_count(T_TreeNd* nd, T_TreeNd* old_parent, T_TreeNd* target)
{
    uint32_t n = be_get32(tree_nd_data(nd) + kMaCount);
    if (old_parent != nullptr && ab_owner(old_parent) == kAbOwnerArchive) {
        uint8_t* p = tree_nd_data(old_parent);
        uint32_t have = be_get32(p + kMaCount);
        // The count is unsigned, so it is held at zero here: taking 7 from 5 would wrap round to
        // 4294967294.
        if (n > have) {
            ttp_os_log("com_ab_move_nd message child count greater than parent!\n");
            have = 0;
        } else {
            have -= n;
        }
        be_put32(p + kMaCount, have);
        tree_update_data(old_parent);
    }
    if (ab_owner(target) == kAbOwnerArchive) {
        uint8_t* t = tree_nd_data(target);
        be_put32(t + kMaCount, be_get32(t + kMaCount) + n);
        tree_update_data(target);
    }
}

}  // namespace

// Fills a complete book record from a contact, which serves both as a new entry and as the search
// key for com_ab_compare. The row 0xFFFF reads as -1, not listed.
void com_ab_abe_from_uc(uint8_t out[kAbeSize], const T_Uc* uc)
{
    memset(out, 0, kAbeSize);
    be_put16(out + kAbeRow, 0xFFFF);
    be_put32(out + kAbeDate, uc->last_contact);
    be_put32(out + kAbeAccount, uc->uid.account_id);
    be_put32(out + kAbeDomainId, uc->did.domain_id);
    out[kAbeIndex] = uc->uid.name_index;
    char name[32];
    com_string_from_uname(name, &uc->uid.name);
    strncpyn(reinterpret_cast<char*>(out + kAbeName), name, kAbeNameMax + 1);
    strncpyn(reinterpret_cast<char*>(out + kAbeDomain), uc->did.name, kAbeDomainMax + 1);
}

T_TreeNd* com_ab_uc_node(int32_t tab, T_Uc* uc)
{
    if (uc == nullptr || tab < 0 || tab >= kAtPlaces || g_ab.root[tab] == nullptr) return nullptr;
    uint8_t key[kAbeSize];
    com_ab_abe_from_uc(key, uc);
    uint32_t id = uc->node_ids[tab];
    if (id != 0) {
        T_TreeNd* nd = tree_select(g_ab.trdb[tab], id);
        // The id kept in the contact is a shortcut and may be stale, so the node is compared with
        // the contact before use. Failing that, the whole tab is searched and the result stored,
        // with 0 for not found.
        if (nd != nullptr && ab_is_book(nd) && com_ab_compare(key, abe(nd)) == 0) return nd;
    }
    T_TreeNd* nd = com_ab_find_uc(g_ab.root[tab], uc);
    uc->node_ids[tab] = nd != nullptr ? tree_id(nd) : 0;
    return nd;
}

static T_TreeNd* find_key(T_TreeNd* nd, const uint8_t* key)
{
    if (!ab_is_book(nd)) return nullptr;
    if (!ab_is_folder(nd)) return com_ab_compare(key, abe(nd)) == 0 ? nd : nullptr;
    bool loaded = tree_children_loaded(nd) != 0;
    // A hit returns at once and leaves the children along its path loaded, because unloading them
    // would take the found node with it.
    for (T_TreeNd* c = tree_next_child(nd, nullptr); c != nullptr; c = c->next)
        if (T_TreeNd* hit = find_key(c, key)) return hit;
    if (!loaded) tree_unload_children(nd);
    return nullptr;
}

T_TreeNd* com_ab_find_uc(T_TreeNd* nd, const T_Uc* uc)
{
    if (nd == nullptr || uc == nullptr) return nullptr;
    uint8_t key[kAbeSize];
    com_ab_abe_from_uc(key, uc);
    return find_key(nd, key);
}

T_TreeNd* com_ab_insert_uc(int32_t tab, T_TreeNd* folder, T_Uc* uc)
{
    if (uc == nullptr || tab < 0 || tab >= kAtPlaces || !ab_is_book(folder) || !ab_is_folder(folder))
        return nullptr;
    // An empty root or Blocked folder gets its Trash before its first entry.
    if ((ab_is_root(folder) || folder == g_ab.blocked) && tree_child_count(folder) == 0)
        com_ab_insert_trash(folder);
    T_TreeNd* nd = com_ab_uc_node(tab, uc);
    if (nd != nullptr) {
        ttp_os_log("com_ab_insert_uc move %s -> %s\n", fs8(name_of(nd)), fs8(name_of(folder)));
        com_ab_update_unread(uc, nd);
        com_ab_move_nd(nd, folder);
        com_ab_update_uname(nd, uc, 0);
    } else {
        ttp_os_log("com_ab_insert_uc insert  -> %s\n", fs8(name_of(folder)));
        uint8_t rec[kAbeSize];
        com_ab_abe_from_uc(rec, uc);
        if (uc->unread != 0 || uc->avm_unplayed != 0) rec[kAbeMarks] |= kAbm_Unread;
        // A new entry takes the blocked flag from its folder directly; a moved one gets it from
        // com_ab_block_nd.
        if (abe(folder)[kAbeFlags] & kAbf_Blocked) rec[kAbeFlags] |= kAbf_Blocked;
        nd = tree_new_child(folder, rec);
        if (nd == nullptr) return nullptr;
        uc->node_ids[tab] = tree_id(nd);
        uc_db_update_uc(uc);
        com_ab_update_dates(nd);
        com_ab_parent_update(folder);
    }
    if (tab == kAtPeople) {
        if (uc->uid.account_id != 0 && uc->did.domain_id != 0) com_ab_set_notify_update();
        else uc->notify_update = 1;
    }
    return nd;
}

// Each owner has its own record layout, so the new folder takes the kind of its parent. Blocked is
// inherited from the parent, except by a Trash.
T_TreeNd* com_ab_insert_folder(T_TreeNd* folder, const char* name, uint8_t flags, uint8_t marks)
{
    if (folder == nullptr || name == nullptr) return nullptr;
    ttp_os_log("com_ab_insert_folder %s\n", fs8(name));
    if (ab_is_root(folder) && tree_child_count(folder) == 0 && !(flags & kAbf_Trash)) com_ab_insert_trash(folder);
    uint8_t owner = ab_owner(folder);
    uint8_t inherit = (tree_nd_data(folder)[0] & kAbf_Blocked) && !(flags & kAbf_Trash) ? kAbf_Blocked : 0;
    T_TreeNd* nd = nullptr;
    if (owner == kAbOwnerBook) {
        uint8_t rec[kAbeSize] = {};
        rec[kAbeFlags] = static_cast<uint8_t>(flags | kAbf_Folder | inherit);
        rec[kAbeMarks] = marks;
        be_put16(rec + kAbeRow, 0xFFFF);
        be_put32(rec + kAbeDate, com_local_time());
        strncpyn(reinterpret_cast<char*>(rec + kAbeName), name, kAbeNameMax + 1);
        nd = tree_new_child(folder, rec);
        if (nd != nullptr) com_ab_update_dates(nd);
    } else if (owner == kAbOwnerArchive) {
        uint8_t rec[kMaSize] = {};
        rec[kMaByte] = static_cast<uint8_t>(flags | kMaf_Archive | kMaf_Folder | inherit);
        rec[kMaFlags] = marks;
        be_put16(rec + 2, 0xFFFF);
        // An unnamed archive folder takes its parent's time, which gives nothing newer to pass up;
        // a named one starts at the present and so updates the parents.
        be_put32(rec + kMaTime, (marks & kAbm_Named) ? com_local_time() : be_get32(tree_nd_data(folder) + kMaTime));
        strncpyn(reinterpret_cast<char*>(rec + kMaText), name, kArchiveNameMax + 1);
        nd = tree_new_child(folder, rec);
        if (nd != nullptr && (marks & kAbm_Named)) com_ab_update_dates(nd);
    } else if (owner == kAbOwnerPlaces && folder->tree->data_length >= kPlacesRecord) {
        uint8_t rec[kPlacesRecord] = {};
        rec[0] = static_cast<uint8_t>(flags | kPlacesFolderFlags);
        rec[1] = marks;
        strncpyn(reinterpret_cast<char*>(rec + 4), name, kPlacesNameMax + 1);
        nd = tree_new_child(folder, rec);
    }
    com_ab_parent_update(folder);
    return nd;
}

// The flags are part of the search key: a given kind is looked for as it stands, while kind 0
// tries the name under several flag values in turn and takes the first hit.
T_TreeNd* com_ab_find_folder(T_TreeNd* folder, const char* name, uint8_t kind)
{
    if (!ab_is_book(folder) || name == nullptr) return nullptr;
    uint8_t key[kAbeSize] = {};
    strncpyn(reinterpret_cast<char*>(key + kAbeName), name, kAbeNameMax + 1);
    if (kind != 0) {
        key[kAbeFlags] = static_cast<uint8_t>(kind | kAbf_Folder);
        return tree_find_equal(folder, key, com_ab_compare);
    }
    static const uint8_t kKinds[] = {0x01, 0x05, 0x03, 0x21};
    for (uint8_t k : kKinds) {
        key[kAbeFlags] = k;
        if (T_TreeNd* hit = tree_find_equal(folder, key, com_ab_compare)) return hit;
    }
    return nullptr;
}

void com_ab_update_uname(T_TreeNd* nd, const T_Uc* uc, int32_t redraw)
{
    // Without a calling code in the contact the stored name is left alone, or "ann.1234" would
    // lose its code.
    if (nd == nullptr || uc == nullptr || uc->uid.name.pin[0] == 0) return;
    char name[32];
    com_string_from_uname(name, &uc->uid.name);
    // Cut to what the record can hold, so that a long name compares equal to its stored form and
    // is not rewritten on each call.
    name[kAbeNameMax] = '\0';
    char* stored = reinterpret_cast<char*>(abe(nd) + kAbeName);
    if (strcmp(stored, name) == 0) return;
    strncpyn(stored, name, kAbeNameMax + 1);
    tree_update_data(nd);
    if (redraw) com_ab_update_nd(nd);
}

void com_ab_learn_ids(T_TreeNd* nd, const T_Uc* uc)
{
    com_ab_update_uname(nd, uc, 0);
    // An account still unknown must not overwrite ids learnt earlier with zero.
    if (uc->uid.account_id == 0) return;
    uint8_t* d = abe(nd);
    be_put32(d + kAbeDomainId, uc->did.domain_id);
    be_put32(d + kAbeAccount, uc->uid.account_id);
    d[kAbeIndex] = uc->uid.name_index;
    tree_update_data(nd);
}

void com_ab_uc_update_online(T_Uc* uc)
{
    if (!g_ab.active || uc == nullptr) return;
    for (int32_t tab = kAtPeople; tab <= kAtCalls; tab++) {
        T_TreeNd* nd = com_ab_uc_node(tab, uc);
        if (nd == nullptr) continue;
        // The bit is changed without tree_update_data; list_contact works it out afresh when a
        // page loads.
        if (uc->online) abe(nd)[kAbeDisplay] |= kAbd_Online;
        else abe(nd)[kAbeDisplay] &= static_cast<uint8_t>(~kAbd_Online);
        com_ab_update_nd(nd);
    }
}

int32_t com_ab_move_nd(T_TreeNd* nd, T_TreeNd* target)
{
    if (nd == nullptr || target == nullptr || nd == target || nd == g_ab.blocked || !ab_is_folder(target))
        return 0;
    T_TreeNd* parent = tree_parent_load(nd);
    if (parent == nullptr) return 0;
    uint8_t flags = tree_nd_data(nd)[0];
    if (flags & kAbf_Trash) {
        // A Trash is never moved: the target gets one of its own instead.
        if (target == parent) return 0;
        com_ab_insert_trash(target);
        com_ab_parent_update(parent);
        return 1;
    }
    if (ab_is_root(target) && tree_child_count(target) == 0) com_ab_insert_trash(target);
    uint8_t tf = tree_nd_data(target)[0];
    // Trashing comes before blocking because com_ab_block_nd reads the flag set here: a contact
    // moved into the trash is unblocked. A result other than 0 means the Places module has taken
    // the node over.
    if (com_ab_trash_nd(nd, (tf & (kAbf_Trash | kAbf_Trashed)) ? 1 : 0) != 0) return 1;
    com_ab_block_nd(nd, (tf & (kAbf_BlockedFolder | kAbf_Blocked)) ? 1 : 0);
    if (ab_owner(nd) == kAbOwnerArchive) move_archive_count(nd, parent, target);
    if (tree_move_child(target, nd) == 0) return 0;
    // Runs after the move, as it climbs through the new parents.
    com_ab_update_dates(nd);
    com_ab_parent_update(target);
    if (parent != target) com_ab_parent_update(parent);
    return 1;
}

// Stricter than com_ab_move_nd on one point: a Trash is refused here, while the move answers it by
// giving the target a Trash.
int32_t com_ab_user_moveable(T_TreeNd* source, T_TreeNd* target)
{
    return source != nullptr && target != nullptr && source != target && source != g_ab.blocked &&
           ab_is_folder(target) && !(tree_nd_data(source)[0] & kAbf_Trash);
}

int32_t com_ab_trash_nd(T_TreeNd* nd, int32_t trash)
{
    if (nd == nullptr) return 1;
    uint8_t owner = ab_owner(nd);
    if (owner == kAbOwnerPlaces && com_pl_trash_nd(nd, trash)) return 1;
    uint8_t* d = tree_nd_data(nd);
    if (trash) d[0] |= kAbf_Trashed;
    else d[0] &= static_cast<uint8_t>(~kAbf_Trashed);
    if (owner == kAbOwnerArchive) ttp_os_log("Trash %d nd message\n", trash);
    else ttp_os_log("Trash %d nd %s\n", trash, fs8(owner == kAbOwnerBook ? name_of(nd) : ""));
    tree_update_data(nd);
    // A nested Trash gets the flag but its contents are passed over, so taking a folder back out
    // of the trash does not revive what its own Trash holds.
    if ((d[0] & kAbf_Folder) && !(d[0] & kAbf_Trash))
        for_children(nd, [trash](T_TreeNd* c) { com_ab_trash_nd(c, trash); });
    return 0;
}

void com_ab_block_nd(T_TreeNd* nd, int32_t block)
{
    if (!ab_is_book(nd) || (abe(nd)[kAbeMarks] & kAbm_Control)) return;
    uint8_t* d = abe(nd);
    bool blocked = block && !(d[0] & (kAbf_Trash | kAbf_Trashed));
    if (blocked) d[0] |= kAbf_Blocked;
    else d[0] &= static_cast<uint8_t>(~kAbf_Blocked);
    tree_update_data(nd);
    if (ab_is_folder(nd)) {
        // Children are given block, not blocked, because each decides by its own trashed flag.
        for_children(nd, [block](T_TreeNd* c) { com_ab_block_nd(c, block); });
        return;
    }
    if (T_Uc* uc = contact_of(nd)) {
        // Runs for a move between two ordinary folders as well, and then passes 0.
        com_block_user(uc, blocked ? 1 : 0, 0);
        uc_db_return_uc(uc);
    }
}

void com_ab_update_dates(T_TreeNd* nd)
{
    uint8_t* date = com_ab_date(nd);
    if (date == nullptr) return;
    uint32_t t = be_get32(date);
    for (T_TreeNd* p = tree_parent_load(nd); p != nullptr; p = tree_parent_load(p)) {
        uint8_t* pd = com_ab_date(p);
        if (pd == nullptr || !ab_is_folder(p)) break;
        // A parent's date is only ever raised here. The signed difference holds across a wrap of
        // the 32-bit value: with a parent at 0xFFFFFFF0 and t at 0x10 it is -32, so the parent is
        // updated.
        if (static_cast<int32_t>(be_get32(pd) - t) < 0) {
            be_put32(pd, t);
            tree_update_data(p);
        }
    }
}

// Tells tree_walk which nodes to keep (true) and which to drop (false). Before a contact's node is
// dropped its stored id is cleared, so com_ab_uc_node does not look for a node that is gone.
bool com_ab_trash_walk(T_TreeNd* nd)
{
    uint8_t* d = tree_nd_data(nd);
    ttp_os_log("node type %s %d\n", fs8(ab_owner(nd) == kAbOwnerBook ? name_of(nd) : ""), d[0]);
    if (!(d[0] & kAbf_Trashed)) return true;
    if (ab_is_book(nd) && !ab_is_folder(nd)) {
        if (T_Uc* uc = contact_of(nd)) {
            uc->node_ids[g_walk_tab] = 0;
            uc_db_update_uc(uc);
            if (g_walk_tab == kAtCalls) com_ma_erase_from_uc(uc);
            uc_db_return_uc(uc);
        }
    }
    forget_if_special(nd);
    return false;
}

void com_ab_empty_trash(int32_t tab)
{
    if (tab < 0 || tab >= kAtCount) return;
    ttp_os_log("com_ab_empty_trash %d\n", tab);
    T_TreeNd* f = g_ab.shown[tab];
    // The page on display must not lie inside what is about to go, so it climbs to the nearest
    // folder that is not trashed. From a trashed folder Old directly in Trash it ends at Trash,
    // which is marked kAbf_Trash rather than kAbf_Trashed.
    while (f != nullptr && (tree_nd_data(f)[0] & kAbf_Trashed)) {
        T_TreeNd* up = com_ab_up_parent(f);
        if (up == nullptr) {
            ttp_os_log("com_ab_empty_trash_error trashing nd with NULL parent\n");
            break;
        }
        f = up;
    }
    g_ab.shown[tab] = f;
    if (tab == kAtPlaces) {
        com_pl_empty_trash();
        return;
    }
    if (g_ab.trdb[tab] == nullptr) return;
    // Set before the walk, since the callback is given only the node.
    g_walk_tab = tab;
    tree_walk(g_ab.trdb[tab], com_ab_trash_walk);
}

void com_ab_empty_trash_all()
{
    if (!g_ab.active) return;
    for (int32_t tab = 0; tab < kAtCount; tab++) com_ab_empty_trash(tab);
    com_ma_empty_trash();
    T_TreeNd* shown = g_ab.shown[g_ab.tab];
    // The window's rows were given node pointers, some of which may now be gone, so the page is
    // listed again.
    if (shown != nullptr && shown != g_ab_ctrl_root) com_ab_load_page(shown);
}
