// Shortcuts: saved chains of place entries below the root or a local
// folder that name a directory path (every element but the last local,
// with exactly one child), so the user returns to a place without walking
// the directory. Their titles, paths, lookup and saving. Main thread only.
#include <cstring>

#include "addressbook/pl_model.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"

namespace {

constexpr int32_t kPathMax = 256;

// Null counts as "not an element", so the loops below can pass the result of a parent or child
// step without checking it first.
bool is_element(T_TreeNd* nd) { return nd != nullptr && (pl_role(nd) & kPlr_Shortcut) != 0; }
bool is_local_element(T_TreeNd* nd) { return is_element(nd) && (pl_role(nd) & kPlr_Local) != 0; }

// Appends the names of a chain's elements after the head, up to and
// including the first that is not local; skip_slash drops the "/" before
// the first of them.
void append_chain(T_TreeNd* head, char* out, int32_t size, bool skip_slash)
{
    T_TreeNd* nd = head;
    // With local elements "a" and "b" above a last entry "c", the head "a" adds "/b" and then
    // "/c"; "c" is not local, so the loop ends. With skip_slash the result is "b/c".
    while (is_local_element(nd)) {
        nd = tree_next_child(nd, nullptr);
        while (nd != nullptr && (pl_is_member(nd) || pl_is_control(nd))) nd = nd->next;
        if (nd == nullptr) break;
        if (!skip_slash) strncatn(out, "/", size);
        skip_slash = false;
        strncatn(out, pl_name(nd), size);
    }
}

}  // namespace

T_TreeNd* com_pl_shortcut_child(T_TreeNd* nd)
{
    // An entry that is not a local element is returned unchanged, and a chain with no further
    // place entry gives the last one reached.
    while (is_local_element(nd)) {
        T_TreeNd* c = tree_next_child(nd, nullptr);
        while (c != nullptr && (pl_is_member(c) || pl_is_control(c))) c = c->next;
        if (c == nullptr) break;
        nd = c;
    }
    return nd;
}

T_TreeNd* com_pl_shortcut_root(T_TreeNd* nd)
{
    T_TreeNd* top = nd;
    // Only the parents are tested, so nd itself may be the last, non-local entry of the chain.
    for (T_TreeNd* p = tree_parent_load(nd); is_local_element(p); p = tree_parent_load(p)) top = p;
    return top;
}

T_TreeNd* com_pl_shortcut_parent(T_TreeNd* nd)
{
    if (nd == nullptr) return nullptr;
    T_TreeNd* p = tree_parent_load(nd);
    while (is_local_element(p)) p = tree_parent_load(p);
    return p;
}

const char* com_pl_shortcut_title(T_TreeNd* head)
{
    static char title[kPathMax];
    title[0] = 0;
    if (head == nullptr) return title;
    bool dropped = false;
    // The server name is left out only when more elements follow it. A lone server entry is not
    // local and keeps its name as title, whereas com_pl_shortcut_path gives an empty path for it.
    if (is_local_element(head) && strcmp(pl_name(head), g_pl.server_name) == 0) dropped = true;
    else strncpyn(title, pl_name(head), sizeof title);
    append_chain(head, title, kPathMax, dropped);
    char copy[kPathMax];
    strncpyn(copy, title, sizeof copy);
    return com_pl_format_name(com_pl_shortcut_child(head), copy);
}

void com_pl_shortcut_path(T_TreeNd* head, char path[kPathMax])
{
    path[0] = 0;
    if (head == nullptr) return;
    const bool dropped = strcmp(pl_name(head), g_pl.server_name) == 0;
    if (!dropped) strncpyn(path, pl_name(head), kPathMax);
    append_chain(head, path, kPathMax, dropped);
}

T_TreeNd* com_pl_shortcut_find(T_TreeNd* folder, const char* prefix, const char* path)
{
    if (folder == nullptr) return nullptr;
    // The server's own entry has an empty path, so an empty path is looked up by name among the
    // counted shortcuts instead.
    if (path == nullptr || path[0] == 0) {
        return pl_child_if(folder, [prefix](T_TreeNd* c) {
            return (pl_role(c) & (kPlr_Shortcut | kPlr_Counted)) == (kPlr_Shortcut | kPlr_Counted) &&
                   com_strcasecmp(pl_name(c), prefix ? prefix : "") == 0;
        });
    }
    char wanted[kPathMax];
    // The server name is dropped here because com_pl_shortcut_path drops it too: server plus
    // "Lobby" is searched as "Lobby", but "x.org" plus "Lobby" as "x.org/Lobby".
    if (prefix == nullptr || prefix[0] == 0 || strcmp(prefix, g_pl.server_name) == 0) strncpyn(wanted, path, sizeof wanted);
    else snprintfn(wanted, sizeof wanted, "%s/%s", prefix, path);
    ttp_os_log("com_pl_find_shortcut %s\n", fs8(wanted));
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next) {
        if (!is_element(c)) continue;
        char p[kPathMax];
        com_pl_shortcut_path(c, p);
        ttp_os_log("nd path %s\n", fs8(p));
        // This comparison respects case, unlike the lookup of counted entries above.
        if (strcmp(p, wanted) == 0) return c;
    }
    return nullptr;
}

T_TreeNd* com_pl_shortcut_save(T_TreeNd* nd)
{
    T_TreeNd* root = pl_root();
    // An entry that is already part of a shortcut, or is purely local, is refused.
    if (nd == nullptr || root == nullptr || (pl_role(nd) & (kPlr_Shortcut | kPlr_Local))) return nullptr;
    uint8_t d[kPleSize];
    memcpy(d, ple(nd), kPleSize);
    d[kPleRole] |= kPlr_Shortcut;
    T_TreeNd* head = tree_new_child(root, d);
    if (head == nullptr) return nullptr;
    // The chain grows upwards. For root/A/B/nd the copy of nd is made first, then B is put above
    // it, then A, and A is returned. The ancestors get the local bit and nd does not, which is how
    // the other functions find the end. If a step fails, the part built so far is returned.
    for (T_TreeNd* a = tree_parent_load(nd); a != nullptr && a != root; a = tree_parent_load(a)) {
        memcpy(d, ple(a), kPleSize);
        d[kPleRole] |= kPlr_Shortcut | kPlr_Local;
        T_TreeNd* up = tree_nd_to_parent(head, d);
        if (up == nullptr) break;
        head = up;
    }
    return head;
}
