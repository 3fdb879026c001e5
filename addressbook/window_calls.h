// Calls of the address book up into its window and the file dialogs. Main
// thread; the window defines them, and each is a no-op before the window
// exists. Rows are the indexes of the listed entries, from 0.
#pragma once
#include <cstdint>

struct T_TreeNd;

// Window buttons: tabs 1 People, 2 Places, 3 Messages; 4 up, 5 help, 6 call
// mode, 7 message mode, 8 online status.
void ui_com_ab_create();
void ui_com_ab_show();
void ui_com_ab_close();
void ui_com_ab_set_button(int32_t button, int32_t state, const char* title);
// The up button: its state (0 disabled, 1 enabled) and the page title it shows.
void ui_com_ab_set_up(int32_t state, const char* title);
// Empties the list.
void ui_com_ab_clear();
// Makes room for count entries, shown in the given column layout.
void ui_com_ab_init_entries(int32_t count, int32_t display_type);
// Lists one entry with its 20 x 15 picture (none: the entry type's icon);
// a null node ends the list (scroll bar and drawing).
void ui_com_ab_insert(T_TreeNd* nd, const uint8_t* picture);
int32_t ui_com_ab_get_top_idx();
void ui_com_ab_set_top_idx(int32_t row);
void ui_com_ab_center_idx(int32_t row);
// Redraws one row; a picture given is stored in the row's icon slot.
void ui_com_ab_update_idx(int32_t row, const uint8_t* picture);
void ui_com_ab_input_enable(int32_t on);
// Replaces the text of the input line ("" clears it).
void ui_com_ab_set_input(const char* text);
void ui_com_ab_display_file(const char* name);
void ui_com_ab_display_text(const char* text, int32_t editable);
void ui_com_menu_ab_update();
// The text panel's text (at most size - 1 characters); 1 done, 0 when
// there is no window or no text.
int32_t ui_com_ab_get_text(char* buffer, int32_t size);
// The place dialogs on the places model's edit record: the text dialog
// (ended by com_pl_get_text_complete) and the settings dialog (ended by
// com_pl_edit_complete); set_title shows the record's prompt again.
struct T_Pled;
int32_t ui_com_pl_get_text(T_Pled* record);
void ui_com_pl_get_text_set_title(const char* prompt);
int32_t ui_com_pl_edit_admin(T_Pled* record);
// The Open and Save dialogs: 1 and the chosen path (at most size - 1
// characters), or 0 when cancelled.
int32_t ui_com_open_file_dlg(char* path, int32_t size);
int32_t ui_com_save_file_dlg(const char* proposed, char* path, int32_t size);
