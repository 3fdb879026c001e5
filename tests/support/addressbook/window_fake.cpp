// Recording fake of the address book's window and file dialogs.
#include "addressbook/ab_control.h"
#include "addressbook/pl_model.h"
#include "addressbook/window_calls.h"
#include "core/uc_calls.h"
#include "tests/support/addressbook/ab_fakes.h"
#include "tests/support/core/core_fake_record.h"

using core_fake::rec;


// Plays the window without drawing: commands go to the shared call record, and what a test wants
// to inspect, such as the listed rows, the input text and the up button's title, is also kept in
// ab_fake. Answers come from settings made beforehand, so commands do not change them.
void ui_com_ab_create() { rec("ui_com_ab_create"); }
void ui_com_ab_show() { rec("ui_com_ab_show"); }
void ui_com_ab_close() { rec("ui_com_ab_close"); }
void ui_com_ab_set_button(int32_t button, int32_t state, const char* title)
{
    rec("ui_com_ab_set_button", button, state, title);
}
void ui_com_ab_set_up(int32_t state, const char* title)
{
    // A std::string cannot be assigned a null pointer, so a missing title is kept as empty.
    ab_fake::up_title = title ? title : "";
    rec("ui_com_ab_set_up", state, title);
}
// Starts a new page: rows holds just what was inserted since the last clear, and neither step
// leaves a line in the record.
void ui_com_ab_clear() { ab_fake::rows.clear(); }
void ui_com_ab_init_entries(int32_t, int32_t) {}
void ui_com_ab_insert(T_TreeNd* nd, const uint8_t* picture)
{
    if (nd == nullptr) return;
    std::string row = com_ab_column_text(0, nd, nullptr);
    // An entry whose first column reads "ann" is kept as "ann [icon]" when a picture came with it,
    // so tests can check both in one string.
    if (picture != nullptr) row += " [icon]";
    ab_fake::rows.push_back(row);
}
// Setting the top row only records the call; this answer changes when a test sets top_idx.
int32_t ui_com_ab_get_top_idx() { return ab_fake::top_idx; }
void ui_com_ab_set_top_idx(int32_t row) { rec("ui_com_ab_set_top_idx", row); }
void ui_com_ab_center_idx(int32_t row) { rec("ui_com_ab_center_idx", row); }
void ui_com_ab_update_idx(int32_t row, const uint8_t* picture) { rec("ui_com_ab_update_idx", row, picture); }
void ui_com_ab_input_enable(int32_t on) { rec("ui_com_ab_input_enable", on); }
void ui_com_ab_set_input(const char* text)
{
    ab_fake::input = text ? text : "";
    rec("ui_com_ab_set_input", text);
}
void ui_com_ab_display_file(const char* name) { rec("ui_com_ab_display_file", name); }
void ui_com_ab_display_text(const char* text, int32_t editable) { rec("ui_com_ab_display_text", text, editable); }
void ui_com_menu_ab_update() {}
int32_t ui_com_ab_get_text(char* buffer, int32_t size)
{
    // With no panel text the answer is 0 and the buffer stays untouched, so callers must check the
    // answer before reading it.
    if (ab_fake::panel_text.empty() || size < 1) return 0;
    snprintf(buffer, static_cast<size_t>(size), "%s", ab_fake::panel_text.c_str());
    return 1;
}
int32_t ui_com_pl_get_text(T_Pled* record)
{
    // The pointer is kept, not a copy, so a test may use it only while the caller's record lives.
    ab_fake::pled = record;
    rec("ui_com_pl_get_text", record != nullptr ? record->prompt : "");
    return 1;
}
void ui_com_pl_get_text_set_title(const char* prompt) { rec("ui_com_pl_get_text_set_title", prompt); }
int32_t ui_com_pl_edit_admin(T_Pled* record)
{
    ab_fake::pled = record;
    rec("ui_com_pl_edit_admin", record != nullptr ? record->prompt : "");
    return 0;
}
int32_t ui_com_open_file_dlg(char* path, int32_t size)
{
    rec("ui_com_open_file_dlg");
    // The call is already recorded here, so a cancelled dialog leaves a line too; path is then
    // left unwritten.
    if (ab_fake::open_path.empty() || size < 1) return 0;
    snprintf(path, static_cast<size_t>(size), "%s", ab_fake::open_path.c_str());
    return 1;
}
int32_t ui_com_save_file_dlg(const char* proposed, char* path, int32_t size)
{
    rec("ui_com_save_file_dlg", proposed);
    // The proposed name is only recorded; the chosen path comes from save_path alone.
    if (ab_fake::save_path.empty() || size < 1) return 0;
    snprintf(path, static_cast<size_t>(size), "%s", ab_fake::save_path.c_str());
    return 1;
}
void ui_com_help_alert(const char* file_name) { rec("ui_com_help_alert", file_name); }
