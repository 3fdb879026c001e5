// The input loop the request fuzz targets of the directory servers share.
// The first byte of an input picks what the rest is: odd, a service logon
// on a fresh accepted connection (an accepted logon is logged off again at
// once); even, a request on one of the target's logged-on connections,
// chosen by bits 1-2. Every request must get exactly one reply that starts
// with a whole statement; a logon must answer 0 or 2 with a reply that
// fits its buffer. Seeds are written as the mode byte and the rest.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/com_statement.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "transport/com_ttp.h"

namespace server_fuzz {

using Logon = int32_t (*)(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* body, const uint8_t* end, uint8_t* reply,
                          uint32_t* reply_length);

inline void write_seed(const char* dir, const char* name, uint8_t mode, const std::vector<uint8_t>& b)
{
    std::string path = std::string(dir) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(&mode, 1, 1, f);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

inline void check_statement(const std::vector<uint8_t>& r)
{
    if (r.empty()) return;
    T_ComSt st{};
    const uint8_t* lim = r.data() + r.size();
    const uint8_t* body = com_unpack_com_st(r.data(), lim, &st);
    if (body > lim || st.length > lim - body) abort();
}

// Runs one input (size >= 1). The connections are the target's, logged on
// again by ensure_logged_on before a request is chosen; a connection may
// be null or logged off, and then the request is dropped. The connection
// the request went to, or null.
template <class Conn, size_t N>
Conn* run_input(const uint8_t* data, size_t size, Logon logon, Conn* (&conns)[N], void (*ensure_logged_on)())
{
    const uint8_t mode = data[0];
    // The transport always hands over a body inside its buffer, even an
    // empty one: never a null pointer (size >= 1 reserves a byte).
    std::vector<uint8_t> in;
    in.reserve(size);
    in.assign(data + 1, data + size);
    if (mode & 1) {
        Conn c;
        c.tc.kind = kTc_Accepted;
        c.tc.ep = T_TtpEp{0x7F000063, 41000, 0};
        uint8_t reply[kComTtpConnectReply];
        uint32_t n = sizeof reply;
        T_TtpMsg msg{};
        const int32_t r = logon(&c.tc, &msg, in.data(), in.data() + in.size(), reply, &n);
        if ((r != 0 && r != 2) || n > sizeof reply) abort();
        check_statement(std::vector<uint8_t>(reply, reply + n));
        if (r == 0 && c.tc.owner != nullptr)
            c.tc.handler(&c.tc, nullptr, c.tc.owner, kMsg_Disconnected, nullptr, 0, nullptr, 0);
        if (c.tc.owner != nullptr) abort();   // the logoff detached the user
        return nullptr;
    }
    ensure_logged_on();
    Conn* c = conns[(mode >> 1) % N];
    if (c == nullptr || c->tc.owner == nullptr) return nullptr;
    core_fake::replies.clear();
    core_fake::sent.clear();
    T_TtpMsg msg{};
    c->tc.handler(&c->tc, &msg, nullptr, kMsg_Request, in.data(), static_cast<uint32_t>(in.size()), nullptr, 0);
    if (core_fake::replies.size() != 1) abort();
    check_statement(core_fake::replies[0].data);
    return c;
}

}  // namespace server_fuzz
