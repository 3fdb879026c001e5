// Test and benchmark helper: the client's ticket-granting request
// (statement 17, or 44 for a guest) made with the core's encoder from a
// domain, a name and a password, at the given session time. Header-only,
// so that programs which run the server in another process can use it.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_random.h"

// Writes the request into buf and returns its length (0 when it does not
// fit); s_out receives the session key the ticket's client part is sealed
// under.
inline uint32_t uds_tgt_ask(const char* domain, const char* name, const char* password, uint32_t time,
                            const uint8_t machine_id[8], const uint8_t hw_hash[8], bool guest, uint8_t* buf,
                            uint32_t room, uint8_t s_out[16])
{
    uint8_t k[16], p[16];
    tkt_set_keys(password, domain, k, p);
    T_TkUser user{};
    strncpy(user.names[0].name, name, sizeof user.names[0].name - 1);
    user.name_count = 1;
    memcpy(user.id, machine_id, 8);
    T_TkSession s{};
    s.time = time;
    sec_random_16(s.key);
    memcpy(s_out, s.key, 16);
    uint8_t* lim = buf + room;
    uint8_t* end = tkt_encode_get_TGT(buf + kStHeader, lim, domain, &user, &s, k, p, hw_hash);
    if (end > lim) return 0;
    com_pack_com_sta(buf, lim, guest ? 44 : 17, 1, static_cast<uint16_t>(end - buf - kStHeader));
    return static_cast<uint32_t>(end - buf);
}
