// Nodes of the link/node store: creation, unloading, and the hard delete
// that takes a node's links with it and then every child left without a
// parent. Orphans are followed through a work list rather than recursion,
// so that a long chain of places, each the only child of the one before,
// cannot exhaust the stack; the order of deletions and writes is the one a
// depth-first recursion would make.
#include <cstring>
#include <vector>

#include "platform/log.h"
#include "servers/cds/lndb.h"

namespace {

bool is_temp(const T_LndbLink* l) { return (l->id & kLndbTempBit) != 0; }

// Frees a node's buffer and, when hard, its index entry and stored id.
void release(T_Lndb* lndb, T_LndbNode* node, bool hard)
{
    T_LndbTable* t = lndb_table_of(lndb, node->flags);
    T_LndbIdx* e = t ? &t->idx[node->id & t->mask] : nullptr;
    if (e == nullptr || e->cache != node) {
        ttp_os_log("lndb_error:  node id %d delete addr did not match index addr %x %x\n", node->id, 0, 0);
        return;
    }
    e->cache = nullptr;
    if (t->in_memory) t->in_memory--;
    uint32_t slot = node->id & t->mask;
    ttp_delete_buf(&t->pool, node);
    if (hard) lndb_node_free_idx(t, slot);
}

// Takes a link off both lists and frees it; a link that its ends could not
// let go of (damage) is taken off this node's list all the same, so that
// the walk always moves on.
void drop_link(T_Lndb* lndb, T_LndbNode* node, T_LndbLink* link, bool parents)
{
    lndb_lnk_remove(lndb, link);
    if (parents ? node->p_first == link : node->c_first == link) {
        if (parents) lndb_lnk_p_remove(lndb, node, link);
        else lndb_lnk_c_remove(lndb, node, link);
    }
    lndb_lnk_delete(lndb, link, true);
}

bool orphan(const T_LndbNode* n) { return n->p_first == nullptr && !(n->flags & kNfKept) && n->id != kLndbRootId; }

void delete_hard(T_Lndb* lndb, T_LndbNode* top)
{
    // Each entry's parent list is emptied when it is pushed; its child list
    // is then taken link by link from the front, and an orphaned child is
    // pushed and finished before its parent's next link.
    std::vector<T_LndbNode*> work;
    auto push = [&](T_LndbNode* n) {
        n->deleting = 1;
        while (n->p_first) drop_link(lndb, n, n->p_first, true);
        work.push_back(n);
    };
    push(top);
    while (!work.empty()) {
        T_LndbNode* n = work.back();
        T_LndbLink* l = n->c_first;
        if (l == nullptr) {
            work.pop_back();
            release(lndb, n, true);
            continue;
        }
        T_LndbNode* child = lndb_lnk_c_node(lndb, l);
        drop_link(lndb, n, l, false);
        if (child && !child->deleting && orphan(child)) push(child);
    }
}

// Unloads a node from memory; refused while temporary links hold it.
void unload(T_Lndb* lndb, T_LndbNode* node)
{
    if (node->c_first && is_temp(node->c_first)) return;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "lndb_node_delete", node);
    for (T_LndbLink* l = node->p_first; l && lndb_guard_step(&g); l = l->p_next)
        if (is_temp(l)) return;
    T_LndbTable* lt = &lndb->lnk;
    auto other_cached = [&](uint32_t type, uint32_t id) {
        T_LndbTable* t = lndb_table_of(lndb, type);
        return t && lndb_node_select(t, id, false) != nullptr;
    };
    for (T_LndbLink* l = node->c_first; l;) {
        T_LndbLink* next = l->c_next;
        if (!other_cached(l->flags, l->child_id) && lndb_lnk_select(lt, l->id, false) == l) lndb_lnk_delete(lndb, l, false);
        l = next;
    }
    for (T_LndbLink* l = node->p_first; l;) {
        T_LndbLink* next = l->p_next;
        if (!other_cached(l->flags >> 16, l->parent_id) && lndb_lnk_select(lt, l->id, false) == l)
            lndb_lnk_delete(lndb, l, false);
        l = next;
    }
    release(lndb, node, false);
}

}  // namespace

T_LndbNode* lndb_node_create(T_Lndb* lndb, uint32_t flags, const uint8_t* data)
{
    T_LndbTable* t = lndb_table_of(lndb, flags);
    if (t == nullptr) return nullptr;
    T_LndbNode* n = lndb_node_new(t);
    if (n == nullptr) return nullptr;
    n->flags = flags;
    if (data) memcpy(lndb_data(n), data, t->disk_size - kLndbNodeHead);
    if (!lndb_node_write(lndb, n)) {
        lndb_node_delete(lndb, n, true);
        return nullptr;
    }
    return n;
}

void lndb_node_delete(T_Lndb* lndb, T_LndbNode* node, bool hard)
{
    if (node == nullptr || node->id == kLndbRootId) return;
    if (hard) delete_hard(lndb, node);
    else unload(lndb, node);
}
