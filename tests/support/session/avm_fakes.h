// Recording fakes of the recorder and player the audio/video messages call
// (session/avm_calls.h), and of the toolkit and menu calls of their
// dialogs (session/app_calls.h), and the address book's
// send-without-confirmation setting. Each call is one line in
// avm_fake::state().calls ("AVF_com_play_path <file name> preview 1 status 9
// direction 0"). The recorder writes a file where it was told to record, so
// the message exists on disk when the recording stops: a short text, or
// record_bytes bytes that differ from one path to the next. Main thread
// only; reset() between tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace avm_fake {

struct State {
    std::vector<std::string> calls;
    std::string recording;       // path of the recording running, empty when none
    std::string shown;           // full path the player was last handed
    int32_t record_seconds = 3;  // length the recorder reports
    int32_t record_bytes = 0;    // size of the file it writes (0: a short text)
    bool chat_window_open = true;
    int32_t avms = 0;            // the address book's send-without-confirmation setting
    int32_t windows_opened = 0, windows_closed = 0;
};

State& state();
void reset();
// The player lines only ("AVF_com_play_...").
std::vector<std::string> player();

}  // namespace avm_fake
