/*
 * Turns the stored network settings into the media start-up record, finds a UDP port that can be
 * bound, starts the engine through the media glue and logs the outcome. av_Network_Initialize
 * drives the start: record, port choice, VT_RFP_Init, then a look at gRFP_Stream to learn whether
 * a socket was opened. g_running is set only once that look succeeds, and it gates the statistics
 * and the closing report.
 */
#include "app/shell/network.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/shell/documents.h"
#include "core/com_settings_files.h"
#include "media/media_glue.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/rfp_reports.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "platform/timebase.h"

namespace {

constexpr uint16_t kCapDefaultKbps = 1500;   // what the media side takes for a capacity of 0
constexpr uint16_t kPortRandom = 1;
constexpr uint16_t kPortDefault = 9940;
constexpr uint16_t kPortLowest = 1024;     // the engine takes the default below
constexpr uint16_t kPortTries = 32;        // the port in use and the ones after it

bool g_running = false;
uint16_t g_recv_cap = kCapDefaultKbps, g_send_cap = kCapDefaultKbps;

uint16_t cap_of(uint32_t kbps)
{
    // Capped before narrowing: 70000 becomes 65535, where a plain cast would wrap to 4464.
    return kbps == 0 ? kCapDefaultKbps : static_cast<uint16_t>(std::min<uint32_t>(kbps, 0xFFFF));
}

bool stream_open() { return gRFP_Stream && gRFP_Stream->udp; }

}  // namespace

void av_Network_StartRecord(T_VtRfpInit* record)
{
    uint32_t send = 0, recv = 0;
    uint16_t port = 0;
    com_ns_read(&send, &recv, &port);
    if (port == 0) port = kPortDefault;
    // Fourteen random bits under 0xC000: 0 gives 49152, 0x3FFF gives 65535.
    if (port == kPortRandom) port = static_cast<uint16_t>(0xC000 | (ttp_random() & 0x3FFF));
    T_BMConfig cfg;
    if (av_BM_Get_cfg(&cfg) && cfg.local_port) port = cfg.local_port;
    g_send_cap = cap_of(send);
    g_recv_cap = cap_of(recv);
    *record = T_VtRfpInit{0, port, g_recv_cap, g_send_cap};
}

uint16_t av_Network_ChoosePort(uint16_t wanted)
{
    if (wanted < kPortLowest) wanted = kPortDefault;
    // Only a port in use starts the search; after another error the same port is returned, so the
    // real open meets that error.
    if (udp_port_bindable(wanted) || errno != EADDRINUSE) return wanted;
    // The counter is 32 bits wide so that it can pass 0xFFFF and end the loop. From 9940 it tries
    // 9941 to 9971.
    for (uint32_t p = wanted + 1u; p < wanted + uint32_t{kPortTries} && p <= 0xFFFF; ++p)
        if (udp_port_bindable(static_cast<uint16_t>(p))) return static_cast<uint16_t>(p);
    return wanted;
}

bool av_Network_Initialize()
{
    if (g_running) return true;
    T_VtRfpInit record;
    av_Network_StartRecord(&record);
    // Raised to the default here too, so that a setting of 80 counts as wanting 9940 and is not
    // logged as a port in use.
    const uint16_t wanted = record.port < kPortLowest ? kPortDefault : record.port;
    record.port = av_Network_ChoosePort(wanted);
    VT_RFP_Init(&record);
    if (!stream_open()) {
        const int err = errno;
        // '$' opens the message window: the user must learn that calls
        // cannot work.
        ttp_os_log("$Network not started: UDP port %u cannot be opened (%s); is another program using it?\n",
                   unsigned(record.port), err ? strerror(err) : "no socket");
        return false;
    }
    g_running = true;
    const unsigned port = gRFP_port.load(std::memory_order_relaxed);
    if (port != wanted)
        ttp_os_log("Network started on UDP port %u: port %u is in use (another copy of Dornak?)\n", port,
                   unsigned(wanted));
    else
        ttp_os_log("Network started on UDP port %u\n", port);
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

void av_Network_ShutdownBegin()
{
    RFP_ShutdownBegin();
    if (stream_open()) PIO_CloseSocket(gRFP_Stream);   // the receive thread ends here
}

void av_Network_Shutdown()
{
    T_PioReturnCounts rc{};
    // Also runs after a failed start, since VT_RFP_Init was called then too; only the report is
    // skipped.
    VT_RFP_Shutdown(&rc);
    if (!g_running) return;
    g_running = false;
    if (rc.lent == rc.returned && rc.double_returns == 0)
        ttp_os_log("Network stopped, every buffer back (%u lent)\n", rc.lent);
    else
        ttp_os_log("Network stopped with buffers missing: %u lent, %u back, %u given back twice\n", rc.lent,
                   rc.returned, rc.double_returns);
}
