// The file-transfer state files (see file_transfer_state.h). Every lookup
// scans its whole file; the send-log cache spares repeated scans of
// "send_log.txt" while one item goes to several users. Compaction copies
// the live records into a working file whose name begins with "." (a
// received item can never have such a name) and renames it over the log.
#include "session/file_transfer_state.h"

#include "session/avm_index.h"

#include <cstdio>
#include <cstring>

#include "core/com_identity.h"
#include "core/uc_calls.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/client_folders.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "session/file_transfer.h"

namespace {

constexpr char kSendLog[] = "send_log.txt";
constexpr char kSentState[] = ".sent_state.1";
constexpr char kSentStateTmp[] = ".sent_state.tmp";
constexpr char kRecvLog[] = ".recv_state.2";

// "send_log.txt" line: status | blank | date 25 | id 11 | path 257 | name 215 | CR LF
constexpr int kSlDate = 2, kSlId = 27, kSlPath = 38, kSlName = 295, kSlEnd = 510;
// ".sent_state.1" record: status | type | 0 0 | id | time | 0 | path 256 | name 240
constexpr int kSsId = 4, kSsTime = 8, kSsPath = 16, kSsName = 272;
// ".recv_state.2" record offsets.
constexpr int kRlStatus = 4, kRlType = 5, kRlRefusals = 6, kRlTime = 8, kRlUser = 12, kRlDomain = 32,
              kRlName = 64, kRlKb = 128, kRlChannel = 132;

// One remembered send: the id, path and name of an item, with no peer stored. A hit therefore
// answers for whichever user the item goes to next.
struct CacheEntry {
    uint32_t id;
    char path[kFtPath];
    char name[kFtName];
};
constexpr int kCache = 32;
CacheEntry* g_cache;       // kCache entries while file transfer runs
// g_cache_next is the ring slot to be written next. g_cache_count counts the adds and runs on past
// kCache, so readers clamp it to kCache before using it as a number of filled slots.
int32_t g_cache_next, g_cache_count;

// Copies text into a blank-padded field of width bytes.
void put_field(uint8_t* at, int width, const char* text)
{
    memset(at, ' ', static_cast<size_t>(width));
    // Text longer than the field is cut to width, and no terminator is written. The blanks laid
    // down first mark where a shorter text ends.
    size_t n = strlen(text);
    memcpy(at, text, n < static_cast<size_t>(width) ? n : static_cast<size_t>(width));
}

// A field with its trailing blanks removed.
void get_field(const uint8_t* at, int width, char* out)
{
    // Trailing zero bytes are dropped along with blanks, and an all-blank field gives an empty
    // string. An id field of 11 bytes holding "42" and nine blanks shrinks n from 11 to 2. The
    // terminator goes after the text, so out needs width + 1 bytes.
    int n = width;
    while (n > 0 && (at[n - 1] == ' ' || at[n - 1] == 0)) n--;
    memcpy(out, at, static_cast<size_t>(n));
    out[n] = 0;
}

// Reads a zero-terminated field of the binary records. It stops at the first zero or after width -
// 1 characters, so a field with no terminator still gives a proper string, and out needs no more
// than width bytes.
void get_cstr(const uint8_t* at, int width, char* out)
{
    int n = 0;
    while (n < width - 1 && at[n]) n++;
    memcpy(out, at, static_cast<size_t>(n));
    out[n] = 0;
}

// Fills exactly one kSendLogLine with the three heading lines, so that the log entries after it
// stay at multiples of the line size. com_user_sent_log_find relies on this when it skips one
// line's length.
bool write_header(int32_t ref)
{
    uint8_t block[kSendLogLine];
    // Three texts, each padded to where its CR LF starts.
    const struct { int from, to; uint32_t text; } lines[] = {{0, 118, 90}, {120, 238, 91}, {240, 510, 92}};
    // The CR LF pairs land at 118, 238 and 510, and each following text starts two bytes later, so
    // the block is filled without gaps up to byte 511.
    for (const auto& l : lines) {
        put_field(block + l.from, l.to - l.from, uss(l.text));
        block[l.to] = '\r';
        block[l.to + 1] = '\n';
    }
    return db_os_file_write(ref, block, sizeof block) == 1;
}

// The whole file into memory for a scan; false when it cannot be read.
template <typename F>
bool scan_records(const char* path, int32_t record, int32_t skip, F each)
{
    int32_t ref = db_os_file_open_read(path);
    if (ref <= 0) return false;
    // One record is held at a time, in a buffer sized for a send-log line, so record must not
    // exceed kSendLogLine. The callback sees this buffer and must copy out what it wants to keep,
    // because the next read overwrites it.
    uint8_t buf[kSendLogLine];
    int32_t pos = skip;
    bool stop = false;
    // The callback returns true to go on and false to stop. A read result other than 1 also ends
    // the loop, which is how the end of the file is noticed.
    while (!stop && db_os_file_read_at(ref, buf, record, pos) == 1) {
        stop = !each(buf, pos);
        // The callback was given the byte offset of its own record, counted from the start of the
        // file with skip included. Callers hand that offset back to write the record in place.
        pos += record;
    }
    db_os_file_close(ref);
    return true;
}

// The id is compared first because it is the cheapest test. Name and domain match without regard
// to case, and the pin counts only for names that begin with a quote.
bool recv_log_matches(const T_RlEntry* e, const T_UName* user, const char* domain, uint32_t id)
{
    if (e->id != id || com_strcasecmp(e->user.name, user->name) != 0 || com_strcasecmp(e->domain, domain) != 0)
        return false;
    // A guest's calling code is part of who it is.
    return user->name[0] != '"' || memcmp(e->user.pin, user->pin, sizeof user->pin) == 0;
}

// Copies the records that keep accepts and then replaces the log. Records move to lower offsets,
// so a position found before a compaction must not be used after it.
bool compact(const char* path, const char* tmp, int32_t record, bool (*keep)(const uint8_t*))
{
    // Clears a working file left behind by an earlier run that did not finish.
    db_os_file_remove(tmp);
    int32_t out = db_os_file_create_hidden(tmp);
    if (out <= 0) return false;
    bool ok = true;
    int32_t old_size = 0, new_size = 0;
    scan_records(path, record, 0, [&](const uint8_t* r, int32_t) {
        old_size += record;
        if (keep(r)) {
            // Once a write fails, ok stays false and the remaining writes are skipped. The working
            // file is then removed and the log keeps its old contents.
            ok = ok && db_os_file_write(out, r, record) == 1;
            new_size += record;
        }
        return true;
    });
    // The working file is closed before it is either removed or renamed.
    db_os_file_close(out);
    if (!ok) {
        db_os_file_remove(tmp);
        return false;
    }
    ttp_os_log("sent_state old size %d new size %d\n", old_size, new_size);
    return db_os_file_rename(tmp, path) == 1;
}

}  // namespace

bool com_user_ft_peer_file(T_Uc* peer, const char* file, char* out)
{
    char folder[kFtSource];
    // The peer's name is first turned into a folder name, giving each peer a separate set of state
    // files.
    strncpyn(folder, com_user_ft_uname(&peer->uid.name), sizeof folder);
    if (com_make_user_path(out, g_myID.folder, "files", folder, nullptr) != 1) return false;
    // The strict comparison leaves room for the terminator. A path that would not fit is refused
    // instead of being cut, since a cut path would name another file. The caller's out must hold
    // kFtPath bytes.
    return strlen(out) + strlen(file) < static_cast<size_t>(kFtPath) && strncatn(out, file, kFtPath);
}

// ---- Send log ----

void com_user_sent_log_cache_new()
{
    // Starting again discards the earlier entries; delete[] on a null pointer does nothing, so the
    // first call needs no special case.
    delete[] g_cache;
    g_cache = new CacheEntry[kCache]();
    g_cache_next = g_cache_count = 0;
}

void com_user_sent_log_cache_delete()
{
    delete[] g_cache;
    // The null pointer marks the cache as off: add and find test it and return early, so lookups
    // then go to the file.
    g_cache = nullptr;
}

void com_user_sent_log_cache_add(const char* name, const char* path, uint32_t id)
{
    if (!g_cache) return;
    int32_t n = g_cache_count < kCache ? g_cache_count : kCache;
    // Looks back through the newest 16 entries at most and skips the add if the name is already
    // there. An older duplicate does no harm to lookups by name, since find meets the newest entry
    // first.
    for (int32_t i = 1; i <= n && i <= 16; i++) {
        // Steps back i slots from the next free one. With g_cache_next at 2 and i at 3, (2 - 3 +
        // 32) % 32 gives slot 31; adding kCache keeps the left side of % from going negative.
        const CacheEntry& e = g_cache[(g_cache_next - i + kCache) % kCache];
        if (strcmp(e.name, name) == 0) return;
    }
    CacheEntry& e = g_cache[g_cache_next];
    e.id = id;
    strncpyn(e.path, path, sizeof e.path);
    strncpyn(e.name, name, sizeof e.name);
    g_cache_next = (g_cache_next + 1) % kCache;
    g_cache_count++;
    ttp_os_log("sent_log_cache_add %s %s\n", name, path);
}

bool com_user_sent_log_cache_find(const char* name, uint32_t id, char* out_path)
{
    if (!g_cache) return false;
    int32_t n = g_cache_count < kCache ? g_cache_count : kCache;
    for (int32_t i = 1; i <= n; i++) {
        const CacheEntry& e = g_cache[(g_cache_next - i + kCache) % kCache];
        // A non-null name decides the match and id is ignored; a null name means the search goes
        // by id.
        if (name ? strcmp(e.name, name) == 0 : e.id == id) {
            strncpyn(out_path, e.path, kFtPath);
            return true;
        }
    }
    return false;
}

bool com_user_sent_log_add(T_Uc* peer, const char* name, const char* path, uint32_t id, uint8_t status)
{
    char file[kFtPath];
    if (!com_user_ft_peer_file(peer, kSendLog, file)) return false;
    ttp_os_log("sent_log_add %s %s %s\n", file, name, path);
    uint8_t line[kSendLogLine];
    char date[32], num[16];
    com_date_string(date, sizeof date, com_local_time(), 1, 0);
    // A 32-bit id has at most 10 digits, so the 11-byte field keeps at least one blank between the
    // id and the path.
    snprintf(num, sizeof num, "%u", id);
    line[0] = status;
    line[1] = ' ';
    put_field(line + kSlDate, kSlId - kSlDate, date);
    put_field(line + kSlId, kSlPath - kSlId, num);
    put_field(line + kSlPath, kSlName - kSlPath, path);
    put_field(line + kSlName, kSlEnd - kSlName, name);
    line[kSlEnd] = '\r';
    line[kSlEnd + 1] = '\n';
    // The append open doubles as the test for an existing log. When it fails, the log is created
    // and gets its heading before the first entry.
    int32_t ref = db_os_file_open_append(file);
    if (ref <= 0) {
        ref = db_os_file_create_text(file);
        if (ref <= 0) return false;
        write_header(ref);
    }
    bool ok = db_os_file_write(ref, line, sizeof line) == 1;
    db_os_file_close(ref);
    return ok;
}

bool com_user_sent_log_find(T_Uc* peer, const char* name, uint32_t id, char* out_path)
{
    if (name) ttp_os_log("sent_log_find name %s %s\n", peer->uid.name.name, name);
    else ttp_os_log("sent_log_find ft_id %s %u\n", peer->uid.name.name, id);
    // The cache is asked before the peer's file and does not look at the peer, so a hit returns
    // without opening the log.
    if (com_user_sent_log_cache_find(name, id, out_path)) return true;
    char file[kFtPath];
    if (!com_user_ft_peer_file(peer, kSendLog, file)) return false;
    bool found = false;
    // The third argument skips the heading block, which is as long as one entry. Entries are
    // appended, so the first match in the scan is the oldest one.
    scan_records(file, kSendLogLine, kSendLogLine, [&](const uint8_t* line, int32_t) {
        char field[kFtPath], num[16];
        get_field(line + kSlId, kSlPath - kSlId, num);
        uint32_t line_id = 0;
        // An id field that does not parse as a number counts as id 0.
        if (sscanf(num, "%u", &line_id) != 1) line_id = 0;
        get_field(line + kSlName, kSlEnd - kSlName, field);
        if (name ? strcmp(field, name) != 0 : line_id != id) return true;
        char path[kFtPath];
        get_field(line + kSlPath, kSlName - kSlPath, path);
        strncpyn(out_path, path, kFtPath);
        // Remembers the match under the name and id read from the line, whichever of the two was
        // searched for, so the next user's lookup can be answered from memory.
        com_user_sent_log_cache_add(field, path, line_id);
        ttp_os_log("sent_log_find found in file\n");
        found = true;
        return false;
    });
    return found;
}

// ---- Sent state ----

bool com_user_sent_state_add(T_Uc* peer, const char* name, const char* path, uint32_t id, uint8_t status,
                             uint8_t type)
{
    char file[kFtPath];
    if (!com_user_ft_peer_file(peer, kSentState, file)) return false;
    ttp_os_log("sent_state_add %s %s %s\n", file, name, path);
    // Zeroing the record first leaves the two spare bytes, the spare word and the unused ends of
    // both texts as zeros.
    uint8_t r[kSentStateRecord] = {};
    // Status 0 marks a deleted record in this file, so a record meant to be found needs a nonzero
    // status.
    r[0] = status;
    r[1] = type;
    be_put32(r + kSsId, id);
    be_put32(r + kSsTime, com_local_time());
    strncpyn(reinterpret_cast<char*>(r + kSsPath), path, kSsName - kSsPath);
    strncpyn(reinterpret_cast<char*>(r + kSsName), name, kSentStateRecord - kSsName);
    int32_t ref = db_os_file_open_append(file);
    if (ref <= 0) ref = db_os_file_create_hidden(file);
    if (ref <= 0) return false;
    bool ok = db_os_file_write(ref, r, sizeof r) == 1;
    db_os_file_close(ref);
    return ok;
}

bool com_user_sent_state_find(T_Uc* peer, const char* name, uint32_t id, char* out_path, uint8_t* out_type)
{
    char file[kFtPath];
    if (!com_user_ft_peer_file(peer, kSentState, file)) return false;
    bool found = false;
    scan_records(file, kSentStateRecord, 0, [&](const uint8_t* r, int32_t) {
        // Deleted records keep their name and id until compaction, so they must be passed over
        // before the comparison.
        if (r[0] == 0) return true;
        char field[kFtName];
        get_cstr(r + kSsName, kSentStateRecord - kSsName, field);
        if (name ? strcmp(field, name) != 0 : be_get32(r + kSsId) != id) return true;
        // Both outputs are optional; a caller that only wants to know whether the record exists
        // passes null for them.
        if (out_path) get_cstr(r + kSsPath, kSsName - kSsPath, out_path);
        if (out_type) *out_type = r[1];
        ttp_os_log("sent_state_find found in file\n");
        found = true;
        return false;
    });
    return found;
}

bool com_user_sent_state_set_status(T_Uc* peer, uint32_t id, uint8_t status)
{
    char file[kFtPath];
    if (!com_user_ft_peer_file(peer, kSentState, file)) return false;
    int32_t at = -1;
    scan_records(file, kSentStateRecord, 0, [&](const uint8_t* r, int32_t pos) {
        // Deleted records are skipped here too, so a status once set to 0 cannot be brought back
        // through this call.
        if (r[0] == 0 || be_get32(r + kSsId) != id) return true;
        at = pos;
        return false;
    });
    if (at < 0) return false;
    int32_t ref = db_os_file_open(file);
    if (ref <= 0) return false;
    // The status is the first byte of the record, so the record's offset is also the offset of the
    // byte to change. The third record, for example, is changed at 2 * kSentStateRecord. Writing 0
    // deletes the record and leaves its space for compaction.
    bool ok = db_os_file_write_at(ref, &status, 1, at) == 1;
    db_os_file_close(ref);
    return ok;
}

// Returns 0 when no live record has the id, the same value that marks a deleted one. The call may
// also rewrite the file, so offsets into it should not be held across it.
uint8_t com_user_sent_state_get_status(T_Uc* peer, uint32_t id)
{
    char file[kFtPath];
    if (!com_user_ft_peer_file(peer, kSentState, file)) return 0;
    uint8_t status = 0;
    int32_t deleted = 0;
    scan_records(file, kSentStateRecord, 0, [&](const uint8_t* r, int32_t) {
        if (r[0] == 0) {
            deleted++;
            return true;
        }
        if (be_get32(r + kSsId) != id) return true;
        status = r[0];
        return false;
    });
    // Only deleted records met before the match are counted, and the ninth one triggers
    // compaction. This waits until scan_records has closed the file and the status has been copied
    // out.
    if (deleted > 8) com_user_sent_state_compress(peer);
    return status;
}

bool com_user_sent_state_available(T_Uc* peer, uint32_t id)
{
    char file[kFtPath];
    if (!com_user_ft_peer_file(peer, kSentState, file)) return false;
    bool found = false;
    scan_records(file, kSentStateRecord, 0, [&](const uint8_t* r, int32_t) {
        bool usable = r[0] == kSent_Available || r[0] == kSent_Complete || r[0] == kSent_Canceled;
        // Id 0 stands for any item, so the call then asks whether the peer has something usable at
        // all. The scan stops at the first hit, which keeps a later record from resetting found.
        found = usable && (id == 0 || be_get32(r + kSsId) == id);
        return !found;
    });
    return found;
}

bool com_user_sent_state_compress(T_Uc* peer)
{
    char file[kFtPath], tmp[kFtPath];
    if (!com_user_ft_peer_file(peer, kSentState, file) || !com_user_ft_peer_file(peer, kSentStateTmp, tmp))
        return false;
    ttp_os_log("com_user_sent_state_compress %s\n", file);
    return compact(file, tmp, kSentStateRecord, [](const uint8_t* r) { return r[0] != 0; });
}

// ---- Receive log ----

void ft_pack_rl(uint8_t out[kRecvLogRecord], const T_RlEntry* e)
{
    memset(out, 0, kRecvLogRecord);
    be_put32(out, e->id);
    out[kRlStatus] = e->status;
    out[kRlType] = e->type;
    out[kRlRefusals] = e->refusals;
    be_put32(out + kRlTime, e->time);
    // The user structure is stored as its raw bytes, so its layout is part of the file format. It
    // has to fit the 20 bytes between kRlUser and kRlDomain, because the domain is written right
    // after it and would overwrite the rest.
    memcpy(out + kRlUser, &e->user, sizeof e->user);
    strncpyn(reinterpret_cast<char*>(out + kRlDomain), e->domain, kRlName - kRlDomain);
    strncpyn(reinterpret_cast<char*>(out + kRlName), e->name, kRlKb - kRlName);
    be_put32(out + kRlKb, e->kb);
    be_put32(out + kRlChannel, e->channel);
}

void ft_unpack_rl(const uint8_t in[kRecvLogRecord], T_RlEntry* e)
{
    *e = T_RlEntry{};
    e->id = be_get32(in);
    e->status = in[kRlStatus];
    e->type = in[kRlType];
    e->refusals = in[kRlRefusals];
    e->time = be_get32(in + kRlTime);
    memcpy(&e->user, in + kRlUser, sizeof e->user);
    // The name came in as raw bytes, so its last byte is forced to zero before the name is used as
    // a string.
    e->user.name[sizeof e->user.name - 1] = 0;
    get_cstr(in + kRlDomain, kRlName - kRlDomain, e->domain);
    get_cstr(in + kRlName, kRlKb - kRlName, e->name);
    e->kb = be_get32(in + kRlKb);
    e->channel = be_get32(in + kRlChannel);
}

// Sorts the types between two receive logs: 'A', 'P' and 'V' share the one under "avmsg", and
// other types use the one under "files".
static bool avm_type(uint8_t type) { return type == 'A' || type == 'P' || type == 'V'; }

bool com_user_recv_log_path(uint8_t type, char* out, int32_t size)
{
    char folder[kFtPath];
    if (com_make_client_path(folder, g_myID.folder, avm_type(type) ? "avmsg" : "files") != 1) return false;
    // snprintf returns the length the full text would have had, so a result of size or more means
    // the path was cut and the call fails.
    return snprintf(out, static_cast<size_t>(size), "%s%s", folder, kRecvLog) < size;
}

// Returns the byte offset of the record, or -1 if there is none or the path cannot be built.
// Offset 0 is a valid answer, the first record, so callers must test for >= 0. The type picks the
// log file and is not compared with the type in the record.
int32_t com_user_recv_log_find(uint8_t type, const T_UName* user, const char* domain, uint32_t id, T_RlEntry* out)
{
    char path[kFtPath];
    if (!com_user_recv_log_path(type, path, sizeof path)) return -1;
    ttp_os_log("recv_log_find type %c uname %s domain %s ft_id %u\n", type, user->name, domain, id);
    int32_t at = -1;
    scan_records(path, kRecvLogRecord, 0, [&](const uint8_t* r, int32_t pos) {
        T_RlEntry e;
        ft_unpack_rl(r, &e);
        if (!recv_log_matches(&e, user, domain, id)) return true;
        if (out) *out = e;
        at = pos;
        return false;
    });
    if (at >= 0) ttp_os_log("Found at %u\n", at);
    else ttp_os_log("Not Found\n");
    return at;
}

// Overwrites a whole record in place. The position must come from com_user_recv_log_find for a
// type that uses the same log, with no compaction in between.
bool com_user_recv_log_update(uint8_t type, int32_t position, const T_RlEntry* e)
{
    char path[kFtPath];
    if (!com_user_recv_log_path(type, path, sizeof path)) return false;
    int32_t ref = db_os_file_open(path);
    if (ref <= 0) return false;
    uint8_t r[kRecvLogRecord];
    ft_pack_rl(r, e);
    bool ok = db_os_file_write_at(ref, r, sizeof r, position) == 1;
    db_os_file_close(ref);
    return ok;
}

bool com_user_recv_log_add(const T_RlEntry* e)
{
    ttp_os_log("recv_log_add %c %s %s %u\n", e->type, e->user.name, e->domain, e->id);
    // An entry with the same id, user and domain is replaced, not added twice. The replacement
    // covers the whole record, so its time and refusal count also come from e.
    int32_t at = com_user_recv_log_find(e->type, &e->user, e->domain, e->id, nullptr);
    if (at >= 0) return com_user_recv_log_update(e->type, at, e);
    ttp_os_log("recv_log_add not found\n");
    char path[kFtPath];
    if (!com_user_recv_log_path(e->type, path, sizeof path)) return false;
    int32_t ref = db_os_file_open_append(path);
    if (ref <= 0) {
        ttp_os_log("recv_log_add no log %s\n", path);
        ref = db_os_file_create_hidden(path);
        if (ref <= 0) return false;
    }
    uint8_t r[kRecvLogRecord];
    ft_pack_rl(r, e);
    bool ok = db_os_file_write(ref, r, sizeof r) == 1;
    db_os_file_close(ref);
    if (ok) ttp_os_log("recv_log_add appended\n");
    return ok;
}

bool com_user_recv_log_set_status(uint8_t type, const T_UName* user, const char* domain, uint32_t id,
                                  uint8_t status, T_RlEntry* out)
{
    T_RlEntry e;
    int32_t at = com_user_recv_log_find(type, user, domain, id, &e);
    if (at < 0) return false;
    // The file is written only when the status changes. The entry handed back through out carries
    // the new status in either case.
    if (e.status != status) {
        e.status = status;
        com_user_recv_log_update(type, at, &e);
    }
    if (out) *out = e;
    return true;
}

bool com_user_recv_log_fpath(const T_RlEntry* e, char* out)
{
    char folder[kFtPath], leaf[kFtName];
    // An item is stored under its id until it is complete, and under its own name afterwards. Id
    // 1234 gives the leaf "1234" while the status is anything but kRl_Complete, so the path must
    // be asked for again after that status changes.
    if (e->status == kRl_Complete) strncpyn(leaf, e->name, sizeof leaf);
    else snprintf(leaf, sizeof leaf, "%u", e->id);
    if (avm_type(e->type)) {
        if (!avm_user_folder(true, folder, e->user.name, "recv:")) return false;
    } else {
        char peer[kFtSource];
        strncpyn(peer, com_user_ft_uname(&e->user), sizeof peer);
        if (com_find_user_path(folder, g_myID.folder, "files", peer, nullptr) != 1) return false;
    }
    return snprintf(out, kFtPath, "%s%s", folder, leaf) < kFtPath;
}

void com_user_recv_log_proc(uint8_t type, T_RlVisit visit, void* context)
{
    char path[kFtPath];
    if (!com_user_recv_log_path(type, path, sizeof path)) return;
    scan_records(path, kRecvLogRecord, 0, [&](const uint8_t* r, int32_t) {
        T_RlEntry e;
        ft_unpack_rl(r, &e);
        // The visitor gets a copy that lives only for this call. Changes to it do not reach the
        // file, and returning false ends the walk.
        return visit(&e, context);
    });
}

bool com_user_recv_log_compress(uint8_t type)
{
    char path[kFtPath], tmp[kFtPath];
    if (!com_user_recv_log_path(type, path, sizeof path)) return false;
    if (snprintf(tmp, sizeof tmp, "%stmp", path) >= static_cast<int>(sizeof tmp)) return false;
    // Without this test, compacting a log that does not exist would put an empty one in its place.
    if (!db_os_file_exists(path)) return false;
    ttp_os_log("com_user_recv_log_compress type %c\n", type);
    // In this log a record with id 0 is the one dropped; the status plays no part, unlike in the
    // sent state.
    return compact(path, tmp, kRecvLogRecord, [](const uint8_t* r) { return be_get32(r) != 0; });
}

// ---- ".finfo" ----

bool com_user_ft_finfo_write(const char* temp_path, const T_Ft* ft)
{
    char path[kFtPath];
    if (snprintf(path, sizeof path, "%s.finfo", temp_path) >= static_cast<int>(sizeof path)) return false;
    db_os_file_remove(path);
    int32_t ref = db_os_file_create(path);
    if (ref <= 0) return false;
    uint8_t r[kFinfo];
    // The leading 1 is what com_user_ft_finfo_read checks for before it accepts the rest. The
    // order here must match the offsets read there: data_length is word 3 and so is read at byte
    // 12.
    const uint32_t words[] = {1, ft->id, ft->total, ft->data_length, ft->cdate, ft->mdate, ft->creator, ft->ftype};
    for (int i = 0; i < 8; i++) be_put32(r + 4 * i, words[i]);
    bool ok = db_os_file_write(ref, r, sizeof r) == 1;
    db_os_file_close(ref);
    return ok;
}

bool com_user_ft_finfo_read(const char* temp_path, T_Ft* out)
{
    char path[kFtPath];
    if (snprintf(path, sizeof path, "%s.finfo", temp_path) >= static_cast<int>(sizeof path)) return false;
    int32_t ref = db_os_file_open_read(path);
    if (ref <= 0) return false;
    uint8_t r[kFinfo];
    bool ok = db_os_file_read(ref, r, sizeof r) == 1 && be_get32(r) == 1;
    db_os_file_close(ref);
    // Nothing is stored in out until the whole record has been read and its first word checked, so
    // a failed call leaves the caller's transfer as it was.
    if (!ok) return false;
    out->id = be_get32(r + 4);
    out->total = be_get32(r + 8);
    out->data_length = be_get32(r + 12);
    out->cdate = be_get32(r + 16);
    out->mdate = be_get32(r + 20);
    out->creator = be_get32(r + 24);
    out->ftype = be_get32(r + 28);
    return true;
}
