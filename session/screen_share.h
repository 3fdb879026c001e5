// Live screen sharing between the parties of a call. The sharing side scans
// its captured screen (screen_coder.h) and sends each receiver the blocks it
// lacks in statements 44 and 45, one update at a time: the next goes only
// after the receiver answered NEXT, paced between 50 and 1,000 ms. The
// receiver decodes into the content window and answers every statement;
// it asks a source to start with statement 46. The same statements can go
// into a recording and come back from it without replies. Main thread.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "transport/com_ttp.h"

struct T_Uc;
struct T_Upe;

// Results of the reply to statements 44, 45 and 46.
enum : uint32_t {
    kScr_Accepted = 0,
    kScr_More = 1,
    kScr_Next = 2,
    kScr_Sync = 3,
    kScr_Stop = 5,
    kScr_Short = 6,
    kScr_Format = 7,
    kScr_TooLong = 8,
};
// Statement 44 types.
enum : uint8_t { kScrType_New = 1, kScrType_Update = 2, kScrType_Reset = 4 };
constexpr uint8_t kScrFormat16 = 1;
constexpr uint8_t kScrFormatLittle = 0x80;
constexpr uint32_t kScrHeader = 20;   // statement 44's fields before the data

bool com_user_screen_continuous_get();
void com_user_screen_continuous_set(bool on);
// A captured picture (16-bit big-endian pixels, row_bytes apart): makes or
// replaces the change encoder and scans; the scan time, 0 without encoder.
uint32_t com_user_screen_newframe(const uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes);
// The content window's idle pass: paces the updates.
void com_user_screen_update_idle();
void com_user_screen_update();
// Sends the next update to one receiver, or with record set to the recording.
void com_user_screen_update_uc(T_Uc* uc, bool record);
bool com_user_screen_recv(T_Uc* uc);
// Statement 46 to uc: watch its screen.
int32_t screen_send_screen_req(T_Uc* uc);
// "{user@domain}": watches that contact; 1 for a screen path, else 0.
int32_t com_user_screen_path_load(const char* path);
void com_user_screen_path_from_uc(char title[64], char path[64], const T_Uc* uc);
void com_user_screen_new_src(T_Uc* uc, bool select);
void com_user_screen_stop();
void com_user_screen_reset_recv();
void com_user_screen_delete();
// Everything above gone and the module as at start-up (the session closes).
void com_user_screen_shutdown();
int32_t com_user_screen_send_update(int32_t value);

// What a test or the pacing reads.
T_Upe* com_user_screen_upe();
uint32_t com_user_screen_check_wait();
T_Uc* com_user_screen_source();
bool com_user_screen_source_stopped();
