// The small settings files of the client folder: the data-usage counters
// ("data_usage", 40 bytes, written every 60 seconds while the presence
// session has logged on once, and at shutdown) and the network settings
// ("net_settings", 16 bytes). Numbers big-endian. Main thread.
//
// "data_usage": u32 reserved (0), u32 local time counting started, then two
// identical sets of u32 sent MiB, sent bytes beyond them (below 2^20),
// received MiB, received bytes beyond them.
// "net_settings": u32 written by the dialog, u32 first (send) capacity,
// u32 second (receive) capacity, both kbps, u16 UDP port (1: random),
// 2 bytes kept as read.
#pragma once
#include <cstdint>

constexpr uint32_t kNduBytes = 40;
constexpr uint32_t kNsBytes = 16;

struct T_Ndu {
    uint32_t start_time;
    uint32_t sent_mib[2], sent_rest[2], recv_mib[2], recv_rest[2];
    uint32_t last_sent, last_recv;   // the socket's counters at the last update
    uint32_t last_update;            // local seconds
};
extern T_Ndu g_ndu;

// Where the byte counts come from: the UDP socket's counters, or (tests)
// another source of the same shape; null restores the socket's.
typedef void (*T_NduCounts)(uint32_t* sent, uint32_t* received);
void com_ndu_set_counts(T_NduCounts counts);

void com_ndu_init();
void com_ndu_maint(uint32_t local_time);
void com_ndu_update(int32_t write);
void com_ndu_shutdown();

void com_ns_write(uint32_t first, uint32_t second, uint16_t port);
int32_t com_ns_read(uint32_t* first, uint32_t* second, uint16_t* port);
