// The sections of a user-to-user ticket that a directory server composes
// for a receiver who is to present it to a peer: the server's own name as
// authority, the receiver's domain and user with fresh keys and their
// expiries moved into the peer's clock. Both the presence server (call
// set-ups) and the place-directory server (member-connect entries) sign
// these; each packs them into its own statement. Main thread.
#pragma once
#include <cstdint>

#include "core/tkt_sections.h"

struct T_SrvUuParts {
    T_TkAuthority authority;
    T_TkDomain domain;
    T_TkUser user;
};

// Fills x; the caller packs it and then wipes it with srv_uu_parts_wipe.
void srv_uu_parts(T_SrvUuParts* x, const char* server, const T_TkDomain* receiver_domain,
                  const T_TkUser* receiver_user, int32_t peer_clock_offset);
void srv_uu_parts_wipe(T_SrvUuParts* x);
