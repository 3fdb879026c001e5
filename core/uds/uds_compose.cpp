// The client's UDS requests (see uds_compose.h). Authenticated requests
// start with statement 18, the held ticket-granting ticket and a fresh
// authenticator of the service time under the record's session key; what
// follows names the operation. A composer that runs out of room returns 0
// and leaves nothing the caller would send.
#include "core/uds/uds_compose.h"

#include <cstring>

#include "core/com_service.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace {

int32_t length_of(const uint8_t* buf, const uint8_t* end, const uint8_t* lim)
{
    if (end > lim || end < buf) return 0;
    return static_cast<int32_t>(end - buf);
}

void log_statement(const char* format, const uint8_t* st)
{
    T_ComSt h{};
    com_unpack_com_st(st, st + kStHeader, &h);
    ttp_os_log(format, h.type, h.length);
}

}  // namespace

int32_t uds_compose_logon(T_Service* sv, uint8_t* buf, uint8_t* lim)
{
    sv->packet_key = nullptr;   // the transport draws one for this connection
    return length_of(buf, com_pack_service_header(buf, lim, kSvc_Uds, sv->host, 1), lim);
}

uint8_t* uds_pack_auth(T_Service* sv, uint8_t* p, uint8_t* lim)
{
    T_TkSession session{};
    session.time = com_service_time(sv);
    memcpy(session.key, sv->session_key, 16);
    const T_TkGuest* guest = (sv->type & kSvType_Guest) ? &sv->ticket.guest : nullptr;
    uint8_t* end = uds_statement(p, lim, kUds_Auth, 1, [&](uint8_t* b, uint8_t* l) {
        return tkt_encode_user_ticket(b, l, &sv->ticket, &session, guest);
    });
    sec_wipe(&session, sizeof session);
    return end;
}

int32_t uds_compose_get_svt(T_Service* sv, uint8_t type, uint8_t* buf, uint8_t* lim)
{
    uint8_t* p = uds_pack_auth(sv, buf, lim);
    if (p > lim) return 0;
    log_statement("uds_compose_get_svt type = %d length = %d\n", buf);
    uint8_t* op = p;
    p = com_pack_com_sta(p, lim, type, 1, 0);
    if (p > lim) return 0;
    log_statement("uds_compose_get_svt type = %d length = %d\n", op);
    return length_of(buf, p, lim);
}

int32_t uds_compose_change_pass(T_Service* sv, int32_t guest, const char* password, const char* domain,
                                uint8_t* buf, uint8_t* lim)
{
    // A guest password is cut to 15 characters, and the cut text is both
    // keyed and carried, so that what the guests type is what was keyed.
    char text[72];
    uint8_t k[16], pk[16];
    SecWipe wipe_text(text), wipe_k(k), wipe_pk(pk);
    strncpyn(text, password ? password : "", guest ? kUdsGuestPassMax + 1 : static_cast<int32_t>(sizeof text));
    tkt_set_keys(text, domain ? domain : "", k, pk);
    uint8_t* p = uds_pack_auth(sv, buf, lim);
    if (p > lim) return 0;
    log_statement("uds_compose_get_svt type = %d length = %d\n", buf);
    p = uds_statement(p, lim, guest ? kUds_ChangeGuestPass : kUds_ChangePass, 0, [&](uint8_t* b, uint8_t* l) {
        return tkt_encode_change_pass(b, l, k, pk, guest ? text : nullptr, sv->session_key);
    });
    return length_of(buf, p, lim);
}

int32_t uds_compose_get_gpass(T_Service* sv, uint8_t* buf, uint8_t* lim)
{
    uint8_t* p = uds_pack_auth(sv, buf, lim);
    p = com_pack_com_sta(p, lim, kUds_GetGuestPass, 0, 0);
    return length_of(buf, p, lim);
}

int32_t uds_compose_get_acc_url(T_Service* sv, uint8_t kind, const char* text, uint8_t* buf, uint8_t* lim)
{
    uint8_t* p = uds_pack_auth(sv, buf, lim);
    if (p > lim) return 0;
    log_statement("uds_compose_get_svt type = %d length = %d\n", buf);
    p = uds_statement(p, lim, kUds_AccountPage, 0,
                      [&](uint8_t* b, uint8_t* l) { return uds_pack_acc_url_req(b, l, kind, text); });
    return length_of(buf, p, lim);
}

int32_t uds_complete_admin_dq(T_Service* sv, const uint8_t* inner, uint32_t length, uint8_t* buf, uint8_t* lim)
{
    uint8_t* p = uds_pack_auth(sv, buf, lim);
    p = uds_statement(p, lim, kUds_Admin, 0, [&](uint8_t* b, uint8_t* l) {
        return tkt_encode_admin(b, l, inner, length, sv->session_key);
    });
    return length_of(buf, p, lim);
}

int32_t uds_compose_admin_fetch(T_Service* sv, uint32_t start, uint8_t fields, uint8_t* buf, uint8_t* lim)
{
    uint8_t inner[kStHeader + 8];
    uint8_t* end = uds_statement(inner, inner + sizeof inner, kUdsA_Fetch, 0,
                                 [&](uint8_t* b, uint8_t* l) { return uds_pack_admin_fetch(b, l, start, fields); });
    if (end > inner + sizeof inner) return 0;
    return uds_complete_admin_dq(sv, inner, static_cast<uint32_t>(end - inner), buf, lim);
}
