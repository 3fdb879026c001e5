// Messages as byte vectors for the servers' tests, fuzz targets and
// benchmarks: a statement made from its type and body, and a reply read
// back (its statements, its code).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/com_statement.h"
#include "platform/strings.h"

namespace statement_bytes {

using Bytes = std::vector<uint8_t>;

// A statement of the type with the body, padded to 4 bytes.
inline Bytes statement(uint8_t type, const Bytes& body, uint8_t flag = 0)
{
    Bytes m(kStHeader + ((body.size() + 3) & ~size_t{3}), 0);
    com_pack_com_sta(m.data(), m.data() + m.size(), type, flag, static_cast<uint16_t>(m.size() - kStHeader));
    std::copy(body.begin(), body.end(), m.begin() + kStHeader);
    return m;
}

// The body of the first statement of the type in a message, and whether found.
inline bool find_statement(const Bytes& m, uint8_t type, Bytes* body, uint8_t* flag = nullptr)
{
    const uint8_t* p = m.data();
    const uint8_t* lim = p + m.size();
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* b = com_unpack_com_st(p, lim, &st);
        if (b > lim || st.length > lim - b) return false;
        if (st.type == type) {
            body->assign(b, b + st.length);
            if (flag) *flag = st.flag;
            return true;
        }
        p = b + st.length;
    }
    return false;
}

// The types of the statements of a message, in order.
inline std::vector<uint8_t> statement_types(const Bytes& m)
{
    std::vector<uint8_t> out;
    const uint8_t* p = m.data();
    const uint8_t* lim = p + m.size();
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* b = com_unpack_com_st(p, lim, &st);
        if (b > lim || st.length > lim - b) break;
        out.push_back(st.type);
        p = b + st.length;
    }
    return out;
}

// The code of a reply that starts with an error statement, or -1; the text.
inline int32_t reply_code(const Bytes& reply, char* text = nullptr, int32_t size = 0)
{
    if (reply.empty()) return -1;
    T_ComSt st{};
    const uint8_t* lim = reply.data() + reply.size();
    com_unpack_com_st(reply.data(), lim, &st);
    if (st.type != kSt_Error) return -1;
    int32_t code = -1;
    char t[512];
    com_unpack_error_text(reply.data(), lim, &code, t, sizeof t);
    if (text) strncpyn(text, t, static_cast<size_t>(size));
    return code;
}

// The code as a client reads it: 0 for a reply that starts with another
// statement, -1 for one shorter than a statement header.
inline int32_t code_of(const Bytes& reply)
{
    int32_t code = -1;
    if (reply.size() >= 4) com_unpack_error(reply.data(), reply.data() + reply.size(), &code);
    return code;
}

}  // namespace statement_bytes
