// Event and window dispatch (see events.h). Each chain lists the modules of
// the program in their fixed order: the call windows, the address book and
// the content window first, then the dialogs and the debug windows.
#include "app/shell/events.h"

#include "addressbook/window/ab_window.h"
#include "addressbook/window/ab_window_input.h"
#include "addressbook/window/place_dialogs.h"
#include "addressbook/window/uset_dialog.h"
#include "app/account/account_form.h"
#include "app/account/invite.h"
#include "app/account/logon.h"
#include "app/account/password_dialog.h"
#include "app/app_resources.h"
#include "app/dialogs.h"
#include "app/settings/codec_dialog.h"
#include "app/settings/netcaps_dialog.h"
#include "app/settings/prefs_dialog.h"
#include "app/settings/record_dialog.h"
#include "app/shell/app_main.h"
#include "app/shell/debug_windows.h"
#include "app/shell/menus.h"
#include "app/shell_calls.h"
#include "host/ui/ui_cursor.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_sound.h"
#include "host/ui/ui_window.h"
#include "session/avm_dialogs.h"
#include "session/session_actions.h"
#include "windows/chat_window.h"
#include "windows/participant_list.h"
#include "windows/party_window.h"
#include "windows/self_view.h"
#include "windows/self_view_input.h"
#include "windows/sharing.h"
#include "windows/sharing_dialogs.h"

namespace {

constexpr uint32_t kHoverStillTicks = 45;

// Hover-tip state. A tip is shown only between a window's stop handler that
// answered true and the next move handler; only the party windows and the
// participant list show tips.
struct HoverState {
    bool stopped = false;
    bool tip_shown = false;
    UiPoint last{0, 0};
    uint32_t still_since = 0;
    UiWindow* window = nullptr;
    GfxRect hot{0, 0, 0, 0};
} g_hover;

bool in_rect(UiPoint p, const GfxRect& r)
{
    return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right;
}

bool same(UiPoint a, UiPoint b) { return a.v == b.v && a.h == b.h; }

// Whether the point (global) lies over an edit or password field of the
// dialog.
bool over_edit_field(UiDialog* d, UiPoint where)
{
    const GfxRect b = ui_window_bounds(ui_dialog_window(d));
    const UiPoint local{int16_t(where.v - b.top), int16_t(where.h - b.left)};
    for (int16_t i = 1; i <= ui_count_ditl(d); ++i) {
        const uint8_t kind = ui_item_kind(d, i);
        if ((kind == kUiItemEdit || kind == kUiItemPassword) && ui_item_visible(d, i) &&
            in_rect(local, ui_item_rect(d, i)))
            return true;
    }
    return false;
}

// A hit (item 1 and up) in a dialog goes to the first dialog of the table
// it matches; a dialog no module owns (the splash, a test's) goes nowhere.
void route_dialog_hit(const T_UiEvent* ev, UiDialog* d, int16_t item)
{
    UiWindow* w = ui_dialog_window(d);
    if (w && w == av_UI_PrefsDialog_GetWindowPtr()) av_UI_PrefsDialog_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_CodecSettings()) av_UI_Dialog_CodecSettings_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_Logon()) av_UI_Dialog_Logon_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_PUser()) av_UI_Dialog_PUser_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_PWchange()) av_UI_Dialog_PWchange_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_PlacesEdit()) av_UI_Dialog_PlacesEdit_HandleDialogSelect(d, item);
    else if (d == av_UI_Dialog_EditPlaces()) av_UI_Dialog_EditPlaces_HandleDialogSelect(d, item);
    else if (d == av_UI_Dialog_RecordSettings()) av_UI_Dialog_RecordSettings_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_NetworkCaps()) av_UI_Dialog_NetworkCaps_HandleDialogSelect(ev, d, item);
    else if (av_OS_Dialog_RecordNotify_Search(d)) av_OS_Dialog_RecordNotify_HandleDialogSelect(ev, d, item);
    else if (av_OS_PermitDialog_Search(d)) av_OS_Permit_HandleDialogSelect(d, item);
    else if (av_OS_USetDialog_Search(d)) av_OS_USet_HandleDialogSelect(ev, d, item);
    else if (d == g_fto_dialog) av_OS_FTO_HandleDialogSelect(d, item);
    else if (d == av_UI_Dialog_Invite()) av_UI_Dialog_Invite_HandleDialogSelect(ev, d, item);
    else if (d == av_OS_AVMS_Dialog()) av_OS_AVMS_HandleDialogSelect(ev, d, item);
    else if (d == av_OS_AVMR_Dialog()) av_OS_AVMR_HandleDialogSelect(ev, d, item);
}

// A record that hit no item still reaches the dialogs with text fields, so
// they re-read the field with the keyboard focus (0: none) and re-enable
// their buttons.
void route_dialog_other(const T_UiEvent* ev, UiDialog* d)
{
    const int16_t focus = ui_dialog_focus_item(d);
    if (d == av_UI_Dialog_Logon()) av_UI_Dialog_Logon_HandleDialogSelect(ev, d, focus);
    else if (d == av_UI_Dialog_PUser()) av_UI_Dialog_PUser_HandleDialogSelect(ev, d, focus);
    else if (d == av_UI_Dialog_PWchange()) av_UI_Dialog_PWchange_HandleDialogSelect(ev, d, focus);
    if (d == av_UI_Dialog_Invite()) av_UI_Dialog_Invite_HandleDialogSelect(ev, d, focus);
}

UiDialog* dialog_of(UiWindow* w) { return w ? ui_get_dialog_from_window(w) : nullptr; }

// A click in the content of a dialog: its own handler brings it to the
// front. True when one of the dialogs took it.
bool click_dialog_content(UiWindow* w)
{
    UiDialog* d = dialog_of(w);
    if (!d) return false;
    if (d == av_UI_Dialog_CodecSettings()) av_UI_Dialog_CodecSettings_HandleClickContent();
    else if (d == av_UI_Dialog_Logon()) av_UI_Dialog_Logon_HandleClickContent();
    else if (d == av_UI_Dialog_PUser()) av_UI_Dialog_PUser_HandleClickContent();
    else if (d == av_UI_Dialog_PWchange()) av_UI_Dialog_PWchange_HandleClickContent();
    else if (d == av_UI_Dialog_PlacesEdit()) av_UI_Dialog_PlacesEdit_HandleClickContent();
    else if (d == av_UI_Dialog_EditPlaces()) av_UI_Dialog_EditPlaces_HandleClickContent();
    else if (d == av_UI_Dialog_RecordSettings()) av_UI_Dialog_RecordSettings_HandleClickContent();
    else if (d == av_UI_Dialog_NetworkCaps()) av_UI_Dialog_NetworkCaps_HandleClickContent();
    else return false;
    return true;
}

// The same for the dialogs that come after the debug windows in the chain.
bool click_late_dialog_content(const T_UiEvent* ev, UiWindow* w)
{
    UiDialog* d = dialog_of(w);
    if (!d) return false;
    if (av_OS_PermitDialog_Search(d)) av_OS_Permit_HandleClickContent(d);
    else if (av_OS_USetDialog_Search(d)) av_OS_USet_HandleClickContent(ev, w);
    else if (d == g_fto_dialog) av_OS_FTO_HandleClickContent();
    else if (d == av_OS_AVMS_Dialog()) av_OS_AVMS_HandleClickContent(ev, w);
    else if (d == av_OS_AVMR_Dialog()) av_OS_AVMR_HandleClickContent(ev, w);
    else if (d == av_UI_Dialog_Invite()) av_UI_Dialog_Invite_HandleClickContent();
    else if (av_OS_Dialog_RecordNotify_isWindow(w)) av_OS_Dialog_RecordNotify_HandleClickContent(w);
    else return false;
    return true;
}

// An update of a dialog's window, in the chain's order; false when no
// dialog module owns it (the debug windows sit between the two halves).
bool update_dialog(const T_UiEvent* ev, UiWindow* w, bool late)
{
    UiDialog* d = dialog_of(w);
    if (!d) return false;
    if (!late) {
        if (d == av_UI_Dialog_CodecSettings()) av_UI_Dialog_CodecSettings_HandleUpdateEvent();
        else if (d == av_UI_Dialog_RecordSettings()) av_UI_Dialog_RecordSettings_HandleUpdateEvent();
        else if (d == av_UI_Dialog_NetworkCaps()) av_UI_Dialog_NetworkCaps_HandleUpdateEvent();
        else if (d == av_UI_Dialog_Logon()) av_UI_Dialog_Logon_HandleUpdateEvent();
        else if (d == av_UI_Dialog_PUser()) av_UI_Dialog_PUser_HandleUpdateEvent();
        else if (d == av_UI_Dialog_PWchange()) av_UI_Dialog_PWchange_HandleUpdateEvent();
        else if (d == av_UI_Dialog_PlacesEdit()) av_UI_Dialog_PlacesEdit_HandleUpdateEvent(ev);
        else return false;
        return true;
    }
    if (av_OS_PermitDialog_Search(d)) av_OS_Permit_HandleUpdateEvent(d);
    else if (av_OS_USetDialog_Search(d)) av_OS_USet_HandleUpdateEvent(ev);
    else if (av_OS_Dialog_RecordNotify_isWindow(w)) av_OS_Dialog_RecordNotify_HandleUpdateEvent(w);
    else if (d == g_fto_dialog) av_OS_FTO_HandleUpdateEvent();
    else if (d == av_OS_AVMS_Dialog()) av_OS_AVMS_HandleUpdateEvent(ev);
    else if (d == av_OS_AVMR_Dialog()) av_OS_AVMR_HandleUpdateEvent(ev);
    else if (d == av_UI_Dialog_Invite()) av_UI_Dialog_Invite_HandleUpdateEvent();
    else return false;
    return true;
}

// The windows that are no dialog, each recognised by its window (the party
// windows by their search). Null never matches.
bool is_party(UiWindow* w) { return w && av_UI_CPWindow_Window2cP(w) != nullptr; }
bool is_list(UiWindow* w) { return w && w == av_OS_PL_GetWindow(); }
bool is_self_view(UiWindow* w) { return w && w == av_UI_LocalAV_GetWindowPtr(); }
bool is_chat(UiWindow* w) { return w && w == av_UI_ChatWindow_GetWindowPtr(); }
bool is_book(UiWindow* w) { return w && w == av_OS_AB_GetWindowPtr(); }
bool is_content(UiWindow* w) { return w && w == av_OS_BR_GetWindowPtr(); }

// A click in the content of one of those windows; false when none owns it.
bool click_window_content(const T_UiEvent* ev, UiWindow* w)
{
    if (is_party(w)) av_UI_CPWindow_HandleClickContent(*ev, w);
    else if (is_list(w)) av_OS_PL_HandleClickContent(*ev, w);
    else if (is_self_view(w)) av_UI_LocalAV_HandleClickContent(*ev);
    else if (is_chat(w)) av_UI_ChatWindow_HandleClickContent(*ev);
    else if (is_book(w)) av_OS_AB_HandleClickContent(*ev);
    else if (is_content(w)) av_OS_BR_HandleClickContent(*ev);
    else return false;
    return true;
}

bool update_window(const T_UiEvent* ev, UiWindow* w)
{
    if (is_party(w)) av_UI_CPWindow_HandleUpdateEvent(*ev);
    else if (is_list(w)) av_OS_PL_HandleUpdateEvent(*ev);
    else if (is_self_view(w)) av_UI_LocalAV_HandleUpdateEvent();
    else if (is_chat(w)) av_UI_ChatWindow_HandleUpdateEvent();
    else if (is_book(w)) av_OS_AB_HandleUpdateEvent(*ev);
    else if (is_content(w)) av_OS_BR_HandleUpdateEvent();
    else return false;
    return true;
}

// The hover tip of a party window or the participant list: its stop handler
// fills the hot rectangle and answers whether it shows a tip; its move
// handler hides it.
int32_t tip_stop(const T_UiEvent* ev, UiWindow* w, GfxRect* hot)
{
    if (is_party(w)) return av_UI_CPWindow_HandleStopEvent(*ev, hot, w);
    if (is_list(w)) return av_OS_PL_HandleStopEvent(*ev, hot, w);
    return 0;
}

void tip_move(const T_UiEvent* ev, UiWindow* w, GfxRect* hot)
{
    if (is_party(w)) av_UI_CPWindow_HandleMoveEvent(*ev, hot, w);
    else if (is_list(w)) av_OS_PL_HandleMoveEvent(*ev, hot, w);
}

// A key with the command key as a menu choice. The Edit items follow the
// text selection, which changes without any record the menus see, so they
// are brought up to date first.
void menu_key(const T_UiEvent* ev)
{
    av_Menus_AdjustEditMenu();
    if (int32_t choice = ui_menu_key(static_cast<uint8_t>(ev->message & kUiCharCodeMask)))
        av_Menus_HandleMenuChoice(choice);
}

void hover_stop(const T_UiEvent* ev)
{
    g_hover.stopped = true;
    g_hover.hot = GfxRect{0, 0, 0, 0};
    T_UiEvent copy = *ev;
    g_hover.window = nullptr;
    ui_find_window(copy, &g_hover.window);
    g_hover.tip_shown = tip_stop(ev, g_hover.window, &g_hover.hot) != 0;
}

void hover_hide(const T_UiEvent* ev)
{
    if (g_hover.tip_shown) tip_move(ev, g_hover.window, &g_hover.hot);
    g_hover.tip_shown = false;
}

}  // namespace

void av_HandleEvent(const T_UiEvent* ev)
{
    switch (ev->what) {
    case kUiMouseDown:
        av_HandleMouseMove(ev);
        av_HandleMouseDownEvent(ev);
        break;
    case kUiMouseUp:
        av_HandleMouseMove(ev);
        av_HandleMouseUpEvent(ev);
        break;
    case kUiKeyDown:
    case kUiAutoKey:
        av_HandleKeyDownEvent(ev);
        break;
    case kUiUpdateEvt: av_HandleUpdateEvent(ev); break;
    case kUiActivateEvt: av_HandleActivateEvent(ev); break;
    case kUiOsEvt: av_HandleOsEvtEvent(ev); break;
    case kUiHighLevelEvent: av_HandleHighLevelEvent(ev); break;
    default: break;
    }
}

void av_HandleDialogEvent(const T_UiEvent* ev)
{
    if ((ev->what == kUiKeyDown || ev->what == kUiAutoKey) && (ev->modifiers & kUiCmdKey)) {
        menu_key(ev);
        return;
    }
    UiDialog* d = nullptr;
    int16_t item = 0;
    bool hit = av_UI_Dialogs_EventPreFilter(ev, &d, &item);
    if (!hit) hit = ui_dialog_select(*ev, &d, &item);
    if (hit && item) {
        route_dialog_hit(ev, d, item);
        return;
    }
    if (!d) d = dialog_of(ui_front_nonfloating_window());
    if (d) route_dialog_other(ev, d);
}

void av_HandleNullEvent(const T_UiEvent* ev)
{
    av_HandleMouseMove(ev);
    // A press held in a window moves its tracked part (a collapsor, the
    // squelch, the splitter, a scroll bar, a dragged row) with the mouse.
    av_UI_LocalAV_HandleMouseMove(*ev);
    av_OS_BR_HandleMouseMove(*ev);
    av_UI_CPWindow_HandleMouseMove(*ev);
    av_OS_PL_HandleMouseMove(*ev);
    av_UI_ChatWindow_HandleMouseMove(*ev);
    UiWindow* front = ui_front_nonfloating_window();
    UiDialog* front_dialog = front && ui_window_kind(front) == kUiWindowKindDialog
                                 ? ui_get_dialog_from_window(front) : nullptr;
    if (front_dialog) {
        // The I-beam over an edit field, else the arrow; the caret of an edit
        // field blinks on null records.
        app_resources_install();
        ui_set_cursor(over_edit_field(front_dialog, ev->where) ? ui_get_cursor(kCursorIBeam) : nullptr);
        UiDialog* d = nullptr;
        int16_t item = 0;
        ui_dialog_select(*ev, &d, &item);
    } else {
        av_AdjustCursor(ev->where);
    }
}

void av_HandleMouseDownEvent(const T_UiEvent* ev)
{
    UiWindow* w = nullptr;
    const int16_t part = ui_find_window(*ev, &w);
    UiWindow* front = ui_front_nonfloating_window();
    if (w && w != front && front && av_UI_Dialogs_TestMModal(front)) {
        // The desktop may have raised the clicked window already: the
        // preferences dialog goes back in front.
        ui_sys_beep();
        ui_select_window(front);
        return;
    }
    switch (part) {
    case kUiInMenuBar: {
        av_Menus_AdjustSettingsMenu();
        av_Menus_AdjustEditMenu();
        if (int32_t choice = ui_menu_select(*ev)) av_Menus_HandleMenuChoice(choice);
        break;
    }
    case kUiInContent:
        if (click_window_content(ev, w) || click_dialog_content(w)) break;
        if (av_Debug_WindowSearch(w)) av_Debug_HandleClickContent(w, ev);
        else click_late_dialog_content(ev, w);
        break;
    case kUiInDrag:
        if (w) ui_select_window(w);
        break;
    case kUiInGrow:
        if (is_chat(w)) av_UI_ChatWindow_HandleClickGrow(*ev);
        else if (is_book(w)) av_OS_AB_HandleClickGrow(*ev);
        else if (is_content(w)) av_OS_BR_HandleClickGrow(*ev);
        else if (av_Debug_WindowSearch(w)) av_Debug_HandleClickGrow(w, ev);
        break;
    case kUiInGoAway:
        if (w && ui_track_go_away(w, ev->where)) av_CloseWindow(w);
        break;
    case kUiInZoomIn:
    case kUiInZoomOut:
        if (is_party(w)) av_UI_CPWindow_HandleClickZoom(w);
        else if (av_Debug_WindowSearch(w)) av_Debug_HandleClickZoom(w, ev);
        break;
    default:
        break;
    }
}

void av_HandleMouseUpEvent(const T_UiEvent* ev)
{
    // Every window that may be tracking a press decides for itself. The
    // chat window and the participant list track their splitter, selection
    // and rows from the click on, so the release ends theirs too.
    av_UI_LocalAV_HandleMouseUp(*ev);
    av_OS_AB_HandleMouseUp(*ev);
    av_OS_BR_HandleMouseUp(*ev);
    av_UI_CPWindow_HandleMouseUp(*ev);
    av_UI_ChatWindow_HandleMouseUp(*ev);
    av_OS_PL_HandleMouseUp(*ev);
}

void av_CloseWindow(UiWindow* w)
{
    if (is_party(w)) av_UI_CPWindow_HandleClickClose(w);
    else if (is_self_view(w)) av_UI_LocalAV_HandleClickClose();
    else if (is_chat(w)) av_UI_ChatWindow_HandleClickClose();
    else if (is_book(w)) av_OS_AB_HandleClickClose();
    else if (is_content(w)) av_OS_BR_HandleClickClose();
    else if (av_Debug_WindowSearch(w)) av_Debug_HandleClickClose(w);
    else if (is_list(w)) av_OS_PL_HandleClickClose();
}

void av_HandleKeyDownEvent(const T_UiEvent* ev)
{
    if (ev->modifiers & kUiCmdKey) {
        if (av_Debug_PrefilterCommandKey(ev)) return;
        menu_key(ev);
        return;
    }
    UiWindow* front = ui_front_nonfloating_window();
    if (is_self_view(front)) av_UI_LocalAV_HandleKeyDownEvent(*ev);
    else if (is_chat(front)) av_UI_ChatWindow_HandleKeyDownEvent(*ev);
    else if (is_book(front)) av_OS_AB_HandleKeyDownEvent(*ev);
    else if (is_content(front)) av_OS_BR_HandleKeyDownEvent(*ev);
}

void av_HandleUpdateEvent(const T_UiEvent* ev)
{
    auto* w = reinterpret_cast<UiWindow*>(ev->message);
    if (!w || !ui_window_exists(w)) return;
    if (update_window(ev, w) || update_dialog(ev, w, false)) return;
    if (av_Debug_WindowSearch(w)) {
        av_Debug_HandleUpdateEvent(w);
        return;
    }
    if (update_dialog(ev, w, true)) return;
    // Nobody draws it: clear the update so it does not come back.
    ui_begin_update(w);
    ui_end_update(w);
}

void av_HandleActivateEvent(const T_UiEvent* ev)
{
    auto* w = reinterpret_cast<UiWindow*>(ev->message);
    const bool active = (ev->modifiers & kUiActiveFlag) != 0;
    if (is_self_view(w)) av_UI_LocalAV_HandleActivateEvent(active);
    else if (is_chat(w)) av_UI_ChatWindow_HandleActivate(active);
    else if (is_content(w)) av_OS_BR_HandleActivate(active);
    else if (is_book(w)) av_OS_AB_HandleActivate(*ev);
    else if (w && w == av_Debug_NetStatsWindow()) av_Debug_NetStatsWindow_HandleActivate();
    av_Menus_AdjustMenuBar();
    av_Menus_AdjustMenus();
}

void av_HandleOsEvtEvent(const T_UiEvent* ev)
{
    if (((ev->message >> 24) & 0xFF) != 1) return;
    const bool resume = (ev->message & kUiResumeFlag) != 0;
    gInBackground = resume ? 0 : 1;
    // The sessions choose missed-call logging and alert spacing by it.
    com_set_in_background(gInBackground);
    // The clipboard is the desktop's own, so nothing is imported on resume.
    if (resume) av_OS_CP_RestoreDock();
    else ui_set_cursor(nullptr);
    av_UI_ChatWindow_HandleSuspendResume();
    av_OS_AB_HandleSuspendResume(*ev);
    av_OS_BR_HandleSuspendResume();
    av_UI_LocalAV_HandleSuspendResume();
    av_Menus_AdjustMenuBar();
    av_Menus_AdjustMenus();
}

void av_HandleHighLevelEvent(const T_UiEvent* ev) { av_AEvents_Process(*ev); }

void av_HandleMouseMove(const T_UiEvent* ev)
{
    av_OS_AB_HandleMouseMove(*ev);
    if (gPrefsDialog_Prefs.no_hover_tips) return;
    const bool click = ev->what == kUiMouseDown || ev->what == kUiMouseUp;
    if (!g_hover.stopped) {
        if (!click) {
            if (!same(ev->where, g_hover.last)) {
                g_hover.last = ev->where;
                g_hover.still_since = ev->when;
                return;
            }
            if (ev->when - g_hover.still_since < kHoverStillTicks) return;
        }
        hover_stop(ev);
        return;
    }
    if (click) hover_hide(ev);
    if (same(ev->where, g_hover.last) || in_rect(ev->where, g_hover.hot)) return;
    g_hover.stopped = false;
    hover_hide(ev);
    g_hover.last = ev->where;
    g_hover.still_since = ev->when;
}

void av_AdjustCursor(UiPoint where)
{
    UiWindow* front = ui_front_nonfloating_window();
    if (!front) {
        ui_set_cursor(nullptr);
        return;
    }
    if (av_OS_BR_AdjustCursor(where)) return;
    if (is_chat(front)) av_UI_ChatWindow_AdjustCursor(where);
    else if (is_book(front)) av_OS_AB_AdjustCursor(where);
    else ui_set_cursor(nullptr);
}
