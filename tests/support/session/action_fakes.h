// Recording fakes of what the peer sessions call beside and above them
// that is not theirs (here), and of the core and address book below them
// (client_fakes.cpp): the places model's room, comment and moderator
// queries, the chat window's tabs, the file and audio/video-message
// folders, chat sending, the profile page, and the logon and
// contact-settings dialogs. Each call is kept as one line in
// session_fake::state().calls, its name and key arguments
// ("com_user_disconnect_uc bob Blocked"); the answers come from the
// settable state below. Main thread only; reset() between tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/endpoint.h"

namespace action_fake {

struct State {
    bool chat_ready = true;
    int32_t chat_tabs = 7;          // private tabs the chat window has
    std::vector<int32_t> tabs_open; // tab numbers handed out, not deleted
    int32_t current_tab = -1;       // av_UI_ChatOutputSet
    std::string room_title;         // com_pl_join_title_room's (empty: none)
    std::string moderated_place;    // com_pl_is_id_moderator's (empty: none)
    uint32_t moderated_node = 0;
    uint32_t joined_room = 0;       // com_pl_room_joined's node id
    uint32_t joined_place = 0;      // com_pl_place_joined's node id
    bool requests_fail = false;     // presence and place requests not queued
    int32_t call_mode = 0;          // the address book's call and message modes
    int32_t message_mode = 0;
    bool cim_connected = true;
    T_TtpEp public_ep{};            // cim_get_my_ep
    std::string save_title = "Save address";
    bool save_offered = true;
    // The last contact-settings dialog opened.
    struct Settings {
        std::string domain, user, title;
        int32_t call, message, transfer, file_offer, avm, option;
    };
    std::vector<Settings> settings;
    // File transfer's answers to a received message: the extension
    // channel or the audio/video offers take it; the file message handling
    // names a transfer (it showed the offer itself).
    bool ft_channel_takes = false;
    bool ft_av_takes = false;
    uint32_t ft_message_id = 0;
    // The texts com_ab_log_message archived, in order ("-" for none).
    std::vector<std::string> archived;
};

State& state();
void reset();
// Answers the presence requests about contacts held on the transaction
// queue (queued while the test keeps a transaction pool); the number that
// found their contact released, which the presence client drops.
int32_t answer_requests();

}  // namespace action_fake
