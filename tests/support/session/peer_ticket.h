// A user-to-user ticket for a caller, sealed as the presence server seals
// it with its key for the callee (uu_key), and read back as the caller
// holds it. Header-only, for the session tests.
#pragma once
#include <cstring>

#include "core/tkt_kinds.h"
#include "core/tkt_sections.h"
#include "platform/uname.h"

// The ticket of caller (account 500 in example.org, domain 42, under the
// authority "cim.example.org"); false when it does not read back.
inline bool peer_test_ticket(const uint8_t uu_key[16], const char* caller, T_Ticket* out)
{
    auto fill = [](uint8_t* p, uint8_t seed) {
        for (int i = 0; i < 16; i++) p[i] = static_cast<uint8_t>(seed + i);
    };
    T_TkAuthority cim{1, "cim.example.org"};
    T_TkDomain domain{};
    domain.issue = 1000;
    domain.expiry = 0x7FFFFFFF;
    domain.account_limit = 100000;
    fill(domain.key, 2);
    domain.domain_id = 42;
    strcpy(domain.name, "example.org");
    T_TkUser user{};
    user.issue = 1000;
    user.expiry = 0x7FFFFFFF;
    fill(user.key, 3);
    user.account_id = 500;
    user.name_count = 1;
    com_uname_from_string(&user.names[0], caller);
    uint8_t s[16];
    fill(s, 41);
    uint8_t tk[2048];
    uint8_t* end = tkt_encode_uu_tkt(tk, tk + sizeof tk, &cim, &domain, uu_key, &user, 0, nullptr, s);
    int32_t code = -1;
    tkt_unpack_ticket(tk, end, &code, out, s);
    return code == 0;
}
