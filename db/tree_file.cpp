// The tree database's node file: reading, writing and committing single
// node records in place, and loading the file into the id index at open.
// A load rewrites the file through "<path>.tmp" when the version or data
// length changed or too many records are dead; otherwise it works in place.
// Main thread only; the handle holds the file open for its whole life.
//
// Crash safety: the node file is only ever created as ".tmp" and renamed
// (never seen without its header); a rewrite commits ".tmp" before the
// rename, which syncs the folder. A read error inside the file (as
// opposed to a short last record) fails the load and leaves the file alone.
//
// Damage: a file that holds nodes but no root record (id 1) is refused, so
// the caller repairs it; a new root would leave every node unreachable. A
// rewrite that changes the version or data length (a real change, or one
// flipped bit in the header) keeps the original file under a numbered name.
#include <cstdlib>
#include <cstring>

#include "db/db_keep.h"
#include "db/db_path.h"
#include "db/tree_db.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"

static constexpr int32_t kTreeSector = 512;   // the disk's unit of whole writes

void tree_pack_record(const T_TreeNd* nd, uint32_t data_length, uint8_t* out)
{
    be_put32(out, nd->id);
    be_put32(out + 4, nd->parent_id);
    be_put32(out + 8, nd->first_id);
    be_put32(out + 12, nd->next_id);
    be_put32(out + 16, nd->prev_id);
    be_put32(out + 20, static_cast<uint32_t>(nd->child_count));
    memcpy(out + kTreeRecordHead, reinterpret_cast<const uint8_t*>(nd + 1), data_length);
}

void tree_unpack_record(const uint8_t* in, uint32_t data_length, T_TreeNd* nd)
{
    nd->id = be_get32(in);
    nd->parent_id = be_get32(in + 4);
    nd->first_id = be_get32(in + 8);
    nd->next_id = be_get32(in + 12);
    nd->prev_id = be_get32(in + 16);
    nd->child_count = static_cast<int32_t>(be_get32(in + 20));
    memcpy(tree_nd_data(nd), in + kTreeRecordHead, data_length);
}

int32_t tree_db_nd_read(T_TreeNd* nd)
{
    if (nd->id & kTreeIdTemp)
        return 1;
    if (nd->id & kTreeIdFree)
        return 0;
    T_TrDb* tree = nd->tree;
    uint32_t pos = tree_ndi(tree, nd->id)->pos;
    if (tree->file <= 0 || pos == 0)
        return 0;
    int32_t n = static_cast<int32_t>(kTreeRecordHead + tree->data_length);
    if (db_os_file_read_at(tree->file, tree->io_buf, n, static_cast<int32_t>(pos)) == 0) {
        ttp_os_log("node_file_error:  nd read failed at offset %d\n", pos);
        return 0;
    }
    tree_unpack_record(tree->io_buf, tree->data_length, nd);
    return 1;
}

int32_t tree_db_nd_write(T_TreeNd* nd)
{
    if (nd == nullptr)
        return 0;
    if (nd->id & kTreeIdTemp)
        return 1;
    T_TrDb* tree = nd->tree;
    if (tree == nullptr || tree->file <= 0)
        return 0;
    T_TreeNdi* e = tree_ndi(tree, nd->id);
    int32_t n = static_cast<int32_t>(kTreeRecordHead + tree->data_length);
    if (e->pos == 0) {
        // A new record goes behind the last whole one. A crash can leave
        // the file ending inside a record (a torn append, which the load
        // does not read and whose id it clears): the new record takes that
        // one's place, on the records' grid where every load finds it.
        int32_t end = db_os_file_end(tree->file);
        if (end < static_cast<int32_t>(kTreeHeaderSize))
            return 0;
        uint32_t whole = static_cast<uint32_t>(end) - kTreeHeaderSize;
        e->pos = kTreeHeaderSize + whole / static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
    }
    tree_pack_record(nd, tree->data_length, tree->io_buf);
    int32_t pos = static_cast<int32_t>(e->pos);
    // A disk writes a sector whole or not at all, but a record that crosses
    // a sector boundary can be torn by a crash. A new node in the dead
    // record of an old one would then show its id with the old node's
    // data: it goes in two steps, everything behind the id word (the old
    // dead id still in front), committed, then the id word.
    if (pos / kTreeSector != (pos + n - 1) / kTreeSector) {
        uint8_t was[4];
        if (db_os_file_read_at(tree->file, was, 4, pos) != 0 && be_get32(was) != nd->id &&
            (db_os_file_write_at(tree->file, tree->io_buf + 4, n - 4, pos + 4) == 0 ||
             db_os_file_commit(tree->file) != 0 ||
             db_os_file_write_at(tree->file, tree->io_buf, 4, pos) == 0)) {
            ttp_os_log("node_file_error:  nd write failed\n");
            return 0;
        }
    }
    if (db_os_file_write_at(tree->file, tree->io_buf, n, pos) == 0) {
        ttp_os_log("node_file_error:  nd write failed\n");
        return 0;
    }
    return 1;
}

int32_t tree_db_commit(T_TreeNd* nd)
{
    if (nd == nullptr || (nd->id & kTreeIdTemp))
        return 1;
    return db_os_file_commit(nd->tree->file) == 0 ? 1 : 0;
}

// "<path>.tmp"; false when it cannot be formed (never cut).
static bool tmp_path(const T_TrDb* tree, char* out)
{
    return db_path_join(out, kTreePathMax, tree->path, ".tmp");
}

void tree_db_nd_file_close(T_TrDb* tree)
{
    if (tree->file > 0)
        db_os_file_close(tree->file);
    tree->file = 0;
    if (tree->rewritten) {
        // A rewrite that never validated: the original stays as it was.
        char tmp[kTreePathMax + 1];
        if (tmp_path(tree, tmp))
            db_os_file_remove(tmp);
        tree->rewritten = 0;
    }
}

int32_t tree_db_nd_file_settle(T_TrDb* tree)
{
    if (!tree->rewritten)
        return 1;
    char tmp[kTreePathMax + 1];
    if (!tmp_path(tree, tmp) || tree->file <= 0 || db_os_file_commit(tree->file) != 0)
        return 0;
    if (tree->keep_original) {
        char kept[kTreePathMax + 1];
        if (db_keep_file(tree->path, tree->path, false, kept, kTreePathMax) == 0) {
            ttp_os_log("!trdb_error:  %s could not be kept under a \".lost\" name before its "
                       "rewrite; not opened\n",
                       tree->path);
            return 0;
        }
        ttp_os_log("trdb:  %s rewritten for another version or data length, the original is "
                   "kept as %s\n",
                   tree->path, kept);
        tree->keep_original = 0;
    }
    ttp_os_log("Rename temp %s to %s\n", tmp, tree->path);
    // The open reference follows the file to its new name.
    if (db_os_file_rename(tmp, tree->path) == 0)
        return 0;
    tree->rewritten = 0;
    return 1;
}

static void make_header(const T_TrDb* tree, const char* name, uint32_t deleted, uint8_t* h)
{
    memset(h, 0, kTreeHeaderSize);
    be_put32(h, tree->version);
    be_put32(h + 4, tree->data_length);
    be_put32(h + 8, deleted);
    memcpy(h + 12, name, strnlen(name, kTreeHeaderNameMax));
}

// Enters a record found in the file, doubling the index while its slot
// lies beyond the mask. 1 when entered.
static int32_t enter_record(T_TrDb* tree, uint32_t id, uint32_t pos)
{
    while ((id & kTreeLargestMask) > static_cast<uint32_t>(tree->mask))
        if (tree_ndi_double(tree) == 0)
            return 0;
    return tree_init_idx(tree, id, pos, nullptr);
}

// Creates an empty node file: written as ".tmp" and renamed into place.
static int32_t create_node_file(T_TrDb* tree, const char* tmp, const uint8_t* header)
{
    db_os_file_remove(tmp);
    int32_t t = db_os_file_create_excl(tmp);
    if (t <= 0)
        return 0;
    bool ok = db_os_file_write(t, header, kTreeHeaderSize) != 0 && db_os_file_commit(t) == 0;
    db_os_file_close(t);
    if (!ok || db_os_file_rename(tmp, tree->path) == 0) {
        db_os_file_remove(tmp);
        return 0;
    }
    tree->file = db_os_file_open_excl(tree->path);
    return tree->file > 0 ? 1 : 0;
}

struct LoadPass {
    uint32_t old_version;
    uint32_t old_length;
    bool rewrite;
    int32_t t;              // the ".tmp" file while rewriting
    uint32_t new_pos;       // next record position in the new file
    int32_t live;
    uint32_t deleted;
    bool root_seen;         // a live record with the root's id, before the filter
    bool others_seen;       // a live record with any other id
};

// One record of the pass (raw: its bytes as read); 0 on a failed write.
static int32_t load_record(T_TrDb* tree, T_TreeVisit filter, LoadPass* lp, T_TreeNd* nd,
                           const uint8_t* raw, uint32_t pos)
{
    bool live = nd->id != 0 && !(nd->id & kTreeIdFree);
    if (live && nd->id == kTreeRootId)
        lp->root_seen = true;
    else if (live)
        lp->others_seen = true;
    bool refused = false;
    if (live && filter != nullptr && !filter(lp->old_version, lp->old_length, nd)) {
        nd->id |= kTreeIdFree;
        refused = true;
        live = false;
    }
    nd->tree = tree;

    if (lp->rewrite) {
        if (!live)
            return 1;
        if (enter_record(tree, nd->id, lp->new_pos) == 0)
            return 1;  // no room (or a duplicate id): the record is left out
        tree_pack_record(nd, tree->data_length, tree->io_buf);
        uint32_t n = kTreeRecordHead + tree->data_length;
        if (db_os_file_write(lp->t, tree->io_buf, static_cast<int32_t>(n)) == 0)
            return 0;
        lp->new_pos += n;
        lp->live++;
        return 1;
    }

    if (nd->id == 0) {
        lp->deleted++;
        return 1;
    }
    if (enter_record(tree, nd->id, pos) == 0)
        return 1;
    if (live && filter != nullptr) {
        // Nodes are read from the file when used, so what the filter mended
        // in a kept record goes back in place (the load keeps no copy).
        uint32_t n = kTreeRecordHead + tree->data_length;
        tree_pack_record(nd, tree->data_length, tree->io_buf);
        if (memcmp(tree->io_buf, raw, n) != 0 &&
            db_os_file_write_at(tree->file, tree->io_buf, static_cast<int32_t>(n),
                                static_cast<int32_t>(pos)) == 0)
            return 0;
    }
    if (refused) {
        // Written back in place: refused records marked dead. Links to
        // temporary nodes are mended by the validation that follows.
        uint32_t n = kTreeRecordHead + lp->old_length;
        uint8_t* buf = static_cast<uint8_t*>(malloc(n));
        if (buf == nullptr)
            return 0;
        tree_pack_record(nd, lp->old_length, buf);
        int32_t ok = db_os_file_write_at(tree->file, buf, static_cast<int32_t>(n),
                                         static_cast<int32_t>(pos));
        free(buf);
        if (ok == 0)
            return 0;
    }
    if (live)
        lp->live++;
    else
        lp->deleted++;
    return 1;
}

int32_t tree_db_nd_file_load(T_TrDb* tree, const char* name, T_TreeVisit filter, int32_t* count)
{
    *count = 0;
    tree->file = 0;
    uint8_t header[kTreeHeaderSize];
    make_header(tree, name, 0, header);
    char tmp[kTreePathMax + 1];
    if (!tmp_path(tree, tmp))
        return 0;  // the handle's path leaves room for it; never cut

    int32_t f = db_os_file_open_excl(tree->path);
    if (f <= 0) {
        // Only a missing file is made anew; one that exists but does not
        // open is left alone.
        if (db_os_file_exists(tree->path))
            return 0;
        return create_node_file(tree, tmp, header);
    }
    tree->file = f;

    uint8_t old[kTreeHeaderSize];
    int32_t length = db_os_file_end(f);
    if (length < 0 || db_os_file_read_at(f, old, kTreeHeaderSize, 0) == 0 ||
        be_get32(old + 4) > kTreeMaxDataLength) {
        tree_db_nd_file_close(tree);
        return 0;
    }
    LoadPass lp{};
    lp.old_version = be_get32(old);
    lp.old_length = be_get32(old + 4);
    uint32_t old_deleted = be_get32(old + 8);
    lp.rewrite = lp.old_version != tree->version || lp.old_length != tree->data_length ||
                 old_deleted > kTreeMaxDeleted;
    lp.t = 0;
    tree->keep_original = lp.old_version != tree->version || lp.old_length != tree->data_length;
    if (lp.rewrite) {
        ttp_os_log("Rewriting tree data length new %d old %d invalid %d\n", tree->data_length,
                   lp.old_length, old_deleted);
        // A ".tmp" left by a crash is only ever this load's own leftover.
        db_os_file_remove(tmp);
        lp.t = db_os_file_create_excl(tmp);
        if (lp.t <= 0 || db_os_file_write(lp.t, header, kTreeHeaderSize) == 0) {
            if (lp.t > 0)
                db_os_file_close(lp.t);
            db_os_file_remove(tmp);
            tree_db_nd_file_close(tree);
            return 0;
        }
    }
    lp.new_pos = kTreeHeaderSize;

    uint32_t rec = kTreeRecordHead + lp.old_length;
    uint32_t big = lp.old_length > tree->data_length ? lp.old_length : tree->data_length;
    uint8_t* raw = static_cast<uint8_t*>(malloc(rec));
    T_TreeNd* nd = static_cast<T_TreeNd*>(malloc(sizeof(T_TreeNd) + big));
    int32_t ok = raw != nullptr && nd != nullptr;
    ttp_os_log("read node file\n");
    uint32_t len = static_cast<uint32_t>(length);
    uint32_t pos = kTreeHeaderSize;
    for (; ok && pos <= len && rec <= len - pos; pos += rec) {
        if (db_os_file_read_at(f, raw, static_cast<int32_t>(rec), static_cast<int32_t>(pos)) ==
            0) {
            ttp_os_log("node_file_error:  nd read failed at offset %d\n", pos);
            ok = 0;
            break;
        }
        // Node-shaped: links zero, then the stored part (shorter records
        // grow with zero bytes when the length changed).
        memset(nd, 0, sizeof(T_TreeNd) + big);
        tree_unpack_record(raw, lp.old_length, nd);
        nd->tree = nullptr;
        ok = load_record(tree, filter, &lp, nd, raw, pos);
    }
    free(raw);
    free(nd);
    if (ok && lp.others_seen && !lp.root_seen) {
        ttp_os_log("trdb_error:  %s holds nodes but no root\n", tree->path);
        ok = 0;
    }

    if (lp.rewrite) {
        // The rewritten file becomes the handle's file under its temporary
        // name; the original stays in place until the rewritten tree has
        // validated (tree_db_nd_file_settle).
        tree_db_nd_file_close(tree);
        tree->file = lp.t;
        tree->rewritten = 1;
        if (!ok) {
            tree_db_nd_file_close(tree);
            return 0;
        }
        ttp_os_log("Count = %d offset = %d\n", lp.live, lp.new_pos);
        *count = lp.live;
        return 1;
    }

    if (ok && pos < len) {
        // The file ends inside a record: an append torn by a crash. Its id
        // is cleared, so that the record written there next (in two steps
        // when it crosses a sector) can never show this id with its data.
        const uint8_t zero[4] = {0, 0, 0, 0};
        ok = db_os_file_write_at(f, zero, 4, static_cast<int32_t>(pos));
    }
    if (ok) {
        make_header(tree, name, lp.deleted, header);
        ok = db_os_file_write_at(f, header, kTreeHeaderSize, 0) != 0 &&
             db_os_file_commit(f) == 0;
    }
    if (!ok) {
        tree_db_nd_file_close(tree);
        return 0;
    }
    *count = lp.live;
    return 1;
}
