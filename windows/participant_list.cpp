// The participant list's state and events (see participant_list.h): start-
// up with the stored 'PLIS' record and shutdown, showing and hiding,
// joining and leaving a room, rebuilding the list at the idle step, the
// rows' clicks, the popup menu, hover tips, and the tracking of a
// collapsor press and of a row drag. Main thread only.
#include "windows/participant_list.h"

#include <cstring>
#include <vector>

#include "app/prefs_file.h"
#include "app/shell_calls.h"
#include "app/ui_draw3d.h"
#include "app/ui_sounds.h"
#include "app/window_pos.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_text.h"
#include "host/ui/ui_window.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "session/cc_records.h"
#include "session/contact_menu.h"
#include "video/media_calls.h"
#include "video/vp_image.h"
#include "windows/participant_list_prefs.h"
#include "windows/participant_list_res.h"

// A null window means not started or already shut down; the entry points that need the window
// return early on it.
T_OsPLWindow gOS_PL;
// A count of -1 stands for not being in a room, as av_UI_PL_BuildList also sets it; 0 is a room
// without listed members.
T_UiPL gUI_PL{-1, 0, 0, 0};

namespace {

// A Pascal string: octal 021 is 17, the number of characters after it. A change to the text needs
// a new length byte, because the tip's width is measured from it.
constexpr uint8_t kPictureTip[] = "\021Open video window";
constexpr uint32_t kDragDelayTicks = 7;
constexpr int16_t kDragPen = 2;
constexpr UiRGB kDragGrey{0xBBBB, 0xBBBB, 0xBBBB};

T_PlisRecord g_prefs;   // the record as loaded, written back at shutdown

// A collapsor press, followed until the mouse comes up.
struct CollapsorTrack {
    // Null while no press is being followed.
    T_cP* cP = nullptr;
    // The state last drawn, so the collapsor is redrawn only when the mouse crosses its edge.
    bool inside = false;
};
CollapsorTrack g_collapsor;

// A row drag: the press, then (after kDragDelayTicks held) a frame of the
// row's size that follows the mouse vertically between the title bar and
// the footer, with the pixels under it kept to put back.
struct RowDrag {
    // Null while no row is held.
    T_cP* cP = nullptr;
    uint32_t pressed_at = 0;
    // In window coordinates, like the row; the frame's offset is the mouse's distance from here.
    int16_t press_v = 0;
    // A copy taken at the press, so a new layout during the drag does not change the frame's size
    // or starting place.
    GfxRect row{};
    // True only while the frame is on the surface and the pixels kept below are still the right
    // ones to put back.
    bool shown = false;
    // Set once the frame has been at two different places; only then does the release rebuild the
    // list.
    bool moved = false;
    // Empty until the first frame is shown. It keeps the last place even when the frame has been
    // painted over.
    GfxRect frame{};
    std::vector<uint32_t> under;
};
RowDrag g_drag;

// Right and bottom are outside, so two rectangles that share an edge never both contain a point,
// and an empty one contains none.
bool in_rect(UiPoint p, const GfxRect& r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

// Adds the window's top left corner: a top of 20 in a window whose top is 100 becomes 120. The
// window must exist.
GfxRect to_global(const GfxRect& r)
{
    const GfxRect b = ui_window_bounds(gOS_PL.window);
    return GfxRect{int16_t(r.top + b.top), int16_t(r.left + b.left), int16_t(r.bottom + b.top),
                   int16_t(r.right + b.left)};
}

void save_prefs()
{
    uint8_t bytes[kPlisSize];
    plis_pack(g_prefs, bytes);
    av_Preferences_SaveResource(bytes, sizeof bytes, kPlisType, kPlisId, "Participant list");
}

// Finds only listed parties that have their os_pl, so callers may use that pointer without
// checking it. Null when the point is on no row.
T_cP* row_at(UiPoint local)
{
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next)
        if (p->pl_in_list && p->os_pl != nullptr && in_rect(local, p->pl_row)) return p;
    return nullptr;
}

// Draws the whole window; a drag frame it paints over is gone with the
// pixels kept under it, and is shown again at the next mouse record.
void draw_all()
{
    // Cleared first: the old pixels no longer match what is about to be drawn, and putting them
    // back later would leave a stale patch.
    g_drag.shown = false;
    av_OS_PL_DrawAll();
}

// The layout comes first, since membership or expansion has changed and the drawing needs the
// rows' new places.
void relayout_and_draw()
{
    av_OS_PL_Resize();
    draw_all();
}

// ---- The drag frame ----

void frame_pixels(const GfxRect& f, std::vector<uint32_t>* out)
{
    // Keeps the full area inside the frame, row by row; put_back_under_frame walks it in the same
    // order.
    GfxSurface* s = ui_window_surface(gOS_PL.window);
    out->clear();
    for (int v = f.top; v < f.bottom; ++v)
        for (int h = f.left; h < f.right; ++h) out->push_back(gfx_get_pixel(s, h, v));
}

void put_back_under_frame()
{
    if (!g_drag.shown) return;
    GfxSurface* s = ui_window_surface(gOS_PL.window);
    size_t i = 0;
    const GfxRect& f = g_drag.frame;
    // The size check stops the walk at the last kept pixel.
    for (int v = f.top; v < f.bottom; ++v)
        for (int h = f.left; h < f.right && i < g_drag.under.size(); ++h) gfx_set_pixel(s, h, v, g_drag.under[i++]);
    g_drag.shown = false;
    ui_present_surface(gOS_PL.window, f);
    ui_flush_window(gOS_PL.window);
}

void show_frame_at(int16_t mouse_v)
{
    const int16_t height = int16_t(g_drag.row.bottom - g_drag.row.top);
    // The frame follows the mouse by the distance from the press: a row at 40 pressed at 45 is
    // framed at 55 when the mouse is at 60.
    int top = g_drag.row.top + (mouse_v - g_drag.press_v);
    const int lowest = gOS_PL.footer_rect.top - height;
    if (top > lowest) top = lowest;
    // Checked after the footer's limit, so the title bar wins when the row is taller than the
    // space between the two.
    if (top < gOS_PL.title_rect.bottom) top = gOS_PL.title_rect.bottom;
    if (g_drag.shown && top == g_drag.frame.top) return;
    // The first frame of a drag is not a move, even if the mouse has already travelled; a later
    // one at another top is.
    const bool had_frame = g_drag.frame.bottom > g_drag.frame.top;
    if (had_frame && top != g_drag.frame.top) g_drag.moved = true;
    // Must come before the new frame is set and its pixels are read. It uses the old rectangle,
    // and where the two overlap the old outline would otherwise be kept as background.
    put_back_under_frame();
    g_drag.frame = GfxRect{int16_t(top), g_drag.row.left, int16_t(top + height), g_drag.row.right};
    frame_pixels(g_drag.frame, &g_drag.under);
    // The port, pen and colour are shared drawing state, so all three are put back after the
    // outline is drawn.
    UiPort* saved = ui_get_port();
    ui_set_port(ui_window_port(gOS_PL.window));
    ui_rgb_fore_color(kDragGrey);
    ui_pen_size(kDragPen, kDragPen);
    ui_frame_rect(g_drag.frame);
    ui_pen_normal();
    ui_rgb_fore_color(RGBblack);
    ui_set_port(saved);
    ui_flush_window(gOS_PL.window);
    g_drag.shown = true;
}

void drag_at(UiPoint global)
{
    if (gOS_PL.window == nullptr) return;
    // The delay counts only while no frame is shown, so a short click draws none.
    if (!g_drag.shown && ui_tick_count() - g_drag.pressed_at < kDragDelayTicks) return;
    show_frame_at(ui_global_to_local(gOS_PL.window, global).v);
}

void drag_end(UiPoint global)
{
    // Takes the release point into account, in case no mouse record came for the last stretch.
    drag_at(global);
    const bool moved = g_drag.moved;
    // Needs the frame and its kept pixels, so it runs before the drag is reset; whether it moved
    // was copied above for the same reason.
    put_back_under_frame();
    g_drag = RowDrag{};
    if (moved) {
        // A drop does not reorder the rows: the list is rebuilt as it
        // stands, laid out and redrawn.
        av_UI_PL_BuildList();
        relayout_and_draw();
    }
    // A press on a row does not select the window at once; that happens here on release, also when
    // no frame was ever shown.
    if (ui_front_nonfloating_window() != gOS_PL.window) {
        ui_select_window(gOS_PL.window);
        draw_all();
    }
}

// ---- The collapsor ----

void collapsor_at(UiPoint global)
{
    const UiPoint local = ui_global_to_local(gOS_PL.window, global);
    // The party's os_pl is present: row_at found it at the press, and av_UI_PL_CloseCP ends the
    // tracking before deleting it.
    const bool inside = in_rect(local, g_collapsor.cP->os_pl->collapsor_rect);
    if (inside == g_collapsor.inside) return;
    g_collapsor.inside = inside;
    av_OS_PL_DrawCollapsor(g_collapsor.cP, inside);
}

void collapsor_end(UiPoint global)
{
    collapsor_at(global);
    // Copied so that the tracking is over before the click takes effect.
    const CollapsorTrack t = g_collapsor;
    g_collapsor = CollapsorTrack{};
    // Releasing outside the collapsor cancels the press.
    if (!t.inside) return;
    av_UI_PL_DoCollapsorClick(t.cP);
    relayout_and_draw();
}

}  // namespace

// ---- Start-up and shutdown ----

void av_UI_PL_Init()
{
    // Before av_OS_PL_Init, which may open the window and set the showing flag that this clears.
    gUI_PL = T_UiPL{-1, 0, 0, 0};
    av_OS_PL_Init();
    av_OS_PL_DrawTitle("Not in room", kPLTitleBlack);
}

// Does nothing while a window exists. The stored record is read before the window is made, since
// it gives the position and whether to open it.
void av_OS_PL_Init()
{
    T_OsPLWindow& w = gOS_PL;
    if (w.window != nullptr) return;
    av_OS_PL_AddResources();
    std::vector<uint8_t> bytes;
    av_Preferences_CopyResource(&bytes, kPlisType, kPlisId);
    plis_unpack(bytes.data(), bytes.size(), &g_prefs);
    w = T_OsPLWindow{};
    w.window = ui_new_window(av_OS_PL_WindowTemplate());
    if (w.window == nullptr) return;
    ui_send_behind(w.window, nullptr);
    w.tip_rect = GfxRect{0, 0, 0, 0};
    w.picture_tip = kPictureTip;
    w.tip = nullptr;
    av_OS_PL_Resize();
    int16_t h = g_prefs.left, v = g_prefs.top;
    // Takes both coordinates by pointer, so a stored position can be corrected before the window
    // moves there.
    av_UI_ValidWindowPosition(&h, &v);
    ui_move_window(w.window, h, v);
    if (g_prefs.showing) av_OS_PL_OpenWindow();
}

void av_OS_PL_Shutdown()
{
    UiWindow* w = gOS_PL.window;
    if (w == nullptr) return;
    // Position and showing state are read while the window and gUI_PL still hold them; both are
    // reset below.
    av_UI_GetGlobalWindowPos(w, &g_prefs.left, &g_prefs.top);
    g_prefs.showing = gUI_PL.showing ? 1 : 0;
    save_prefs();
    g_collapsor = CollapsorTrack{};
    g_drag = RowDrag{};
    ui_dispose_window(w);
    gOS_PL = T_OsPLWindow{};
    gUI_PL = T_UiPL{-1, 0, 0, 0};
}

// ---- Showing ----

void av_OS_PL_OpenWindow()
{
    UiWindow* w = gOS_PL.window;
    if (w == nullptr) return;
    // An open window is only brought to the front, with no rebuild and no second notice to the
    // menus.
    if (gUI_PL.showing) {
        ui_select_window(w);
        return;
    }
    // A hidden window's list and layout may be out of date, so both are renewed before it appears.
    av_UI_PL_BuildList();
    av_OS_PL_Resize();
    ui_show_window(w);
    gUI_PL.showing = 1;
    ui_select_window(w);
    draw_all();
    // The content has just been drawn, so the area is marked valid to spare a second drawing by an
    // update event.
    ui_valid_rect(w, GfxRect{0, 0, gOS_PL.height, 160});
    av_Menus_NotifyWindowOpened();
}

// Only hides: the window, the list and each party's row state stay for the next opening.
void av_OS_PL_CloseWindow()
{
    if (gOS_PL.window == nullptr) return;
    ui_hide_window(gOS_PL.window);
    gUI_PL.showing = 0;
    av_Menus_NotifyWindowClosed();
}

void av_OS_PL_HandleClickClose() { av_OS_PL_CloseWindow(); }

UiWindow* av_OS_PL_GetWindow() { return gOS_PL.window; }
bool av_UI_PL_GetShowing() { return gUI_PL.showing != 0; }
// Changes the flag alone; it neither shows nor hides the window and does not tell the menus.
void av_UI_PL_SetShowing(bool on) { gUI_PL.showing = on ? 1 : 0; }
int16_t av_UI_PL_GetCount() { return gUI_PL.count; }

// ---- The list ----

bool av_UI_PL_BuildList()
{
    bool changed = false;
    int16_t count = 0;
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next) {
        // Outside a room nobody is a member, so clearing in_room is enough for the next build to
        // empty the list.
        const bool member = gUI_PL.in_room && p->os_pl != nullptr && CC_CCinMyConf(p->cc);
        if (member) {
            ++count;
            if (!p->pl_in_list) {
                p->pl_in_list = 1;
                p->pl_expanded = 1;   // a new member shows its buttons
                changed = true;
            }
        } else if (p->pl_in_list) {
            p->pl_in_list = 0;
            changed = true;
        }
    }
    if (!gUI_PL.in_room) count = -1;
    // Catches what the loop cannot. A disposed party is already off the list, so only the drop
    // from, say, 3 to 2 shows it; leaving an empty room goes from 0 to -1. A swap of one member
    // for another keeps the count but was marked in the loop.
    if (count != gUI_PL.count) changed = true;
    gUI_PL.count = count;
    return changed;
}

void av_UI_PL_Idle()
{
    if (!gUI_PL.rebuild) return;
    // Cleared before building, so any number of requests since the last pass cost one build. Sound
    // and redrawing follow only when the list has really changed.
    gUI_PL.rebuild = 0;
    if (!av_UI_PL_BuildList()) return;
    av_UI_Sound_Play(0);
    relayout_and_draw();
}

void av_UI_PL_JoinConf(const char* room_name, int32_t count)
{
    gUI_PL.in_room = 1;
    // The rows are not built here; they follow when a rebuild is requested and the idle step runs.
    gUI_PL.count = 0;
    av_OS_PL_DrawTitle(room_name != nullptr ? room_name : "", kPLTitleBlack);
    // Held to 0..32767 before the cast to 16 bits: 40,000 is drawn as 32,767 and -1 as 0.
    av_OS_PL_DrawBot(int16_t(count < 0 ? 0 : count > 32767 ? 32767 : count));
}

void av_UI_PL_LeaveConf()
{
    // Cleared first, so the build below takes every party off the list and sets the count to -1
    // without waiting for the idle step.
    gUI_PL.in_room = 0;
    av_UI_PL_BuildList();
    av_OS_PL_Resize();
    av_OS_PL_DrawTitle("Not in room", kPLTitleBlack);
    draw_all();
}

// Only asks for a rebuild, which av_UI_PL_Idle does; the argument is not used.
void av_UI_PL_UpdateList(int32_t) { gUI_PL.rebuild = 1; }

T_OsPL* av_OS_PL_New() { return new T_OsPL{}; }

// Gives the party its os_pl, which it owns until av_UI_PL_CloseCP disposes of it. The pointer is
// overwritten, so the party must not have one already.
void av_UI_PL_InitCP(T_cP* cP)
{
    if (cP == nullptr) return;
    cP->os_pl = av_OS_PL_New();
    cP->icon = T_VP_Image{};
    cP->pl_in_list = 0;
    cP->pl_expanded = 0;
    cP->pl_row = GfxRect{0, 0, 0, 0};
}

// With dispose zero this only ends a press or drag on the party's row; otherwise the icon and
// os_pl are freed too. The list itself is redrawn after a later rebuild.
void av_UI_PL_CloseCP(T_cP* cP, int32_t dispose)
{
    if (cP == nullptr) return;
    // A press or a drag must not outlive the party's row.
    if (g_collapsor.cP == cP) g_collapsor = CollapsorTrack{};
    if (g_drag.cP == cP) {
        // Before the reset, which would lose the pixels needed to remove the frame.
        put_back_under_frame();
        g_drag = RowDrag{};
    }
    if (!dispose) return;
    VP_OS_DisposeImage(&cP->icon);
    cP->icon = T_VP_Image{};
    delete cP->os_pl;
    cP->os_pl = nullptr;
    cP->pl_in_list = 0;
}

// The test made before drawing a single button or indicator: the window is open and the party's
// row is listed and expanded.
bool av_UI_PL_ButtonsShowing(T_cP* cP)
{
    return gUI_PL.showing && cP != nullptr && cP->os_pl != nullptr && cP->pl_in_list && cP->pl_expanded;
}

void av_UI_PL_RefreshGlobalPrivacyUI()
{
    if (!gUI_PL.showing) return;
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next) {
        if (!av_UI_PL_ButtonsShowing(p)) continue;
        av_OS_PL_DrawButton(p, 4, av_UI_CP_GetButtonState(p, 4));
        for (int32_t id : {1, 2}) av_OS_PL_DrawIndicator(p, id, av_UI_CP_GetIndicatorState(p, id));
    }
}

void av_UI_PL_DrawIndicatorAll(int32_t id)
{
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next)
        if (av_UI_PL_ButtonsShowing(p)) av_OS_PL_DrawIndicator(p, id, av_UI_CP_GetIndicatorState(p, id));
}

// Only flips the flag; the caller lays out and redraws, as collapsor_end does.
void av_UI_PL_DoCollapsorClick(T_cP* cP)
{
    if (cP != nullptr) cP->pl_expanded = !cP->pl_expanded;
}

void av_UI_PL_DoVideoClick(T_cP* cP)
{
    if (cP == nullptr) return;
    // The picture works as a switch: an open video panel is closed, a hidden one is opened and the
    // reception requests are sent again. Both ways end with the sound.
    if (cP->video_panel_open != kCPHidden) {
        av_UI_CP_DoCloseBox(cP);
    } else {
        cP->video_shown = 1;
        av_UI_CPWindow_Open(cP);
        VT_RFP_SyncREQ_UI(cP);
        VT_RFP_ResetVideoReception(cP, 0);
        VT_RFP_ResetREQ_DT(cP);
        av_OS_PL_DrawVideo(cP);
    }
    av_UI_Sound_Play(0);
}

void av_UI_PL_ExpandAll(bool expanded)
{
    // All flags are set before the single layout and redraw. Parties off the list are skipped;
    // they are expanded anyway when they join.
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next)
        if (p->pl_in_list) p->pl_expanded = expanded ? 1 : 0;
    relayout_and_draw();
}

void av_OS_PL_Expand(T_cP*) {}
void av_OS_PL_CloseCP(T_cP*) {}
void av_OS_PL_ReportConfEvent(T_cP*) {}

// ---- Events ----

void av_OS_PL_HandleUpdateEvent(const T_UiEvent& ev)
{
    // An update event carries the window's pointer in its message; it is only compared until it
    // proves to be this window.
    auto* w = reinterpret_cast<UiWindow*>(ev.message);
    if (w == nullptr || w != gOS_PL.window) return;
    ui_begin_update(w);
    draw_all();
    ui_end_update(w);
}

void av_OS_PL_HandleClickContent(const T_UiEvent& ev, UiWindow* w)
{
    if (w == nullptr || w != gOS_PL.window) return;
    const UiPoint local = ui_global_to_local(w, ev.where);
    // The order of the tests decides the click: the popup icon, then within a row the collapsor,
    // the buttons and the picture. What is left of the row starts a drag.
    if (in_rect(local, gOS_PL.popup_rect)) {
        av_OS_PL_Popup_HandleClick();
        return;
    }
    T_cP* cP = row_at(local);
    if (cP == nullptr) return;
    T_OsPL* r = cP->os_pl;
    if (in_rect(local, r->collapsor_rect)) {
        // Only drawn as pressed here; the row opens or closes at mouse up, if the mouse is still
        // inside.
        g_collapsor = CollapsorTrack{cP, true};
        av_OS_PL_DrawCollapsor(cP, true);
        return;
    }
    // A collapsed row shows no buttons or picture, so their rectangles are not tested.
    if (cP->pl_expanded) {
        for (int32_t id = 0; id <= 4; ++id) {
            if (!in_rect(local, r->button_rect[id])) continue;
            // The sound follows only an answer of 1, but a button hit ends the click either way
            // and never begins a drag.
            if (av_UI_CP_DoButtonClick(cP, id) == 1) av_UI_Sound_Play(0);
            return;
        }
        if (in_rect(local, r->picture_rect)) {
            av_UI_PL_DoVideoClick(cP);
            return;
        }
    }
    // Records the press only; the frame appears from drag_at once the delay has passed.
    g_drag = RowDrag{};
    g_drag.cP = cP;
    g_drag.pressed_at = ui_tick_count();
    g_drag.press_v = local.v;
    g_drag.row = cP->pl_row;
}

void av_OS_PL_HandleMouseMove(const T_UiEvent& ev)
{
    if (g_collapsor.cP != nullptr) collapsor_at(ev.where);
    if (g_drag.cP != nullptr) drag_at(ev.where);
}

void av_OS_PL_HandleMouseUp(const T_UiEvent& ev)
{
    if (g_collapsor.cP != nullptr) collapsor_end(ev.where);
    if (g_drag.cP != nullptr) drag_end(ev.where);
}

void av_OS_PL_TrackIdle()
{
    if (gOS_PL.window == nullptr) {
        g_collapsor = CollapsorTrack{};
        g_drag = RowDrag{};
        return;
    }
    // Polls the mouse, so a row held still also gets its frame after the delay, although no mouse
    // record arrives.
    const UiPoint where = ui_get_mouse_global();
    if (g_collapsor.cP != nullptr) collapsor_at(where);
    if (g_drag.cP != nullptr) drag_at(where);
}

bool av_OS_PL_Tracking() { return g_collapsor.cP != nullptr || g_drag.cP != nullptr; }

bool av_OS_PL_DragFrameShown(GfxRect* frame)
{
    // Written even when no frame is shown; it is then the last place, or empty if there has been
    // none in this drag.
    if (frame != nullptr) *frame = g_drag.frame;
    return g_drag.shown;
}

void av_OS_PL_Popup_HandleClick()
{
    if (gOS_PL.window == nullptr) return;
    // Collapse all is offered only if some listed row is expanded, and Expand all only if some is
    // collapsed.
    bool any_expanded = false, any_collapsed = false;
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next) {
        if (!p->pl_in_list) continue;
        any_expanded |= p->pl_expanded != 0;
        any_collapsed |= p->pl_expanded == 0;
    }
    av_OS_PL_DrawPopupIcon(true);
    // The pressed icon must reach the screen before the menu call below, which returns only when
    // the choice is made.
    ui_flush_window(gOS_PL.window);
    ui_get_new_menu(kPLMenuPopup);
    ui_enable_menu_item(kPLMenuPopup, kPLItemLeave, gUI_PL.in_room != 0);
    ui_enable_menu_item(kPLMenuPopup, kPLItemCollapseAll, any_expanded);
    ui_enable_menu_item(kPLMenuPopup, kPLItemExpandAll, any_collapsed);
    // The menu is placed in screen coordinates, one below the icon's top and one left of its right
    // edge.
    const GfxRect icon = to_global(gOS_PL.popup_rect);
    const int32_t choice =
        ui_popup_menu_select(kPLMenuPopup, UiPoint{int16_t(icon.top + 1), int16_t(icon.right - 1)}, 1);
    ui_dispose_menu(kPLMenuPopup);
    av_OS_PL_DrawPopupIcon(false);
    // The high 16 bits name the menu and the low 16 the item; a result without this menu's number
    // means nothing was chosen.
    if ((choice >> 16) != kPLMenuPopup) return;
    switch (choice & 0xFFFF) {
    case kPLItemLeave: com_room_leave(); break;
    case kPLItemCollapseAll: av_UI_PL_ExpandAll(false); break;
    case kPLItemExpandAll: av_UI_PL_ExpandAll(true); break;
    default: break;
    }
}

int32_t av_OS_PL_HandleStopEvent(const T_UiEvent& ev, GfxRect* rect, UiWindow* w)
{
    // Empty unless something is hit, so the caller gets no leftover rectangle.
    if (rect != nullptr) *rect = GfxRect{0, 0, 0, 0};
    if (w == nullptr || w != gOS_PL.window) return 0;
    const UiPoint local = ui_global_to_local(w, ev.where);
    T_cP* cP = row_at(local);
    if (cP == nullptr || !cP->pl_expanded) return 0;
    const T_OsPL* r = cP->os_pl;
    const T_OsCP* os = cP->os_cp;
    const GfxRect* hit = nullptr;
    UiPoint anchor{};
    const uint8_t* tip = nullptr;
    // The loops stop at the first hit: buttons, then indicators, then the picture.
    for (int32_t id = 0; id <= 4 && hit == nullptr; ++id)
        if (in_rect(local, r->button_rect[id])) {
            hit = &r->button_rect[id];
            anchor = r->button_tip_at[id];
            // Without an os_cp the part still counts as hit, but there is no tip to show.
            tip = os != nullptr ? os->button_tip[id] : nullptr;
        }
    for (int32_t id = 0; id <= 3 && hit == nullptr; ++id)
        if (in_rect(local, r->indicator_rect[id])) {
            hit = &r->indicator_rect[id];
            anchor = r->indicator_tip_at[id];
            tip = os != nullptr ? os->indicator_tip[id] : nullptr;
        }
    bool picture = false;
    if (hit == nullptr && in_rect(local, r->picture_rect)) {
        hit = &r->picture_rect;
        tip = gOS_PL.picture_tip;
        picture = true;
    }
    if (hit == nullptr) return 0;
    if (rect != nullptr) *rect = to_global(*hit);
    // The rectangle is reported for any event, but the tip is drawn, and 1 returned, only for a
    // null event and a part with a tip.
    if (ev.what != kUiNullEvent || tip == nullptr) return 0;
    const int16_t width = ui_text_width_in(3, 9, 0, tip + 1, tip[0]);
    GfxRect& t = gOS_PL.tip_rect;
    // Both tips are 12 high and start with no width, which is added below. The picture's begins at
    // its right edge, from 4 to 16 below its top; the others run from 10 above their anchor to 2
    // below it.
    if (picture) t = GfxRect{int16_t(hit->top + 4), hit->right, int16_t(hit->top + 16), hit->right};
    else t = GfxRect{int16_t(anchor.v - 10), anchor.h, int16_t(anchor.v + 2), anchor.h};
    t.right = int16_t(t.left + width);
    // Marks the tip as on screen; av_OS_PL_HandleMoveEvent needs this to know there is something
    // to remove.
    gOS_PL.tip = tip;
    av_OS_PL_DrawTip();
    ui_flush_window(w);
    return 1;
}

void av_OS_PL_HandleMoveEvent(const T_UiEvent&, GfxRect*, UiWindow* w)
{
    // With no tip showing, mouse moves cost no redraw. Otherwise the tip is forgotten first and
    // then painted over by drawing the whole window.
    if (w == nullptr || w != gOS_PL.window || gOS_PL.tip == nullptr) return;
    gOS_PL.tip = nullptr;
    draw_all();
}
