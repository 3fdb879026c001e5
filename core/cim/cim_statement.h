// One statement of a presence message: the header, the body that encode
// writes, zeros to a multiple of 4. The limit plus one when it does not fit.
#pragma once
#include <cstdint>

#include "core/com_statement.h"

template <class Encode>
uint8_t* cim_statement(uint8_t* st, uint8_t* lim, uint8_t type, uint8_t flag, Encode encode)
{
    if (st > lim || lim - st < kStHeader) return lim + 1;
    uint8_t* body = st + kStHeader;
    uint8_t* end = encode(body, lim);
    end = com_pad_4(end, lim, body);
    if (end > lim || end - body > 0xFFFF) return lim + 1;
    com_pack_com_sta(st, lim, type, flag, static_cast<uint16_t>(end - body));
    return end;
}

// The length of a composed statement, 0 when it did not fit.
inline int32_t cim_length(const uint8_t* start, const uint8_t* end, const uint8_t* lim)
{
    return end > lim ? 0 : static_cast<int32_t>(end - start);
}
