// The main thread's side of a transport node in the tests that run it on a
// real socket: the pump that waits for the transport's wake-ups and hands
// over what it delivered, and the bytes of a delivered message.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/timebase.h"
#include "transport/ttp.h"

// Runs the transport until done() holds, handing every delivered message to
// on_msg; wakes on the eventfd wake (the transport's requests for the main
// thread) and at least every 10 ms for its timers. Returns true at done(), or
// when extra (a descriptor, -1 for none) becomes readable or hung up; false
// once bound_ms have passed, which only ends a broken run.
inline thread_local int t_ttp_pump_wake = -1;

inline bool ttp_pump_woken()
{
    pollfd p{t_ttp_pump_wake, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

inline bool ttp_pump(int wake, const std::function<void(T_TtpMsg*)>& on_msg, const std::function<bool()>& done,
                     int extra, uint32_t bound_ms)
{
    const uint32_t start = ttp_os_time();
    t_ttp_pump_wake = wake;
    while (!done()) {
        pollfd p[2] = {{wake, POLLIN, 0}, {extra, POLLIN, 0}};
        // As the programs' loops: right after traffic, a short spin for the
        // next wake before sleeping.
        ttp_spin_after_traffic(ttp_pump_woken);
        poll(p, extra >= 0 ? 2 : 1, 10);
        uint64_t v;
        (void)!read(wake, &v, sizeof v);
        uint16_t code;
        while (T_TtpMsg* chain = ttp_recv(&code)) {
            while (chain) {
                T_TtpMsg* next = chain->next;
                chain->next = nullptr;
                on_msg(chain);
                chain = next;
            }
        }
        if (extra >= 0 && (p[1].revents & (POLLIN | POLLHUP))) return true;
        if (ttp_os_time() - start > bound_ms) return false;
    }
    return true;
}

// A delivered message's request or reply bytes, whole.
inline std::vector<uint8_t> ttp_body_of(const T_TtpMsg* m, bool reply)
{
    const uint32_t n = reply ? m->reply_length : m->request_length;
    std::vector<uint8_t> v(n);
    void* parts = reply ? m->reply_parts : m->request_parts;
    const uint8_t* data = reply ? m->reply_data : m->request_data;
    uint32_t got = n;
    if (parts) ttp_msg_assemble(parts, v.data(), &got);
    else if (n) std::memcpy(v.data(), data, n);
    return v;
}
