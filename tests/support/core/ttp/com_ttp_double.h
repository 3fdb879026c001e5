// A recording double of the core's transport glue (transport/com_ttp.h) for
// the core's unit tests: connects, requests and lookups are recorded and
// answered by the test, which completes them through the callbacks it finds
// here. It defines every com_ttp_ function the core calls, so the real glue
// is never linked beside it. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transport/com_ttp.h"

namespace core_fake {

// The transport glue.
struct Connect {
    T_ComTtpTc* tc;              // the record handed out
    T_TtpEp ep;
    bool has_key;
    uint8_t key[8];
    T_ComTtpHandler handler;
    void* owner;
    void* context;
    std::vector<uint8_t> data;
    std::vector<T_TtpEp> eps;    // every candidate, in order
    uint32_t ticket_id;          // the endpoint id
};
struct Sent {
    T_ComTtpTc* tc;
    int32_t last;
    void* context;
    std::vector<uint8_t> data;
};
struct OneShot {
    T_TtpEp ep;
    T_ComTtpCallback callback;
    void* owner;
    std::vector<uint8_t> data;
};
struct Lookup {
    std::string name;
    T_ComTtpCallback callback;
    void* owner;
};
struct Reply {
    T_ComTtpTc* tc;
    T_TtpMsg* msg;
    std::vector<uint8_t> data;
};

extern std::vector<Connect> connects;
extern std::vector<Sent> sent;
extern std::vector<OneShot> oneshots;
extern std::vector<Lookup> lookups;
extern std::vector<Reply> replies;
extern std::vector<T_ComTtpTc*> disconnected;
// Owners given to com_ttp_forget_user, in order (the records the double
// handed out forget them as the transport's do).
extern std::vector<const void*> forgotten_users;
// Connections still opening (their connect not yet answered): not connected.
extern std::vector<T_ComTtpTc*> connecting;
// Delivered messages given back (com_ttp_reply_return).
extern std::vector<T_TtpMsg*> returned;
// Outcomes the next calls give: connects fail when false; requests answer
// this (0 sent, 1 not now, 2 failed); one-shots and lookups start when true.
extern bool connect_ok;
extern int32_t request_result;
extern bool oneshot_ok;
extern bool lookup_ok;
// The life cycle of the glue: com_ttp_init's connection count (0 before it
// and after com_ttp_shutdown), com_ttp_maint passes, the connect-request
// handler installed.
extern int32_t ttp_connections;
extern int32_t maint_passes;
extern T_ComConreqHandler conreq_handler;
// What com_ttp_auth_connect_request answers (the connect request's MAC).
extern bool auth_ok;
// The peer connection ids com_ttp_resolve_double_connect sums with each
// record's cid (by record); a record without one counts 0.
extern std::vector<std::pair<T_ComTtpTc*, uint32_t>> remote_cids;
// Segment sizes set, by record.
extern std::vector<std::pair<T_ComTtpTc*, uint32_t>> segsizes;

// Clears every record and restores the outcomes; frees the records handed out.
void reset_ttp();

}  // namespace core_fake
