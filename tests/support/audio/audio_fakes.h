// Recording fakes of the layers above the audio path: the media glue's send
// buffers and packets, the lowest send rate, the local-audio request flag,
// the shell's wake-up and push-to-talk key, the talk button and the movie
// export, and the movie source's mute below. Sent packets keep their bytes.
// Answers come from the settable state. The receive and render threads may
// call in; reset() between tests on the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct T_cP;

namespace audio_fake {

struct Packet {
    uint16_t codec;
    uint32_t stamp;
    std::vector<uint8_t> payload;
};

struct ExportFrame {
    int32_t continuing;
    uint16_t stamp;
    std::vector<uint8_t> pcm;
};

struct State {
    std::mutex mu;  // the lists below
    std::vector<Packet> sent;
    std::vector<ExportFrame> exported;
    int32_t room = 1400;
    bool buffers = true;          // a send buffer is free
    int32_t min_kbps = 500;
    bool local_requested = true;
    bool ptt_key = false;
    bool exporting = false;
    std::atomic<int32_t> wakes{0};
    std::atomic<int32_t> frames_ready{0};  // capture's calls: full frames queued
    int32_t ptt_redraws = 0;
    std::vector<bool> movie_mutes;
    uint8_t buffer[2048];
};

State& state();
void reset();

// Sends the audio path's packets through get and write instead of keeping
// them (a two-process test hands them to its link); null: kept again. Set
// before the media task runs.
using PayloadGet = uint8_t* (*)(int32_t* room, int32_t* header);
using PayloadWrite = void (*)(uint8_t* payload, int32_t header, int32_t length, uint16_t codec, uint32_t stamp);
void route_payloads(PayloadGet get, PayloadWrite write);
// Hands capture's "full frames queued" call on (a two-process node brings
// its link's tick forward); null: only counted.
using FramesReady = void (*)();
void route_frames_ready(FramesReady ready);

}  // namespace audio_fake
