// Calls from the platform's file records up into the application shell and
// the recorder (the network layer's are in platform/net_calls.h). Those layers define them; the platform's
// own tests link recording fakes (tests/support/platform/app_calls_fake.*).
#pragma once
#include <cstdint>

#include "platform/file_record.h"

// An event handed to the shell while a file dialog is up (opaque here).
struct T_UiEvent;

// Application shell: opens a bookmark, configuration, logon or recording
// document by its first bytes.
void av_BM_Open_BookFile(T_AvFile* file);
// Recorder: plays the recording (export flag 0 from here); result unused.
int32_t AVF_OpenPlayFile(T_AvFile* file, int32_t export_flag);
// Failure reports of the file records (an empty hook in the shell).
void av_Debug_DebugStringNum(const char* text, int32_t number, int32_t flag);
// Runs the shell's event handling and idle pass for an event.
void av_NavigationEventProc(const T_UiEvent* event);
// Count of open modal dialogs in the shell.
void av_UI_Dialogs_ModalPrepare();
void av_UI_Dialogs_ModalCleanup();
