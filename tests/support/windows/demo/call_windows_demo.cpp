// The call windows over the call world, shown on a desktop: a party's
// window in a call, the self-view and the participant list of a room with
// three members. It prints "ready" once all three are drawn and then runs
// until the list is closed, so a screenshot can be taken in between.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/prefs_file.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "platform/calendar.h"
#include "media/media_state.h"
#include "platform/log.h"
#include "video/vp_records.h"
#include "session/cc_records.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/windows/call_world.h"
#include "tests/support/windows/self_view_world.h"
#include "windows/participant_list.h"
#include "windows/self_view.h"
#include "windows/self_view_input.h"

int main()
{
    log_set_sink([](int32_t, const unsigned char*) {});
    HostFileTestRoot root;
    if (ui_init() != 1) {
        fprintf(stderr, "no desktop\n");
        return 1;
    }
    gPrefs_fsSpec.clear();
    shell_fake_reset();
    // The call world first: the self-view's world then brings the local
    // picture and media record, which the party windows share.
    call_world_reset();
    lav_world_reset();
    gLocal_RFP->video_offered = gLocal_RFP->chat_offered = true;
    host_clock_fake_calendar(1786000000);

    // The self-view, top left.
    av_UI_LocalAV_Initialize();
    av_UI_LocalAV_Open();
    ui_move_window(av_UI_LocalAV_GetWindowPtr(), 20, 60);

    // Ann in a call: her picture, banner and level.
    av_OS_CP_Init();
    T_cP* ann = call_world_party("Ann Example");
    call_world_give_picture(ann, 160, 120, 4);
    call_world_give_audio(ann);
    ann->video_shown = 1;
    const char banner[] = "Hello from the lab";
    ann->banner[0] = sizeof banner - 1;
    memcpy(ann->banner + 1, banner, sizeof banner - 1);
    ann->status_mode = kCPStatusConnected;
    ann->connect_time = os_native_date() - 125;
    ann->meter_state = 2;
    script(ann).playing = true;
    script(ann).level = 170;
    av_UI_CPWindow_Open(ann);
    ui_move_window(ann->os_cp->normal, 220, 60);
    av_OS_CP_Draw(ann);

    // The room "Lab" with Bea, Cy and Ann; Bea collapsed.
    call_world().in_my_conf = true;
    T_cP* cy = call_world_party("Cy Example");
    T_cP* bea = call_world_party("Bea Example");
    call_world_give_icon(ann, 1);
    call_world_give_icon(cy, 2);
    av_UI_PL_Init();
    av_UI_PL_JoinConf("Lab", 0);
    av_UI_PL_UpdateList(0);
    av_UI_PL_Idle();
    bea->pl_expanded = 0;
    av_OS_PL_OpenWindow();
    ui_move_window(av_OS_PL_GetWindow(), 420, 60);
    av_OS_PL_Resize();
    av_OS_PL_DrawAll();
    av_UI_LocalAV_Draw();
    av_UI_LocalAV_DrawVideoDisplay();
    for (int i = 0; i < 20; ++i) ui_pump();
    printf("ready\n");
    fflush(stdout);

    T_UiEvent ev;
    while (av_UI_PL_GetShowing()) {
        if (!ui_wait_next_event(kUiEveryEvent, &ev, 6)) continue;
        auto* w = reinterpret_cast<UiWindow*>(ev.message);
        if (ev.what == kUiMouseDown && ev.window == av_OS_PL_GetWindow()) {
            av_OS_PL_HandleClickContent(ev, ev.window);
        } else if (ev.what == kUiMouseUp) {
            av_OS_PL_HandleMouseUp(ev);
        } else if (ev.what == kUiUpdateEvt) {
            if (w == av_OS_PL_GetWindow()) av_OS_PL_HandleUpdateEvent(ev);
            else if (w == av_UI_LocalAV_GetWindowPtr()) av_UI_LocalAV_HandleUpdateEvent();
            else av_UI_CPWindow_HandleUpdateEvent(ev);
        }
    }
    av_OS_PL_Shutdown();
    call_world_clear();
    return 0;
}
