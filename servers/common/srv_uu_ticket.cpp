// User-to-user ticket sections of the directory servers (see srv_uu_ticket.h).
#include "servers/common/srv_uu_ticket.h"

#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/strings.h"

void srv_uu_parts(T_SrvUuParts* x, const char* server, const T_TkDomain* receiver_domain,
                  const T_TkUser* receiver_user, int32_t peer_clock_offset)
{
    x->authority = T_TkAuthority{1, {}};
    strncpyn(x->authority.name, server, sizeof x->authority.name);
    x->domain = *receiver_domain;
    x->domain.service = 0;   // the peer is no directory service
    x->user = *receiver_user;
    // The peer checks the expiries against its own clock.
    x->domain.expiry += static_cast<uint32_t>(peer_clock_offset);
    x->user.expiry += static_cast<uint32_t>(peer_clock_offset);
    // The two keys of the new connection.
    sec_random_16(x->domain.key);
    sec_random_16(x->user.key);
}

void srv_uu_parts_wipe(T_SrvUuParts* x) { sec_wipe(x, sizeof *x); }
