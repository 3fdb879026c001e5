// Recording core of the fakes: every faked call is counted with its last
// arguments, and local-forward records may be held back for the test.
#include <cstring>
#include <mutex>

#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "tests/support/net/net_fakes.h"

namespace net_fake {

namespace {
std::atomic<uint32_t> g_counts[kCallCount];
Record g_last[kCallCount];
std::atomic<bool> g_hold{false};
const int kHeld = 512;
T_localFwd* g_held[kHeld];
std::atomic<uint32_t> g_held_in{0}, g_held_out{0};
std::mutex g_take_lock;  // test threads taking held records
std::atomic<uint32_t> g_events{0};  // moves with every held record and every poke
}  // namespace

void note(Call c, const uint8_t* p, uint32_t length, uint32_t address, uint16_t port,
          uintptr_t handle)
{
    Record r{};
    if (p) {
        uint16_t w = be_get16(p);
        r.kind = RFP_Kind(w);
        r.hl = RFP_Bytes(w);
    }
    r.length = length;
    r.address = address;
    r.port = port;
    r.handle = handle;
    r.packet = p;
    g_last[c] = r;
    g_counts[c].fetch_add(1, std::memory_order_release);
}

void reset_calls()
{
    for (auto& c : g_counts) c.store(0);
    memset(g_last, 0, sizeof g_last);
    g_hold.store(false);
    g_held_in.store(0);
    g_held_out.store(0);
}

uint32_t count(Call c) { return g_counts[c].load(std::memory_order_acquire); }
Record last(Call c) { return g_last[c]; }

void hold_local_forward(bool on) { g_hold.store(on); }

bool hold(T_localFwd* lf)
{
    if (!g_hold.load()) return false;
    uint32_t in = g_held_in.load(std::memory_order_relaxed);
    if (in - g_held_out.load(std::memory_order_acquire) >= kHeld) return false;
    g_held[in % kHeld] = lf;
    g_held_in.store(in + 1, std::memory_order_release);
    poke_held_waiters();
    return true;
}

void poke_held_waiters()
{
    g_events.fetch_add(1, std::memory_order_acq_rel);
    g_events.notify_all();
}

T_localFwd* wait_held_or_poke()
{
    const uint32_t seen = g_events.load(std::memory_order_acquire);
    if (T_localFwd* lf = take_held()) return lf;
    g_events.wait(seen, std::memory_order_acquire);
    return take_held();
}

T_localFwd* take_held()
{
    std::lock_guard<std::mutex> g(g_take_lock);
    uint32_t out = g_held_out.load(std::memory_order_relaxed);
    if (out == g_held_in.load(std::memory_order_acquire)) return nullptr;
    T_localFwd* lf = g_held[out % kHeld];
    g_held_out.store(out + 1, std::memory_order_release);
    return lf;
}

}  // namespace net_fake
