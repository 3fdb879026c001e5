#include "app/shell/network.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/shell/documents.h"
#include "core/com_settings_files.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/rfp_reports.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "transport/ttp.h"

namespace {

constexpr uint16_t kCapDefaultKbps = 1500;   // what the media side takes for a capacity of 0

bool g_running = false;
bool g_ttp = false;
uint16_t g_recv_cap = kCapDefaultKbps, g_send_cap = kCapDefaultKbps;

uint16_t cap_of(uint32_t kbps)
{
    return kbps == 0 ? kCapDefaultKbps : static_cast<uint16_t>(std::min<uint32_t>(kbps, 0xFFFF));
}

void read_caps()
{
    uint32_t send = 0, recv = 0;
    uint16_t port = 0;
    com_ns_read(&send, &recv, &port);
    g_send_cap = cap_of(send);
    g_recv_cap = cap_of(recv);
}

void answer(T_TtpMsg* m)
{
    switch (m->type) {
    // No connect-request handler yet (no session takes calls): the answer is
    // abort, a refusal whose connection ends at once rather than waiting out
    // its time-out.
    case 2: ttp_reply_connect(m, 2, nullptr, nullptr, 0); break;
    case 0: ttp_abort_msg(m); break;
    default: ttp_reply_return(m); break;
    }
}

}  // namespace

bool av_Network_Initialize()
{
    if (g_running) return true;
    read_caps();
    T_BMConfig cfg;
    uint16_t port = kRFP_DefaultPort;
    if (av_BM_Get_cfg(&cfg) && cfg.local_port) port = cfg.local_port;
    UDP_Init();
    PIO_Init(0);
    av_Network_MaintRestart();
    // The transport first: once the engine's stream is open, its receive
    // thread hands every tunnelled datagram to the transport at once.
    if (ttp_init() != 0) {
        ttp_os_log("$Network not started: the transport's pools cannot be made\n");
        PIO_Shutdown();
        UDP_Shutdown();
        return false;
    }
    errno = 0;
    if (RFP_Init(port) != 0 || !gRFP_Stream->udp) {
        const int err = errno;
        // '$' opens the message window: the user must learn that calls
        // cannot work.
        ttp_os_log("$Network not started: UDP port %u cannot be opened (%s); is another program using it?\n",
                   unsigned(port), err ? strerror(err) : "no socket");
        if (gRFP_Stream) {
            RFP_ShutdownBegin();
            RFP_Shutdown();
        }
        ttp_shutdown();
        PIO_Shutdown();
        UDP_Shutdown();
        return false;
    }
    g_running = g_ttp = true;
    ttp_os_log("Network started on UDP port %u\n", unsigned(port));
    return true;
}

void av_Network_GetCaps(uint16_t* recv_kbps, uint16_t* send_kbps)
{
    *recv_kbps = g_recv_cap;
    *send_kbps = g_send_cap;
}

// The engine frees the statistics table when it stops, so it is asked for
// one only while it runs.
void av_Network_CollectStats(bool on)
{
    if (g_running) RFP_BW_Activate_NetStats(on);
}

void av_Network_Idle()
{
    av_Network_TakeMaint();
    if (!g_ttp) return;
    const bool busy = ttp_timers_needed();
    uint16_t code = 0;
    while (T_TtpMsg* chain = ttp_recv(&code)) {
        while (chain) {
            T_TtpMsg* next = chain->next;
            chain->next = nullptr;
            answer(chain);
            chain = next;
        }
    }
    // The transport fell idle in this pass (its last connection ended): no
    // maintenance follows, so one more pass lets the loop see the change
    // (the end of a shutdown's disconnects) before it sleeps.
    if (busy && !ttp_timers_needed()) RFP_I_Schedule_Maint(0);
}

bool av_Network_SpinForMaint() { return g_ttp && ttp_spin_after_traffic(av_Network_MaintPending); }

void av_Network_ShutdownBegin()
{
    if (g_ttp) ttp_disconnect_all();
}

bool av_Network_ShutdownComplete() { return !g_ttp || ttp_disconnect_all_complete() != 0; }

void av_Network_Shutdown()
{
    if (!g_running) return;
    RFP_ShutdownBegin();
    UDP_CloseStream(gRFP_Stream->udp);   // the receive thread ends here
    gRFP_Stream->udp = nullptr;
    ttp_shutdown();
    g_ttp = false;
    T_PioReturnCounts rc{};
    PIO_GetReturnCounts(gRFP_Stream, &rc);
    RFP_Shutdown();
    PIO_Shutdown();
    UDP_Shutdown();
    g_running = false;
    if (rc.lent == rc.returned && rc.double_returns == 0)
        ttp_os_log("Network stopped, every buffer back (%u lent)\n", rc.lent);
    else
        ttp_os_log("Network stopped with buffers missing: %u lent, %u back, %u given back twice\n", rc.lent,
                   rc.returned, rc.double_returns);
}
