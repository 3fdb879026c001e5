// Seeded impairment of received datagrams, for tests of lossy networks: each
// datagram that the socket reads may be dropped, delayed, duplicated or held
// back until a later one has passed it (reordered). The decisions come from a
// generator seeded by the setting, so a run with the same seed and the same
// arrivals repeats them. Off unless a setting switches it on; the receive
// thread runs it, with slots allocated when the stream opens.
#pragma once
#include <cstdint>

// The setting. Rates are per mille of received datagrams.
struct T_UdpImpair {
    uint32_t seed;
    uint16_t drop_pm;
    uint16_t duplicate_pm;
    uint16_t reorder_pm;
    uint16_t delay_pm;
    uint16_t delay_min_ms;
    uint16_t delay_max_ms;
};

// Any thread before streams open: the setting for streams opened from now
// on; null switches the filter off.
void udp_impair_set(const T_UdpImpair* setting);

// Drop rules by source: every datagram from address (host order; port 0
// means any port) is dropped by every filtered stream, whatever the rates,
// so a test can cut two nodes off from each other while both still reach a
// third. Any thread, at any time; at most kUdpImpairDropRules at once.
constexpr int kUdpImpairDropRules = 8;
// False when every rule is in use.
bool udp_impair_drop_from(uint32_t address, uint16_t port);
void udp_impair_drop_clear();

struct T_UdpImpairState;
struct T_UdpStream;

// Main thread, when a stream opens or closes. Null when the filter is off.
T_UdpImpairState* udp_impair_open();
void udp_impair_close(T_UdpImpairState* st);

// Receive thread. Reads one datagram from the stream's socket through the
// filter, then delivers every held datagram that is due.
void udp_impair_read(T_UdpStream* s, T_UdpImpairState* st);
void udp_impair_deliver_due(T_UdpStream* s, T_UdpImpairState* st);
// Milliseconds until the next held datagram is due (wait when none is held).
int32_t udp_impair_next_wait(T_UdpImpairState* st, int32_t wait);

// Counters of one stream's filter, for tests.
struct T_UdpImpairCounts {
    uint32_t seen, dropped, delayed, duplicated, reordered, overflow;
    uint32_t handed_up;  // copies handed to the layer above (or offered, with no buffer)
};
void udp_impair_counts(const T_UdpImpairState* st, T_UdpImpairCounts* out);
