// Playing a recording back as if its parties were present. Each recorded
// party becomes a playback party (a call-control record in playback state
// with its party record and window); the file's packets are read ahead on
// the main thread into a queue, rewritten to come from those parties, and
// released on the UDP receive thread when their recorded time has come into
// the playback packet stream, whose reader is the media flow engine. The
// same machinery plays audio/video messages and the welcome recording, and
// plays a recording to the connected peers (looping it).
//
// Threads: everything here runs on the main thread except
// AVF_I_PlayOutPackets (receive thread). The two share only the lock-free
// read-ahead queue, the stream's buffers and the atomic release state.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/file_record.h"
#include "record/avf_format.h"

struct T_CC;
struct T_Uc;
struct T_udpRead;

extern T_AvFile gAVF_read_file;       // the file being played
extern T_AVF_fH gAVF_fH;              // its header
extern uint8_t gAVF_play_selected;    // a recording is selected (AVF_Playing)
extern std::atomic<uint8_t> gAVF_playout;        // packets are being released
extern std::atomic<uint8_t> gAVF_playout_pause;
extern uint8_t gAVF_playToNet;        // play to the peers, and loop at the end
extern T_CC* gAVF_cP;                 // the playback party of a self recording
extern std::atomic<uint32_t> gAVF_playout_t0;   // media clock of the release origin, cs
extern std::atomic<int32_t> gAVF_playout_f0;    // file time that corresponds to it, cs
extern T_Uc* gAVF_play_failed_uc;     // a message that could not start
extern T_Uc* gAVF_message_uc;         // the contact a playing message is reported to

// Port of a self recording's playback party, and the source port of every
// packet read ahead (the local-route pseudo-port).
constexpr uint16_t kAVF_SelfPort = 2;
constexpr uint16_t kAVF_ReadPort = 3;
// A packet released more than this late moves the origin.
constexpr int32_t kAVF_LateCs = 5;
// Session playback starts this long after its parties are open.
constexpr uint32_t kAVF_SessionDelayCs = 50;
// Release stops for a tick when more locally deferred packets than this wait.
constexpr int32_t kAVF_MaxDeferred = 8;
// The stream mask a preview asks of its party.
constexpr uint32_t kAVF_PreviewMask = 0x2001EEFF;

void AVF_SelectPlayFile(int32_t to_net);
// Plays the given recording; with export first asks for the movie file.
// 1 when something plays.
int32_t AVF_OpenPlayFile(T_AvFile* file, int32_t export_flag);
void AVF_PlayFileToNet(const char* path);
void AVF_ReplayLocalRecord(int32_t export_flag);
int32_t AVF_PlayFile();
// Starts playback of the open read file, or with preview only shows its
// first picture in cc's party window. 1 on success.
int32_t AVF_PlayFile_Preview(T_CC* cc, int32_t preview);
void AVF_Stop_Playout(int32_t value);
void AVF_com_playout_pause(int32_t pause);
bool AVF_Playing();
// The playback steps of the 20-cs maintenance: end and looping, the
// message that failed to start, starting release; then drain (the
// recorder's queue) and the read-ahead.
void AVF_Play_Maint(void (*drain)());
// Shutdown: the read file closes and queued packets go back to the stream.
void avf_play_shutdown();
// Receive thread, every 10 ms: releases the packets that are due.
void AVF_I_PlayOutPackets(int32_t tick);

// How a packet read ahead is made to come from its playback party: for
// bulk and acknowledged data (plain or enciphered) and source announcements
// the source port becomes 2 (self recording) or has its high byte flipped
// (session); an announcement's destination becomes the local address and
// media port and its access code 0. Other kinds pass unchanged.
void avf_rewrite_packet(uint8_t* packet, uint32_t length, bool self, uint32_t local_address, uint16_t media_port);

// The release step for a packet of the given file time: its delay d in cs
// (file time + t0 - f0 - now; above 0 not yet due). A packet more than
// kAVF_LateCs late moves *f0 by d so later packets keep their spacing from
// now; the answer is then the original d. File times wrap at 65536 cs:
// the wrap reads as a late packet and resynchronises the same way.
int32_t avf_release_delay(uint16_t file_time, uint32_t t0, int32_t* f0, uint32_t now);
