// Stand-in for the acknowledged-data module's claims on held packets, as the
// delayed send queues see them: the packet, the delay link the queues set,
// and each sending, which goes out through the engine's send entry.
#pragma once
#include <cstdint>
#include <vector>

struct T_ADelayQ;

struct T_WFAck {
    std::vector<uint8_t> packet;  // 16-byte head, then data
    T_ADelayQ* delay = nullptr;
    uint32_t sends = 0;
};
