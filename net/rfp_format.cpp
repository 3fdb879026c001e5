// Packing and checking of the media flow header word, the common head, the
// ERR and SLR packets, Float44, and the per-kind length rules of received
// datagrams. Pure functions on caller-checked bytes; any thread.
#include "net/rfp_format.h"

#include "platform/bytes.h"

// Each control packet's fixed header word is its kind and its length in words.
static_assert(kERR_Word == (kRFP_ERR << 9 | kERR_Size / 4));
static_assert(kSLR_Word == (kRFP_SLR << 9 | kSLR_Size / 4));
static_assert(kHead_Size == kHead_DPort + 2);

void RFP_GetHead(const uint8_t* p, T_RFP_Head* h)
{
    h->word = be_get16(p);
    h->s_port = be_get16(p + kHead_SPort);
    h->s_addr = be_get32(p + kHead_SAddr);
    h->ac = be_get32(p + kHead_AC);
    h->mask = be_get32(p + kHead_Mask);
    h->d_addr = be_get32(p + kHead_DAddr);
    h->d_port = be_get16(p + kHead_DPort);
}

void RFP_PutHead(uint8_t* p, const T_RFP_Head* h)
{
    be_put16(p, h->word);
    be_put16(p + kHead_SPort, h->s_port);
    be_put32(p + kHead_SAddr, h->s_addr);
    be_put32(p + kHead_AC, h->ac);
    be_put32(p + kHead_Mask, h->mask);
    be_put32(p + kHead_DAddr, h->d_addr);
    be_put16(p + kHead_DPort, h->d_port);
}

void RFP_GetERR(const uint8_t* p, T_RFP_Err* e)
{
    e->s_port = be_get16(p + 2);
    e->s_addr = be_get32(p + 4);
    e->ac = be_get32(p + 8);
    e->d_addr = be_get32(p + 12);
    e->d_port = be_get16(p + 16);
    e->code = be_get8(p + 18);
}

void RFP_PutERR(uint8_t* p, const T_RFP_Err* e)
{
    be_put16(p, kERR_Word);
    be_put16(p + 2, e->s_port);
    be_put32(p + 4, e->s_addr);
    be_put32(p + 8, e->ac);
    be_put32(p + 12, e->d_addr);
    be_put16(p + 16, e->d_port);
    be_put8(p + 18, e->code);
    be_put8(p + 19, 0);
}

void RFP_GetSLR(const uint8_t* p, T_RFP_Slr* s)
{
    s->s_port = be_get16(p + 2);
    s->s_addr = be_get32(p + 4);
    s->ac = be_get32(p + 8);
    s->correlator = be_get32(p + 12);
    s->d_addr = be_get32(p + 16);
    s->d_port = be_get16(p + 20);
    s->r_port = be_get16(p + 22);
    s->r_addr = be_get32(p + 24);
    s->type = be_get8(p + 28);
}

void RFP_PutSLR(uint8_t* p, const T_RFP_Slr* s)
{
    be_put16(p, kSLR_Word);
    be_put16(p + 2, s->s_port);
    be_put32(p + 4, s->s_addr);
    be_put32(p + 8, s->ac);
    be_put32(p + 12, s->correlator);
    be_put32(p + 16, s->d_addr);
    be_put16(p + 20, s->d_port);
    be_put16(p + 22, s->r_port);
    be_put32(p + 24, s->r_addr);
    be_put8(p + 28, s->type);
    be_put8(p + 29, 0);
    be_put16(p + 30, 0);
}

bool RFP_LengthOK(const uint8_t* p, uint32_t len)
{
    if (len < 2) return false;
    const uint16_t word = be_get16(p);
    const uint32_t kind = RFP_Kind(word);
    const uint32_t hl = RFP_Bytes(word);
    if (kind == 0 || kind >= kRFP_Relay) return true;  // ignored unread
    // The header word's length first: every read below stays inside hl.
    if (hl > len) return false;
    uint32_t min = 0;
    switch (kind) {
    case kRFP_BDT: case kRFP_BDT_Enc: case kRFP_ADT: case kRFP_ADT_Enc: case kRFP_NAK:
        min = 16;
        break;
    case kRFP_SAA:
        min = kSAA_Windows;
        if (hl >= min) min += 4 * RFP_ClassStreams(p[kSAA_Class]);
        break;
    case kRFP_BWM: min = 12; break;
    case kRFP_BWR: case kRFP_ERR: min = 20; break;
    case kRFP_REQ:
        min = kREQ_AckArea;
        if (hl >= min) min += 4 * RFP_ClassStreams(p[kREQ_Class]);
        break;
    case kRFP_RCA:
        min = kRCA_Dests;
        if (hl >= min) min += kRCA_DestSize * p[kRCA_N];
        break;
    case kRFP_LocalFwd: min = 0; break;
    case kRFP_Tunnel: min = 4; break;  // the prefix; the packet is 4 x words - 4
    case kRFP_SLR: min = kSLR_Size; break;
    default:
        return true;
    }
    return hl >= min;
}

uint8_t ULongToFloat44(uint32_t v)
{
    if (v >= 0xFFFEFu) return 255;
    if (v == 0) return 0;
    uint32_t q = (v + 16) / 33;
    uint32_t e = 0;
    while (q) {
        e++;
        q >>= 1;
    }
    uint32_t m = e == 0 ? v : ((((v + 16) >> (e - 1)) + 1) >> 1) - 17;
    if (m > 15) m = 15;
    return static_cast<uint8_t>(m << 4 | e);
}

uint32_t Float44ToULong(uint8_t f)
{
    const uint32_t m = f >> 4, e = f & 15u;
    return ((m + 17) << e) - 17;
}
