// Opening, placing and closing a party's window, and what the event loop
// hands to it: updates, the close and zoom boxes, clicks on the collapsors,
// buttons and popup icon, press-and-hold buttons, hover tips, the Edit
// menu's Copy and files dropped on the window. A collapsor press is
// tracked as a state machine (mouse moves and the idle pass go on with it,
// the mouse-up ends it), so the event loop and the network keep running
// while the button is down. Main thread only.
#include <cstring>
#include <string>

#include "addressbook/window/ab_window.h"
#include "app/ui_sounds.h"
#include "app/window_pos.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_picture.h"
#include "host/ui/ui_window.h"
#include "media/media_upper_calls.h"
#include "session/cc_records.h"
#include "session/send_message.h"
#include "video/vp_image.h"
#include "video/vp_records.h"
#include "windows/chat_window.h"
#include "windows/party_res.h"
#include "windows/party_window.h"
#include "windows/self_view.h"
#include "windows/shell_calls.h"

// Set together when a button takes a press in HandleClickContent, and back to null and -1 on
// mouse-up or when that party closes. A null party means no button is down.
T_cP* g_OS_CP_Down_cP = nullptr;
int32_t g_OS_CP_Down_button = -1;

namespace {

constexpr int16_t kOpenWidth = 160, kOpenHeight = 210;
constexpr int16_t kPlaceHeight = 180;   // the candidate's height
constexpr size_t kPathMax = 255;        // a full path fits 256 bytes with its NUL

enum TrackKind { kTrackNone, kTrackVideo, kTrackStats };
// The collapsor press in progress; kind kTrackNone means there is none and cP is null. One record
// is enough because there is one mouse.
struct Track {
    TrackKind kind = kTrackNone;
    T_cP* cP = nullptr;
    // Copied at the press, in the window's own coordinates, so the target stays put even if the
    // layout changes during the drag.
    GfxRect rect{};
    // The state last drawn: true while the collapsor looks pressed.
    bool inside = false;
};
Track g_track;

// Right and bottom edges are outside: in {0, 0, 10, 10} the point v = 9 hits and v = 10 misses. An
// empty rect therefore contains no point.
bool in_rect(UiPoint p, const GfxRect& r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

// Rects that merely touch do not intersect: one ending at 160 and one starting at 160 fail the
// strict comparison.
bool intersects(const GfxRect& a, const GfxRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool call_bar_shown(T_cP* cP) { return cP->os_cp->button_mode == kCPModeCall && !cP->buttons_hidden; }

// Reads the party, rect and kind from g_track, so it must run before the record is cleared. The
// caller's port is put back afterwards.
void draw_track(bool pressed)
{
    T_cP* cP = g_track.cP;
    UiPort* saved = ui_get_port();
    ui_set_port(ui_window_port(cP->os_cp->normal));
    if (g_track.kind == kTrackVideo)
        av_OS_CP_DrawCollapsor(g_track.rect, cP->video_shown != 0, pressed, true);
    else
        av_OS_CP_DrawCollapsor(g_track.rect, cP->stats_open, pressed, true);
    ui_set_port(saved);
}

void track_begin(T_cP* cP, TrackKind kind, const GfxRect& r)
{
    // The caller has already found the press inside r, so tracking starts as inside and the
    // pressed look is drawn at once.
    g_track = Track{kind, cP, r, true};
    draw_track(true);
}

void track_at(UiPoint global)
{
    UiPoint local = ui_global_to_local(g_track.cP->os_cp->normal, global);
    const bool inside = in_rect(local, g_track.rect);
    // Redraw only when the pointer crosses the edge; the idle pass comes here repeatedly with an
    // unmoved mouse.
    if (inside == g_track.inside) return;
    g_track.inside = inside;
    draw_track(inside);
}

// The release point decides: inside the rect the collapsor acts, outside the press is dropped.
void track_end(UiPoint global)
{
    track_at(global);
    // Work goes on from a copy, because draw_track still needs g_track while the toggle below must
    // run with tracking already over. On a release outside, track_at has already drawn the
    // unpressed look.
    const Track t = g_track;
    if (t.inside) draw_track(false);
    g_track = Track{};
    if (!t.inside) return;
    T_cP* cP = t.cP;
    if (t.kind == kTrackVideo) {
        av_UI_CP_DoVCollapsor(cP);
        return;
    }
    cP->stats_open = !cP->stats_open;
    // Resize first, since the invalid area below uses the new height and width. It runs from the
    // collapsor's top to the window's bottom; what lies above is not invalidated here.
    av_OS_CP_Resize(cP);
    T_OsCP* os = cP->os_cp;
    ui_inval_rect(os->normal, GfxRect{t.rect.top, 0, os->height, os->width});
    ui_select_window(os->normal);
    av_OS_CP_Draw(cP);
}

// Turns the handler's error code into the yes or no the window layer expects: 0 is accepted,
// anything else is refused.
bool drop_proc(UiWindow* w, const std::vector<UiDropItem>& items, UiPoint)
{
    return av_UI_CPWindow_DragReceive(w, ui_get_wrefcon(w), items) == 0;
}

// Whether the candidate is a free place for a new window in that pass.
bool place_free(int pass, const GfxRect& cand, T_cP* self_party)
{
    UiWindow* self = av_UI_LocalAV_GetWindowPtr();
    if (self != nullptr) {
        const GfxRect s = ui_window_structure(self);
        // The first pass refuses any contact with the self view, even a hidden one. The second
        // looks at it only while visible and lets OverlapOkay decide.
        if (pass == 1 && intersects(s, cand)) return false;
        if (pass == 2 && ui_window_visible(self) && !OverlapOkay(s, cand)) return false;
    }
    if (pass == 1) {
        UiWindow* chat = av_UI_IsChatWindowOpen() ? av_UI_ChatWindow_GetWindowPtr() : nullptr;
        if (chat != nullptr && !OverlapOkay(ui_window_structure(chat), cand)) return false;
        UiWindow* ab = av_OS_AB_GetWindowPtr();
        if (ab != nullptr && ui_window_visible(ab) && !OverlapOkay(ui_window_structure(ab), cand)) return false;
    }
    // Other parties count in both passes. Visibility is not asked, so a window closed without
    // disposal still holds its place, as its current pointer stays set.
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next) {
        if (p == self_party || p->os_cp == nullptr || p->os_cp->current == nullptr) continue;
        if (!OverlapOkay(ui_window_structure(p->os_cp->current), cand)) return false;
    }
    return true;
}

// Moves the window so that its structure's top-left lands on (h, v): the
// window manager's frame decides where a move puts the structure, so the
// first move is measured and corrected once.
void move_structure_to(UiWindow* w, int16_t h, int16_t v)
{
    ui_move_window(w, h, v);
    const GfxRect s = ui_window_structure(w);
    // Example: asked for h = 100, the structure lands at 108, so the second move asks for 2 * 100
    // - 108 = 92 and cancels the offset of 8.
    if (s.left != h || s.top != v)
        ui_move_window(w, static_cast<int16_t>(2 * h - s.left), static_cast<int16_t>(2 * v - s.top));
}

// Behind the front-most modal dialog when one is in front.
void behind_modals(UiWindow* w)
{
    UiWindow* front = ui_front_nonfloating_window();
    if (front != nullptr && front != w && ui_window_kind(front) == kUiWindowKindDialog) ui_send_behind(w, front);
}

}  // namespace

// Does nothing unless the party's panel is hidden, so opening an open window is harmless. The
// first call creates and places both windows; a call after a hiding close takes the short path
// below.
void av_UI_CPWindow_Open(T_cP* cP)
{
    if (cP == nullptr || cP->video_panel_open != kCPHidden || cP->os_cp == nullptr) return;
    T_OsCP* os = cP->os_cp;
    // The windows survived a close without disposal: show the current one where it was, with no
    // new placement, drop handler or opened notice.
    if (os->normal != nullptr) {
        behind_modals(os->current);
        ui_show_window(os->current);
        cP->video_panel_open = cP->collapsed ? kCPShownCollapsed : kCPShownNormal;
        cP->window_open = true;
        return;
    }
    av_OS_CP_Init();
    // Decided before the resize and button-mode calls below, so that they already see the buttons
    // as hidden.
    if (CC_CCinMyConf(cP->cc) && gCC_Conf_hideButtons) cP->buttons_hidden = true;
    UiWindow* front = ui_front_window();
    UiDialog* splash = av_UI_Dialog_SplashScreen();
    UiWindow* splash_w = splash != nullptr ? ui_dialog_window(splash) : nullptr;
    // Goes directly behind the splash screen when that is in front; otherwise null puts the window
    // in front of everything.
    os->normal = ui_new_window(av_OS_CP_WindowTemplate(kCPWindNormal),
                               front != nullptr && front == splash_w ? splash_w : nullptr);
    // The panel state is still kCPHidden here, so a later call can try again.
    if (os->normal == nullptr) return;
    os->collapsed = ui_new_window(av_OS_CP_WindowTemplate(kCPWindCollapsed));
    if (os->collapsed != nullptr) ui_send_behind(os->collapsed, nullptr);
    // Without a collapsed window the normal one stands in, so current is non-null from here on.
    os->current = cP->collapsed && os->collapsed != nullptr ? os->collapsed : os->normal;
    ui_size_window(os->normal, kOpenWidth, kOpenHeight);
    // Measured at the opening size, before av_UI_CP_Resize, so the grid step does not depend on
    // the party's final size. A structure 160 wide gives columns 161 apart.
    const GfxRect s = ui_window_structure(os->normal);
    av_UI_CP_Resize(cP);
    av_UI_WindowPlacement_PlaceCPWindow(cP, kOpenHeight, static_cast<int16_t>(s.right - s.left + 1));
    av_OS_CP_SetButtonMode(cP);
    av_OS_CP_AdjustWindowTitle(cP);
    os->collapsed_at_open = cP->collapsed ? 1 : 0;
    behind_modals(os->current);
    cP->video_panel_open = cP->collapsed ? kCPShownCollapsed : kCPShownNormal;
    cP->window_open = true;
    ui_show_window(os->current);
    av_UI_SetStatusTextString(cP);
    av_OS_CP_Draw(cP);
    // The window has just been drawn in full; marking it valid keeps a pending update from drawing
    // it a second time.
    ui_valid_rect(os->normal, GfxRect{0, 0, os->height, os->width});
    ui_set_drop_proc(os->normal, drop_proc);
    av_Menus_NotifyWindowOpened();
}

void av_OS_CPWindow_Remote_Open(T_cP* cP, int32_t) { av_UI_CPWindow_Open(cP); }

// Without dispose the window is only hidden and av_UI_CPWindow_Open can show it again. With
// dispose both windows go, and the null current makes a further close return at once.
void av_OS_CP_CloseWindow(T_cP* cP, int32_t dispose)
{
    if (cP == nullptr || cP->os_cp == nullptr || cP->os_cp->current == nullptr) return;
    T_OsCP* os = cP->os_cp;
    cP->video_panel_open = kCPHidden;
    cP->window_open = false;
    if (dispose) {
        // Drops a held button or tracked collapsor while the party's windows still exist, so a
        // later mouse move or release cannot reach a disposed window.
        av_UI_cP_onClose(cP);
        os->current = nullptr;
        ui_dispose_window(os->normal);
        ui_dispose_window(os->collapsed);
        os->normal = os->collapsed = nullptr;
        os->tip = nullptr;
    } else {
        ui_hide_window(os->current);
    }
    av_Menus_NotifyWindowClosed();
}

void av_UI_cP_onClose(T_cP* cP)
{
    // A press or a tracked collapsor must not outlive the party.
    if (g_OS_CP_Down_cP == cP) {
        g_OS_CP_Down_cP = nullptr;
        g_OS_CP_Down_button = -1;
    }
    if (g_track.cP == cP) g_track = Track{};
}

T_cP* av_UI_CPWindow_Window2cP(UiWindow* w)
{
    // Needed because a party whose windows are not created holds null pointers, and a null w would
    // match it.
    if (w == nullptr) return nullptr;
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next)
        if (p->os_cp != nullptr && (p->os_cp->normal == w || p->os_cp->collapsed == w)) return p;
    return nullptr;
}

void av_UI_CPWindow_HandleUpdateEvent(const T_UiEvent& ev)
{
    auto* w = reinterpret_cast<UiWindow*>(ev.message);
    T_cP* cP = av_UI_CPWindow_Window2cP(w);
    // Begin and end run even if no party owns the window; only the drawing depends on finding one.
    ui_begin_update(w);
    if (cP != nullptr) av_OS_CP_Draw(cP);
    ui_end_update(w);
}

void av_UI_CPWindow_HandleClickClose(UiWindow* w)
{
    if (T_cP* cP = av_UI_CPWindow_Window2cP(w)) av_UI_CP_DoCloseBox(cP);
}

void av_UI_CPWindow_HandleClickZoom(UiWindow* w)
{
    if (T_cP* cP = av_UI_CPWindow_Window2cP(w)) av_OS_CP_ToggleStampMode(cP);
}

// Tries the collapsors, the popup icon and then the buttons; the first hit takes the click and
// returns. A click that hits none of them brings the window forward.
void av_UI_CPWindow_HandleClickContent(const T_UiEvent& ev, UiWindow* w)
{
    T_cP* cP = av_UI_CPWindow_Window2cP(w);
    if (cP == nullptr) return;
    T_OsCP* os = cP->os_cp;
    // A collapsed window has no controls to test here: any click just raises it and redraws.
    if (cP->collapsed) {
        if (os->collapsed != nullptr && ui_front_window() != os->collapsed) ui_select_window(os->collapsed);
        av_OS_CP_Draw(cP);
        return;
    }
    if (w != os->normal) return;
    const UiPoint local = ui_global_to_local(w, ev.where);
    // The video collapsor responds if the picture area is open or vr is set; otherwise the click
    // falls through to the tests below.
    if (in_rect(local, os->vcollapsor_rect) && (cP->video_shown || cP->vr != nullptr)) {
        track_begin(cP, kTrackVideo, os->vcollapsor_rect);
        return;
    }
    if (call_bar_shown(cP) && in_rect(local, os->scollapsor_rect)) {
        track_begin(cP, kTrackStats, os->scollapsor_rect);
        return;
    }
    if (in_rect(local, os->popup_rect)) {
        av_UI_CPWindow_Popup_HandleClick(cP);
        return;
    }
    // Hidden buttons matter in call mode alone; in other modes the loop still tests the button
    // rects whatever buttons_hidden says.
    const bool bar_hidden = os->button_mode == kCPModeCall && cP->buttons_hidden;
    for (int32_t id = 0; id < kCPButtonCount && !bar_hidden; ++id) {
        if (!os->button_present[id] || !in_rect(local, os->button_rect[id])) continue;
        // Recorded before the action runs, so that if the action closes the party,
        // av_UI_cP_onClose can clear the record again.
        g_OS_CP_Down_cP = cP;
        g_OS_CP_Down_button = id;
        // Buttons 15 and 16 are press-and-hold: down is sent now and up by HandleMouseUp. The
        // others act on the press, and sound only when the action returns 1.
        if (id == 15 || id == 16) {
            av_UI_CP_DoButtonUpDown(cP, id, true);
            av_UI_Sound_Play(0);
        } else if (av_UI_CP_DoButtonClick(cP, id) == 1) {
            av_UI_Sound_Play(0);
        }
        return;
    }
    if (ui_front_nonfloating_window() != w) {
        ui_select_window(w);
        av_OS_CP_Draw(cP);
    }
}

void av_UI_CPWindow_HandleMouseMove(const T_UiEvent& ev)
{
    if (g_track.kind != kTrackNone) track_at(ev.where);
}

void av_UI_CPWindow_TrackIdle()
{
    if (g_track.kind == kTrackNone) return;
    // The window may have gone since the press; track_at would need it to convert the point, so
    // the track is dropped instead.
    if (g_track.cP->os_cp == nullptr || g_track.cP->os_cp->normal == nullptr) {
        g_track = Track{};
        return;
    }
    // Polls the mouse, so the pressed look follows the pointer even when no move event arrives.
    track_at(ui_get_mouse_global());
}

bool av_UI_CPWindow_Tracking() { return g_track.kind != kTrackNone; }

// The release point matters to a tracked collapsor but not to a held button, which is released
// wherever the mouse comes up.
void av_UI_CPWindow_HandleMouseUp(const T_UiEvent& ev)
{
    if (g_track.kind != kTrackNone) track_end(ev.where);
    if (g_OS_CP_Down_cP == nullptr) return;
    T_cP* cP = g_OS_CP_Down_cP;
    const int32_t id = g_OS_CP_Down_button;
    // Cleared before the release is sent, so one press yields one release even if that call leads
    // back here.
    g_OS_CP_Down_cP = nullptr;
    g_OS_CP_Down_button = -1;
    if (id == 15 || id == 16) av_UI_CP_DoButtonUpDown(cP, id, false);
}

// Returns 1 only when a tip was drawn. A hit also fills rect with the item's area in global
// coordinates; a miss leaves it all zero. rect may be null.
int32_t av_UI_CPWindow_HandleStopEvent(const T_UiEvent& ev, GfxRect* rect, UiWindow* w)
{
    T_cP* cP = av_UI_CPWindow_Window2cP(w);
    if (rect != nullptr) *rect = GfxRect{0, 0, 0, 0};
    if (w == nullptr || cP == nullptr || w != cP->os_cp->normal || cP->collapsed || !call_bar_shown(cP)) return 0;
    T_OsCP* os = cP->os_cp;
    const UiPoint local = ui_global_to_local(w, ev.where);
    const GfxRect* hit = nullptr;
    UiPoint anchor{};
    const uint8_t* tip = nullptr;
    // Buttons are tried before indicators and the first hit ends both loops, so a button wins over
    // an indicator at the same point.
    for (int32_t id = 0; id <= 5 && hit == nullptr; ++id)
        if (in_rect(local, os->button_rect[id])) {
            hit = &os->button_rect[id];
            anchor = os->button_tip_at[id];
            tip = os->button_tip[id];
        }
    for (int32_t id = 0; id <= 3 && hit == nullptr; ++id)
        if (in_rect(local, os->indicator_rect[id])) {
            hit = &os->indicator_rect[id];
            anchor = os->indicator_tip_at[id];
            tip = os->indicator_tip[id];
        }
    if (hit == nullptr) return 0;
    if (rect != nullptr) {
        // From window to global coordinates: an item at top 30 in a window whose bounds start at
        // 100 gives 130.
        const GfxRect b = ui_window_bounds(w);
        *rect = GfxRect{int16_t(hit->top + b.top), int16_t(hit->left + b.left), int16_t(hit->bottom + b.top),
                        int16_t(hit->right + b.left)};
    }
    // Other events want just the rect; the tip is for null events, when the mouse rests.
    if (ev.what != kUiNullEvent || tip == nullptr) return 0;
    os->tip = tip;
    // tip[0] holds the length and the text starts at tip + 1. The tip's rect is 12 high: an anchor
    // at v = 50 gives 40 to 52.
    const int16_t width = ui_text_width_in(3, 9, 0, tip + 1, tip[0]);
    os->tip_rect = GfxRect{int16_t(anchor.v - 10), anchor.h, int16_t(anchor.v + 2), int16_t(anchor.h + width)};
    av_OS_CP_DrawTip(cP);
    return 1;
}

void av_UI_CPWindow_HandleMoveEvent(const T_UiEvent&, GfxRect*, UiWindow* w)
{
    T_cP* cP = av_UI_CPWindow_Window2cP(w);
    // With no tip showing there is nothing to erase, so ordinary mouse moves cost no redraw.
    if (cP == nullptr || cP->os_cp->tip == nullptr) return;
    cP->os_cp->tip = nullptr;
    av_OS_CP_Draw(cP);
}

void av_UI_CPWindow_AdjustEditMenu(UiWindow*, int16_t menu)
{
    for (int16_t item : {3, 5, 6, 8}) ui_enable_menu_item(menu, item, false);
    // Copy is offered even without a picture; av_UI_CPWindow_CopyVideo then returns and leaves the
    // clipboard as it was.
    ui_enable_menu_item(menu, 4, true);
}

void av_UI_CPWindow_HandleEditMenu(UiWindow* w, int16_t item)
{
    T_cP* cP = av_UI_CPWindow_Window2cP(w);
    if (cP != nullptr && item == 4) av_UI_CPWindow_CopyVideo(cP);
}

// Draws the shown image at its own size, not the window's, into a temporary 32-bit surface and
// puts that on the clipboard.
void av_UI_CPWindow_CopyVideo(T_cP* cP)
{
    if (cP == nullptr || cP->vr == nullptr || cP->vr->shown == nullptr) return;
    const T_VP_Image* img = cP->vr->shown;
    GfxSurface world{};
    if (!gfx_surface_new(&world, 32, img->width, img->height)) return;
    const GfxRect frame{0, 0, int16_t(img->height), int16_t(img->width)};
    VP_OS_DrawImage(img, &world, frame);
    UiPort port;
    ui_port_init(&port, &world);
    UiPort* saved = ui_get_port();
    ui_set_port(&port);
    // The image is already in the surface that is now the current port, so no drawing is needed
    // between open and close.
    UiPicture* pic = ui_open_picture(frame);
    ui_close_picture();
    ui_set_port(saved);
    // The clipboard is cleared only once there is a picture to replace its contents.
    if (pic != nullptr) {
        ui_scrap_clear();
        ui_scrap_put_picture(pic);
        ui_kill_picture(pic);
    }
    gfx_surface_dispose(&world);
}

// Offers each usable file in turn and returns 0 if at least one was taken, so a mixed drop
// succeeds when some items are skipped.
int16_t av_UI_CPWindow_DragReceive(UiWindow* w, uintptr_t, const std::vector<UiDropItem>& items)
{
    T_cP* cP = av_UI_CPWindow_Window2cP(w);
    char title[64];
    if (cP == nullptr || !av_UI_CP_Menu_EnableSend(cP, title, sizeof title)) return kDragNotAcceptedErr;
    T_Uc* uc = cP->cc != nullptr ? cP->cc->uc : nullptr;
    bool offered = false;
    for (const UiDropItem& item : items) {
        // The length is checked before the folder's colon is removed, so 256 characters are
        // refused even if the last is that colon.
        if (!item.is_file || item.colon.empty() || item.colon.size() > kPathMax) continue;
        std::string path = item.colon;
        // "Home:u:Work:" is offered as "Home:u:Work"; a lone ":" becomes empty and is skipped.
        if (path.back() == ':') path.pop_back();   // a folder
        if (path.empty()) continue;
        if (com_send_file_message(uc, path.c_str())) offered = true;
    }
    return offered ? 0 : kDragNotAcceptedErr;
}

// Tries grid places left to right, then row by row, strictly first and then with the looser second
// pass. If neither finds one the window stays where it is. Both steps must be positive, or the
// loops would not advance.
void av_UI_WindowPlacement_PlaceCPWindow(T_cP* cP, int16_t step_v, int16_t step_h)
{
    if (cP == nullptr || cP->os_cp == nullptr || cP->os_cp->normal == nullptr || step_v <= 0 || step_h <= 0) return;
    UiWindow* w = cP->os_cp->normal;
    const GfxRect s = ui_window_structure(w);
    const int16_t sw = static_cast<int16_t>(s.right - s.left);
    const GfxRect screen = ui_main_screen_bounds();
    int x0 = 0, y0 = 20;
    if (UiWindow* self = av_UI_LocalAV_GetWindowPtr()) {
        const GfxRect ss = ui_window_structure(self);
        // A self view near the left or top edge shifts the grid's origin to line up with it; at 40
        // or more the default 0 or 20 stays.
        if (ss.left < 40) x0 = ss.left;
        if (ss.top < 40) y0 = ss.top;
    }
    for (int pass = 1; pass <= 2; ++pass)
        for (int y = y0; y < screen.bottom - kPlaceHeight; y += step_v)
            for (int x = x0; x < screen.right - sw; x += step_h) {
                const GfxRect cand{int16_t(y), int16_t(x), int16_t(y + kPlaceHeight), int16_t(x + sw)};
                if (!place_free(pass, cand, cP)) continue;
                move_structure_to(w, static_cast<int16_t>(x), static_cast<int16_t>(y));
                return;
            }
}
