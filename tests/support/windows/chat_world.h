// The chat window's world for its tests: the calls it makes down into the
// core, the sessions and the media glue recorded as lines (in the call
// world's list, calls_of), and their answers scripted. Main thread only.
#pragma once
#include <cstdint>
#include <string>

struct ChatScript {
    bool core_takes = false;          // com_send_message handles the line
    std::string core_sender = "me";   // the name it answers
    int32_t write_result = 0;         // VT_WriteChat's answer for a line
    std::string public_title = "Public";
    std::string public_status = "Ready";
    std::string chat_status = "Private";
    std::string date = "[10:00]";
    int32_t join_alert = 0;
};
ChatScript& chat_script();
void chat_world_reset();

// The worlds reset (preferences, shell, calls, chat, self-view with the
// user "me") and the chat window made from the default record and shown,
// its status ready; false when no window could be made.
bool chat_world_open_window();
// A conversation to look at: tabs "Ann Example" (asking for attention) and
// "Lab" beside the public one, `earlier` lines of talk, then one message
// of every kind in the public tab (addresses and a file offer among them),
// the window active.
void chat_world_every_kind(int earlier);
