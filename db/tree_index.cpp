// The tree database's id index and node buffers: a flat table addressed by
// the slot bits of an id, whose free entries form an ascending chain and
// keep the generation of their last id, so that reusing a slot always makes
// a new id. The table doubles when full, up to 2^20 entries. Main thread
// only; the handle owns the table and the node pool.
#include <cstdlib>
#include <cstring>

#include "db/tree_db.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/timebase.h"

static inline bool ndi_free(const T_TreeNdi* e) { return (e->word & kTreeIdFree) != 0; }
static inline uint32_t umask(const T_TrDb* tree) { return static_cast<uint32_t>(tree->mask); }

static size_t node_size(const T_TrDb* tree) { return sizeof(T_TreeNd) + tree->data_length; }

int32_t tree_ndi_init(T_TrDb* tree, int32_t per_block, int32_t most_blocks)
{
    if (per_block <= 0)
        return 0;
    if (ttp_new_bufpool(&tree->pool, static_cast<int32_t>(node_size(tree)), per_block,
                        most_blocks) == nullptr)
        return 0;
    tree->nodes_in_use = 0;
    tree->free_head = 0;
    tree->index = tree_ndi_new(tree->mask);
    tree->io_buf = static_cast<uint8_t*>(malloc(kTreeRecordHead + tree->data_length));
    for (T_TreeNd*& s : tree->scratch)
        s = static_cast<T_TreeNd*>(calloc(1, node_size(tree)));
    if (tree->index == nullptr || tree->io_buf == nullptr || tree->scratch[0] == nullptr ||
        tree->scratch[1] == nullptr) {
        tree_ndi_delete(tree);
        return 0;
    }
    return 1;
}

void tree_ndi_delete(T_TrDb* tree)
{
    free(tree->index);
    tree->index = nullptr;
    ttp_delete_bufpool(&tree->pool);
    tree->nodes_in_use = 0;
    free(tree->io_buf);
    tree->io_buf = nullptr;
    for (T_TreeNd*& s : tree->scratch) {
        free(s);
        s = nullptr;
    }
}

T_TreeNdi* tree_ndi_new(int32_t mask)
{
    uint32_t m = static_cast<uint32_t>(mask);
    T_TreeNdi* index = static_cast<T_TreeNdi*>(calloc(m + 1, sizeof(T_TreeNdi)));
    if (index == nullptr)
        return nullptr;
    // One random generation for every entry of a fresh index.
    uint32_t r = (static_cast<uint32_t>(ttp_random()) << 16) | ttp_random();
    uint32_t gen = r & kTreeGenMask;
    for (uint32_t i = 0; i <= m; ++i)
        index[i].word = kTreeIdFree | gen | ((i + 1) & m);
    return index;
}

int32_t tree_ndi_double(T_TrDb* tree)
{
    ttp_os_log("tree_ndi_double current size = %d\n", tree->mask);
    if (umask(tree) >= tree->largest_mask) {
        ttp_os_log("tree_ndi_double size exceeded %d\n", tree->mask);
        return 0;
    }
    int32_t new_mask = tree->mask * 2 + 1;
    T_TreeNdi* fresh = tree_ndi_new(new_mask);
    if (fresh == nullptr)
        return 0;
    T_TreeNdi* old = tree->index;
    uint32_t old_mask = umask(tree);
    tree->index = fresh;
    tree->mask = new_mask;
    tree->free_head = 0;
    for (uint32_t i = 0; i <= old_mask; ++i) {
        T_TreeNdi* e = &old[i];
        if (!ndi_free(e))
            // Every id in use is carried, also one whose first write failed
            // and so has no record yet: a loaded node must stay selectable.
            tree_init_idx(tree, e->word, e->pos, e->node);
        else if (e->pos != 0)
            fresh[i].pos = e->pos;
    }
    free(old);
    return 1;
}

// The nearest free entry below slot, or -1.
static int32_t free_below(T_TrDb* tree, uint32_t slot)
{
    for (int64_t s = static_cast<int64_t>(slot) - 1; s >= 0; --s)
        if (ndi_free(&tree->index[s]))
            return static_cast<int32_t>(s);
    return -1;
}

static inline uint32_t link_of(const T_TrDb* tree, const T_TreeNdi* e)
{
    return e->word & umask(tree);
}
static inline void set_link(const T_TrDb* tree, T_TreeNdi* e, uint32_t link)
{
    e->word = (e->word & ~umask(tree)) | (link & umask(tree));
}

int32_t tree_init_idx(T_TrDb* tree, uint32_t id, uint32_t pos, T_TreeNd* nd)
{
    uint32_t slot = id & umask(tree);
    T_TreeNdi* e = &tree->index[slot];
    if (!ndi_free(e)) {
        ttp_os_log("tree_init_idx id %d not free idx %d\n", id, slot);
        return 0;
    }
    e->pos = pos;
    if (id & kTreeIdFree)
        return 1;  // a dead record: the slot stays free and remembers it
    if (slot == 0 || static_cast<int32_t>(slot) == tree->free_head) {
        tree->free_head = static_cast<int32_t>(link_of(tree, e));
    } else {
        int32_t below = free_below(tree, slot);
        if (below >= 0)
            set_link(tree, &tree->index[below], link_of(tree, e));
        else
            tree->free_head = static_cast<int32_t>(link_of(tree, e));
    }
    e->word = id;
    e->node = nd;
    return 1;
}

void tree_free_idx(T_TrDb* tree, uint32_t id)
{
    uint32_t slot = id & umask(tree);
    T_TreeNdi* e = &tree->index[slot];
    if (ndi_free(e)) {
        ttp_os_log("tree_error tree_free_idx %d already free\n", slot);
        return;
    }
    uint32_t link;
    int32_t below = free_below(tree, slot);
    if (below >= 0) {
        link = link_of(tree, &tree->index[below]);
        set_link(tree, &tree->index[below], slot);
    } else {
        link = static_cast<uint32_t>(tree->free_head);
        tree->free_head = static_cast<int32_t>(slot);
    }
    e->word = (e->word & ~umask(tree)) | kTreeIdFree | (link & umask(tree));
    e->node = nullptr;
}

static T_TreeNd* take_buf(T_TrDb* tree)
{
    T_TreeNd* nd = static_cast<T_TreeNd*>(ttp_new_buf(&tree->pool));
    if (nd == nullptr)
        return nullptr;
    tree->nodes_in_use++;
    memset(nd, 0, node_size(tree));
    return nd;
}

T_TreeNd* tree_nd_new(T_TrDb* tree, bool temporary)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t m = umask(tree);
        uint32_t s = static_cast<uint32_t>(tree->free_head) & m;
        for (uint32_t n = 0; n <= m; ++n, s = (s + 1) & m) {
            T_TreeNdi* e = &tree->index[s];
            if (s == 0 || !ndi_free(e))
                continue;
            T_TreeNd* nd = take_buf(tree);
            if (nd == nullptr)
                return nullptr;
            tree->free_head = static_cast<int32_t>(link_of(tree, e));
            // The generation advances by one (wrapping at 1024); bits 30
            // and 31 are cleared.
            uint32_t id = ((s | (e->word & ~m)) + kTreeGenOne) & 0x3FFFFFFFu;
            if (temporary)
                id |= kTreeIdTemp;
            e->word = id;
            e->node = nd;
            nd->id = id;
            nd->tree = tree;
            return nd;
        }
        if (attempt == 0 && tree_ndi_double(tree) == 0)
            return nullptr;
    }
    return nullptr;
}

T_TreeNd* tree_nd_alloc(T_TrDb* tree, uint32_t id, bool read)
{
    T_TreeNdi* e = tree_ndi(tree, id);
    T_TreeNd* nd = e->node;
    bool reused = nd != nullptr;
    if (reused) {
        ttp_os_log("tree_nd_alloc nd_array position already in use\n");
        memset(nd, 0, node_size(tree));
    } else {
        nd = take_buf(tree);
        if (nd == nullptr)
            return nullptr;
    }
    nd->id = id;
    nd->tree = tree;
    if (read) {
        bool ok = tree_db_nd_read(nd) != 0;
        if (!ok)
            ttp_os_log("tree_error tree_nd_alloc id %d fails at offset %d\n", id, e->pos);
        else if (nd->id != id)
            ttp_os_log("tree_error tree_nd_alloc id %d loads wrong id %d\n", id, nd->id);
        if (!ok || nd->id != id) {
            if (!reused)
                tree_delete_nd_buf(tree, nd);
            return nullptr;
        }
    }
    e->word = id;
    e->node = nd;
    return nd;
}

T_TreeNd* tree_id_select(T_TrDb* tree, uint32_t id, bool load)
{
    if (tree == nullptr || id == 0)
        return nullptr;
    T_TreeNdi* e = tree_ndi(tree, id);
    if (e->word != id)
        return nullptr;
    if (e->node != nullptr)
        return e->node;
    if (!load || id >= kTreeIdTemp)
        return nullptr;
    return tree_nd_alloc(tree, id, true);
}

T_TreeNd* tree_nd_peek(T_TrDb* tree, uint32_t id, int k)
{
    if (!tree_id_in_use(tree, id))
        return nullptr;
    T_TreeNdi* e = tree_ndi(tree, id);
    T_TreeNd* s = tree->scratch[k];
    if (e->node != nullptr) {
        memcpy(s, e->node, node_size(tree));
        return s;
    }
    memset(s, 0, node_size(tree));
    s->id = id;
    s->tree = tree;
    if (tree_db_nd_read(s) == 0 || s->id != id)
        return nullptr;
    return s;
}

void tree_nd_unload(T_TreeNd* nd)
{
    T_TrDb* tree = nd->tree;
    if (nd->id & kTreeIdTemp) {
        ttp_os_log("tree_nd_unload temp node return\n");
        return;
    }
    T_TreeNdi* e = tree_ndi(tree, nd->id);
    if (e->node != nd || e->word != nd->id) {
        ttp_os_log("tree_error tree_nd_unload nd id %d not in index %d\n", nd->id,
                   nd->id & umask(tree));
        return;
    }
    e->node = nullptr;
    tree_delete_nd_buf(tree, nd);
}

void tree_nd_delete(T_TreeNd* nd)
{
    T_TrDb* tree = nd->tree;
    T_TreeNdi* e = tree_ndi(tree, nd->id);
    if (nd->id & kTreeIdFree) {
        ttp_os_log("tree_error tree_nd_delete nd_id %d already free!\n", nd->id);
        return;
    }
    if (e->node != nd || e->word != nd->id) {
        ttp_os_log("tree_error tree_nd_delete nd_id %d not in index\n", nd->id);
        return;
    }
    tree_free_idx(tree, nd->id);
    nd->id |= kTreeIdFree;
    if (tree_db_nd_write(nd))
        tree_db_commit(nd);
    tree_delete_nd_buf(tree, nd);
}

void tree_delete_nd_buf(T_TrDb* tree, T_TreeNd* nd)
{
    ttp_delete_buf(&tree->pool, nd);
    if (tree->nodes_in_use <= 0) {
        tree->nodes_in_use = 0;
        ttp_os_log("tree_delete_nd_buf_error nd_in_use going negative!\n");
        return;
    }
    tree->nodes_in_use--;
}

uint32_t tree_skip_dead(T_TrDb* tree, uint32_t id, uint32_t prev_id)
{
    uint32_t n = 0;
    // Each dead record is passed at most once per slot; a longer path is a
    // cycle of dead links.
    for (; id != 0 && !tree_id_in_use(tree, id); ++n) {
        T_TreeNdi* e = tree_ndi(tree, id);
        // The slot's remembered record must be exactly this id's dead record.
        if (n > umask(tree) || !ndi_free(e) || e->pos == 0 || tree->file <= 0)
            return 0;
        uint32_t rec = kTreeRecordHead + tree->data_length;
        if (db_os_file_read_at(tree->file, tree->io_buf, static_cast<int32_t>(rec),
                               static_cast<int32_t>(e->pos)) == 0 ||
            be_get32(tree->io_buf) != (id | kTreeIdFree))
            return 0;
        id = be_get32(tree->io_buf + 12);  // the dead node's next id
    }
    if (id == 0)
        return 0;
    // The sibling now follows prev_id: its stored previous link says so.
    T_TreeNd* s = tree_ndi(tree, id)->node;
    if (s == nullptr)
        s = tree_nd_peek(tree, id, 1);
    if (s == nullptr || (s->id & kTreeIdTemp))
        return 0;
    s->prev_id = prev_id;
    if (tree_db_nd_write(s) == 0)
        return 0;
    return id;
}

uint32_t tree_follow_temp(T_TrDb* tree, uint32_t parent_id, uint32_t temp_id, uint32_t prev_id)
{
    if (tree->file <= 0)
        return 0;
    // The stored sibling behind a run of temporary (or lost) nodes names
    // the last of them as its previous node: the one naming temp_id itself
    // is exact; behind a longer run, the first sibling of this parent still
    // pointing at such a node takes the place (each is claimed once, as its
    // mended previous link no longer points at one).
    uint32_t found = 0, same_prev = 0, dangling = 0;
    uint8_t head[kTreeRecordHead];
    for (uint32_t s = 0; s <= umask(tree); ++s) {
        T_TreeNdi* e = &tree->index[s];
        if (ndi_free(e) || (e->word & kTreeIdTemp))
            continue;
        uint32_t parent, prev;
        if (e->node != nullptr) {
            parent = e->node->parent_id;
            prev = e->node->prev_id;
        } else {
            if (e->pos == 0 ||
                db_os_file_read_at(tree->file, head, kTreeRecordHead, static_cast<int32_t>(e->pos)) == 0 ||
                be_get32(head) != e->word)
                continue;
            parent = be_get32(head + 4);
            prev = be_get32(head + 16);
        }
        if (parent != parent_id || e->word == prev_id)
            continue;
        if (prev == temp_id) {
            found = e->word;
            break;
        }
        // The sibling whose own record never learnt of the missing node
        // still names prev_id as its previous node.
        if (prev == prev_id && same_prev == 0)
            same_prev = e->word;
        // A previous link that leads nowhere: a temporary node, or a node
        // whose record never reached the disk.
        if (dangling == 0 && ((prev & kTreeIdTemp) || (prev != 0 && !tree_id_in_use(tree, prev))))
            dangling = e->word;
    }
    if (found == 0)
        found = same_prev != 0 ? same_prev : dangling;
    if (found == 0)
        return 0;
    T_TreeNd* n = tree_ndi(tree, found)->node;
    if (n != nullptr) {
        n->prev_id = prev_id;
    } else {
        n = tree_nd_peek(tree, found, 1);
        if (n == nullptr)
            return 0;
        n->prev_id = prev_id;
    }
    if (tree_db_nd_write(n) == 0)
        return 0;
    return found;
}
