// Recording fakes of what the net layer calls upward (the client hooks,
// tests/support/client) and
// sideways into modules of later work (the engine's data plane: its readers,
// bandwidth, acknowledged-data and recording state; the transport tunnel). Each call is counted
// and its last arguments kept; readers that own the buffer give it back at
// once with the reason their module would use, unless told to hold it.
// Recording neither allocates nor blocks, so the fakes may run on the
// receive thread, in fuzz targets and in the benchmark.
#pragma once
#include <atomic>
#include <cstdint>

struct T_localFwd;
struct T_udpRead;
struct T_Bucket;
struct T_dbAC;

namespace net_fake {

enum Call : int {
    kReadTunnel,
    kLocalForward, kScheduleMaint, kReturnOldReads, kUserPT, kEncrypt, kDecrypt,
    // The engine's calls into its data plane.
    kTunnelBytes,
    kCallCount
};

// The recording core, for the fakes themselves.
void note(Call c, const uint8_t* p, uint32_t length, uint32_t address, uint16_t port,
          uintptr_t handle);
bool hold(T_localFwd* lf);

struct Record {
    uint32_t kind;      // header word's kind of the packet
    uint32_t hl;        // header word's length in bytes
    uint32_t length;    // buffer length, where the call has a buffer
    uint32_t address;
    uint16_t port;
    uintptr_t handle;
    const uint8_t* packet;
};

// Clears the recorded calls and held records (reset_calls), and the data
// plane fake's recording switches and the tables-edited flag as well (reset).
void reset_calls();
void reset();
uint32_t count(Call c);
Record last(Call c);

// What the tunnel fake's byte counters answer (ttp_os_sr_bytes).
void set_tunnel_bytes(uint32_t sent, uint32_t received);

// Bandwidth out of the way (open_buckets.cpp): a bucket, every destination
// bucket and hop bucket of a session, or of every session.
void open_bucket(T_Bucket* b);
void open_session_buckets(T_dbAC* ac);
void open_all_buckets();

// Local-forward records kept by the client fake instead of given back.
void hold_local_forward(bool on);
// Takes the oldest held record (null when none); the caller gives it back.
T_localFwd* take_held();
// Waits for a held record, or for a poke (null then, unless a record came
// with it). A thread pokes to end another's wait: a stop, a wake to act on.
T_localFwd* wait_held_or_poke();
void poke_held_waiters();

}  // namespace net_fake
