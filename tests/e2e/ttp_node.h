// One reliable-transport node per process for the multi-process transport
// tests, built as the program builds its network: the media flow engine on a
// UDP port of 127.0.0.1 that the system picks, its receive thread running the
// transport's worker, the relay tables, and the main thread woken through an
// eventfd whenever the transport asks for it. Children talk to the test over
// pipes; every wait is for an event, with a bound that only ends a broken run.
#pragma once
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/timebase.h"
#include "tests/support/transport/ttp_double.h"
#include "tests/support/transport/ttp_pump.h"
#include "transport/ttp.h"
#include "transport/ttp_cc.h"

namespace ttp_e2e {

// Gives a delivered message back: a request unanswered, anything else returned.
inline void give_back(T_TtpMsg* m)
{
    if (m->type == kMsg_Request) ttp_abort_msg(m);
    else ttp_reply_return(m);
}

struct Node {
    uint16_t port = 0;
    int wake = -1;

    bool open()
    {
        OT_Init();
        udp_set_read_priority(0);
        UDP_Init();
        PIO_Init(kPIO_Loopback);
        ttp_double::reset_wire();
        wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ttp_double::set_wake_fd(wake);
        // The transport before the stream whose receive thread feeds it.
        if (ttp_init() != 0) return false;
        ttp_set_sizes_rr_recv(65504, 65504);
        if (RFP_Init_Tables(0) != 0) return false;
        if (RFP_Init_Stream(&port) != 0 || !gRFP_Stream->udp) return false;
        return true;
    }

    // Disconnects everything, stops transport and engine; true when every
    // receive buffer came back exactly once.
    bool close()
    {
        ttp_disconnect_all();
        pump(give_back, [] { return ttp_disconnect_all_complete() != 0; }, -1,
             10000);
        RFP_ShutdownBegin();
        PIO_CloseSocket(gRFP_Stream);  // the receive thread ends here
        ttp_shutdown();
        T_PioReturnCounts rc{};
        PIO_GetReturnCounts(gRFP_Stream, &rc);
        RFP_Shutdown();
        RFP_Shutdown_Tables();
        PIO_Shutdown();
        UDP_Shutdown();
        ttp_double::set_wake_fd(-1);
        ::close(wake);
        return rc.lent > 0 && rc.lent == rc.returned && rc.double_returns == 0;
    }

    bool pump(const std::function<void(T_TtpMsg*)>& on_msg, const std::function<bool()>& done, int extra = -1,
              uint32_t bound_ms = 30000)
    {
        return ttp_pump(wake, on_msg, done, extra, bound_ms);
    }
};

}  // namespace ttp_e2e
