// A transport endpoint: where packets go and where they are accepted from.
// The reliable transport, the core's connection records and the log texts
// all use this one record. In memory the address and port are in host
// order; packers turn them into the wire's big-endian bytes field by field.
// The relay word is a 32-bit value that some stored records and tickets
// carry; it is never a pointer (0 for a direct peer and for every received
// packet).
#pragma once
#include <cstdint>

struct T_TtpEp {
    uint32_t address;  // IPv4, host order (192.168.1.2 is 0xC0A80102)
    uint16_t port;     // UDP port
    uint32_t relay;    // relay word for the tunnel; 0 for a direct peer
};
static_assert(sizeof(T_TtpEp) == 12, "an endpoint is 12 bytes");
