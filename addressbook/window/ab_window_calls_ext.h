// The window's callbacks beyond the address book's own header
// (addressbook/window_calls.h): the title and state setters one by one, the
// status-bar forms of them, the display type alone, the input line with its
// text selected, and creation with its result. Main thread only.
#pragma once
#include <cstdint>

// 1 when the window exists, 0 when the record or the window cannot be made.
int32_t ui_com_ab_create_window();
// 4 the up title, 6 call mode, 7 message mode, 8 online; others nothing.
void ui_com_ab_set_button_title(int32_t button, const char* text);
// 1-3 the tabs (pressed when state is not 0), 4-8 the icon buttons.
void ui_com_ab_set_button_state(int32_t button, int32_t state);
void ui_com_status_set_button_title(int32_t button, const char* text);
void ui_com_status_set_button_state(int32_t button, int32_t state);
void ui_com_ab_set_display_type(int32_t type);
void ui_com_ab_set_input_selected(const char* text, int32_t select_all);
