// Test fixture for a home-server logon (presence or place directory): the
// user-directory world, alice of example.org as the identity, and the
// helpers that play the transport and the name lookup. The test answers at
// the transport's interface: a logon runs to its connect, and deliver()
// hands the connect's outcome to the handler the client gave it.
// Header-only, for the core's test program.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/com_identity.h"
#include "core/com_service.h"
#include "platform/calendar.h"
#include "tests/support/core/uds_world.h"

namespace home_world {

// Appends what encode writes (a whole statement or more) to m.
template <class Encode>
void add(std::vector<uint8_t>& m, Encode encode)
{
    size_t at = m.size();
    m.resize(at + 4096);
    uint8_t* end = encode(m.data() + at, m.data() + m.size());
    ASSERT_LE(end, m.data() + m.size());
    m.resize(static_cast<size_t>(end - m.data()));
}

}  // namespace home_world

class HomeWorld : public UdsWorld {
protected:
    using Bytes = std::vector<uint8_t>;

    // Alice's home record of kind at host, holding a service ticket issued
    // 100 s ago for an hour; its address is still to be looked up.
    T_Service* load_home(uint8_t kind, const char* host, uint16_t port)
    {
        com_client_init_id(&g_myID);
        strcpy(g_myID.domain, "example.org");
        strcpy(g_myID.logon_name.name, "alice");
        T_Service* sv =
            com_load_service(g_client_svc_dbh, kind, host, port, "alice", "example.org", g_client_key);
        if (sv == nullptr) return nullptr;
        sv->ticket.held = 1;
        sv->ticket.user.issue = com_local_time() - 100;
        sv->ticket.user.expiry = sv->ticket.user.issue + 3600;
        sv->ep.port = port;
        return sv;
    }

    void pump()
    {
        for (int i = 0; i < 4; i++) com_submit_transQ(&g_com_transQ);
    }
    // Answers the last name lookup with 10.0.0.host.
    void answer_lookup(uint8_t host)
    {
        ASSERT_FALSE(core_fake::lookups.empty());
        core_fake::Lookup l = core_fake::lookups.back();
        core_fake::lookups.clear();
        uint8_t a[4] = {10, 0, 0, host};
        l.callback(l.owner, a, 4, 0);
        pump();
    }
    // The transport's outcome of the last connect.
    void deliver(int32_t type, Bytes reply)
    {
        ASSERT_FALSE(core_fake::connects.empty());
        core_fake::Connect c = core_fake::connects.back();
        c.handler(c.tc, nullptr, c.context, type, nullptr, 0, reply.data(), static_cast<uint32_t>(reply.size()));
        pump();
    }
};
