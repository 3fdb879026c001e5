// The presence server's user store, logged-on queue and push queues (see
// cim_db.h). Records are packed field by field at their stored offsets;
// the session and user-to-user keys are meaningful only while the user is
// logged on and are never written to the file.
#include "servers/cim/cim_db.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/com_statement.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/cim/cim_srv.h"
#include "transport/com_ttp.h"

T_Dbh* g_cim_accounts = nullptr;
T_Dbh* g_cim_names = nullptr;
T_Dbh* g_cim_acl_dbh = nullptr;
T_Fss g_cim_acl_fss = {};
T_CimCuq g_cim_cuq = {};
int32_t g_cim_guest_pool_max = 256;

namespace {

constexpr uint32_t kCimDbVersion = 1;
constexpr uint32_t kAclBlock = 256;

// Loaded records by account and domain id.
std::unordered_map<uint64_t, T_CimCu*> g_loaded;
int32_t g_guests_used = 0;

// Account in the upper half, domain in the lower: account 7 in domain 1 gives 0x0000000700000001.
uint64_t loaded_key(uint32_t domain_id, uint32_t account_id)
{
    return (uint64_t{account_id} << 32) | domain_id;
}

bool visit_current(uint32_t version, uint8_t*) { return version == kCimDbVersion; }

// Stored offsets of T_CimCu.
enum : uint32_t {
    // These offsets are the file format. cim_cu_store and cim_cu_load must use the same ones, and
    // moving one makes existing records read wrongly.
    kOffTku = 76,
    kOffOnline = 288,
    kOffLastLogoff = 292,
    kOffLogonCount = 296,
    kOffLastAddr = 300,
    kOffDisabled = 304,
    kOffCmm = 305,
    kOffClBase = 316,
    kOffClEnd = 320,
    kOffClCount = 324,
    kOffAclFs = 328,
    kOffMsgSeq = 348,
    kOffLastSentSeq = 352,
    kOffMissed = 356,
    kOffMessages = 360,
    kOffRoomPin = 364,
    kOffFtAlert = 376,
    kOffUpgraded = 377,
    kOffMobile = 384,
    kOffEp = 468,
    kOffEpPrivate = 480,
    kOffEpPublic = 492,
    kOffClock = 504,
    kOffLogonTime = 508,
    kOffBuild = 513,
    kOffStatus = 515,
    kOffCrm = 536,
    kOffIname = 661,
    kOffPlatform = 662,
    kOffApp = 663,
    kOffCmmSaved = 666,
};

// Rebuilds the key from a stored record. It must give the same words in the same order as
// cim_account_dbkey, or a record would not be found under its own key.
int32_t key_account(const uint8_t* data, uint32_t* key, int32_t)
{
    key[0] = be_get32(data + kOffTku + 28);   // the user part's account id
    key[1] = be_get32(data + 28);             // the domain part's domain id
    return 0;
}

// The record's name and domain may fill their 16 and 32 bytes without a terminator; the extra zero
// byte in each array supplies it. The offsets match the record made in cim_db_create_names.
int32_t key_name(const uint8_t* data, uint32_t* key, int32_t)
{
    char name[17] = {}, domain[33] = {};
    memcpy(name, data + 9, 16);
    memcpy(domain, data + 25, 32);
    cim_name_dbkey(key, domain, name);
    return 0;
}

int32_t key_acl(const uint8_t* data, uint32_t* key, int32_t)
{
    key[0] = be_get32(data);
    key[1] = be_get32(data + 4);
    return 0;
}

// Writes 6 bytes: four of address, two of port. The stored slots lie 12 apart and the rest stays
// zero.
void put_ep(uint8_t* p, const T_TtpEp& ep)
{
    be_put32(p, ep.address);
    be_put16(p + 4, ep.port);
}

T_TtpEp get_ep(const uint8_t* p)
{
    return T_TtpEp{be_get32(p), be_get16(p + 4), 0};
}

// Replaces a record that exists and never inserts one, so the result is false for a guest, a
// closed store or an account already deleted.
bool write_record(T_CimCu* u)
{
    if (g_cim_accounts == nullptr || u->is_guest) return false;
    uint8_t rec[kCimCuStored];
    cim_cu_store(u, rec);
    uint32_t key[2];
    cim_account_dbkey(key, u->tkd.domain_id, u->tku.account_id);
    T_Dbl* dbl = nullptr;
    bool ok = false;
    if (db_search(g_cim_accounts, key, &dbl) != nullptr) {
        ok = db_update_record(g_cim_accounts, dbl, rec) != 0;
        db_return_data(g_cim_accounts, dbl, true);
    }
    return ok;
}

}  // namespace

// ---- Block stores ----

bool cim_block_store_open(T_Fss* fss, const char* folder, const char* name, uint32_t block)
{
    *fss = T_Fss{};
    snprintf(fss->path, sizeof fss->path, "%s%s", folder, name);
    int32_t f = db_os_file_open(fss->path);
    if (f <= 0) {
        f = db_os_file_create(fss->path);
        if (f <= 0) return false;
        // A new file starts with one zero block. Data begins behind it, so offset 0 is never
        // handed out as a block.
        std::vector<uint8_t> zero(block, 0);
        if (!db_os_file_write_at(f, zero.data(), static_cast<int32_t>(block), 0)) {
            db_os_file_close(f);
            return false;
        }
    }
    int32_t end = db_os_file_end(f);
    fss->file = f;
    fss->version = kCimDbVersion;
    fss->block_size = block;
    // The mask works only for a block size that is a power of two: 256 gives 0xFFFFFF00. A file of
    // 600 bytes then goes on at 768, the next whole block, and one no longer than a block goes on
    // at 256.
    fss->block_mask = ~(block - 1);
    // Freed blocks of an earlier run are not reused; new ones are appended.
    fss->end_offset = end > static_cast<int32_t>(block) ? (static_cast<uint32_t>(end) + block - 1) & ~(block - 1)
                                                        : block;
    return ttp_new_bufpool(&fss->free_pool, sizeof(T_FssFree), 16, 64) != nullptr;
}

void cim_block_store_close(T_Fss* fss)
{
    // A store that was never opened has file 0 and is only reset, which lets cim_db_close run
    // after an opening that failed halfway.
    if (fss->file > 0) {
        db_os_file_close(fss->file);
        ttp_delete_bufpool(&fss->free_pool);
    }
    *fss = T_Fss{};
}

// ---- Stored form ----

void cim_cu_store(const T_CimCu* u, uint8_t out[kCimCuStored])
{
    // Gaps between the fields are stored as zeros, not as whatever the caller's buffer held.
    memset(out, 0, kCimCuStored);
    tkt_store_domain(out, &u->tkd);
    // Works on a copy, so that removing the key from the stored form leaves the live session's key
    // alone. The expiry field of the stored ticket carries ticket_reset instead; cim_cu_load moves
    // it back and clears the expiry.
    T_TkUser user = u->tku;
    user.expiry = u->ticket_reset;
    sec_wipe(user.key, sizeof user.key);
    tkt_store_user(out + kOffTku, &user);
    sec_wipe(&user, sizeof user);
    be_put32(out + kOffOnline, u->online_seconds);
    be_put32(out + kOffLastLogoff, u->last_logoff);
    be_put32(out + kOffLogonCount, u->logon_count);
    be_put32(out + kOffLastAddr, u->last_addr);
    out[kOffDisabled] = u->disabled;
    memcpy(out + kOffCmm, u->cmm, 8);
    be_put32(out + kOffClBase, u->cl_base);
    be_put32(out + kOffClEnd, u->cl_end);
    be_put32(out + kOffClCount, u->cl_count);
    db_hh_fs_pack(&u->acl_fs, out + kOffAclFs);
    be_put32(out + kOffMsgSeq, u->msg_seq);
    be_put32(out + kOffLastSentSeq, u->last_sent_seq);
    be_put32(out + kOffMissed, u->missed_calls);
    be_put32(out + kOffMessages, u->message_count);
    memcpy(out + kOffRoomPin, u->room_pin, 4);
    out[kOffFtAlert] = u->ft_alert;
    out[kOffUpgraded] = u->upgraded;
    for (int i = 0; i < 6; i++) be_put32(out + kOffMobile + 4 * i, u->mobile_totals[i]);
    put_ep(out + kOffEp, u->ep);
    put_ep(out + kOffEpPrivate, u->ep_private);
    put_ep(out + kOffEpPublic, u->ep_public);
    be_put32(out + kOffClock, static_cast<uint32_t>(u->clock_offset));
    be_put32(out + kOffLogonTime, u->logon_time);
    out[kOffBuild] = u->build;
    out[kOffStatus] = u->status;
    for (int i = 0; i < kCimCrm; i++) be_put32(out + kOffCrm + 4 * i, u->crm[i]);
    out[kOffIname] = u->iname;
    out[kOffPlatform] = u->platform;
    out[kOffApp] = u->app;
    memcpy(out + kOffCmmSaved, u->cmm_saved, 8);
}

void cim_cu_load(T_CimCu* u, const uint8_t in[kCimCuStored])
{
    *u = T_CimCu{};
    // The reset before this also clears links, references and the push queue, so load only into a
    // fresh object. The caller then sets up the queue and the reference count, as
    // cim_db_select_user does.
    tkt_load_domain(&u->tkd, in);
    tkt_load_user(&u->tku, in + kOffTku);
    u->ticket_reset = u->tku.expiry;
    u->tku.expiry = 0;
    u->online_seconds = be_get32(in + kOffOnline);
    u->last_logoff = be_get32(in + kOffLastLogoff);
    u->logon_count = be_get32(in + kOffLogonCount);
    u->last_addr = be_get32(in + kOffLastAddr);
    u->disabled = in[kOffDisabled];
    memcpy(u->cmm, in + kOffCmm, 8);
    u->cl_base = be_get32(in + kOffClBase);
    u->cl_end = be_get32(in + kOffClEnd);
    u->cl_count = be_get32(in + kOffClCount);
    db_hh_fs_unpack(in + kOffAclFs, &u->acl_fs);
    u->msg_seq = be_get32(in + kOffMsgSeq);
    u->last_sent_seq = be_get32(in + kOffLastSentSeq);
    u->missed_calls = be_get32(in + kOffMissed);
    u->message_count = be_get32(in + kOffMessages);
    memcpy(u->room_pin, in + kOffRoomPin, 4);
    u->ft_alert = in[kOffFtAlert];
    u->upgraded = in[kOffUpgraded];
    for (int i = 0; i < 6; i++) u->mobile_totals[i] = be_get32(in + kOffMobile + 4 * i);
    u->ep = get_ep(in + kOffEp);
    u->ep_private = get_ep(in + kOffEpPrivate);
    u->ep_public = get_ep(in + kOffEpPublic);
    u->clock_offset = static_cast<int32_t>(be_get32(in + kOffClock));
    u->logon_time = be_get32(in + kOffLogonTime);
    u->build = in[kOffBuild];
    u->status = in[kOffStatus];
    for (int i = 0; i < kCimCrm; i++) u->crm[i] = be_get32(in + kOffCrm + 4 * i);
    u->iname = in[kOffIname];
    u->platform = in[kOffPlatform];
    u->app = in[kOffApp];
    memcpy(u->cmm_saved, in + kOffCmmSaved, 8);
}

// ---- Keys ----

void cim_account_dbkey(uint32_t key[2], uint32_t domain_id, uint32_t account_id)
{
    key[0] = account_id;
    key[1] = domain_id;
}

// Builds the fixed-size key of a name: the sum of both hashes, the name in lower case, a zero
// byte, the domain, then zeros. "Ann" in example.org puts "ann" at bytes 4 to 6 and the domain
// from byte 8. Only ASCII letters of the name are folded; the domain's bytes go in as given.
void cim_name_dbkey(uint32_t key[kCimNameKeyWords], const char* domain, const char* name)
{
    char lower[kUNameMax + 1] = {};
    strncpyn(lower, name, sizeof lower);
    for (char* c = lower; *c; c++)
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    char dom[kDomainMax + 1] = {};
    strncpyn(dom, domain, sizeof dom);
    uint8_t bytes[4 * kCimNameKeyWords] = {};
    be_put32(bytes, db_uhash_string(dom) + db_uhash_string(lower));
    size_t n = strlen(lower);
    memcpy(bytes + 4, lower, n);
    // The zero byte left between the two keeps name "ab" with domain "c" apart from name "a" with
    // domain "bc".
    memcpy(bytes + 4 + n + 1, dom, strlen(dom));
    for (int32_t i = 0; i < kCimNameKeyWords; i++) key[i] = be_get32(bytes + 4 * i);
}

// ---- Opening ----

bool cim_db_open(const char* folder)
{
    g_cim_accounts = db_init_dbh(folder, "cim_accounts", kCimDbVersion, key_account, visit_current,
                                 kCimAccountKeyWords, kCimCuStored, 0, 4, 64, 64);
    g_cim_names = db_init_dbh(folder, "cim_names", kCimDbVersion, key_name, visit_current, kCimNameKeyWords,
                              kCimNameRecord, 0, 4, 64, 64);
    // The access lists live in the block store; this handle lends them its
    // record size, key function and pools.
    g_cim_acl_dbh = db_init_dbh(nullptr, "cim_acl", kCimDbVersion, key_acl, visit_current, 2, 16, 0, 4, 64, 16);
    // If one of these stores fails, the ones already open are closed again and the server gets
    // false. A missing storage key below is only logged.
    if (g_cim_accounts == nullptr || g_cim_names == nullptr || g_cim_acl_dbh == nullptr ||
        !cim_block_store_open(&g_cim_acl_fss, folder, "cim_acl.fs", kAclBlock) || !cim_cl_open(folder)) {
        ttp_os_log("cim_db_error: the presence stores cannot be opened\n");
        cim_db_close();
        return false;
    }
    if (!cim_storage_key_load(folder))
        ttp_os_log("cim_db_error: no storage key in %s, messages with a data key are not stored\n", folder);
    g_cim_cuq = T_CimCuq{};
    return true;
}

// Frees the loaded users whatever their reference count, so no pointer from cim_db_select_user may
// be used afterwards. Dirty records are written and access lists released first, because both need
// the store handles that are deleted further down.
void cim_db_close()
{
    for (auto& [k, u] : g_loaded) {
        // Guests live only in memory, on their host's list.
        while (u->guests != nullptr) {
            T_CimCu* g = u->guests;
            // Unlinked before it is freed, since the link to the next guest lies inside the
            // record.
            u->guests = g->guests;
            cim_aclf_delete_all(g);
            free(g->cual);
            cim_guest_free(g);
        }
        if (u->dirty) write_record(u);
        tr_delete_transQ(&u->trq);
        if (u->acl_loaded) db_hh_delete(g_cim_acl_dbh, &u->acl);
        cim_aclf_delete_all(u);
        free(u->cual);
        sec_wipe(u, sizeof *u);
        delete u;
    }
    g_loaded.clear();
    // The users were deleted without cim_cuq_remove, so the queue's head and tail would point at
    // freed records.
    g_cim_cuq = T_CimCuq{};
    if (g_cim_accounts) db_delete_dbh(g_cim_accounts);
    if (g_cim_names) db_delete_dbh(g_cim_names);
    if (g_cim_acl_dbh) db_delete_dbh(g_cim_acl_dbh);
    g_cim_accounts = g_cim_names = g_cim_acl_dbh = nullptr;
    cim_block_store_close(&g_cim_acl_fss);
    cim_cl_close();
}

// ---- Records ----

T_CimCu* cim_db_select_user(uint32_t domain_id, uint32_t account_id)
{
    // An account has one object in memory, shared by its callers, so a change made through one
    // pointer is seen by the others. Pair each successful select with one cim_db_return_user.
    auto it = g_loaded.find(loaded_key(domain_id, account_id));
    if (it != g_loaded.end()) {
        it->second->refs++;
        return it->second;
    }
    if (g_cim_accounts == nullptr) return nullptr;
    uint32_t key[2];
    cim_account_dbkey(key, domain_id, account_id);
    T_Dbl* dbl = nullptr;
    uint8_t* data = db_search(g_cim_accounts, key, &dbl);
    if (data == nullptr) return nullptr;
    T_CimCu* u = new T_CimCu;
    cim_cu_load(u, data);
    // The store's buffer goes back as soon as the fields are copied out; the object keeps no
    // pointer into it.
    db_return_data(g_cim_accounts, dbl, true);
    tr_init_transQ(&u->trq);
    u->refs = 1;
    g_loaded[loaded_key(domain_id, account_id)] = u;
    return u;
}

// Gives back one reference. While others remain, only the count drops: 3 becomes 2. The last one
// writes a dirty record, drops the pushes and the connection, and frees the object, so the caller
// must not touch u afterwards. Guests are not counted and are left alone.
void cim_db_return_user(T_CimCu* u)
{
    if (u == nullptr || u->is_guest) return;
    if (u->refs != 1 && u->refs > 0) {
        u->refs--;
        return;
    }
    if (u->refs != 1) ttp_os_log("cim_db_error: return of user %d with refcount %d\n", u->tku.account_id, u->refs);
    if (u->dirty && !write_record(u)) ttp_os_log("cim_db_error: write of user %d fails\n", u->tku.account_id);
    if (u->trq.count != 0) {
        // Kept as the store has always done: the pushes are freed, not completed.
        ttp_os_log("cim_db_return_user %d frees %d queued pushes\n", u->tku.account_id, u->trq.count);
        tr_delete_transQ(&u->trq);
    }
    if (u->tc != nullptr) {
        ttp_os_log("cim_db_return_user %d still attached, disconnect\n", u->tku.account_id);
        // The connection must let go of the user before it is closed, because the record it points
        // to is freed below.
        com_ttp_set_tc_user(u->tc, nullptr);
        com_ttp_disconnect_tc(u->tc);
        u->tc = nullptr;
    }
    if (u->acl_loaded) cim_acl_unload(u);
    cim_aclf_delete_all(u);
    free(u->cual);
    // Must come before the wipe, which destroys the ids that make up the map key.
    g_loaded.erase(loaded_key(u->tkd.domain_id, u->tku.account_id));
    sec_wipe(u, sizeof *u);
    delete u;
}

// Without now, the change is only marked and reaches the file at the last return or at closing.
// With now, it is written at once; if that fails the mark stays, so a later return tries again.
void cim_db_update_user(T_CimCu* u, bool now)
{
    if (u == nullptr || u->is_guest) return;
    if (!now) {
        u->dirty = 1;
        return;
    }
    if (write_record(u)) {
        u->dirty = 0;
    } else {
        u->dirty = 1;
        ttp_os_log("cim_db_error: write of user %d fails\n", u->tku.account_id);
    }
}

// Inserts the account record, then its key, then the name records, and only then loads the user
// through cim_db_select_user. The object returned is therefore the shared one, holding a reference
// that the caller must give back; the local u serves only to produce the stored bytes.
T_CimCu* cim_db_create_user(const T_TkDomain* d, const T_TkUser* user)
{
    if (g_cim_accounts == nullptr) return nullptr;
    T_CimCu u{};
    u.tkd = *d;
    // The domain's key is cleared in the copy before the record is built; cim_cu_store does the
    // same for the user's.
    sec_wipe(u.tkd.key, sizeof u.tkd.key);
    u.tku = *user;
    u.ticket_reset = 0;
    memset(u.cmm, 2, sizeof u.cmm);
    uint8_t r[16];
    sec_random_16(r);
    memcpy(u.room_pin, r, 4);
    sec_wipe(r, sizeof r);
    db_hh_dbhfs_init(&u.acl_fs, user->account_id);
    char first[kUNameMax + 1] = "";
    if (user->name_count > 0) strncpyn(first, user->names[0].name, sizeof first);
    ttp_os_log("cim_db_create_user %s %s %d %d \n", fs8(first), fs8(d->name), d->domain_id, user->account_id);
    uint8_t rec[kCimCuStored];
    cim_cu_store(&u, rec);
    uint32_t key[2];
    cim_account_dbkey(key, d->domain_id, user->account_id);
    uint32_t off = db_insert_record(g_cim_accounts, rec);
    if (off == 0 || db_insert_key(g_cim_accounts, key, off) == nullptr) {
        ttp_os_log("cim_db_error: insert of account %d fails\n", user->account_id);
        return nullptr;
    }
    if (!cim_db_create_names(&u)) {
        ttp_os_log("cim_db_error:  name creation failed for account %d\n", user->account_id);
        return nullptr;
    }
    return cim_db_select_user(d->domain_id, user->account_id);
}

// May be repeated for the same account: a name it already owns is passed over. A disabled name is
// taken over, and a name owned by another account stays there and is only logged. The result is
// false only when an insert fails.
bool cim_db_create_names(T_CimCu* u)
{
    const int32_t n = u->tku.name_count < kTkMaxNames ? u->tku.name_count : kTkMaxNames;
    for (int32_t i = 0; i < n; i++) {
        uint8_t rec[kCimNameRecord] = {};
        // Layout: domain id at 0, account id at 4, the name's index at 8, the name at 9 and the
        // domain at 25. key_name reads the last two back.
        be_put32(rec, u->tkd.domain_id);
        be_put32(rec + 4, u->tku.account_id);
        rec[8] = static_cast<uint8_t>(i);
        memcpy(rec + 9, u->tku.names[i].name, strnlen(u->tku.names[i].name, kUNameMax));
        memcpy(rec + 25, u->tkd.name, strnlen(u->tkd.name, kDomainMax));
        uint32_t key[kCimNameKeyWords];
        cim_name_dbkey(key, u->tkd.name, u->tku.names[i].name);
        T_Dbl* dbl = nullptr;
        uint8_t* old = db_search(g_cim_names, key, &dbl);
        if (old != nullptr) {
            if (old[8] == kCimNameDisabled) {
                ttp_os_log("cim_db_create_names activate disabled name %s new account %d %d\n",
                           fs8(u->tku.names[i].name), u->tkd.domain_id, u->tku.account_id);
                db_update_record(g_cim_names, dbl, rec);
            } else if (be_get32(old) != u->tkd.domain_id || be_get32(old + 4) != u->tku.account_id) {
                ttp_os_log("sync_error create name account %d %s has account %d\n", u->tku.account_id,
                           fs8(u->tku.names[i].name), be_get32(old + 4));
            }
            db_return_data(g_cim_names, dbl, true);
            continue;
        }
        uint32_t off = db_insert_record(g_cim_names, rec);
        if (off == 0 || db_insert_key(g_cim_names, key, off) == nullptr) return false;
    }
    return true;
}

// Deletes by key without looking at the owner; the caller checks that first, as cim_db_delete_user
// does.
void cim_db_delete_name(const char* domain, const char* name)
{
    uint32_t key[kCimNameKeyWords];
    cim_name_dbkey(key, domain, name);
    db_delete_key_record(g_cim_names, key);
}

// Removes what is stored, not the object: u stays valid until its references are returned.
// Disabled names stay as well, because cim_db_select_name_acc does not report them.
void cim_db_delete_user(T_CimCu* u)
{
    const int32_t n = u->tku.name_count < kTkMaxNames ? u->tku.name_count : kTkMaxNames;
    for (int32_t i = 0; i < n; i++) {
        // Only the names this account holds; another account's name stays.
        uint32_t d = 0, a = 0;
        uint8_t idx = 0;
        if (cim_db_select_name_acc(u->tkd.name, u->tku.names[i].name, &d, &a, &idx) && a == u->tku.account_id &&
            d == u->tkd.domain_id)
            cim_db_delete_name(u->tkd.name, u->tku.names[i].name);
    }
    uint32_t key[2];
    cim_account_dbkey(key, u->tkd.domain_id, u->tku.account_id);
    db_delete_key_record(g_cim_accounts, key);
    if (u->cl_base != 0) com_fs_erase_id(&g_cim_cl_fss, u->tku.account_id, u->cl_base);
    u->cl_base = u->cl_end = u->cl_count = 0;
    // With the mark left on, the last return would try to write a record that is no longer there.
    u->dirty = 0;   // nothing left to write back
}

// The name record's owner; false when there is none.
static bool name_record(const char* domain, const char* name, uint32_t* domain_id, uint32_t* account_id,
                        uint8_t* index)
{
    // A disabled name counts as found here; its index then holds kCimNameDisabled, and the callers
    // decide what to make of it.
    if (g_cim_names == nullptr) return false;
    uint32_t key[kCimNameKeyWords];
    cim_name_dbkey(key, domain, name);
    T_Dbl* dbl = nullptr;
    uint8_t* rec = db_search(g_cim_names, key, &dbl);
    if (rec == nullptr) return false;
    *domain_id = be_get32(rec);
    *account_id = be_get32(rec + 4);
    *index = rec[8];
    db_return_data(g_cim_names, dbl, true);
    return true;
}

// Unlike cim_db_select_name_acc this does not turn away a disabled name. The user it returns
// carries a reference to give back.
T_CimCu* cim_db_select_name(const char* domain, const char* name)
{
    uint32_t d = 0, a = 0;
    uint8_t idx = 0;
    if (!name_record(domain, name, &d, &a, &idx)) return nullptr;
    return cim_db_select_user(d, a);
}

bool cim_db_select_name_acc(const char* domain, const char* name, uint32_t* domain_id, uint32_t* account_id,
                            uint8_t* index)
{
    return name_record(domain, name, domain_id, account_id, index) && *index != kCimNameDisabled;
}

void cim_account_delete(uint32_t domain_id, uint32_t account_id)
{
    // This reference keeps u alive through the logoff, which gives up another one; the last line
    // then lets the object go.
    T_CimCu* u = cim_db_select_user(domain_id, account_id);
    if (u == nullptr) {
        ttp_os_log("cim_account_delete not found %u %u\n", domain_id, account_id);
        return;
    }
    if (u->logged_on) cim_srv_cu_logoff(u);   // returns the logon's reference
    cim_db_delete_user(u);
    cim_db_return_user(u);
}

int32_t cim_db_loaded_count() { return static_cast<int32_t>(g_loaded.size()); }

// ---- Guests ----

T_CimCu* cim_guest_new()
{
    // Guests count against a fixed limit and are neither stored nor entered in g_loaded. A null
    // result means the limit is reached; an object obtained here must go back through
    // cim_guest_free to free its place.
    if (g_guests_used >= g_cim_guest_pool_max) return nullptr;
    g_guests_used++;
    T_CimCu* g = new T_CimCu{};
    g->is_guest = true;
    tr_init_transQ(&g->trq);
    return g;
}

// Does not take the guest off its host's list. The caller unlinks it first, or the host would keep
// a pointer to freed memory.
void cim_guest_free(T_CimCu* g)
{
    if (g == nullptr) return;
    tr_delete_transQ(&g->trq);
    sec_wipe(g, sizeof *g);
    delete g;
    g_guests_used--;
}

int32_t cim_guest_pool_used() { return g_guests_used; }

// ---- The logged-on queue ----

uint32_t cim_logon_count(uint32_t* guests)
{
    // Walks the queue and each user's guest list. Two users, one with three guests, give 5, with 3
    // in *guests.
    uint32_t users = 0, gs = 0;
    for (T_CimCu* u = g_cim_cuq.head; u != nullptr; u = u->next) {
        users++;
        for (T_CimCu* g = u->guests; g != nullptr; g = g->guests) gs++;
    }
    if (guests) *guests = gs;
    return users + gs;
}

void cim_cuq_insert(T_CimCu* u)
{
    if (u->is_guest) return;
    if (u->queued) {
        ttp_os_log("cim_cuq_error: user %d already queued\n", u->tku.account_id);
        return;
    }
    // The queue is kept in order of account id, then domain id. Account 7 in domain 1 passes 5/1
    // and stops at 7/2, so it goes between them.
    T_CimCu* at = g_cim_cuq.head;
    while (at != nullptr && (at->tku.account_id < u->tku.account_id ||
                             (at->tku.account_id == u->tku.account_id && at->tkd.domain_id < u->tkd.domain_id)))
        at = at->next;
    // Another object for the same account is refused, and its queued flag stays false.
    if (at != nullptr && at->tku.account_id == u->tku.account_id && at->tkd.domain_id == u->tkd.domain_id) {
        ttp_os_log("cim_cuq_enqueue account already queued %d %d\n", u->tku.account_id, u->tkd.domain_id);
        return;
    }
    u->next = at;
    // With no later entry, u follows the tail. In an empty queue that is null too, so u becomes
    // both head and tail.
    u->prev = at != nullptr ? at->prev : g_cim_cuq.tail;
    if (u->prev) u->prev->next = u;
    else g_cim_cuq.head = u;
    if (at) at->prev = u;
    else g_cim_cuq.tail = u;
    u->queued = true;
    g_cim_cuq.count++;
}

void cim_cuq_remove(T_CimCu* u)
{
    if (u->is_guest) return;
    if (!u->queued) {
        ttp_os_log("cim_cuq_error: user %d not queued\n", u->tku.account_id);
        return;
    }
    if (u->prev) u->prev->next = u->next;
    else g_cim_cuq.head = u->next;
    if (u->next) u->next->prev = u->prev;
    else g_cim_cuq.tail = u->prev;
    // Cleared links and flag let the same object be inserted again at the next logon.
    u->next = u->prev = nullptr;
    u->queued = false;
    g_cim_cuq.count--;
}

T_CimCu* cim_cuq_head() { return g_cim_cuq.head; }

// Reads the flag rather than walking the queue, so u must still be a live object. Guests give
// false, since cim_cuq_insert never takes them.
bool cim_cuq_find(const T_CimCu* u) { return u != nullptr && u->queued; }

// ---- Pushes ----

int32_t g_cim_tr_user_most = kCimTrUserMostDefault;

namespace {

// Whether the user may take one more transaction. A receiver that stops
// reading would otherwise keep every push made for it until its
// connection times out, and with them the pool that every user's live
// messages, calls and status pushes come from.
bool push_room(T_CimCu* u)
{
    if (u->tr_dead) return false;
    if (u->trq.count < static_cast<uint32_t>(g_cim_tr_user_most)) return true;
    // Refusals are logged at the first and at the last, not each time. With a limit of 4 and four
    // pushes held, the first refusal is logged and the fourth drops the connection. An answer from
    // the client, seen in cim_tr_complete, sets the count back to zero.
    if (u->tr_refused++ == 0)
        ttp_os_log("cim push queue of %d %d full (%d)\n", u->tkd.domain_id, u->tku.account_id, u->trq.count);
    if (u->tr_refused >= g_cim_tr_user_most) {
        ttp_os_log("cim push queue of %d %d stays full: connection dropped\n", u->tkd.domain_id,
                   u->tku.account_id);
        // Set before the disconnect, so a push attempted while the connection goes down is refused
        // at once.
        u->tr_dead = true;
        if (u->tc != nullptr) com_ttp_disconnect_tc(u->tc);
    }
    return false;
}

}  // namespace

T_Transaction* cim_tr_new(T_CimCu* u, T_TrComplete complete)
{
    // A null user skips the limit. Null comes back when the queue or the pool has no room, so
    // callers must test it. The transaction is on no queue yet: fill it, then pass it to
    // cim_tr_queue, or to cim_tr_free if it is not needed.
    if (u != nullptr && !push_room(u)) return nullptr;
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) return nullptr;
    tr->kind = kTr_Request;
    tr->state = 1;   // being filled
    tr->user_data = u;
    tr->complete = complete;
    return tr;
}

void cim_tr_queue(T_CimCu* u, T_Transaction* tr)
{
    // Queued before it is submitted, because the submit may complete it at once and completion
    // takes it off the queue. For the same reason the caller must not use tr after this call.
    tr->state = kTrs_Ready;
    tr_enqueue_tr(&u->trq, tr);
    cim_tr_submit_request(tr);
}

void cim_tr_submit_request(T_Transaction* tr)
{
    T_CimCu* u = static_cast<T_CimCu*>(tr->user_data);
    if (tr->state == kTrs_Free) {
        ttp_os_log("cim_tr_error:  cim_tr_submit_request on free tr\n");
        if (u) tr_dequeue_tr(&u->trq, tr);
        return;
    }
    // A user without a connection is treated like a busy one: the push waits in the queue until
    // cim_tr_submit_transq tries again. Any result other than sent or not-now completes it without
    // an answer, which frees tr.
    int32_t r = u != nullptr && u->tc != nullptr
                    ? com_ttp_connected_request(u->tc, 0, tr, tr->message, tr->message_length)
                    : kComTtp_NotNow;
    if (r == kComTtp_Sent) tr->state = kTrs_Sent;
    else if (r == kComTtp_NotNow) tr->state = kTrs_Waiting;
    else cim_tr_complete(tr, nullptr, kTrStatus_NoAnswer, false);
}

void cim_tr_complete(T_Transaction* tr, const uint8_t* reply, int32_t length, bool resubmit)
{
    if (tr->state == kTrs_Free) {
        ttp_os_log("cim_tr_error:  cim_tr_complete on free tr\n");
        return;
    }
    T_CimCu* u = static_cast<T_CimCu*>(tr->user_data);
    tr->state = kTrs_Completed;
    // Taken off the queue before the callback runs, so the callback sees the queue without it. The
    // message can still be read there, as tr is deleted only afterwards.
    if (u == nullptr || !tr_dequeue_tr(&u->trq, tr)) ttp_os_log("cim_tr_error:  cim_tr_complete not on queue\n");
    if (tr->complete) tr->complete(tr, reply, length);
    tr->state = kTrs_Free;
    tr_delete_tr(tr);
    // The submit and abort paths pass false, so a completion inside a walk of the queue does not
    // start another walk.
    if (resubmit && u != nullptr) {
        u->tr_refused = 0;   // the client answered: its queue moves
        cim_tr_submit_transq(u);
    }
}

void cim_tr_abort_transq(T_CimCu* u)
{
    // The number is taken once, before the loop, so callbacks that queue new pushes cannot keep it
    // running.
    for (uint32_t n = u->trq.count; n > 0 && u->trq.head != nullptr; n--)
        cim_tr_complete(u->trq.head, nullptr, kTrStatus_NoAnswer, false);
}

void cim_tr_reset_transq(T_CimCu* u)
{
    // Marks pushes that were sent but not answered as waiting again, in their old order. Nothing
    // is sent here; the next cim_tr_submit_transq does that.
    for (T_Transaction* tr = u->trq.head; tr != nullptr; tr = tr->next)
        if (tr->state == kTrs_Sent) tr->state = kTrs_Waiting;
}

void cim_tr_submit_transq(T_CimCu* u)
{
    T_Transaction* tr = u->trq.head;
    while (tr != nullptr) {
        // Read before the submit, which may complete and free tr.
        T_Transaction* next = tr->next;
        if (tr->kind == kTr_Request && (tr->state == kTrs_Waiting || tr->state == kTrs_Ready)) {
            cim_tr_submit_request(tr);
        }
        tr = next;
    }
}

bool cim_tr_on_queue(const T_CimCu* u, const T_Transaction* tr)
{
    // Compares addresses and never reads through tr, so it can be asked about a transaction that
    // may already be gone.
    for (T_Transaction* x = u->trq.head; x != nullptr; x = x->next)
        if (x == tr) return true;
    return false;
}

// For a transaction that was never queued: it neither dequeues nor calls the completion callback.
// The message is wiped before the block returns to the pool.
void cim_tr_free(T_Transaction* tr)
{
    sec_wipe(tr->message, sizeof tr->message);
    tr->state = kTrs_Free;
    tr_delete_tr(tr);
}

int32_t cim_push_reply_code(const uint8_t* reply, int32_t length)
{
    // A missing or too short reply gives -1. An error statement gives its flag, for example 12 for
    // flag 12, and another type of statement gives 0.
    if (reply == nullptr || length < kStHeader) return -1;
    T_ComSt st{};
    com_unpack_com_st(reply, reply + length, &st);
    return st.type == kSt_Error ? st.flag : 0;
}
