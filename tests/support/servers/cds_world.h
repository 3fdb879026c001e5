// A small place-directory world for the server's tests and fuzz target: its
// stores in a temporary folder, the authority of the presence world's
// tickets, logon requests composed as the client composes them (service 4,
// with the last home and member ids and the online status), connections
// over the double of the core's transport glue, and the requests that
// build and guard the place graph. One world per process; main thread.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "servers/cds/cds_srv.h"
#include "tests/support/servers/cim_world.h"

class HostFileTestRoot;

namespace cds_world {

using cim_world::Bytes;
using cim_world::Conn;
using cim_world::find_statement;
using cim_world::reply_code;
using cim_world::statement;
using cim_world::statement_types;
using cim_world::Who;
using cim_world::words;
using cim_world::kDomain;
using cim_world::kDomainId;
using cim_world::kNow;

constexpr const char* kCdsName = "cds.example.org";

// Who logs on to the place directory: an account of the test domain.
Who user(uint32_t account, const char* name);

// What a logon reply gave the user.
struct Session {
    uint32_t mbr_id = 0, parents = 0, home_id = 0, home_flags = 0, home_key = 0;
    uint8_t level = 0;
};
Session session_of(const Bytes& reply);

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    Bytes logon_request(const Who& who, uint32_t home_id = 0, uint32_t mbr_id = 0);
    // A logon on a new connection (from 127.0.0.x, x growing).
    Conn* logon(const Who& who, uint32_t home_id = 0, uint32_t mbr_id = 0);
    // One request through the connection's handler; the one reply it sent
    // (empty when none or more than one was sent).
    Bytes request(Conn* c, const Bytes& req);
    // The transport reports the connection gone.
    void disconnect(Conn* c);
    // Logs everybody off, closes and reopens the stores, as a restart does.
    void restart();
    T_CdsDu* du(Conn* c) const;

private:
    void open();
    std::unique_ptr<HostFileTestRoot> root_;
    std::deque<Conn> conns_;
    T_AkLu* ak_lu_ = nullptr;
};

// Request bodies.
Bytes place_create(uint32_t node_id, uint32_t flags, uint16_t capacity, const char* name);
Bytes link_create(uint32_t parent, uint32_t child, uint32_t flags, const char* name, const char* text = "");
Bytes link_delete(uint8_t type, uint32_t parent, uint32_t child, uint32_t child_flags = 0);
Bytes ban(uint32_t node, uint32_t member, uint32_t seconds);
Bytes moderator(uint32_t node, uint32_t member, uint8_t add);
Bytes ban_link(uint32_t place, uint32_t other, uint8_t add);
// The place id of a 49 in a reply (0: none).
uint32_t placed_id(const Bytes& reply);

}  // namespace cds_world
