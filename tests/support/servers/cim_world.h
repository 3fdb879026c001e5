// A small presence-server world for the server's tests, fuzz target and
// benchmark: its stores in a temporary folder, an authority whose key the
// server's table holds, service tickets minted for accounts and guests of
// one domain, logon requests composed as the client composes them, and
// connections over the double of the core's transport glue. One world per
// process; main thread.
#pragma once
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/statement_bytes.h"
#include "transport/com_ttp.h"

class HostFileTestRoot;
struct T_AkLu;

namespace cim_world {

using Bytes = std::vector<uint8_t>;

constexpr const char* kDomain = "example.org";
constexpr const char* kCimName = "cim.example.org";
constexpr uint32_t kDomainId = 2;
constexpr uint32_t kNow = 1800000000;   // the fake calendar's start

// Who logs on, and how.
struct Who {
    uint32_t account = 5;
    const char* name = "alice";
    uint32_t domain_id = kDomainId;
    const char* domain = kDomain;
    uint8_t build = 57;
    uint8_t version = 0x20;            // top three bits: the platform
    const char* service = kCimName;
    uint32_t issued_ago = 10;          // seconds
    bool guest = false;
    const char* guest_name = nullptr;  // the ticket group's name (already quoted), or none
    bool ticket = true;                // false: no ticket statement
    uint8_t guest_index = 0;           // the guest's name index
    uint8_t sealed_for = 0;            // the service its domain section names (0: none)
};

struct Conn {
    T_ComTtpTc tc{};
    int32_t result = -1;   // the logon's
    Bytes reply;
};

class World {
public:
    // fake_clock: the fake clock at kNow (unit tests); else the real clocks.
    explicit World(bool fake_clock = true);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The logon request the client would send.
    Bytes logon_request(const Who& who);
    // A logon on a new connection (from 127.0.0.x, x growing).
    Conn* logon(const Who& who);
    // One request through the connection's handler; the reply it sent (empty
    // when none was sent, which a test treats as a failure).
    Bytes request(Conn* c, const Bytes& req);
    // Closes and reopens the stores, as a restart does.
    void restart();
    const char* folder() const;

private:
    std::unique_ptr<HostFileTestRoot> root_;
    std::deque<Conn> conns_;
    T_AkLu* ak_lu_ = nullptr;
    bool fake_;
};

// The session key and the user-to-user key that the logon of who gives
// the server.
void logon_keys(const Who& who, uint8_t session[16], uint8_t uu[16]);
// The pushes the server sent on a connection since core_fake::sent was
// last cleared, in order.
std::vector<core_fake::Sent> pushes_to(const Conn* c);
// The client's answer to a push: its reply, through the connection's handler.
void answer_push(Conn* c, const core_fake::Sent& push, const Bytes& reply);
// The connection drops (the transport's disconnect event).
void drop(Conn* c);
// The error statement a client answers with.
Bytes error_reply(int32_t code);

// The start of a client's service logon for the service byte: the service
// header, the ticket statement (16) minted for who, and the time; the
// session key the ticket carries goes to session_key.
Bytes logon_head(const Who& who, uint8_t service, uint8_t session_key[16]);
// Puts the authority that signs the minted tickets into a key table.
void add_test_authority(T_AkLu* table);

// One request through the connection's handler; the one reply it sent
// (empty when none or more than one was sent).
Bytes handle_request(Conn* c, const Bytes& req);

// 32-bit words, big-endian, one after the other.
Bytes words(std::initializer_list<uint32_t> v);
using statement_bytes::find_statement;
using statement_bytes::reply_code;
using statement_bytes::statement;
using statement_bytes::statement_types;

}  // namespace cim_world
