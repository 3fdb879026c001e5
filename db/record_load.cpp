// Opening a record database: every open reads the data file slot by slot,
// drops deleted slots and records the visit function refuses, converts the
// rest to the handle's record size, writes them to "<name>.tmp", indexes
// them at their new offsets and puts the new file in place, keeping the old
// one as "<name>.bak". Main thread only.
//
// Crash safety: the new file is committed before it is renamed (the file
// layer's rename syncs the folder); a data file is never created without
// its header (it is made as ".tmp" and renamed); a crash between the two renames leaves
// ".bak" as the only complete file, and the next open restores it. A read
// error inside the file (as opposed to a short last slot) fails the open and
// leaves every file alone.
//
// Damage: the ".bak" of the next open replaces this one's, so a rewrite
// that keeps less than the file held would lose the rest at the second
// open. That happens when a header's record size does not fit the file
// (its slots do not fill it whole and the part left over is not zero room,
// or the size differs from the handle's while the version is the same: one
// flipped bit), which reads the file in the wrong slots; when the version
// differs, which has the visit function drop or convert every record (a
// real upgrade, or one flipped bit); and when the visit function refuses a
// record. Before such a file is replaced it is kept as "<name>.lost.N"
// (db_keep.h) and the log names it, as an error unless only the version
// changed; with no free name left the open fails and nothing is touched.
#include <cstdlib>
#include <cstring>

#include "db/db_index.h"
#include "db/db_keep.h"
#include "db/db_path.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"

static void db_make_header(const T_Dbh* dbh, const char* name, uint8_t* h)
{
    memset(h, 0, kDbHeaderSize);
    be_put32(h, dbh->version);
    be_put32(h + 4, dbh->record_size);
    size_t n = strnlen(name, kDbHeaderNameMax);
    memcpy(h + 8, name, n);
}

// Makes a data file that holds only the header. It is written under the
// temporary name and renamed, so no crash can leave a data file without a
// header behind.
static int32_t db_create_data(T_Dbh* dbh, const char* data, const char* tmp,
                              const uint8_t* header)
{
    db_os_file_remove(tmp);
    int32_t t = db_os_file_create(tmp);
    if (t <= 0)
        return 0;
    bool ok = db_os_file_write(t, header, kDbHeaderSize) != 0 && db_os_file_commit(t) == 0;
    db_os_file_close(t);
    if (!ok || db_os_file_rename(tmp, data) == 0) {
        db_os_file_remove(tmp);
        return 0;
    }
    dbh->file = db_os_file_open(data);
    return dbh->file > 0 ? 1 : 0;
}

// The pass over the old file. Answers 1 when every slot was read, kept
// slots written to t and indexed; 0 on a read error inside the file, a
// failed write or a full index. Counts the records the visit refused.
static int32_t db_rewrite_slots(T_Dbh* dbh, int32_t f, int32_t t, uint32_t old_version,
                                uint32_t old_size, uint32_t length, int32_t* refused)
{
    uint32_t old_slot = old_size + 4;
    uint32_t new_slot = dbh->record_size + 4;
    size_t buf_size = (old_size > dbh->record_size ? old_size : dbh->record_size) +
                      dbh->extra_size + 4;
    // Cleared once, not between records: a record that grows keeps what
    // lies past the old size (zero, unless a visit function wrote there).
    uint8_t* buf = static_cast<uint8_t*>(calloc(1, buf_size));
    uint32_t* key = static_cast<uint32_t*>(calloc(static_cast<size_t>(dbh->key_words), 4));
    int32_t ok = buf != nullptr && key != nullptr;
    uint32_t new_offset = kDbFirstRecord;
    // Slots that lie wholly inside the file must read; a shorter tail is the
    // end of a slot that was never completely written.
    for (uint32_t pos = kDbHeaderSize; ok && old_slot <= length - pos; pos += old_slot) {
        if (db_os_file_read_at(f, buf, static_cast<int32_t>(old_slot),
                                static_cast<int32_t>(pos)) == 0) {
            ttp_os_log("db_error:  read failed %s at offset %d\n", dbh->path, pos);
            ok = 0;
            break;
        }
        uint32_t seq = be_get32(buf);
        if (seq == 0)
            continue;
        if (dbh->visit_fn != nullptr && !dbh->visit_fn(old_version, buf + 4)) {
            ++*refused;
            continue;
        }
        if (seq > dbh->high_seq)
            dbh->high_seq = seq;
        if (db_os_file_write(t, buf, static_cast<int32_t>(new_slot)) == 0) {
            ok = 0;
            break;
        }
        for (int32_t n = 0;;) {
            int32_t next = dbh->key_fn(buf + 4, key, n);
            if (db_insert_key_dbt(dbh, dbh->root, key, new_offset) == nullptr) {
                ok = 0;
                break;
            }
            if (next == 0)
                break;
            n = next;
        }
        if (new_offset > INT32_MAX - new_slot) {
            ok = 0;  // the new file would outgrow the file layer's offsets
            break;
        }
        new_offset += new_slot;
    }
    free(key);
    free(buf);
    return ok;
}

// True when the header's record size disagrees with the file it heads. A
// part slot at the end is the zero room appends leave behind a crash (see
// record_db.cpp), unless it holds anything but zeros.
static bool db_header_disagrees(const T_Dbh* dbh, int32_t f, uint32_t old_version,
                                uint32_t old_size, uint32_t length)
{
    if (old_size != dbh->record_size && old_version == dbh->version)
        return true;
    uint32_t old_slot = old_size + 4;
    uint32_t tail = length > kDbHeaderSize ? (length - kDbHeaderSize) % old_slot : 0;
    uint8_t buf[512];
    for (uint32_t at = length - tail; at < length;) {
        uint32_t n = length - at < sizeof buf ? length - at : static_cast<uint32_t>(sizeof buf);
        if (db_os_file_read_at(f, buf, static_cast<int32_t>(n), static_cast<int32_t>(at)) == 0)
            return true;
        for (uint32_t i = 0; i < n; ++i)
            if (buf[i] != 0)
                return true;
        at += n;
    }
    return false;
}

// Keeps the data file before a rewrite that holds less replaces it: the
// header disagrees with the file, its version is another (and it holds
// slots), or the visit refused records. 1 kept (or nothing to keep), 0
// when it could not be.
static int32_t db_keep_original(const T_Dbh* dbh, const char* base, const char* data,
                                bool disagrees, uint32_t old_version, uint32_t length,
                                int32_t refused)
{
    bool other_version = old_version != dbh->version && length > kDbHeaderSize;
    if (!disagrees && refused == 0 && !other_version)
        return 1;
    char why[96];
    if (disagrees)
        snoutputf(why, sizeof why, "the record size in its header does not fit the file");
    else if (refused > 0)
        snoutputf(why, sizeof why, "the visit check refused %d of its records", refused);
    else
        snoutputf(why, sizeof why, "the file is of version %u", old_version);
    char kept[kDbPathMax + 1];
    if (db_keep_file(base, data, false, kept, kDbPathMax) == 0) {
        ttp_os_log("!db_error:  %s: %s, and it could not be kept under a \".lost\" name; not "
                   "opened\n",
                   dbh->path, why);
        return 0;
    }
    if (disagrees || refused > 0)
        ttp_os_log("!db_error:  %s: %s; records may be lost, the file is kept as %s\n", dbh->path,
                   why, kept);
    else
        ttp_os_log("DATABASE %s: %s, kept as %s\n", dbh->path, why, kept);
    return 1;
}

int32_t db_load_data(T_Dbh* dbh, const char* folder, const char* name)
{
    dbh->root = db_new_table(dbh);
    if (dbh->root == nullptr)
        return 0;
    char base[kDbPathMax + 1], data[kDbPathMax + 1], bak[kDbPathMax + 1], tmp[kDbPathMax + 1];
    if (!db_path_join(base, kDbPathMax - kDbSuffixMax, folder, name) ||
        !db_path_join(data, kDbPathMax, base, ".dat") || !db_path_join(bak, kDbPathMax, base, ".bak") ||
        !db_path_join(tmp, kDbPathMax, base, ".tmp")) {
        ttp_os_log("db_error:  path too long %s%s\n", folder, name);
        return 0;
    }
    memcpy(dbh->path, data, sizeof dbh->path);
    uint8_t header[kDbHeaderSize];
    db_make_header(dbh, name, header);

    int32_t f = db_os_file_open(data);
    if (f <= 0 && !db_os_file_exists(data) && db_os_file_exists(bak)) {
        // An earlier open stopped between moving the data file to ".bak"
        // and putting ".tmp" in its place: ".bak" is the last whole file.
        ttp_os_log("db_error:  %s missing, restoring the backup\n", data);
        if (db_os_file_rename(bak, data) != 0)
            f = db_os_file_open(data);
    }
    if (f <= 0) {
        // Only a missing file is replaced by a new one; a file that exists
        // but does not open is left alone.
        if (db_os_file_exists(data))
            return 0;
        return db_create_data(dbh, data, tmp, header);
    }

    uint8_t old[kDbHeaderSize];
    int32_t length = db_os_file_end(f);
    if (length < 0 || db_os_file_read_at(f, old, kDbHeaderSize, 0) == 0 ||
        be_get32(old + 4) > kDbMaxRecordSize) {
        ttp_os_log("DATABASE %s read header failed\n", dbh->name);
        db_os_file_close(f);
        return 0;
    }
    uint32_t old_version = be_get32(old);
    uint32_t old_size = be_get32(old + 4);
    if (old_version != dbh->version)
        ttp_os_log("DATABASE %s new version = %d\n", dbh->name, dbh->version);
    if (old_size != dbh->record_size)
        ttp_os_log("DATABASE %s old size %d new size %d\n", dbh->name, old_size,
                   dbh->record_size);
    bool disagrees =
        db_header_disagrees(dbh, f, old_version, old_size, static_cast<uint32_t>(length));

    db_os_file_remove(tmp);
    int32_t t = db_os_file_create(tmp);
    int32_t ok = t > 0 && db_os_file_write(t, header, kDbHeaderSize) != 0;
    int32_t refused = 0;
    if (ok)
        ok = db_rewrite_slots(dbh, f, t, old_version, old_size, static_cast<uint32_t>(length),
                              &refused);
    if (ok)
        ok = db_os_file_commit(t) == 0;
    if (t > 0)
        db_os_file_close(t);
    db_os_file_close(f);
    // The data file is still as it was: kept now, before the renames.
    if (ok && db_keep_original(dbh, base, data, disagrees, old_version,
                               static_cast<uint32_t>(length), refused) == 0) {
        db_os_file_remove(tmp);
        return 0;
    }
    if (!ok) {
        // The index describes the new layout, which is not going to be in
        // use: the open fails and the old file stays as it was.
        ttp_os_log("db_error:  could not rewrite %s\n", data);
        db_os_file_remove(tmp);
        return 0;
    }

    int32_t moved = length > 4 ? db_os_file_rename(data, bak) : 0;
    if (db_os_file_rename(tmp, data) == 0) {
        ttp_os_log("db_error:  could not rename %s to %s\n", tmp, data);
        if (moved)
            db_os_file_rename(bak, data);
        db_os_file_remove(tmp);
        return 0;
    }
    dbh->file = db_os_file_open(data);
    return dbh->file > 0 ? 1 : 0;
}
