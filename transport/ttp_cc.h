// Connections: the connection record's initial values, the 8192-slot CID
// table that finds a record from the CID in a packet in one step, the
// remote-CID table that finds the record of a repeated connect request, and
// the connection pool. At most 64 connections are live. Under the lock.
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

enum : uint32_t {
    kCid_Slots = 8192,
    kCid_SlotMask = 0x1FFF,
    kCid_Mask = 0xFFFFF,      // 20 bits
    kCc_MaxLive = 64,
    kCc_PerBlock = 16,
    kCc_Blocks = 5,
};

// Returns 0, or kTtp_NoTableMemory when memory is short.
int32_t ttp_new_cc_array();
void ttp_delete_cc_array();
void ttp_pregrow_cc_pool();

T_TtpCc* ttp_new_cc();
void ttp_delete_cc(T_TtpCc* cc);
T_TtpCc* ttp_find_cid_local(uint32_t cid);
T_TtpCc* ttp_find_cid_next(const T_TtpCc* cc);
T_TtpCc* ttp_find_cid_null(uint32_t* position, uint32_t remote_cid, const T_TtpEp* source);
void ttp_cid_remote_insert(uint32_t remote_cid, uint32_t local_cid);
void ttp_cid_remote_delete(uint32_t remote_cid, uint32_t local_cid);
uint32_t ttp_get_connect_count();
// The reach kept in a home entry of the remote-CID table (tests, dumps).
uint32_t ttp_cid_remote_reach(uint32_t remote_cid);
// The CID a slot hands out after cid: the next generation, wrapping at
// 2^20; 8192 in place of 0.
uint32_t ttp_cid_next(uint32_t cid);
// Tests set a slot's CID to see the generation wrap.
void ttp_cid_slot_set(uint32_t slot, uint32_t cid);

void ttp_init_cc(T_TtpCc* cc);
void ttp_init_fc(T_TtpFc* fc);
void ttp_init_sr(T_TtpCc* cc);
void ttp_init_rr(T_TtpCc* cc);
void ttp_init_mseq(T_TtpCc* cc, uint16_t n);
