// What the address book calls up into its window (addressbook/window_calls.h):
// making, showing and hiding it, filling the list page by page, the top
// row, titles and button states, the input line, the text panel and the
// help files. Every call does nothing before the window's record is made,
// so the address book can run before its window is ever shown. Main
// thread only.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/window/ab_window.h"
#include "addressbook/window/ab_window_calls_ext.h"
#include "addressbook/window/ab_window_input.h"
#include "addressbook/window_calls.h"
#include "host/ui/ui_draw.h"
#include "platform/client_folders.h"
#include "platform/file_record.h"
#include "platform/strings.h"
#include "core/uc_calls.h"
#include "host/dialog.h"

#include <string>
#include <vector>

namespace {

// Fills the shared record gAB_OS from the model's side and leaves the drawing to the av_OS_AB
// calls. A page of the list is built in order: ui_com_ab_init_entries makes room, ui_com_ab_insert
// adds one row per entry, and a last insert with a null node sets the scroll bar and draws. The
// window shows either the list or a text, and text_length tells which: while it is not 0, inserts
// and row updates are dropped. Plain texts and help files meet in av_OS_AB_DisplayText, and the
// status-bar calls forward to the button setters.
bool list_shown() { return gAB_OS != nullptr && gAB_OS->window != nullptr && gAB_OS->text_length == 0; }

// Help files are named by the model, and a place's own text can reach here:
// only a plain file name inside the help folder is read.
bool help_name_ok(const char* name)
{
    // The leading dot is refused here because dots are allowed further on: "calls.txt" passes,
    // while "..", ".x" and "../x" fail at once.
    if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        // Path separators, colons, spaces and bytes outside ASCII are not in the set, so "a/b"
        // fails at its second character.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int32_t ui_com_ab_create_window()
{
    if (gAB_OS == nullptr) {
        // The zeroed record has a null window, which the other calls take as no window yet.
        gAB_OS = static_cast<T_AB_OS*>(calloc(1, sizeof(T_AB_OS)));
        if (gAB_OS == nullptr) return 0;
        if (!av_OS_AB_Initialize()) return 0;
    }
    // A second call does not set the record up again; it only reports whether the window exists.
    return gAB_OS->window != nullptr ? 1 : 0;
}

void ui_com_ab_create() { ui_com_ab_create_window(); }

void ui_com_ab_show() { av_OS_AB_Show(); }

void ui_com_ab_close() { av_OS_AB_Hide(); }

void ui_com_ab_set_button_title(int32_t button, const char* text)
{
    switch (button) {
    case kAbb_Up: av_OS_AB_DrawUpTitle(text); break;
    case kAbb_CallMode: av_OS_AB_DrawCallTitle(text); break;
    case kAbb_MessageMode: av_OS_AB_DrawMsgTitle(text); break;
    case kAbb_Online: av_OS_AB_DrawOnlineTitle(text); break;
    default: break;
    }
}

void ui_com_ab_set_button_state(int32_t button, int32_t state)
{
    if (gAB_OS == nullptr || gAB_OS->window == nullptr) return;
    // The button number becomes an index by taking off the first of its group: tabs 1-3 give 0-2,
    // icon buttons 4-8 give 0-4. A number outside both groups changes nothing.
    if (button >= kAbb_People && button <= kAbb_Messages) {
        T_CTB* tab = &gAB_OS->tabs[button - kAbb_People];
        av_UI_CTB_SetState(tab, state != 0 ? kCTBPressed : kCTBNormal);
        av_OS_AB_DrawTabs();
    } else if (button >= kAbb_Up && button <= kAbb_Online) {
        av_OS_AB_SetButton(button - kAbb_Up, static_cast<int16_t>(state));
    }
}

void ui_com_ab_set_button(int32_t button, int32_t state, const char* title)
{
    // A null title means the state alone changes; ui_com_ab_set_up makes no such exception and
    // passes its title on as it is.
    if (title != nullptr) ui_com_ab_set_button_title(button, title);
    ui_com_ab_set_button_state(button, state);
}

void ui_com_ab_set_up(int32_t state, const char* title)
{
    ui_com_ab_set_button_title(kAbb_Up, title);
    ui_com_ab_set_button_state(kAbb_Up, state);
}

void ui_com_ab_clear()
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->window == nullptr) return;
    av_OS_AB_ClearText();
    // The entries array and its capacity are kept for the next page; with count at 0 the next
    // insert writes row 0 again.
    ab->top = 0;
    ab->count = 0;
    av_OS_AB_DrawList();
}

void ui_com_ab_set_display_type(int32_t type)
{
    T_AB_OS* ab = gAB_OS;
    // An unchanged type returns early, so the columns are sized again only when the type differs.
    // Nothing is redrawn here.
    if (ab == nullptr || ab->window == nullptr || type == ab->display_type) return;
    ab->display_type = static_cast<uint8_t>(type);
    av_OS_AB_SizeColumns();
}

// The array grows to the largest page and never shrinks; a growth drops
// the old contents, as the page is rebuilt at once.
void ui_com_ab_init_entries(int32_t count, int32_t display_type)
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->window == nullptr) return;
    av_OS_AB_ClearText();
    if (ab->capacity < count) {
        free(ab->entries);
        ab->entries = static_cast<T_ABEntry*>(calloc(static_cast<size_t>(count), sizeof(T_ABEntry)));
        // Capacity counts only when both the entries and the icon strip could be made. If either
        // fails it is 0, and ui_com_ab_insert then refuses each row instead of writing past the
        // array.
        ab->capacity = ab->entries != nullptr && av_OS_AB_NewIconGWorld(count) ? count : 0;
        // The count is set to 0 here only on growth, since the old rows are gone. A page that
        // fits, say 30 entries in a capacity of 40, leaves it to ui_com_ab_clear.
        ab->count = 0;
    }
    ui_com_ab_set_display_type(display_type);
}

void ui_com_ab_insert(T_TreeNd* nd, const uint8_t* picture)
{
    T_AB_OS* ab = gAB_OS;
    if (!list_shown()) return;
    // A null node marks the end of the page. Rows are not drawn one by one as they arrive; the
    // whole list is drawn once here.
    if (nd == nullptr) {
        av_OS_AB_SetScrollBarList(true);
        av_OS_AB_DrawList();
        return;
    }
    // Rows beyond the room made by ui_com_ab_init_entries are dropped without a word to the
    // caller.
    if (ab->count >= ab->capacity) return;
    const int32_t row = ab->count++;
    ab->entries[row].nd = nd;
    ab->entries[row].icon = av_OS_AB_icon_idx(com_ab_type(nd));
    if (picture != nullptr) av_OS_AB_SetIcon(row, picture);
}

void ui_com_ab_update_idx(int32_t row, const uint8_t* picture)
{
    T_AB_OS* ab = gAB_OS;
    // A null picture keeps the row's present icon and only redraws the row.
    if (!list_shown() || row < 0 || row >= ab->count) return;
    if (picture != nullptr) av_OS_AB_SetIcon(row, picture);
    av_OS_AB_UpdateEntry(row);
}

int32_t ui_com_ab_get_top_idx() { return gAB_OS != nullptr && gAB_OS->window != nullptr ? gAB_OS->top : -1; }

void ui_com_ab_set_top_idx(int32_t row)
{
    if (gAB_OS == nullptr || gAB_OS->window == nullptr) return;
    // Only the lower end is held; the caller must keep the row within the list and redraw
    // afterwards.
    gAB_OS->top = std::max(row, 0);
}

void ui_com_ab_center_idx(int32_t row)
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->window == nullptr) return;
    // A row already in view leaves the top alone, so the list does not jump. With top 0 and 10
    // visible rows, row 3 changes nothing and row 25 gives 25 - 5 = 20; with top 10, row 2 gives
    // -3, held at 0.
    if (row >= ab->top && row < ab->top + ab->visible) return;
    ab->top = std::max(0, row - ab->visible / 2);
}

void ui_com_ab_input_enable(int32_t) {}

void ui_com_ab_set_input(const char* text)
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->window == nullptr) return;
    // A null text empties the input line.
    const size_t n = text != nullptr ? strlen(text) : 0;
    ui_te_set_text(ab->input, reinterpret_cast<const uint8_t*>(text != nullptr ? text : ""), n);
}

void ui_com_ab_set_input_selected(const char* text, int32_t select_all)
{
    ui_com_ab_set_input(text);
    if (select_all && gAB_OS != nullptr && gAB_OS->window != nullptr)
        ui_te_set_select(gAB_OS->input, 0, ui_te_length(gAB_OS->input));
}

void ui_com_ab_display_text(const char* text, int32_t editable)
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->window == nullptr) return;
    // Both flags are set before the text goes to the panel, so a new text starts out unmodified.
    ab->editable = editable != 0 ? 1 : 0;
    ab->modified = 0;
    const size_t n = text != nullptr ? strlen(text) : 0;
    av_OS_AB_DisplayText(text != nullptr ? text : "", static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)));
}

void ui_com_ab_display_file(const char* name)
{
    if (gAB_OS == nullptr || gAB_OS->window == nullptr || !help_name_ok(name)) return;
    char path[512];
    if (!com_make_help_path(path)) return;
    // The joined path may have at most 255 characters plus its terminator. The name is appended
    // directly, so the help path must already end in a separator.
    if (strlen(path) + strlen(name) >= 256) return;
    strcat(path, name);
    T_AvFile f;
    av_File_InitFile(&f);
    if (av_File_FromPath(&f, path) != 0 || av_File_OpenFile(&f, 0) != 0) {
        av_File_DisposeFile(&f);
        return;
    }
    static char buffer[kAbTextMax];
    // Goes in as the room in the buffer and is read back as the number of bytes got. The buffer is
    // not terminated, so the length travels with it.
    int32_t n = kAbTextMax;
    const int32_t err = av_File_ReadBytesEOF(&f, &n, buffer);
    av_File_CloseFile(&f);
    av_File_DisposeFile(&f);
    // The byte count decides: a read that reports an error but delivered bytes still shows them.
    if (n <= 0 || (err != 0 && n <= 0)) return;
    gAB_OS->editable = 0;
    gAB_OS->modified = 0;
    av_OS_AB_DisplayText(buffer, n);
}

void ui_com_menu_ab_update() {}

int32_t ui_com_ab_get_text(char* buffer, int32_t size)
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->window == nullptr || ab->text_length <= 0 || buffer == nullptr || size < 1) return 0;
    // The text comes from the panel and not from the record's own text array. A size of 10 takes
    // at most 9 bytes and the terminator, and a text cut short still returns 1.
    const std::string& t = ui_te_text(ab->panel);
    const size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, t.data(), n);
    buffer[n] = '\0';
    return 1;
}

void ui_com_status_set_button_title(int32_t button, const char* text) { ui_com_ab_set_button_title(button, text); }
void ui_com_status_set_button_state(int32_t button, int32_t state) { ui_com_ab_set_button_state(button, state); }

// The open and save dialogs the address book asks for (import, export).
int32_t ui_com_open_file_dlg(char* path, int32_t size)
{
    std::vector<std::string> paths;
    // The arguments are checked before the dialog opens. On a 0 return the caller's path is
    // untouched; of several chosen paths only the first is used.
    if (path == nullptr || size < 1 || !host_dialog_open("Open", "", 0, &paths) || paths.empty()) return 0;
    strncpyn(path, paths[0].c_str(), size);
    return 1;
}

int32_t ui_com_save_file_dlg(const char* proposed, char* path, int32_t size)
{
    std::string chosen;
    // The dialog call needs this flag, but its answer is not passed on to the caller.
    bool replacing = false;
    if (path == nullptr || size < 1 || !host_dialog_save("Save", "", proposed != nullptr ? proposed : "", &chosen, &replacing))
        return 0;
    strncpyn(path, chosen.c_str(), size);
    return 1;
}

// A help text the core hands over as an alert shows nothing.
void ui_com_help_alert(const char*) {}
