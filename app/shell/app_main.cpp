// Start-up, the event loop, the idle passes, quit and shutdown (see
// app_main.h). The loop sleeps in ui_wait_next_event for as long as the
// system allows; other threads end the sleep through av_wake_up_wne, which
// signals the host's wake descriptor. The descriptor keeps a signal given
// after g_wake_me was set and before the wait began, so such a wake is never
// lost, while only the 1st and every 4th request of one wait signal it.
// Steps of start-up, idle and shutdown whose modules are not part of the
// program yet are left out where they stand; their status lines are drawn.
#include "app/shell/app_main.h"

#include <signal.h>

#include "app/dialogs.h"
#include "app/prefs_file.h"
#include "app/shell_calls.h"
#include "app/shell/debug_windows.h"
#include "app/shell/events.h"
#include "app/shell/menus.h"
#include "app/shell/network.h"
#include "app/shell/splash.h"
#include "app/ui_sounds.h"
#include "host/clock.h"
#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_cursor.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_menu.h"
#include "host/wake.h"
#include "platform/log.h"
#include "platform/timebase.h"

uint32_t gGestaltOSResult = 0;
uint8_t gDone = 0;
uint8_t gInBackground = 0;
uint8_t gShuttingDown = 0;
uint32_t gDone_ticks = 0;
std::atomic<uint8_t> g_wake_me{0};
std::atomic<uint32_t> g_wake_count{0};
uint32_t gLastKeyPressCSec = 0;

namespace {

using AEIdleProc = bool (*)(T_UiEvent*, uint32_t*);

constexpr uint32_t kSleepForever = 0x7FFFFFFF;   // ticks
constexpr uint32_t kQuitLimitTicks = 600;
constexpr uint32_t kFullPassTicks = 2;
constexpr uint32_t kSystemVersion = 0x1000;      // we behave as the system that sleeps in the wait

AEIdleProc gMyAEIdleUPP = nullptr;
bool g_document_pending = false;   // an 'odoc' was queued before start-up
std::atomic<uint32_t> g_quit_signals{0};
std::atomic<uint32_t> g_wake_signals{0};
uint32_t g_full_passes = 0, g_network_passes = 0;
void (*g_before_wait_hook)() = nullptr;
void (*g_status_hook)(const char*) = nullptr;
void (*g_idle_hook)() = nullptr;

const char* const kStatusLines[] = {
    "Initializing video digitizer subsystem",
    "Initializing audio subsystem",
    "Initializing network subsystem",
    "Initializing directory server communications",
    "Initializing local video window",
    "Initializing chat window",
    "Loading bookmarks",
    "Initializing directory server interface",
    "Initializing video codec",
    "Initializing file record/playback subsystem",
    "Beginning periodic task",
};

void status(const char* text)
{
    ttp_os_log("%s\n", text);
    av_UI_Dialog_SplashScreen_DrawStatus(text);
    if (g_status_hook) g_status_hook(text);
}

int32_t DoQuitApp(const T_AppleEvent&)
{
    av_Quit();
    return 0;
}

void quit_signal_handler(int)
{
    g_quit_signals.fetch_add(1, std::memory_order_relaxed);
    host_wake_signal();
}

// No call exists yet, so nothing is connected; the core's shutdown is the
// transport's disconnecting of every connection.
bool calls_connected() { return false; }
bool core_shutdown_complete() { return av_Network_ShutdownComplete(); }

bool is_key(const T_UiEvent& ev) { return ev.what == kUiKeyDown || ev.what == kUiAutoKey; }

// Qt's own warnings join the log like every other diagnostic line.
void log_desktop_line(const char* line) { ttp_os_log("%s\n", line); }

}  // namespace

void av_InitializeApp()
{
    // 1-2: the system version; no event but the high-level ones (documents
    // and quit handed to us before start-up) survives.
    gGestaltOSResult = kSystemVersion;
    ui_init_cursor();
    ui_flush_events(static_cast<uint16_t>(kUiEveryEvent & ~kUiHighLevelEventMask));
    av_InstallETSpatch(0);
    // 3-5
    av_Menus_Initialize();
    av_UI_Registration_Initialize();
    av_AEvents_Initialize();
    // 6: a document handed over at launch decides the welcome and logon steps.
    T_UiEvent ahead;
    g_document_pending = false;
    if (ui_event_avail(kUiHighLevelEventMask, &ahead)) {
        uint32_t id = (uint32_t(uint16_t(ahead.where.v)) << 16) | uint16_t(ahead.where.h);
        g_document_pending = id == kAEOpenDocuments;
    }
    // 7: from here every log line goes to the ring.
    av_Debug_Initialize();
    log_set_sink(av_Debug_MessageWindow_NewMessage);
    ui_set_diagnostic_sink(log_desktop_line);
    ttp_os_log("Dornak starting\n");
    // 8-10
    OT_Init();
    ttp_os_init();
    av_Preferences_Initialize();
    av_UI_Dialogs_Initialize();
    // 11-21
    av_UI_Dialog_SplashScreen_Open();
    status(kStatusLines[0]);
    status(kStatusLines[1]);
    av_UI_Sound_Initialize();
    status(kStatusLines[2]);
    av_Network_Initialize();
    InitPeriodicTask();
    for (int i = 3; i < 10; ++i) status(kStatusLines[i]);
    status(kStatusLines[10]);
    BeginPeriodicTask();
    // 22
    av_UI_Dialog_SplashScreen_Close();
    DEBUG_DrawStatusMessage(1, "  complete");
    // 24, 27
    av_AEvents_InstallHandler(kUiAEClassCore, kUiAEQuit, DoQuitApp);
    gMyAEIdleUPP = MyAEIdle;
}

void av_EventLoop()
{
    const uint32_t sleep = gGestaltOSResult >= kSystemVersion ? kSleepForever : 0;
    gDone = 0;
    bool first = true;
    uint32_t last_full = 0;
    do {
        av_PollQuitSignals();
        if (gShuttingDown) {
            if (static_cast<int32_t>(ui_tick_count() - gDone_ticks) > 0) {
                DEBUG_DrawStatusMessage(1, "shutdown timeout");
                gDone = 1;
            }
            if (!calls_connected() && core_shutdown_complete()) {
                DEBUG_DrawStatusMessage(1, "cleanup complete");
                gDone = 1;
            }
        }
        const uint32_t now = ui_tick_count();
        if (!first && now - last_full < kFullPassTicks) {
            av_network_idle();
        } else {
            av_Idle();
            last_full = now;
            first = false;
        }
        // Before the wait is announced, so that a request coming during the
        // spin sets the flag only and signals nothing.
        if (!gDone) av_Network_SpinForMaint();
        g_wake_count.store(0, std::memory_order_relaxed);
        g_wake_me.store(1, std::memory_order_seq_cst);
        if (g_before_wait_hook) g_before_wait_hook();
        T_UiEvent ev;
        // The pass that ended the loop does not sleep: nothing may be left
        // to wake it.
        // Nor does a pass after which the network asked for maintenance: its
        // wake may have come before the wait was announced.
        const bool got = ui_wait_next_event(kUiEveryEvent, &ev, gDone || av_Network_MaintPending() ? 0 : sleep);
        g_wake_me.store(0, std::memory_order_seq_cst);
        if (!got) {
            av_HandleNullEvent(&ev);
            continue;
        }
        if (is_key(ev)) av_InformKeyDownEvent();
        if (ui_is_dialog_event(ev)) av_HandleDialogEvent(&ev);
        else av_HandleEvent(&ev);
    } while (!gDone);
}

void av_Idle()
{
    ++g_full_passes;
    DEBUG_DrawStatusMessage(1, nullptr);   // flush the ring to the window and the file
    av_network_idle();
    av_Debug_Idle();
    if (g_idle_hook) g_idle_hook();
}

void av_network_idle()
{
    ++g_network_passes;
    av_Network_Idle();
}

void av_IdleFromDialog() { av_Idle(); }

bool MyAEIdle(T_UiEvent* ev, uint32_t* sleep_ticks)
{
    *sleep_ticks = 10;
    switch (ev->what) {
    case kUiUpdateEvt: av_HandleUpdateEvent(ev); break;
    case kUiActivateEvt: av_HandleActivateEvent(ev); break;
    case kUiOsEvt: av_HandleOsEvtEvent(ev); break;
    default: break;
    }
    return false;
}

void av_NavigationEventProc(const T_UiEvent* ev)
{
    T_UiEvent copy = *ev;
    uint32_t sleep;
    MyAEIdle(&copy, &sleep);
    av_Idle();
}

void av_wake_up_wne()
{
    if (!g_wake_me.load(std::memory_order_seq_cst)) return;
    if (g_wake_count.fetch_add(1, std::memory_order_acq_rel) % 4 == 0) {
        g_wake_signals.fetch_add(1, std::memory_order_relaxed);
        host_wake_signal();
    }
}

void VT_RFP_Run_Idle() { av_wake_up_wne(); }

void av_Quit()
{
    // A second request while the first runs would only push the deadline.
    if (gShuttingDown) return;
    av_UI_Dialog_SplashScreen_QuitBoxOpen();
    av_UI_Dialog_SplashScreen_DrawMessage("Please wait while Dornak exits...");
    gShuttingDown = 1;
    av_Network_ShutdownBegin();
    gDone_ticks = ui_tick_count() + kQuitLimitTicks;
}

void av_ShutdownApp()
{
    KillPeriodicTask();
    av_UI_Sound_Shutdown();
    av_UI_Dialogs_Shutdown();
    // Before the debug windows, so that what it reports reaches the ring
    // and the log file like every other diagnostic line.
    av_Network_Shutdown();
    ttp_os_shutdown();
    av_UI_Dialog_SplashScreen_QuitBoxClose();
    av_Debug_Shutdown();
    gMyAEIdleUPP = nullptr;
    ui_set_diagnostic_sink(nullptr);
    log_set_sink(nullptr);
}

uint8_t av_InBackground() { return gInBackground; }

void av_InformKeyDownEvent() { gLastKeyPressCSec = ttp_os_time() / 10; }

int32_t av_InstallETSpatch(int32_t value) { return value; }
void InitPeriodicTask() {}
void BeginPeriodicTask() {}
void KillPeriodicTask() {}

void av_InstallQuitSignals()
{
    struct sigaction sa {};
    sa.sa_handler = quit_signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void av_PollQuitSignals()
{
    if (g_quit_signals.exchange(0, std::memory_order_relaxed) == 0) return;
    T_UiEvent ev;
    ev.what = kUiHighLevelEvent;
    ev.message = kUiAEClassCore;
    ev.where = UiPoint{int16_t(kUiAEQuit >> 16), int16_t(kUiAEQuit & 0xFFFF)};
    ui_post_event(ev);
}

bool av_DocumentPendingAtLaunch() { return g_document_pending; }

AppLoopStats av_LoopStats()
{
    return AppLoopStats{g_full_passes, g_network_passes, g_wake_signals.load(std::memory_order_relaxed)};
}

void av_SetBeforeWaitHook(void (*hook)()) { g_before_wait_hook = hook; }

void av_SetStatusHook(void (*hook)(const char*)) { g_status_hook = hook; }
void av_SetIdleHook(void (*hook)()) { g_idle_hook = hook; }

// The preferences dialog's two answers that the toolkit and the sounds ask
// for. The dialog (with its general preferences record) is not part of the
// program yet: no window of it is ever open, and sounds are not muted, that
// record's default. They live here so the program always links them.
UiWindow* av_UI_PrefsDialog_GetWindowPtr() { return nullptr; }
bool av_UI_PrefsDialog_MuteSounds() { return false; }
