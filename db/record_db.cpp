// The record database's handle and its record operations: lookups that
// share one loaded copy per record, appends, in-place updates and deletes
// that are committed to disk before they report success (and lazy updates
// that are not), the walk over the
// data file, and the string hash that callers turn names into keys with.
// Main thread only. Loading (the rewrite at open) is in record_load.cpp.
#include "db/record_db.h"

#include <cstdlib>
#include <cstring>

#include "db/db_index.h"
#include "host/file_refs.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/hash.h"
#include "platform/log.h"

static constexpr int32_t kDbDataBlocks = 65536;  // loaded records at most

// Appends go into zero-filled room added behind the records a chunk at a
// time: committing a write that leaves the file's length alone costs one
// disk flush, where a write that makes the file longer also waits for the
// file system's journal. Zero sequence words are deleted slots, so the
// room is invisible to the walk and gone at the next open; closing the
// handle cuts it off. Slots larger than kDbRoomSlotMax append as they are
// (most of them would cross a sector, see db_write_slot).
static constexpr uint32_t kDbRoomBytes = 65536;
static constexpr uint32_t kDbRoomSlotMax = 256;
static constexpr uint32_t kDbSectorSize = 512;  // the disk's unit of whole writes
static const uint8_t kDbZeros[kDbRoomBytes] = {};

// Lookups that miss the loaded records read the data file through a cache
// of up to this many bytes of its pages (allocated as pages are first read),
// so that a lookup of a record read before makes no system call.
static constexpr int64_t kDbPageCacheBytes = 500 * 4096;

T_Dbh* db_init_dbh(const char* folder, const char* name, uint32_t version, T_DbKeyFn key_fn,
                   T_DbVisitFn visit_fn, int32_t key_words, uint32_t record_size,
                   uint32_t extra_size, uint32_t list_limit, int32_t per_block,
                   int32_t cache_limit)
{
    if (key_fn == nullptr)
        return nullptr;
    if (cache_limit <= 0 || record_size > kDbMaxRecordSize || extra_size > kDbMaxRecordSize)
        return nullptr;
    bool with_file = folder != nullptr && name != nullptr;
    if (with_file)
        ttp_os_log("db_init_dbh %s %s\n", folder, name);

    T_Dbh* dbh = static_cast<T_Dbh*>(calloc(1, sizeof(T_Dbh)));
    if (dbh == nullptr)
        return nullptr;
    dbh->key_fn = key_fn;
    dbh->visit_fn = visit_fn;
    dbh->record_size = record_size;
    dbh->extra_size = extra_size;
    dbh->version = version;
    dbh->cache_limit = cache_limit;

    if (db_init_dbi(dbh, list_limit, key_words, per_block) == 0) {
        free(dbh);
        return nullptr;
    }
    int32_t data_size = static_cast<int32_t>(record_size + extra_size);
    if (ttp_new_bufpool(&dbh->dbd_pool, sizeof(T_Dbd), cache_limit,
                        kDbDataBlocks / cache_limit) == nullptr ||
        ttp_new_bufpool(&dbh->data_pool, data_size > 0 ? data_size : 4, cache_limit,
                        kDbDataBlocks / cache_limit) == nullptr) {
        db_delete_dbh(dbh);
        return nullptr;
    }
    if (!with_file)
        return dbh;

    strncpy(dbh->name, name, sizeof dbh->name - 1);
    dbh->slot_buf = static_cast<uint8_t*>(malloc(record_size + 4));
    if (dbh->slot_buf == nullptr || db_load_data(dbh, folder, name) == 0) {
        db_delete_dbh(dbh);
        return nullptr;
    }
    host_fref_set_cache(dbh->file, kDbPageCacheBytes);  // without it, reads go to the file
    return dbh;
}

void db_delete_dbh(T_Dbh* dbh)
{
    if (dbh == nullptr)
        return;
    if (dbh->file > 0) {
        // Unused room goes: the file at rest holds exactly its slots. Best
        // effort; room left behind is deleted slots.
        if (dbh->append_pos != 0 && dbh->file_end > dbh->append_pos)
            host_fref_set_length(dbh->file, dbh->append_pos);
        db_os_file_close(dbh->file);
    }
    // The pools own every entry, table, descriptor and data buffer.
    db_delete_dbi(dbh);
    ttp_delete_bufpool(&dbh->dbd_pool);
    ttp_delete_bufpool(&dbh->data_pool);
    free(dbh->slot_buf);
    free(dbh);
}

uint8_t* db_search(T_Dbh* dbh, const uint32_t* key, T_Dbl** out)
{
    if (dbh == nullptr || key == nullptr || out == nullptr)
        return nullptr;
    T_Dbl* dbl = db_find_key_dbt(dbh, dbh->root, key);
    if (dbl == nullptr)
        return nullptr;
    uint8_t* data = db_load_shared(dbh, dbl, [](void* ctx, uint32_t offset, uint8_t* out) {
        T_Dbh* h = static_cast<T_Dbh*>(ctx);
        return db_os_file_read_at(h->file, out, static_cast<int32_t>(h->record_size),
                                  static_cast<int32_t>(offset)) != 0;
    }, dbh);
    if (data == nullptr)
        return nullptr;
    *out = dbl;
    return data;
}

// Learns where appends go from the file: on a slot boundary behind its
// end, so that a slot an earlier failed append left half written is
// overwritten rather than shifting every later record.
static bool db_learn_end(T_Dbh* dbh)
{
    int32_t end = db_os_file_end(dbh->file);
    if (end < 0)
        return false;
    uint32_t slot = dbh->record_size + 4;
    uint32_t pos = static_cast<uint32_t>(end);
    if (pos >= kDbHeaderSize)
        pos = kDbHeaderSize + (pos - kDbHeaderSize) / slot * slot;
    dbh->append_pos = pos;
    dbh->file_end = static_cast<uint32_t>(end);
    return true;
}

// Adds a chunk of zero-filled room at the file's end; false when it could
// not (the append then makes the file longer itself).
static bool db_make_room(T_Dbh* dbh)
{
    uint32_t end = dbh->file_end;
    if (end > static_cast<uint32_t>(INT32_MAX) - kDbRoomBytes)
        return false;
    if (db_os_file_write_at(dbh->file, kDbZeros, static_cast<int32_t>(kDbRoomBytes),
                            static_cast<int32_t>(end)) == 0) {
        // Part of the room may have been written: ask the file.
        int32_t now = db_os_file_end(dbh->file);
        if (now >= 0)
            dbh->file_end = static_cast<uint32_t>(now);
        return false;
    }
    dbh->file_end = end + kDbRoomBytes;
    return true;
}

// Writes the slot in slot_buf at pos and commits it; true when it is on
// disk. A crash must leave either the whole slot or a deleted one. Past the
// file's end that holds by itself: the new length is committed only after
// the data. Inside the room, a slot within one sector is written whole or
// not at all; one that crosses a sector goes in two steps, its data (the
// sequence word still zero) and then its sequence word.
static bool db_write_slot(T_Dbh* dbh, uint32_t pos, uint32_t slot)
{
    int32_t f = dbh->file;
    bool in_room = pos + slot <= dbh->file_end;
    if (in_room && pos / kDbSectorSize != (pos + slot - 1) / kDbSectorSize) {
        if (db_os_file_write_at(f, dbh->slot_buf + 4, static_cast<int32_t>(slot - 4),
                                static_cast<int32_t>(pos + 4)) == 0 ||
            db_os_file_commit(f) != 0 ||
            db_os_file_write_at(f, dbh->slot_buf, 4, static_cast<int32_t>(pos)) == 0)
            return false;
    } else if (db_os_file_write_at(f, dbh->slot_buf, static_cast<int32_t>(slot),
                                   static_cast<int32_t>(pos)) == 0) {
        return false;
    }
    if (pos + slot > dbh->file_end)
        dbh->file_end = pos + slot;
    if (db_os_file_commit(f) != 0) {
        // Not known to be on disk: report the failure and, as far as we
        // still can, mark the slot deleted so it does not come back later.
        uint8_t zero[4] = {0, 0, 0, 0};
        db_os_file_write_at(f, zero, 4, static_cast<int32_t>(pos));
        return false;
    }
    return true;
}

uint32_t db_insert_record(T_Dbh* dbh, const uint8_t* data)
{
    if (dbh == nullptr || dbh->file <= 0 || data == nullptr)
        return 0;
    if (dbh->append_pos == 0 && !db_learn_end(dbh))
        return 0;
    uint32_t slot = dbh->record_size + 4;
    uint32_t pos = dbh->append_pos;
    if (pos > static_cast<uint32_t>(INT32_MAX) - slot)
        return 0;
    uint32_t seq = ++dbh->high_seq;
    be_put32(dbh->slot_buf, seq);
    memcpy(dbh->slot_buf + 4, data, dbh->record_size);
    if (pos + slot > dbh->file_end && slot <= kDbRoomSlotMax)
        db_make_room(dbh);
    if (!db_write_slot(dbh, pos, slot))
        return 0;
    dbh->append_pos = pos + slot;
    return pos + 4;
}

T_Dbl* db_insert_key(T_Dbh* dbh, const uint32_t* key, uint32_t offset)
{
    if (dbh == nullptr || key == nullptr)
        return nullptr;
    return db_insert_key_dbt(dbh, dbh->root, key, offset);
}

// Writes the record in place; with commit, waits until it is on disk.
static int32_t db_write_record(T_Dbh* dbh, T_Dbl* dbl, const uint8_t* data, bool commit)
{
    if (dbh == nullptr || dbl == nullptr || data == nullptr)
        return 0;
    // The file first: when the write fails the loaded copy keeps matching
    // what is stored.
    if (db_os_file_write_at(dbh->file, data, static_cast<int32_t>(dbh->record_size),
                            static_cast<int32_t>(dbl->offset)) == 0)
        return 0;
    if (dbl->dbd != nullptr && dbl->dbd->data != data)
        memcpy(dbl->dbd->data, data, dbh->record_size);
    if (!commit)
        return 1;
    return db_os_file_commit(dbh->file) == 0 ? 1 : 0;
}

int32_t db_update_record(T_Dbh* dbh, T_Dbl* dbl, const uint8_t* data)
{
    return db_write_record(dbh, dbl, data, true);
}

int32_t db_update_record_lazy(T_Dbh* dbh, T_Dbl* dbl, const uint8_t* data)
{
    return db_write_record(dbh, dbl, data, false);
}

int32_t db_delete_key_record(T_Dbh* dbh, const uint32_t* key)
{
    if (dbh == nullptr || key == nullptr)
        return 0;
    T_Dbl* dbl = db_find_key_dbt(dbh, dbh->root, key);
    if (dbl == nullptr || dbl->offset < 4)
        return 0;
    // The slot is marked deleted on disk before the entry goes, so that a
    // failed write leaves index and file agreeing; when the commit fails the
    // sequence word is put back, as far as we still can.
    int32_t at = static_cast<int32_t>(dbl->offset - 4);
    uint8_t seq[4];
    uint8_t zero[4] = {0, 0, 0, 0};
    if (db_os_file_read_at(dbh->file, seq, 4, at) == 0 ||
        db_os_file_write_at(dbh->file, zero, 4, at) == 0)
        return 0;
    if (db_os_file_commit(dbh->file) != 0) {
        db_os_file_write_at(dbh->file, seq, 4, at);
        return 0;
    }
    db_unlink_dbl(dbh, dbh->root, dbl);
    db_free_dbl(dbh, dbl);
    return 1;
}

int32_t db_walk_datafile(T_Dbh* dbh, int32_t first_record, T_DbWalkFn fn)
{
    if (dbh == nullptr || dbh->file <= 0) {
        ttp_os_log("db_walk_datafile file not open\n");
        return 1;
    }
    if (fn == nullptr || first_record < 0)
        return 1;
    uint32_t slot = dbh->record_size + 4;
    uint64_t pos = kDbHeaderSize + static_cast<uint64_t>(first_record) * slot;
    if (pos > INT32_MAX || db_os_file_goto(dbh->file, static_cast<int32_t>(pos)) == 0) {
        ttp_os_log("db_walk_datafile offset %d failed record_size %d record %d\n",
                   static_cast<uint32_t>(pos), slot, first_record);
        return 1;
    }
    uint8_t* buf = static_cast<uint8_t*>(malloc(slot));
    if (buf == nullptr) {
        ttp_os_log("db_walk_datafile malloc %d failed\n", slot);
        return 1;
    }
    // Positioned reads: the function may itself write to the database (and
    // move the end of the records, which the walk then follows). Behind the
    // records lies only room, read as deleted slots.
    int32_t result = 1;
    for (int32_t n = first_record; pos + slot <= INT32_MAX; ++n, pos += slot) {
        if (dbh->append_pos != 0 && pos + slot > dbh->append_pos)
            break;
        if (db_os_file_read_at(dbh->file, buf, static_cast<int32_t>(slot),
                               static_cast<int32_t>(pos)) == 0)
            break;
        if (be_get32(buf) != 0 && !fn(n, buf + 4)) {
            result = 0;
            break;
        }
    }
    free(buf);
    return result;
}

uint32_t db_uhash_string(const char* s)
{
    return com_hash_string(s);
}
