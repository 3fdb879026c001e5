// Repair of a damaged tree database: the node file is copied to
// "<path>.corrupt", a fresh node file is made, and every live record of the
// old file is placed again under its old parent, pass after pass, until a
// pass places nothing more. Records whose parents never appear are left
// out, and the repair says so in its answer and the log; everything else
// keeps its data and, where its slot is free, its id. A record whose id
// cannot be had again (another record took that slot) gets a new one, and
// its children follow it there. The damaged file of every repair that put a
// rebuilt tree in place stays as "<path>.lost.N" (db_keep.h), so damage met
// again never takes an earlier damaged file with it. Also the numbered
// ".corrupt.N" copies that a failed repair leaves. Main thread only.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "db/db_keep.h"
#include "db/db_path.h"
#include "db/tree_db.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"

static constexpr int kRepairPasses = 64;

// Ids met in the corrupt copy, and the new ids of records renumbered on
// the way back in, so their children still find them.
struct RepairIds {
    std::unordered_set<uint32_t> in_file;
    std::unordered_map<uint32_t, uint32_t> renumbered;
    int32_t records = 0;    // live records to place (the old root not counted)
};

// Slot 1 is only ever the root's (the root is never deleted, so no other
// node can take it): a record there with another generation, or with the
// temporary bit, is the old root with a damaged id.
static bool is_old_root(uint32_t id)
{
    return (id & kTreeLargestMask) == kTreeRootId;
}

// Copies the live records of the corrupt file into temp (at the corrupt
// file's own data length). 1 done, 0 on a read or write error.
static int32_t copy_live_records(int32_t from, int32_t to, uint32_t length, uint32_t rec,
                                 RepairIds* ids)
{
    uint8_t* buf = static_cast<uint8_t*>(malloc(rec));
    if (buf == nullptr)
        return 0;
    int32_t ok = 1;
    for (uint32_t pos = kTreeHeaderSize; pos <= length && rec <= length - pos; pos += rec) {
        if (db_os_file_read_at(from, buf, static_cast<int32_t>(rec), static_cast<int32_t>(pos)) ==
            0) {
            ok = 0;
            break;
        }
        uint32_t id = be_get32(buf);
        if (id == 0 || (id & kTreeIdFree))
            continue;
        ids->in_file.insert(id);
        if (!is_old_root(id))
            ids->records++;
        if (db_os_file_write(to, buf, static_cast<int32_t>(rec)) == 0) {
            ok = 0;
            break;
        }
    }
    free(buf);
    return ok;
}

// One pass over the temporary copy: places every record whose parent is in
// the new tree and zeroes its id in the copy.
// A new child of parent with data under an id no record of the copy has
// (such an id would take the children of that record once it is placed).
static T_TreeNd* renumbered_child(T_TreeNd* parent, const void* data, const RepairIds* ids)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        T_TreeNd* n = tree_new_child(parent, data);
        if (n == nullptr || ids->in_file.count(tree_id(n)) == 0)
            return n;
        tree_delete_nd(n);   // its slot comes back with another generation
    }
    return nullptr;
}

static int32_t rebuild_pass(T_TrDb* tree, int32_t t, uint32_t old_length, uint32_t length,
                            RepairIds* ids, int32_t* orphans, int32_t* placed)
{
    uint32_t rec = kTreeRecordHead + old_length;
    uint32_t big = old_length > tree->data_length ? old_length : tree->data_length;
    uint8_t* raw = static_cast<uint8_t*>(malloc(rec));
    T_TreeNd* nd = static_cast<T_TreeNd*>(malloc(sizeof(T_TreeNd) + big));
    int32_t ok = raw != nullptr && nd != nullptr;
    *orphans = *placed = 0;
    for (uint32_t pos = kTreeHeaderSize; ok && pos <= length && rec <= length - pos;
         pos += rec) {
        if (db_os_file_read_at(t, raw, static_cast<int32_t>(rec), static_cast<int32_t>(pos)) ==
            0) {
            ok = 0;
            break;
        }
        memset(nd, 0, sizeof(T_TreeNd) + big);
        tree_unpack_record(raw, old_length, nd);
        if (nd->id == 0 || is_old_root(nd->id))
            continue;
        T_TreeNd* parent = tree_id_select(tree, nd->parent_id, true);
        auto moved = ids->renumbered.find(nd->parent_id);
        if (parent == nullptr && moved != ids->renumbered.end())
            parent = tree_id_select(tree, moved->second, true);
        if (parent == nullptr) {
            (*orphans)++;
            continue;
        }
        // Data cut or extended with zero bytes to the handle's length.
        if (tree_alloc_child(parent, nd->id, tree_nd_data(nd)) == nullptr) {
            T_TreeNd* n = renumbered_child(parent, tree_nd_data(nd), ids);
            if (n == nullptr) {
                (*orphans)++;
                continue;
            }
            ttp_os_log("repair node file renumbered %X as %X\n", nd->id, tree_id(n));
            ids->renumbered[nd->id] = tree_id(n);
        }
        (*placed)++;
        uint8_t zero[4] = {0, 0, 0, 0};
        if (db_os_file_write_at(t, zero, 4, static_cast<int32_t>(pos)) == 0)
            ok = 0;
    }
    free(raw);
    free(nd);
    return ok;
}

// The rebuild; 1 done (*unplaced records left out of *records), 0 failed.
static int32_t rebuild(T_TrDb* tree, const char* corrupt_path, int32_t* records,
                       int32_t* unplaced)
{
    *records = *unplaced = 0;
    int32_t c = db_os_file_open_excl(corrupt_path);
    if (c <= 0)
        // Only a missing copy means there is nothing to recover.
        return db_os_file_exists(corrupt_path) ? 0 : 1;
    char temp[kTreePathMax + 1];
    if (!db_path_join(temp, kTreePathMax, corrupt_path, ".temp")) {
        db_os_file_close(c);
        return 0;
    }

    uint8_t header[kTreeHeaderSize];
    int32_t length = db_os_file_end(c);
    if (length >= 0 && static_cast<uint32_t>(length) < kTreeHeaderSize) {
        db_os_file_close(c);
        return 1;  // not even a header: nothing to recover
    }
    if (length < 0 || db_os_file_read_at(c, header, kTreeHeaderSize, 0) == 0) {
        db_os_file_close(c);
        return 0;
    }
    // Records are read with the copy's own data length; a length no file
    // can have is damage, and the handle's length is the best guess left.
    uint32_t old_length = be_get32(header + 4);
    if (old_length > kTreeMaxDataLength)
        old_length = tree->data_length;
    uint32_t rec = kTreeRecordHead + old_length;

    RepairIds ids;
    db_os_file_remove(temp);
    int32_t t = db_os_file_create_excl(temp);
    int32_t ok = t > 0 && db_os_file_write(t, header, kTreeHeaderSize) != 0 &&
                 copy_live_records(c, t, static_cast<uint32_t>(length), rec, &ids);
    db_os_file_close(c);
    if (!ok) {
        if (t > 0)
            db_os_file_close(t);
        db_os_file_remove(temp);
        return 0;
    }

    int32_t temp_length = db_os_file_end(t);
    int32_t orphans = 0, placed = 0, pass = 0;
    for (; ok && pass < kRepairPasses; ++pass) {
        ttp_os_log("repair node file iteration %d\n", pass);
        ok = rebuild_pass(tree, t, old_length, static_cast<uint32_t>(temp_length), &ids, &orphans,
                          &placed);
        ttp_os_log("repair node file iteration %d orphan %d new %d\n", pass, orphans, placed);
        if (placed == 0 || orphans == 0)
            break;
    }
    if (ok)
        ttp_os_log("repair node file complete iteration %d orphan %d\n", pass, orphans);
    db_os_file_close(t);
    db_os_file_remove(temp);
    *records = ids.records;
    *unplaced = orphans;
    return ok;
}

int32_t tree_db_nd_file_rebuild(T_TrDb* tree, const char* corrupt_path)
{
    int32_t records = 0, unplaced = 0;
    if (rebuild(tree, corrupt_path, &records, &unplaced) == 0)
        return 0;
    return unplaced == 0 ? 1 : kTreeRepairPartial;
}

// After a rebuild: the damaged copy is kept under its own number and the
// log says what the rebuilt tree lacks. 1 kept, 0 when it could not be.
static int32_t keep_damaged(const char* path, const char* corrupt, int32_t records,
                            int32_t unplaced)
{
    char kept[kTreePathMax + 1];
    if (db_keep_file(path, corrupt, true, kept, kTreePathMax) == 0) {
        ttp_os_log("!trdb_error:  %s: the damaged file could not be kept under a \".lost\" "
                   "name; not repaired\n",
                   path);
        return 0;
    }
    if (unplaced > 0)
        ttp_os_log("!trdb_error:  %s repaired, but %d of %d records could not be placed; the "
                   "damaged file is kept as %s\n",
                   path, unplaced, records, kept);
    else
        ttp_os_log("trdb_error:  %s repaired, the damaged file is kept as %s\n", path, kept);
    return 1;
}

int32_t tree_trbd_repair(const char* folder, const char* name, uint32_t version,
                         T_TreeCompare compare, T_TreeVisit visit, int32_t size_hint,
                         int32_t per_block, uint32_t data_length)
{
    (void)visit;  // the rebuild offers nothing to the filter: the file is loaded empty
    T_TrDb* tree = tree_trdb_make(folder, name, version, compare, size_hint, per_block,
                                  data_length);
    if (tree == nullptr)
        return 0;
    // The damaged file stays in place until the rebuilt one replaces it in
    // one step: it is copied to ".corrupt", the tree is rebuilt from the
    // copy as ".new", and ".new" is renamed over it. A crash anywhere
    // leaves the damaged file to repair again, never a half-rebuilt tree.
    char path[kTreePathMax + 1], corrupt[kTreePathMax + 1], fresh[kTreePathMax + 1];
    memcpy(path, tree->path, sizeof path);
    int32_t ok = db_path_join(corrupt, kTreePathMax, path, ".corrupt") &&
                 db_path_join(fresh, kTreePathMax, path, ".new") &&
                 db_path_join(tree->path, kTreePathMax - 4, path, ".new");
    if (!ok) {
        tree_trdb_delete(tree);
        return 0;
    }
    db_os_file_remove(corrupt);
    db_os_file_remove(fresh);
    if (db_os_file_exists(path) && db_os_file_copy(path, corrupt) == 0)
        ok = 0;
    int32_t count = 0, records = 0, unplaced = 0;
    if (ok)
        ok = tree_db_nd_file_load(tree, name, nullptr, &count) && tree_trdb_root_init(tree);
    if (ok)
        ok = rebuild(tree, corrupt, &records, &unplaced);
    if (!ok)
        ttp_os_log("trdb_error:  tree_db_nd_file_rebuild fails\n");
    tree_trdb_delete(tree);
    // Kept before the rebuilt file replaces it; a crash between leaves the
    // damaged file in place and a copy of it kept, nothing lost.
    if (ok && db_os_file_exists(corrupt))
        ok = keep_damaged(path, corrupt, records, unplaced);
    if (ok && db_os_file_rename(fresh, path) == 0)
        ok = 0;
    if (!ok) {
        db_os_file_remove(fresh);
        return 0;
    }
    return unplaced == 0 ? 1 : kTreeRepairPartial;
}

int32_t tree_trdb_save_corrupt(const char* folder, const char* name)
{
    char path[kTreePathMax + 1];
    char numbered[kTreePathMax + 1];
    if (!db_path_join(path, kTreePathMax - kTreeSuffixMax, folder, name))
        return 0;
    int n = 0;
    for (; n < 16; ++n) {
        snoutputf(numbered, sizeof numbered, "%s.corrupt.%d", path, n);
        int32_t f = db_os_file_open_read(numbered);
        if (f <= 0)
            break;
        db_os_file_close(f);
    }
    if (n == 16)
        n = 15;
    snoutputf(numbered, sizeof numbered, "%s.corrupt.%d", path, n);
    db_os_file_remove(numbered);
    return db_os_file_rename(path, numbered);
}

int32_t tree_trbd_delete_file(const char* folder, const char* name)
{
    char path[kTreePathMax + 1];
    if (!db_path_join(path, kTreePathMax - kTreeSuffixMax, folder, name))
        return 0;
    return db_os_file_remove(path);
}
