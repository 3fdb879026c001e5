// The recording fakes of the relay tables (see relay_fakes.h).
#include "tests/support/session/relay_fakes.h"

#include "net/relay.h"

namespace relay_fake {

State& state()
{
    static State s;
    return s;
}
void reset() { state() = State{}; }

}  // namespace relay_fake

using relay_fake::state;

uint32_t ppx_local_key() { return state().local_key; }
void ppx_register_home_ppx(uint32_t address, uint16_t port)
{
    state().home = true;
    state().home_address = address;
    state().home_port = port;
}
bool ppx_get_home_ppx(uint32_t* address, uint16_t* port)
{
    *address = state().home_address;
    *port = state().home_port;
    // Both outputs are written even without a home proxy; after a reset they are 0, and only the
    // result tells the caller.
    return state().home;
}
uint32_t ppx_register_sd(uint32_t, uint32_t account, uint32_t domain, uint32_t key, uint32_t address, uint16_t port)
{
    state().registered.push_back({account, domain, key, address, port});
    // Ids count up from next_sd, 0x700 then 0x701 by default. A test that sets 0 makes registering
    // fail, and it stays 0 because the increment is skipped.
    return state().next_sd == 0 ? 0 : state().next_sd++;
}
void ppx_unregister_sd(uint32_t id) { state().unregistered.push_back(id); }
bool ppx_insert_dst(uint32_t account, uint32_t domain, uint32_t key, bool force, uint32_t address, uint16_t port)
{
    // force is kept in the connected field. The request is recorded even when insert_ok makes it
    // fail.
    state().inserted.push_back({account, domain, key, force, address, port});
    return state().insert_ok;
}
// insert_ok is read at lookup, so clearing it hides earlier inserts as well.
bool ppx_select_dst(uint32_t account, uint32_t domain, T_PpxDst* out)
{
    // The last insert for the client, as the table would hold it.
    for (auto it = state().inserted.rbegin(); it != state().inserted.rend(); ++it)
        if (state().insert_ok && it->account == account && it->domain == domain) {
            *out = T_PpxDst{it->account, it->domain, it->key, it->address, it->port, 0, 0, 0};
            return true;
        }
    return false;
}
