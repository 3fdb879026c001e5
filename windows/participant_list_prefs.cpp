// The participant list's 'PLIS' record, field by field:
//
//   off size field
//     0  4  version 0x00010001
//     4  2  window top (global)
//     6  2  window left
//     8  1  showing
//     9  3  zero
#include "windows/participant_list_prefs.h"

#include <cstring>

#include "platform/bytes.h"

namespace {

enum : size_t { kOffVersion = 0, kOffTop = 4, kOffLeft = 6, kOffShowing = 8, kOffZero = 9 };

}  // namespace

void plis_defaults(T_PlisRecord* r)
{
    memset(r, 0, sizeof *r);
    r->top = 100;
    r->left = 480;
}

void plis_pack(const T_PlisRecord& r, uint8_t out[kPlisSize])
{
    be_put32(out + kOffVersion, kPlisVersion);
    be_put16(out + kOffTop, uint16_t(r.top));
    be_put16(out + kOffLeft, uint16_t(r.left));
    out[kOffShowing] = r.showing;
    memcpy(out + kOffZero, r.zero, sizeof r.zero);
}

bool plis_unpack(const uint8_t* data, size_t len, T_PlisRecord* r)
{
    plis_defaults(r);
    uint32_t version = 0;
    if (data == nullptr || !be_get32_at(data, len, kOffVersion, &version) || version != kPlisVersion) return false;
    // Lay the stored bytes over the packed defaults, then read the whole.
    uint8_t bytes[kPlisSize];
    plis_pack(*r, bytes);
    memcpy(bytes, data, len < kPlisSize ? len : kPlisSize);
    r->top = int16_t(be_get16(bytes + kOffTop));
    r->left = int16_t(be_get16(bytes + kOffLeft));
    r->showing = bytes[kOffShowing];
    memcpy(r->zero, bytes + kOffZero, sizeof r->zero);
    return true;
}
