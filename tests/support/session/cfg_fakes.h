// Recording fakes of what chat sending and the configuration actions call
// beside and below them that the session test program leaves out: the
// places model's broadcast, path opening and join titles, the address
// book's typed insert, the place directory's node message, the user
// directory's profile-page request, the contacts database's pictures and
// icons, the file dialog, the video pipeline's local picture, and above
// them the logon start and the profile menu item. Each call is one line in
// session_fake::state().calls ("com_pl_open_path home.bob.1234/ 1"); the
// answers come from the state below. Main thread only; reset() between
// tests.
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct T_VP_Image;

namespace cfg_fake {

struct State {
    std::map<uint32_t, std::string> join_titles;   // com_pl_join_title_find's, by node id
    bool node_msg_ok = true;                       // cds_node_msg_begin queues
    std::string selected_path;                     // the file dialog's answer ("" cancels)
    T_VP_Image* local_picture = nullptr;           // VP_com_local_video's
    bool image_stored = true;                      // uc_db_load_image finds a picture
    int32_t stored_width = 160, stored_height = 120;
};

State& state();
void reset();
// One recorded line "name text value" in the sessions' fake log.
void rec(const char* name, const char* text, long value);

}  // namespace cfg_fake
