// Editable styled text of the TextEdit kind: the program's bytes (Mac
// Roman, one byte per character, CR ending a line) with style runs, shown
// by a Qt text widget inside a window and changed only through these calls.
// An edit costs the lines it changes, not the length of the text: a long
// transcript grows at its end and is trimmed at its start cheaply.
// Line starts come from our own wrapping by pixel width in each run's font
// (fonts as in ui_draw.h), so the program can count lines and trim by them.
// The text never passes 32,767 bytes: what would go past is dropped.
// Clipboard and drops carry the same bytes through UTF-8 at the desktop's
// edge. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/ui_draw.h"

struct UiTE;
struct UiWindow;

constexpr int32_t kUiTEMax = 32767;

struct UiTEStyle {
    int16_t font = 3;
    int16_t size = 12;
    uint8_t face = 0;
    UiRGB color{0, 0, 0};
};

// A text shown in the view rectangle of the window, wrapped at its width.
UiTE* ui_te_new(UiWindow* w, const GfxRect& view, const UiTEStyle& style);
void ui_te_dispose(UiTE* te);

// A batch of changes: the text is laid out after each (lines and heights
// stay exact) but the widget shows it once, when the outermost batch ends.
// A text whose view is empty is shown when its view is set again.
void ui_te_begin_batch(UiTE* te);
void ui_te_end_batch(UiTE* te);

void ui_te_set_text(UiTE* te, const uint8_t* text, size_t len);
const std::string& ui_te_text(UiTE* te);
int32_t ui_te_length(UiTE* te);

void ui_te_set_select(UiTE* te, int32_t start, int32_t end);
int32_t ui_te_sel_start(UiTE* te);
int32_t ui_te_sel_end(UiTE* te);
// Inserts before the selection, in the style there.
void ui_te_insert(UiTE* te, const uint8_t* text, size_t len);
// Inserts in a given style (the styled insert of the chat window).
void ui_te_styled_insert(UiTE* te, const uint8_t* text, size_t len, const UiTEStyle& style);
void ui_te_delete(UiTE* te);
// A typed key: replaces the selection; backspace (8) deletes before the
// caret; arrows (28-31) move it.
void ui_te_key(UiTE* te, uint8_t ch);
void ui_te_set_style(UiTE* te, int32_t start, int32_t end, const UiTEStyle& style);
UiTEStyle ui_te_get_style(UiTE* te, int32_t offset);

// Lines by width: count, and where each begins (line n_lines is the end).
int32_t ui_te_n_lines(UiTE* te);
int32_t ui_te_line_start(UiTE* te, int32_t line);
// The view's width.
int16_t ui_te_view_width(UiTE* te);
// A one-line field never wraps (its lines end only at CRs) and scrolls
// sideways to keep the caret in view.
void ui_te_set_single_line(UiTE* te, bool single_line);
// Moves or resizes the view (an empty rectangle hides it) and re-flows.
void ui_te_set_view(UiTE* te, const GfxRect& view);
GfxRect ui_te_view(UiTE* te);
// Each line is as high as its tallest run (ascent + descent + leading);
// ui_te_height sums lines first_line..last_line (counted from 1, as the
// text's callers count them), clamped to the text.
int16_t ui_te_line_height(UiTE* te, int32_t line);
int32_t ui_te_height(UiTE* te, int32_t last_line, int32_t first_line);

// Scrolling: the text lies scroll_offset pixels above the view's top.
// ui_te_scroll moves the text down by dv (up when negative) without limit;
// ui_te_pin_scroll stops where the first or last line meets the view's
// edge; ui_te_sel_view scrolls the least that shows the selection's start.
int32_t ui_te_scroll_offset(UiTE* te);
void ui_te_scroll(UiTE* te, int16_t dv);
void ui_te_pin_scroll(UiTE* te, int16_t dv);
void ui_te_sel_view(UiTE* te);

// Points and offsets in the window's coordinates (the text's scrolled
// place): the offset of the character boundary nearest a point, and the
// top-left of the place an offset is drawn (its line's top).
int32_t ui_te_get_offset(UiTE* te, UiPoint local);
UiPoint ui_te_get_point(UiTE* te, int32_t offset);

// Selecting with the mouse, fed by the window's own events: a press at a
// local point places the caret (with extend, moves the selection's far end
// and keeps the other as the anchor); each later mouse point selects from
// the anchor to the offset under it; the release takes its point and ends
// the selection. Points after the release, or with no press, change
// nothing. The window's handlers call these from their mouse-down,
// mouse-move (or idle) and mouse-up records, so the event loop runs on
// while the button is held.
void ui_te_press(UiTE* te, UiPoint local, bool extend);
void ui_te_drag(UiTE* te, UiPoint local);
void ui_te_release(UiTE* te, UiPoint local);
bool ui_te_selecting(UiTE* te);

// The same in one call for a caller that owns the mouse until release
// (a modal loop): presses, then follows the mouse while the button stays
// down, calling click_loop on every pass (it may scroll the text).
using UiTEClickLoop = void (*)(UiTE* te, UiPoint mouse_local);
void ui_te_click(UiTE* te, UiPoint local, bool extend, UiTEClickLoop click_loop);

// Active text shows its caret (when the selection is empty) or selection;
// ui_te_idle blinks the caret every caret time.
constexpr uint32_t kUiCaretTicks = 32;
void ui_te_activate(UiTE* te);
void ui_te_deactivate(UiTE* te);
void ui_te_idle(UiTE* te);
bool ui_te_caret_shown(UiTE* te);

void ui_te_cut(UiTE* te);
void ui_te_copy(UiTE* te);
void ui_te_paste(UiTE* te);

// What the widget holds (UTF-8): the lines in view, for tests.
std::string ui_te_shown(UiTE* te);

// Clipboard text, Mac Roman (characters with no form are left out).
void ui_scrap_put_text(const uint8_t* text, size_t len);
bool ui_scrap_get_text(std::string* text);

// Drops on a window: files and texts (Mac Roman). A file comes with its
// canonical POSIX path and its colon path for the file service (on a
// volume of its own when it lies outside our folders, host/file_root.h);
// a file that is missing or cannot be named is left out.
struct UiDropItem {
    bool is_file;
    std::string data;
    std::string colon;
};
using UiDropProc = bool (*)(UiWindow* w, const std::vector<UiDropItem>& items, UiPoint where);
void ui_set_drop_proc(UiWindow* w, UiDropProc proc);
// The canonical path of a file the user picked (links and ".." resolved);
// empty when it does not exist.
std::string ui_canonical_path(const std::string& path);
