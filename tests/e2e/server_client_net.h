// The network of an end-to-end test process that acts as a client of the
// server program: the packet engine on a port of the system's choosing
// (receive thread at normal priority), the transport and the core's
// connection records, log lines dropped; once per process (later calls
// find it running). Call it after the last fork that is not followed by
// exec.
#pragma once
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "transport/com_ttp.h"

inline bool test_client_net_start()
{
    static bool running = false;
    if (running) return true;
    log_set_sink([](int32_t, const unsigned char*) {});
    udp_set_read_priority(0);
    UDP_Init();
    PIO_Init(0);
    if (RFP_Init_Tables(0) != 0) return false;
    uint16_t port = 0;
    if (RFP_Init_Stream(&port) != 0) return false;
    com_ttp_init(16);
    running = true;
    return true;
}
