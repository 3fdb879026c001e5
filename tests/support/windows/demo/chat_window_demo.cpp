// The chat window over the call and chat worlds, shown on a desktop: the
// public tab with every kind of message, addresses and a file offer, a
// private tab asking for attention and a place's tab. It prints "ready"
// once drawn and then runs until the window is closed, so a screenshot can
// be taken in between; typed lines go to the public tab, tabs switch when
// clicked.
#include <cstdio>
#include <string>

#include "core/call_window_calls.h"
#include "host/file_test_root.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "platform/log.h"
#include "tests/support/windows/call_world.h"
#include "tests/support/windows/chat_world.h"
#include "windows/chat_window.h"

int main()
{
    log_set_sink([](int32_t, const unsigned char*) {});
    HostFileTestRoot root;
    if (ui_init() != 1) {
        fprintf(stderr, "no desktop\n");
        return 1;
    }
    if (!chat_world_open_window()) {
        fprintf(stderr, "no chat window\n");
        return 1;
    }
    ui_move_window(gChatData.window, 40, 60);
    chat_world_every_kind(12);
    av_UI_ChatOutputNew("Bob", 13, nullptr);
    for (int i = 0; i < 20; ++i) ui_pump();
    printf("ready\n");
    fflush(stdout);

    T_UiEvent ev;
    while (av_UI_IsChatWindowOpen()) {
        if (!ui_wait_next_event(kUiEveryEvent, &ev, 6)) {
            av_UI_ChatWindow_Idle();
            continue;
        }
        UiWindow* w = nullptr;
        switch (ev.what) {
        case kUiMouseDown:
            switch (ui_find_window(ev, &w)) {
            case kUiInGoAway: av_UI_ChatWindow_HandleClickClose(); break;
            case kUiInGrow: av_UI_ChatWindow_HandleClickGrow(ev); break;
            case kUiInContent: av_UI_ChatWindow_HandleClickContent(ev); break;
            default: break;
            }
            break;
        case kUiMouseUp: av_UI_ChatWindow_HandleMouseUp(ev); break;
        case kUiKeyDown:
        case kUiAutoKey: av_UI_ChatWindow_HandleKeyDownEvent(ev); break;
        case kUiUpdateEvt: av_UI_ChatWindow_HandleUpdateEvent(); break;
        case kUiNullEvent: av_UI_ChatWindow_HandleMouseMove(ev); break;
        default: break;
        }
    }
    av_UI_ChatWindow_Shutdown();
    call_world_clear();
    return 0;
}
