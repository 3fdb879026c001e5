// Test helper: a domain record and a user record whose every field holds a
// distinct value, so that a moved or swapped field shows in their stored
// bytes. Padding is zero, so the records may be compared whole.
#pragma once
#include <cstring>

#include "core/tkt_sections.h"

inline T_TkDomain test_stored_domain()
{
    T_TkDomain d;
    memset(&d, 0, sizeof d);
    d.checksum = 0x01020304;
    d.issue = 0x05060708;
    d.expiry = 0x090A0B0C;
    for (int i = 0; i < 16; i++) d.key[i] = static_cast<uint8_t>(0xD0 + i);
    d.domain_id = 0x11121314;
    d.value2 = 0x15161718;
    d.account_limit = 0x191A1B1C;
    d.value4 = 0x1D1E1F20;
    strcpy(d.name, "example.org");
    return d;
}

inline T_TkUser test_stored_user()
{
    T_TkUser u;
    memset(&u, 0, sizeof u);
    u.checksum = 0x21222324;
    u.issue = 0x25262728;
    u.expiry = 0x292A2B2C;
    for (int i = 0; i < 16; i++) u.key[i] = static_cast<uint8_t>(0xE0 + i);
    u.account_id = 0x31323334;
    u.creation_time = 0x35363738;
    u.flags = 0x80;
    memcpy(u.id, "MACHINE!", 8);
    u.name_count = 2;
    strcpy(u.names[0].name, "alice");
    memcpy(u.names[0].pin, "1234", 4);
    strcpy(u.names[1].name, "fifteen.chars.x");
    memcpy(u.names[1].pin, "9876", 4);
    return u;
}
