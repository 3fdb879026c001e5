// A datagram as a relay receives it: the 28-byte relay header from source
// (account, domain, key) to destination, then a kind-10 packet of payload
// bytes (a multiple of 4) that a test may overwrite.
#pragma once
#include <cstdint>
#include <vector>

#include "net/relay.h"
#include "platform/bytes.h"

inline std::vector<uint8_t> relay_datagram(uint8_t type, uint32_t sa, uint32_t sd, uint32_t sk, uint32_t da,
                                           uint32_t dd, uint32_t dk, uint32_t payload = 8)
{
    std::vector<uint8_t> d(kPPX_HeaderLen + payload, 0);
    be_put16(d.data(), static_cast<uint16_t>(0x1E00 | (d.size() / 4)));
    d[kPPX_OffType] = type;
    d[kPPX_OffHlen] = kPPX_HeaderLen;
    be_put32(&d[kPPX_OffSrcAccount], sa);
    be_put32(&d[kPPX_OffSrcDomain], sd);
    be_put32(&d[kPPX_OffSrcKey], sk);
    be_put32(&d[kPPX_OffDstAccount], da);
    be_put32(&d[kPPX_OffDstDomain], dd);
    be_put32(&d[kPPX_OffDstKey], dk);
    be_put16(&d[kPPX_HeaderLen], 0x1400 | static_cast<uint16_t>(payload / 4));  // kind 10
    return d;
}
