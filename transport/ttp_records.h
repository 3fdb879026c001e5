// Records of the transport from growable pools: delivered messages, message
// control (mc), segments (ss), received pieces (rs), tries (tc) and the
// 4096-byte data buffers, with the queue operations on them and the state
// dumps. Everything runs under the transport lock. Pools grow only on the
// main thread: on the receive thread a pool that runs dry fails its
// operation and the refusing allocator sets need-memory (ttp_os).
#pragma once
#include <cstdint>

#include "platform/bufpool.h"
#include "transport/ttp_types.h"

enum : uint32_t {
    kTtp_BufSize = 4096,
    kTtp_PartData = 4088,
};

// A part of a long message; parts chain in message order.
struct T_TtpPart {
    T_TtpPart* next;
    uint32_t used;
    uint8_t data[kTtp_PartData];
};

enum : int32_t {
    kPool_Msg = 0, kPool_Mc, kPool_Rs, kPool_Ss, kPool_Tc, kPool_RepBuf, kPool_ReqBuf, kPool_Count,
};

// The pools, for the dumps and the tests.
T_BufPool* ttp_pool(int32_t which);

// Main thread. Returns 0, or kTtp_NoTableMemory when memory is short.
int32_t ttp_new_buffer_pools();
void ttp_delete_buffer_pools();
// A pool with fewer free elements than half a block gains one block (up to
// its limit). Main thread, under the lock.
void ttp_pregrow_buffer_pools();

T_TtpMsg* ttp_new_msg();
void ttp_delete_msg(T_TtpMsg* m);
void ttp_delete_msg_nolink(T_TtpMsg* m);
T_TtpMsg* ttp_msg_tail_addr(T_TtpMsg* chain);

// kind 1: the reply pool, 0: the request pool.
uint8_t* ttp_new_msmbuf(int kind);
void ttp_delete_msmbuf(int kind, void* buffer);
T_TtpPart* ttp_new_msg_parts();
void ttp_delete_msg_parts(void* chain);

T_TtpMc* ttp_new_mc();
void ttp_delete_mc(T_TtpMc* mc);
void ttp_dead_mc(T_TtpMc* mc);
void ttp_delete_dead_mc(T_TtpMc* mc);
uint32_t ttp_dead_mc_count();
// Shutdown: every dead mc freed with its message.
void ttp_delete_all_dead_mc();

void ttp_init_mcq(T_TtpMcq* q);
void ttp_append_tail_mc(T_TtpMcq* q, T_TtpMc* mc);
T_TtpMc* ttp_append_mc(T_TtpMcq* q, uint16_t mseq);
T_TtpMc* ttp_find_mc(const T_TtpMcq* q, uint16_t mseq);

T_TtpSs* ttp_new_ss();
void ttp_delete_ss(T_TtpSs* ss);
void ttp_init_ssq(T_TtpSs** q);
T_TtpSs* ttp_find_ss(T_TtpSs* q, uint8_t seg);

void ttp_init_rsq(T_TtpRsq* q);
T_TtpRs* ttp_new_rs();
void ttp_delete_rs(T_TtpRs* rs);
void ttp_delete_rsq(T_TtpRsq* q);
// Gives back the packets a message's pieces still hold; the records stay.
void ttp_release_rsq(T_TtpRsq* q);

T_TtpTc* ttp_new_tc();
T_TtpTc* ttp_find_tc(T_TtpTc* list, uint8_t try_no);
void ttp_delete_tcq(T_TtpTc** list);

// Dumps, under the lock. ttp_dump returns 1 when it logged.
int32_t ttp_dump(int32_t force, uint32_t interval_ms);
void ttp_scan_cc();
void ttp_dump_buffer_counts();
void ttp_dump_cid(uint32_t cid);
