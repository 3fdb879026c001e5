// Calls of recording up into the call windows: the self-view's record
// buttons and its picture (what a recording starts from), the shared
// content window that replayed transfers and screens open, and the party
// window's message panel and text on video that messages use. Main thread.
// The call windows define them; until they exist, and in this folder's
// tests, the recording fakes of tests/support/record/ do.
#pragma once
#include <cstdint>

struct T_VP_Image;
struct T_cP;
struct T_AvFile;

// Redraws the self-view's record, pause and session buttons.
void av_UI_LocalAV_AdjustRecordButtons();
// The local picture the self-view shows, or null without one.
const T_VP_Image* av_UI_LocalAV_Picture();
// Opens the shared content window when it is closed.
void ui_browser_open_if_closed();
// A file for the content window (a recording header with bit 0x40).
void ui_browser_open_file(T_AvFile* file);
// Shows a photo (colon path) in the content window's photo view.
void ui_browser_display_photo(const char* path);

// What a party window's message panel shows: kind 'A', 'V' or 'P', the
// message's index flags, the mode it was reached by, its size in KB and
// date (local seconds since 1970); id names the message (its time);
// playing makes the play controls active.
struct T_AvfMessagePanel {
    uint8_t kind;
    uint8_t status;
    int32_t mode;
    uint32_t kb;
    uint32_t date;
    uint32_t id;
    bool playing;
};
// Shows the panel and redraws the window; null returns the window to its
// normal state.
void av_UI_CP_MessagePanel(T_cP* party, const T_AvfMessagePanel* panel);
// Text drawn on the party's video; null clears it.
void av_UI_CP_VideoText(T_cP* party, const char* text);
