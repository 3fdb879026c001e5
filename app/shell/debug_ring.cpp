// The message ring (see debug_ring.h). A slot's sequence word says which
// ticket it holds and whether that ticket is being written: 2t+1 while
// ticket t is copied in, 2t+2 once it is complete, 0 never written. A writer
// that finds an older ticket still being copied into its slot (its writer
// was preempted for 511 appends) yields until it is done; one that finds a
// newer ticket there was lapped and drops its line. The text lives in
// atomic words so a reader may copy a slot while a writer refills it; the
// reader checks the sequence word again afterwards and discards a torn copy.
#include "app/shell/debug_ring.h"

#include <sched.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int kWords = kDebugSlotBytes / 8;
// A slot is copied in whole words and holds the longest line kept (length
// byte, 254 characters, line feed).
static_assert(kDebugSlotBytes % 8 == 0 && kDebugSlotBytes >= 1 + 254 + 1);

struct Slot {
    std::atomic<uint64_t> seq{0};
    std::atomic<uint64_t> words[kWords];
};

Slot g_slots[kDebugRingSlots];
std::atomic<uint64_t> g_head{0};   // next ticket
std::atomic<bool> g_frozen{false};

// Claims the slot for ticket t; false when a newer ticket owns it.
bool claim(Slot& s, uint64_t t)
{
    for (;;) {
        uint64_t v = s.seq.load(std::memory_order_acquire);
        uint64_t holder = v == 0 ? 0 : (v - 1) / 2;   // ticket in the slot
        if (v != 0 && holder >= t) return false;        // lapped
        if (v & 1) {                                     // an older writer is still copying
            sched_yield();
            continue;
        }
        if (s.seq.compare_exchange_weak(v, 2 * t + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
}

}  // namespace

void debug_ring_append(const unsigned char* line)
{
    if (!line || g_frozen.load(std::memory_order_relaxed)) return;
    uint64_t t = g_head.fetch_add(1, std::memory_order_acq_rel);
    Slot& s = g_slots[t % kDebugRingSlots];
    if (!claim(s, t)) return;
    unsigned char buf[kDebugSlotBytes];
    unsigned n = line[0];
    // A full line's last character gives way to the line feed.
    if (n == 255) n = 254;
    buf[0] = static_cast<unsigned char>(n);
    memcpy(buf + 1, line + 1, n);
    buf[n + 1] = '\n';
    memset(buf + n + 2, 0, kDebugSlotBytes - n - 2);
    // Each word is stored after the claim (release), so a reader that sees
    // a word of this line sees the claim when it checks the slot again.
    for (int i = 0; i < kWords; ++i) {
        uint64_t w;
        memcpy(&w, buf + 8 * i, 8);
        s.words[i].store(w, std::memory_order_release);
    }
    s.seq.store(2 * t + 2, std::memory_order_release);
}

uint64_t debug_ring_head() { return g_head.load(std::memory_order_acquire); }

uint64_t debug_ring_tail()
{
    uint64_t h = debug_ring_head();
    return h > uint64_t(kDebugRingLines) ? h - kDebugRingLines : 0;
}

int debug_ring_read(uint64_t ticket, unsigned char out[kDebugSlotBytes])
{
    Slot& s = g_slots[ticket % kDebugRingSlots];
    uint64_t want = 2 * ticket + 2;
    uint64_t v = s.seq.load(std::memory_order_acquire);
    if (v != want) return v < want ? 0 : -1;
    // Each word is read before the slot is checked again (acquire).
    for (int i = 0; i < kWords; ++i) {
        uint64_t w = s.words[i].load(std::memory_order_acquire);
        memcpy(out + 8 * i, &w, 8);
    }
    return s.seq.load(std::memory_order_relaxed) == want ? 1 : -1;
}

void debug_ring_reset()
{
    for (auto& s : g_slots) s.seq.store(0, std::memory_order_relaxed);
    g_head.store(0, std::memory_order_release);
    g_frozen.store(false, std::memory_order_relaxed);
}

void debug_ring_set_frozen(bool frozen) { g_frozen.store(frozen, std::memory_order_relaxed); }
bool debug_ring_frozen() { return g_frozen.load(std::memory_order_relaxed); }
