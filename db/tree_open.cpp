// Opening and closing a tree database, and the validation every open runs:
// each node's child list must name the node as parent and chain its
// previous links back correctly. A free first child is mended on the spot;
// anything else that does not fit fails the open, and the caller repairs.
// Main thread only.
#include <cstdlib>
#include <cstring>

#include "db/db_path.h"
#include "db/tree_db.h"
#include "platform/file_path.h"
#include "platform/log.h"

static int32_t mask_from_hint(int32_t hint)
{
    uint32_t m = 1;
    while (m <= static_cast<uint32_t>(hint < 0 ? 0 : hint) && m <= kTreeLargestMask)
        m <<= 1;
    uint32_t mask = m - 1;
    return static_cast<int32_t>(mask > kTreeLargestMask ? kTreeLargestMask : mask);
}

T_TrDb* tree_trdb_make(const char* folder, const char* name, uint32_t version,
                       T_TreeCompare compare, int32_t size_hint, int32_t per_block,
                       uint32_t data_length)
{
    if (folder == nullptr || name == nullptr || per_block <= 0 ||
        data_length > kTreeMaxDataLength)
        return nullptr;
    T_TrDb* tree = static_cast<T_TrDb*>(calloc(1, sizeof(T_TrDb)));
    if (tree == nullptr)
        return nullptr;
    tree->compare = compare;
    if (!db_path_join(tree->path, kTreePathMax - kTreeSuffixMax, folder, name)) {
        ttp_os_log("trdb_error:  path too long %s%s\n", folder, name);
        free(tree);
        return nullptr;
    }
    tree->version = version;
    tree->data_length = data_length;
    tree->mask = mask_from_hint(size_hint);
    tree->largest_mask = kTreeLargestMask;
    if (tree_ndi_init(tree, per_block, static_cast<int32_t>(kTreeLargestMask) / per_block + 1) ==
        0) {
        free(tree);
        return nullptr;
    }
    return tree;
}

int32_t tree_trdb_root_init(T_TrDb* tree)
{
    tree->root = tree_id_select(tree, kTreeRootId, true);
    if (tree->root != nullptr)
        return 1;
    if (tree_init_idx(tree, kTreeRootId, 0, nullptr) == 0)
        return 0;
    T_TreeNd* root = tree_nd_alloc(tree, kTreeRootId, false);
    if (root == nullptr)
        return 0;
    if (tree_db_nd_write(root) == 0 || tree_db_commit(root) == 0)
        return 0;
    tree->root = root;
    return 1;
}

T_TrDb* tree_trbd_new(const char* folder, const char* name, uint32_t version,
                      T_TreeCompare compare, T_TreeVisit visit, int32_t size_hint,
                      int32_t per_block, uint32_t data_length, int32_t* count)
{
    int32_t loaded = 0;
    if (count != nullptr)
        *count = 0;
    T_TrDb* tree = tree_trdb_make(folder, name, version, compare, size_hint, per_block,
                                  data_length);
    if (tree == nullptr) {
        ttp_os_log("tree_ndi_init failed\n");
        return nullptr;
    }
    if (tree_db_nd_file_load(tree, name, visit, &loaded) == 0) {
        ttp_os_log("tree_db_nd_file_load failed\n");
        tree_trdb_delete(tree);
        return nullptr;
    }
    if (tree_trdb_root_init(tree) == 0) {
        ttp_os_log("tree_trdb_root_init failed\n");
        tree_trdb_delete(tree);
        return nullptr;
    }
    ttp_os_log("tree_trdb_new %s = %X\n", tree->path, tree);
    if (tree_validate_tree(tree) == 0) {
        ttp_os_log("trdb_error tree_validate_tree!\n");
        tree_trdb_delete(tree);
        return nullptr;
    }
    if (tree_db_nd_file_settle(tree) == 0) {
        ttp_os_log("trdb_error:  the rewritten node file could not be put in place\n");
        tree_trdb_delete(tree);
        return nullptr;
    }
    if (count != nullptr)
        *count = loaded;
    return tree;
}

void tree_trdb_delete(T_TrDb* tree)
{
    if (tree == nullptr)
        return;
    ttp_os_log("tree_trdb_delete %s = %X\n", tree->path, tree);
    if (tree->temp_flag && tree->root != nullptr) {
        tree_delete_temp_children(tree->root, false);
        // Unlinking them wrote their stored neighbours without a commit.
        if (tree->file > 0)
            tree_db_commit(tree->root);
    }
    tree_ndi_delete(tree);
    tree_db_nd_file_close(tree);
    free(tree);
}

// The node id as loaded, else its stored record read into scratch buffer k.
static T_TreeNd* loaded_or_peeked(T_TrDb* tree, uint32_t id, int k)
{
    T_TreeNd* nd = tree_ndi(tree, id)->node;
    return nd != nullptr ? nd : tree_nd_peek(tree, id, k);
}

// Rewrites the stored child count of the node id (after links through
// temporary nodes were followed: the count still counted them). 1 done.
static int32_t set_child_count(T_TrDb* tree, uint32_t id, int32_t count)
{
    T_TreeNd* nd = loaded_or_peeked(tree, id, 0);
    if (nd == nullptr)
        return 0;
    if (nd->child_count == count)
        return 1;
    nd->child_count = count;
    return tree_db_nd_write(nd) != 0 && tree_db_commit(nd) != 0;
}

// Rewrites the stored previous link of the node id. 1 done.
static int32_t set_prev(T_TrDb* tree, uint32_t id, uint32_t prev)
{
    T_TreeNd* nd = loaded_or_peeked(tree, id, 1);
    if (nd == nullptr)
        return 0;
    nd->prev_id = prev;
    return tree_db_nd_write(nd) != 0 && tree_db_commit(nd) != 0;
}

// Checks the child list of the node with this stored part. 1 valid.
static int32_t tree_nd_validate_children(T_TrDb* tree, T_TreeNd* nd)
{
    if (nd->first_id == 0)
        return 1;
    bool temp_seen = false;
    if (nd->first_id & kTreeIdTemp) {
        // A crash left the first child temporary: the stored children
        // behind it stay with the node.
        uint32_t id = nd->id;
        uint32_t after = tree_follow_temp(tree, id, nd->first_id, 0);
        T_TreeNd* stored = tree_ndi(tree, id)->node;
        nd = stored != nullptr ? stored : tree_nd_peek(tree, id, 0);
        if (nd == nullptr)
            return 0;
        ttp_os_log("tree_nd_validate_children follow temp child parent %d next %d\n", id, after);
        nd->first_id = after;
        nd->first = nullptr;
        if (after == 0)
            nd->child_count = 0;
        if (tree_db_nd_write(nd) == 0 || tree_db_commit(nd) == 0)
            return 0;
        if (after == 0)
            return 1;
        temp_seen = true;
    }
    T_TreeNdi* fe = tree_ndi(tree, nd->first_id);
    if (fe->word & kTreeIdFree) {
        ttp_os_log("tree_nd_validate_children repair free child parent %d child %d\n", nd->id,
                   nd->first_id);
        // The children behind a deleted first child stay with the node.
        uint32_t id = nd->id;
        uint32_t after = tree_skip_dead(tree, nd->first_id, 0);
        if (after == 0)   // no dead record: one that never reached the disk
            after = tree_follow_temp(tree, id, nd->first_id, 0);
        T_TreeNd* stored = tree_ndi(tree, id)->node;
        nd = stored != nullptr ? stored : tree_nd_peek(tree, id, 0);
        if (nd == nullptr)
            return 0;
        nd->first_id = after;
        nd->first = nullptr;
        if (tree_db_nd_write(nd) == 0 || tree_db_commit(nd) == 0)
            return 0;
        if (after == 0)
            return 1;
        return tree_nd_validate_children(tree, nd);
    }
    uint32_t parent_id = nd->id;
    uint32_t prev = 0;
    uint32_t id = nd->first_id;
    int32_t count = 0;
    // A crash can keep a count that still counts temporary children while
    // the links that reached them are gone again.
    const int32_t stored_count = nd->child_count;
    // Every slot can be in the chain once; the previous-link check already
    // rejects a chain that comes back on itself, the bound makes sure.
    for (uint32_t n = 0; id != 0; ++n) {
        if (n > static_cast<uint32_t>(tree->mask))
            return 0;
        // The root never is anybody's child: a file that says so would
        // make the tree a cycle through the root.
        if (id == kTreeRootId)
            return 0;
        // A later link to a node deleted without relinking (a walk, a load
        // filter) is mended now, while its dead record is still in the file:
        // the chain goes on at the first sibling behind it, or ends. A link
        // to a temporary node (left by a crash) goes on at the stored
        // sibling that names it.
        if (n > 0 && (tree_ndi(tree, id)->word & kTreeIdFree)) {
            bool temp = (id & kTreeIdTemp) != 0;
            uint32_t after = temp ? 0 : tree_skip_dead(tree, id, prev);
            if (after == 0) {
                // The count still counts the node that is not there.
                temp_seen = true;
                after = tree_follow_temp(tree, parent_id, id, prev);
            }
            T_TreeNd* p = tree_ndi(tree, prev)->node;
            if (p == nullptr)
                p = tree_nd_peek(tree, prev, 1);
            if (p == nullptr)
                return 0;
            ttp_os_log("tree_nd_validate_children repair parent %d prev %d next %d\n", parent_id,
                       prev, id);
            p->next_id = after;
            if (tree_db_nd_write(p) == 0 || tree_db_commit(p) == 0)
                return 0;
            if (after == 0)
                break;
            id = after;
        }
        T_TreeNd* c = tree_nd_peek(tree, id, 1);
        if (c != nullptr && c->parent_id == parent_id && c->prev_id != prev && (c->prev_id & kTreeIdTemp)) {
            // A crash kept this record's link to a temporary node but not
            // the later write that linked it past it again.
            ttp_os_log("tree_nd_validate_children repair parent %d child %d prev temp %d\n", parent_id, id,
                       c->prev_id);
            temp_seen = true;
            if (set_prev(tree, id, prev) == 0)
                return 0;
            c = tree_nd_peek(tree, id, 1);
        }
        if (c == nullptr || c->parent_id != parent_id || c->prev_id != prev)
            return 0;
        prev = id;
        id = c->next_id;
        ++count;
    }
    return temp_seen || count != stored_count ? set_child_count(tree, parent_id, count) : 1;
}

int32_t tree_validate_tree(T_TrDb* tree)
{
    for (uint32_t s = 0; s <= static_cast<uint32_t>(tree->mask); ++s) {
        T_TreeNdi* e = &tree->index[s];
        if (e->word & kTreeIdFree)
            continue;
        T_TreeNd* nd = e->node;
        if (nd == nullptr) {
            if (e->word & kTreeIdTemp)
                return 0;
            nd = tree_nd_peek(tree, e->word, 0);
            if (nd == nullptr)
                return 0;
        }
        if (nd->id == kTreeRootId && nd->parent_id != 0)
            return 0;
        if (tree_nd_validate_children(tree, nd) == 0)
            return 0;
    }
    return 1;
}
