// Messages and call records. A message for a logged-on user is pushed at
// once; a message for an offline user, a push that was never acknowledged
// and every call that could not reach its callee go into the user's chain
// in the message store (g_cim_cl_fss, one chain per account id). A log
// request (23) delivers the stored messages, then the merged call records,
// and empties the chain. The data key of an enciphered message is kept in
// the store sealed with the server's storage key, which never leaves this
// process. Main thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/cim/cim_bodies.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "servers/cim/cim_srv.h"

// Takes a message from sender to receiver either as a live push or as a record in the receiver's
// chain. cim_srv_proc_cmh_message checks PIN and permission, tries cim_srv_request_cmh_from and
// falls back to cim_srv_log_message_to; a push that fails later comes back through
// cim_complete_cmh_from and is stored then. cim_cmh_read turns the chain into transactions, and
// cim_complete_cmhlog stores a failed one again. Chain writes pass through cim_cmh_write_record,
// which keeps cl_base, cl_end and cl_count in step. Records need cim_cl_open first, and enciphered
// messages also need cim_storage_key_load.
T_Fss g_cim_cl_fss = {};
uint8_t g_cim_storage_key[16] = {};
// This flag, not the key bytes, tells whether a storage key is present. While it is false,
// messages with a data key are refused for storage instead of being sealed with zeros.
bool g_cim_storage_key_set = false;
char g_cim_ft_alert_line[160] = "Download it from the download page of our web site.\n";

namespace {

constexpr uint32_t kClBlock = 2048;
constexpr char kStorageKeyFile[] = "cim_storage.key";
// The highest client build that is still sent the file message alert: build 41 gets the text,
// build 42 does not.
constexpr uint8_t kBuildNoFileMessages = 41;
constexpr uint32_t kAlertMax = 512;

// Memory form of a call record (type 24 in a chain), big-endian:
//   0 count, 4 time, 8 target domain id, 12 target account id, 16 PIN,
//   20 to_i, 21 kind, 22 padding, 24 and 28 the values passed through,
//   32 the sender's sequence, 36 the sender's time, 40 the sender's address,
//   44 compact user id (account, creation, flags, id[8], from_i at 64,
//   user name and PIN at 65, padding), 88 compact domain id (four words,
//   32-byte domain name).
enum : uint32_t {
    kMemTime = 4,
    kMemToDomain = 8,
    kMemToAccount = 12,
    kMemPin = 16,
    kMemToIndex = 20,
    kMemKind = 21,
    kMemPlace = 24,
    kMemRoom = 28,
    kMemSeq = 32,
    kMemSenderTime = 36,
    kMemAddress = 40,
    kMemUid = 44,
    kMemUidIndex = 64,
    kMemUidName = 65,
    kMemDid = 88,
};

// The offsets are a storage format: records already in chains are read back with them, so a moved
// field makes old records unreadable. The buffer is cleared first so that padding bytes never
// carry stack contents to disk.
void cmh_store(const T_Cmh& c, uint8_t out[kCmhMemory])
{
    memset(out, 0, kCmhMemory);
    be_put32(out, c.count);
    be_put32(out + kMemTime, c.server_time);
    be_put32(out + kMemToDomain, c.to_domain_id);
    be_put32(out + kMemToAccount, c.to_account_id);
    memcpy(out + kMemPin, c.to_pin, 4);
    out[kMemToIndex] = c.to_index;
    out[kMemKind] = c.kind;
    be_put32(out + kMemPlace, c.place_id);
    be_put32(out + kMemRoom, c.room_id);
    be_put32(out + kMemSeq, c.seq);
    be_put32(out + kMemSenderTime, c.sender_time);
    be_put32(out + kMemAddress, c.sender_address);
    be_put32(out + kMemUid, c.sender.account_id);
    be_put32(out + kMemUid + 4, c.sender.creation_time);
    be_put32(out + kMemUid + 8, c.sender.flags);
    // The user id block starts at 44 and its three words take 12 bytes, so the id lies at 56 to
    // 63, right before from_i at 64.
    memcpy(out + kMemUid + 12, c.sender.id, 8);
    out[kMemUidIndex] = c.sender.name_index;
    memcpy(out + kMemUidName, &c.sender.name, sizeof c.sender.name);
    be_put32(out + kMemDid, c.sender_domain.domain_id);
    be_put32(out + kMemDid + 4, c.sender_domain.value2);
    be_put32(out + kMemDid + 8, c.sender_domain.account_limit);
    be_put32(out + kMemDid + 12, c.sender_domain.value4);
    // The name begins at 88 + 16 = 104; with its 32 bytes the record reaches offset 136, which
    // kCmhMemory has to cover.
    memcpy(out + kMemDid + 16, c.sender_domain.name, sizeof c.sender_domain.name);
}

// Exact inverse of cmh_store; a field added to one must be added to the other at the same offset.
// The caller must have kCmhMemory readable bytes, which cim_cmh_read checks before calling.
void cmh_load(T_Cmh* c, const uint8_t in[kCmhMemory])
{
    *c = T_Cmh{};
    c->count = be_get32(in);
    c->server_time = be_get32(in + kMemTime);
    c->to_domain_id = be_get32(in + kMemToDomain);
    c->to_account_id = be_get32(in + kMemToAccount);
    memcpy(c->to_pin, in + kMemPin, 4);
    c->to_index = in[kMemToIndex];
    c->kind = in[kMemKind];
    c->place_id = be_get32(in + kMemPlace);
    c->room_id = be_get32(in + kMemRoom);
    c->seq = be_get32(in + kMemSeq);
    c->sender_time = be_get32(in + kMemSenderTime);
    c->sender_address = be_get32(in + kMemAddress);
    c->sender.account_id = be_get32(in + kMemUid);
    c->sender.creation_time = be_get32(in + kMemUid + 4);
    c->sender.flags = be_get32(in + kMemUid + 8);
    memcpy(c->sender.id, in + kMemUid + 12, 8);
    c->sender.name_index = in[kMemUidIndex];
    memcpy(&c->sender.name, in + kMemUidName, sizeof c->sender.name);
    // The bytes come from disk, so the terminator is forced here and for the domain name below;
    // otherwise a damaged record could let a string read run past the field.
    c->sender.name.name[sizeof c->sender.name.name - 1] = '\0';
    c->sender_domain.domain_id = be_get32(in + kMemDid);
    c->sender_domain.value2 = be_get32(in + kMemDid + 4);
    c->sender_domain.account_limit = be_get32(in + kMemDid + 8);
    c->sender_domain.value4 = be_get32(in + kMemDid + 12);
    memcpy(c->sender_domain.name, in + kMemDid + 16, sizeof c->sender_domain.name);
    c->sender_domain.name[sizeof c->sender_domain.name - 1] = '\0';
}

// Re-seals the data key of a stored or pushed message (a statement 40 at
// st, header included): opened with one key, sealed with the other.
void reseal(uint8_t* st, uint32_t length, const uint8_t* from, const uint8_t* to)
{
    // A statement with no body holds no data key. The check also keeps the unsigned subtraction
    // below from being done on a length shorter than the header.
    if (length <= kStHeader) return;
    cim_srv_fix_cmh_data_key(st + kStHeader, static_cast<int32_t>(length - kStHeader), false, from);
    cim_srv_fix_cmh_data_key(st + kStHeader, static_cast<int32_t>(length - kStHeader), true, to);
}

// A stored message statement (37 or 40), counted among the user's messages.
bool store_message_statement(T_CimCu* u, uint8_t* st, uint32_t length, const uint8_t* session_key)
{
    // Only a statement 40 carries a data key. It arrives sealed with the session key, as
    // cim_srv_request_cmh_from packed it, and a session key is of no use to a later session, so it
    // is changed to the storage key in place before writing.
    if (st[0] == kCim_SecretPush) {
        if (!g_cim_storage_key_set) {
            ttp_os_log("cmh_error:  no storage key, message with data key not stored\n");
            return false;
        }
        reseal(st, length, session_key, g_cim_storage_key);
    }
    // The message is counted only after the write succeeded, so message_count does not include a
    // record that never reached the chain.
    if (cim_cmh_write_record(u, st, length) == 0) return false;
    u->message_count++;
    cim_db_update_user(u, false);
    return true;
}

// Stores again every call record of a statement 24's body.
void store_call_records(T_CimCu* u, const uint8_t* body, const uint8_t* end)
{
    while (body < end) {
        T_Cmh c{};
        const uint8_t* next = cim_clt_unpack_cmh_log(body, end, &c);
        // A result past the end means a cut-off record, and one equal to body means no progress;
        // without the second test the loop would never end.
        if (next > end || next == body) break;
        // The record goes into this user's own chain, so the target ids are taken from u and not
        // from the unpacked bytes.
        c.to_domain_id = u->tkd.domain_id;
        c.to_account_id = u->tku.account_id;
        cim_cmh_log_cmh(u, &c);
        body = next;
    }
}

// The statements of a message that came back undelivered, stored again.
void store_again(T_CimCu* u, uint8_t* m, uint32_t length, const char* what)
{
    uint8_t* p = m;
    uint8_t* lim = m + length;
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        // The first test must come before the second: only when body is within lim is lim - body a
        // usable, non-negative size. On a malformed statement the walk stops and what follows it
        // is not stored.
        if (body > lim || st.length > lim - body) break;
        const uint32_t n = kStHeader + st.length;
        switch (st.type) {
        case kCim_CallLog: store_call_records(u, body, body + st.length); break;
        case kCim_ConReqPush: {
            T_Cmh c{};
            // This break leaves only the switch, so an unreadable call record is skipped and the
            // walk goes on with the next statement.
            if (cim_clt_unpack_cmh_log(body, body + st.length, &c) > body + st.length) break;
            c.to_domain_id = u->tkd.domain_id;
            c.to_account_id = u->tku.account_id;
            cim_cmh_log_cmh(u, &c);
            break;
        }
        case kCim_SecretPush: ttp_os_log("%s\n", what); [[fallthrough]];
        case kCim_MessagePush: store_message_statement(u, p, n, u->session.key); break;
        // The time statement that cim_srv_request_cmh_from puts in front of a push is dropped on
        // purpose, as it has meaning only for that one sending.
        case kSt_Time: break;
        default: ttp_os_log("cmh_error:  undelivered statement type %d dropped\n", st.type); break;
        }
        p += n;
    }
}

// The statement a push of this kind goes out as; 0 for none.
uint8_t push_type(uint8_t kind)
{
    // The logged flag is tested before the switch because the switch compares the whole value: a
    // kind with the flag set would match none of the plain cases and end up as 0.
    if (kind & kCmh_Logged) return kCim_ConReqPush;
    switch (kind) {
    case kCmh_Call:
    case kCmh_File:
    case kCmh_Ppx: return kCim_ConReqPush;
    case kCmh_Text:
    case kCmh_FileText: return kCim_MessagePush;
    case kCmh_Secret: return kCim_SecretPush;
    default: return 0;
    }
}

// The statement the receiver gets for the header and its body, in the
// receiver's layout; a data key sealed with key. Returns its end.
uint8_t* pack_from_statement(uint8_t* st, uint8_t* lim, uint8_t type, const T_CimCu* receiver, const T_Cmh* c,
                             const T_UAddr* ua, const void* data, int32_t length, const uint8_t* key)
{
    // Failure is reported as lim + 1, the same sign the pack routines use for overflow, so callers
    // need just the one test of end > lim.
    if (st > lim || lim - st < kStHeader) return lim + 1;
    uint8_t* body = st + kStHeader;
    // The older layout differs only for the kinds that carry an address; a
    // data key always goes out sealed.
    const bool addressed = type == kCim_ConReqPush && (c->kind & kCmh_Logged) == 0;
    // The older layout is used for clients that cim_srv_cu_does_new_cmh rejects. Build 57 or later
    // passes, as does build 54 with app 8 or 9; build 55 or 56 does not, whatever its app.
    uint8_t* end = addressed && !cim_srv_cu_does_new_cmh(receiver)
                       ? cim_srv_pack_cmh_from_old(body, lim, c, data, length)
                       : cim_srv_pack_cmh_from(body, lim, c, ua, data, length, key);
    // The statement header has a 16-bit length, so a body over 65535 bytes is refused here before
    // the cast below could cut it short.
    if (end > lim || end - body > 0xFFFF) return lim + 1;
    com_pack_com_sta(st, lim, type, 0, static_cast<uint16_t>(end - body));
    return end;
}

// Appends a stored message statement to the delivery under way, starting a
// new delivery transaction when it does not fit; false when none can be had.
bool deliver_statement(T_CimCu* u, std::vector<T_Transaction*>* trs, const uint8_t* st, uint32_t n)
{
    T_Transaction* tr = trs->empty() ? nullptr : trs->back();
    // Statements are never split over two transactions. The full one is marked ready before a new
    // one is begun; the last one stays open, and cim_cmh_read marks it ready once the chain has
    // been read.
    if (tr == nullptr || tr->message_length + n > kTrMessage) {
        if (tr != nullptr) tr->state = kTrs_Ready;
        tr = cim_cmh_new_tr(u);
        if (tr == nullptr) return false;
        trs->push_back(tr);
    }
    memcpy(tr->message + tr->message_length, st, n);
    tr->message_length = static_cast<uint16_t>(tr->message_length + n);
    return true;
}

// The delivery transactions filled so far go back unsent.
void drop_deliveries(T_CimCu* u, std::vector<T_Transaction*>* trs)
{
    for (T_Transaction* tr : *trs) {
        // cim_cmh_new_tr has already put the transaction in the user's queue, so it must be taken
        // out before it is freed or the queue would keep a dangling pointer.
        tr_dequeue_tr(&u->trq, tr);
        cim_tr_free(tr);
    }
    trs->clear();
}

// Packs the merged call records into statement-24 transactions; those that
// find no transaction are stored again.
void deliver_call_records(T_CimCu* u, const std::vector<T_Cmh>& records)
{
    size_t i = 0;
    // Each pass fills one transaction, and i carries on across passes. If 20 records fit and there
    // are 50, three transactions go out with 20, 20 and 10.
    while (i < records.size()) {
        T_Transaction* tr = cim_cmh_new_tr(u);
        if (tr == nullptr) {
            ttp_os_log("cmh_error:  no transaction for call records, %d stored again\n",
                       static_cast<int32_t>(records.size() - i));
            // cim_cmh_read has already erased the old chain and cleared the counters, so storing
            // here starts a new chain and adds the counts back to missed_calls. Records already
            // packed are left out, since i stands at the first unpacked one.
            for (; i < records.size(); i++) cim_cmh_log_cmh(u, &records[i]);
            return;
        }
        uint8_t* lim = tr->message + kTrMessage;
        uint8_t* body = tr->message + kStHeader;
        uint8_t* p = body;
        while (i < records.size()) {
            uint8_t* next = cim_srv_pack_cmh_log(p, lim, &records[i]);
            // The record that did not fit is not counted in i and becomes the first one of the
            // next transaction.
            if (next > lim) break;
            p = next;
            i++;
        }
        com_pack_com_sta(tr->message, lim, kCim_CallLog, 0, static_cast<uint16_t>(p - body));
        tr->message_length = static_cast<uint16_t>(p - tr->message);
        tr->state = kTrs_Ready;
    }
}

}  // namespace

// ---- The storage key ----

bool cim_storage_key_make(const char* folder)
{
    // Creates the key file once. An existing file is never overwritten, because data keys sealed
    // with the old key could no longer be opened; it is only checked to hold at least 16 readable
    // bytes.
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) return false;
    char path[600];
    snprintf(path, sizeof path, "%s/%s", folder, kStorageKeyFile);
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        uint8_t k[16];
        const bool whole = read(fd, k, sizeof k) == static_cast<ssize_t>(sizeof k);
        sec_wipe(k, sizeof k);
        close(fd);
        return whole;
    }
    // O_EXCL makes the call fail if another process created the file after the open above, so two
    // makers cannot overwrite each other's key.
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    uint8_t k[16];
    sec_random_16(k);
    // The key counts as made only after fsync, so that success is not reported for bytes that are
    // still only in memory.
    const bool ok = write(fd, k, sizeof k) == static_cast<ssize_t>(sizeof k) && fsync(fd) == 0;
    sec_wipe(k, sizeof k);
    close(fd);
    // A partly written file is removed, otherwise the next call would find it, read it as too
    // short and fail each time.
    if (!ok) unlink(path);
    return ok;
}

// The old key is wiped first, so a failed load leaves no key at all and enciphered messages are
// refused rather than sealed with a stale one.
bool cim_storage_key_load(const char* folder)
{
    sec_wipe(g_cim_storage_key, sizeof g_cim_storage_key);
    g_cim_storage_key_set = false;
    char path[600];
    snprintf(path, sizeof path, "%s%s", folder, kStorageKeyFile);
    int32_t f = db_os_file_open_read(path);
    if (f <= 0) return false;
    // The file must be exactly 16 bytes long; a longer file is rejected too, not cut to its first
    // 16 bytes.
    g_cim_storage_key_set = db_os_file_end(f) == 16 && db_os_file_read_at(f, g_cim_storage_key, 16, 0) != 0;
    db_os_file_close(f);
    if (!g_cim_storage_key_set) sec_wipe(g_cim_storage_key, sizeof g_cim_storage_key);
    return g_cim_storage_key_set;
}

bool cim_cl_open(const char* folder)
{
    return cim_block_store_open(&g_cim_cl_fss, folder, "cim_cl.fs", kClBlock);
}

// Wipes the storage key along with closing the store, so the key must be loaded again after a
// reopening before enciphered messages can be stored.
void cim_cl_close()
{
    cim_block_store_close(&g_cim_cl_fss);
    sec_wipe(g_cim_storage_key, sizeof g_cim_storage_key);
    g_cim_storage_key_set = false;
}

// ---- Pushes ----

bool cim_srv_cu_does_new_cmh(const T_CimCu* u) { return u->build >= 57 || (u->build == 54 && (u->app == 8 || u->app == 9)); }

// True means the target has been taken over: it is given back here for an unknown kind, or by
// cim_complete_cmh_from when the push ends. False means the caller still holds it and may store
// the message instead.
bool cim_srv_request_cmh_from(T_CimCu* target, const T_Cmh* c, const T_UAddr* ua, const void* body, int32_t length)
{
    const uint8_t type = push_type(c->kind);
    if (type == 0) {
        ttp_os_log("cmh_error:  cim_srv_request_cmh_from bad cmh_type = %d\n", c->kind);
        cim_db_return_user(target);
        return true;
    }
    T_Transaction* tr = cim_tr_new(target, cim_complete_cmh_from);
    if (tr == nullptr) {
        ttp_os_log("cmh_error:  cim_srv_request_cmh_from no transaction\n");
        return false;
    }
    uint8_t* lim = tr->message + kTrMessage;
    uint8_t* p = com_pack_time_st(tr->message, lim);
    p = pack_from_statement(p, lim, type, target, c, ua, body, length, target->session.key);
    if (p > lim || p == tr->message) {
        ttp_os_log("cmh_error:  cim_srv_request_cmh_from push too large\n");
        cim_tr_free(tr);
        return false;
    }
    tr->message_length = static_cast<uint16_t>(p - tr->message);
    // The kind travels with the transaction because the completion routine sees only the packed
    // bytes and needs it to decide about storing.
    tr->argument = c->kind;
    cim_tr_queue(target, tr);
    return true;
}

// Runs when a push has been answered or has failed, and ends the hold on the user that
// cim_srv_request_cmh_from took over. A failed push is stored before the user is given back, since
// storing changes its chain fields.
void cim_complete_cmh_from(T_Transaction* tr, const uint8_t* reply, int32_t length)
{
    T_CimCu* u = static_cast<T_CimCu*>(tr->user_data);
    if (u == nullptr) return;
    const uint32_t kind = tr->argument;
    const int32_t code = cim_push_reply_code(reply, length);
    // File and Ppx requests are left out because they are of use only while both sides are there;
    // cim_cmh_log_cmh refuses the same two kinds.
    if (code != 0 && kind != kCmh_File && kind != kCmh_Ppx) {
        ttp_os_log("cim_complete_cmh_from %u push not delivered (%d), stored\n", u->tku.account_id, code);
        store_again(u, tr->message, tr->message_length, "log failed message");
    }
    cim_db_return_user(u);
}

// ---- The chain ----

uint32_t cim_cmh_write_record(T_CimCu* u, const uint8_t* record, uint32_t length)
{
    if (u->is_guest || g_cim_cl_fss.file <= 0) return 0;
    const uint32_t id = u->tku.account_id;
    // The new record is linked behind cl_end. A result of 0 means failure, which is why 0 can also
    // stand for an empty chain in cl_base and cl_end.
    uint32_t at = com_fs_write(&g_cim_cl_fss, id, u->cl_end, record, length);
    if (at == 0) {
        ttp_os_log("fs_error:  com_fs_write id %d failed at %d length %d\n", id, u->cl_end, length);
        // After a failed write the first block is checked for its owner. If it belongs to another
        // id, the chain is given up and begun anew with one retry; if it is still this user's, the
        // chain is left alone and the write simply fails.
        if (u->cl_base != 0 && com_fs_get_block_id(&g_cim_cl_fss, id, u->cl_base) != id) u->cl_base = 0;
        if (u->cl_base == 0) {
            ttp_os_log("fs_error:  message store of %d reset\n", id);
            u->cl_end = 0;
            u->cl_count = 0;
            at = com_fs_write(&g_cim_cl_fss, id, 0, record, length);
            if (at == 0) ttp_os_log("fs_error:  com_fs_write id %d failed again\n", id);
        }
    }
    if (at != 0) {
        // The base is set only by the first record, while the end moves with each one. After
        // writes at A and then B, cl_base is A, cl_end is B and cl_count is 2.
        if (u->cl_base == 0) u->cl_base = at;
        u->cl_end = at;
        u->cl_count++;
    }
    cim_db_update_user(u, false);
    return at;
}

// Packs the message just as a push would be packed, but with the storage key, so the data key
// never has to be sealed with a session key the offline user does not have. Returns false when
// nothing was stored, and then message_count is unchanged.
bool cim_srv_log_message_to(T_CimCu* u, const T_Cmh* c, const void* body, int32_t length)
{
    uint8_t buf[kCimClRecord];
    const uint8_t type = c->kind == kCmh_Secret ? kCim_SecretPush : kCim_MessagePush;
    if (type == kCim_SecretPush && !g_cim_storage_key_set) {
        ttp_os_log("cmh_error:  no storage key, message with data key not stored\n");
        return false;
    }
    uint8_t* end = pack_from_statement(buf, buf + sizeof buf, type, u, c, nullptr, body, length, g_cim_storage_key);
    if (end > buf + sizeof buf) return false;
    const bool ok = cim_cmh_write_record(u, buf, static_cast<uint32_t>(end - buf)) != 0;
    sec_wipe(buf, sizeof buf);
    if (!ok) return false;
    u->message_count++;
    cim_db_update_user(u, false);
    return true;
}

// Writes one call record in the memory form and adds its count to missed_calls, so a merged record
// of 3 calls raises it by 3 but takes one place in the chain.
bool cim_cmh_log_cmh(T_CimCu* u, const T_Cmh* c)
{
    if (c->kind == kCmh_File || c->kind == kCmh_Ppx) return false;
    uint8_t rec[kStHeader + kCmhMemory];
    com_pack_com_sta(rec, rec + sizeof rec, kCim_CallLog, 0, kCmhMemory);
    cmh_store(*c, rec + kStHeader);
    if (cim_cmh_write_record(u, rec, sizeof rec) == 0) return false;
    u->missed_calls += c->count;
    cim_db_update_user(u, false);
    return true;
}

// ---- Delivery ----

// A delivery goes out whole or not at all, so it is not held to the user's
// share of the pool (cim_tr_new): a log larger than the share would never
// be delivered. The user asked for it and answers it as it reads.
T_Transaction* cim_cmh_new_tr(T_CimCu* u)
{
    // Passing no user avoids the share limit but also leaves the transaction without an owner, so
    // user_data and the queue entry are set by hand below.
    T_Transaction* tr = cim_tr_new(nullptr, cim_complete_cmhlog);
    if (tr == nullptr) return nullptr;
    tr->user_data = u;
    tr->message_length = 0;
    tr_enqueue_tr(&u->trq, tr);
    return tr;
}

// Merges repeated calls with the same sender account, domain and name index and the same target
// index. The chain is read from the oldest record on, so the entry ends with the newest times and
// place; two records with counts 1 and 2 become one with 3. The kind is not compared, and the
// first one's kind stays.
void cim_cmh_insert(std::vector<T_Cmh>* records, const T_Cmh& c, size_t most)
{
    for (T_Cmh& r : *records) {
        if (r.sender.account_id == c.sender.account_id && r.sender_domain.domain_id == c.sender_domain.domain_id &&
            r.sender.name_index == c.sender.name_index && r.to_index == c.to_index) {
            r.server_time = c.server_time;
            r.sender_time = c.sender_time;
            r.place_id = c.place_id;
            r.room_id = c.room_id;
            r.count += c.count;
            return;
        }
    }
    // The limit applies only to new entries; a record that matches an existing one has been merged
    // above even when the list is full.
    if (records->size() >= most) {
        ttp_os_log("cmh_error:  call record of %u dropped, %d held\n", c.sender.account_id,
                   static_cast<int32_t>(most));
        return;
    }
    records->push_back(c);
}

// Reads the chain in two stages: message statements are packed into transactions while reading,
// call records are gathered and packed afterwards. Until the chain is erased nothing has been
// changed in it, so a shortage of transactions can be undone by dropping what was built.
void cim_cmh_read(T_CimCu* u)
{
    if (u->is_guest || g_cim_cl_fss.file <= 0) return;
    if (u->cl_base == 0) {
        if (u->cl_count != 0) ttp_os_log("cmh_error:  user %u has %u records and no chain\n", u->tku.account_id, u->cl_count);
        return;
    }
    const uint32_t id = u->tku.account_id;
    std::vector<T_Cmh> records;   // grows as records come: the stored count only caps it
    std::vector<T_Transaction*> trs;
    // Static and therefore shared between calls, so this routine must stay on one thread and must
    // not be re-entered.
    static uint8_t rec[kCimClRecord];
    uint32_t read = 0;
    for (uint32_t pos = u->cl_base; pos != 0;) {
        int32_t size = sizeof rec;
        uint32_t at = pos;
        uint32_t next = com_fs_read(&g_cim_cl_fss, id, &at, rec, &size, nullptr);
        // Too short to hold a statement header. The record is passed over without being counted,
        // and the difference shows up in the log line after the loop.
        if (size < static_cast<int32_t>(kStHeader)) {
            if (next == 0) break;
            pos = next;
            continue;
        }
        read++;
        T_ComSt st{};
        com_unpack_com_st(rec, rec + size, &st);
        const uint32_t n = kStHeader + st.length;
        // The length inside the record is checked against the bytes really read before the body is
        // used; a record claiming more is counted but not delivered.
        if (n <= static_cast<uint32_t>(size)) {
            bool ok = true;
            switch (st.type) {
            case kCim_CallLog:
                if (st.length >= kCmhMemory) {
                    T_Cmh c{};
                    cmh_load(&c, rec + kStHeader);
                    cim_cmh_insert(&records, c, u->cl_count);
                }
                break;
            case kCim_SecretPush:
                if (!g_cim_storage_key_set) break;
                // Changes the seal from the storage key to the key of the session now asking; the
                // client knows only the latter.
                reseal(rec, n, g_cim_storage_key, u->session.key);
                ok = deliver_statement(u, &trs, rec, n);
                break;
            case kCim_MessagePush: ok = deliver_statement(u, &trs, rec, n); break;
            default: break;
            }
            if (!ok) {
                // Nothing of this delivery goes out: the chain stays whole and
                // is delivered once, at the next request.
                ttp_os_log("cmh_error:  no delivery transaction for %u, delivery postponed\n", id);
                drop_deliveries(u, &trs);
                sec_wipe(rec, sizeof rec);
                return;
            }
        }
        if (next == 0) break;
        pos = next;
    }
    sec_wipe(rec, sizeof rec);
    if (!trs.empty()) trs.back()->state = kTrs_Ready;
    if (read != u->cl_count) ttp_os_log("cmh_error:  user %u read %u records of %u\n", id, read, u->cl_count);
    // The chain is erased and the counters are cleared before the call records are packed.
    // deliver_call_records may store some of them again, and in the opposite order those new
    // records and counts would be wiped out.
    com_fs_erase_id(&g_cim_cl_fss, id, u->cl_base);
    u->cl_base = u->cl_end = u->cl_count = 0;
    u->missed_calls = u->message_count = 0;
    cim_db_update_user(u, true);
    deliver_call_records(u, records);
    cim_tr_submit_transq(u);
}

// Stores a failed delivery again statement by statement, so its messages and call records return
// to the chain and are counted anew. A reply of kCimS_Unknown counts as received, or a statement
// the client cannot read would be sent again at each log request.
void cim_complete_cmhlog(T_Transaction* tr, const uint8_t* reply, int32_t length)
{
    T_CimCu* u = static_cast<T_CimCu*>(tr->user_data);
    if (u == nullptr) return;
    const int32_t code = cim_push_reply_code(reply, length);
    // A client that could not read the delivery has still received it.
    if (code == 0 || code == kCimS_Unknown) return;
    ttp_os_log("cim_complete_cmhlog %u delivery failed (%d), stored again\n", u->tku.account_id, code);
    store_again(u, tr->message, tr->message_length, "Logging failed log message");
}

// The request is answered before the delivery starts; the log itself travels as separate
// transactions, not as part of this reply. An alert left over from a file message stored while the
// user was offline is sent last.
void cim_srv_proc_get_log(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt*, const uint8_t*, const uint8_t*)
{
    com_send_error(tc, msg, kCimS_Ok);
    cim_cmh_read(u);
    if (u->ft_alert) cim_srv_ft_version_alert(u);
}

// ---- Display texts ----

void cim_send_display_text(T_CimCu* u, int32_t variant, uint32_t id, const char* text)
{
    T_Transaction* tr = cim_tr_new(u, nullptr);
    if (tr == nullptr) return;
    // The length includes the terminating zero and must fit 16 bits, so 65534 characters are the
    // most. A longer text is given the same lim + 1 result as a failed pack and is silently not
    // sent.
    const size_t n = strlen(text) + 1;
    uint8_t* lim = tr->message + kTrMessage;
    uint8_t* body = tr->message + kStHeader;
    uint8_t* p = n <= 0xFFFF ? cim_srv_pack_display_text(body, lim, id, static_cast<uint16_t>(n),
                                                         reinterpret_cast<const uint8_t*>(text))
                             : lim + 1;
    if (p > lim) {
        cim_tr_free(tr);
        return;
    }
    com_pack_com_sta(tr->message, lim, variant == 1 ? kCim_DisplayText + 1 : kCim_DisplayText, 0,
                     static_cast<uint16_t>(p - body));
    tr->message_length = static_cast<uint16_t>(p - tr->message);
    cim_tr_queue(u, tr);
}

void cim_srv_ft_version_alert(T_CimCu* u)
{
    // Cleared before the build is checked, so a client new enough for files also loses the flag
    // and the alert is not considered again until the next file message.
    u->ft_alert = 0;
    cim_db_update_user(u, false);
    if (u->build > kBuildNoFileMessages) return;
    char text[kAlertMax + 1];
    snprintf(text, sizeof text, "%s%s%s", "You have been sent a File Message.\n",
             "To receive the File you must use Dornak 3.5 or newer.\n", g_cim_ft_alert_line);
    cim_send_display_text(u, 0, 0, text);
}

// ---- Statement 36 ----

void cim_srv_proc_cmh_message(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* x, T_CimCu* y, T_Cmh* c, const void* body,
                              int32_t length)
{
    // x is the sender and y the receiver, whom the caller hands over held. The hold ends once on
    // each path: here on refusal or after storing, or through cim_srv_request_cmh_from when that
    // returns true.
    const int32_t from_i = c->sender.name_index;
    if (!cim_pin_valid(x, y, c->to_index, c->to_pin)) {
        com_send_error(tc, msg, kCimR_BadPin);
        cim_db_return_user(y);
        return;
    }
    if (cim_acl_message(x, from_i, y, c->to_index) == 2) {
        com_send_error(tc, msg, kCimR_Refused);
        cim_db_return_user(y);
        return;
    }
    // Set before the push is tried, so that it lasts when the message is stored instead;
    // cim_srv_proc_get_log then sends the alert at the receiver's next log request.
    if (c->kind == kCmh_FileText) y->ft_alert = 1;
    cim_fill_sender(c, x, from_i);
    // For a message, count holds a running number of the receiver and not a number of calls: with
    // msg_seq at 7 the message gets 7 and the next one 8. The number is used up even if storing
    // fails.
    c->count = y->msg_seq++;
    cim_db_update_user(y, false);
    // A false result, such as no free transaction or a push too large, falls through to the store,
    // so a logged-on receiver can also get the message through the chain.
    if (y->logged_on && y->tc != nullptr && cim_srv_request_cmh_from(y, c, nullptr, body, length)) {
        com_send_error(tc, msg, kCimS_Ok);
        if (y->ft_alert) cim_srv_ft_version_alert(y);
        return;
    }
    int32_t code = kCimR_StoreFailed;
    if (cim_srv_log_message_to(y, c, body, length)) {
        x->last_sent_seq = c->seq;
        cim_db_update_user(x, false);
        code = kCimS_Ok;
    }
    com_send_error(tc, msg, code);
    cim_db_return_user(y);
}
