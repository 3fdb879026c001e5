// The two UDS requests made from an identity: the ticket-granting request,
// which also names the account in the UDS record's ticket, and the
// provisional-user request (see uds_compose.h).
#include <cstring>

#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/core_settings.h"
#include "core/tkt_kinds.h"
#include "core/uds/uds_compose.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"

int32_t uds_compose_get_TGT(T_Service* sv, const T_Identity* id, const uint8_t machine_id[8],
                            const uint8_t client_key[16], const uint8_t client_key_part[16], uint8_t* buf,
                            uint8_t* lim)
{
    // A guest asks with its host's account name (the identity's first
    // account name); a member with the name it logs on with.
    bool guest = (id->flags & kIdFlagGuest) != 0;
    uint8_t type = guest ? kUds_GetTgtGuest : kUds_GetTgt;
    T_Ticket* t = &sv->ticket;
    strncpyn(t->domain.name, id->domain, sizeof t->domain.name);
    t->user.names[0] = guest ? id->names[0] : id->logon_name;
    t->user.names[0].name[sizeof t->user.names[0].name - 1] = '\0';
    memcpy(t->user.id, machine_id, sizeof t->user.id);
    ttp_os_log("uds_compose_get_TGT type %d name %s\n", type, fs8(t->user.names[0].name));

    T_TkSession session{};
    session.time = com_service_time(sv);
    memcpy(session.key, sv->session_key, 16);
    uint8_t* end = uds_statement(buf, lim, type, 1, [&](uint8_t* b, uint8_t* l) {
        return tkt_encode_get_TGT(b, l, t->domain.name, &t->user, &session, client_key, client_key_part,
                                  g_enet_hash);
    });
    sec_wipe(&session, sizeof session);
    if (end > lim) return 0;
    return static_cast<int32_t>(end - buf);
}

int32_t uds_compose_create_puser(const T_Identity* id, const uint8_t machine_id[8], uint8_t notify,
                                 uint8_t request_type, uint8_t* buf, uint8_t* lim)
{
    T_UdsPuserRequest u{};
    strncpyn(u.domain, id->domain, sizeof u.domain);
    strncpyn(u.name, id->logon_name.name, sizeof u.name);
    strncpyn(u.password, id->password, sizeof u.password);
    strncpyn(u.email, id->email, sizeof u.email);
    memcpy(u.machine_id, machine_id, sizeof u.machine_id);
    u.notify = notify;
    u.request_type = request_type;
    uint8_t* end = uds_statement(buf, lim, kUds_CreatePuser, 0, [&](uint8_t* b, uint8_t* l) {
        return uds_clt_pack_create_puser(b, l, &u, core_provisional_user_key());
    });
    sec_wipe(&u, sizeof u);
    if (end > lim) return 0;
    return static_cast<int32_t>(end - buf);
}
