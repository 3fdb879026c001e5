// Links of the link/node store: the pointer setters that keep each mirrored
// id current, sorted insertion into child lists and insertion into parent
// lists, removal, creation, deletion and renaming, the lookups over one
// node's lists, and the walk guard that bounds every such walk.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/file_path.h"
#include "platform/log.h"
#include "servers/cds/lndb.h"

namespace {

bool is_temp(const T_LndbLink* l) { return (l->id & kLndbTempBit) != 0; }

// Clears the whole field before copying, so that no bytes of an older, longer value stay behind
// the terminator. At most size - 1 characters are taken, so the last byte is always NUL: a 28-byte
// name keeps 27. A null input gives an empty field. The input must not point into out, which is
// wiped first.
void copy_field(char* out, const char* in, size_t size)
{
    size_t n = in ? strnlen(in, size - 1) : 0;
    memset(out, 0, size);
    if (n) memcpy(out, in, n);
}

// Writes a link that is not temporary; a null one is fine.
void write_link(T_Lndb* lndb, T_LndbLink* l)
{
    if (l) lndb_lnk_write(lndb, l);
}

// True when link is on the owner's child list (parents false) or parent
// list. Lists in memory have no cycles (a cycle read from a file is refused
// at load) and may pass the walks' bound, so this looks at the whole list:
// a link that is on it must come off it before it is freed.
bool on_list(T_LndbNode* owner, const T_LndbLink* link, bool parents)
{
    for (T_LndbLink* l = parents ? owner->p_first : owner->c_first; l; l = parents ? l->p_next : l->c_next)
        if (l == link) return true;
    return false;
}

// True when the new link's place in a sorted child list is after last.
bool sorts_after(const T_LndbLink* link, const T_LndbLink* last)
{
    // Stored links come before temporary ones; within each group the order bits decide first and
    // the name, ignoring case, second.
    bool temp = is_temp(link);
    if (!temp && is_temp(last)) return false;
    if (temp && !is_temp(last)) return true;
    uint32_t a = link->flags & kNfOrderMask, b = last->flags & kNfOrderMask;
    // An equal name does not count as after: the walk in lndb_lnk_c_insert puts a link before its
    // equals, so ties must be left to it.
    return a > b || (a == b && strcasecmp(link->name, last->name) > 0);
}

// True when no link in memory joins parent to child, shown without walking
// the parent's children: either no link names the child at all, or every
// link that does is on the child's own parent list, short enough for its
// walk to see all of it, and none of them comes from this parent. Otherwise
// (a duplicate, or damage that left a link off its child's list) the full
// checks decide, and log as they always have.
bool no_link_between(T_Lndb* lndb, T_LndbNode* parent, T_LndbNode* child)
{
    uint32_t refs = lndb_child_refs(lndb, child);
    if (refs == 0) return true;
    // Example: three links name the child and its p_count is 3, so a walk of three steps settles
    // the question even if the parent has 2000 children. With four references against a p_count of
    // 3, one link is off the list and the answer is false.
    return refs == child->p_count && child->p_count <= kLndbWalkMax && !lndb_lnk_find_parent(child, parent->id);
}

}  // namespace

// ---- Setters ----

void lndb_set_lnk_c_next(T_LndbLink* link, T_LndbLink* next)
{
    // The setters change memory only; the caller writes the records afterwards. They copy the
    // neighbour's id as it is now, so a link's id must be final, temporary bit included, before it
    // is joined to a list.
    link->c_next = next;
    link->c_next_id = next ? next->id : 0;
}
void lndb_set_lnk_c_prev(T_LndbLink* link, T_LndbLink* prev)
{
    link->c_prev = prev;
    link->c_prev_id = prev ? prev->id : 0;
}
// Sets the id alone and leaves the reference counts as they are, so a caller that changes a link's
// child must adjust those around this call.
void lndb_set_lnk_c_node(T_LndbLink* link, const T_LndbNode* child) { link->child_id = child ? child->id : 0; }
void lndb_set_parent_lnk_c(T_LndbNode* parent, T_LndbLink* first)
{
    parent->c_first = first;
    parent->c_first_id = first ? first->id : 0;
}
void lndb_set_lnk_p_next(T_LndbLink* link, T_LndbLink* next)
{
    link->p_next = next;
    link->p_next_id = next ? next->id : 0;
}
void lndb_set_lnk_p_prev(T_LndbLink* link, T_LndbLink* prev)
{
    link->p_prev = prev;
    link->p_prev_id = prev ? prev->id : 0;
}
void lndb_set_lnk_p_node(T_LndbLink* link, const T_LndbNode* parent) { link->parent_id = parent ? parent->id : 0; }
void lndb_set_child_lnk_p(T_LndbNode* child, T_LndbLink* first)
{
    child->p_first = first;
    child->p_first_id = first ? first->id : 0;
}

// ---- Walk guard ----

namespace {

void guard_start(T_LndbGuard* g, const char* label, const T_LndbNode* node, bool parents)
{
    g->node = node;
    g->count = 0;
    g->parents = parents;
    g->started = true;
    snprintf(g->label, sizeof g->label, "%s", label ? label : "");
    uint32_t count = node ? (parents ? node->p_count : node->c_count) : 0;
    // The bound is the length the node claims, and passing it only causes log lines; what ends a
    // walk is kLndbWalkMax. A null node has bound 0.
    g->bound = count;
    if (count > kLndbWalkMax) {
        if (parents)
            ttp_os_log("debug_lnk_p_error %s node_id %d count %d parent_count %d\n", g->label, node->id, 0, count);
        else
            ttp_os_log("debug_lnk_c_error init %s node_id %d count %d child_count %d\n", g->label, node->id, 0,
                       count);
        g->bound = kLndbWalkMax;
    }
}

}  // namespace

void lndb_debug_lnk_c(T_LndbGuard* g, const char* label, const T_LndbNode* node) { guard_start(g, label, node, false); }
void lndb_debug_lnk_p(T_LndbGuard* g, const char* label, const T_LndbNode* node) { guard_start(g, label, node, true); }

bool lndb_guard_step(T_LndbGuard* g)
{
    if (!g->started) {
        ttp_os_log(g->parents ? "debug_lnk_p_error no init\n" : "debug_lnk_c_error no init\n");
        return true;
    }
    // Example for a node with c_count 3: steps 1 to 3 are silent, step 4 logs the mismatch but
    // still lets the walk go on, and step 2049 returns false.
    if (g->count >= kLndbWalkMax) return false;
    g->count++;
    if (g->count > g->bound) {
        uint32_t id = g->node ? g->node->id : 0;
        if (g->parents)
            ttp_os_log("debug_lnk_p_error %s node_id %d count %d parent_count %d\n", g->label, id, g->count, g->bound);
        else
            ttp_os_log("debug_lnk_c_error %s node_id %d count %d child_count %d\n", g->label, id, g->count, g->bound);
    }
    return true;
}

// ---- Insertion ----

void lndb_lnk_c_insert_between(T_Lndb* lndb, T_LndbNode* parent, T_LndbLink* link, T_LndbLink* prev,
                               T_LndbLink* next)
{
    // prev and next must be adjacent on this parent's list, or null at its ends, and link must not
    // be on a child list, since its old neighbours are overwritten. The count in memory includes
    // temporary links.
    parent->c_count++;
    lndb_set_lnk_p_node(link, parent);
    lndb_set_lnk_c_prev(link, prev);
    lndb_set_lnk_c_next(link, next);
    if (prev) lndb_set_lnk_c_next(prev, link);
    else lndb_set_parent_lnk_c(parent, link);
    if (next) lndb_set_lnk_c_prev(next, link);
    else parent->c_last = link;
    // A temporary link changes the lists in memory only, so no record is written for it or on its
    // account.
    if (is_temp(link)) return;
    // The new link's record goes out before the records of the neighbours and the parent that
    // refer to it.
    lndb_lnk_write(lndb, link);
    write_link(lndb, prev);
    write_link(lndb, next);
    lndb_node_write(lndb, parent);
}

void lndb_lnk_p_insert_between(T_Lndb* lndb, T_LndbNode* child, T_LndbLink* link, T_LndbLink* prev,
                               T_LndbLink* next)
{
    child->p_count++;
    // The counts are kept by the child id the link holds at the moment, so it is taken off under
    // the old id and added under the new one. Swapping these steps would leave both slots wrong. A
    // fresh link that names no child yet is not counted by the first call.
    lndb_child_refs_add(lndb, link, -1);
    lndb_set_lnk_c_node(link, child);
    lndb_child_refs_add(lndb, link, 1);
    lndb_set_lnk_p_prev(link, prev);
    lndb_set_lnk_p_next(link, next);
    // Unlike the child list, the parent list has no pointer to its last link, so only its head
    // needs care here.
    if (prev) lndb_set_lnk_p_next(prev, link);
    else lndb_set_child_lnk_p(child, link);
    if (next) lndb_set_lnk_p_prev(next, link);
    if (is_temp(link)) return;
    lndb_lnk_write(lndb, link);
    write_link(lndb, prev);
    write_link(lndb, next);
    lndb_node_write(lndb, child);
}

void lndb_lnk_c_insert(T_Lndb* lndb, T_LndbNode* parent, T_LndbLink* link)
{
    // A link that sorts after the last one goes to the end, where the walk
    // below would put it in a sorted list within its bound.
    T_LndbLink* last = parent->c_last;
    if (last && parent->c_count <= kLndbWalkMax && sorts_after(link, last)) {
        lndb_lnk_c_insert_between(lndb, parent, link, last, nullptr);
        return;
    }
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "lndb_lnk_c_insert", parent);
    bool temp = is_temp(link);
    uint32_t order = link->flags & kNfOrderMask;
    T_LndbLink* prev = nullptr;
    T_LndbLink* r = parent->c_first;
    // A temporary link first passes over the stored ones without comparing them, because its place
    // is in the sorted run of temporary links behind them. Both loops spend steps of the same
    // guard.
    if (temp) {
        while (r && !is_temp(r) && lndb_guard_step(&g)) {
            prev = r;
            r = r->c_next;
        }
    }
    for (; r; prev = r, r = r->c_next) {
        if (!lndb_guard_step(&g)) break;
        uint32_t ro = r->flags & kNfOrderMask;
        if (order < ro) break;
        // On a tie the new link goes before the existing one.
        if (order == ro && strcasecmp(link->name, r->name) <= 0) break;
        // A stored link must not go past the first temporary one. With equal order bits, stored
        // "alpha" and "cat" and temporary "aaa", a stored "dog" passes "cat" and stops here,
        // landing between "cat" and "aaa".
        if (!temp && is_temp(r)) break;
    }
    // A walk stopped by its guard puts the link where it stopped.
    lndb_lnk_c_insert_between(lndb, parent, link, prev, r);
}

// Parent lists are not sorted by name: a stored link goes behind the stored ones already there and
// before the first temporary one, a temporary link to the very end. A node's first parent
// therefore stays the same as further parents are added, unless it was a temporary one.
void lndb_lnk_p_insert(T_Lndb* lndb, T_LndbNode* child, T_LndbLink* link)
{
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "lndb_lnk_p_insert", child);
    bool temp = is_temp(link);
    T_LndbLink* prev = nullptr;
    T_LndbLink* r = child->p_first;
    for (; r; prev = r, r = r->p_next) {
        if (!lndb_guard_step(&g)) break;
        if (!temp && is_temp(r)) break;
    }
    lndb_lnk_p_insert_between(lndb, child, link, prev, r);
}

// ---- Removal ----

void lndb_lnk_c_remove(T_Lndb* lndb, T_LndbNode* parent, T_LndbLink* link)
{
    // Trusts the link's own neighbour pointers, so the link must really be on this parent's list;
    // callers check with on_list first. The link itself keeps its old pointers and is not written
    // here, which is left to the caller or to the next insertion.
    T_LndbLink* prev = link->c_prev;
    T_LndbLink* next = link->c_next;
    if (prev) lndb_set_lnk_c_next(prev, next);
    else lndb_set_parent_lnk_c(parent, next);
    if (next) lndb_set_lnk_c_prev(next, prev);
    else parent->c_last = prev;
    // Guards against wrapping below zero when a stored count was too small.
    if (parent->c_count) parent->c_count--;
    if (is_temp(link)) return;
    write_link(lndb, prev);
    write_link(lndb, next);
    lndb_node_write(lndb, parent);
}

// Mirrors lndb_lnk_c_remove for the child's parent list. The link still names the child
// afterwards, so the reference counts are not touched here.
void lndb_lnk_p_remove(T_Lndb* lndb, T_LndbNode* child, T_LndbLink* link)
{
    T_LndbLink* prev = link->p_prev;
    T_LndbLink* next = link->p_next;
    if (prev) lndb_set_lnk_p_next(prev, next);
    else lndb_set_child_lnk_p(child, next);
    if (next) lndb_set_lnk_p_prev(next, prev);
    if (child->p_count) child->p_count--;
    if (is_temp(link)) return;
    write_link(lndb, prev);
    write_link(lndb, next);
    lndb_node_write(lndb, child);
}

// Takes the link off both lists but leaves it in memory and in the index; lndb_lnk_delete does the
// freeing. The two sides are handled independently, so a missing parent or a list that lacks the
// link does not stop it from coming off the other one.
void lndb_lnk_remove(T_Lndb* lndb, T_LndbLink* link)
{
    T_LndbNode* parent = lndb_lnk_p_node(lndb, link);
    if (parent == nullptr) {
        ttp_os_log("lndb_error lndb_lnk_remove parent %d not found\n", link->parent_id);
    } else if (!on_list(parent, link, false)) {
        ttp_os_log("lndb_error lndb_lnk_remove child %d not in parent %d list lnk_id %d lnk %x flags %x\n",
                   link->child_id, link->parent_id, link->id, 0, link->flags);
    } else {
        lndb_lnk_c_remove(lndb, parent, link);
    }
    T_LndbNode* child = lndb_lnk_c_node(lndb, link);
    if (child == nullptr) {
        ttp_os_log("lndb_error lndb_lnk_remove child %d not found\n", link->child_id);
    } else if (!on_list(child, link, true)) {
        ttp_os_log("lndb_error lndb_lnk_remove parent %d not in child %d list lnk_id %d lnk %x flags %x\n",
                   link->parent_id, link->child_id, link->id, 0, link->flags);
    } else {
        lndb_lnk_p_remove(lndb, child, link);
    }
    link->c_next = link->c_prev = link->p_next = link->p_prev = nullptr;
    link->c_next_id = link->c_prev_id = link->p_next_id = link->p_prev_id = 0;
    // The count must go down while child_id still names the child. Both ids are cleared only now
    // because the lookups and log lines above needed them.
    lndb_child_refs_add(lndb, link, -1);
    link->child_id = link->parent_id = 0;
    lndb_lnk_write(lndb, link);
}

// Frees the link's buffer. A soft delete stops there and leaves the index entry and stored record
// in place; a hard one also gives up the id. Nothing is unlinked here, so neighbours that still
// point to the link must be dealt with by the caller, for a hard delete through lndb_lnk_remove.
void lndb_lnk_delete(T_Lndb* lndb, T_LndbLink* link, bool hard)
{
    T_LndbTable* t = &lndb->lnk;
    // The mask drops the generation and temporary bits: with a mask of 0xFFFF, ids 0x01000005 and
    // 0x41000005 both lead to slot 5. The cache comparison below then makes sure that the slot
    // holds this very link.
    T_LndbIdx* e = &t->idx[link->id & t->mask];
    if (e->cache != link) {
        ttp_os_log("lndb_error:  lnk id %d delete addr did not match index addr %x %x\n", link->id, 0, 0);
        ttp_os_log("   lnk %d %d %d %s ", link->id, link->parent_id, link->child_id, link->name);
        if (e->cache) {
            const T_LndbLink* other = static_cast<const T_LndbLink*>(e->cache);
            ttp_os_log("li_lnk %d %d %d %s ", other->id, other->parent_id, other->child_id, other->name);
        }
        return;
    }
    e->cache = nullptr;
    if (t->in_memory) t->in_memory--;
    // Has no effect after lndb_lnk_remove, which has already cleared child_id; it matters for a
    // link dropped from memory while it still names its child.
    lndb_child_refs_add(lndb, link, -1);
    // Everything needed from the id is read before the buffer is given back.
    bool temp = is_temp(link);
    uint32_t slot = link->id & t->mask;
    ttp_delete_buf(&t->pool, link);
    if (!hard) return;
    // Marking comes before freeing the slot, since it works on an entry in use. A temporary link
    // has no stored record to mark.
    if (!temp) lndb_mark_deleted(t, slot);
    lndb_lnk_free_idx(t, slot);
}

// ---- Creation and renaming ----

T_LndbLink* lndb_node_lnk_create(T_Lndb* lndb, T_LndbNode* parent, T_LndbNode* child, const T_LndbLink* tmpl)
{
    // A parent and child may be joined only once. When the quick test cannot rule out a second
    // link, both lists are searched, and a hit on either refuses the new one with null before an
    // id is used up.
    if (!no_link_between(lndb, parent, child)) {
        if (lndb_lnk_find_child(parent, child->id)) {
            ttp_os_log("lndb_error lndb_node_lnk_create child %d already in parent %d list\n", child->id,
                       parent->id);
            return nullptr;
        }
        if (lndb_lnk_find_parent(child, parent->id)) {
            ttp_os_log("lndb_error lndb_lnk_p_insert_between parent %d already in child %d list\n", parent->id,
                       child->id);
            return nullptr;
        }
    }
    T_LndbLink* link = lndb_lnk_new(&lndb->lnk);
    if (link == nullptr) return nullptr;
    if (link->id == 0) {
        ttp_os_log("lndb_error:  created link with id 0\n");
        return nullptr;
    }
    uint32_t child_type = child->flags & kNfTypeMask;
    // Members under a chat room, a list or a node with monitors get a temporary link unless the
    // parent keeps its members. The bit must be set before the insertions, which copy the id into
    // the neighbours and use it to choose the position and whether to write.
    if (child_type == kLndbMember && (parent->flags & (kNfChatRoom | kNfList | kNfMonitors)) &&
        !(parent->flags & kNfKeepsMembers))
        link->id |= kLndbTempBit;
    // The types come from the nodes, not from the template: a text (3) under a member (1) gets
    // 0x00010003. They must be in place before the insertions, because the reference counts and
    // the sort order read these flags.
    link->flags = (tmpl->flags & ~kLfTypeBits) | child_type | ((parent->flags & kNfTypeMask) << 16);
    copy_field(link->name, tmpl->name, kLndbNameSize);
    copy_field(link->text, tmpl->text, kLndbTextSize);
    lndb_lnk_p_insert(lndb, child, link);
    // Ban links are not sorted: the newest goes to the head of the list.
    if ((tmpl->flags & kNfTypeMask) == kLndbBan) lndb_lnk_c_insert_between(lndb, parent, link, nullptr, parent->c_first);
    else lndb_lnk_c_insert(lndb, parent, link);
    return link;
}

// Returns 0 without changing anything when either end cannot be found. Otherwise the link is taken
// out and inserted again, since its place in the child list depends on its name; the parent list
// is unaffected.
int32_t lndb_lnk_rename(T_Lndb* lndb, T_LndbLink* link, const char* name)
{
    T_LndbNode* parent = lndb_lnk_p_node(lndb, link);
    T_LndbNode* child = lndb_lnk_c_node(lndb, link);
    if (parent == nullptr || child == nullptr) return 0;
    copy_field(link->name, name, kLndbNameSize);
    // Ban links do not stand in name order, so the record is rewritten where it is.
    if ((link->flags & kNfTypeMask) == kLndbBan) return lndb_lnk_write(lndb, link);
    if (on_list(parent, link, false))
        lndb_lnk_c_remove(lndb, parent, link);
    else
        ttp_os_log("lndb_error lndb_lnk_rename child %d not in parent %d list lnk_id %d lnk %x flags %x\n",
                   link->child_id, link->parent_id, link->id, 0, link->flags);
    // Sorts by the new name and, for a stored link, also writes it to the record.
    lndb_lnk_c_insert(lndb, parent, link);
    return 1;
}

// ---- Lookups ----

T_LndbLink* lndb_node_find_lnk_name(T_LndbNode* node, const char* name)
{
    // Ignores case, so "Lobby" finds "lobby"; the first match in list order wins. The walk cannot
    // stop at a greater name, because names are sorted only among links with equal order bits.
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "lndb_node_find_lnk_name", node);
    for (T_LndbLink* l = node->c_first; l && lndb_guard_step(&g); l = l->c_next)
        if (strcasecmp(l->name, name) == 0) return l;
    return nullptr;
}

// Like lndb_node_find_lnk_name, but the case must match too.
T_LndbLink* lndb_lnk_find_child_name(T_LndbNode* node, const char* name)
{
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "lndb_lnk_find_child_name", node);
    for (T_LndbLink* l = node->c_first; l && lndb_guard_step(&g); l = l->c_next)
        if (strcmp(l->name, name) == 0) return l;
    return nullptr;
}

T_LndbLink* lndb_lnk_find_child(T_LndbNode* node, uint32_t child_id)
{
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "lndb_lnk_find_child", node);
    // Compares whole ids, generation included, so an old id whose slot has been reused does not
    // match.
    for (T_LndbLink* l = node->c_first; l && lndb_guard_step(&g); l = l->c_next)
        if (l->child_id == child_id) return l;
    return nullptr;
}

T_LndbLink* lndb_lnk_find_parent(T_LndbNode* node, uint32_t parent_id)
{
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "lndb_lnk_find_parent", node);
    for (T_LndbLink* l = node->p_first; l && lndb_guard_step(&g); l = l->p_next)
        if (l->parent_id == parent_id) return l;
    return nullptr;
}

T_LndbLink* lndb_lnk_p_next(T_LndbNode* node, T_LndbLink* link)
{
    // One guard for every caller: a walk through here must not start
    // another walk through here on a different node.
    static T_LndbGuard guard;
    // A null link starts a walk at the node's first parent link and restarts the shared guard;
    // later calls pass the link last returned, and node is then not used. Fetch the next link
    // before removing the current one, as lndb_lnk_remove clears p_next.
    if (link == nullptr) {
        lndb_debug_lnk_p(&guard, "lndb_lnk_p_next", node);
        return node->p_first && lndb_guard_step(&guard) ? node->p_first : nullptr;
    }
    return link->p_next && lndb_guard_step(&guard) ? link->p_next : nullptr;
}

T_LndbNode* lndb_lnk_p_node(T_Lndb* lndb, const T_LndbLink* link)
{
    // Ids are separate per node table, so the parent's type, kept in bits 16-18 of the link flags,
    // is needed to choose the table. The node may be loaded from its file here.
    return lndb_node_of(lndb, (link->flags >> 16) & kNfTypeMask, link->parent_id);
}

T_LndbNode* lndb_lnk_c_node(T_Lndb* lndb, const T_LndbLink* link)
{
    return lndb_node_of(lndb, link->flags & kNfTypeMask, link->child_id);
}

T_LndbNode* lndb_node_first_parent(T_Lndb* lndb, T_LndbNode* node)
{
    return node->p_first ? lndb_lnk_p_node(lndb, node->p_first) : nullptr;
}

// Reads the id from the link, so the parent node need not be loaded; 0 when there is no parent.
uint32_t lndb_node_first_parent_id(T_Lndb*, T_LndbNode* node) { return node->p_first ? node->p_first->parent_id : 0; }

// Gives the node id of the preceding sibling in the parent's child list, not a link id; 0 for the
// first child.
uint32_t lndb_node_prev_id(const T_LndbLink* link) { return link->c_prev ? link->c_prev->child_id : 0; }
