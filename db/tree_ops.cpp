// The tree database's programming interface: reading nodes and loading
// children on demand, inserting in the caller's compare order, temporary
// nodes that never reach the file, moving, deleting and the filtered walk.
// Links are kept twice, as pointers while loaded and as stored ids; every
// change sets both, writes the changed records and commits once. Broken
// links met while loading children are mended and logged. Main thread only.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "db/tree_db.h"
#include "platform/log.h"

// ---- Reading ----

void tree_set_user(T_TrDb* tree, uint32_t value)
{
    if (tree != nullptr)
        tree->user = value;
}
uint32_t tree_get_user(T_TreeNd* nd)
{
    return nd != nullptr && nd->tree != nullptr ? nd->tree->user : 0;
}
T_TreeNd* tree_root(T_TrDb* tree) { return tree != nullptr ? tree->root : nullptr; }
uint32_t tree_id(T_TreeNd* nd) { return nd != nullptr ? nd->id : 0; }
uint8_t* tree_data(T_TreeNd* nd) { return nd != nullptr ? tree_nd_data(nd) : nullptr; }
T_TreeNd* tree_parent(T_TreeNd* nd) { return nd != nullptr ? nd->parent : nullptr; }
int32_t tree_child_count(T_TreeNd* nd) { return nd != nullptr ? nd->child_count : 0; }
T_TreeNd* tree_prev_child(T_TreeNd* nd) { return nd->prev; }
int32_t tree_children_loaded(T_TreeNd* nd) { return nd->first != nullptr ? 1 : 0; }

T_TreeNd* tree_select(T_TrDb* tree, uint32_t id)
{
    return tree_id_select(tree, id, true);
}

static uint32_t index_size(const T_TrDb* tree) { return static_cast<uint32_t>(tree->mask) + 1; }

T_TreeNd* tree_load_children(T_TreeNd* nd)
{
    if (nd->first != nullptr)
        return nd->first;
    if (nd->first_id == 0)
        return nullptr;
    T_TrDb* tree = nd->tree;
    T_TreeNd* c = tree_id_select(tree, nd->first_id, true);
    if (c == nullptr) {
        ttp_os_log("tree_load_children_error repair parent %d child %d not found\n", nd->id,
                   nd->first_id);
        nd->first_id = tree_skip_dead(tree, nd->first_id, 0);
        c = tree_id_select(tree, nd->first_id, true);
        if (c == nullptr)
            nd->first_id = 0;
        if (tree_db_nd_write(nd))
            tree_db_commit(nd);
        if (c == nullptr)
            return nullptr;
    }
    nd->first = c;
    c->parent = nd;
    c->prev = nullptr;
    // A chain can hold at most every slot once; a longer one is a cycle and
    // is cut like a broken link.
    for (uint32_t n = 1; c->next_id != 0; ++n) {
        T_TreeNd* s = n < index_size(tree) ? tree_id_select(tree, c->next_id, true) : nullptr;
        if (s == nullptr && n < index_size(tree)) {
            uint32_t after = tree_skip_dead(tree, c->next_id, c->id);
            if (after != 0) {
                ttp_os_log("tree_load_children_error repair parent %d prev %d skips deleted %d\n",
                           nd->id, c->id, c->next_id);
                c->next_id = after;
                if (tree_db_nd_write(c))
                    tree_db_commit(c);
                s = tree_id_select(tree, after, true);
            }
        }
        if (s == nullptr || s == nd->first || s == nd) {
            ttp_os_log("tree_load_children_error repair parent %d prev %d next %d not found\n",
                       nd->id, c->id, c->next_id);
            c->next_id = 0;
            if (tree_db_nd_write(c))
                tree_db_commit(c);
            break;
        }
        s->parent = nd;
        s->prev = c;
        c->next = s;
        c = s;
    }
    c->next = nullptr;
    return nd->first;
}

T_TreeNd* tree_next_child(T_TreeNd* parent, T_TreeNd* child)
{
    if (parent == nullptr)
        return nullptr;
    if (child == nullptr)
        return tree_load_children(parent);
    return child->next;
}

T_TreeNd* tree_parent_load(T_TreeNd* nd)
{
    if (nd == nullptr)
        return nullptr;
    if (nd->parent != nullptr)
        return nd->parent;
    if (nd->parent_id == 0)
        return nullptr;
    T_TreeNd* p = tree_id_select(nd->tree, nd->parent_id, true);
    if (p == nullptr)
        return nullptr;
    tree_load_children(p);
    return nd->parent;
}

void tree_unload_children(T_TreeNd* nd)
{
    T_TreeNd* c = nd->first;
    while (c != nullptr) {
        T_TreeNd* next = c->next;
        // Temporary children stay in memory (tree_nd_unload keeps them);
        // their sibling pointers are set again when the list is reloaded.
        c->next = c->prev = nullptr;
        tree_nd_unload(c);
        c = next;
    }
    nd->first = nullptr;
}

T_TreeNd* tree_find_ge(T_TreeNd* parent, const void* key)
{
    if (parent == nullptr || parent->tree == nullptr)
        return nullptr;
    T_TreeNd* c = tree_load_children(parent);
    if (parent->tree->compare == nullptr)
        return c;
    for (; c != nullptr; c = c->next)
        if (parent->tree->compare(key, tree_nd_data(c)) <= 0)
            return c;
    return nullptr;
}

T_TreeNd* tree_find_equal(T_TreeNd* parent, const void* key, T_TreeCompare compare)
{
    if (parent == nullptr || compare == nullptr)
        return nullptr;
    for (T_TreeNd* c = tree_load_children(parent); c != nullptr; c = c->next)
        if (compare(key, tree_nd_data(c)) == 0)
            return c;
    return nullptr;
}

// ---- Link setters: pointer and stored id together; they write nothing ----

static void tree_set_nd_parent(T_TreeNd* nd, T_TreeNd* p)
{
    nd->parent = p;
    nd->parent_id = p != nullptr ? p->id : 0;
}
static void tree_set_nd_child(T_TreeNd* nd, T_TreeNd* c)
{
    nd->first = c;
    nd->first_id = c != nullptr ? c->id : 0;
}
static void tree_set_nd_next(T_TreeNd* nd, T_TreeNd* n)
{
    nd->next = n;
    nd->next_id = n != nullptr ? n->id : 0;
}
static void tree_set_nd_prev(T_TreeNd* nd, T_TreeNd* p)
{
    nd->prev = p;
    nd->prev_id = p != nullptr ? p->id : 0;
}

// Writes each given node that is stored, then commits once. The order is
// the caller's: the records that make a node reachable go last, so that a
// crash in between leaves at worst a node the repair can place again.
//
// A change that links or unlinks a temporary node (moved is that node)
// still writes its stored neighbours, so that a neighbour unloaded and read
// again finds the temporary node in its chain, but commits nothing: no
// stored node changed in a way a reopen keeps. Whatever part of those
// writes a crash keeps, the open follows the links to temporary nodes to
// the stored siblings behind them; the next commit of a stored change, or
// the close, makes them durable with it.
static void write_nodes(const T_TreeNd* moved, std::initializer_list<T_TreeNd*> nodes)
{
    T_TreeNd* any = nullptr;
    for (T_TreeNd* n : nodes) {
        if (n == nullptr || (n->id & kTreeIdTemp))
            continue;
        tree_db_nd_write(n);
        any = n;
    }
    if (any != nullptr && !(moved->id & kTreeIdTemp))
        tree_db_commit(any);
}

static void tree_insert_between(T_TreeNd* parent, T_TreeNd* prev, T_TreeNd* next, T_TreeNd* nd)
{
    parent->child_count++;
    tree_set_nd_parent(nd, parent);
    tree_set_nd_next(nd, next);
    tree_set_nd_prev(nd, prev);
    if (prev != nullptr)
        tree_set_nd_next(prev, nd);
    else
        tree_set_nd_child(parent, nd);
    if (next != nullptr)
        tree_set_nd_prev(next, nd);
    write_nodes(nd, {nd, next, prev, parent});
}

void tree_remove_child(T_TreeNd* nd)
{
    T_TreeNd* parent = nd->parent;
    if (parent == nullptr)
        return;
    T_TreeNd* prev = nd->prev;
    T_TreeNd* next = nd->next;
    if (next != nullptr)
        tree_set_nd_prev(next, prev);
    if (prev != nullptr)
        tree_set_nd_next(prev, next);
    else
        tree_set_nd_child(parent, next);
    parent->child_count--;
    tree_set_nd_parent(nd, nullptr);
    tree_set_nd_next(nd, nullptr);
    tree_set_nd_prev(nd, nullptr);
    write_nodes(nd, {prev, parent, next, nd});
}

// The parent id of a node, loaded or only stored; 0 when unknown.
static uint32_t parent_id_of(T_TrDb* tree, uint32_t id)
{
    T_TreeNd* n = tree_nd_peek(tree, id, 1);
    return n != nullptr ? n->parent_id : 0;
}

// True when nd is parent or one of its ancestors. The walk follows stored
// parent ids (an ancestor need not be loaded) and is bounded by the index
// size, so a damaged file with a parent cycle cannot make it loop; a walk
// that runs out counts as a refusal.
static bool is_ancestor(T_TreeNd* nd, T_TreeNd* parent)
{
    T_TrDb* tree = parent->tree;
    uint32_t id = parent->id;
    for (uint32_t steps = 0; id != 0; ++steps) {
        if (id == nd->id || steps > index_size(tree))
            return true;
        T_TreeNdi* e = tree_ndi(tree, id);
        if (e->word != id)
            return false;
        id = e->node != nullptr ? e->node->parent_id : parent_id_of(tree, id);
    }
    return false;
}

int32_t tree_insert_child(T_TreeNd* parent, T_TreeNd* nd)
{
    if (parent == nullptr || parent->tree == nullptr || nd == nullptr)
        return 0;
    if (is_ancestor(nd, parent)) {
        ttp_os_log("tree_insert_child parent is descendent\n");
        return 0;
    }
    T_TreeNd* c = tree_load_children(parent);
    T_TreeNd* prev = nullptr;
    if (parent->tree->compare != nullptr) {
        while (c != nullptr && parent->tree->compare(tree_nd_data(nd), tree_nd_data(c)) > 0) {
            prev = c;
            c = c->next;
        }
    }
    tree_insert_between(parent, prev, c, nd);
    return 1;
}

// ---- Changing ----

int32_t tree_update_data(T_TreeNd* nd)
{
    if (nd == nullptr || tree_db_nd_write(nd) == 0)
        return 0;
    return tree_db_commit(nd);
}

static T_TreeNd* insert_new(T_TreeNd* parent, T_TreeNd* nd, const void* data)
{
    memcpy(tree_nd_data(nd), data, parent->tree->data_length);
    if (tree_insert_child(parent, nd) == 0) {
        ttp_os_log("tree_insert_child failed!\n");
        tree_nd_delete(nd);
        return nullptr;
    }
    return nd;
}

T_TreeNd* tree_new_child(T_TreeNd* parent, const void* data)
{
    if (parent == nullptr || parent->tree == nullptr || data == nullptr)
        return nullptr;
    T_TreeNd* nd = tree_nd_new(parent->tree, (parent->id & kTreeIdTemp) != 0);
    if (nd == nullptr)
        return nullptr;
    ttp_os_log("tree_new_child parent id %X child id %X\n", parent->id, nd->id);
    return insert_new(parent, nd, data);
}

T_TreeNd* tree_alloc_child(T_TreeNd* parent, uint32_t id, const void* data)
{
    if (parent == nullptr || parent->tree == nullptr || data == nullptr || id == 0 ||
        id >= kTreeIdTemp || (parent->id & kTreeIdTemp))
        return nullptr;
    T_TrDb* tree = parent->tree;
    while ((id & kTreeLargestMask) > static_cast<uint32_t>(tree->mask))
        if (tree_ndi_double(tree) == 0)
            return nullptr;
    T_TreeNdi* e = tree_ndi(tree, id);
    if (!(e->word & kTreeIdFree)) {
        ttp_os_log("trdb_error tree_alloc_child id %d in use\n", id);
        return nullptr;
    }
    if (tree_init_idx(tree, id, e->pos, nullptr) == 0)
        return nullptr;
    T_TreeNd* nd = tree_nd_alloc(tree, id, false);
    if (nd == nullptr) {
        tree_free_idx(tree, id);
        return nullptr;
    }
    return insert_new(parent, nd, data);
}

T_TreeNd* tree_insert_temp(T_TreeNd* parent, T_TreeNd* after, const void* data)
{
    if (parent == nullptr || parent->tree == nullptr || data == nullptr)
        return nullptr;
    T_TreeNd* first = tree_load_children(parent);
    T_TreeNd* nd = tree_nd_new(parent->tree, true);
    if (nd == nullptr)
        return nullptr;
    memcpy(tree_nd_data(nd), data, parent->tree->data_length);
    parent->tree->temp_flag = 1;
    tree_insert_between(parent, after, after != nullptr ? after->next : first, nd);
    return nd;
}

int32_t tree_move_child(T_TreeNd* new_parent, T_TreeNd* nd)
{
    if (new_parent == nullptr || new_parent->tree == nullptr || nd == nullptr)
        return 0;
    // Refused before anything is unlinked: a move under the node itself or
    // one of its descendants leaves it where it was.
    if (is_ancestor(nd, new_parent)) {
        ttp_os_log("tree_move_child failed!\n");
        return 0;
    }
    // A node selected by id alone is linked into its list first, so that
    // unlinking really takes it out of its old parent's chain.
    tree_parent_load(nd);
    tree_remove_child(nd);
    if (tree_insert_child(new_parent, nd) == 0) {
        ttp_os_log("tree_move_child failed!\n");
        return 0;
    }
    return 1;
}

T_TreeNd* tree_move_children(T_TreeNd* new_parent, T_TreeNd* old_parent)
{
    if (new_parent == nullptr)
        return nullptr;
    if (old_parent == nullptr)
        return new_parent;
    T_TreeNd* c = tree_load_children(old_parent);
    while (c != nullptr) {
        T_TreeNd* next = c->next;
        tree_move_child(new_parent, c);
        c = next;
    }
    return new_parent;
}

T_TreeNd* tree_nd_to_parent(T_TreeNd* nd, const void* data)
{
    if (nd == nullptr || nd->tree == nullptr || nd->parent == nullptr || data == nullptr)
        return nullptr;
    T_TreeNd* parent = nd->parent;
    T_TreeNd* n = tree_nd_new(nd->tree, (nd->id & kTreeIdTemp) != 0);
    if (n == nullptr)
        return nullptr;
    memcpy(tree_nd_data(n), data, nd->tree->data_length);
    T_TreeNd* prev = nd->prev;
    T_TreeNd* next = nd->next;
    tree_set_nd_parent(n, parent);
    tree_set_nd_prev(n, prev);
    tree_set_nd_next(n, next);
    if (prev != nullptr)
        tree_set_nd_next(prev, n);
    else
        tree_set_nd_child(parent, n);
    if (next != nullptr)
        tree_set_nd_prev(next, n);
    tree_set_nd_child(n, nd);
    n->child_count = 1;
    tree_set_nd_parent(nd, n);
    tree_set_nd_prev(nd, nullptr);
    tree_set_nd_next(nd, nullptr);
    write_nodes(n, {n, nd, next, prev, parent});
    return n;
}

void tree_delete_nd(T_TreeNd* nd)
{
    if (nd == nullptr || nd->tree == nullptr || nd == nd->tree->root ||
        nd->id == kTreeRootId)
        return;
    tree_parent_load(nd);
    T_TreeNd* c = tree_load_children(nd);
    while (c != nullptr) {
        T_TreeNd* next = c->next;
        tree_remove_child(c);
        c = next;
    }
    // The record is marked dead first, its links as they are: a crash
    // before the unlinking below is all on disk leaves a dead record that
    // the open steps over (it keeps its next id), never a live record that
    // no chain reaches and a repair would place again.
    if (!(nd->id & kTreeIdTemp)) {
        uint32_t live = nd->id;
        nd->id |= kTreeIdFree;
        if (tree_db_nd_write(nd))
            tree_db_commit(nd);
        nd->id = live;
    }
    tree_remove_child(nd);
    tree_nd_delete(nd);
}

void tree_delete_temp_children(T_TreeNd* nd, bool all)
{
    if (nd == nullptr) {
        ttp_os_log("tree_delete_temp_children NULL parent\n");
        return;
    }
    T_TreeNd* c = tree_load_children(nd);
    while (c != nullptr) {
        T_TreeNd* next = c->next;
        if (all || (c->id & kTreeIdTemp)) {
            tree_delete_temp_children(c, true);
            tree_remove_child(c);
            tree_nd_delete(c);
        } else {
            tree_delete_temp_children(c, all);
        }
        c = next;
    }
}

// Deletes a node the walk refused. A loaded one is first unlinked from its
// loaded parent and siblings, and its loaded children forget it, so no
// pointer is left to the freed buffer.
static void walk_delete(T_TrDb* tree, T_TreeNd* nd, bool loaded)
{
    if (loaded) {
        tree_remove_child(nd);
        for (T_TreeNd* c = nd->first; c != nullptr; c = c->next)
            c->parent = nullptr;
        nd->first = nullptr;
    }
    uint32_t id = nd->id;
    tree_free_idx(tree, id);
    nd->id = id | kTreeIdFree;
    tree_db_nd_write(nd);
    if (loaded)
        tree_delete_nd_buf(tree, nd);
}

void tree_walk(T_TrDb* tree, T_TreeKeep keep)
{
    if (tree == nullptr || keep == nullptr)
        return;
    uint32_t size = index_size(tree);
    uint32_t* first = static_cast<uint32_t*>(calloc(size, sizeof(uint32_t)));
    if (first == nullptr)
        return;
    for (uint32_t s = 0; s < size; ++s) {
        T_TreeNdi* e = &tree->index[s];
        if (e->word & kTreeIdFree)
            continue;
        bool loaded = e->node != nullptr;
        if (!loaded && (e->word & kTreeIdTemp))
            continue;
        T_TreeNd* nd = loaded ? e->node : tree_nd_peek(tree, e->word, 0);
        if (nd == nullptr)
            continue;
        // The root lives as long as the handle; it is offered but stays.
        if (keep(nd) || nd->id == kTreeRootId)
            first[s] = nd->first_id;
        else
            walk_delete(tree, nd, loaded);
    }
    for (uint32_t s = 0; s < size; ++s) {
        T_TreeNdi* e = &tree->index[s];
        if ((e->word & kTreeIdFree) || first[s] == 0 || tree_id_in_use(tree, first[s]))
            continue;
        T_TreeNd* nd = e->node != nullptr ? e->node : tree_nd_peek(tree, e->word, 0);
        // A loaded parent was already relinked when its child went.
        if (nd == nullptr || nd->first_id == 0 || tree_id_in_use(tree, nd->first_id))
            continue;
        ttp_os_log("tree_walk child free repair parent %d child %d\n", nd->id, first[s]);
        uint32_t id = nd->id;
        uint32_t after = tree_skip_dead(tree, nd->first_id, 0);
        // tree_skip_dead may have used the scratch buffer that nd is.
        nd = e->node != nullptr ? e->node : tree_nd_peek(tree, id, 0);
        if (nd == nullptr)
            continue;
        nd->first_id = after;
        nd->first = nullptr;
        tree_db_nd_write(nd);
    }
    free(first);
    if (tree->root != nullptr)
        tree_db_commit(tree->root);
}
