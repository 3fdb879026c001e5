// The records of the audio receive path: a received frame (AUFrame, from a
// fixed pool of 81) and the audio state of one party (T_AU_cpD, from a fixed
// pool of 16). Both begin with the link word the lock-free pools and queues
// of platform/queue.h own. Ownership and threads: see au_receive.h.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/queue.h"

struct T_cP;
struct T_LuvDec;
struct T_Mdft64Dec;
struct T_Mdft512Dec;
struct SndOut;

constexpr int32_t kAuFramePayload = 1400;

struct AUFrame {
    void* link;
    T_cP* party;
    uint16_t length;        // payload bytes, at most 1400
    uint16_t stamp;         // centiseconds, as sent
    uint16_t codec;
    uint8_t is_private;
    uint8_t spurt_start;
    uint16_t repeat_count;  // 0 until decoded, then 1 + times repeated
    uint8_t payload[kAuFramePayload];
};

struct T_AU_cpD {
    void* link;             // pool link
    T_AU_cpD* next;         // list of all states
    T_cP* party;
    std::atomic<int32_t> level;
    std::atomic<int32_t> incoming_id;
    std::atomic<int32_t> decoder_id;
    int32_t frame_bytes;
    std::atomic<int32_t> frame_step;
    std::atomic<int32_t> sample_rate, channels;  // of the incoming codec
    std::atomic<uint8_t> decodable, receiving, playing, stopping, start_requested, unit_running, is_private;
    int32_t queue_average;  // render thread
    int32_t frames_since_reset;
    int32_t surplus_run;    // render thread: boundaries in a row with surplus delay,
    int32_t surplus_least;  // the least surplus among them (bytes),
    int32_t trim;           // and bytes to cut from the start of the next decoded frame
    std::atomic<uint32_t> last_arrival;
    int32_t drops;          // late frames dropped in a row (receive thread)
    uint16_t expected;      // receive thread
    std::atomic<AUFrame*> current;  // render thread while the unit runs
    std::atomic<uint8_t> reset_pending;  // a silence packet: reset the decoder before the next spurt
    T_QU_Q playout, reconfig;
    std::atomic<int32_t> zeros_to_play, delay, target_delay;
    SndOut* unit;
    T_LuvDec* luv;
    T_Mdft64Dec* mdft64;
    T_Mdft512Dec* mdft512;
    int32_t pcm_capacity;
    uint8_t* read;
    uint8_t* end;
    uint8_t* pcm;
};
