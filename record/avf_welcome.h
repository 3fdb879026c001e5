// Uses of playback: the welcome recording shipped beside the program, the
// audio/video messages and photos shown in a party window's message panel,
// and small icons made from a message's first picture or from a photo for
// the file-transfer lists. Main thread only. Paths are colon paths.
#pragma once
#include <cstdint>

struct T_CC;
struct T_cP;
struct T_VP_Image;
struct T_AvfReader;

extern uint8_t gAVF_auto_welcome_delayed;   // a welcome recording waits to be played
extern uint32_t gAVF_auto_welcome_time;     // since when, cs of the media clock
extern uint8_t gAVF_auto_welcome;           // the automatic welcome was played

constexpr uint32_t kAVF_WelcomeDelayCs = 200;
constexpr const char* kAVF_AutoWelcome = "Auto_Welcome.DKM";
constexpr const char* kAVF_Welcome = "Welcome.DKM";
// Message-table text shown on the video of an audio message.
constexpr uint32_t kAVF_AudioMessageText = 249;
// Status codes of the party window (a recorded message is shown).
constexpr int16_t kAVF_StatusMessage = 12;
constexpr uint8_t kAVF_StatusKeep = 13;

// 1 when something is or will be played: at start-up (automatic) a new
// "Auto_Welcome.DKM" replaces "Welcome.DKM" 200 cs later and plays; from
// the menu "Welcome.DKM" plays at once.
int32_t AVF_Play_Welcome(int32_t automatic);
// The welcome step of the maintenance pass.
void AVF_Play_Welcome_Delayed();

// The message kind by the end of the name, case ignored: 'P' for ".jpg",
// 'A' for "A.dkm", 'V' for "V.dkm"; 0 for anything else.
uint8_t avf_message_kind(const char* path);

// Plays (preview 0) or previews (1) an audio/video message, or shows a
// photo, in the party window of cc; status and mode go to the window's
// message panel. A null path only refreshes the panel.
void AVF_com_play_path(const char* path, T_CC* cc, uint32_t time, int32_t preview, uint8_t status, int32_t mode);
void AVF_com_play_none(T_CC* cc);
// Updates the status shown when the panel of cc shows message id.
void AVF_com_play_status_change(T_CC* cc, uint32_t id, uint8_t status, int32_t redraw);

// A photo outside a party window goes to the content window's photo view;
// inside, the party's picture (at least 320 x 240, 32 bits) shows it.
bool AVF_Play_JPG(const char* path, T_CC* cc, int32_t in_window);

// A 16-bit icon of width x height (width positive, 4:3) from a photo or a
// video message, made into icon. 1 when an icon was made.
int32_t AVF_Extract_Icon(const char* path, int32_t width, int32_t height, int32_t bits, T_VP_Image* icon);

// Reads the header section to its first picture and decodes the first
// acknowledged-data key frame into party (its video record); start time
// and duration from the information record. The reader stands after the
// file header. True when a picture was decoded.
bool avf_extract_image(T_AvfReader* reader, T_cP* party, uint32_t* start, uint32_t* duration);
