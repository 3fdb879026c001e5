// Ticket kinds and sealed requests (see tkt_kinds.h). The key chain of a
// logon: the TGT request proves P and carries S enciphered under K; the TGT
// gives the client its user key Ku under S; a service-ticket request proves
// Ku; the service ticket gives Kc under S; the logon to a service presents
// the held sections and {time, S} under Kc.
#include "core/tkt_kinds.h"

#include <cstring>

#include "core/core_settings.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace {

// Builds whole tickets and sealed requests out of sections, and checks tickets that were
// presented. The composers pass one write pointer through their sections in order and report
// overflow by returning an end past lim. The order is part of the format: tkt_decode_ticket takes
// the domain key from the domain section and the user key from the user section, and needs each
// before it can open what follows. Sections whose key the sender lacks are copied as they were
// kept. tkt_ut1_from_ut reduces a held ticket to what tkt_encode_user_ticket1 sends to a peer.
constexpr int32_t kSkewMax = 180;          // seconds either way
constexpr uint32_t kTopIds = 0xFFFFFFF0u;  // the sixteen highest ids pass the limit check

uint8_t* copy_section(uint8_t* p, uint8_t* lim, uint8_t type, const T_ComSt& h, const uint8_t* body)
{
    p = tkt_pack_tkha(p, lim, type, h.flag, h.length);
    return com_pack_mem(p, lim, body, h.length);
}

uint8_t* authority_section(uint8_t* p, uint8_t* lim, const T_TkAuthority* a)
{
    return tkt_section(p, lim, kTk_Authority, [&](uint8_t* b, uint8_t* l) { return tkt_pack_authority(b, l, a); });
}

uint8_t* session_section(uint8_t* p, uint8_t* lim, const T_TkSession* s, const uint8_t* key)
{
    return tkt_section(p, lim, kTk_Session, [&](uint8_t* b, uint8_t* l) { return tkt_encode_session(b, l, s, key); });
}

}  // namespace

// Seals the domain once, so that later tickets can copy the section without the authority key. On
// 0 neither rec nor hdr has changed but body may have been written, so info is not usable after a
// failure.
int32_t tkt_make_domain_info(T_TkDomainInfo* info, const T_TkDomain* d, const uint8_t authority_key[16])
{
    uint8_t* lim = info->body + sizeof info->body;
    uint8_t* end = tkt_encode_domain(info->body, lim, d, authority_key);
    if (end > lim) return 0;
    info->rec = *d;
    info->hdr = T_ComSt{kTk_Domain, 0, static_cast<uint16_t>(end - info->body)};
    return 1;
}

// TGT request: 9 names in clear; 6 {time, E} under P, where E is S
// enciphered under K in the caller's session record; 11 the machine
// identifier and hardware hash under E.
uint8_t* tkt_encode_get_TGT(uint8_t* p, uint8_t* lim, const char* domain, const T_TkUser* user,
                            T_TkSession* session, const uint8_t k[16], const uint8_t pk[16],
                            const uint8_t hw_hash[8])
{
    // Turns S into E in place, in the caller's record. It must come before the sections below: one
    // carries E under P, another is sealed with E. A second call on the same record would encipher
    // E again.
    sec_encrypt(session->key, 16, k);
    p = tkt_section(p, lim, kTk_NamesClear,
                    [&](uint8_t* b, uint8_t* l) { return tkt_encode_ud_clear(b, l, domain, &user->names[0]); });
    p = tkt_section(p, lim, kTk_TgtSession,
                    [&](uint8_t* b, uint8_t* l) { return tkt_encode_session(b, l, session, pk); });
    p = tkt_section(p, lim, kTk_MachineId, [&](uint8_t* b, uint8_t* l) {
        return tkt_encode_machineID(b, l, user->id, hw_hash, session->key);
    });
    return p;
}

// One ticket serves two readers. The service opens the first four sections as a chain: authority
// key, domain key dk, then user and e-mail. The client holds s, keeps those sections sealed and
// reads the last three.
uint8_t* tkt_encode_tgt(uint8_t* p, uint8_t* lim, const T_TkAuthority* a, const T_TkDomainInfo* d,
                        const char* email, const T_TkUser* user, const T_TkUser* client_user,
                        const uint8_t s[16])
{
    const uint8_t* dk = d->rec.key;
    p = authority_section(p, lim, a);
    p = copy_section(p, lim, kTk_Domain, d->hdr, d->body);
    p = tkt_section(p, lim, kTk_User, [&](uint8_t* b, uint8_t* l) { return tkt_encode_user(b, l, user, dk, -1); });
    p = tkt_section(p, lim, kTk_Email, [&](uint8_t* b, uint8_t* l) { return tkt_encode_email(b, l, email, dk); });
    p = tkt_section(p, lim, kTk_DomainValues,
                    [&](uint8_t* b, uint8_t* l) { return tkt_encode_domainp(b, l, &d->rec, s); });
    // The client seals its session section with the key from this record, and the service opens it
    // with the key in the user section above, so client_user and user must carry the same key.
    p = tkt_section(p, lim, kTk_ClientUser,
                    [&](uint8_t* b, uint8_t* l) { return tkt_encode_user(b, l, client_user, s, -1); });
    p = tkt_section(p, lim, kTk_ClientEmail, [&](uint8_t* b, uint8_t* l) { return tkt_encode_email(b, l, email, s); });
    return p;
}

uint8_t* tkt_encode_user_ticket(uint8_t* p, uint8_t* lim, const T_Ticket* held, const T_TkSession* session,
                                const T_TkGuest* guest)
{
    const uint8_t* uk = held->user.key;
    p = copy_section(p, lim, kTk_Authority, held->auth_hdr, held->auth_body);
    p = copy_section(p, lim, kTk_Domain, held->domain_hdr, held->domain_body);
    p = copy_section(p, lim, kTk_User, held->user_hdr, held->user_body);
    // Length 0 means that the held ticket has no e-mail section; none is sent then, not even an
    // empty one.
    if (held->email_hdr.length) p = copy_section(p, lim, kTk_Email, held->email_hdr, held->email_body);
    p = session_section(p, lim, session, uk);
    if (guest != nullptr)
        p = tkt_section(p, lim, kTk_GuestName, [&](uint8_t* b, uint8_t* l) { return tkt_encode_tkg(b, l, guest, uk); });
    return p;
}

uint8_t* tkt_encode_svt(uint8_t* p, uint8_t* lim, const T_TkAuthority* a, const T_TkDomainInfo* d,
                        const T_TkUser* user, const T_Svcl* svcl, const T_TkKeyList* keys,
                        const uint8_t s[16])
{
    p = authority_section(p, lim, a);
    p = copy_section(p, lim, kTk_Domain, d->hdr, d->body);
    p = tkt_section(p, lim, kTk_User,
                    [&](uint8_t* b, uint8_t* l) { return tkt_encode_user(b, l, user, d->rec.key, -1); });
    // The same user->key travels twice: under the domain key for the service, and here under s for
    // the client. tkt_decode_ukey puts it over the key in the client's user record, ready for the
    // next session section.
    p = tkt_section(p, lim, kTk_ServiceUserKey, [&](uint8_t* b, uint8_t* l) { return tkt_encode_ukey(b, l, user, s); });
    p = tkt_section(p, lim, kTk_ServiceClass, [&](uint8_t* b, uint8_t* l) { return com_pack_svcl(b, l, svcl); });
    if (keys != nullptr)
        p = tkt_section(p, lim, kTk_KeyList, [&](uint8_t* b, uint8_t* l) { return tkt_encode_tkl(b, l, keys, s); });
    return p;
}

// Fills a held service ticket directly in memory, with the user key copied in clear instead of
// sent under a session key. Fields not set here keep their contents, among them email_hdr and
// join_hdr, whose lengths decide whether those sections are sent later, so t must arrive cleared.
int32_t tkt_encode_svt_ut(T_Ticket* t, const T_TkAuthority* a, const T_TkDomainInfo* d, const T_TkUser* user,
                          const T_Svcl* svcl)
{
    uint8_t* alim = t->auth_body + sizeof t->auth_body;
    uint8_t* aend = tkt_pack_authority(t->auth_body, alim, a);
    uint8_t* ulim = t->user_body + sizeof t->user_body;
    uint8_t* uend = tkt_encode_user(t->user_body, ulim, user, d->rec.key, -1);
    // Tested before any header is set, so that a header describes a body that fits. The bodies may
    // already have been written when 0 is returned.
    if (aend > alim || uend > ulim) return 0;
    t->auth_hdr = T_ComSt{kTk_Authority, 0, static_cast<uint16_t>(aend - t->auth_body)};
    t->auth_id = a->id;
    memcpy(t->auth_name, a->name, sizeof t->auth_name);
    t->domain_hdr = d->hdr;
    memcpy(t->domain_body, d->body, sizeof t->domain_body);
    t->user_hdr = T_ComSt{kTk_User, 0, static_cast<uint16_t>(uend - t->user_body)};
    t->user.issue = user->issue;
    t->user.expiry = user->expiry;
    memcpy(t->user.key, user->key, 16);
    t->svcl = *svcl;
    return 1;
}

// The domain is sealed afresh under peer_key, so no stored section is copied here. The peer opens
// peer_key, d->key, user->key in turn; the requester gets user->key from the last section.
uint8_t* tkt_encode_uu_tkt(uint8_t* p, uint8_t* lim, const T_TkAuthority* a, const T_TkDomain* d,
                           const uint8_t peer_key[16], const T_TkUser* user, int32_t name_index,
                           const T_TtpEp* room, const uint8_t requester_key[16])
{
    p = authority_section(p, lim, a);
    p = tkt_section(p, lim, kTk_Domain, [&](uint8_t* b, uint8_t* l) { return tkt_encode_domain(b, l, d, peer_key); });
    p = tkt_section(p, lim, kTk_User,
                    [&](uint8_t* b, uint8_t* l) { return tkt_encode_user(b, l, user, d->key, name_index); });
    if (room != nullptr)
        p = tkt_section(p, lim, kTk_Join, [&](uint8_t* b, uint8_t* l) { return tkt_encode_join_tkt(b, l, room, d->key); });
    p = tkt_section(p, lim, kTk_ServiceUserKey,
                    [&](uint8_t* b, uint8_t* l) { return tkt_encode_ukey(b, l, user, requester_key); });
    return p;
}

int32_t tkt_ut1_from_ut(T_Ut1* u, const T_Ticket* t)
{
    // A user body over 80 bytes is refused, because a cut sealed body could not be opened. The
    // test precedes the memset, so u is unchanged on 0.
    if (t->user_hdr.length > sizeof u->user_body) return 0;
    memset(u, 0, sizeof *u);
    u->auth_hdr = t->auth_hdr;
    memcpy(u->auth_body, t->auth_body, sizeof u->auth_body);
    u->domain_hdr = t->domain_hdr;
    memcpy(u->domain_body, t->domain_body, sizeof u->domain_body);
    u->user_hdr = t->user_hdr;
    u->held = t->held;
    memcpy(u->user_body, t->user_body, t->user_hdr.length);
    u->join_hdr = t->join_hdr;
    memcpy(u->join_body, t->join_body, sizeof u->join_body);
    u->expiry = t->user.expiry;
    u->name = t->user.names[0];
    // Must follow the copy of the name, which would overwrite the guest's calling code.
    if (t->user.flags & kTkUidGuest) com_set_guest_pin(u->name.pin, t->user.account_id);
    memcpy(u->user_key, t->user.key, 16);
    return 1;
}

uint8_t* tkt_encode_user_ticket1(uint8_t* p, uint8_t* lim, const T_Ut1* u, const T_TkSession* session)
{
    p = copy_section(p, lim, kTk_Authority, u->auth_hdr, u->auth_body);
    p = copy_section(p, lim, kTk_Domain, u->domain_hdr, u->domain_body);
    p = copy_section(p, lim, kTk_User, u->user_hdr, u->user_body);
    if (u->join_hdr.length) p = copy_section(p, lim, kTk_Join, u->join_hdr, u->join_body);
    return session_section(p, lim, session, u->user_key);
}

uint8_t* tkt_encode_user_create(uint8_t* p, uint8_t* lim, const T_TkDomain* d, const T_TkUser* user)
{
    // With a null key both sections are checksummed but not enciphered, and random bytes fill the
    // places of the keys, so neither d->key nor user->key is sent.
    p = tkt_section(p, lim, kTk_DomainClear, [&](uint8_t* b, uint8_t* l) { return tkt_encode_domain(b, l, d, nullptr); });
    p = tkt_section(p, lim, kTk_UserClear, [&](uint8_t* b, uint8_t* l) { return tkt_encode_user(b, l, user, nullptr, 0); });
    return p;
}

// Change password: {checksum, new K, new P, optional text of at most 15}.
uint8_t* tkt_encode_change_pass(uint8_t* body, uint8_t* lim, const uint8_t new_k[16], const uint8_t new_p[16],
                                const char* text, const uint8_t key[16])
{
    // The reader relies on fixed offsets: checksum 0, K 4, P 20, text 36. Without text the body is
    // 36 bytes, a multiple of 4, and gets no padding.
    uint8_t* p = com_pack_zero(body, lim, 4);
    p = com_pack_mem(p, lim, new_k, 16);
    p = com_pack_mem(p, lim, new_p, 16);
    if (text != nullptr && text[0] != '\0') {
        char t[16];
        strncpyn(t, text, sizeof t);
        p = com_pack_string(p, lim, t);
        sec_wipe(t, sizeof t);
    }
    return tkt_seal(body, p, lim, key, true);
}

int32_t tkt_decode_change_pass(const uint8_t* body, uint32_t len, uint8_t new_k[16], uint8_t new_p[16],
                               char text[16], const uint8_t key[16])
{
    if (len > static_cast<uint32_t>(kTkSealedMax)) len = kTkSealedMax;   // cut, not refused
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    int32_t code = tkt_open_sealed(body, len, buf, key, true, kTk_BadRequest);
    if (code) return code;
    const uint8_t* lim = buf + len;
    if (len < 4 + 32) return kTk_Malformed;
    memcpy(new_k, buf + 4, 16);
    memcpy(new_p, buf + 20, 16);
    text[0] = '\0';
    // In a body of 36 bytes the text would start at lim, so the read runs past it; text is then
    // empty and the code still kTk_Ok.
    if (com_unpack_string(buf + 36, lim, text, 16) > lim) text[0] = '\0';
    return kTk_Ok;
}

// Administrator request: {checksum, the data}.
uint8_t* tkt_encode_admin(uint8_t* body, uint8_t* lim, const uint8_t* data, uint32_t length, const uint8_t key[16])
{
    // The data length is not stored, so the reader also returns the padding: 5 bytes become 9 with
    // the checksum, are sealed as 16 and come out as 12.
    uint8_t* p = com_pack_zero(body, lim, 4);
    p = com_pack_mem(p, lim, data, length);
    return tkt_seal(body, p, lim, key, true);
}

int32_t tkt_decode_admin(const uint8_t* body, uint32_t len, uint8_t* out, uint32_t size, uint32_t* out_length,
                         const uint8_t key[16])
{
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    int32_t code = tkt_open_sealed(body, len, buf, key, true, kTk_BadSealed);
    if (code) return code;
    uint32_t n = len - 4;
    if (n > size) return kTk_Malformed;
    memcpy(out, buf + 4, n);
    *out_length = n;
    return kTk_Ok;
}

// Account creation: clear head {0, request type, 0}, e-mail, domain, zeros
// to 4; then sealed under the account-creation key {checksum, user name,
// K, P, 8-byte machine identifier, global user identifier}.
uint8_t* tkt_encode_create_acc(uint8_t* p, uint8_t* lim, const T_TkCreateAcc* r)
{
    uint8_t* head = p;
    p = com_pack_byte(p, lim, 0);
    p = com_pack_byte(p, lim, r->request_type);
    p = com_pack_byte(p, lim, 0);
    p = com_pack_string(p, lim, r->email);
    p = com_pack_string(p, lim, r->domain);
    // Padding is counted from head, and the reader counts from the start of its data in the same
    // way. Both must use the same base, or the sealed part is looked for in the wrong place.
    p = com_pad_4(p, lim, head);
    if (p > lim) return lim + 1;
    uint8_t* body = p;
    char guid[16];
    strncpyn(guid, r->guid, sizeof guid);
    p = com_pack_zero(p, lim, 4);
    p = com_pack_uname(p, lim, &r->name);
    p = com_pack_mem(p, lim, r->k, 16);
    p = com_pack_mem(p, lim, r->p, 16);
    p = com_pack_mem(p, lim, r->machine_id, 8);
    p = com_pack_string(p, lim, guid);
    return tkt_seal(body, p, lim, core_create_account_key(), true);
}

int32_t tkt_decode_create_acc_k(const uint8_t* data, uint32_t length, T_TkCreateAcc* out)
{
    const uint8_t* lim = data + length;
    // Decoded beside the caller's record and copied at the end, so out is unchanged on any error.
    T_TkCreateAcc r;
    memset(&r, 0, sizeof r);
    SecWipe wipe_r(r);
    uint8_t zero = 0;
    const uint8_t* p = com_unpack_byte(data, lim, &zero);
    p = com_unpack_byte(p, lim, &r.request_type);
    p = com_unpack_byte(p, lim, &zero);
    p = com_unpack_string(p, lim, r.email, sizeof r.email);
    p = com_unpack_string(p, lim, r.domain, sizeof r.domain);
    p = com_unpad_4(p, lim, data);
    // Must precede the length below: with p past lim the negative difference would become a huge
    // uint32_t.
    if (p > lim) return kTk_Malformed;
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    uint32_t len = static_cast<uint32_t>(lim - p);
    int32_t code = tkt_open_sealed(p, len, buf, core_create_account_key(), true, kTk_BadRequest);
    if (code) return code;
    const uint8_t* blim = buf + len;
    const uint8_t* q = com_unpack_uname(buf + 4, blim, &r.name);
    q = com_unpack_mem(q, blim, r.k, 16);
    q = com_unpack_mem(q, blim, r.p, 16);
    q = com_unpack_mem(q, blim, r.machine_id, 8);
    q = com_unpack_string(q, blim, r.guid, sizeof r.guid);
    if (q > blim) return kTk_Malformed;
    *out = r;
    return kTk_Ok;
}

int32_t tkt_validate_session(const T_TkSession* s)
{
    // The unsigned difference read as signed gives the distance either way, also across a wrap of
    // the clock. At local time 1000, times 820 to 1180 pass; 819 and 1181 give kTk_Skew.
    int32_t d = static_cast<int32_t>(s->time - com_local_time());
    return (d > kSkewMax || d < -kSkewMax) ? kTk_Skew : kTk_Ok;
}

int32_t tkt_validate_ticket(const T_Ticket* t)
{
    uint32_t now = com_local_time();
    if (t->domain.domain_id == 0) return kTk_UnknownDomain;
    if (static_cast<int32_t>(t->domain.expiry - now) < 0) return kTk_DomainExpired;
    if (t->user.account_id == 0) return kTk_UnknownUser;
    if (static_cast<int32_t>(t->user.expiry - now) < 0) return kTk_UserExpired;
    // A cut-off of 0 means none. Otherwise a ticket issued before it is refused even if unexpired:
    // with cut-off 5000, issue 4999 fails and 5000 passes. The age is just for the log.
    if (t->auth_cutoff != 0 && static_cast<int32_t>(t->auth_cutoff - t->user.issue) > 0) {
        int32_t age = static_cast<int32_t>(now - t->user.issue);
        ttp_os_log("ticket issue date expired age = %d %d\n", age, age / 3600);
        return kTk_UserExpired;
    }
    // The limit itself is allowed: with limit 100, id 100 passes and 101 fails, while 0xFFFFFFF0
    // and above pass under any limit.
    if (t->user.account_id > t->domain.account_limit && t->user.account_id < kTopIds) return kTk_AccountLimit;
    return tkt_validate_session(&t->session);
}

void tkt_tkuid_from_tku(T_TkUid* uid, const T_TkUser* user, int32_t name_index)
{
    memset(uid, 0, sizeof *uid);
    uid->account_id = user->account_id;
    uid->creation_time = user->creation_time;
    uid->flags = user->flags;
    memcpy(uid->id, user->id, 8);
    // Stored as one byte, so an index of -1 is kept as 255.
    uid->name_index = static_cast<uint8_t>(name_index);
    uid->name = user->names[com_inamea(name_index)];
}

void tkt_tkdid_from_tkd(T_TkDid* did, const T_TkDomain* d)
{
    did->domain_id = d->domain_id;
    did->value2 = d->value2;
    did->account_limit = d->account_limit;
    did->value4 = d->value4;
    memcpy(did->name, d->name, sizeof did->name);
}
