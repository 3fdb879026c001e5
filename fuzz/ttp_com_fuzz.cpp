// The core's connection records and message dispatch (com_ttp) over the
// whole transport, on the node of ttp_fuzz_node.h (see there for the
// input's operations): a connection and a one-shot request the core opens
// to the node itself, the connections it accepts through its
// connect-request handler, and every delivered message dispatched by
// com_ttp_maint to a handler, a callback or the connect-request handler,
// requests in parts assembled. After the input the core disconnects every
// connection and runs until none is left: every record the core made must
// then be freed, and every receive buffer back once.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/ttp_fuzz_node.h"
#include "transport/com_ttp.h"

namespace {

uint8_t g_requests = 0;   // 0 reply, 1 an empty reply and a disconnect
uint8_t g_connects = 0;   // the connect-request handler's answer: 0 accept, 1 refuse, 2 abort
bool g_auth = false;      // the handler keys the connection from the request first
std::vector<T_ComTtpTc*> g_records;   // every record handed to us in this input
T_ComTtpTc* g_opened_tc = nullptr;

void touch(const uint8_t* data, uint32_t length)
{
    static volatile uint8_t sum;
    if (data != nullptr)
        for (uint32_t i = 0; i < length; i++) sum = static_cast<uint8_t>(sum + data[i]);
}

int32_t on_message(T_ComTtpTc* tc, T_TtpMsg* msg, void*, int32_t type, uint8_t* request, uint32_t request_length,
                   uint8_t* reply, uint32_t reply_length)
{
    // Every byte a handler is given must be there (a request or reply that
    // could not be assembled comes with its length but no data).
    touch(request, request_length);
    touch(reply, reply_length);
    switch (type) {
    case kMsg_Request:
        if (g_requests == 1) {
            com_ttp_reply_send(tc, msg, nullptr, 0);
            com_ttp_disconnect_tc(tc);
        } else {
            com_ttp_reply_send(tc, msg, request, request ? request_length : 0);
        }
        break;
    case kMsg_Reply:
    case kMsg_Accepted:
    case kMsg_Refused:
    case kMsg_Aborted:
    case kMsg_ConnectAborted: com_ttp_reply_return(msg); break;
    default: break;   // time-outs and disconnects: the dispatch gives them back
    }
    return 0;
}

void on_answer(void*, const uint8_t* data, int32_t length, int32_t failed)
{
    if (length < 0 || (data == nullptr && length != 0) || failed < 0 || failed > 1) abort();
    touch(data, static_cast<uint32_t>(length));
}

int32_t on_connect_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length, uint8_t* reply,
                           uint32_t* reply_length)
{
    if (data == nullptr && length != 0) abort();
    touch(data, length);
    if (tc != nullptr) {
        g_records.push_back(tc);
        com_ttp_set_tc_con_handler(tc, on_message);
    }
    if (g_auth && !com_ttp_auth_connect_request(msg, nullptr)) return 1;
    // The answer carries the request back, reversed.
    const uint32_t n = length < *reply_length ? length : *reply_length;
    for (uint32_t i = 0; i < n; i++) reply[i] = data[n - 1 - i];
    *reply_length = n;
    return g_connects;
}

void pump() { com_ttp_maint(); }

uint32_t open()
{
    const T_TtpEp ep{ttp_node::kPeer, ttp_node::kPort, 0};
    static const uint8_t hello[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    g_opened_tc = com_ttp_connect(0, 0, 1, &ep, nullptr, on_message, nullptr, nullptr, hello, sizeof hello);
    if (g_opened_tc != nullptr) g_records.push_back(g_opened_tc);
    // A one-shot exchange beside it: its record closes after the answer.
    if (com_ttp_request(&ep, on_answer, nullptr, hello, 5) != 1) abort();
    return com_ttp_get_cid(g_opened_tc);
}

T_ComTtpTc* record_of(uint32_t cid)
{
    for (T_ComTtpTc* tc : g_records)
        if (tc->kind != kTc_Deleted && tc->cid == cid) return tc;
    return nullptr;
}

void request(uint32_t cid, const uint8_t* data, uint32_t length, bool last)
{
    if (T_ComTtpTc* tc = record_of(cid)) {
        const int32_t r = com_ttp_connected_request(tc, last ? 1 : 0, nullptr, data, length);
        if (r < 0 || r > 2) abort();
    }
}

void disconnect(uint32_t cid)
{
    if (T_ComTtpTc* tc = record_of(cid)) {
        // Which of two records would be dropped is the same either way round.
        for (T_ComTtpTc* other : g_records)
            if (other != tc && other->kind != kTc_Deleted &&
                com_ttp_resolve_double_connect(tc, other) != com_ttp_resolve_double_connect(other, tc))
                abort();
        com_ttp_disconnect_tc(tc);
    } else {
        com_ttp_disconnect(cid);
    }
}

void policy(uint8_t bits)
{
    g_requests = bits & 1;
    g_connects = static_cast<uint8_t>(((bits >> 2) & 3) % 3);
    g_auth = bits & 0x10;
}

// The connections the core knows of (see ttp_node::known).
std::vector<uint32_t> known_cids()
{
    std::vector<uint32_t> live;
    ttp_os_api_enter();
    for (T_TtpCc* cc = ttp_find_cid_next(nullptr); cc; cc = ttp_find_cid_next(cc))
        if (ttp_node::known(cc)) live.push_back(cc->cid);
    ttp_os_api_exit();
    return live;
}

// The core disconnects every connection it knows of and runs until the
// transport has none of them left; then no record may be left live. The
// transport drops the others (connect requests not yet delivered).
void reset()
{
    for (int round = 0; round < 16; round++) {
        const std::vector<uint32_t> live = known_cids();
        if (live.empty()) break;
        for (uint32_t cid : live) com_ttp_disconnect(cid);
        com_ttp_maint();
        host_clock_fake_advance(100000);
        com_ttp_maint();
    }
    if (!known_cids().empty()) abort();   // a connection the core cannot end
    for (T_ComTtpTc* tc : g_records)
        if (tc->kind != kTc_Deleted) abort();   // a record never freed
    g_records.clear();
    g_opened_tc = nullptr;
    policy(0);
}

void init()
{
    com_ttp_init(64);
    com_ttp_set_conreq_handler(on_connect_request);
}

const ttp_node::Upper kUpper{init, pump, open, request, disconnect, policy, reset};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return ttp_node::initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ttp_node::one_input(data, size, kUpper);
    return 0;
}
