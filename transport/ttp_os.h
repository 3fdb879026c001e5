// The transport's binding to the rest of the program: send buffers and the
// tunnel that carries transport packets inside media-flow datagrams of kind
// 11, the queue of tunnelled packets that the UDP receive thread fills, the
// message queue that hands delivered messages to the main thread, the one
// recursive lock that guards all transport state, and the allocator that
// refuses on the receive thread. The rest of the transport never calls the
// socket, the thread library or the heap directly.
#pragma once
#include <cstddef>
#include <cstdint>

#include "transport/ttp_types.h"

struct T_udpRead;

enum : uint32_t {
    kTtpOs_SendBuffers = 256,
    kTtpOs_MsgEntries = 256,
    kTtpOs_RelayRoom = 28,      // relay header room in front of the prefix
    kTtpOs_PrefixLen = 4,
    kTtpOs_PacketArea = 1396,
    kTtpOs_MaxDatagram = 1400,
    kTtpOs_PrefixWord = 0x1600, // kind 11 in bits 13-9
};

// A send buffer: link, relay room, tunnel prefix, packet area. The prefix is
// written when the packet is sent; the room belongs to no field.
struct T_TtpSendBuf {
    T_TtpSendBuf* link;
    uint8_t room[kTtpOs_RelayRoom];
    uint8_t prefix[kTtpOs_PrefixLen];
    uint8_t area[kTtpOs_PacketArea];
    uint8_t pad[4];             // keeps the element a multiple of 8 bytes
};

// Recursive mutex with a try-lock.
struct T_Pcs;
T_Pcs* pcs_init();
void pcs_delete(T_Pcs* m);

// Main thread, from ttp_init / ttp_shutdown. Returns 0, or kTtp_NoTableMemory when memory is short.
int32_t ttp_os_network_init();
void ttp_os_network_shutdown();

void ttp_os_api_enter();
void ttp_os_api_exit();
// True while the calling thread holds the lock (for asserts and tests).
bool ttp_os_api_held();

// Sending, under the lock.
T_TtpSendBuf* ttp_os_get_send_pkt(uint8_t** area);
void ttp_os_send_pkt(T_TtpSendBuf* b, uint32_t length, uint32_t relay, uint32_t address,
                     uint16_t port);
void ttp_os_return_send_pkt(T_TtpSendBuf* b);
uint32_t ttp_os_send_free();

// Receiving. The worker takes packets under the lock.
void ttp_os_recv_worker_install();
void ttp_os_recv_worker_dt();
T_udpRead* ttp_os_get_recv_pkt(uint8_t** packet, uint32_t* length, uint32_t* relay,
                               uint32_t* address, uint16_t* port);
void ttp_os_return_recv_pkt(T_udpRead* r);
uint32_t ttp_os_recv_pkt_time(const T_udpRead* r);
// Packets waiting in the tunnel queue, and the most seen at once.
uint32_t ttp_os_tunnel_count();
uint32_t ttp_os_tunnel_peak();

// Message hand-off. Enqueue returns 0, or -1 when no entry was free (the
// message then stays with the caller, which must keep it and try again).
int32_t ttp_os_enqueue_msg(T_TtpMsg* msg, uint16_t code);
T_TtpMsg* ttp_os_dequeue_msg(uint16_t* code);
// The oldest entry stays queued; the caller learns its message and code.
bool ttp_os_peek_msg(T_TtpMsg** msg, uint16_t* code);
void ttp_os_msg_pending_set(uint8_t value);
// Clears the flag before the main thread's worker looks at the tunnel
// queue. The receive thread queues a packet and then reads the flag; both
// the clearing and that read are read-modify-writes of the flag, so one of
// the two threads sees the other's step and the packet is never left for
// the next maintenance pass.
void ttp_os_msg_pending_clear();
uint8_t ttp_os_msg_pending_get();
uint8_t ttp_os_need_memory_get();
void ttp_os_need_memory_set(uint8_t value);

// Memory: refused (null, need-memory set, main thread woken) on a receive thread.
void* ttp_os_malloc(size_t size);
void ttp_os_free(void* p);

// Counters.
void ttp_os_recv_inuse(uint32_t* held, uint32_t* peak);
void ttp_os_send_inuse(uint32_t* inuse, uint32_t* peak);
void ttp_os_msg_qe_counts(uint32_t* free_entries, uint32_t* queued);
