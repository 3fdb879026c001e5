// Recording fakes of the audio/video-message index as file transfer sees it
// (session/file_transfer_calls.h): whether a contact's window is loaded,
// its first unplayed message, the send folder, and the calls made. Main
// thread only; reset() between tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ft_avm_fake {

struct State {
    bool loaded = false;
    int32_t first_unplayed = -1;
    std::string send_path;              // empty: no send folder
    std::vector<std::string> calls;     // "name arg" lines
};

State& state();
void reset();

}  // namespace ft_avm_fake
