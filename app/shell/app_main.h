// The program's spine on the main thread: start-up behind the splash, the
// event loop that sleeps until an event arrives or another thread wakes it,
// the full and network idle passes, the graceful quit with its 600-tick
// limit, and the shutdown. main calls av_InitializeApp, av_EventLoop and
// av_ShutdownApp, nothing else. Everything here runs on the main thread
// except av_wake_up_wne, VT_RFP_Run_Idle and the signal handler.
#pragma once
#include <atomic>
#include <cstdint>

struct T_UiEvent;

extern uint32_t gGestaltOSResult;
extern uint8_t gDone;
extern uint8_t gInBackground;
extern uint8_t gShuttingDown;
extern uint32_t gDone_ticks;
extern std::atomic<uint8_t> g_wake_me;        // 1 while the main thread waits
extern std::atomic<uint32_t> g_wake_count;    // wake requests during this wait
extern uint32_t gLastKeyPressCSec;

void av_InitializeApp();
// The settings dialogs' start and end (each loads or saves its record).
void av_UI_Dialogs_Initialize();
void av_UI_Dialogs_Shutdown();
void av_EventLoop();
void av_ShutdownApp();

void av_Idle();
void av_network_idle();
void av_IdleFromDialog();
bool MyAEIdle(T_UiEvent* ev, uint32_t* sleep_ticks);
void av_NavigationEventProc(const T_UiEvent* ev);

// Any thread: wakes the main thread out of its wait (the 1st request of a
// wait and every 4th after it signal).
void av_wake_up_wne();
void VT_RFP_Run_Idle();

void av_Quit();
uint8_t av_InBackground();
void av_InformKeyDownEvent();
int32_t av_InstallETSpatch(int32_t value);
void InitPeriodicTask();
void BeginPeriodicTask();
void KillPeriodicTask();

// SIGTERM, SIGINT and SIGHUP only wake the loop, which then posts the 'quit'
// high-level event. Installed by main before start-up.
void av_InstallQuitSignals();
// Posts 'quit' once for each signal that arrived since the last call.
void av_PollQuitSignals();

// Whether start-up found an 'odoc' queued at launch: it keeps the
// welcome recording and the logon dialog from opening.
bool av_DocumentPendingAtLaunch();

// Counts and seams for tests: passes run so far, the wake-ups signalled,
// and a hook run just before each wait (after g_wake_me is set).
struct AppLoopStats {
    uint32_t full_passes, network_passes, wake_signals;
};
AppLoopStats av_LoopStats();
void av_SetBeforeWaitHook(void (*hook)());
// Runs at the end of each full idle pass (tests).
void av_SetIdleHook(void (*hook)());
// Runs after each status line of start-up is drawn (tests).
void av_SetStatusHook(void (*hook)(const char* text));
