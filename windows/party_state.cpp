// The party window's logic: what each button and indicator shows, what a
// click does, the status text, the party's commands that the popup menu
// runs, and the idle step that keeps the audio meters and rate texts
// current. It decides and asks party_draw.cpp to draw; every state change
// redraws the window and, for the buttons and indicators it shares, the
// participant-list row. Main thread only.
#include <cstdio>
#include <cstring>

#include "audio/au_receive.h"
#include "host/clock.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "platform/calendar.h"
#include "session/avm_controls.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/contact_menu.h"
#include "session/session_actions.h"
#include "session/window_calls.h"
#include "video/media_calls.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"
#include "windows/chat_window.h"
#include "windows/participant_list.h"
#include "windows/party_window.h"

uint8_t g_ui_cp_do_audio_meters = 0;
uint8_t g_ui_cp_do_data_rates = 0;

namespace {

// All times here are in centiseconds. Due times are compared through the sign of host_ms_diff, not
// with a plain less-than.
uint32_t g_next_meter_cs = 0;        // next meter pass, centiseconds
uint32_t g_last_update_count = 0;    // local rate sample last shown
uint32_t g_last_rates_cs = 0;        // when the rates were last shown
bool g_rates_shown = false;

// With these steps the meters are looked at every half second at most and the rate texts every two
// seconds at most, however often the idle step runs.
constexpr uint32_t kMeterStepCs = 50;
constexpr uint32_t kRatesStepCs = 200;
constexpr int32_t kMeterHeardCs = 999;   // "heard within 10 s"

// The division drops the remainder, so 12345 ms gives 1234 cs. Both arguments given to
// host_ms_diff in this file come in this unit, so its result is in centiseconds too.
uint32_t now_cs() { return host_clock_ms() / 10; }

// Folds the null checks on the party, its connection record and its user connection into one, so
// callers test a single pointer.
T_Uc* uc_of(const T_cP* cP) { return cP != nullptr && cP->cc != nullptr ? cP->cc->uc : nullptr; }

// The core's button states 1 (up) and 2 (down) pass; anything else is 0.
int32_t up_down(int32_t core) { return core == 1 || core == 2 ? core : 0; }

// Copies text into dst keeping at most limit - 1 bytes and the NUL.
void copy_limited(char* dst, const char* src, size_t limit)
{
    // limit must be at least 1, since limit - 1 would wrap around at 0. With limit 64 and a source
    // of 100 bytes, 63 bytes are copied and the NUL goes to index 63.
    size_t n = strnlen(src, limit - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// A null answer means that the id is no on/off switch, and callers use it to tell the two kinds of
// button apart. Id 4 is left out on purpose: its state comes from gPrivate_cP, not from a field of
// the party. cP must not be null.
bool* toggle_of(T_cP* cP, int32_t id)
{
    switch (id) {
    case 0: return &cP->sw_video;
    case 1: return &cP->sw_audio;
    case 2: return &cP->sw_chat;
    case 3: return &cP->sw_private;
    case 5: return &cP->sw_urls;
    default: return nullptr;
    }
}

// Redraws a button where it shows: the list row (buttons 0-4) and the window.
void redraw_button(T_cP* cP, int32_t id)
{
    const int32_t state = av_UI_CP_GetButtonState(cP, id);
    // Button 5 has no place in the list row, so a change of it is drawn in the window alone.
    if (id <= 4 && av_UI_PL_ButtonsShowing(cP)) av_OS_PL_DrawButton(cP, id, state);
    if (av_UI_CP_ButtonsShowing(cP)) av_OS_CP_DrawButton(cP, id, state);
}

void toggle_click(T_cP* cP, int32_t id)
{
    // The result is used without a test, so id must be one that toggle_of knows. The click handler
    // checks this first and private_click passes the constant 3.
    bool* t = toggle_of(cP, id);
    *t = !*t;
    // The drawn state is read back from the switch, so the redraw has to follow the flip.
    redraw_button(cP, id);
    if (id == 1 && !*t && cP->au != nullptr) AU_Receive_Stop(cP->au);
    if (id == 5 && uc_of(cP) != nullptr) com_uc_request_URL(uc_of(cP), *t ? 1 : 0);
    // Switching video on also brings the picture into view. A hidden window is opened, and a shown
    // window whose picture part is folded away gets it back. Switching video off leaves the window
    // as it is.
    if (id == 0 && *t) {
        if (cP->video_panel_open == kCPHidden) {
            // Set before the window opens, so that it comes up with its picture part instead of
            // needing a second layout.
            cP->video_shown = 1;
            av_UI_CPWindow_Open(cP);
        } else if (!cP->video_shown) {
            av_UI_CP_Open_Video(cP);
        }
    }
    // The request flags are synchronised with the switches first, then video reception is reset
    // for the video button alone, and VT_RFP_ResetREQ_DT comes last. av_UI_CP_DoVCollapsor keeps
    // the same order.
    VT_RFP_SyncREQ_UI(cP);
    if (id == 0) VT_RFP_ResetVideoReception(cP, 0);
    VT_RFP_ResetREQ_DT(cP);
}

int32_t private_click(T_cP* cP)
{
    // A refused click answers 0 and changes nothing. It is the one case in which
    // av_UI_CP_DoButtonClick does not answer 1.
    if (!cP->connected || !cP->accepts_private) return 0;
    // There is one private party at a time, held in gPrivate_cP. Clicking that party goes back to
    // public, and clicking another one hands the privacy over to it.
    if (gPrivate_cP == cP) {
        VT_RFP_Public();
    } else {
        VT_RFP_PrivateToCP(cP);
        // The party may only answer privately when we let its private stream in.
        if (!cP->sw_private) toggle_click(cP, 3);
    }
    // Privacy for one party changes what the others show, so all rows and windows are refreshed,
    // not just those of the clicked party. The chat window's status line follows.
    av_UI_PL_RefreshGlobalPrivacyUI();
    av_UI_CP_RefreshGlobalPrivacyUI();
    av_UI_ChatWindow_AdjustStatusString();
    return 1;
}

void relayout_and_draw(T_cP* cP)
{
    // The layout has to be settled before drawing, because the draw works on the new sizes.
    av_OS_CP_Resize(cP);
    av_OS_CP_Draw(cP);
}

// A core title into the caller's text; enabled answer.
bool core_title(T_cP* cP, int32_t (*get)(T_Uc*, char*, int32_t), char* text, int32_t size)
{
    // Emptied before the checks, so a caller with a usable buffer gets an empty title, not
    // leftover bytes, when there is no user connection.
    if (size > 0) text[0] = 0;
    T_Uc* uc = uc_of(cP);
    if (uc == nullptr || size <= 0) return false;
    return get(uc, text, size) != 0;
}

void core_hit(T_cP* cP, void (*hit)(T_Uc*))
{
    if (T_Uc* uc = uc_of(cP)) hit(uc);
}

}  // namespace

int32_t av_UI_CP_GetButtonState(T_cP* cP, int32_t id)
{
    // Without a connection record even the plain switches show 0, although their fields live in
    // the party itself.
    if (cP == nullptr || cP->cc == nullptr) return 0;
    T_Uc* uc = cP->cc->uc;
    // The switches and the first group of ids below are answered before the user connection is
    // needed, so they keep their state when uc is null.
    if (bool* t = toggle_of(cP, id)) return *t ? 1 : 2;
    switch (id) {
    case 4:
        // All three conditions must hold before the button can be used. After that, 1 marks the
        // party we are private with and 2 a party we could choose.
        if (!VT_RFP_Private_Available(cP) || !cP->accepts_private || !cP->connected) return 0;
        return gPrivate_cP == cP ? 1 : 2;
    case 9:
    case 10: return 1;
    case 11: {
        // The state combines two facts: display modes below 3 give 1 or 3, larger ones give 2 or
        // 4, and the higher number of each pair means that the party offers 320. Mode 2 with the
        // offer gives 3, and mode 4 without it gives 2.
        const bool hi = cP->offers_320;
        if (cP->display_mode < 3) return hi ? 3 : 1;
        return hi ? 4 : 2;
    }
    // The button rests at 0. Its pressed look, state 2, is drawn directly by
    // av_UI_CP_DoButtonUpDown and never comes from here.
    case 17: return 0;
    default: break;
    }
    // The rest ask the core about the contact.
    if (uc == nullptr) return 0;
    // While a connect is pending, the back, play, forward and delete buttons are held at 0
    // whatever the core says about them. The record buttons 15 and 16 do not look at it.
    const bool pending = com_uc_connect_pending(uc);
    switch (id) {
    case 6: return up_down(com_message_button_state(uc));
    case 7: return up_down(com_connect_button_state(uc));
    case 8: return up_down(com_uc_response_button_state(uc, kAnswer_Accept));
    case 12: return pending ? 0 : com_user_avm_button_bstop_state(uc) != 0 ? 1 : 0;
    case 14: return pending ? 0 : com_user_avm_button_fstop_state(uc) != 0 ? 1 : 0;
    case 13: {
        if (pending) return 0;
        const int32_t s = com_user_avm_button_play_state(uc);
        // The core's 0 and 2 pass unchanged, 4 becomes 3, and any other value counts as plain up:
        // 9 gives 1.
        return s == 0 ? 0 : s == 2 ? 2 : s == 4 ? 3 : 1;
    }
    case 15:
    case 16: {
        // The last argument picks the medium: 1 is video for button 15, 0 is audio for button 16.
        const int32_t s = com_user_avm_button_av_state(uc, id == 15 ? 1 : 0);
        return s == 0 ? 0 : s == 2 ? 2 : 1;
    }
    case kCPButtonDelete: return pending ? 0 : com_user_avm_button_delete_state(uc) != 0 ? 1 : 0;
    default: return 0;
    }
}

int32_t av_UI_CP_GetIndicatorState(T_cP* cP, int32_t id)
{
    if (cP == nullptr) return 0;
    const T_LocalRFP* l = gLocal_RFP;
    // True when the privacy belongs to someone else. Audio and chat then show 3 for this party,
    // while video is not tied to privacy and does not ask.
    const bool other_private = gPrivate_cP != nullptr && gPrivate_cP != cP;
    switch (id) {
    case 0:
        if (!cP->connected) return 0;
        // The order of the tests sets the priority: no connection gives 0 first, then not sending
        // at all gives 3, and only then does the party's own request choose between 1 and 2.
        if (l == nullptr || !l->video_offered) return 3;
        return cP->requests_video ? 1 : 2;
    case 1:
        if (!cP->connected) return 0;
        if (l == nullptr || !l->audio_offered || other_private) return 3;
        return cP->requests_audio ? 1 : 2;
    case 2:
        if (!cP->connected) return 0;
        if (l == nullptr || !l->chat_offered || other_private) return 3;
        return cP->requests_chat ? 1 : 2;
    // Recording is shown from the flag alone, without asking for a connection as the stream
    // indicators do.
    case 4: return cP->records_local ? 1 : 0;
    case 5:
        if (!cP->connected) return 0;
        return cP->requests_urls ? 1 : 2;
    default: return 0;   // 3: the meter draws the level itself
    }
}

bool av_UI_CP_ButtonsShowing(T_cP* cP)
{
    if (cP == nullptr) return false;
    if (cP->video_panel_open == kCPHidden || cP->collapsed) return false;
    // buttons_hidden gives way when CC_com_buttons_showing says that its buttons must be seen, so
    // a hidden call bar does not hide an answer or connect bar. A hidden or collapsed window has
    // already been ruled out above.
    return !cP->buttons_hidden || CC_com_buttons_showing(cP);
}

int32_t av_UI_CP_DoButtonClick(T_cP* cP, int32_t id)
{
    if (cP == nullptr) return 1;
    // The switches, the private button and the size button are handled before the user connection
    // is looked up, so they work without one.
    if (toggle_of(cP, id) != nullptr) {
        toggle_click(cP, id);
        return 1;
    }
    if (id == 4) return private_click(cP);
    if (id == 11) {
        // The button moves between two modes only: 2 goes to 3, and both 3 and 4 go back to 2.
        // Mode 4 can be reached from the menu.
        av_UI_CP_SetSize(cP, cP->display_mode < 3 ? 3 : 2);
        return 1;
    }
    T_Uc* uc = uc_of(cP);
    if (uc == nullptr) return 1;
    switch (id) {
    case 6: com_message_button_hit(uc); break;
    case 7: com_connect_button_hit(uc); break;
    case 8: com_uc_response_button_hit(uc, kAnswer_Accept); break;
    case 9: com_uc_response_button_hit(uc, kAnswer_Busy); break;
    case 10: com_uc_response_button_hit(uc, kAnswer_Block); break;
    case 12: com_user_avm_button_bstop_hit(uc); break;
    case 13: com_user_avm_button_play_hit(uc); break;
    case 14: com_user_avm_button_fstop_hit(uc); break;
    case 17: com_uc_send_menu_hit(uc); break;
    case kCPButtonDelete: com_user_avm_button_delete_hit(uc); break;
    // Ids without a click action leave here and skip the redraw. Buttons 15 and 16 are among them,
    // as they act on press and release in av_UI_CP_DoButtonUpDown.
    default: return 1;
    }
    // The core may have changed its state during the hit, so the state is asked for again. This
    // covers ids 6 to 10; the message controls above 10 are not redrawn here.
    if (id <= 10 && av_UI_CP_ButtonsShowing(cP)) av_OS_CP_DrawButton(cP, id, av_UI_CP_GetButtonState(cP, id));
    return 1;
}

int32_t av_UI_CP_DoButtonUpDown(T_cP* cP, int32_t id, bool down)
{
    T_Uc* uc = uc_of(cP);
    if (uc == nullptr) return 0;
    if (id == 15 || id == 16) return com_user_avm_av_button_hit(uc, id == 15 ? 1 : 0, down ? 1 : 0) ? 1 : 0;
    if (id == 17) {
        // The core hears both press and release, but just an accepted press draws the pressed look
        // and answers 1. A release answers 0 even when the core takes it.
        if (com_user_avm_file_button_hit(uc, down ? 1 : 0) && down) {
            av_OS_CP_DrawButton(cP, 17, 2);
            return 1;
        }
        return 0;
    }
    return 0;
}

void av_UI_CP_SetSize(T_cP* cP, int16_t size)
{
    if (cP == nullptr) return;
    // Stored first, because the state of button 11 read further down is worked out from
    // display_mode.
    cP->display_mode = static_cast<uint8_t>(size);
    av_OS_CP_SetSize(cP, size);
    VP_SetRemoteDisplaySize(cP);
    if (av_UI_CP_ButtonsShowing(cP)) av_OS_CP_DrawButton(cP, 11, av_UI_CP_GetButtonState(cP, 11));
    av_OS_CP_Draw(cP);
}

void av_UI_CP_Resize(T_cP* cP)
{
    if (cP == nullptr) return;
    // The window's own layout goes first, then the video side is told, and the size button is
    // drawn last.
    av_OS_CP_Resize(cP);
    VP_SetRemoteDisplaySize(cP);
    av_UI_CP_Update_HiRes(cP);
}

void av_UI_CP_Open_Video(T_cP* cP)
{
    // A hidden window is not opened here. toggle_click handles that case through
    // av_UI_CPWindow_Open.
    if (cP == nullptr || cP->video_panel_open != kCPShownNormal) return;
    cP->video_shown = 1;
    relayout_and_draw(cP);
}

void av_UI_CP_DoVCollapsor(T_cP* cP)
{
    if (cP == nullptr) return;
    // Folds or unfolds the picture part without touching sw_video, so the user's choice to receive
    // video survives. The requests are brought up to date afterwards.
    cP->video_shown = !cP->video_shown;
    VT_RFP_SyncREQ_UI(cP);
    VT_RFP_ResetVideoReception(cP, 0);
    VT_RFP_ResetREQ_DT(cP);
    relayout_and_draw(cP);
}

void av_UI_CP_DoCloseBox(T_cP* cP)
{
    if (cP != nullptr) CC_WindowClose(cP);
}

void av_UI_CPWindow_NotifyConnection(T_cP* cP)
{
    if (cP == nullptr) return;
    cP->connect_time = os_native_date();
    // Cleared so that a reconnected party does not keep the end time of its earlier call.
    cP->disconnect_time = 0;
    av_OS_CP_DrawAuxStats(cP);
}

void av_UI_CPWindow_NotifyDisconnection(T_cP* cP)
{
    if (cP == nullptr) return;
    // connect_time stays, so both ends of the call remain known after it is over.
    cP->disconnect_time = os_native_date();
    av_OS_CP_DrawAuxStats(cP);
}

// cP must not be null here; av_UI_CPWindow_AdjustStatusText checks it before calling. A missing
// connection record is fine and gives the fixed texts.
void av_UI_SetStatusTextString(T_cP* cP)
{
    const T_CC* cc = cP->cc;
    // The call's own text stands in for the fixed one when its kind matches.
    auto own_or = [&](uint8_t kind, const char* fixed) {
        // The kind must be the one of the current mode. An own text of kind 2 replaces
        // "Disconnected" but is ignored while the mode is busy, which wants kind 1.
        if (cc != nullptr && cc->status_kind == kind) return static_cast<const char*>(cc->status_text);
        return fixed;
    };
    const char* text = nullptr;
    switch (cP->status_mode) {
    case kCPStatusNone: text = ""; break;
    case kCPStatusRates:
        // Without a video record the old text stays. The rates leave the function here, since
        // their source is already a finished text.
        if (cP->vr != nullptr) copy_limited(cP->status_text, cP->vr->rate_text, sizeof cP->status_text);
        return;
    case kCPStatusLooking: text = "Looking for host..."; break;
    case kCPStatusWaiting: text = own_or(3, "Waiting for response..."); break;
    case kCPStatusNotFound: text = "Not found"; break;
    case kCPStatusNoAnswer: text = "No answer"; break;
    case kCPStatusBusy: text = own_or(1, "Busy now"); break;
    case kCPStatusConnected: text = own_or(4, "Connected"); break;
    case kCPStatusTimedOut: text = "Connection timed out"; break;
    case kCPStatusDisconnected: text = own_or(2, "Disconnected"); break;
    case kCPStatusRemoteError: text = own_or(5, "Remote error"); break;
    default: return;   // 12 and codes outside the table keep the text
    }
    // The limit is one less than the field's size, so a long own text is cut to two characters
    // below that size.
    copy_limited(cP->status_text, text, sizeof cP->status_text - 1);
}

void av_UI_CPWindow_AdjustStatusText(T_cP* cP)
{
    if (cP == nullptr) return;
    av_UI_SetStatusTextString(cP);
    // The text is brought up to date even for a hidden or collapsed window; only the drawing
    // depends on the window being shown in full.
    if (cP->video_panel_open == kCPShownNormal && !cP->collapsed) av_OS_CP_DrawStatusBar(cP);
}

void av_UI_CPWindow_AdjustAllIndicators(T_cP* cP)
{
    if (cP == nullptr) return;
    if (av_UI_CP_ButtonsShowing(cP))
        for (int32_t id : {0, 2, 1, 5, 4}) av_OS_CP_DrawIndicator(cP, id, av_UI_CP_GetIndicatorState(cP, id));
    // The list row has room for fewer indicators than the window: recording and URLs are left out.
    if (av_UI_PL_ButtonsShowing(cP))
        for (int32_t id : {0, 2, 1}) av_OS_PL_DrawIndicator(cP, id, av_UI_CP_GetIndicatorState(cP, id));
}

void av_UI_CPWindow_AdjustAllButtons(T_cP* cP)
{
    if (cP == nullptr) return;
    if (av_UI_CP_ButtonsShowing(cP))
        for (int32_t id : {0, 11, 2, 5, 1, 3, 4, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 20})
            av_OS_CP_DrawButton(cP, id, av_UI_CP_GetButtonState(cP, id));
    if (av_UI_PL_ButtonsShowing(cP))
        for (int32_t id : {0, 2, 1, 3, 4}) av_OS_PL_DrawButton(cP, id, av_UI_CP_GetButtonState(cP, id));
}

void av_UI_CP_Update_HiRes(T_cP* cP)
{
    if (av_UI_CP_ButtonsShowing(cP)) av_OS_CP_DrawButton(cP, 11, av_UI_CP_GetButtonState(cP, 11));
}

void av_UI_CP_RefreshGlobalPrivacyUI()
{
    // Button 4 and indicators 1 and 2 are the ones whose state depends on gPrivate_cP, so nothing
    // else needs drawing again when the privacy moves.
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next) {
        if (!av_UI_CP_ButtonsShowing(p)) continue;
        av_OS_CP_DrawButton(p, 4, av_UI_CP_GetButtonState(p, 4));
        av_OS_CP_DrawIndicator(p, 1, av_UI_CP_GetIndicatorState(p, 1));
        av_OS_CP_DrawIndicator(p, 2, av_UI_CP_GetIndicatorState(p, 2));
    }
}

// Switching the meters on makes the next idle step a meter pass.
void av_UI_CP_Do_Audio_Meters(bool on)
{
    // Switching off leaves each party's meter_state as it was, and the idle step just stops making
    // passes.
    g_ui_cp_do_audio_meters = on ? 1 : 0;
    g_next_meter_cs = now_cs();
}

void av_UI_CP_Do_Data_Rates(bool on)
{
    g_ui_cp_do_data_rates = on ? 1 : 0;
    // Forces the next idle step to show the rates without waiting for a new sample or for the two
    // seconds. The texts are emptied below so that old numbers do not linger in either direction
    // of the switch.
    g_rates_shown = false;
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next)
        if (p->vr != nullptr) p->vr->rate_text[0] = 0;
    if (gLocal_VP != nullptr) gLocal_VP->rate_text[0] = 0;
}

namespace {

void refresh_rates(uint32_t now)
{
    if (gLocal_RFP == nullptr) return;
    const uint32_t count = gLocal_RFP->sample.sample_cs;
    // After the first showing, two things must both be true: the local sample is a new one and at
    // least 200 cs have passed. A new sample after 100 cs waits, and an old sample after 210 cs is
    // not shown again. The parties' numbers follow this same local sample.
    if (g_rates_shown && (count == g_last_update_count || host_ms_diff(now, g_last_rates_cs) < int32_t(kRatesStepCs)))
        return;
    g_rates_shown = true;
    g_last_update_count = count;
    g_last_rates_cs = now;
    if (gLocal_VP != nullptr)
        av_OS_CP_RatesToString(static_cast<uint16_t>(gLocal_RFP->sample.kbps), gLocal_RFP->sample.fps,
                               gLocal_VP->rate_text, sizeof gLocal_VP->rate_text);
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next) {
        if (p->vr == nullptr) continue;
        av_OS_CP_RatesToString(p->recv_kbps, p->recv_fps, p->vr->rate_text, sizeof p->vr->rate_text);
        // The status text is a copy of rate_text, so it has to be renewed after the line above has
        // written the new numbers.
        if (p->status_mode == kCPStatusRates) av_UI_CPWindow_AdjustStatusText(p);
    }
}

void update_meters(uint32_t now)
{
    if (host_ms_diff(now, g_next_meter_cs) < 0) return;
    // Counted from now and not from the missed due time, so a late idle step causes one pass and
    // not several in a row.
    g_next_meter_cs = now + kMeterStepCs;
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next) {
        T_Uc* uc = uc_of(p);
        // A party whose bar is not the call bar has no meter to move and keeps its last
        // meter_state. A party without a user connection is still handled.
        if (uc != nullptr && com_uc_button_mode(uc) != kCPModeCall) continue;
        uint32_t last = 0;
        const bool playing = av_AU_Receive_GetPlaying_cP(p->au, &last);
        const int32_t age = host_ms_diff(now, last);
        // Playing now wins with 2. Otherwise sound last played at 1000 cs still gives 1 at 1999 cs
        // and gives 0 from 2000 cs on. A negative age counts as silent.
        const int16_t state = playing ? 2 : (age >= 0 && age <= kMeterHeardCs) ? 1 : 0;
        // An unchanged state needs no drawing, except while playing: the level moves then, so the
        // meter is drawn on each pass.
        if (state == p->meter_state && state != 2) continue;
        p->meter_state = state;
        if (av_UI_CP_ButtonsShowing(p)) av_OS_CP_DrawAudioMeter(p);
        if (av_UI_PL_ButtonsShowing(p)) av_OS_PL_DrawAudioMeter(p);
    }
}

}  // namespace

void av_UI_CP_Idle()
{
    // Both passes share one clock reading. The tracking call at the end runs whether or not the
    // two switches are on.
    const uint32_t now = now_cs();
    if (g_ui_cp_do_data_rates) refresh_rates(now);
    if (g_ui_cp_do_audio_meters) update_meters(now);
    av_UI_CPWindow_TrackIdle();
}

// ---- Party commands ----

bool av_UI_CP_Menu_EnableDisconnect(T_cP* cP, char* text, int32_t size)
{
    if (size <= 0) return false;
    const T_CC* cc = cP != nullptr ? cP->cc : nullptr;
    const char* t;
    bool enabled = true;
    if (CC_IsConnected(cc)) {
        // Playback is tested before the conference, so a played-back message reads "Stop" even if
        // both hold.
        t = CC_IsAVF_PB(cc) ? "Stop" : CC_CCinMyConf(cc) ? "Close window" : "Disconnect";
    } else {
        t = CC_IsAVF_PB(cc) ? "Replay" : "Reconnect";
        // Calling again needs an address to call, so without one the title is still given but the
        // item is disabled.
        enabled = cc != nullptr && cc->remote_addr != 0;
    }
    copy_limited(text, t, size < 63 ? size_t(size) : 63);
    return enabled;
}

void av_UI_CP_Menu_Disconnect(T_cP* cP)
{
    if (cP == nullptr) return;
    // One call serves both "Replay" and "Reconnect". The address is not tested here; that is left
    // to the enabled answer above.
    if (!CC_IsConnected(cP->cc)) CC_Reconnect(cP);
    else if (CC_CCinMyConf(cP->cc)) CC_WindowClose(cP);
    else CC_Disconnect(cP);
}

// The commands from here on come in pairs: the Enable half fetches the core's title and enabled
// answer, and the other half passes the choice to the core. Both do nothing harmful to a party
// without a user connection: the title is empty and the hit is dropped.
bool av_UI_CP_Menu_EnableSend(T_cP* cP, char* t, int32_t n) { return core_title(cP, com_uc_get_send_title, t, n); }
void av_UI_CP_Menu_Send(T_cP* cP) { core_hit(cP, com_uc_send_menu_hit); }
bool av_UI_CP_Menu_EnableFiles(T_cP* cP, char* t, int32_t n) { return core_title(cP, com_uc_get_files_title, t, n); }
void av_UI_CP_Menu_Files(T_cP* cP) { core_hit(cP, com_uc_files_menu_hit); }
bool av_UI_CP_Menu_EnableBookmark(T_cP* cP, char* t, int32_t n) { return core_title(cP, com_uc_get_save_title, t, n); }
void av_UI_CP_Menu_Bookmark(T_cP* cP) { core_hit(cP, com_uc_save_menu_hit); }
bool av_UI_CP_Menu_EnableSettings(T_cP* cP, char* t, int32_t n)
{
    return core_title(cP, com_uc_get_settings_title, t, n);
}
void av_UI_CP_Menu_Settings(T_cP* cP) { core_hit(cP, com_uc_settings_menu_hit); }
bool av_UI_CP_Menu_EnableArchive(T_cP* cP, char* t, int32_t n)
{
    return core_title(cP, com_uc_get_archive_title, t, n);
}
void av_UI_CP_Menu_Archive(T_cP* cP) { core_hit(cP, com_uc_archive_menu_hit); }
bool av_UI_CP_Menu_EnableAVM(T_cP* cP, char* t, int32_t n) { return core_title(cP, com_uc_get_avm_title, t, n); }
void av_UI_CP_Menu_AVM(T_cP* cP) { core_hit(cP, com_uc_avm_menu_hit); }
bool av_UI_CP_Menu_EnableBlacklist(T_cP* cP, char* t, int32_t n)
{
    return core_title(cP, com_uc_get_block_title, t, n);
}
void av_UI_CP_Menu_Blacklist(T_cP* cP)
{
    if (uc_of(cP) == nullptr) return;
    // The block is given to the core before the call is ended. Without a user connection neither
    // step happens.
    com_uc_block_menu_hit(uc_of(cP));
    CC_Disconnect(cP);
}
bool av_UI_CP_Menu_EnableRemove(T_cP* cP, char* t, int32_t n)
{
    return core_title(cP, com_uc_get_remove_title, t, n);
}
void av_UI_CP_Menu_Remove(T_cP* cP) { core_hit(cP, com_uc_remove_menu_hit); }
bool av_UI_CP_Menu_EnableBan(T_cP* cP, char* t, int32_t n) { return core_title(cP, com_uc_get_ban_title, t, n); }
void av_UI_CP_Menu_Ban(T_cP* cP) { core_hit(cP, com_uc_ban_menu_hit); }
bool av_UI_CP_Menu_EnableBan_Long(T_cP* cP, char* t, int32_t n)
{
    return core_title(cP, com_uc_get_ban_long_title, t, n);
}
void av_UI_CP_Menu_Ban_Long(T_cP* cP) { core_hit(cP, com_uc_ban_long_menu_hit); }
void av_UI_CP_Menu_ProfileView(T_cP* cP) { core_hit(cP, com_uc_profile_menu_hit); }

void av_UI_CP_Menu_Banner(T_cP* cP)
{
    if (cP == nullptr) return;
    // The banner switch takes part in what we request from the party, so the requests are renewed
    // as well as the layout. The buttons command below changes the layout alone.
    cP->banner_switch = !cP->banner_switch;
    VT_RFP_SyncREQ_UI(cP);
    VT_RFP_ResetREQ_DT(cP);
    relayout_and_draw(cP);
}
bool av_UI_CP_Menu_CheckBanner(T_cP* cP) { return cP != nullptr && cP->banner_switch != 0; }

void av_UI_CP_Menu_Buttons(T_cP* cP)
{
    if (cP == nullptr) return;
    cP->buttons_hidden = !cP->buttons_hidden;
    relayout_and_draw(cP);
}
bool av_UI_CP_Menu_CheckButtons(T_cP* cP) { return cP != nullptr && !cP->buttons_hidden; }

void av_UI_CP_Menu_Reflect(T_cP* cP)
{
    // The opposite of the current state is requested and video_reflected is not written here; the
    // media layer owns that change.
    if (cP != nullptr) VT_RFP_Reflect_cP(cP, !cP->video_reflected);
}
bool av_UI_CP_Menu_CheckReflect(T_cP* cP) { return cP != nullptr && cP->video_reflected; }

void av_UI_CP_Menu_DisplaySize(T_cP* cP, int16_t item)
{
    // The item number is the display mode itself. Item 1 is ignored, and so is the current mode,
    // which saves a needless layout and redraw.
    if (cP == nullptr || item < 2 || item > 4 || item == cP->display_mode) return;
    cP->display_mode = static_cast<uint8_t>(item);
    relayout_and_draw(cP);
}

void av_UI_CP_Menu_FrameRate(T_cP* cP, int16_t item)
{
    if (cP == nullptr || item < 1 || item > 3) return;
    cP->frame_rate = static_cast<uint8_t>(item);
    // The choices build on each other: item 1 clears both flags, item 2 sets the first, item 3
    // sets both. They must be in place before the request is reset below.
    cP->imp2_wanted = item >= 2;
    cP->imp3_wanted = item == 3;
    VT_RFP_ResetREQ_DT(cP);
}
