// Access lists, contact modes and PINs. Every user has one chain in the
// access-list block store holding the words other users set about it
// (record: owner account id with the owner's name index in its top three
// bits, owner domain id, word, time; the first two words are the key), so
// every decision about a user is at hand while it is logged on. Follower
// records let a user who called or wrote someone in the last hour through
// when that someone answers. Requests 25, 48, 50, 51 and 52. Main thread.
#include <cstring>

#include "core/cim/cim_bodies.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/uname.h"
#include "servers/cim/cim_srv.h"

// One follower record in the list a user owns through aclf. index is the list owner's name index,
// while the domain and account ids name the other user; the three together are the key, held once
// in a list. Records are made by cim_aclf_insert and freed on expiry, by cim_aclf_delete_aclf or
// by cim_aclf_delete_all.
struct T_CimAclf {
    T_CimAclf* next;
    int32_t index;
    uint32_t domain_id;
    uint32_t account_id;
    uint32_t time;
    uint32_t control;
};

namespace {

constexpr uint32_t kAclRecord = 16;
constexpr uint32_t kAclfSeconds = 3600;
constexpr uint32_t kAclLoadThreshold = 16;
// The bits are what a new call or message sets in a follower record, the masks what it overwrites;
// bits outside the mask stay from before.
constexpr uint32_t kConnectBits = 0x80000249u, kConnectMask = 0x803F0FFFu;
constexpr uint32_t kMessageBits = 0x80000000u, kMessageMask = 0x803F0000u;
constexpr uint8_t kAclUnknown = 15, kAclBadIndex = 16;

void acl_dbkey(uint32_t key[2], uint32_t owner_account, int32_t index, uint32_t owner_domain)
{
    // Index 2 and account 5 give 0x40000005. The account id must stay below 2^29, or it runs into
    // the index bits.
    key[0] = owner_account | (static_cast<uint32_t>(index & 7) << 29);
    key[1] = owner_domain;
}

void acl_record(uint8_t rec[kAclRecord], const uint32_t key[2], uint32_t word)
{
    be_put32(rec, key[0]);
    be_put32(rec + 4, key[1]);
    be_put32(rec + 8, word);
    be_put32(rec + 12, com_local_time());
}

// The owner's word about the subject for a decision: a live follower
// record first, then the subject's list.
uint32_t owner_word(T_CimCu* owner, int32_t index, const T_CimCu* subject)
{
    uint32_t w = 0;
    // A follower record hides the stored word even when the two differ, which is why
    // cim_acl_set_account deletes it.
    if (cim_aclf_get_control(owner, index, subject, &w)) return w;
    return cim_acl_select(owner, index, subject);
}

// A mode byte holds the call mode in bits 0 and 1 and the message mode in bits 4 and 5: 0x21 reads
// as call 1, message 2.
int32_t call_mode(const T_CimCu* u, int32_t b) { return u->cmm[com_inamea(b)] & 3; }
int32_t message_mode(const T_CimCu* u, int32_t b) { return (u->cmm[com_inamea(b)] >> 4) & 3; }

void save_fs(T_CimCu* u)
{
    // The loaded list keeps its own copy of the chain's state in acl.fs. This carries it into
    // acl_fs, which the next load and the deferred writes start from.
    u->acl_fs = u->acl.fs;
    cim_db_update_user(u, true);
}

}  // namespace

void cim_acl_load(T_CimCu* u)
{
    if (u->is_guest || u->acl_loaded || g_cim_acl_dbh == nullptr) return;
    if (db_hh_new(g_cim_acl_dbh, &u->acl, &u->acl_fs, &g_cim_acl_fss, kAclLoadThreshold)) {
        u->acl_loaded = true;
        u->acl_fs = u->acl.fs;
    } else {
        // acl_loaded stays false, so selects for this user give 0 and new words are appended as if
        // it were logged off.
        ttp_os_log("acl_error: load of %d fails\n", u->tku.account_id);
    }
}

void cim_acl_unload(T_CimCu* u)
{
    if (u->is_guest || !u->acl_loaded) return;
    db_hh_delete(g_cim_acl_dbh, &u->acl);
    u->acl_loaded = false;
}

// The record lies in the subject's chain under the owner's key. A result of 0 means no word, and
// also stands for a guest on either side or a subject whose list is not loaded.
uint32_t cim_acl_select(T_CimCu* owner, int32_t index, const T_CimCu* subject)
{
    if (owner->is_guest || subject->is_guest || !subject->acl_loaded) return 0;
    uint32_t key[2];
    acl_dbkey(key, owner->tku.account_id, index, owner->tkd.domain_id);
    T_Dbl* dbl = nullptr;
    T_CimCu* s = const_cast<T_CimCu*>(subject);
    uint8_t* rec = db_hh_search(g_cim_acl_dbh, &s->acl, key, &dbl);
    if (rec == nullptr) return 0;
    uint32_t w = be_get32(rec + 8);
    // The word is copied out first, because rec points into data that is handed back here.
    db_hh_return_data(g_cim_acl_dbh, &s->acl, dbl, false);
    return w;
}

void cim_acl_set_account(T_CimCu* owner, int32_t index, uint32_t domain_id, uint32_t account_id, uint32_t word)
{
    T_CimCu* s = cim_db_select_user(domain_id, account_id);
    if (s == nullptr) {
        ttp_os_log("acl_error: cim_acl_set_account from %d %d not found\n", owner->tku.account_id, account_id);
        return;
    }
    // Dropped first, or a follower record up to an hour old would go on answering in place of the
    // new word.
    cim_aclf_delete_aclf(owner, index, domain_id, account_id);
    uint32_t key[2];
    acl_dbkey(key, owner->tku.account_id, index, owner->tkd.domain_id);
    uint8_t rec[kAclRecord];
    acl_record(rec, key, word);
    if (s->acl_loaded) {
        T_Dbl* dbl = nullptr;
        uint8_t* old = db_hh_search(g_cim_acl_dbh, &s->acl, key, &dbl);
        if (old != nullptr) {
            // A word of 0 means removal. The record is handed back before its key is deleted, so
            // the deletion does not run while dbl is held.
            if (word != 0) db_hh_update_record(g_cim_acl_dbh, &s->acl, dbl, rec);
            db_hh_return_data(g_cim_acl_dbh, &s->acl, dbl, false);
            if (word == 0) db_hh_delete_key_record(g_cim_acl_dbh, &s->acl, key);
        } else if (word != 0) {
            uint32_t off = db_hh_insert_record(g_cim_acl_dbh, &s->acl, rec);
            if (off == 0 || db_hh_insert_key(g_cim_acl_dbh, &s->acl, key, off) == nullptr)
                ttp_os_log("hh_error: acl key of %d for %d not inserted\n", owner->tku.account_id, account_id);
        }
        save_fs(s);
    } else {
        // Appended to the chain; the index made at the subject's next logon finds it.
        uint32_t off = com_fs_write(&g_cim_acl_fss, s->acl_fs.chain_id, s->acl_fs.end, rec, kAclRecord);
        // An offset of 0 means the write failed, and the chain's ends are then left as they were.
        if (off == 0) {
            ttp_os_log("acl_error: deferred set for %d fails\n", account_id);
        } else {
            // An empty chain has first at 0; the record just written becomes its start as well as
            // its end.
            if (s->acl_fs.first == 0) s->acl_fs.first = off;
            s->acl_fs.end = off;
            s->acl_fs.live++;
            cim_db_update_user(s, false);
        }
    }
    cim_db_return_user(s);
}

// ---- Follower records ----

void cim_aclf_insert(T_CimCu* u, int32_t index, const T_CimCu* other, uint32_t bits, uint32_t mask)
{
    // Looks for the key first, so repeated calls refresh one record and the list does not grow
    // with them.
    T_CimAclf* f = u->aclf;
    while (f != nullptr && !(f->index == index && f->domain_id == other->tkd.domain_id &&
                             f->account_id == other->tku.account_id))
        f = f->next;
    if (f == nullptr) {
        f = new T_CimAclf{u->aclf, index, other->tkd.domain_id, other->tku.account_id, 0, 0};
        u->aclf = f;
    }
    // Each call or message starts the hour anew.
    f->time = com_local_time();
    // After a call control is 0x80000249. A message then sets 0x80000000 and keeps 0x249 from
    // outside its mask, so the result is 0x80000249 again.
    f->control = (bits & mask) | (f->control & ~mask);
}

bool cim_aclf_get_control(T_CimCu* owner, int32_t index, const T_CimCu* subject, uint32_t* word)
{
    const uint32_t now = com_local_time();
    // at holds the address of the pointer to the current record, so the first record and later
    // ones are unlinked alike. Expired records are freed on the way, up to the match.
    for (T_CimAclf** at = &owner->aclf; *at != nullptr;) {
        T_CimAclf* f = *at;
        // An age of exactly 3600 still counts. The subtraction is unsigned, so a record dated one
        // second after now gives 0xFFFFFFFF and expires.
        if (now - f->time > kAclfSeconds) {
            *at = f->next;
            delete f;
            continue;
        }
        if (f->index == index && f->domain_id == subject->tkd.domain_id && f->account_id == subject->tku.account_id) {
            *word = f->control;
            return true;
        }
        at = &f->next;
    }
    return false;
}

void cim_aclf_delete_aclf(T_CimCu* u, int32_t index, uint32_t domain_id, uint32_t account_id)
{
    // A key occurs once at most, so the walk ends at the first match.
    for (T_CimAclf** at = &u->aclf; *at != nullptr; at = &(*at)->next) {
        T_CimAclf* f = *at;
        if (f->index == index && f->domain_id == domain_id && f->account_id == account_id) {
            *at = f->next;
            delete f;
            return;
        }
    }
}

void cim_aclf_delete_all(T_CimCu* u)
{
    while (u->aclf != nullptr) {
        T_CimAclf* f = u->aclf;
        // The head moves on before the record is freed, as next cannot be read afterwards.
        u->aclf = f->next;
        delete f;
    }
}

// ---- Decisions ----

int32_t cim_acl_connect(T_CimCu* caller, int32_t a, T_CimCu* callee, int32_t b)
{
    // The record goes on the caller's own list under index a, whatever the decision, so a refused
    // call leaves one too. It is consulted when the callee calls back.
    cim_aclf_insert(caller, a, callee, kConnectBits, kConnectMask);
    return acl_connect_result(owner_word(callee, b, caller), call_mode(callee, b));
}

int32_t cim_acl_message(T_CimCu* sender, int32_t a, T_CimCu* recipient, int32_t b)
{
    // Works as for a call, but the mask spares the low bits a call has set.
    cim_aclf_insert(sender, a, recipient, kMessageBits, kMessageMask);
    return acl_message_result(owner_word(recipient, b, sender), message_mode(recipient, b));
}

void cim_acl_response_query(T_CimCu* querier, T_CimCu* target, int32_t b, int32_t* call, int32_t* message)
{
    // Makes no follower record, so a query opens no way back for the target. One word serves both
    // answers.
    const uint32_t w = owner_word(target, b, querier);
    *call = acl_connect_result(w, call_mode(target, b));
    *message = acl_message_result(w, message_mode(target, b));
}

// A guess held back by the guard is answered as a wrong PIN without being
// compared; only a guess that is compared counts for or against the pair.
bool cim_pin_valid(const T_CimCu* sender, const T_CimCu* target, int32_t b, const uint8_t pin[4])
{
    const bool guests = sender->is_guest || target->is_guest;
    const int32_t i = com_inamea(b);
    // With a guest on either side no PIN is needed just when the account ids are equal; otherwise
    // the target's mode for this name decides.
    if (guests ? sender->tku.account_id == target->tku.account_id : (target->cmm[i] & kCmmNoPinBit) != 0)
        return true;   // no PIN needed
    if (!cim_pin_guess_allowed(sender, target)) return false;
    // The room PIN is accepted for each of the target's names. The name's own PIN is tried only
    // when neither side is a guest.
    const bool ok =
        memcmp(pin, target->room_pin, 4) == 0 || (!guests && memcmp(pin, target->tku.names[i].pin, 4) == 0);
    cim_pin_guess_result(sender, target, ok);
    if (!ok) ttp_os_log("cim_pin_valid invalid pin for %d index %d\n", target->tku.account_id, b);
    return ok;
}

// ---- Contact modes ----

void cim_cmm_apply(T_CimCu* u, uint8_t flag, const uint8_t* modes, int32_t n)
{
    if (flag == 1) {
        for (int32_t i = 0; i < n && i < 8; i++) {
            if (modes[i] & kCmmTemp) {
                // Saves the lasting mode once. A second temporary mode finds the mark already set
                // and leaves the saved one, so the restore goes back to the lasting mode and not
                // to the first temporary one.
                if (!(u->cmm_saved[i] & kCmmTemp)) u->cmm_saved[i] = static_cast<uint8_t>(u->cmm[i] | kCmmTemp);
                u->cmm[i] = static_cast<uint8_t>(modes[i] & ~kCmmTemp);
            } else {
                u->cmm[i] = modes[i];
                // A lasting mode clears the saved one, or the next restore would undo it.
                u->cmm_saved[i] = 0;
            }
        }
        return;
    }
    // Read before the loop, which overwrites cmm[0]. The first name's bit is then put on each mode
    // that is set.
    const bool open = (u->cmm[0] & kCmmNoPinBit) != 0;
    for (int32_t i = 0; i < n && i < 8; i++) u->cmm[i] = static_cast<uint8_t>(modes[i] | (open ? kCmmNoPinBit : 0));
}

// Every saved mode that carries the mark comes back and loses the mark, so
// a temporary mode never outlives the logon that set it.
void cim_cmm_restore(T_CimCu* u)
{
    for (int32_t i = 0; i < 8; i++) {
        // The mark tells a saved mode of 0 from nothing saved.
        if (!(u->cmm_saved[i] & kCmmTemp)) continue;
        u->cmm[i] = static_cast<uint8_t>(u->cmm_saved[i] & ~kCmmTemp);
        u->cmm_saved[i] = 0;
    }
}

// ---- Requests ----

void cim_srv_proc_cds_pin(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt*, const uint8_t* body,
                          const uint8_t* end)
{
    // Answered before the body is read, so a body that is too short gets the same Ok and changes
    // nothing.
    com_send_error(tc, msg, kCimS_Ok);
    uint8_t pin[4];
    if (com_unpack_mem(body, end, pin, 4) > end) return;
    memcpy(u->room_pin, pin, 4);
    cim_db_update_user(u, false);
    ttp_os_log("cim_srv_proc_cds_pin %d room pin set\n", u->tku.account_id);
}

void cim_srv_proc_acl_set_user(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt*, const uint8_t* body,
                               const uint8_t* end)
{
    com_send_error(tc, msg, kCimS_Ok);
    const uint8_t* p = body;
    for (;;) {
        uint32_t d = 0, a = 0, word = 0;
        uint8_t index = 0;
        const uint8_t* next = cim_srv_unpack_acl_set(p, end, &d, &a, &word, &index);
        if (next > end) break;
        // The key has three bits for the index; 8 would be masked to 0 and land on another name.
        if (index < 8) cim_acl_set_account(u, index, d, a, word);
        else ttp_os_log("acl_error: name index %d from %d\n", index, u->tku.account_id);
        p = next;
    }
}

void cim_srv_proc_acl_query(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt*, const uint8_t* body,
                            const uint8_t* end)
{
    static uint8_t out[kCimReplyBuffer];
    uint8_t* r = out;
    // Leaves room for the statement header and 4 bytes more.
    uint8_t* lim = out + sizeof out - kStHeader - 4;
    const uint8_t* p = body;
    for (;;) {
        uint32_t d = 0, a = 0;
        uint8_t pin[4], index = 0;
        const uint8_t* next = cim_srv_unpack_acl_query(p, end, &d, &a, pin, &index);
        if (next > end) break;
        p = next;
        uint8_t call = 0, message = 0;
        T_CimCu* t = cim_db_select_user(d, a);
        // A disabled user is answered like an unknown one. The order matters: index is checked
        // against the target's names before cim_pin_valid uses it to reach a PIN.
        if (t == nullptr || t->disabled) {
            call = message = kAclUnknown;
        } else if (index >= t->tku.name_count) {
            call = message = kAclBadIndex;
        } else if (!cim_pin_valid(u, t, index, pin)) {
            call = message = kAcl_BadPin;
        } else {
            int32_t c = 0, m = 0;
            cim_acl_response_query(u, t, index, &c, &m);
            // The querier learns accept or blocked for calls, and 2 or 0 for messages; finer
            // results are folded into these.
            call = c == kAcl_Blocked ? kAcl_Blocked : kAcl_Accept;
            message = m == 2 ? 2 : 0;
        }
        cim_db_return_user(t);
        uint8_t* x = cim_srv_pack_acl_response(r, lim, d, a, index, call, message);
        // An entry that does not fit is dropped along with the rest of the queries, and what is
        // packed so far is sent.
        if (x > lim) break;
        r = x;
    }
    cim_reply_statement(tc, msg, kCim_AclAnswer, out, static_cast<uint32_t>(r - out));
}

void cim_srv_proc_acl_set_cmm(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt* st, const uint8_t* body,
                              const uint8_t* end)
{
    com_send_error(tc, msg, kCimS_Ok);
    uint8_t modes[8] = {};
    // n starts at the size of modes and is passed by address; modes from n upward are left as they
    // are by cim_cmm_apply.
    int32_t n = 8;
    if (cim_unpack_cmm(body, end, modes, &n) > end) return;
    cim_cmm_apply(u, st->flag, modes, n);
    cim_db_update_user(u, false);
}

void cim_srv_proc_uls_query(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu*, const T_ComSt*, const uint8_t* body,
                            const uint8_t* end)
{
    static uint8_t out[kCimReplyBuffer];
    uint8_t* r = out;
    uint8_t* lim = out + sizeof out - kStHeader - 4;
    const uint8_t* p = body;
    for (;;) {
        char domain[32];
        T_UName name{};
        const uint8_t* next = cim_srv_unpack_uls_query(p, end, domain, &name);
        // next equal to p would mean no progress and an endless loop.
        if (next > end || next == p) break;
        p = next;
        // One byte longer than the name and zeroed, so a name that fills all kUNameMax bytes still
        // ends in a zero.
        char text[kUNameMax + 1] = {};
        memcpy(text, name.name, kUNameMax);
        uint32_t d = 0, a = 0;
        uint8_t index = 0;
        // Zeros all three, whatever the lookup left in them. A disabled user gets the same zeros,
        // and an entry is packed either way, so the answers follow the order of the questions.
        if (!cim_db_select_name_acc(domain, text, &d, &a, &index)) d = a = index = 0;
        if (d != 0) {
            T_CimCu* t = cim_db_select_user(d, a);
            if (t == nullptr || t->disabled) d = a = index = 0;
            cim_db_return_user(t);
        }
        uint8_t* x = cim_srv_pack_uls_reply(r, lim, d, a, index);
        if (x > lim) break;
        r = x;
    }
    cim_reply_statement(tc, msg, kCim_UlsReply, out, static_cast<uint32_t>(r - out));
}
