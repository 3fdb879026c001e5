// The requests that change the place directory from the Places tab:
// creating a place or a link, deleting a node or a link (bans and
// moderator removals for members), local removal, trash and emptying it.
// Main thread only.
#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/places_calls.h"
#include "addressbook/pl_model.h"
#include "core/cds/cds_client.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"

namespace {

// Length of a ban in seconds, 15 minutes. The same request with 0 seconds takes a member off the
// ban list.
constexpr uint32_t kBanSeconds = 900;

// Node flags of a new or edited place by the kind chosen.
uint32_t create_flags(const T_Pled* r)
{
    uint32_t f = 0;
    if (r->place) {
        f = 0x22080;
        if (r->add_homes) f |= kPnf_AddHomes;
        if (r->zero_homes) f |= kPnf_ZeroHomes;
    } else if (r->home) {
        f = 0x22040;
    } else if (r->room) {
        f = 0x1010;
    } else if (r->list || r->plist) {
        // The two bases differ only in bit 0x100000, set for plist. The three call and join
        // options count for these two kinds alone and are ignored for the others.
        f = r->plist ? 0x101020 : 0x1020;
        if (r->call_free) f |= kPnf_CallFree;
        if (r->no_join) f |= kPnf_NoJoin;
        if (r->call_queue) f |= kPnf_CallQueue;
    }
    if (r->home_links) f |= kPnf_HomeLinks;
    if (r->hidden) f |= kPnf_Hidden;
    return f;
}

bool trash_walk(T_TreeNd* nd) { return !(pl_class(nd) & kPlc_Trashed); }

}  // namespace

// Sends one request that carries a link and, for a new or edited place, the place record too.
// Returns true once the request has started, which says nothing yet about its outcome.
bool com_pl_create(T_TreeNd* target, uint32_t child_id, const T_Pled* r)
{
    if (target == nullptr || r == nullptr) return false;
    // An existing child that is not being edited only gets a link: with child_id 7 and editing
    // off, the create record is passed as null. With child_id 0 and op set, both are sent.
    const bool place = r->op && (child_id == 0 || r->editing);
    const uint32_t flags = create_flags(r);
    T_CdsCreate create{};
    T_CdsLnk link{};
    link.parent_id = pl_node_id(target);
    link.child_id = child_id;
    link.flags = r->hidden ? static_cast<uint32_t>(kPnf_Hidden) : 0u;
    strncpyn(link.name, r->name, sizeof link.name);
    strncpyn(link.text, r->comment, sizeof link.text);
    if (place) {
        create.member_limit = static_cast<uint16_t>(r->number);
        // Copies from the link's fields, already cut to size, so the place and its link carry the
        // same name and text. The link buffers must be at least as large as these.
        memcpy(create.name, link.name, sizeof create.name);
        memcpy(create.text, link.text, sizeof create.text);
    }
    ttp_os_log("com_pl_create on cds parent %d child %d name %s\n", link.parent_id, child_id, fs8(link.name));
    return cds_node_create_begin(child_id, flags, place ? &create : nullptr, &link) != 0;
}

// Picks the request from the kind of the parent node and leaves the local tree alone;
// com_pl_node_delete_complete removes the node afterwards. Shortcut, control and local nodes are
// refused.
void com_pl_node_delete(T_TreeNd* nd)
{
    if (nd == nullptr || (pl_role(nd) & (kPlr_Shortcut | kPlr_Control | kPlr_Local))) return;
    T_TreeNd* p = tree_parent_load(nd);
    const uint32_t pkind = p != nullptr ? pl_flags(p) & kPnf_PartKind : 0;
    uint32_t parent = 0, child = 0, flags = 0;
    // A member is addressed by its parent's id and its own, so one without a parent is skipped.
    // Members always return here and never reach the node delete below.
    if (pl_is_member(nd)) {
        if (p == nullptr) return;
        const uint32_t pid = pl_node_id(p), mid = pl_node_id(nd);
        if (com_pl_is_nd_moderator(nd) || com_pl_is_nd_owner(nd)) {
            if (pkind == kPart_Room || pkind == kPart_List) {
                ttp_os_log("Add to ban list node %d mbr %d\n", pid, mid);
                cds_ban_user_begin(pid, mid, kBanSeconds, nullptr, nullptr);
            } else if (pkind == kPart_Banned) {
                ttp_os_log("Remove from ban list node %d mbr %d\n", pid, mid);
                cds_ban_user_begin(pid, mid, 0, nullptr, nullptr);
            }
        } else if (com_pl_is_nd_owner(nd) && pkind == kPart_Moderators) {
            ttp_os_log("Remove from moderator list node %d mbr %d\n", pid, mid);
            cds_moderator_begin(1, 0, pid, mid, nullptr, nullptr);
        }
        return;
    }
    if (pkind == kPart_BanLinks) {
        cds_lnk_to_ban_begin(pl_node_id(p), pl_node_id(nd), 0);
        return;
    }
    // Under this parent the listed node is the one that holds the link, so parent and child swap,
    // and the flags come from the tree parent because it is the child in the request.
    if (pkind == kPart_LinksToMe) {
        parent = pl_node_id(nd);
        child = pl_node_id(p);
        flags = pl_flags(p);
    } else {
        parent = p != nullptr ? pl_node_id(p) : 0;
        child = pl_node_id(nd);
        flags = pl_flags(nd);
    }
    ttp_os_log("com_pl_delete parent_id node_id %d\n", parent);
    // The tree id goes along because the completion looks the node up by it, rather than keeping a
    // pointer that may be gone by then.
    cds_node_delete_begin(0, parent, child, flags, tree_id(nd));
}

void com_pl_node_delete_ban(T_TreeNd* nd)
{
    T_TreeNd* p = nd != nullptr ? tree_parent_load(nd) : nullptr;
    if (p == nullptr) return;
    cds_node_delete_begin(1, pl_node_id(p), pl_node_id(nd), pl_flags(nd), tree_id(nd));
}

void com_pl_node_delete_complete(uint32_t tree_id, int32_t failed)
{
    ttp_os_log("com_pl_node_delete_complete\n");
    T_TreeNd* nd = pl_nd(tree_id);
    // On failure the node stays in the tree. It can also be gone already, since com_pl_trash_nd
    // removes it locally right after sending the request.
    if (failed || nd == nullptr) return;
    T_TreeNd* p = tree_parent_load(nd);
    com_pl_delete_nd(nd);
    com_pl_node_update(0, p);
}

// Removes a node from the local tree only, and moves the view to the parent if the open page was
// the node or lay below it. The root is never removed.
void com_pl_delete_nd(T_TreeNd* nd)
{
    if (nd == nullptr || nd == pl_root()) return;
    T_TreeNd* parent = tree_parent_load(nd);
    bool on_path = false;
    // This walk and the next follow parent links up through nd, so both must finish before the
    // node is deleted. The parent is fetched early for the same reason.
    for (T_TreeNd* a = pl_page(); a != nullptr; a = tree_parent_load(a))
        if (a == nd) on_path = true;
    T_TreeNd* controlled = pl_nd(g_pl.controlled);
    for (T_TreeNd* a = controlled; a != nullptr; a = tree_parent_load(a))
        if (a == nd) g_pl.controlled = 0;
    tree_delete_temp_children(nd, true);
    tree_delete_nd(nd);
    if (!on_path || parent == nullptr) return;
    if (pl_is_ctrls_page(pl_page())) g_pl.controlled = 0;
    if (pl_tab_shown()) com_ab_load_page(parent);
    else com_ab_set_current_place(parent);
}

void com_pl_node_update(int32_t forced, T_PlEntry* nd)
{
    if (nd == nullptr) return;
    // Unless forced, reloads only the page on screen, so a change elsewhere does not pull the user
    // away from the current page.
    if (forced || (nd == pl_page() && pl_tab_shown())) com_ab_load_page(nd);
}

// Returns 1 when the request was dealt with here and 0 when it is left to the caller.
int32_t com_pl_trash_nd(T_TreeNd* nd, int32_t trash)
{
    // A move out of the trash or between folders is the address book's own.
    if (nd == nullptr || !trash) return 0;
    // Trashing the joined place means leaving it; the node itself is kept. The test against 0
    // stops an unset joined id from matching.
    if (g_pl.joined != 0 && tree_id(nd) == g_pl.joined) {
        com_pl_leave_all();
        return 1;
    }
    if (pl_role(nd) & (kPlr_Shortcut | kPlr_Local)) {
        T_TreeNd* p = tree_parent_load(nd);
        // A shortcut or local node directly under the joined place leaves just that one child.
        if (p != nullptr && tree_id(p) == g_pl.joined) {
            com_pl_ctrl_leave(com_pl_shortcut_child(nd));
            return 1;
        }
        return 0;
    }
    com_pl_node_delete(nd);
    // Removed at once instead of waiting for the reply, and only after the request, which still
    // reads the node and its parent.
    com_pl_delete_nd(nd);
    return 1;
}

void com_pl_empty_trash()
{
    if (g_pl.trdb == nullptr) return;
    tree_walk(g_pl.trdb, trash_walk);
    ttp_os_log("Trash emptied\n");
}

int32_t com_pl_drop_target(T_TreeNd*, T_TreeNd* target)
{
    if (target == nullptr) return 0;
    if (pl_class(target) & kPlc_Trash) return 1;
    // Both bits are masked and compared with local alone: a local node accepts the drop, while one
    // that is also a shortcut, or is neither, does not.
    return (pl_role(target) & (kPlr_Local | kPlr_Shortcut)) == kPlr_Local ? 1 : 0;
}
