// Readers of whole tickets: the client's reader of a ticket a service
// returns (tkt_unpack_ticket) and the reader of a ticket presented to a
// server or a peer (tkt_decode_ticket). Sections the reader cannot or need
// not open are kept as received, header and body, to be presented later;
// a kept body longer than its field in T_Ticket is refused (3), since its
// width is a stored format and a cut sealed body could never be opened.
#include <cstring>

#include "core/tkt_ak_lu.h"
#include "core/tkt_sections.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "platform/log_safe.h"

namespace {

// Keeps a section as received; false (code 3) when it is longer than its field.
bool keep(T_ComSt* hdr_out, uint8_t* body_out, uint16_t width, const T_ComSt& hdr, const uint8_t* body,
          int32_t* code)
{
    if (hdr.length > width) {
        *code = kTk_Malformed;
        return false;
    }
    *hdr_out = hdr;
    memcpy(body_out, body, hdr.length);
    return true;
}

// The next section's header and body; false (code 3) when it runs past lim.
bool next_section(const uint8_t** p, const uint8_t* lim, T_ComSt* hdr, const uint8_t** body, int32_t* code)
{
    const uint8_t* b = tkt_unpack_tkh(*p, lim, hdr);
    if (b > lim || hdr->length > lim - b) {
        *code = kTk_Malformed;
        return false;
    }
    *body = b;
    *p = b + hdr->length;
    return true;
}

// Section 1: kept as received, and its id and name read.
void read_authority(T_Ticket* t, const T_ComSt& h, const uint8_t* body, int32_t* code)
{
    if (!keep(&t->auth_hdr, t->auth_body, kTkAuthorityBody, h, body, code)) return;
    T_TkAuthority a{};
    tkt_unpack_authority(body, h.length, code, &a);
    if (*code != kTk_Ok) return;
    t->auth_id = a.id;
    memcpy(t->auth_name, a.name, sizeof a.name);
}

}  // namespace

const uint8_t* tkt_unpack_ticket(const uint8_t* p, const uint8_t* lim, int32_t* code, T_Ticket* t,
                                 const uint8_t* s)
{
    *code = kTk_Ok;
    while (p < lim) {
        T_ComSt h{};
        const uint8_t* body = nullptr;
        if (!next_section(&p, lim, &h, &body, code)) break;
        switch (h.type) {
        case kTk_Authority:
            read_authority(t, h, body, code);
            break;
        case kTk_Domain: keep(&t->domain_hdr, t->domain_body, kTkDomainBody, h, body, code); break;
        case kTk_User: keep(&t->user_hdr, t->user_body, kTkUserBody, h, body, code); break;
        case kTk_Email: keep(&t->email_hdr, t->email_body, kTkEmailBody, h, body, code); break;
        case kTk_Join: keep(&t->join_hdr, t->join_body, kTkJoinBody, h, body, code); break;
        case kTk_ClientUser: {
            // The client's copy of its user record; the service's user key
            // (section 12) may follow and replaces its key.
            T_TkUser u = t->user;
            tkt_decode_user(body, h.length, code, &u, s);
            if (*code == kTk_Ok) t->user = u;
            sec_wipe(&u, sizeof u);
            break;
        }
        case kTk_ServiceUserKey: tkt_decode_ukey(body, h.length, code, &t->user, s); break;
        case kTk_DomainValues: tkt_decode_domainp(body, h.length, code, &t->domain, s); break;
        case kTk_ClientEmail:
            tkt_decode_email(body, h.length, code, t->email, s);
            if (*code == kTk_Ok) ttp_os_log("registered email %s\n", fs8(t->email));
            break;
        case kTk_KeyList: tkt_decode_tkl(body, h.length, code, &t->tkl, s); break;
        case kTk_ServiceClass: com_unpack_svcl(body, h.length, code, &t->svcl); break;
        default: break;
        }
        if (*code) break;
    }
    return p;
}

const uint8_t* tkt_decode_ticket(const uint8_t* p, const uint8_t* lim, int32_t* code, T_Ticket* t,
                                 T_TkMachine* machine, T_AkLu* table)
{
    *code = kTk_Ok;
    bool have_domain_key = false, have_user_key = false;
    while (p < lim) {
        T_ComSt h{};
        const uint8_t* body = nullptr;
        if (!next_section(&p, lim, &h, &body, code)) break;
        switch (h.type) {
        case kTk_Authority:
            read_authority(t, h, body, code);
            break;
        case kTk_Domain:
            if (!keep(&t->domain_hdr, t->domain_body, kTkDomainBody, h, body, code)) break;
            if (table != nullptr) {
                uint8_t ak[16];
                uint32_t cutoff = 0;
                ttp_os_log("tkt_decode_tkt authority = %s\n", fs8(t->auth_name));
                if (!tkt_ak_lu_select(table, t->auth_name, t->auth_id, ak, &cutoff)) {
                    ttp_os_log("tkt_decode_tkt authority not found\n");
                    *code = kTk_NoAuthority;
                    break;
                }
                t->auth_cutoff = cutoff;
                tkt_decode_domain(body, h.length, code, &t->domain, ak);
                sec_wipe(ak, sizeof ak);
                have_domain_key = *code == kTk_Ok;
            }
            break;
        case kTk_User:
            if (!keep(&t->user_hdr, t->user_body, kTkUserBody, h, body, code)) break;
            if (have_domain_key) {
                tkt_decode_user(body, h.length, code, &t->user, t->domain.key);
                have_user_key = *code == kTk_Ok;
            }
            break;
        case kTk_Session:
            if (have_user_key) tkt_decode_session(body, h.length, code, &t->session, t->user.key);
            else keep(&t->s6_hdr, t->s6_body, kTkTgtSessionBody, h, body, code);
            break;
        case kTk_TgtSession: keep(&t->s6_hdr, t->s6_body, kTkTgtSessionBody, h, body, code); break;
        case kTk_ServiceClass: com_unpack_svcl(body, h.length, code, &t->svcl); break;
        case kTk_NamesClear:
            tkt_decode_ud_clear(body, h.length, code, t->domain.name, &t->user.names[0]);
            if (*code == kTk_Ok && t->user.name_count == 0) t->user.name_count = 1;
            break;
        case kTk_MachineId:
            if (h.length > kTkMachineBody) {
                *code = kTk_Malformed;
                break;
            }
            if (machine != nullptr) {
                machine->hdr = h;
                memcpy(machine->body, body, h.length);
            }
            break;
        case kTk_Email:
            if (have_domain_key) tkt_decode_email(body, h.length, code, t->email, t->domain.key);
            else keep(&t->email_hdr, t->email_body, kTkEmailBody, h, body, code);
            break;
        case kTk_Join:
            if (!keep(&t->join_hdr, t->join_body, kTkJoinBody, h, body, code)) break;
            if (have_domain_key) tkt_decode_join_tkt(body, h.length, code, t, t->domain.key);
            break;
        case kTk_GuestName:
            if (have_user_key) tkt_decode_tkg(body, h.length, code, &t->guest, t->user.key);
            break;
        case kTk_UserClear: tkt_decode_user(body, h.length, code, &t->user, nullptr); break;
        case kTk_DomainClear: tkt_decode_domain(body, h.length, code, &t->domain, nullptr); break;
        default: break;
        }
        if (*code) break;
    }
    return p;
}
