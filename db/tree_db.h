// Tree database: a tree of fixed-size nodes kept in one node file. Every
// node has a 32-bit id, a parent, an ordered list of children and a caller's
// data record. Ids index a flat in-memory table with generations, so a stale
// id never reaches a node that took its slot later. Children are loaded from
// the file only when asked for. Main thread only; a handle owns its index,
// its node buffers and its open node file.
#pragma once
#include <cstdint>

#include "platform/bufpool.h"

// Node id: bits 0-19 slot, 20-29 generation, 30 temporary (never written),
// 31 free or deleted. The root is id 1; id 0 means none.
inline constexpr uint32_t kTreeIdFree = 0x80000000u;
inline constexpr uint32_t kTreeIdTemp = 0x40000000u;
inline constexpr uint32_t kTreeGenOne = 0x00100000u;
inline constexpr uint32_t kTreeGenMask = 0x3FF00000u;
inline constexpr uint32_t kTreeRootId = 1;
inline constexpr uint32_t kTreeLargestMask = 0xFFFFF;

// Node file (big-endian):
//   0   4   version           4  4  data length      8  4  deleted count
//  12  52   name, NUL-terminated, at most 51 characters
//  64   records of 24 + data length bytes: id, parent id, first child id,
//       next id, previous id, child count (u32 each), then the data
inline constexpr uint32_t kTreeHeaderSize = 64;
inline constexpr uint32_t kTreeHeaderNameMax = 51;
inline constexpr uint32_t kTreeRecordHead = 24;
inline constexpr uint32_t kTreeMaxDeleted = 32;  // more dead records at load: rewrite
// A data length above this in a header can only be damage; it fails the load.
inline constexpr uint32_t kTreeMaxDataLength = 1u << 20;
inline constexpr int kTreePathMax = 255;
// Room the node file's path leaves for the names made from it (".tmp",
// ".corrupt", ".corrupt.15", ".corrupt.temp"): a database whose path leaves
// less is refused before any file is touched.
inline constexpr int kTreeSuffixMax = 13;

struct T_TrDb;

struct T_TreeNd {
    T_TrDb* tree;
    T_TreeNd* parent;   // links while loaded
    T_TreeNd* first;
    T_TreeNd* next;
    T_TreeNd* prev;
    uint32_t id;        // the stored part begins here (packed field by field)
    uint32_t parent_id;
    uint32_t first_id;
    uint32_t next_id;
    uint32_t prev_id;
    int32_t child_count;
    // data length bytes of the caller's record follow
};
inline uint8_t* tree_nd_data(T_TreeNd* nd) { return reinterpret_cast<uint8_t*>(nd + 1); }

// Index entry. In use: word is the id that holds the slot. Free: bit 31,
// the generation (and bit 30) of the last id, and the next free slot in
// bits 0-19. pos is the slot's record position in the node file (0: none),
// kept while the slot is free so that its next node reuses the dead record.
struct T_TreeNdi {
    uint32_t word;
    T_TreeNd* node;
    uint32_t pos;
};

// Children order: negative or zero puts a before b (a new or searched
// record first, an existing child second).
typedef int32_t (*T_TreeCompare)(const void* a, const void* b);
// Load filter: the file's version and data length and a node-shaped record
// (links zero, stored part as read); false drops the node.
typedef bool (*T_TreeVisit)(uint32_t version, uint32_t data_length, T_TreeNd* nd);
// Walk callback: true keeps the node.
typedef bool (*T_TreeKeep)(T_TreeNd* nd);

struct T_TrDb {
    uint32_t user;
    T_TreeCompare compare;
    T_TreeNdi* index;        // mask + 1 entries
    T_TreeNd* root;
    int32_t mask;
    uint32_t largest_mask;
    T_BufPool pool;          // node buffers
    uint32_t data_length;
    int32_t nodes_in_use;
    int32_t free_head;
    uint32_t version;
    uint8_t temp_flag;       // a temporary node was inserted; the close deletes them
    uint8_t rewritten;       // file is "<path>.tmp", not yet put in place (open not done)
    uint8_t keep_original;   // the rewrite changed version or data length: keep the original
    int32_t file;            // node file; 0 or less when closed
    char path[kTreePathMax + 1];
    uint8_t* io_buf;         // one packed record
    T_TreeNd* scratch[2];    // nodes read just for a check, never in the index
};

// ---- The id index and node buffers ----
int32_t tree_ndi_init(T_TrDb* tree, int32_t per_block, int32_t most_blocks);
void tree_ndi_delete(T_TrDb* tree);
T_TreeNdi* tree_ndi_new(int32_t mask);
int32_t tree_ndi_double(T_TrDb* tree);
int32_t tree_init_idx(T_TrDb* tree, uint32_t id, uint32_t pos, T_TreeNd* nd);
void tree_free_idx(T_TrDb* tree, uint32_t id);
T_TreeNd* tree_nd_new(T_TrDb* tree, bool temporary);
T_TreeNd* tree_nd_alloc(T_TrDb* tree, uint32_t id, bool read);
T_TreeNd* tree_id_select(T_TrDb* tree, uint32_t id, bool load);
void tree_nd_unload(T_TreeNd* nd);
void tree_nd_delete(T_TreeNd* nd);
void tree_delete_nd_buf(T_TrDb* tree, T_TreeNd* nd);
// Reads the stored record of id into scratch buffer k without loading it;
// scratch, or null when the id is not in use or the read fails.
T_TreeNd* tree_nd_peek(T_TrDb* tree, uint32_t id, int k);
// A sibling link to a node that was deleted without relinking (by a walk
// or a load filter) still finds the siblings behind it: the dead record
// keeps its next id. Follows dead records from id to the first node in use,
// rewrites that node's stored previous link to prev_id and answers its id;
// 0 when the chain really ends there.
uint32_t tree_skip_dead(T_TrDb* tree, uint32_t id, uint32_t prev_id);
// A link to a temporary node in the file (left by a crash: temporary nodes
// are never written, but their stored neighbours name them), or to a node
// whose record a crash kept from the disk, still finds the stored siblings
// behind it: the stored child of parent_id whose previous link names
// temp_id (or, behind a run of such nodes, another one) follows prev_id
// now; its id, or 0 when none is left.
uint32_t tree_follow_temp(T_TrDb* tree, uint32_t parent_id, uint32_t temp_id, uint32_t prev_id);
inline T_TreeNdi* tree_ndi(T_TrDb* tree, uint32_t id)
{
    return &tree->index[id & static_cast<uint32_t>(tree->mask)];
}
inline bool tree_id_in_use(T_TrDb* tree, uint32_t id)
{
    return id != 0 && tree_ndi(tree, id)->word == id;
}

// ---- The node file ----
int32_t tree_db_nd_read(T_TreeNd* nd);
int32_t tree_db_nd_write(T_TreeNd* nd);
int32_t tree_db_commit(T_TreeNd* nd);
int32_t tree_db_nd_file_load(T_TrDb* tree, const char* name, T_TreeVisit filter, int32_t* count);
void tree_db_nd_file_close(T_TrDb* tree);
// After a load that rewrote the file, once the rewritten tree validated:
// commits it and puts it in place of the original, keeping the original as
// "<path>.lost.N" (db_keep.h) when the rewrite changed its version or data
// length (the filter may have dropped or misread every node). 1 done (or
// nothing to do), 0 when it could not be put in place or the original not
// kept (the original stays).
int32_t tree_db_nd_file_settle(T_TrDb* tree);
// Packs and unpacks the stored part (24 bytes and data_length bytes).
void tree_pack_record(const T_TreeNd* nd, uint32_t data_length, uint8_t* out);
void tree_unpack_record(const uint8_t* in, uint32_t data_length, T_TreeNd* nd);

// ---- Opening, closing, repair ----
T_TrDb* tree_trbd_new(const char* folder, const char* name, uint32_t version,
                      T_TreeCompare compare, T_TreeVisit visit, int32_t size_hint,
                      int32_t per_block, uint32_t data_length, int32_t* count);
void tree_trdb_delete(T_TrDb* tree);
// What a repair answers: 0 when it failed (the node file is as it was), 1
// when every record of the damaged file was placed again, and
// kTreeRepairPartial when the rebuilt tree is in place without some of
// them (the log says how many and where the damaged file is kept).
inline constexpr int32_t kTreeRepairPartial = 2;
int32_t tree_trbd_repair(const char* folder, const char* name, uint32_t version,
                         T_TreeCompare compare, T_TreeVisit visit, int32_t size_hint,
                         int32_t per_block, uint32_t data_length);
int32_t tree_trdb_save_corrupt(const char* folder, const char* name);
int32_t tree_trbd_delete_file(const char* folder, const char* name);
int32_t tree_validate_tree(T_TrDb* tree);
int32_t tree_db_nd_file_rebuild(T_TrDb* tree, const char* corrupt_path);
// The handle and index of an open or a repair, before the file is loaded.
T_TrDb* tree_trdb_make(const char* folder, const char* name, uint32_t version,
                       T_TreeCompare compare, int32_t size_hint, int32_t per_block,
                       uint32_t data_length);
int32_t tree_trdb_root_init(T_TrDb* tree);

// ---- Reading ----
void tree_set_user(T_TrDb* tree, uint32_t value);
uint32_t tree_get_user(T_TreeNd* nd);
T_TreeNd* tree_root(T_TrDb* tree);
uint32_t tree_id(T_TreeNd* nd);
uint8_t* tree_data(T_TreeNd* nd);
T_TreeNd* tree_parent(T_TreeNd* nd);
int32_t tree_child_count(T_TreeNd* nd);
T_TreeNd* tree_next_child(T_TreeNd* parent, T_TreeNd* child);
T_TreeNd* tree_prev_child(T_TreeNd* nd);
T_TreeNd* tree_select(T_TrDb* tree, uint32_t id);
int32_t tree_children_loaded(T_TreeNd* nd);
T_TreeNd* tree_parent_load(T_TreeNd* nd);
void tree_unload_children(T_TreeNd* nd);
T_TreeNd* tree_load_children(T_TreeNd* nd);
T_TreeNd* tree_find_ge(T_TreeNd* parent, const void* key);
T_TreeNd* tree_find_equal(T_TreeNd* parent, const void* key, T_TreeCompare compare);

// ---- Changing ----
int32_t tree_update_data(T_TreeNd* nd);
T_TreeNd* tree_new_child(T_TreeNd* parent, const void* data);
T_TreeNd* tree_alloc_child(T_TreeNd* parent, uint32_t id, const void* data);
T_TreeNd* tree_insert_temp(T_TreeNd* parent, T_TreeNd* after, const void* data);
// 1 when moved; a move under the node itself or its own subtree is
// refused (0) and leaves the node in place.
int32_t tree_move_child(T_TreeNd* new_parent, T_TreeNd* nd);
T_TreeNd* tree_move_children(T_TreeNd* new_parent, T_TreeNd* old_parent);
T_TreeNd* tree_nd_to_parent(T_TreeNd* nd, const void* data);
void tree_delete_nd(T_TreeNd* nd);
void tree_delete_temp_children(T_TreeNd* nd, bool all);
void tree_walk(T_TrDb* tree, T_TreeKeep keep);
int32_t tree_insert_child(T_TreeNd* parent, T_TreeNd* nd);
void tree_remove_child(T_TreeNd* nd);
