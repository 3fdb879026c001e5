// The chat window over the call and chat worlds, shown on a desktop: the
// public tab with every kind of message, addresses and a file offer, a
// private tab asking for attention and a place's tab. It prints "ready"
// once drawn and then runs until the window is closed, so a screenshot can
// be taken in between; typed lines go to the public tab, tabs switch when
// clicked.
#include <cstdio>
#include <string>

#include "app/prefs_file.h"
#include "core/call_window_calls.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "media/media_upper_calls.h"
#include "platform/log.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/windows/call_world.h"
#include "tests/support/windows/chat_world.h"
#include "tests/support/windows/self_view_world.h"
#include "windows/chat_window.h"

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
    call_world_reset();
    chat_world_reset();
    lav_world_reset();
    lav_world.my_name = "me";
    av_UI_ChatWindow_Initialize();
    if (gChatData.window == nullptr) {
        fprintf(stderr, "no chat window\n");
        return 1;
    }
    av_UI_ChatWindow_SetStatus(0, "", false);
    ui_move_window(gChatData.window, 40, 60);

    const int32_t ann = av_UI_ChatOutputNew("Ann Example", 11, nullptr);
    av_UI_ChatOutputNew("Lab", 12, nullptr);
    av_UI_ChatOutputNew("Bob", 13, nullptr);
    for (int i = 1; i <= 12; ++i)
        av_UI_ChatWindow_AddNewReceivedString(0, 0, i % 2 ? "Bea" : "Cy",
                                              ("earlier line " + std::to_string(i) + " of the talk").c_str(), kChatPlain, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Dee", " joined the room", kChatNotice, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Ann Example", "the slides are at http://example.org/slides", kChatPlain, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Bob", "can you send me the notes?", kChatPrivate, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Cy", "call me back on www.example.com later", kChatIncoming, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Cy", "will do", kChatOutgoing, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Lab", "the room opens at nine", kChatStamped, 0);
    av_UI_ChatWindow_AppendMessage(0, "Dee", "Missed call", 0, 0x01);
    av_UI_ChatWindow_AppendMessage(0, "Server", "Message stored for later", 0, 0x00);
    av_UI_ChatWindow_AppendMessage(0, "Ann Example", "{ID=5,F} Ann Example offers: report.pdf (12 KB)", 0, 0x80);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Bob", nullptr, kChatLost, 0);
    av_UI_ChatWindow_AddNewReceivedString(ann, 0, "Ann Example", "are you there?", kChatStamped, 0);
    av_UI_ChatWindow_HandleActivate(true);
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
