// Feeds datagrams through the media flow read dispatch into the whole
// transport, on one node per process that starts every input afresh (see
// ttp_fuzz_node.h for the node and the input's operations). Every
// delivered message is answered or given back as the input's policy says;
// after the input every connection ends, and every receive buffer must
// then have come back exactly once.
//
// With TTP_FUZZ_SEEDS set to a folder, writes inputs there that open a
// connection to the node itself and carry requests, replies and their
// acknowledgements over it, to start a corpus from.
#include <cstdlib>

#include "fuzz/ttp_fuzz_node.h"

namespace {

uint8_t g_requests = 0;   // 0 reply, 1 abort
uint8_t g_connects = 0;   // 0 accept, 1 refuse, 2 abort

void answer(T_TtpMsg* m)
{
    switch (m->type) {
    case kMsg_Request: {
        if (g_requests == 1) {
            ttp_abort_msg(m);
            break;
        }
        // The request comes back as the reply; one in parts, assembled.
        static uint8_t whole[65504];
        uint32_t n = m->request_data ? m->request_length : 0;
        const uint8_t* data = m->request_data;
        if (m->request_parts) {
            n = sizeof whole;
            if (!ttp_msg_assemble(m->request_parts, whole, &n) || n != m->request_length) abort();
            data = whole;
        }
        ttp_reply_send(m, data, n);
        break;
    }
    case kMsg_ConnectRequest: ttp_reply_connect(m, g_connects, nullptr, nullptr, 0); break;
    default: ttp_reply_return(m); break;
    }
}

void pump()
{
    uint16_t code;
    for (int i = 0; i < 64; i++) {
        T_TtpMsg* chain = ttp_recv(&code);
        if (!chain && !ttp_os_tunnel_count() && !ttp_os_msg_pending_get()) break;
        while (chain) {
            T_TtpMsg* next = chain->next;
            chain->next = nullptr;
            answer(chain);
            chain = next;
        }
    }
}

uint32_t open()
{
    const T_TtpEp ep{ttp_node::kPeer, ttp_node::kPort, 0};
    uint32_t cid = 0;
    ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &cid, nullptr, 0);
    return cid;
}

void request(uint32_t cid, const uint8_t* data, uint32_t length, bool last)
{
    if (last) ttp_request_send_disconnect(cid, nullptr, data, length);
    else ttp_request_send(cid, nullptr, data, length);
}

void disconnect(uint32_t cid)
{
    uint16_t code = 0;
    T_TtpMsg* chain = ttp_request_disconnect(cid, &code);
    while (chain) {
        T_TtpMsg* next = chain->next;
        chain->next = nullptr;
        ttp_reply_return(chain);
        chain = next;
    }
}

void policy(uint8_t bits)
{
    g_requests = bits & 1;
    g_connects = static_cast<uint8_t>(((bits >> 2) & 3) % 3);
}

void reset() { policy(0); }

void init()
{
    if (ttp_init() != 0) abort();
}

const ttp_node::Upper kUpper{init, pump, open, request, disconnect, policy, reset};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return ttp_node::initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ttp_node::one_input(data, size, kUpper);
    return 0;
}
