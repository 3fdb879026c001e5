// The double of the core's transport glue (see com_ttp_double.h).
#include "tests/support/core/ttp/com_ttp_double.h"


#include <cstring>
#include <memory>

namespace core_fake {

// Plays the transport without a network: connects, requests, replies and lookups are stored in
// lists together with their handlers or callbacks. Nothing completes by itself; a test takes an
// entry and calls its handler or callback to deliver the outcome. Switches such as connect_ok and
// lookup_ok make calls fail at once. Connection records live until reset_ttp(), so the pointers in
// the lists stay usable up to then.
std::vector<Connect> connects;
std::vector<Sent> sent;
std::vector<OneShot> oneshots;
std::vector<Lookup> lookups;
std::vector<Reply> replies;
std::vector<T_ComTtpTc*> disconnected;
std::vector<const void*> forgotten_users;
std::vector<T_ComTtpTc*> connecting;
std::vector<T_TtpMsg*> returned;
bool connect_ok = true;
int32_t request_result = kComTtp_Sent;
bool oneshot_ok = true;
bool lookup_ok = true;
int32_t ttp_connections = 0;
int32_t maint_passes = 0;
T_ComConreqHandler conreq_handler = nullptr;

// Owns the connection records. Each is allocated separately, so its address holds while the vector
// grows.
static std::vector<std::unique_ptr<T_ComTtpTc>> g_records;

// Frees the connection records too, so the core must not use a connection from before this call.
void reset_ttp()
{
    connects.clear();
    sent.clear();
    oneshots.clear();
    lookups.clear();
    replies.clear();
    disconnected.clear();
    forgotten_users.clear();
    connecting.clear();
    returned.clear();
    remote_cids.clear();
    segsizes.clear();
    connect_ok = true;
    request_result = kComTtp_Sent;
    oneshot_ok = true;
    lookup_ok = true;
    auth_ok = true;
    g_records.clear();
    ttp_connections = 0;
    maint_passes = 0;
    conreq_handler = nullptr;
}

}  // namespace core_fake

using namespace core_fake;

T_ComTtpTc* com_ttp_connect(uint32_t, uint32_t ticket_id, int32_t ep_count, const T_TtpEp* eps, const uint8_t* key8,
                            T_ComTtpHandler handler, void* owner, void* context, const uint8_t* data,
                            uint32_t length)
{
    // Checked before eps[0] is read, so an empty endpoint list fails like a refused connect and
    // leaves no entry.
    if (!connect_ok || ep_count < 1) return nullptr;
    g_records.push_back(std::make_unique<T_ComTtpTc>());
    T_ComTtpTc* tc = g_records.back().get();
    memset(tc, 0, sizeof *tc);
    tc->kind = kTc_Outgoing;
    tc->handler = handler;
    tc->owner = owner;
    tc->ep = eps[0];
    // Copies the request and all endpoints, so the caller's buffers may go. Without a key the key
    // bytes stay zero, and the flag tells that apart from a real key of zeros.
    Connect c{tc, eps[0], key8 != nullptr, {}, handler, owner, context,
              std::vector<uint8_t>(data, data + length), std::vector<T_TtpEp>(eps, eps + ep_count), ticket_id};
    if (key8) memcpy(c.key, key8, 8);
    connects.push_back(c);
    return tc;
}

int32_t com_ttp_request(const T_TtpEp* ep, T_ComTtpCallback callback, void* owner, const uint8_t* data,
                        uint32_t length)
{
    if (!oneshot_ok) return 0;
    oneshots.push_back({*ep, callback, owner, std::vector<uint8_t>(data, data + length)});
    return 1;
}

int32_t com_ttp_connected_request(T_ComTtpTc* tc, int32_t last, void* context, const uint8_t* data,
                                  uint32_t length)
{
    if (tc == nullptr) return kComTtp_Failed;
    // Only a request reported as sent enters the list; with another request_result the core gets
    // that code and sent stays unchanged.
    if (request_result == kComTtp_Sent)
        sent.push_back({tc, last, context, std::vector<uint8_t>(data, data + length)});
    return request_result;
}

void com_ttp_reply_send(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length)
{
    if (msg == nullptr) return;
    replies.push_back({tc, msg, std::vector<uint8_t>(data, data + length)});
}

// Stores the pointer without reading the message.
int32_t com_ttp_reply_return(T_TtpMsg* msg)
{
    returned.push_back(msg);
    return 0;
}

// The record is not freed, so a test can still deliver a late outcome on it. Disconnecting twice
// leaves two entries.
void com_ttp_disconnect_tc(T_ComTtpTc* tc)
{
    if (tc) disconnected.push_back(tc);
}

// Clears the owner in the connection records only. Entries in connects, oneshots and lookups keep
// their copy, so a test must not call back with an owner that is gone.
void com_ttp_forget_user(const void* owner)
{
    if (owner == nullptr) return;
    forgotten_users.push_back(owner);
    for (const std::unique_ptr<T_ComTtpTc>& r : g_records)
        if (r->owner == owner) r->owner = nullptr;
}

void com_ttp_set_tc_con_handler(T_ComTtpTc* tc, T_ComTtpHandler handler)
{
    if (tc) tc->handler = handler;
}

// A missing or empty name fails at once, without a callback.
int32_t com_ttp_dns(const char* name, T_ComTtpCallback callback, void* owner)
{
    if (name == nullptr || name[0] == '\0' || !lookup_ok) return 0;
    lookups.push_back({name, callback, owner});
    return 1;
}

void com_ttp_init(int32_t connections) { ttp_connections = connections; }
void com_ttp_shutdown() { ttp_connections = 0; }
void com_ttp_log_mem() {}
void com_ttp_maint() { maint_passes++; }
void com_ttp_set_conreq_handler(T_ComConreqHandler handler) { conreq_handler = handler; }

void com_ttp_set_ep_ticket_id(uint32_t) {}
