// Calls of the call windows down into layers whose own headers do not
// exist yet. Each declaration moves into its layer's header when that
// layer lands, and its entry here goes. The windows' tests link recording
// fakes of them (tests/support/windows/). Main thread only.
#pragma once
#include <cstdint>

// --- self-view ---------------------------------------------------------
// Recording: statistics, the session choice (1 connections, 0 self), the
// state the buttons show, replay and the movie-export settings.
void AVF_ResetStats();
uint32_t AVF_GetRecordSec();
uint32_t AVF_GetBytesOut();
void AVF_Record_Set_Session(int32_t on);
int32_t AVF_Get_Session();
bool AVF_Record_On();               // gAVF_Record: a recording runs
bool AVF_Record_Local_Pause();      // gAVF_Record_Local_pause
bool AVF_Record_Local_Replay();     // gAVF_Record_Local_replay: a last recording exists
void AVF_ReplayLocalRecord(int32_t do_export);
void AVF_QTSettings(int32_t video);
// Audio path: the switch-microphone setting, sound play-through, and the
// codec layer's per-input preferences read back for saving.
void av_AU_Transmit_SwitchMike(bool on);
void av_AU_Digitizer_SetDevicePlayThruState(bool on);
// Media glue: rebuilds the local source announcement from the local media
// record.
void VT_RFP_ResetSAA_record();
// Core: the logged-on user's name (empty when none).
const char* com_get_my_name();
// The participant list beside the self-view: redraws indicator `which` of
// every row.
void av_UI_PL_DrawIndicatorAll(int32_t which);
// The party windows' rate-text switch.
extern uint8_t g_ui_cp_do_data_rates;
// --- end self-view -----------------------------------------------------
