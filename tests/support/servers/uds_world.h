// A small user-directory world for the server's tests, fuzz target and
// benchmark: its databases in a temporary folder, one served domain with a
// domain record sealed by a test authority, accounts made with the client
// keys of their passwords, and the client's side of a ticket-granting
// request. One world per process; main thread.
#pragma once
#include <cstdint>
#include <memory>

#include "core/tkt_sections.h"
#include "transport/com_ttp.h"

class HostFileTestRoot;
struct T_AkLu;

namespace uds_world {

constexpr const char* kDomain = "example.org";
constexpr uint32_t kNow = 1800000000;   // the fake calendar's start

class World {
public:
    // fake_clock: the fake clock at kNow (unit tests); else the real clocks.
    explicit World(bool fake_clock = true);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // A connection from 127.0.0.5:40000 that passed the logon (build 57).
    T_ComTtpTc* client() { return &tc_; }
    // An account of the served domain; its number.
    uint32_t add_account(const char* name, const char* password, const char* email, const char* guest_pass = nullptr);
    // Service tickets: the presence (cim.example.org:9957) and
    // place-directory (cds.example.org:9958) classes given to accounts made
    // from now on, their domain records, and the authority-key table that
    // opens presented tickets.
    void serve_tickets();

private:
    std::unique_ptr<HostFileTestRoot> root_;
    T_ComTtpTc tc_{};
    T_AkLu* ak_lu_ = nullptr;
    bool fake_;
};

// The domain key of the served domain (what only its servers know).
void domain_key(uint8_t key[16]);

// Rewrites the account's stored record with all-zero main keys past the
// store's refusal, as an older server could have stored it; false when
// there is no such account or the write fails.
bool store_without_keys(const char* name);

// The client's ticket-granting request (statement 17, or 44 for a guest)
// into buf: its length (0 when it does not fit). s_out receives the session
// key the ticket's client part is sealed under.
struct TgtAsk {
    const char* domain = kDomain;
    const char* name = "alice";
    const char* password = "secret";
    uint32_t time = 0;              // 0: now
    uint8_t machine_id[8] = {};
    uint8_t hw_hash[8] = {};
    bool guest = false;
};
uint32_t tgt_request(const TgtAsk& ask, uint8_t* buf, uint32_t room, uint8_t s_out[16]);

// The client's registration request (statement 48), sealed under the
// provisional-user request key: its length (0 when it does not fit).
struct RegAsk {
    const char* domain = kDomain;
    const char* name = "frank";
    const char* email = "frank@example.org";
    uint8_t request_type = 0;
    uint8_t notify = 0;
};
uint32_t reg_request(const RegAsk& ask, uint8_t* buf, uint32_t room);

// Opens a statement-31 reply with the client's reader: the reader's code,
// or -1 when the reply is not one statement 31.
int32_t open_tgt(const uint8_t* reply, uint32_t length, const uint8_t s[16], T_Ticket* t);
// The code of a reply that starts with an error statement, or -1.
int32_t reply_code(const uint8_t* reply, uint32_t length);

}  // namespace uds_world
