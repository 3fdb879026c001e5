// What recording calls below and above it, played for its tests: the
// engine's recorder queue on a fake clock (packets the test queues as the
// recording hooks would, stamped with the recorder's times), the calls into
// the sessions, media glue, video and audio, a small contacts database, and
// the call windows. Each call is noted in order; the test reads the notes.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/uc_calls.h"
#include "net/pio_streams.h"
#include "session/cc_records.h"
#include "video/party.h"
#include "video/vp_image.h"

namespace record_fake {

struct Handed {
    std::string handler;   // "ft" or "screen"
    T_Uc* uc;
    bool had_tc;           // a transport connection or request handle was passed
    std::vector<uint8_t> bytes;
};

struct Contact {
    std::unique_ptr<T_Uc> uc;
    std::string domain;
    T_UName user;
};

struct State {
    uint32_t now_cs = 100000;
    std::vector<std::string> calls;
    // Recorder queue.
    std::deque<T_PacketRecord*> queue;
    uint32_t returned = 0;
    bool recording_out = false, recording_in = false;
    std::vector<uint8_t> last_req;
    // Windows.
    const T_VP_Image* local_picture = nullptr;
    int32_t browser_opens = 0;
    int32_t button_redraws = 0;
    // Audio.
    bool ptt = false;
    // Contacts.
    std::vector<Contact> contacts;
    std::deque<T_CC> ccs;
    std::vector<Handed> handed;
    bool logged_on = true;
    bool null_user = false;
    bool screen_continuous = false;
    int32_t screen_selections = 0;
    // Key-frame stores by video record.
    std::map<const T_VR*, std::vector<uint8_t>> stores;
};

State& state();
// Clears the state, the party and record lists and the clock's times.
void reset();
// A packet the engine hands to the recorder now, with the time the
// recording hooks would give it.
void queue_packet(const std::vector<uint8_t>& bytes);
void advance_cs(uint32_t cs);
// A contact the database holds before the test starts.
T_Uc* add_contact(const std::string& domain, const char* user);
bool called(const std::string& name);

}  // namespace record_fake
