// Recording fakes of the engine's relay tables (net/relay.h) as the peer
// proxy calls them: relay sources and destinations inserted, relayed peers
// registered and released, and the home proxy. Main thread; reset()
// between tests.
#pragma once
#include <cstdint>
#include <vector>

namespace relay_fake {

struct Dst {
    uint32_t account, domain, key;
    bool connected;
    uint32_t address;
    uint16_t port;
};
struct Sd {
    uint32_t account, domain, key, address;
    uint16_t port;
};

struct State {
    std::vector<Dst> inserted;
    bool insert_ok = true;
    std::vector<Sd> registered;
    uint32_t next_sd = 0x700;       // 0: registering fails
    std::vector<uint32_t> unregistered;
    bool home = false;
    uint32_t home_address = 0;
    uint16_t home_port = 0;
    uint32_t local_key = 0x5EED;
};

State& state();
void reset();

}  // namespace relay_fake
