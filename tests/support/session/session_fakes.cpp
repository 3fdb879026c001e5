// The session neighbours' recording fakes; see session_fakes.h.
#include "tests/support/session/session_fakes.h"

#include <atomic>
#include <cstdio>

#include "core/uc_calls.h"
#include "core/server_calls.h"
#include "core/session_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "session/app_calls.h"
#include "audio/au_receive.h"
#include "session/pending_calls.h"
#include "session/recording_calls.h"
#include "session/send_message.h"
#include "session/window_calls.h"
#include "video/party.h"
#include "video/vp_icons.h"
#include "video/vp_image.h"
#include "video/vp_pipeline.h"
#include "video/vp_records.h"

namespace session_fake {

State& state()
{
    static State s;
    return s;
}

// Every setting returns to its default, closeable true and yes_no_answer 0 among them. The counter
// behind av_OS_CP_New is not part of State and runs on.
void reset()
{
    state() = State{};
}

// rfind with position 0 matches at the start of a line only. The prefix "av_UI_CPWindow_Adjust"
// counts both the status text and the button calls, while "av_OS_CP_CloseWindow 1" narrows the
// count to closings whose number begins with 1; an empty prefix counts every line.
int count(const std::string& prefix)
{
    int n = 0;
    for (const std::string& c : state().calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace session_fake

namespace {

using session_fake::state;

// A call without a number still ends in 0, as in "av_OS_CP_New 0", so tests can match the full
// line.
void rec(const char* name, long a = 0)
{
    char line[96];
    snprintf(line, sizeof line, "%s %ld", name, a);
    state().calls.emplace_back(line);
}

// A window part for each party; the fake hands out distinct addresses.
uint8_t g_os_cp[64];

}  // namespace

// Call windows.
T_OsCP* av_OS_CP_New()
{
    static int next = 0;
    rec("av_OS_CP_New");
    // The pointer only identifies a window part: it addresses one byte of g_os_cp and must not be
    // dereferenced as a T_OsCP. The 65th call hands out the first address again, so more than 64
    // parts at once would not be distinct.
    return reinterpret_cast<T_OsCP*>(&g_os_cp[next++ % 64]);
}
void av_OS_CP_Delete(T_OsCP*) { rec("av_OS_CP_Delete"); }
void av_UI_CPWindow_Open(T_cP* p)
{
    rec("av_UI_CPWindow_Open");
    // The party itself is changed too, so that code reading window_open after the call sees an
    // open window.
    p->window_open = true;
}
void av_OS_CPWindow_Remote_Open(T_cP* p, int32_t mode)
{
    rec("av_OS_CPWindow_Remote_Open", mode);
    p->window_open = true;
}
void av_OS_CP_CloseWindow(T_cP* p, int32_t final)
{
    rec("av_OS_CP_CloseWindow", final);
    // Cleared whatever final is; that value reaches only the recorded line.
    p->window_open = false;
}
bool av_OS_CP_Closeable() { return state().closeable; }
void av_UI_cP_onClose(T_cP*) { rec("av_UI_cP_onClose"); }
void av_UI_CPWindow_NotifyConnection(T_cP*) { rec("av_UI_CPWindow_NotifyConnection"); }
void av_UI_CPWindow_NotifyDisconnection(T_cP*) { rec("av_UI_CPWindow_NotifyDisconnection"); }
void av_UI_CPWindow_AdjustStatusText(T_cP*) { rec("av_UI_CPWindow_AdjustStatusText"); }
void av_OS_CP_AdjustWindowTitle(T_cP*) { rec("av_OS_CP_AdjustWindowTitle"); }
void av_OS_CP_OpenMessagesPanel(T_cP*) { rec("av_OS_CP_OpenMessagesPanel"); }
void av_OS_CP_Alert(T_cP*) { rec("av_OS_CP_Alert"); }
bool av_UI_CP_ButtonsShowing(T_cP*) { return true; }
bool av_UI_PL_ButtonsShowing(T_cP*) { return true; }
int32_t av_UI_CP_GetButtonState(T_cP*, int32_t) { return 1; }
// Only the index is recorded; the last argument is dropped, so a test cannot tell from the line
// how the button was drawn.
void av_OS_CP_DrawButton(T_cP*, int32_t index, int32_t) { rec("av_OS_CP_DrawButton", index); }
void av_OS_PL_DrawButton(T_cP*, int32_t index, int32_t) { rec("av_OS_PL_DrawButton", index); }
void av_UI_CPWindow_AdjustAllButtons(T_cP*) { rec("av_UI_CPWindow_AdjustAllButtons"); }
void av_OS_CP_ButtonMode(T_cP*) { rec("av_OS_CP_ButtonMode"); }
int32_t av_UI_CP_DoButtonClick(T_cP*, int32_t button)
{
    rec("av_UI_CP_DoButtonClick", button);
    return 1;
}
void av_OS_CP_CompositeActivate(T_cP*) { rec("av_OS_CP_CompositeActivate"); }
bool av_OS_CP_CompositeSetResolution(T_cP*) { return false; }
void av_UI_PL_InitCP(T_cP*) { rec("av_UI_PL_InitCP"); }
void av_UI_PL_CloseCP(T_cP*, int32_t final) { rec("av_UI_PL_CloseCP", final); }
// The argument is unnamed, and the line ends in 0 whatever the caller passes.
void av_UI_PL_UpdateList(int32_t) { rec("av_UI_PL_UpdateList"); }
void av_UI_PL_JoinConf(const char*, int32_t) { rec("av_UI_PL_JoinConf"); }
void av_UI_PL_LeaveConf() { rec("av_UI_PL_LeaveConf"); }
void av_UI_LocalAV_AdjustWindowTitle(const char*) { rec("av_UI_LocalAV_AdjustWindowTitle"); }

// Application.
void av_UI_Sound_Play(int16_t index) { state().sounds.push_back(index); }
int32_t ui_com_yes_no_dlg(const char* text)
{
    // Questions go into their own list, where count() does not look. The answer is the one set
    // beforehand, 0 by default.
    state().questions.emplace_back(text);
    return state().yes_no_answer;
}
void ui_com_alert_dlg(const char* text) { state().alerts.emplace_back(text); }

// Recording (weak: a program that links the recorder runs the real one).
__attribute__((weak)) bool AVF_Recording() { return state().recording; }
// A strong definition in the linked program replaces this one without a duplicate-symbol error,
// and then no line is recorded here.
__attribute__((weak)) void AVF_Stop_Playout(int32_t value) { rec("AVF_Stop_Playout", value); }
__attribute__((weak)) int32_t AVF_OpenPlayFile(T_AvFile*, int32_t)
{
    rec("AVF_OpenPlayFile");
    return 1;
}
__attribute__((weak)) void com_cc_avf_open(T_Uc*, int32_t allowed) { rec("com_cc_avf_open", allowed); }
__attribute__((weak)) int32_t com_cc_avf_close(T_Uc*)
{
    rec("com_cc_avf_close");
    return 0;
}

// Audio path.
void av_AU_Receive_CPData_Init(T_cP*) { rec("av_AU_Receive_CPData_Init"); }
void AU_Receive_CPData_Shutdown(T_cP*) { rec("AU_Receive_CPData_Shutdown"); }

// Video pipeline (the image calls and the icon weak: a program that links
// the real pictures runs them).
__attribute__((weak)) void VP_OS_ClearImage(T_VP_Image*) { rec("VP_OS_ClearImage"); }
void VP_Remote_Return(T_VR*) { rec("VP_Remote_Return"); }
__attribute__((weak)) void VP_YUV_to_RGB(T_VP_Image*, T_VP_Image*) { rec("VP_YUV_to_RGB"); }
// grab becomes 1 or 0 in the recorded line.
__attribute__((weak)) void VP_TransmitIcon(bool grab) { rec("VP_TransmitIcon", grab); }

// The session modules whose real calls are weak (these take their place).
void com_save_image(T_Uc*, T_VP_Image* picture) { state().images_saved.push_back(picture); }
