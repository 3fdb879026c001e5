// One statement of a presence request: the body that encode writes after
// the header, padded from its start, then the header. The limit plus one
// when it does not fit. Main thread.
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
