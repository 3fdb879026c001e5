// Test helper: the connect request a client opens a service connection
// with, a statement (normally the service header) holding the service
// byte, version 32, build 57, the service name, padding and application 1.
#pragma once
#include <cstdint>
#include <vector>

#include "core/com_statement.h"

inline std::vector<uint8_t> test_logon_request(uint8_t service, const char* name,
                                               uint8_t statement = kSt_ServiceHeader)
{
    uint8_t buf[64];
    uint8_t* lim = buf + sizeof buf;
    uint8_t* p = buf + kStHeader;
    p = com_pack_byte(p, lim, service);
    p = com_pack_byte(p, lim, 32);
    p = com_pack_byte(p, lim, 57);
    p = com_pack_string(p, lim, name);
    p = com_pad_4(p, lim, buf);
    p = com_pack_byte(p, lim, 1);
    p = com_pack_zero(p, lim, 3);
    com_pack_com_sta(buf, lim, statement, 0, static_cast<uint16_t>(p - buf - kStHeader));
    return std::vector<uint8_t>(buf, p);
}
