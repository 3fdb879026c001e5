// The dialog toolkit (see dialogs.h). A modal dialog's dismiss state lives
// in its window's reference constant: 0 not yet prepared, kNever, or a due
// tick tagged with kDue. "Never" is a mark of its own and due times compare
// by signed difference, so a dialog that never dismisses itself stays up
// however far the tick count runs, also across 2^31 and 2^32.
#include "app/dialogs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/shell_calls.h"
#include "app/ui_draw3d.h"
#include "host/ui/ui_draw.h"

namespace {

constexpr uintptr_t kDue = uintptr_t(1) << 32;     // tag: low 32 bits are the due tick
constexpr uintptr_t kNever = uintptr_t(1) << 33;
static_assert(sizeof(uintptr_t) >= 8, "the tags sit above the 32-bit due tick in the reference constant");

bool is_key(const T_UiEvent* ev) { return ev->what == kUiKeyDown || ev->what == kUiAutoKey; }

// Whatever port the idle pass leaves current, the filters go on with the one they had.
void idle_keeping_port()
{
    UiPort* saved = ui_get_port();
    av_IdleFromDialog();
    ui_set_port(saved);
}

// True (with the cancel item) when the dialog's due time has passed.
bool dismissed(UiDialog* d, const T_UiEvent* ev, int16_t* item)
{
    uintptr_t state = ui_get_wrefcon(ui_dialog_window(d));
    // Neither 0 nor kNever has the kDue bit, so both stop here before the low bits are read as a
    // tick.
    if (!(state & kDue)) return false;
    uint32_t due = static_cast<uint32_t>(state);
    // The event's own time stamp is compared, not the current tick. With due 0xFFFFFFF0 and when
    // 0x10 the wrapped difference is 32, so the time has passed; this holds while the two are less
    // than 2^31 ticks apart. A stamp equal to due does not dismiss yet.
    if (static_cast<int32_t>(ev->when - due) <= 0) return false;
    *item = ui_dialog_cancel_item(d);
    return true;
}

}  // namespace

void av_UI_Dialogs_ModalPrepare() {}
void av_UI_Dialogs_ModalCleanup() {}

// Call this before the modal loop: the filters take a nonzero state as prepared and keep it. At 60
// ticks a second, 60 seconds puts the due tick 3600 ahead; zero or less stores kNever. The sum is
// cut to 32 bits before tagging, so a wrap cannot carry into the tag bits.
void av_UI_Dialogs_PrepareModalAutoDismiss(UiDialog* d, int32_t seconds)
{
    uintptr_t state = kNever;
    if (seconds > 0) state = kDue | static_cast<uint32_t>(ui_tick_count() + static_cast<uint32_t>(seconds) * 60u);
    ui_set_wrefcon(ui_dialog_window(d), state);
}

bool av_UI_Dialogs_ModalFilter(UiDialog* d, T_UiEvent* ev, int16_t* item)
{
    UiWindow* w = ui_dialog_window(d);
    // Runs for a dialog nobody prepared. One that went through
    // av_UI_Dialogs_PrepareModalAutoDismiss skips this, and with it the change of the default item
    // to 1.
    if (ui_get_wrefcon(w) == 0) {
        ui_set_wrefcon(w, kNever);
        ui_set_dialog_default_item(d, 1);
    }
    if (is_key(ev)) av_InformKeyDownEvent();
    if (ev->what == kUiNullEvent) idle_keeping_port();
    if (dismissed(d, ev, item)) return true;
    return ui_std_filter(d, ev, item);
}

// Unlike the general filter, this one runs the idle pass on each event, not only null ones, and
// leaves the default item as it is.
bool av_UI_Dialogs_FileModalFilter(UiDialog* d, T_UiEvent* ev, int16_t* item)
{
    UiWindow* w = ui_dialog_window(d);
    if (ui_get_wrefcon(w) == 0) ui_set_wrefcon(w, kNever);
    if (is_key(ev)) av_InformKeyDownEvent();
    idle_keeping_port();
    if (dismissed(d, ev, item)) return true;
    return ui_std_filter(d, ev, item);
}

// Neither reads nor sets the reference constant, so no timed dismissal happens here. The standard
// filter works on a copy, so whatever it writes to the record stays out of the caller's event; the
// item still gets through.
bool av_UI_Dialogs_SGModalFilter(UiDialog* d, T_UiEvent* ev, int16_t* item)
{
    if (is_key(ev)) av_InformKeyDownEvent();
    idle_keeping_port();
    T_UiEvent copy = *ev;
    return ui_std_filter(d, &copy, item);
}

bool av_UI_Dialogs_EventPreFilter(const T_UiEvent* ev, UiDialog** out, int16_t* item)
{
    if (!is_key(ev)) return false;
    av_InformKeyDownEvent();
    UiDialog* d = ui_get_dialog_from_window(ui_front_nonfloating_window());
    if (!d || (ev->modifiers & kUiCmdKey)) return false;
    uint8_t ch = static_cast<uint8_t>(ev->message & kUiCharCodeMask);
    int16_t target = ch == 13 || ch == 3 ? 1 : ch == 27 ? 2 : 0;
    if (target == 0 || !ui_item_has_control(d, target)) return false;
    *out = d;
    if (ui_control_hilite(d, target) == 255) {
        *item = 0;
        return true;
    }
    // The button is shown pressed for 8 ticks, about 0.13 seconds, and this call waits meanwhile.
    // The caller gets the item only after the highlight is cleared.
    ui_hilite_control(d, target, 1);
    ui_delay(8);
    ui_hilite_control(d, target, 0);
    *item = target;
    return true;
}

bool av_UI_Dialogs_TestMModal(UiWindow* w)
{
    UiWindow* prefs = av_UI_PrefsDialog_GetWindowPtr();
    return prefs && w == prefs;
}

UiWindow* av_UI_Dialogs_GetWindowBehindModals()
{
    UiWindow* front = ui_front_nonfloating_window();
    UiWindow* after_last_dialog = nullptr;
    bool any_dialog = false;
    // The walk goes through the whole list, since dialogs and other windows may alternate: front
    // to back dialog A, window B, dialog C, window D gives D.
    for (UiWindow* w = front; w; w = ui_next_window(w))
        if (ui_window_kind(w) == kUiWindowKindDialog) {
            any_dialog = true;
            after_last_dialog = ui_next_window(w);
        }
    if (!any_dialog || !after_last_dialog) return front;
    return after_last_dialog;
}

void av_UI_Dialogs_PlaceUnderModals(UiWindow* window)
{
    UiWindow* last_dialog = nullptr;
    for (UiWindow* w = ui_front_nonfloating_window(); w; w = ui_next_window(w))
        if (ui_window_kind(w) == kUiWindowKindDialog) last_dialog = w;
    if (last_dialog && last_dialog != window) ui_send_behind(window, last_dialog);
}

void av_UI_Dialogs_SetDialogFontSize(UiDialog* d, int16_t font, int16_t size) { ui_set_dialog_font(d, font, size); }

// The system draws default buttons itself, so no outline item is made.
void av_UI_Dialogs_SetUserItem_OutlineOK(UiDialog*, int16_t) {}

void av_UI_Dialogs_UserItemProc_OutlineOK(UiDialog* d, int16_t) { av_UI_DrawDefaultButtonRect(ui_item_rect(d, 1)); }
void av_UI_Dialogs_UserItemProc_Outline(UiDialog* d, int16_t item) { av_UI_DrawDefaultButtonRect(ui_item_rect(d, item)); }

void av_UI_Dialogs_SetDefaultItem(UiDialog* d, int16_t default_item, int16_t outline_item)
{
    // The outline's drawing procedure looks up the rectangle of the outline item itself, so that
    // item has to lie exactly where the button is.
    ui_set_item_rect(d, outline_item, ui_item_rect(d, default_item));
    ui_set_item_kind_user(d, outline_item, av_UI_Dialogs_UserItemProc_Outline);
    ui_set_dialog_default_item(d, default_item);
}

void av_UI_Dialogs_SetUserItem_BevelRect(UiDialog* d, int16_t item)
{
    ui_set_item_kind_user(d, item, av_UI_Dialogs_UserItemProc_BevelRect);
}

void av_UI_Dialogs_UserItemProc_BevelRect(UiDialog* d, int16_t item)
{
    av_UI_Draw3DSeparatorRect(ui_item_rect(d, item), false);
}

void av_UI_Dialogs_EnableItem(UiDialog* d, int16_t item, bool enable) { ui_hilite_control(d, item, enable ? 0 : 255); }
void av_UI_Dialogs_ShowItem(UiDialog* d, int16_t item, bool show) { ui_show_item(d, item, show); }
void av_UI_Dialogs_SetDICntlHilite(UiDialog* d, int16_t item, uint8_t hilite) { ui_hilite_control(d, item, hilite); }

// Fills a length-prefixed string: text needs up to 256 bytes, with the count in text[0] and no
// closing NUL. An item text of 300 bytes is cut to 255, the largest count one byte can hold.
void av_UI_Dialogs_GetDIString(UiDialog* d, int16_t item, unsigned char* text)
{
    std::string s = ui_get_item_text(d, item);
    size_t n = std::min<size_t>(s.size(), 255);
    std::memcpy(text + 1, s.data(), n);
    text[0] = static_cast<unsigned char>(n);
}

void av_UI_Dialogs_SetDIString(UiDialog* d, int16_t item, const unsigned char* text, bool select_all)
{
    av_UI_Dialogs_SetDIText(d, item, reinterpret_cast<const char*>(text + 1), text[0], select_all);
}

void av_UI_Dialogs_SetDIText(UiDialog* d, int16_t item, const char* bytes, int32_t length, bool select_all)
{
    std::string s(bytes, static_cast<size_t>(std::max<int32_t>(length, 0)));
    ui_set_item_text(d, item, s);
    uint8_t kind = ui_item_kind(d, item);
    // Only text fields get a selection: end to end is a bare caret after the text, 0 to end
    // selects it all. Positions are int16_t, hence the limit of 32767.
    if (kind == kUiItemEdit || kind == kUiItemPassword) {
        int16_t end = static_cast<int16_t>(std::min<size_t>(s.size(), 32767));
        ui_select_dialog_item_text(d, item, select_all ? 0 : end, end);
    }
}

int16_t av_UI_Dialogs_GetDICntlValue(UiDialog* d, int16_t item) { return ui_get_control_value(d, item); }
void av_UI_Dialogs_SetDICntlValue(UiDialog* d, int16_t item, int16_t v) { ui_set_control_value(d, item, v); }

void av_UI_Dialogs_SetDICntlTitle(UiDialog* d, int16_t item, const unsigned char* text)
{
    ui_set_control_title(d, item, std::string(reinterpret_cast<const char*>(text + 1), text[0]));
}

void av_UI_Dialogs_SetDICntlTitleC(UiDialog* d, int16_t item, const char* text)
{
    ui_set_control_title(d, item, std::string(text, strnlen(text, 255)));
}

int32_t av_UI_Dialogs_GetCntrlPass(UiDialog* d, int16_t item, char* buffer, int32_t size)
{
    // The order decides the answer: a missing control gives -1 even with size 0, while size 0 on
    // an existing control gives 0 and leaves the buffer untouched, without a NUL.
    if (!ui_item_has_control(d, item)) return -1;
    if (size <= 0) return 0;
    std::string s = ui_get_item_text(d, item);
    size_t n = std::min<size_t>(s.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return 0;
}

int32_t av_UI_Dialogs_SetCntrlPass(UiDialog* d, int16_t item, const char* text)
{
    if (!ui_item_has_control(d, item)) return -1;
    ui_set_item_text(d, item, text ? text : "");
    return 0;
}

void av_UI_Dialogs_AlertNote() {}
int32_t ui_com_confirm_dlg(const char*, const char*) { return 0; }
int32_t ui_com_yes_no_dlg(const char*) { return 0; }
void ui_com_alert_text(const char*) {}
void ui_com_alert_dlg(const char*) {}
