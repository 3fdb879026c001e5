// Receive worker and the main thread's pump. The worker runs under the
// transport lock, on the receive thread when its try-lock succeeds, else on
// the main thread from ttp_recv; the running mark keeps a nested call (a
// handler that ends up in ttp_recv) from starting a second run. ttp_recv
// grows the pools between runs, since the receive thread may not allocate.
#include "transport/ttp_recv.h"

#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp_auth.h"
#include "transport/ttp_calls.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_fc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"
#include "transport/ttp_records.h"

namespace {

bool g_running = false;           // under the lock
T_TtpMsg* g_wait_chain = nullptr; // a chain (or a bare code) no entry was free for
uint16_t g_wait_code = 0;
bool g_waiting = false;

// Queues a chain for the main thread; keeps it when no entry is free.
bool hand_over(T_TtpMsg* chain, uint16_t code)
{
    if (ttp_os_enqueue_msg(chain, code) != 0) {
        g_wait_chain = chain;
        g_wait_code = code;
        g_waiting = true;
        return false;
    }
    ttp_os_msg_pending_set(1);
    return true;
}

}  // namespace

bool ttp_recv_chain_waiting() { return g_waiting; }

int32_t ttp_init()
{
    ttp_os_init();
    int32_t r = ttp_os_network_init();
    if (r) return r;
    if ((r = ttp_new_buffer_pools())) goto fail_pools;
    ttp_init_agg_fc();
    ttp_init_sizes();
    if ((r = ttp_auth_init_ep_ticket())) goto fail_ticket;
    if ((r = ttp_new_tsk_queue())) goto fail_tsk;
    if ((r = ttp_new_cc_array())) goto fail_cc;
    if ((r = ttp_ipr_new())) goto fail_ipr;
    g_running = false;
    g_waiting = false;
    g_wait_chain = nullptr;
    return 0;
fail_ipr:
    ttp_delete_cc_array();
fail_cc:
    ttp_delete_tsk_queue();
fail_tsk:
    ttp_auth_delete_ep_ticket();
fail_ticket:
    ttp_delete_buffer_pools();
fail_pools:
    ttp_os_network_shutdown();
    return r;
}

void ttp_shutdown()
{
    ttp_os_api_enter();
    ttp_abort_all_connections();
    ttp_os_api_exit();
    ttp_ipr_delete();
    ttp_delete_cc_array();
    ttp_delete_tsk_queue();
    ttp_auth_delete_ep_ticket();
    ttp_delete_buffer_pools();
    ttp_os_network_shutdown();
    g_waiting = false;
    g_wait_chain = nullptr;
}

void ttp_recv_worker()
{
    if (g_running) {
        ttp_os_log("ttp_recv_worker already running!\n");
        return;
    }
    g_running = true;
    if (g_waiting) {
        g_waiting = false;
        if (!hand_over(g_wait_chain, g_wait_code)) {
            g_running = false;
            return;
        }
        g_wait_chain = nullptr;
    }
    for (;;) {
        if (ttp_os_need_memory_get()) break;
        uint8_t* packet;
        uint32_t length, relay, address;
        uint16_t port, code = 0;
        T_udpRead* pkt = ttp_os_get_recv_pkt(&packet, &length, &relay, &address, &port);
        if (!pkt) break;
        const T_TtpEp source{address, port, relay};
        T_TtpMsg* chain = ttp_recv_packet(pkt, &source, packet, length, &code);
        if (chain || code) {
            if (!hand_over(chain, code)) {
                g_running = false;
                return;
            }
            break;
        }
    }
    if (T_TtpMsg* timed = ttp_service_tsk_queue()) hand_over(timed, 0);
    g_running = false;
}

T_TtpMsg* ttp_recv(uint16_t* code)
{
    T_TtpMsg* m = ttp_os_dequeue_msg(code);
    if (m && !ttp_os_need_memory_get()) return m;
    ttp_os_api_enter();
    ttp_pregrow_buffer_pools();
    ttp_pregrow_cc_pool();
    ttp_pregrow_tsk_pool();
    ttp_os_need_memory_set(0);
    if (m) {
        ttp_recv_worker();
    } else {
        const bool had_code = *code != 0;
        ttp_os_msg_pending_clear();
        ttp_recv_worker();
        if (!had_code) m = ttp_os_dequeue_msg(code);
    }
    ttp_os_api_exit();
    return m;
}
