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
// Damage: a data file shorter than its header, one whose header's record
// size does not fit the file (its slots do not fill it whole and the part
// left over is not zero room, or the size differs from the handle's while
// the version is the same: one flipped bit), and one of another version
// while a sound ".bak" of this version lies beside it (a real upgrade
// leaves the old version in both) are damaged. A damaged file is read from
// its ".bak" when that is sound, else as far as it can be; records the
// visit refuses are damage too. The damaged file is copied to
// "<name>.lost.N" (db_keep.h) and the rewrite takes its place directly,
// never by way of ".bak": the good copy ".bak" holds is not replaced by a
// damaged one, and a crash in between leaves the damaged file, not
// nothing. Each such open leaves a note (db_damage_note) and an error in
// the log; with refuse set it fails instead and touches nothing.
#include <cstdlib>
#include <cstring>
#include <vector>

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

namespace {

bool g_db_refuse_damage = false;
char g_db_notes[kDbDamageNotes][2 * kDbPathMax + 200];
int32_t g_db_note_count = 0;   // notes written since the last clear

// What an open learnt of one file before it rewrites anything.
struct DbFileState {
    int32_t f = 0;            // open file, 0 when none
    int32_t length = 0;
    uint32_t version = 0;
    uint32_t size = 0;
    const char* damage = nullptr;   // why the file cannot be read whole
    bool header = false;      // the header was read and its size is usable
};

}  // namespace

void db_set_refuse_damage(bool refuse)
{
    g_db_refuse_damage = refuse;
}

bool db_refuses_damage()
{
    return g_db_refuse_damage;
}

int32_t db_damage_count()
{
    return g_db_note_count;
}

const char* db_damage_note(int32_t i)
{
    if (i < 0 || i >= g_db_note_count || i >= kDbDamageNotes)
        return "";
    return g_db_notes[i];
}

void db_damage_clear()
{
    g_db_note_count = 0;
}

// The line goes to the log as an error and into the notes (the oldest
// notes stay when there are more than kDbDamageNotes).
void db_damage_add(const char* line)
{
    ttp_os_log("!db_error:  %s\n", line);
    if (g_db_note_count < kDbDamageNotes) {
        strncpy(g_db_notes[g_db_note_count], line, sizeof g_db_notes[0] - 1);
        g_db_notes[g_db_note_count][sizeof g_db_notes[0] - 1] = '\0';
    }
    if (g_db_note_count < INT32_MAX)
        ++g_db_note_count;
}

template <typename... Args>
static void db_note(const char* fmt, Args... args)
{
    char line[sizeof g_db_notes[0]];
    snoutputf(line, sizeof line, fmt, args...);
    db_damage_add(line);
}

// Reads the header of an open file and judges it. 1 read, damaged or not;
// 0 on a read error inside a file long enough to hold it.
static int32_t db_read_state(const T_Dbh* dbh, DbFileState* st)
{
    st->length = db_os_file_end(st->f);
    if (st->length < 0)
        return 0;
    if (static_cast<uint32_t>(st->length) < kDbHeaderSize) {
        st->damage = "it is shorter than its header";
        return 1;
    }
    uint8_t old[kDbHeaderSize];
    if (db_os_file_read_at(st->f, old, kDbHeaderSize, 0) == 0)
        return 0;
    st->version = be_get32(old);
    st->size = be_get32(old + 4);
    if (st->size > kDbMaxRecordSize) {
        st->damage = "the record size in its header is no database's";
        return 1;
    }
    st->header = true;
    if (db_header_disagrees(dbh, st->f, st->version, st->size, static_cast<uint32_t>(st->length)))
        st->damage = "the record size in its header does not fit the file";
    return 1;
}

// The backup when it is sound and of the handle's own version: the copy a
// damaged data file falls back to. Its file stays open in st.
static bool db_sound_backup(const T_Dbh* dbh, const char* bak, DbFileState* st)
{
    if (!db_os_file_exists(bak))
        return false;
    st->f = db_os_file_open(bak);
    if (st->f <= 0)
        return false;
    if (db_read_state(dbh, st) == 1 && st->damage == nullptr && st->version == dbh->version &&
        st->size == dbh->record_size)
        return true;
    db_os_file_close(st->f);
    st->f = 0;
    return false;
}

// The data file was written from its backup at the last open: one slot for
// each record the backup holds that the visit keeps, in the same order and
// with the same sequence numbers, with appends behind them (deletions only
// zero a slot until the next open). A data file with fewer whole slots than
// that, whose slots agree with the backup's records, has lost its end,
// however its last slot was cut. Files that do not agree (a backup that is
// not what this file was written from) are not judged. Reads both files
// only when the backup has more slots than the data file.
static bool db_cut_below_backup(const T_Dbh* dbh, const DbFileState* dat, const DbFileState* bak)
{
    uint32_t slot = bak->size + 4;
    uint32_t dat_slot = dat->size + 4;
    uint32_t dat_slots = (static_cast<uint32_t>(dat->length) - kDbHeaderSize) / dat_slot;
    uint32_t bak_slots = (static_cast<uint32_t>(bak->length) - kDbHeaderSize) / slot;
    if (bak_slots <= dat_slots)
        return false;
    size_t buf_size = (bak->size > dbh->record_size ? bak->size : dbh->record_size) + dbh->extra_size + 4;
    uint8_t* buf = static_cast<uint8_t*>(calloc(1, buf_size));
    if (buf == nullptr)
        return false;
    std::vector<uint32_t> kept;   // sequence numbers, the first dat_slots + 1 at most
    for (uint32_t i = 0; i < bak_slots && kept.size() <= dat_slots; i++) {
        if (db_os_file_read_at(bak->f, buf, static_cast<int32_t>(slot),
                               static_cast<int32_t>(kDbHeaderSize + i * slot)) == 0)
            break;
        uint32_t seq = be_get32(buf);
        if (seq != 0 && (dbh->visit_fn == nullptr || dbh->visit_fn(bak->version, buf + 4)))
            kept.push_back(seq);
    }
    free(buf);
    if (kept.size() <= dat_slots)
        return false;
    for (uint32_t i = 0; i < dat_slots; i++) {
        uint8_t word[4];
        if (db_os_file_read_at(dat->f, word, 4, static_cast<int32_t>(kDbHeaderSize + i * dat_slot)) == 0)
            return false;
        uint32_t seq = be_get32(word);
        if (seq != 0 && seq != kept[i])
            return false;
    }
    return true;
}

// Puts the rewritten file in place of a sound data file, which becomes the
// backup (a data file of 4 bytes or less is simply replaced).
static int32_t db_commit_sound(const char* data, const char* bak, const char* tmp, int32_t length)
{
    int32_t moved = length > 4 ? db_os_file_rename(data, bak) : 0;
    if (db_os_file_rename(tmp, data) != 0)
        return 1;
    ttp_os_log("db_error:  could not rename %s to %s\n", tmp, data);
    if (moved)
        db_os_file_rename(bak, data);
    return 0;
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

    DbFileState dat;
    dat.f = db_os_file_open(data);
    if (dat.f <= 0 && !db_os_file_exists(data) && db_os_file_exists(bak)) {
        // An earlier open stopped between moving the data file to ".bak"
        // and putting ".tmp" in its place: ".bak" is the last whole file.
        ttp_os_log("db_error:  %s missing, restoring the backup\n", data);
        if (db_os_file_rename(bak, data) != 0)
            dat.f = db_os_file_open(data);
    }
    if (dat.f <= 0) {
        // Only a missing file is replaced by a new one; a file that exists
        // but does not open is left alone.
        if (db_os_file_exists(data))
            return 0;
        return db_create_data(dbh, data, tmp, header);
    }
    if (db_read_state(dbh, &dat) == 0) {
        ttp_os_log("DATABASE %s read header failed\n", dbh->name);
        db_os_file_close(dat.f);
        return 0;
    }
    if (!dat.header)
        ttp_os_log("DATABASE %s read header failed\n", dbh->name);
    DbFileState backup;
    const char* damage = dat.damage;
    bool fallback = false;
    if (damage != nullptr || dat.version != dbh->version) {
        fallback = db_sound_backup(dbh, bak, &backup);
        if (fallback && damage == nullptr)
            damage = "it is of another version than its sound backup";
    } else if (db_sound_backup(dbh, bak, &backup)) {
        fallback = db_cut_below_backup(dbh, &dat, &backup);
        if (fallback)
            damage = "it has fewer slots than its backup has records (it was cut)";
        else
            db_os_file_close(backup.f);
    }
    if (damage != nullptr && !fallback && !dat.header) {
        db_note("%s: %s, and there is no sound backup %s; not opened", data, damage, bak);
        db_os_file_close(dat.f);
        return 0;
    }
    const DbFileState& src = fallback ? backup : dat;
    if (src.version != dbh->version)
        ttp_os_log("DATABASE %s new version = %d\n", dbh->name, dbh->version);
    if (src.size != dbh->record_size)
        ttp_os_log("DATABASE %s old size %d new size %d\n", dbh->name, src.size, dbh->record_size);

    db_os_file_remove(tmp);
    int32_t t = db_os_file_create(tmp);
    int32_t ok = t > 0 && db_os_file_write(t, header, kDbHeaderSize) != 0;
    int32_t refused = 0;
    if (ok)
        ok = db_rewrite_slots(dbh, src.f, t, src.version, src.size,
                              static_cast<uint32_t>(src.length), &refused);
    if (ok)
        ok = db_os_file_commit(t) == 0;
    if (t > 0)
        db_os_file_close(t);
    db_os_file_close(dat.f);
    if (fallback)
        db_os_file_close(backup.f);
    if (!ok) {
        // The index describes the new layout, which is not going to be in
        // use: the open fails and the old file stays as it was.
        ttp_os_log("db_error:  could not rewrite %s\n", data);
        db_os_file_remove(tmp);
        return 0;
    }
    char why[120];
    if (damage != nullptr)
        snoutputf(why, sizeof why, "%s", damage);
    else if (refused > 0)
        snoutputf(why, sizeof why, "the visit check refused %d of its records", refused);
    else
        why[0] = '\0';
    if (why[0] != '\0' && g_db_refuse_damage) {
        if (fallback)
            db_note("%s: %s; not opened: it would open from its backup %s, and records written "
                    "since that backup would be only in a kept copy",
                    data, why, bak);
        else
            db_note("%s: %s; not opened: it would open with only the records that can be read",
                    data, why);
        db_os_file_remove(tmp);
        return 0;
    }
    if (why[0] == '\0' && dat.version != dbh->version && dat.length > static_cast<int32_t>(kDbHeaderSize)) {
        // An upgrade: the visit converted or kept every record, and the
        // file of the old version stays readable under a kept name.
        char kept[kDbPathMax + 1];
        if (db_keep_file(base, data, false, kept, kDbPathMax) == 0) {
            ttp_os_log("!db_error:  %s: the file is of version %u, and it could not be kept under a "
                       "\".lost\" name; not opened\n",
                       data, dat.version);
            db_os_file_remove(tmp);
            return 0;
        }
        ttp_os_log("DATABASE %s: the file is of version %u, kept as %s\n", data, dat.version, kept);
    }
    if (why[0] == '\0') {
        if (db_commit_sound(data, bak, tmp, dat.length) == 0) {
            db_os_file_remove(tmp);
            return 0;
        }
    } else {
        char kept[kDbPathMax + 1];
        if (db_keep_file(base, data, false, kept, kDbPathMax) == 0) {
            db_note("%s: %s, and it could not be kept under a \".lost\" name; not opened", data, why);
            db_os_file_remove(tmp);
            return 0;
        }
        // Records the visit refused in a file whose header is sound: the
        // file still becomes the backup, unless a sound one would go.
        DbFileState other;
        bool keep_bak = damage != nullptr || db_sound_backup(dbh, bak, &other);
        if (other.f > 0)
            db_os_file_close(other.f);
        int32_t put = 0;
        if (keep_bak) {
            put = db_os_file_rename(tmp, data);
            if (put == 0)
                ttp_os_log("db_error:  could not rename %s to %s\n", tmp, data);
        } else {
            put = db_commit_sound(data, bak, tmp, dat.length);
        }
        if (put == 0) {
            db_os_file_remove(tmp);
            return 0;
        }
        if (fallback)
            db_note("%s: %s; opened from its backup %s, the file is kept as %s: records written "
                    "since that backup are only there",
                    data, why, bak, kept);
        else
            db_note("%s: %s; records may be lost, the file is kept as %s", data, why, kept);
    }
    dbh->file = db_os_file_open(data);
    return dbh->file > 0 ? 1 : 0;
}
