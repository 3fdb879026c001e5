// Recording a call into a recording file while it runs: a self recording
// (what the local media source sends, asked for by a loop-back request to
// the program itself; the self-view's record button and audio/video
// messages) and a session recording (the local source and every party that
// allows it). The media flow engine copies packets into packet records on
// the receive thread (net/rfp_record.h); the main thread drains them into
// the file here, escapes the statements the call exchanges into it, keeps
// the recording time without pauses and stops at the size limit. Main
// thread only; the engine reads gAVF_rt_start and gAVF_rt_accum.
#pragma once
#include <cstdint>

#include "platform/file_record.h"

struct T_cP;
struct T_Uc;
struct T_PioStream;

extern uint8_t gAVF_Record;              // a recording file is being written
extern uint8_t gAVF_Record_Local;        // a self recording runs
extern uint8_t gAVF_Record_session;      // a session recording runs
extern uint8_t gAVF_session;             // the user's choice: 1 session, 0 self
extern uint8_t gAVF_Record_Local_pause;
extern uint8_t gAVF_Record_Local_packets;   // packets are being recorded
extern uint8_t gAVF_record_inprog;       // header section complete: statements are escaped
extern uint8_t gAVF_Record_Res;          // picture-size code 2, 3 or 4; 0 when off
extern uint8_t gAVF_Record_file_set;     // the caller gave the path
extern T_AvFile gAVF_write_file;
extern T_AvFile gAVF_replay_file;
extern uint8_t gAVF_Record_Local_replay;
extern uint8_t gAVF_replay_type;         // 1 the saved file, 2 the file last played
extern uint32_t gAVF_nwX_inf_duration_offset;   // file position of the duration, 0 none
extern uint32_t gAVF_max_KBytes;
extern uint16_t gAVF_record_rate;        // kbps of the loop-back request
extern uint32_t gAVF_Record_nextREQ;     // cs of the media clock
extern uint8_t gAVF_Encode_FullFrame;
extern uint8_t gAVF_nwREQ1[60];
extern T_PioStream* gAVF_PB_Stream;

constexpr uint32_t kAVF_DefaultKBytes = 49152;
constexpr uint16_t kAVF_DefaultRate = 300;
constexpr uint32_t kAVF_REQRepeatCs = 3000;
constexpr int32_t kAVF_PlaybackBuffers = 50;

// Start-up: the loop-back request, limits, the playback stream; then the
// saved record settings where non-zero, the hide option and whether parties
// may record the local user.
void AVF_Init(uint32_t size_kb, uint16_t rate_kbps, int32_t hide_address, int32_t allow_remote);
void AVF_Shutdown();

void AVF_Record_ButtonClick(int32_t type);
void AVF_Record_Set_Session(int32_t on);
int32_t AVF_Get_Session();
void AVF_Record_Session_Toggle();
void AVF_Record_SetAllowed(int32_t on);
void AVF_Record_SetSize(uint32_t kbytes);
uint32_t AVF_Record_GetSize();
void AVF_Record_SetRate(uint16_t kbps);
uint32_t AVF_Record_GetRate();
void AVF_ResetStats();
uint32_t AVF_GetRecordSec();
uint32_t AVF_GetBytesOut();

// Self recording: into path (a temporary file when null), with video when
// asked, for the message addressee uc (or none); start_time is local seconds
// since 1970 (0: now).
void AVF_RecordLocalStart();
void AVF_RecordLocalPath(int32_t video, const char* path, uint32_t start_time, T_Uc* uc);
void AVF_RecordLocalStop(int32_t abort);
// Audio/video message: start records into path; stop writes the file's path
// back into path (256 bytes) and gives the recorded seconds + 1.
int32_t AVF_com_record_path(char* path, int32_t start, int32_t video, int32_t ptt, uint32_t time, T_Uc* uc);

// Session recording.
void AVF_Record_Session_Start();
void AVF_Record_Session_StartCP(T_cP* party, const uint8_t* saa, int32_t escape);
void AVF_Record_Session_Stop(int32_t abort);
void AVF_Update_record_allowed(T_cP* party);

// Statements and packets.
void AVF_com_record(const uint8_t* statement, uint32_t length);
// The same, answering 1 when the statement reached the file.
int32_t avf_record_statement(const uint8_t* statement, uint32_t length);
bool AVF_com_recording();
void AVF_ClearWriteQ();
void AVF_Maint();
uint32_t* AVF_Receiver_DT(uint32_t address, uint16_t port);

// What the self-view reads for its buttons.
bool AVF_Record_On();             // gAVF_Record
bool AVF_Record_Local_Pause();    // gAVF_Record_Local_pause
bool AVF_Record_Local_Replay();   // gAVF_Record_Local_replay: a last recording exists

// What the layers below read.
bool AVF_Recording();
int AVF_Recording_Res();
bool AVF_Record_Local();
uint16_t AVF_Record_Rate();
// Recording time now: accumulated + running part (none while paused), cs.
uint32_t avf_record_time();
