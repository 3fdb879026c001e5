// The audio/video-message index of each contact (see avm_index.h). The
// file is the truth: the window in memory mirrors a stretch of it, and every
// change to a record is written back to its own place after checking that
// the place still holds the same transfer id, so a window that went stale
// never overwrites another record. Dead records (id 0) stay in the file
// until a load meets more than 8 of them and rewrites it without them.
#include "session/avm_index.h"

#include <climits>
#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/ma_archive.h"
#include "core/com_identity.h"
#include "core/uc_calls.h"
#include "db/record_db.h"
#include "platform/bytes.h"
#include "platform/client_folders.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"

namespace {

// Keeps a per-contact file of fixed-size message records and a window of them in memory, hung on
// the contact. Path helpers find the contact's folder and convert an old index on the way; a load
// then reads the tail of the file into the window, picks the current record and sets the unplayed
// mark. Lookups and selection load the window on demand and work with indexes into it, which hold
// only until the next load. Additions go to the file first and then to the window, while status
// changes and deletions are made in the window and written back by com_user_avm_idx_update.
constexpr char kIdx2[] = ".av_idx.2";
constexpr char kIdx1[] = ".av_idx.1";
// Bounded retries of a load whose clean-up did not take: once more, then
// the window is used as read.
constexpr int32_t kLoadPasses = 3;

// A user name becomes one folder: no separator, nothing empty.
bool usable_name(const char* user) { return user && user[0] && !strchr(user, ':'); }

// Joins folder and name, counting the NUL: with size 10, lengths 5 and 4 just fit, and 5 and 5 are
// refused with out untouched. The folder is moved with memmove, so out may be the same buffer as
// folder.
bool append(char* out, int32_t size, const char* folder, const char* name)
{
    size_t n = strlen(folder), m = strlen(name);
    if (n + m + 1 > static_cast<size_t>(size)) return false;
    memmove(out, folder, n);
    memcpy(out + n, name, m + 1);
    return true;
}

}  // namespace

bool avm_user_folder(bool create, char* out, const char* user, const char* sub)
{
    // Without our own identity folder there is no root to build on, so every index and message
    // path fails until it is set.
    if (!usable_name(user) || !g_myID.folder[0]) return false;
    return (create ? com_make_user_path(out, g_myID.folder, "avmsg", user, sub)
                   : com_find_user_path(out, g_myID.folder, "avmsg", user, sub)) == 1;
}

namespace {

int32_t index_of(const T_AvmIdx* w, int32_t i) { return i >= 0 && i < w->count ? i : -1; }

// Reads one stored record at a window position; false when the file does
// not hold a whole one there.
bool read_at(int32_t ref, int32_t offset, T_AvmRec* r)
{
    uint8_t b[kAvmRecord];
    if (db_os_file_read_at(ref, b, kAvmRecord, offset) != 1) return false;
    avm_unpack(b, r);
    return true;
}

T_AvmIdx* loaded(T_Uc* uc)
{
    // Loads the end of the index on first use. The result is still null when that load fails, so
    // callers test it.
    if (!uc) return nullptr;
    if (!uc->avm_idx) com_user_avm_idx_load(uc, -1);
    return uc->avm_idx;
}

bool incoming_unplayed(uint8_t status) { return (status & 7) == kAvm_Complete; }

}  // namespace

bool avm_record_path(T_Uc* uc, const T_AvmRec* r, char* out)
{
    // A message file lies directly in its folder: a name read from the index
    // that would reach elsewhere names nothing.
    if (!usable_name(r->name)) return false;
    char folder[kAvmPath];
    bool ok = r->status & kAvm_Outgoing ? com_user_avm_send_path(uc, folder) : com_user_avm_recv_path(uc, folder);
    return ok && append(out, kAvmPath, folder, r->name);
}

namespace {

// Deletes a record whose file is gone, keeping the unplayed mark true.
void drop_missing(T_Uc* uc, int32_t i)
{
    // The status is judged before the removal, and the mark is recomputed after it, because the
    // rescan skips a record only once its id is 0.
    bool unplayed = incoming_unplayed(uc->avm_idx->recs[i].status);
    com_user_avm_idx_update(uc, i, true);
    if (unplayed) com_user_avm_update_unplayed(uc, false);
}

void mark_seen(T_Uc* uc, int32_t i)
{
    T_AvmRec& r = uc->avm_idx->recs[i];
    // An already played record costs no file write. Otherwise the flag goes into memory first,
    // since the recount of the mark reads the window and not the file.
    if (r.status & kAvm_Played) return;
    r.status |= kAvm_Played;
    com_user_avm_update_unplayed(uc, false);
    com_user_avm_idx_update(uc, i, false);
}

struct Read {
    int32_t count = 0, dead = 0, first_unplayed = -1;
};

// Fills the window from its offset until the capacity is reached or a whole record can no longer
// be read. Dead records are counted too and keep their slots, so slot i always lies at offset + i
// * kAvmRecord in the file. A file that cannot be opened gives zero records and no unplayed one.
Read read_window(const char* path, T_AvmIdx* w)
{
    Read out;
    int32_t ref = db_os_file_open_read(path);
    if (ref <= 0) return out;
    for (int32_t i = 0; i < w->capacity; i++) {
        T_AvmRec& r = w->recs[i];
        if (!read_at(ref, w->offset + i * kAvmRecord, &r)) break;
        out.count++;
        if (r.ft_id == 0) {
            ttp_os_log("Dead avi %d status %u name %s\n", i, r.status, r.name);
            out.dead++;
        } else if (!r.name[0]) {
            // A record without a name cannot lead to a file, so it is made dead in memory; the
            // stored one goes when a clean-up rewrites the index.
            r.ft_id = 0;
            ttp_os_log("Delete avi %d status %u missing avi_fname\n", i, r.status);
            out.dead++;
        } else {
            ttp_os_log("Load avi %d status %u name %s\n", i, r.status, r.name);
            // Only the earliest match is kept, and the whole status byte must equal kAvm_Complete,
            // so any further flag rules a record out.
            if (out.first_unplayed < 0 && r.status == kAvm_Complete) out.first_unplayed = i;
        }
    }
    db_os_file_close(ref);
    return out;
}

}  // namespace

void avm_pack(uint8_t out[kAvmRecord], const T_AvmRec* r)
{
    // The zero fill supplies the name's NUL, as at most kAvmName - 1 characters are copied, and
    // keeps stray memory out of the file. Numbers are stored big-endian, so the layout does not
    // depend on the machine.
    memset(out, 0, kAvmRecord);
    be_put32(out, r->ft_id);
    be_put32(out + 4, r->time);
    out[8] = r->kind;
    out[9] = r->status;
    memcpy(out + 10, r->name, strnlen(r->name, kAvmName - 1));
    be_put32(out + 40, r->archive_id);
}

void avm_unpack(const uint8_t in[kAvmRecord], T_AvmRec* r)
{
    r->ft_id = be_get32(in);
    r->time = be_get32(in + 4);
    r->kind = in[8];
    r->status = in[9];
    memcpy(r->name, in + 10, kAvmName);
    r->name[kAvmName - 1] = 0;   // a stored name without its NUL is cut, never run past
    r->archive_id = be_get32(in + 40);
}

bool avm_displayable(const T_AvmRec* r)
{
    // A live record is shown while it is awaiting, or when its two low status bits are exactly
    // kAvm_Complete; higher bits do not matter to the second test.
    return r->ft_id != 0 && ((r->status & kAvm_Awaiting) || (r->status & 3) == kAvm_Complete);
}

// ---- Paths ----

bool com_user_avm_idx_path(bool create, char* out, int32_t size, const char* user)
{
    char folder[kAvmPath];
    if (!avm_user_folder(create, folder, user, nullptr)) return false;
    char old_path[kAvmPath];
    if (!append(out, size, folder, kIdx2) || !append(old_path, sizeof old_path, folder, kIdx1)) return false;
    // The old index is converted only while no new one exists, so later additions are not
    // overwritten by old data. True means that the path was built, not that a file is there.
    if (!db_os_file_exists(out) && db_os_file_exists(old_path)) com_user_avm_idx_1_to_2(old_path, out, size);
    return true;
}

// This and the receive path create their folder if needed, even when the caller only wants to look
// up a file.
bool com_user_avm_send_path(T_Uc* uc, char* out) { return uc && avm_user_folder(true, out, uc->uid.name.name, "sent:"); }
bool com_user_avm_recv_path(T_Uc* uc, char* out) { return uc && avm_user_folder(true, out, uc->uid.name.name, "recv:"); }

bool com_user_ft_get_path(char* out, T_Uc* uc, bool sending, bool avm, const char* name)
{
    char folder[kAvmPath];
    if (!uc || !name) return false;
    if (avm) {
        if (!(sending ? com_user_avm_send_path(uc, folder) : com_user_avm_recv_path(uc, folder))) return false;
    } else {
        // Outside audio/video messages only received files have a known folder, so a sending
        // request is refused here.
        if (sending || !usable_name(com_user_ft_uname(&uc->uid.name))) return false;
        if (com_make_user_path(folder, g_myID.folder, "files", com_user_ft_uname(&uc->uid.name), nullptr) != 1)
            return false;
    }
    // Success also requires the file to exist; on a missing file out may already hold the path.
    return append(out, kAvmPath, folder, name) && db_os_file_exists(out);
}

bool com_user_ft_avm_folder_exists(T_Uc* uc)
{
    char folder[kAvmPath];
    return uc && avm_user_folder(false, folder, uc->uid.name.name, nullptr);
}

void com_user_ft_avm_folder_open(T_Uc* uc)
{
    char folder[kAvmPath];
    if (uc && avm_user_folder(false, folder, uc->uid.name.name, nullptr))
        ui_browser_navigate_file(uc->uid.name.name, folder, 0, 1);
}

// ---- Conversion and clean-up ----

bool com_user_avm_idx_1_to_2(const char* old_path, const char* new_path, int32_t)
{
    ttp_os_log("Convert avidx.1 to avidx.2\n");
    int32_t in = db_os_file_open_read(old_path);
    if (in <= 0) return false;
    int32_t out = db_os_file_create(new_path);
    bool ok = out > 0;
    uint8_t b[kAvmRecord];
    for (int32_t at = 0; ok; at += kAvmOldRecord) {
        // Cleared for each record, so the bytes beyond the old record length are written as zeros.
        memset(b, 0, sizeof b);
        // A short read is the normal end and leaves ok true, so a torn last record is left out;
        // only a failed create or write counts as failure.
        if (db_os_file_read_at(in, b, kAvmOldRecord, at) != 1) break;
        ok = db_os_file_write(out, b, kAvmRecord) == 1;
    }
    db_os_file_close(in);
    if (out > 0) db_os_file_close(out);
    // A half-written index would be read as the whole truth: leave none.
    if (!ok && out > 0) db_os_file_remove(new_path);
    return ok;
}

bool com_user_avm_idx_cleanup(const char* path)
{
    // Copies the live records to a temporary file beside the index and renames it over the
    // original only when every step succeeded. Until then the old index stays intact, so a failure
    // costs nothing but the clean-up.
    ttp_os_log("com_user_avm_idx_cleanup %s\n", path);
    char tmp[kAvmPath];
    if (!append(tmp, sizeof tmp, path, ".tmp")) return false;
    if (db_os_file_exists(tmp)) db_os_file_remove(tmp);
    int32_t in = db_os_file_open_read(path);
    if (in <= 0) return false;
    int32_t out = db_os_file_create(tmp);
    bool ok = out > 0;
    uint8_t b[kAvmRecord];
    // Advances by whole records through the source, including skipped ones, while the output is
    // written sequentially and so closes the gaps.
    for (int32_t at = 0; ok && db_os_file_read_at(in, b, kAvmRecord, at) == 1; at += kAvmRecord) {
        T_AvmRec r;
        avm_unpack(b, &r);
        if (r.ft_id == 0 || !r.name[0]) continue;
        ok = db_os_file_write(out, b, kAvmRecord) == 1;
    }
    db_os_file_close(in);
    if (out > 0) {
        // The data is committed before the rename, so the index is not replaced by a file whose
        // contents have yet to reach the disk.
        if (db_os_file_commit(out) != 0) ok = false;
        db_os_file_close(out);
    }
    if (ok) ok = db_os_file_rename(tmp, path) == 1;
    if (!ok) {
        ttp_os_log("com_user_avm_idx_cleanup write failed %s\n", path);
        db_os_file_remove(tmp);
    }
    return ok;
}

// ---- The window ----

bool com_user_avm_idx_load(T_Uc* uc, int32_t position)
{
    // Reads the window from kAvmWindow records before the position to the end of the file. A
    // negative position means the end and selects the first unplayed message; otherwise position
    // is a record number in the whole file and becomes the current one. If the path fails the old
    // window stays, but after that it is gone, with every index and reference into it.
    char path[kAvmPath];
    if (!uc || !com_user_avm_idx_path(false, path, sizeof path, uc->uid.name.name)) return false;
    com_user_avm_idx_dispose(uc);
    bool as_read = false;
    for (int32_t pass = 0; pass < kLoadPasses; pass++) {
        const uint32_t bytes = db_os_file_size(path);
        // Byte offsets stay within 32 bits (files of up to 2 GB).
        if (bytes > static_cast<uint32_t>(INT32_MAX)) return false;
        // The division drops a torn last record. The size is taken anew on each pass because a
        // clean-up shortens the file.
        int32_t n = static_cast<int32_t>(bytes / kAvmRecord);
        // With a window of, say, 100 and 250 records, position -1 gives s = 150. A position of 180
        // gives s = 80, and the current index becomes 180 - 80 = 100.
        int32_t s = (position < 0 ? n : position) - kAvmWindow;
        if (s < 0) s = 0;
        auto* w = new T_AvmIdx{};
        w->offset = s * kAvmRecord;
        // The spare slots let later additions go straight into memory without a reload. A start
        // beyond the end of the file adds no negative length.
        w->capacity = (n > s ? n - s : 0) + kAvmSpare;
        w->current = w->next = w->prev = -1;
        w->to_delete = w->deferred_new = -1;
        w->recs.assign(static_cast<size_t>(w->capacity) + 1, T_AvmRec{});
        Read got = read_window(path, w);
        // The first two passes may clean up and read again; the third takes the window as it is,
        // so the loop ends even if dead records remain. A failed clean-up sets as_read and makes
        // the next pass final.
        if (got.dead > kAvmDeadLimit && !as_read && pass + 1 < kLoadPasses) {
            delete w;
            if (!com_user_avm_idx_cleanup(path)) as_read = true;
            continue;
        }
        w->count = got.count;
        uc->avm_idx = w;
        w->current = position < 0 ? got.first_unplayed : index_of(w, position - s);
        com_user_avm_goto_unplayed(uc, got.first_unplayed);
        ttp_os_log("Load avidx current %d prev %d next %d to_delete %d\n", w->current, w->prev, w->next,
                   w->to_delete);
        return true;
    }
    return false;
}

void com_user_avm_idx_dispose(T_Uc* uc)
{
    if (!uc || !uc->avm_idx) return;
    delete uc->avm_idx;
    uc->avm_idx = nullptr;
}

int32_t com_user_avm_idx_add(T_Uc* uc, uint32_t ft_id, uint32_t time, uint8_t kind, uint8_t status,
                             const char* name, uint32_t archive_id)
{
    // Returns the new record's window index, or -1 when the path, the file write or a needed
    // reload fails. After a failed reload the record is nevertheless in the file.
    char path[kAvmPath];
    if (!uc || !com_user_avm_idx_path(true, path, sizeof path, uc->uid.name.name)) return -1;
    T_AvmRec r{};
    r.ft_id = ft_id;
    r.time = time;
    r.kind = kind;
    r.status = status;
    strncpyn(r.name, name ? name : "", kAvmName);
    r.archive_id = archive_id;
    uint8_t b[kAvmRecord];
    avm_pack(b, &r);
    int32_t ref = db_os_file_open_append(path);
    // Opening for append fails when the contact has no index yet, so the file is created then.
    if (ref <= 0) {
        ttp_os_log("db_os_file_open_append fails\n");
        ref = db_os_file_create(path);
        if (ref <= 0) return -1;
    }
    // A torn last record (a short write before) is overwritten, so every
    // record stays on a 44-byte boundary.
    const int32_t end = db_os_file_end(ref);
    // For example, an end at 100 has 100 % 44 = 12 torn bytes, so the record is written at 88; an
    // end at 88 gives 88 itself.
    bool written = end >= 0 && db_os_file_write_at(ref, b, kAvmRecord, end - end % kAvmRecord) == 1;
    db_os_file_close(ref);
    if (!written) return -1;
    T_AvmIdx* w = uc->avm_idx;
    if (!w) {
        if (!com_user_avm_idx_load(uc, -1)) return -1;
        return uc->avm_idx->count - 1;
    }
    if (w->count >= w->capacity) {
        // The window index is turned into a record number of the whole file, because the reload
        // moves the window start: offset 4400 and current 7 give 4400 / 44 + 7 = 107.
        int32_t keep = w->current >= 0 ? w->offset / kAvmRecord + w->current : -1;
        if (!com_user_avm_idx_load(uc, keep)) return -1;
        // The reload read the new record from the file already.
        return uc->avm_idx->count - 1;
    }
    // Reached only after the file write succeeded, so the window does not hold a record that the
    // file lacks.
    w->recs[w->count++] = r;
    return w->count - 1;
}

void com_user_avm_idx_update(T_Uc* uc, int32_t i, bool remove)
{
    // Writes slot i back to its place in the file, or marks it dead there when remove is set. An
    // index outside the window does nothing, and a refused check leaves the memory record as the
    // caller changed it.
    T_AvmIdx* w = uc ? uc->avm_idx : nullptr;
    if (!w || i < 0 || i >= w->count) return;
    char path[kAvmPath];
    if (!com_user_avm_idx_path(true, path, sizeof path, uc->uid.name.name)) return;
    int32_t ref = db_os_file_open(path);
    if (ref <= 0) {
        ttp_os_log("open failed %s\n", path);
        return;
    }
    T_AvmRec& mem = w->recs[i];
    const int32_t at = w->offset + i * kAvmRecord;
    T_AvmRec stored;
    uint32_t deleted = 0;
    if (!read_at(ref, at, &stored)) {
        ttp_os_log("com_user_avm_idx_update read %d fails at offset %d\n", i, at);
    } else if (stored.ft_id != mem.ft_id) {
        ttp_os_log("Error avidx mismatch %u %u %d\n", stored.ft_id, mem.ft_id, i);
    } else {
        if (remove) {
            ttp_os_log("Delete idx %d %d %s\n", i, mem.ft_id, mem.name);
            deleted = mem.ft_id;
            // The id is cleared only after the stored one has matched, and before packing, so the
            // file receives the dead mark while the other fields stay.
            mem.ft_id = 0;
        }
        uint8_t b[kAvmRecord];
        avm_pack(b, &mem);
        if (db_os_file_write_at(ref, b, kAvmRecord, at) != 1) ttp_os_log("com_user_avm_idx_update write fails\n");
    }
    db_os_file_close(ref);
    // The saved id is needed here since the record's own is now 0. The archive and the chat output
    // are told only after the index file is closed.
    if (deleted) {
        com_ma_delete_ft(uc, mem.archive_id, deleted);
        av_UI_ChatOutput_AdjustFileMsg(uc, deleted, "", nullptr);
    }
}

int32_t com_user_avm_idx_find(T_Uc* uc, uint32_t ft_id, uint32_t archive_id)
{
    T_AvmIdx* w = loaded(uc);
    if (!w || ft_id == 0) return -1;
    // Searches from the end, so the latest of several matches wins.
    for (int32_t i = w->count - 1; i >= 0; i--) {
        const T_AvmRec& r = w->recs[i];
        // An archive id of 0 on either side matches anything: a search for 7 with archive 3
        // accepts records (7, 3) and (7, 0) but not (7, 5).
        if (r.ft_id == ft_id && (archive_id == 0 || r.archive_id == archive_id || r.archive_id == 0)) return i;
    }
    return -1;
}

int32_t com_user_avm_idx_find_fname(T_Uc* uc, const char* name)
{
    T_AvmIdx* w = loaded(uc);
    if (!w || !name) return -1;
    // Dead records keep their names in the window, so the id is tested as well.
    for (int32_t i = w->count - 1; i >= 0; i--)
        if (w->recs[i].ft_id != 0 && strcmp(w->recs[i].name, name) == 0) return i;
    return -1;
}

void com_user_avm_idx_ft_id_complete(T_Uc* uc, uint32_t ft_id, int32_t index)
{
    T_AvmIdx* w = loaded(uc);
    // An id of 0 is refused because it would match the dead records. A negative index passes but
    // leaves the loop nothing to do.
    if (!w || ft_id == 0 || index >= w->count) return;
    // Walks down from index without stopping at a match, so every earlier record with this
    // transfer id is completed and written back too.
    for (int32_t i = index; i >= 0; i--) {
        if (w->recs[i].ft_id != ft_id) continue;
        w->recs[i].status |= kAvm_Complete;
        com_user_avm_idx_update(uc, i, false);
    }
}

// ---- Selection ----

void com_user_avm_update_next_prev(T_AvmIdx* w)
{
    if (!w) return;
    w->next = w->prev = -1;
    // No current record counts as standing past the end: with five displayable records, current -1
    // gives prev 4 and no next, while current 2 gives prev 1 and next 3.
    const int32_t from = w->current >= 0 ? w->current : w->count;
    for (int32_t i = from - 1; i >= 0; i--) {
        if (avm_displayable(&w->recs[i])) {
            w->prev = i;
            break;
        }
    }
    if (w->current < 0) return;
    for (int32_t i = w->current + 1; i < w->count; i++) {
        if (avm_displayable(&w->recs[i])) {
            w->next = i;
            break;
        }
    }
}

bool com_user_avm_idx_goto_idx(T_Uc* uc, int32_t index)
{
    T_AvmIdx* w = loaded(uc);
    if (!w || index < 0 || index >= w->count) return false;
    w->current = index;
    // Choosing a record by hand cancels a pending deletion, and the neighbours must be found again
    // for the new place.
    w->to_delete = -1;
    com_user_avm_update_next_prev(w);
    return true;
}

bool com_user_avm_idx_goto_ft_id(T_Uc* uc, uint32_t ft_id, uint32_t archive_id)
{
    int32_t i = com_user_avm_idx_find(uc, ft_id, archive_id);
    return i >= 0 && com_user_avm_idx_goto_idx(uc, i);
}

bool com_user_avm_idx_current(T_Uc* uc, char* path, T_AvmRec* rec, bool mark)
{
    T_AvmIdx* w = loaded(uc);
    if (!w || w->current < 0) return false;
    const int32_t i = w->current;
    T_AvmRec& r = w->recs[i];
    // Filled before the checks, so the caller can still see the record when false is returned for
    // an incoming message that is not complete.
    if (rec) *rec = r;
    if (!(r.status & kAvm_Outgoing) && !(r.status & kAvm_Complete)) return false;
    if (r.ft_id == 0 || !avm_record_path(uc, &r, path)) return false;
    if (db_os_file_exists(path)) {
        // Kind 'P' is marked as played even when the caller did not ask for it; the record is then
        // copied again so that rec carries the new status.
        if (mark || r.kind == 'P') mark_seen(uc, i);
        if (rec) *rec = r;
        return true;
    }
    // Only a complete record is deleted for a missing file; an unfinished outgoing one may stay
    // without it.
    if (r.status & kAvm_Complete) drop_missing(uc, i);
    return false;
}

bool com_user_avm_idx_rnext_p(T_Uc* uc, int32_t direction, char* path, T_AvmRec* rec)
{
    T_AvmIdx* w = loaded(uc);
    if (!w) return false;
    w->to_delete = -1;
    // Each pass moves current further in the chosen direction before testing the file, so the loop
    // ends even when dropping a missing record is refused.
    for (;;) {
        int32_t found = -1;
        if (direction < 0) {
            // Going back with nothing selected starts at the last record. When none is found, the
            // selection stays and only the neighbours are refreshed.
            for (int32_t i = (w->current >= 0 ? w->current : w->count) - 1; i >= 0 && found < 0; i--)
                if (avm_displayable(&w->recs[i])) found = i;
            if (found < 0) {
                com_user_avm_update_next_prev(w);
                return false;
            }
        } else {
            if (w->current < 0) break;
            for (int32_t i = w->current + 1; i < w->count && found < 0; i++)
                if (avm_displayable(&w->recs[i])) found = i;
            if (found < 0) {
                // Going forward past the last message clears the selection, so the function
                // returns false and a later step back starts from the end again.
                w->current = -1;
                break;
            }
        }
        w->current = found;
        T_AvmRec& r = w->recs[found];
        if (rec) *rec = r;
        if (avm_record_path(uc, &r, path) && db_os_file_exists(path)) break;
        ttp_os_log(direction < 0 ? "Prev missing %s\n" : "Next missing %s\n", r.name);
        drop_missing(uc, found);
    }
    com_user_avm_update_next_prev(w);
    if (w->current >= 0 && w->recs[w->current].kind == 'P') {
        mark_seen(uc, w->current);
        if (rec) *rec = w->recs[w->current];
    }
    return w->current >= 0;
}

// ---- The unplayed mark ----

void com_user_avm_update_unplayed(T_Uc* uc, bool set)
{
    if (!uc) return;
    uint8_t on = 1;
    if (!set) {
        on = 0;
        // Clearing is only a request: the mark stays on while another live unplayed incoming
        // message is in the window. Without a loaded window it goes off.
        if (T_AvmIdx* w = uc->avm_idx) {
            for (int32_t i = w->count - 1; i >= 0 && !on; i--)
                on = w->recs[i].ft_id != 0 && incoming_unplayed(w->recs[i].status) ? 1 : 0;
        }
        ttp_os_log("com_user_avm_update_unplayed unplayed %d\n", on);
    }
    // The contact display is refreshed only on a real change.
    if (uc->avm_unplayed == on) return;
    uc->avm_unplayed = on;
    com_ab_update_unread_display(uc);
}

bool com_user_avm_idx_loaded(const T_Uc* uc) { return uc != nullptr && uc->avm_idx != nullptr; }

// The first complete incoming message of the loaded window, as a load finds
// it; -1 when none (or nothing is loaded).
int32_t com_user_avm_idx_first_unplayed(T_Uc* uc)
{
    const T_AvmIdx* w = uc ? uc->avm_idx : nullptr;
    if (!w) return -1;
    for (int32_t i = 0; i < w->count; i++)
        if (w->recs[i].ft_id != 0 && w->recs[i].status == kAvm_Complete) return i;
    return -1;
}

void com_user_avm_goto_unplayed(T_Uc* uc, int32_t first_unplayed)
{
    T_AvmIdx* w = uc ? uc->avm_idx : nullptr;
    if (!w) return;
    // A selection made by position is kept; the first unplayed message is used only when nothing
    // is current. The neighbours are computed after this, since they depend on it.
    if (w->current < 0) w->current = index_of(w, first_unplayed);
    com_user_avm_update_next_prev(w);
    uint8_t on = first_unplayed >= 0 ? 1 : 0;
    if (uc->avm_unplayed != on) {
        uc->avm_unplayed = on;
        com_ab_update_unread_display(uc);
    }
    // Play is ready whenever a record is current, even if the unplayed mark is off.
    uc->avm_play = w->current >= 0 ? kAvmPlay_Ready : kAvmPlay_None;
}
