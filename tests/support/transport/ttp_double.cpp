// Recording double of the engine's send entry and of the client hooks the
// transport calls (see ttp_double.h): call counts, the last datagram, and
// an optional stream that datagrams go out on.
#include "tests/support/transport/ttp_double.h"

#include <unistd.h>

#include <cstring>

namespace ttp_double {
namespace {
std::atomic<uint32_t> g_counts[kCallCount];
T_PioStream* g_stream = nullptr;
uint8_t g_write[64];
std::atomic<uint32_t> g_write_len{0}, g_write_addr{0};
std::atomic<uint16_t> g_write_port{0};
Tap g_tap = nullptr;
std::atomic<int> g_wake_fd{-1};
}  // namespace

void note_call(Call c) { g_counts[c].fetch_add(1, std::memory_order_acq_rel); }

void reset_wire()
{
    for (auto& c : g_counts) c.store(0);
    g_stream = nullptr;
    g_write_len = 0;
    g_tap = nullptr;
}

uint32_t count(Call c) { return g_counts[c].load(std::memory_order_acquire); }
void set_stream(T_PioStream* s) { g_stream = s; }
void set_tap(Tap tap) { g_tap = tap; }
void set_wake_fd(int fd) { g_wake_fd = fd; }
void note_wake()
{
    note_call(kScheduleMaint);
    const int fd = g_wake_fd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
}
T_PioStream* stream() { return g_stream; }
void note_write(const uint8_t* datagram, uint32_t length, uint32_t address, uint16_t port)
{
    std::memcpy(g_write, datagram, length < sizeof g_write ? length : sizeof g_write);
    g_write_addr = address;
    g_write_port = port;
    g_write_len.store(length, std::memory_order_release);
    note_call(kWrite);
    if (g_tap) g_tap(datagram, length, address, port);
}
uint32_t last_write_length() { return g_write_len.load(std::memory_order_acquire); }
const uint8_t* last_write_bytes() { return g_write; }
uint32_t last_write_address() { return g_write_addr; }
uint16_t last_write_port() { return g_write_port; }

}  // namespace ttp_double
