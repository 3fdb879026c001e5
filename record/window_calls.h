// Calls of recording up into the call windows: the self-view's record
// buttons and its picture (what a recording starts from), and the shared
// content window that replayed transfers and screens open. Main thread.
// The call windows define them; until they exist, and in this folder's
// tests, the recording fakes of tests/support/record/ do.
#pragma once

struct T_VP_Image;

// Redraws the self-view's record, pause and session buttons.
void av_UI_LocalAV_AdjustRecordButtons();
// The local picture the self-view shows, or null without one.
const T_VP_Image* av_UI_LocalAV_Picture();
// Opens the shared content window when it is closed.
void ui_browser_open_if_closed();
