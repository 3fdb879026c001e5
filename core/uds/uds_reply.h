// Reading the statements that follow the error statement of a UDS reply.
// No state; main thread.
#pragma once
#include <cstdint>

#include "core/com_statement.h"

// The end of a completion's reply data; null when it brought none (a
// completion with a status has a length but no data).
inline const uint8_t* uds_reply_end(const uint8_t* data, int32_t length)
{
    return data != nullptr && length > 0 ? data + length : nullptr;
}

// The statement at p: its header into *st and its body, or null when there
// is none or its body runs past end.
inline const uint8_t* uds_reply_st(const uint8_t* p, const uint8_t* end, T_ComSt* st)
{
    if (p == nullptr || end == nullptr || p >= end) return nullptr;
    const uint8_t* body = com_unpack_com_st(p, end, st);
    if (body > end || end - body < st->length) return nullptr;
    return body;
}
