// Calls of screen sharing up into the content window (its picture, source
// menu, status bar, capture and file opening) and into recording. Main
// thread. The content window and recording define them; the session tests
// link recording fakes (tests/support/session/screen_fakes.cpp).
#pragma once
#include <cstdint>

// The content window's picture of width x height 16-bit pixels: its bits
// and row bytes; false when none can be had.
bool av_OS_BR_GetBits(int32_t width, int32_t height, uint8_t** bits, int32_t* row_bytes);
// Redraws the picture (all of it when full is set).
void av_OS_BR_UpdateBits(int32_t full);
// Enters a source in the content window's source menu (current when select).
void av_OS_BR_Menu_Insert(const char* title, const char* path, int32_t select);
// The content window's status bar text; empty clears it.
void av_OS_BR_SetStatus(const char* text);
// Opens a picture file in the content window.
void av_OS_BR_LoadFPath(const char* path);
// Takes a capture of the shared area now; it arrives through
// com_user_screen_newframe.
void SendScreenSelection(int32_t now);

// Recording: whether a recording runs, the source of the next statements,
// and one statement written into the recording.
bool AVF_com_recording();
void com_user_update_record_id(void* uc);
void com_user_record_statement(const uint8_t* statement, uint32_t length);
