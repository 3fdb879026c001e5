// Splash, about box and quit box (see splash.h). All three are dialog 1006:
// one user item over the whole dialog draws our art, the version, the owner
// lines and the build stamp, then the splash's status line or the quit
// box's message, so an update repaints everything.
#include "app/shell/splash.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/dialogs.h"
#include "app/shell/app_main.h"
#include "app/shell/menus.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_menu.h"
#include "platform/version.h"

namespace {

constexpr int16_t kWidth = 420, kHeight = 260;
constexpr int16_t kTextFont = 3;
constexpr UiRGB kBlack{0, 0, 0};
constexpr UiRGB kWhite{0xFFFF, 0xFFFF, 0xFFFF};
constexpr UiRGB kHeader{0xEEEE, 0xEEEE, 0xEEEE};
constexpr char kOwnerLine[] = "Dornak project";
constexpr char kQuitBoxTitle[] = "Dornak";

UiDialog* gDialog_SplashScreen = nullptr;
uint32_t gDialog_SplashTimeOpened = 0;
UiDialog* gDialog_SplashScreenQuit = nullptr;
std::string g_owner_name, g_owner_org;   // gRegistrationPrefs
std::string g_status, g_message;
void (*g_about_hook)(UiDialog*) = nullptr;

const UiDialogItem kItems[] = {{kUiItemUser, {0, 0, kHeight, kWidth}, nullptr, true}};

// The splash is a frameless splash window; the about and quit boxes are
// dialogs of the main window.
UiDialog* make_dialog(const char* title, bool splash)
{
    GfxRect screen = ui_main_screen_bounds();
    auto top = static_cast<int16_t>(screen.top + (screen.bottom - screen.top - kHeight) / 3);
    auto left = static_cast<int16_t>(screen.left + (screen.right - screen.left - kWidth) / 2);
    UiDialogTemplate t{kSplashDialogId, {top, left, int16_t(top + kHeight), int16_t(left + kWidth)}, title,
                       kItems, 1};
    t.visible = false;
    t.splash = splash;
    return ui_get_new_dialog(t);
}

GfxRect box(UiDialog* d)
{
    GfxRect b = ui_window_bounds(ui_dialog_window(d));
    return GfxRect{0, 0, int16_t(b.bottom - b.top), int16_t(b.right - b.left)};
}

void text_style(int16_t size)
{
    ui_text_font(kTextFont);
    ui_text_size(size);
    ui_text_face(kUiBold);
    ui_text_mode(kUiSrcOr);
    ui_rgb_fore_color(kBlack);
}

void draw_at(int16_t h, int16_t v, const char* text, size_t len)
{
    ui_move_to(h, v);
    ui_draw_text(reinterpret_cast<const uint8_t*>(text), len);
}

void draw_right(int16_t right, int16_t v, const char* text)
{
    size_t n = strlen(text);
    int16_t w = ui_text_width(reinterpret_cast<const uint8_t*>(text), n);
    draw_at(static_cast<int16_t>(right - w), v, text, n);
}

// Our art: a header band for the texts, a deep blue field shading to teal,
// three talking bubbles and the name.
void draw_art(const GfxRect& r)
{
    ui_rgb_back_color(kHeader);
    ui_erase_rect(GfxRect{r.top, r.left, int16_t(r.top + 36), r.right});
    for (int16_t y = int16_t(r.top + 36); y < r.bottom - 20; ++y) {
        auto k = static_cast<uint16_t>((y - r.top) * 0x5000 / (r.bottom - r.top));
        ui_rgb_fore_color(UiRGB{0x1800, static_cast<uint16_t>(0x3000 + k), static_cast<uint16_t>(0x7000 + k / 2)});
        ui_paint_rect(GfxRect{y, r.left, int16_t(y + 1), r.right});
    }
    ui_rgb_back_color(kWhite);
    ui_erase_rect(GfxRect{int16_t(r.bottom - 20), r.left, r.bottom, r.right});
    ui_rgb_fore_color(UiRGB{0xAAAA, 0xDDDD, 0xFFFF});
    ui_pen_size(2, 2);
    const int16_t cy = static_cast<int16_t>(r.top + 70);
    ui_frame_round_rect(GfxRect{cy, 40, int16_t(cy + 44), 120}, 20, 20);
    ui_frame_round_rect(GfxRect{int16_t(cy + 24), 90, int16_t(cy + 68), 170}, 20, 20);
    ui_frame_round_rect(GfxRect{int16_t(cy + 10), 140, int16_t(cy + 54), 220}, 20, 20);
    ui_pen_normal();
    ui_text_font(kTextFont);
    ui_text_face(kUiBold);
    ui_text_mode(kUiSrcOr);
    ui_rgb_fore_color(kWhite);
    ui_text_size(40);
    draw_at(232, int16_t(cy + 48), "Dornak", 6);
    ui_text_size(12);
    ui_text_face(0);
    draw_at(236, int16_t(cy + 70), "presence, calls and rooms", 25);
}

// The band 15 to 3 pixels above the bottom, grown to whatever the status
// font reaches above and below its baseline, so that no part of the last
// line's letters is left when the next one is drawn.
void draw_status_band(UiDialog* d)
{
    GfxRect r = box(d);
    text_style(9);
    UiFontInfo fi;
    ui_get_font_info(&fi);
    const auto baseline = static_cast<int16_t>(r.bottom - 8);
    const auto top = static_cast<int16_t>(std::min<int>(r.bottom - 15, baseline - fi.ascent));
    const auto bottom = static_cast<int16_t>(std::max<int>(r.bottom - 3, baseline + fi.descent));
    ui_rgb_back_color(kWhite);
    ui_erase_rect(GfxRect{top, int16_t(r.left + 5), bottom, int16_t(r.right - 5)});
    size_t n = std::min<size_t>(g_status.size(), 255);
    draw_at(int16_t(r.left + 5), baseline, g_status.data(), n);
}

void draw_message_text(UiDialog* d)
{
    GfxRect r = box(d);
    text_style(10);
    draw_at(int16_t(r.left + 100), int16_t(r.bottom - 5), g_message.data(), g_message.size());
}

void draw_all(UiDialog* d, int16_t)
{
    UiPort* saved = ui_get_port();
    ui_set_port(ui_window_port(ui_dialog_window(d)));
    draw_art(box(d));
    av_UI_Dialog_SplashScreen_DrawVersion(d);
    av_UI_Dialog_SplashScreen_DrawRegistrationInfo(d);
    if (d == gDialog_SplashScreen && !g_status.empty()) draw_status_band(d);
    if (d == gDialog_SplashScreenQuit && !g_message.empty()) draw_message_text(d);
    ui_set_port(saved);
}

// What the box shows, in words, for assistive tools: the texts drawn on it
// and the status line or message below them.
void describe(UiDialog* d, const std::string& last)
{
    std::string text = std::string(kDornakVersionText) + ", built " + dk_build_date() + " " + dk_build_time();
    if (!g_owner_name.empty()) text += ", " + g_owner_name;
    if (!last.empty()) text += ". " + last;
    ui_set_window_description(ui_dialog_window(d), text.c_str());
}

UiDialog* open_1006(const char* title, bool splash = false)
{
    UiDialog* d = make_dialog(title, splash);
    if (!d) return nullptr;
    describe(d, "");
    ui_set_item_kind_user(d, 1, draw_all);
    ui_show_window(ui_dialog_window(d));
    ui_select_window(ui_dialog_window(d));
    draw_all(d, 1);
    return d;
}

// Shows what was drawn and lets the desktop paint it; the queue is only
// looked at, nothing is taken from it.
void show_now(UiDialog* d)
{
    ui_flush_window(ui_dialog_window(d));
    ui_pump();
    T_UiEvent ev;
    ui_event_avail(kUiEveryEvent, &ev);
}

// The toolkit's modal filter, except that a quit asked for while the box is
// up (the Quit item, its command key, a closed menu bar window, a signal)
// ends the box at once; the quit record stays queued for the event loop.
bool about_filter(UiDialog* d, T_UiEvent* ev, int16_t* item)
{
    if (ev->what == kUiKeyDown && (ev->modifiers & kUiCmdKey) && (ev->message & kUiCharCodeMask) == 'q')
        av_AEvents_Post(kUiAEQuit, {});
    av_PollQuitSignals();
    if (ui_high_level_event_queued(kUiAEClassCore, kUiAEQuit)) {
        *item = ui_dialog_cancel_item(d);
        return true;
    }
    return av_UI_Dialogs_ModalFilter(d, ev, item);
}

}  // namespace

void av_UI_Registration_Initialize()
{
    g_owner_name = kOwnerLine;
    g_owner_org.clear();
}

void av_UI_Registration_GetRegisteredName(unsigned char* out)
{
    out[0] = static_cast<unsigned char>(std::min<size_t>(g_owner_name.size(), 255));
    memcpy(out + 1, g_owner_name.data(), out[0]);
}

void av_UI_Registration_GetRegisteredOrg(unsigned char* out)
{
    out[0] = static_cast<unsigned char>(std::min<size_t>(g_owner_org.size(), 255));
    memcpy(out + 1, g_owner_org.data(), out[0]);
}

void av_UI_Dialog_SplashScreen_Open()
{
    if (gDialog_SplashScreen) {
        ui_select_window(ui_dialog_window(gDialog_SplashScreen));
        return;
    }
    g_status.clear();
    gDialog_SplashScreen = open_1006("Dornak", true);
    if (!gDialog_SplashScreen) return;
    av_Menus_NotifyWindowOpened();
    show_now(gDialog_SplashScreen);
    gDialog_SplashTimeOpened = ui_tick_count();
}

void av_UI_Dialog_SplashScreen_Close()
{
    if (!gDialog_SplashScreen) return;
    for (;;) {
        uint32_t shown = ui_tick_count() - gDialog_SplashTimeOpened;
        if (shown >= kSplashMinTicks) break;
        ui_delay(kSplashMinTicks - shown);
    }
    ui_dispose_dialog(gDialog_SplashScreen);
    gDialog_SplashScreen = nullptr;
    av_Menus_NotifyWindowClosed();
}

void av_UI_Dialog_SplashScreen_DrawStatus(const char* text)
{
    if (!gDialog_SplashScreen) return;
    g_status.assign(text, strnlen(text, 255));
    UiPort* saved = ui_get_port();
    ui_set_port(ui_window_port(ui_dialog_window(gDialog_SplashScreen)));
    draw_status_band(gDialog_SplashScreen);
    ui_set_port(saved);
    describe(gDialog_SplashScreen, g_status);
    show_now(gDialog_SplashScreen);
}

void av_UI_Dialog_SplashScreen_OpenAboutBox()
{
    UiDialog* d = open_1006("About Dornak");
    if (!d) return;
    show_now(d);
    ui_set_dialog_cancel_item(d, 1);
    av_UI_Dialogs_PrepareModalAutoDismiss(d, 60);
    av_UI_Dialogs_ModalPrepare();
    if (g_about_hook) g_about_hook(d);
    int16_t item = 0;
    do {
        ui_modal_dialog(d, about_filter, &item);
    } while (item < 1 || item > 4);
    ui_dispose_dialog(d);
    av_UI_Dialogs_ModalCleanup();
}

void av_UI_Dialog_SplashScreen_QuitBoxOpen()
{
    if (gDialog_SplashScreenQuit) {
        ui_select_window(ui_dialog_window(gDialog_SplashScreenQuit));
        return;
    }
    g_message.clear();
    gDialog_SplashScreenQuit = open_1006(kQuitBoxTitle);
    if (gDialog_SplashScreenQuit) show_now(gDialog_SplashScreenQuit);
}

void av_UI_Dialog_SplashScreen_DrawMessage(const char* text)
{
    UiDialog* d = gDialog_SplashScreenQuit;
    if (!d) return;
    g_message = text;
    UiPort* saved = ui_get_port();
    ui_set_port(ui_window_port(ui_dialog_window(d)));
    draw_message_text(d);
    ui_set_port(saved);
    describe(d, g_message);
    show_now(d);
}

void av_UI_Dialog_SplashScreen_QuitBoxClose()
{
    if (!gDialog_SplashScreenQuit) return;
    ui_dispose_dialog(gDialog_SplashScreenQuit);
    gDialog_SplashScreenQuit = nullptr;
}

void av_UI_Dialog_SplashScreen_DrawVersion(UiDialog* d)
{
    GfxRect r = box(d);
    text_style(10);
    draw_right(int16_t(r.right - 4), int16_t(r.top + 10), kDornakVersionText);
    std::string built = std::string("Built: ") + dk_build_date();
    draw_right(int16_t(r.right - 4), int16_t(r.top + 20), built.c_str());
    draw_right(int16_t(r.right - 4), int16_t(r.top + 30), dk_build_time());
}

void av_UI_Dialog_SplashScreen_DrawRegistrationInfo(UiDialog* d)
{
    GfxRect r = box(d);
    text_style(10);
    draw_at(int16_t(r.left + 5), int16_t(r.top + 10), g_owner_name.data(), g_owner_name.size());
    draw_at(int16_t(r.left + 5), int16_t(r.top + 20), g_owner_org.data(), g_owner_org.size());
}

UiDialog* av_UI_Dialog_SplashScreen() { return gDialog_SplashScreen; }
UiDialog* av_UI_Dialog_SplashScreen_QuitBox() { return gDialog_SplashScreenQuit; }
uint32_t av_UI_Dialog_SplashScreen_TimeOpened() { return gDialog_SplashTimeOpened; }
const char* av_UI_Dialog_SplashScreen_Status() { return g_status.c_str(); }
const char* av_UI_Dialog_SplashScreen_Message() { return g_message.c_str(); }
void av_UI_Dialog_SplashScreen_SetAboutHook(void (*hook)(UiDialog*)) { g_about_hook = hook; }

UiWindow* av_UI_Dialog_SplashScreen_Window()
{
    return gDialog_SplashScreen != nullptr ? ui_dialog_window(gDialog_SplashScreen) : nullptr;
}
