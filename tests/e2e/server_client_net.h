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
#include "transport/ttp.h"

#include <cstdint>
#include <vector>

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

// What the server answered on the test's connections, in arrival order:
// the handler records each event and its reply and gives every message back.
struct Seen {
    int32_t type;
    std::vector<uint8_t> reply;
};
inline std::vector<Seen> g_seen;

inline int32_t client(T_ComTtpTc*, T_TtpMsg* msg, void*, int32_t type, uint8_t*, uint32_t, uint8_t* reply,
                      uint32_t reply_length)
{
    Seen s{type, {}};
    if (reply && reply_length) s.reply.assign(reply, reply + reply_length);
    g_seen.push_back(s);
    if (type != kMsg_Timeout && type != kMsg_Disconnected) ttp_reply_return(msg);
    return 0;
}
