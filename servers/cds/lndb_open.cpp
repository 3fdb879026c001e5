// Opening the link/node store: one file per table, each behind a header of
// our own, the indexes rebuilt from the records' ids (a record is read only
// when it is first selected), the free chain laid in ascending slot order,
// and the root place with its ban list made at the first start.
//
// Backups: the tables are written in place, so after every open that found
// them sound each is copied to "<file>.bak". A table whose header is
// damaged (or that is missing while its backup is there) is put back from
// a sound backup, the damaged file kept as "<file>.lost.N"; one whose
// records could not all be placed keeps its older backup. Either is said in
// a damage note (record_db.h), and with damage refused the open fails
// instead, touching nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/db_keep.h"
#include "db/record_db.h"
#include "host/file_refs.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "servers/cds/lndb.h"

const T_LndbSizes kLndbDefaultSizes = {{20, 20, 16, 16}, 21};

namespace {

const char* const kTableName[kLndbTypes + 1] = {"place", "member", "ban", "text", "link"};
constexpr int32_t kPerBlock = 256;
constexpr uint32_t kScanRecords = 512;   // records read at once while rebuilding
// Pages of each table file kept for reads: records come in one at a time as
// they are first touched, and a page read once serves its neighbours.
constexpr int64_t kReadCacheBytes = int64_t{16} << 20;

void close_table(T_LndbTable* t)
{
    if (t->file > 0) db_os_file_close(t->file);
    t->file = 0;
    free(t->idx);
    t->idx = nullptr;
    free(t->free_bits);
    t->free_bits = nullptr;
    free(t->free_words);
    t->free_words = nullptr;
    free(t->child_refs);
    t->child_refs = nullptr;
    ttp_delete_bufpool(&t->pool);
}

bool read_header_of(const T_LndbTable* t, int32_t file, uint32_t* bits)
{
    uint8_t h[kLndbHeaderSize];
    if (db_os_file_read_at(file, h, kLndbHeaderSize, 0) != 1) return false;
    if (be_get32(h) != kLndbVersion || be_get32(h + 4) != t->disk_size) return false;
    uint32_t b = be_get32(h + 8);
    if (b < 2 || b > kLndbMaxIndexBits) return false;
    *bits = b;
    return true;
}

bool read_header(T_LndbTable* t, uint32_t* bits)
{
    return read_header_of(t, t->file, bits);
}

// The backup of a table, when it opens and its header is this table's;
// its length in *length.
bool backup_sound(const T_LndbTable* t, const char* bak, int32_t* length = nullptr)
{
    if (!db_os_file_exists(bak)) return false;
    int32_t f = db_os_file_open_read(bak);
    if (f <= 0) return false;
    uint32_t bits = 0;
    bool sound = read_header_of(t, f, &bits);
    if (length != nullptr) *length = db_os_file_end(f);
    db_os_file_close(f);
    return sound;
}

// A table file found damaged (why): put back from its sound backup, the
// damaged file kept, unless damage is refused. False after a note.
bool restore_table(const T_LndbTable* t, const char* path, const char* why)
{
    char bak[300], kept[300], line[800];
    snprintf(bak, sizeof bak, "%s.bak", path);
    if (!backup_sound(t, bak)) {
        snprintf(line, sizeof line, "%s: %s, and there is no sound backup %s; not opened", path, why, bak);
        db_damage_add(line);
        return false;
    }
    if (db_refuses_damage()) {
        snprintf(line, sizeof line,
                 "%s: %s; not opened: it would open from its backup %s, and changes since that backup would be "
                 "only in a kept copy",
                 path, why, bak);
        db_damage_add(line);
        return false;
    }
    kept[0] = '\0';
    if (db_os_file_exists(path) && db_keep_file(path, path, false, kept, sizeof kept - 1) == 0) {
        snprintf(line, sizeof line, "%s: %s, and it could not be kept under a \".lost\" name; not opened", path, why);
        db_damage_add(line);
        return false;
    }
    if (db_os_file_copy(bak, path) == 0) {
        snprintf(line, sizeof line, "%s: %s, and its backup %s could not be put in its place; not opened", path, why,
                 bak);
        db_damage_add(line);
        return false;
    }
    snprintf(line, sizeof line, "%s: %s; opened from its backup %s%s%s: changes since that backup are lost", path,
             why, bak, kept[0] ? ", the file is kept as " : "", kept);
    db_damage_add(line);
    return true;
}

// Closes the damaged table file, puts its backup in its place and opens
// that; false when any step fails.
bool reopen_restored(T_LndbTable* t, const char* path, const char* why, uint32_t* bits)
{
    db_os_file_close(t->file);
    t->file = 0;
    if (!restore_table(t, path, why)) return false;
    t->file = db_os_file_open(path);
    if (t->file <= 0) {
        t->file = 0;
        return false;
    }
    return read_header(t, bits);
}

bool write_header(T_LndbTable* t, uint32_t bits)
{
    uint8_t h[kLndbHeaderSize] = {};
    be_put32(h, kLndbVersion);
    be_put32(h + 4, t->disk_size);
    be_put32(h + 8, bits);
    return db_os_file_write_at(t->file, h, kLndbHeaderSize, 0) == 1;
}

// Places one stored record's id in the index; false (logged by the caller)
// when the id cannot be a record of this table or its slot is taken.
bool place_record(T_LndbTable* t, uint32_t id, uint32_t offset)
{
    if ((id & (kLndbFreeBit | kLndbTempBit)) || (id & ~t->mask & ~kLndbGenMask)) return false;
    T_LndbIdx* e = &t->idx[id & t->mask];
    if (e->id != 0) return false;
    if (t->type == kLndbPlace && (id & t->mask) == kLndbRootId && id != kLndbRootId) return false;
    e->id = id;
    e->offset = offset;
    t->allocated++;
    return true;
}

// The slot a deleted record names (its id word: bit 31 and the last id),
// or -1 when the word names none of this table's slots (0, or damage).
int64_t deleted_slot(const T_LndbTable* t, uint32_t word)
{
    if (!(word & kLndbFreeBit) || (word & kLndbTempBit) || (word & ~kLndbFreeBit & ~t->mask & ~kLndbGenMask)) return -1;
    uint32_t slot = word & t->mask;
    if (t->type == kLndbPlace && slot == kLndbRootId) return -1;
    return slot;
}

// Reads every record's id. A deleted record that names its slot gives that
// slot back its place in the file and its last generation, so that the
// slot's next id differs from every id it gave before; the places of the
// other deleted records are handed to the remaining free entries, so that
// new records fill them before the file grows.
bool rebuild(T_LndbTable* t, const char* path, uint32_t* skipped)
{
    int32_t end = db_os_file_end(t->file);
    if (end < static_cast<int32_t>(kLndbHeaderSize)) return false;
    uint32_t count = (static_cast<uint32_t>(end) - kLndbHeaderSize) / t->disk_size;
    t->file_end = kLndbHeaderSize + count * t->disk_size;
    struct Dead {
        uint32_t offset;   // 0 once its slot took it
        uint32_t word;     // the stored id word
    };
    std::vector<Dead> dead;
    uint8_t* buf = static_cast<uint8_t*>(malloc(static_cast<size_t>(kScanRecords) * t->disk_size));
    if (buf == nullptr) return false;
    bool ok = true;
    for (uint32_t first = 0; first < count && ok; first += kScanRecords) {
        uint32_t n = count - first < kScanRecords ? count - first : kScanRecords;
        uint32_t at = kLndbHeaderSize + first * t->disk_size;
        if (db_os_file_read_at(t->file, buf, static_cast<int32_t>(n * t->disk_size), static_cast<int32_t>(at)) != 1) {
            ok = false;
            break;
        }
        for (uint32_t i = 0; i < n; i++) {
            uint32_t off = at + i * t->disk_size;
            uint32_t id = be_get32(buf + static_cast<size_t>(i) * t->disk_size);
            if (id == 0 || (id & kLndbFreeBit)) {
                dead.push_back({off, id});
            } else if (!place_record(t, id, off)) {
                ttp_os_log("lndb_error open %s record id %d at offset %d skipped\n", path, id, off);
                dead.push_back({off, 0});
                ++*skipped;
            }
        }
    }
    free(buf);
    if (!ok) return false;
    // Deleted records go back to their own slots where those are free; one
    // record per slot, the first in the file.
    for (Dead& d : dead) {
        int64_t s = deleted_slot(t, d.word);
        if (s < 0) continue;
        T_LndbIdx* e = &t->idx[s];
        if (e->id != 0) continue;
        e->id = kLndbFreeBit | (d.word & kLndbGenMask);
        e->offset = d.offset;
        d.offset = 0;
    }
    // Free chain, ascending; the last entry points back to the first.
    uint32_t first_free = 0;
    bool any = false;
    int64_t prev = -1;
    size_t next_dead = 0;
    for (uint32_t s = 0; s <= t->mask; s++) {
        T_LndbIdx* e = &t->idx[s];
        if (e->id != 0 && !(e->id & kLndbFreeBit)) continue;
        // The root's slot stays reserved for it.
        if (t->type == kLndbPlace && s == kLndbRootId) continue;
        e->id |= kLndbFreeBit;
        lndb_free_map_set(t, s, true);
        if (e->offset == 0) {
            while (next_dead < dead.size() && dead[next_dead].offset == 0) next_dead++;
            if (next_dead < dead.size()) e->offset = dead[next_dead++].offset;
        }
        if (prev < 0) first_free = s;
        else t->idx[prev].id |= s;
        prev = s;
        any = true;
    }
    if (any) t->idx[prev].id |= first_free;
    t->free_head = first_free;
    return true;
}

bool open_table(T_Lndb* lndb, T_LndbTable* t, const char* folder, const char* prefix, uint8_t type, uint32_t bits,
                char* path_out, uint32_t* skipped)
{
    t->lndb = lndb;
    t->type = type;
    bool link = type == 0xFF;
    t->disk_size = link ? kLndbLinkSize : kLndbNodeHead + kLndbDataSize[type];
    t->mem_size = link ? sizeof(T_LndbLink) : sizeof(T_LndbNode) + kLndbDataSize[type];
    char path[256];
    int n = snprintf(path, sizeof path, "%s%s%s", folder, prefix, kTableName[link ? static_cast<uint32_t>(kLndbTypes) : static_cast<uint32_t>(type)]);
    if (n < 0 || n >= static_cast<int>(sizeof path) || n + 12 >= 256) return false;   // room for ".lost.NN"
    memcpy(path_out, path, static_cast<size_t>(n) + 1);
    char bak[300];
    snprintf(bak, sizeof bak, "%s.bak", path);
    // Missing while its backup is there: the table is lost, not new.
    if (!db_os_file_exists(path) && db_os_file_exists(bak) && !restore_table(t, path, "it is missing")) return false;
    bool made = false;
    if (db_os_file_exists(path)) {
        t->file = db_os_file_open(path);
    } else {
        t->file = db_os_file_create(path);
        made = true;
    }
    if (t->file <= 0) {
        ttp_os_log("lndb_open %s cannot be opened\n", path);
        t->file = 0;
        return false;
    }
    if (made) {
        if (bits < 2 || bits > kLndbMaxIndexBits || !write_header(t, bits)) return false;
    } else if (!read_header(t, &bits)) {
        ttp_os_log("lndb_open %s: not a table of this store\n", path);
        if (!reopen_restored(t, path, "its header is not one of this store's (damaged or cut)", &bits))
            return false;
    } else {
        // A table only grows, and its backup is a copy of it at the last
        // open: a table shorter than its backup has been cut.
        int32_t bak_length = 0;
        if (backup_sound(t, bak, &bak_length) && bak_length > db_os_file_end(t->file) &&
            !reopen_restored(t, path, "it is shorter than its backup (cut)", &bits))
            return false;
    }
    t->mask = (1u << bits) - 1;
    t->idx = static_cast<T_LndbIdx*>(calloc(static_cast<size_t>(t->mask) + 1, sizeof(T_LndbIdx)));
    size_t words = (static_cast<size_t>(t->mask) >> 6) + 1;
    t->free_bits = static_cast<uint64_t*>(calloc(words, sizeof(uint64_t)));
    t->free_words = static_cast<uint64_t*>(calloc((words >> 6) + 1, sizeof(uint64_t)));
    if (t->idx == nullptr || t->free_bits == nullptr || t->free_words == nullptr) return false;
    if (!link) {
        t->child_refs = static_cast<uint32_t*>(calloc(static_cast<size_t>(t->mask) + 1, sizeof(uint32_t)));
        if (t->child_refs == nullptr) return false;
    }
    if (ttp_new_bufpool(&t->pool, static_cast<int32_t>(t->mem_size), kPerBlock,
                        static_cast<int32_t>((t->mask + 1) / kPerBlock + 1)) == nullptr)
        return false;
    if (!rebuild(t, path, skipped)) return false;
    host_fref_set_cache(t->file, kReadCacheBytes);
    return true;
}

// The root place (id 1) and its ban list, made when the store has none.
bool make_root(T_Lndb* lndb)
{
    T_LndbTable* t = &lndb->node[kLndbPlace];
    if (lndb_node_select(t, kLndbRootId, true)) return true;
    T_LndbIdx* e = &t->idx[kLndbRootId];
    if (e->id != 0 && e->id != kLndbFreeBit) return false;
    T_LndbNode* root = static_cast<T_LndbNode*>(ttp_new_buf(&t->pool));
    if (root == nullptr) return false;
    memset(root, 0, t->mem_size);
    root->id = kLndbRootId;
    root->flags = kLndbPlace | kNfKept;
    e->id = kLndbRootId;
    e->cache = root;
    t->allocated++;
    t->in_memory++;
    if (!lndb_node_write(lndb, root)) return false;
    T_LndbNode* ban = lndb_node_create(lndb, kLndbPlace | kClassBanList, nullptr);
    if (ban == nullptr) return false;
    T_LndbLink tmpl{};
    tmpl.flags = kClassBanList;
    strcpy(tmpl.name, "Banned users");
    return lndb_node_lnk_create(lndb, root, ban, &tmpl) != nullptr;
}

}  // namespace

T_Lndb* lndb_open(const char* folder, const char* prefix, const T_LndbSizes* sizes)
{
    if (sizes == nullptr) sizes = &kLndbDefaultSizes;
    T_Lndb* lndb = static_cast<T_Lndb*>(calloc(1, sizeof(T_Lndb)));
    if (lndb == nullptr) return nullptr;
    bool ok = true;
    char paths[kLndbTypes + 1][256] = {};
    uint32_t skipped[kLndbTypes + 1] = {};
    for (uint8_t type = 0; type < kLndbTypes && ok; type++)
        ok = open_table(lndb, &lndb->node[type], folder, prefix, type, sizes->node_bits[type], paths[type],
                        &skipped[type]);
    ok = ok && open_table(lndb, &lndb->lnk, folder, prefix, 0xFF, sizes->lnk_bits, paths[kLndbTypes],
                          &skipped[kLndbTypes]);
    for (uint32_t i = 0; ok && i <= kLndbTypes; i++) {
        if (skipped[i] == 0) continue;
        char line[600];
        if (db_refuses_damage()) {
            snprintf(line, sizeof line,
                     "%s: %u of its records cannot be placed; not opened: it would open without them (its backup "
                     "%s.bak stays)",
                     paths[i], skipped[i], paths[i]);
            ok = false;
        } else {
            snprintf(line, sizeof line,
                     "%s: %u of its records cannot be placed and are left out; its backup %s.bak stays as it was",
                     paths[i], skipped[i], paths[i]);
        }
        db_damage_add(line);
    }
    ok = ok && make_root(lndb);
    if (!ok) {
        lndb_close(lndb);
        return nullptr;
    }
    // Each table that opened whole is the next good copy.
    for (uint32_t i = 0; i <= kLndbTypes; i++) {
        char bak[300];
        snprintf(bak, sizeof bak, "%s.bak", paths[i]);
        if (skipped[i] == 0 && db_os_file_copy(paths[i], bak) == 0)
            ttp_os_log("lndb_error the backup %s cannot be written\n", bak);
    }
    return lndb;
}

void lndb_close(T_Lndb* lndb)
{
    if (lndb == nullptr) return;
    for (auto& t : lndb->node) close_table(&t);
    close_table(&lndb->lnk);
    free(lndb);
}
