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

struct T_CC;
struct T_Uc;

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
    bool icons = false;          // AVF_com_extract_icon makes its test picture
};

State& state();
void reset();
// The player lines only ("AVF_com_play_...").
std::vector<std::string> player();

// The fakes themselves, for a program whose names for them lead to the
// real recorder and player.
void play_path(const char* path, T_CC* cc, uint32_t time, int32_t preview, uint8_t status, int32_t direction);
void play_none(T_CC* cc);
void playout_pause(int32_t paused);
void play_status_change(T_CC* cc, uint32_t id, uint8_t status, int32_t playing);
int32_t record_path(char* path, int32_t start, int32_t video, int32_t ptt, uint32_t time, T_Uc* uc);

}  // namespace avm_fake
