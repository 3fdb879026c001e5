// The debug windows and the log file. Every log line of the program reaches
// av_Debug_MessageWindow_NewMessage (the log sink) and the ring of
// debug_ring.h; the message window shows the newest lines and, while it is
// open, the lines also go to "dornak_log" in the data folder, which is made
// afresh on each opening and after 8 MiB. Appends come from any thread;
// drawing and file writes stay on the main thread (a nonzero level from
// another thread only marks the ring dirty and wakes the main thread). The
// Debug menu (140) and Alt-F8 open the windows: messages, network
// statistics, audio receive and the two digitizer windows, which have no
// content here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct T_BW_NS;
struct T_UiEvent;
struct UiWindow;

enum : int16_t {
    kDebugItemDigitizer = 1, kDebugItem4bpp = 2, kDebugItemNetSettings = 8, kDebugItemNetStats = 9,
    kDebugItemMessages = 11, kDebugItemFreeze = 12, kDebugItemDither = 13, kDebugItemAudioReceive = 15,
};

constexpr uint32_t kDebugLogRestartBytes = 0x800000;   // 8 MiB

void av_Debug_Initialize();
void av_Debug_Shutdown();
// The log sink: appends the line; a nonzero level updates at once on the
// main thread (also with no line: the idle pass's flush).
void av_Debug_MessageWindow_NewMessage(int32_t level, const unsigned char* line);
void av_Debug_MessageWindow_Update();
void av_Debug_MessageWindow_Idle();
void av_Debug_MessageWindow_Open();
void av_Debug_MessageWindow_Close();
// The desktop maximized or restored the window: it is drawn at its size.
void av_Debug_MessageWindow_HandleClickZoom(const T_UiEvent* ev);
// The Debug menu's "Freeze Messages": while frozen, new lines are dropped
// and the window shows pink.
void av_Debug_MessageWindow_ToggleFreeze();
void av_Debug_MessageWindow_HandleClickGrow(const T_UiEvent* ev);
int32_t av_Debug_file_open();
void av_Debug_file_close();

void av_Debug_Idle();
bool av_Debug_WindowSearch(UiWindow* w);
void av_Debug_HandleUpdateEvent(UiWindow* w);
void av_Debug_HandleClickClose(UiWindow* w);
void av_Debug_HandleClickGrow(UiWindow* w, const T_UiEvent* ev);
void av_Debug_HandleClickZoom(UiWindow* w, const T_UiEvent* ev);
void av_Debug_HandleClickContent(UiWindow* w, const T_UiEvent* ev);
bool av_Debug_PrefilterCommandKey(const T_UiEvent* ev);
void av_Debug_HandleMenuItem(int16_t item);
void av_Debug_AdjustMenu();

void av_Debug_NetStatsWindow_Open();
void av_Debug_NetStatsWindow_Close();
void av_Debug_NetStatsWindow_Idle();
void av_Debug_NetStatsWindow_HandleActivate();
void av_Debug_NetStatsWindow_HandleClickGrow(const T_UiEvent* ev);
void av_Debug_UserNetStatsWindow_Update();
// The texts of one destination's row in the statistics window: the party's
// name (at most 20 characters; the window shortens it further to fit), the
// address and port ("*" in front when relayed), rate, cap (no more than the
// send limit), recent and average loss in percent and the round-trip time
// in milliseconds ("<10" below 10).
constexpr size_t kNetStatsNameMax = 20;
struct NetStatsRow {
    std::string name, address, rate, cap, recent, average, rtt;
};
NetStatsRow av_Debug_NetStatsRow(const T_BW_NS& entry, const char* party, uint16_t send_cap);
void av_Get_LocalIP_PString(unsigned char* out);

void av_Debug_AudioReceiveWindow_Open();
void av_Debug_AudioReceiveWindow_Close();
void av_Debug_AudioReceiveWindow_Idle();
void av_Debug_AudioReceiveWindow_HandleClickGrow(const T_UiEvent* ev);
void av_Debug_AudioReceiveWindow_HandleClickZoom(const T_UiEvent* ev);
void av_Debug_DigitizerWindow_Open();
void av_Debug_DigitizerWindow_Close();
void av_Debug_4bppWindow_Open();
void av_Debug_4bppWindow_Close();

void av_Debug_DebugStringNum(const char* text, int32_t number, int32_t flag);

// For tests and the shell: the windows (null when closed), the bytes written
// to the current log file, and the dither flag.
UiWindow* av_Debug_MessageWindow();
UiWindow* av_Debug_NetStatsWindow();
UiWindow* av_Debug_AudioReceiveWindow();
UiWindow* av_Debug_DigitizerWindow();
UiWindow* av_Debug_4bppWindow();
uint32_t av_Debug_FileBytes();
bool av_Debug_Dither();
