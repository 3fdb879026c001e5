// Start-up, the event loop, the idle passes, quit and shutdown (see
// app_main.h). The loop sleeps in ui_wait_next_event for as long as the
// system allows; other threads end the sleep through av_wake_up_wne, which
// signals the host's wake descriptor. The descriptor keeps a signal given
// after g_wake_me was set and before the wait began, so such a wake is never
// lost, while only the 1st and every 4th request of one wait signal it.
// Start-up, the idle passes and shutdown call every module's own steps in
// their fixed order; a module that cannot start (no camera, no sound
// device, a port in use) says so in the message window and the program
// runs on without it.
#include "app/shell/app_main.h"

#include <signal.h>

#include "addressbook/window/ab_window.h"
#include "addressbook/window/ab_window_input.h"
#include "app/dialogs.h"
#include "app/prefs_file.h"
#include "app/settings/prefs_dialog.h"
#include "app/settings/record_dialog.h"
#include "app/shell_calls.h"
#include "app/shell/debug_windows.h"
#include "app/shell/events.h"
#include "app/shell/menus.h"
#include "app/shell/network.h"
#include "app/shell/splash.h"
#include "app/ui_sounds.h"
#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "core/com_life.h"
#include "core/com_machine_id.h"
#include "media/media_glue.h"
#include "media/media_upper_calls.h"
#include "record/avf_record.h"
#include "record/avf_welcome.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "session/send_message.h"
#include "video/vd_capture.h"
#include "video/vp_pipeline.h"
#include "video/vp_records.h"
#include "windows/chat_window.h"
#include "windows/participant_list.h"
#include "windows/party_window.h"
#include "windows/self_view.h"
#include "windows/sharing.h"
#include "host/clock.h"
#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_cursor.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_menu.h"
#include "host/wake.h"
#include "platform/bytes.h"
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
constexpr uint32_t kAudioWakeCs = 3;             // the audio task wakes the main thread at most this often

AEIdleProc gMyAEIdleUPP = nullptr;
bool g_document_pending = false;   // an 'odoc' was queued before start-up
bool g_started = false;            // start-up ran and no shutdown since
// Every module has started and none has stopped: the idle passes drive them.
// An alert during start-up runs idle passes before that, which then only
// flush the log and serve the debug windows.
bool g_modules_running = false;
std::atomic<uint32_t> g_quit_signals{0};
std::atomic<uint32_t> g_wake_signals{0};
std::atomic<uint32_t> g_wake_from_pt{0};         // cs; written by the receive thread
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

uint32_t now_cs() { return ttp_os_time() / 10; }

// Call control's start-up bytes from the general preferences: hide buttons
// in a conference, close call windows by themselves, block private
// conversations.
void call_control_init()
{
    const uint8_t settings[3] = {gPrefsDialog_Prefs.hide_buttons, gPrefsDialog_Prefs.auto_close,
                                 gPrefsDialog_Prefs.block_private};
    CC_Init(settings);
}

// The recorder's start-up record: the recording settings' size limit, rate
// and address hiding, and whether others may record the local source,
// which the self-view has already set from its own preference and which is
// passed on unchanged.
void recorder_init()
{
    const T_RecordSettingsPrefs& r = gDialog_RecordSettings_Prefs;
    const int32_t allowed = gLocal_RFP ? gLocal_RFP->record_allowed : 0;
    AVF_Init(r.size, static_cast<uint16_t>(r.rate & 0xFFFF), r.hide_address, allowed);
}

bool is_key(const T_UiEvent& ev) { return ev.what == kUiKeyDown || ev.what == kUiAutoKey; }

// Qt's own warnings join the log like every other diagnostic line.
void log_desktop_line(const char* line) { ttp_os_log("%s\n", line); }

}  // namespace

void av_InitializeApp()
{
    // The system version; no event but the high-level ones (documents and
    // quit handed to us before start-up) survives.
    gGestaltOSResult = kSystemVersion;
    ui_init_cursor();
    ui_flush_events(static_cast<uint16_t>(kUiEveryEvent & ~kUiHighLevelEventMask));
    av_InstallETSpatch(0);
    // Menus, registration and the high-level event handlers.
    g_started = true;
    av_Menus_Initialize();
    av_UI_Registration_Initialize();
    av_AEvents_Initialize();
    // A document handed over at launch keeps the welcome recording and the
    // logon dialog from opening.
    T_UiEvent ahead;
    g_document_pending = false;
    if (ui_event_avail(kUiHighLevelEventMask, &ahead)) {
        uint32_t id = (uint32_t(uint16_t(ahead.where.v)) << 16) | uint16_t(ahead.where.h);
        g_document_pending = id == kAEOpenDocuments;
    }
    // From here every log line goes to the ring.
    av_Debug_Initialize();
    log_set_sink(av_Debug_MessageWindow_NewMessage);
    ui_set_diagnostic_sink(log_desktop_line);
    ttp_os_log("Dornak starting\n");
    // The time base and its generator, preferences and dialogs (each
    // settings dialog loads its record).
    OT_Init();
    ttp_os_init();
    av_Preferences_Initialize();
    av_UI_Dialogs_Initialize();
    // Every module behind the splash screen, which shows each stage.
    av_UI_Dialog_SplashScreen_Open();
    status(kStatusLines[0]);
    av_VD_Initialize();
    status(kStatusLines[1]);
    av_AU_Codec_Initialize();
    av_AU_Digitizer_Initialize();
    av_AU_Transmit_Initialize();
    av_AU_Receive_Initialize();
    av_UI_Sound_Initialize();
    status(kStatusLines[2]);
    InitPeriodicTask();
    if (!com_init()) ttp_os_log("$The core did not start: its client folder cannot be made\n");
    uint8_t machine_id[8];
    com_read_machineID(machine_id);
    if (be_get32(machine_id) != 0 || be_get32(machine_id + 4) != 0) com_set_machineID(machine_id);
    av_Network_Initialize();
    call_control_init();
    status(kStatusLines[3]);
    av_OS_CP_Init();
    av_CM_cP_Initialize();
    status(kStatusLines[4]);
    av_UI_LocalAV_Initialize();
    status(kStatusLines[5]);
    av_UI_ChatWindow_Initialize();
    status(kStatusLines[6]);
    status(kStatusLines[7]);
    status(kStatusLines[8]);
    uint8_t video_settings[kVideoSettingsSize];
    VP_Settings_Load(video_settings);
    VP_Init(video_settings);
    status(kStatusLines[9]);
    recorder_init();
    av_UI_PL_Init();
    av_OS_BR_Init();
    status(kStatusLines[10]);
    BeginPeriodicTask();
    g_modules_running = true;
    // Start-up is done: the splash goes; 'quit' is handled from now on.
    av_UI_Dialog_SplashScreen_Close();
    DEBUG_DrawStatusMessage(1, "  complete");
    av_UI_CP_Do_Audio_Meters(true);
    av_AEvents_InstallHandler(kUiAEClassCore, kUiAEQuit, DoQuitApp);
    // The welcome recording, then the address book and the logon: neither
    // opens over a document the program was started with, and the logon
    // dialog waits while an automatic welcome plays.
    const bool welcome = !g_document_pending && AVF_Play_Welcome(1) != 0;
    com_ui_client_init(!g_document_pending && !welcome ? 1 : 0);
    gMyAEIdleUPP = MyAEIdle;
}

void av_UI_Dialogs_Initialize()
{
    // The filters and user-item procedures are plain functions; the four
    // settings dialogs start here, each loading its preference record.
    av_UI_PrefsDialog_Initialize();
    av_UI_Dialog_CodecSettings_Initialize();
    av_UI_Dialog_RecordSettings_Initialize();
    av_UI_Dialog_NetworkCaps_Initialize();
}

void av_UI_Dialogs_Shutdown()
{
    // In the same order, each saving its record.
    av_UI_PrefsDialog_Shutdown();
    av_UI_Dialog_CodecSettings_Shutdown();
    av_UI_Dialog_RecordSettings_Shutdown();
    av_UI_Dialog_NetworkCaps_Shutdown();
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
            if (CC_Connected() == nullptr && com_shutdown_complete()) {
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
        g_wake_count.store(0, std::memory_order_relaxed);
        g_wake_me.store(1, std::memory_order_seq_cst);
        if (g_before_wait_hook) g_before_wait_hook();
        T_UiEvent ev;
        // The pass that ended the loop does not sleep: nothing may be left
        // to wake it. Otherwise the loop sleeps until woken, also while
        // media maintenance is pending: a request whose wake came before the
        // wait was announced is run by the full pass after the media task's
        // next wake (every 3 centiseconds), so no timer of its own is needed.
        const bool got = ui_wait_next_event(kUiEveryEvent, &ev, gDone ? 0 : sleep);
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
    if (!g_modules_running) {
        DEBUG_DrawStatusMessage(1, nullptr);
        av_Debug_Idle();
        if (g_idle_hook) g_idle_hook();
        return;
    }
    av_AU_Receive_Idle();
    DEBUG_DrawStatusMessage(1, nullptr);   // flush the ring to the window and the file
    VT_RFP_Maint();
    VP_ProcVideoFrame_CorrectLocalSize();
    av_VD_Idle();
    av_network_idle();
    av_AU_Transmit_Idle();
    av_UI_LocalAV_Idle();
    av_UI_CP_Idle();
    av_UI_PL_Idle();
    av_UI_ChatWindow_Idle();
    av_OS_AB_Idle();
    av_OS_BR_Idle();
    av_Debug_Idle();
    av_CM_cP_DoDeleteQueue();
    if (g_idle_hook) g_idle_hook();
}

void av_network_idle()
{
    ++g_network_passes;
    if (!g_modules_running) return;
    VT_ReadPackets();
    com_maint();
    AVF_ClearWriteQ();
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

void VT_RFP_PT_Ext()
{
    av_AU_Transmit_DT();
    const uint32_t now = now_cs();
    if (now - g_wake_from_pt.load(std::memory_order_relaxed) >= kAudioWakeCs) {
        g_wake_from_pt.store(now, std::memory_order_relaxed);
        av_wake_up_wne();
    }
}

void av_Quit()
{
    // A second request while the first runs would only push the deadline.
    if (gShuttingDown) return;
    av_UI_Dialog_SplashScreen_QuitBoxOpen();
    av_UI_Dialog_SplashScreen_DrawMessage("Please wait while Dornak exits...");
    CC_CloseAllConnections();
    uint8_t machine_id[8];
    if (com_get_machineID(machine_id)) com_write_machineID(machine_id);
    com_shutdown_begin();
    gShuttingDown = 1;
    gDone_ticks = ui_tick_count() + kQuitLimitTicks;
}

void av_ShutdownApp()
{
    // The modules stop once for each start.
    if (!g_started) return;
    g_started = false;
    g_modules_running = false;
    av_Network_ShutdownBegin();
    CC_Shutdown();
    KillPeriodicTask();
    av_OS_PL_Shutdown();
    AVF_Shutdown();
    av_UI_Sound_Shutdown();
    av_UI_Dialogs_Shutdown();
    av_OS_AB_Shutdown();
    av_OS_BR_Shutdown();
    av_UI_ChatWindow_Shutdown();
    av_UI_LocalAV_Shutdown();
    av_AU_Receive_Shutdown();
    av_AU_Transmit_Shutdown();   // the sound input device stops with it
    av_AU_Codec_Shutdown();
    av_VD_Shutdown();
    com_shutdown();
    // The client's start is over with the core: a logon document that comes
    // after this waits for the next start instead of asking the stopped core
    // to log on.
    g_com_client_init = 0;
    VP_Shutdown();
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
