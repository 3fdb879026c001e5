// What the message and call set-up tests send and read: headers in the
// request layout as the client packs them, the pushes' statements read
// back as the client reads them, the counts of a welcome.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cim/cim_bodies.h"
#include "tests/support/servers/cim_world.h"

namespace cim_cmh_test {

using namespace cim_world;

const uint8_t kPin[4] = {'1', '2', '3', '4'};

struct Header {
    uint32_t to = 7;
    uint8_t kind = kCmh_Text;
    const uint8_t* pin = kPin;
    uint8_t from_i = 0;
    uint8_t to_i = 0;
    uint32_t seq = 77;
    uint32_t place = 0;
};

// A statement 32, 34 or 36 with the header; text: a text, or the key of a
// request; kind 8 enciphers it under data_key and the sender's session key.
inline Bytes cmh_request(uint8_t type, const Header& h, const void* text = "", const uint8_t* data_key = nullptr,
                         const uint8_t* session_key = nullptr)
{
    T_Cmh c{};
    c.to_domain_id = kDomainId;
    c.to_account_id = h.to;
    memcpy(c.to_pin, h.pin, 4);
    c.to_index = h.to_i;
    c.kind = h.kind;
    c.sender.name_index = h.from_i;
    c.seq = h.seq;
    c.place_id = h.place;
    T_UAddr ua{};
    ua.private_address = 0x0A000001;
    ua.private_port = 6000;
    uint8_t buf[2048];
    uint8_t* end = cim_clt_pack_cmh_to(buf, buf + sizeof buf, &c, &ua, text, data_key, session_key);
    EXPECT_LE(end, buf + sizeof buf);
    return statement(type, Bytes(buf, end), type == kCim_ConRep ? 1 : 0);
}

// The header and text of the first statement of the type in a push.
struct Pushed {
    bool found = false;
    T_Cmh c{};
    T_UAddr ua{};
    std::string text;
};

inline Pushed read_push(const Bytes& m, uint8_t type, const uint8_t* session_key = nullptr)
{
    Pushed r;
    Bytes body;
    if (!find_statement(m, type, &body)) return r;
    char text[1100] = {};
    int32_t size = sizeof text;
    r.found = cim_clt_unpack_cmh_from(body.data(), body.data() + body.size(), &r.c, &r.ua, text, &size,
                                      session_key) <= body.data() + body.size();
    r.text = text;
    return r;
}

// The messages and missed calls a welcome reports.
inline std::pair<int, int> welcome_counts(const Conn* c)
{
    Bytes body;
    if (!find_statement(c->reply, kCim_Welcome, &body)) return {-1, -1};
    T_CimWelcome w{};
    cim_clt_unpack_welcome(body.data(), body.data() + body.size(), &w);
    return {w.messages, w.missed};
}

inline Who user(uint32_t account, const char* name, uint8_t build = 57)
{
    Who w;
    w.account = account;
    w.name = name;
    w.build = build;
    return w;
}

}  // namespace cim_cmh_test
