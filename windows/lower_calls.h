// Calls of the call windows down into modules whose issues have not landed
// yet, and into the windows beside them built later. Each entry moves to
// its owner's header when that lands (and is deleted here); until then the
// tests' call world records them (tests/support/windows/). Main thread.
#pragma once
#include <cstdint>

#include "record/avf_record.h"
// The message buttons' states and hits, chat sending's file offer and the
// profile-page switch, from the sessions.
#include "session/avm_controls.h"
#include "session/cfg_actions.h"
#include "session/send_message.h"

struct T_Uc;
struct UiWindow;

// ---- Party windows ----

// The self-view (built beside this in windows/self_view*): its window, made
// at start-up and kept while hidden, or null.
UiWindow* av_UI_LocalAV_GetWindowPtr();

// ---- Self-view ----
// Playback and export (the recorder itself is record/avf_record.h):
// replaying the last recording and the movie-export settings.
void AVF_ReplayLocalRecord(int32_t do_export);
void AVF_QTSettings(int32_t video);
// Audio path: the switch-microphone setting, sound play-through, and the
// codec layer's per-input preferences read back for saving.
void av_AU_Transmit_SetSwitchMike(bool on);
void av_AU_Digitizer_SetDevicePlayThruState(bool on);
// Media glue: rebuilds the local source announcement from the local media
// record.
void VT_RFP_ResetSAA_record();
// Core: the logged-on user's name (empty when none).
const char* com_get_my_name();
// The party windows' rate-text switch.
extern uint8_t g_ui_cp_do_data_rates;
