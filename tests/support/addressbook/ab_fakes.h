// Recording fakes of the address book's neighbours above it: the window
// (addressbook/window_calls.h), the peer sessions (addressbook/
// session_calls.h) and the chat window (addressbook/chat_calls.h). Each
// call is recorded in core_fake::calls like the core's own fakes; the
// answers come from the settings below, which ab_fake::reset restores.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct T_Pled;

namespace ab_fake {

extern int32_t top_idx;             // ui_com_ab_get_top_idx
extern std::string input;           // the last text ui_com_ab_set_input gave the input line
extern std::string up_title;        // the last title of the up button
extern std::vector<std::string> rows;   // the last listed page: each entry's name column
extern std::string open_path;       // ui_com_open_file_dlg: "" cancels
extern std::string save_path;       // ui_com_save_file_dlg: "" cancels
extern int32_t owner;               // com_uc_owner
extern bool pin_valid;              // com_user_pin_valid
extern uint32_t avp_ft_id;          // com_user_ft_avp_ft_id
extern int32_t save_offered;        // com_uc_get_save_title

extern std::string panel_text;     // ui_com_ab_get_text: "" when the panel has no text
extern T_Pled* pled;                // the record the last place dialog opened on

void reset();

}  // namespace ab_fake
