// The media glue's test world: recording fakes of everything above it (the
// sessions' call flag and records it reads, the chat and party windows,
// the participant list, the self-view banner, recording, the shell) and of
// the video and audio paths' calls up, plus a tap on the engine's client
// calls and the pipelines' entry points the glue calls, which the test
// program reroutes here with the linker's --wrap (media/CMakeLists.txt).
// The tap records what the glue writes and hands the glue the control and
// acknowledged-data packets a test queues, as a recorded peer would send
// them. Main thread, except the receive-thread counters (atomics).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct T_cP;
struct T_CC;
struct T_localFwd;
struct T_VR;
struct T_Uc;

namespace media_world {

struct Chat {
    int32_t tab;
    uint32_t time;
    std::string name, text;
    int32_t kind;
};

// One RFP_Ack_WriteADTPacket: head and data as given, the sequence number
// it got; a start marker has neither head nor data.
struct AdtWrite {
    std::vector<uint8_t> head, data;
    uint16_t start, seq;
    uint8_t stream, priority;
    bool marker;
};

struct BdtWrite {
    std::vector<uint8_t> packet;
    uint8_t stream;
};

struct Frame {
    std::vector<uint8_t> data;
    uint32_t total;
    uint16_t stamp;
    int width, height;
};

struct Cancel {
    uint32_t ac, address;
    uint16_t port;
};

struct World {
    // What the glue wrote to the engine.
    std::vector<std::vector<uint8_t>> saas, reqs;
    std::vector<bool> saa_keyed;       // each SAA went with a data key
    std::vector<uintptr_t> req_handles;
    std::vector<Cancel> cancels;
    int receive_cancels = 0;
    std::vector<AdtWrite> adts;
    uint16_t next_seq = 1;        // the engine's next sequence number
    int32_t adt_code = 0;         // what the engine answers a write
    int32_t write_status = 0;     // RFP_Ack_WriteStatus
    std::vector<BdtWrite> bdts;
    int bdt_aborts = 0;
    bool bdt_buffers = true;      // send buffers to hand out
    // What reached the windows and recording.
    std::vector<Chat> chats;
    std::vector<std::string> echoes, urls;
    std::vector<std::pair<T_Uc*, std::string>> asked_urls;   // com_user_ft_ask_url
    std::vector<int32_t> statuses;
    std::vector<std::pair<T_CC*, int32_t>> closes;
    std::vector<std::vector<uint8_t>> icons;
    std::vector<Frame> frames;
    std::vector<std::string> video_texts;   // texts put over a party's picture, "-" for none
    int banners_drawn = 0, hires_updates = 0, transmit_icons = 0, maint_runs = 0;
    std::function<void()> during_core_maint;   // run by com_maint, as a hand-over that comes mid-pass
    std::vector<int> henc_configs;
    int resyncs = 0;
    T_VR* encode_remote = nullptr;
    std::vector<std::string> reset_videos;   // "key size guard" as 0/1 triples
    // What the fakes answer.
    bool chat_window_open = true;
    bool send_key_on = false;          // call control's data key for the local source
    uint8_t send_key[16] = {};
    int32_t uc_owner = 1;
    bool mobile = false;                     // every user connection is a mobile one
    std::vector<const T_Uc*> mobile_ucs;     // these are
    bool playing = false;                    // AVF_Playing
    int record_res = 4;
    bool record_local = false;
    uint16_t record_rate = 0;
    std::vector<uint8_t> local_banner;       // length byte, text; empty: none
    uint32_t* recorder_receiver = nullptr;   // AVF_Receiver_DT's answer
    uint32_t recorder_address = 0;
    uint16_t recorder_port = 0;
};

World& world();
// Clears the record and the queues, and the answers back to their defaults.
void reset();

// A control packet or acknowledged-data packet for the glue to drain, with
// the client handle the engine would attach.
void push_control(const std::vector<uint8_t>& packet, uintptr_t handle, uint8_t record = 0);
void push_ack(const std::vector<uint8_t>& packet, uintptr_t handle);
size_t pending_control();
size_t pending_ack();

// Receive-thread side: counts that allocate nothing.
struct Counts {
    std::atomic<uint32_t> returned{0};      // local-forward records given back
    std::atomic<uint32_t> audio{0};         // audio frames handed to the audio path
    std::atomic<uint32_t> audio_private{0};
    std::atomic<int32_t> last_audio_length{-1};
    std::atomic<uint16_t> last_audio_codec{0}, last_audio_stamp{0};
    std::atomic<uint32_t> video_read{0};    // video packets the main thread passed on
    // VT_RFP_Run_Idle, counted by whichever thread wakes the main loop: on
    // a line of its own, so the wakes do not pull the main thread's counts
    // above away from it.
    alignas(64) std::atomic<uint32_t> wakes{0};
};
Counts& counts();

// Where given-back records go (a test's pool); null: only counted.
using ReturnHook = void (*)(T_localFwd* lf);
void set_return_hook(ReturnHook hook);

}  // namespace media_world
