// The address book's controller: what the window draws for each entry,
// clicks on entries and buttons, the call and message log, the unread
// marks, the call, message and online modes, and texts shown in place of
// the list. Main thread only.
#pragma once
#include <cstdint>

#include "addressbook/ab_model.h"

// Entry types (the window maps each to an icon).
enum : uint8_t {
    kAbt_Control = 0, kAbt_None = 1, kAbt_Picture = 2, kAbt_Contact = 3, kAbt_Folder = 4, kAbt_Blocked = 5,
    kAbt_Trash = 6, kAbt_Sent = 7, kAbt_Received = 8, kAbt_Special = 29, kAbt_SentOffer = 30,
    kAbt_ReceivedOffer = 31,
};
// Window buttons.
enum : int32_t {
    kAbb_People = 1, kAbb_Places = 2, kAbb_Messages = 3, kAbb_Up = 4, kAbb_Help = 5, kAbb_CallMode = 6,
    kAbb_MessageMode = 7, kAbb_Online = 8,
};
inline constexpr uint16_t kAbUnreadMax = 0xFFFF;

void com_ab_click_entry(T_TreeNd* nd, int32_t dbl, int32_t modifier, int32_t column);
const char* com_ab_column_text(int32_t column, T_TreeNd* nd, uint8_t* cut_at_start);
// The parts of com_date_string_ampm that the People and Log pages' dates
// show (a time and a date with its year).
constexpr int32_t kAbDateColumnParts = 29;
uint8_t com_ab_type(T_TreeNd* nd);
int32_t com_ab_display_type(T_TreeNd* folder);
int32_t com_ab_highlight_item(T_TreeNd* nd);
int32_t com_ab_nd_online(T_TreeNd* nd);
void com_ab_click_button(int32_t number);
void com_ab_dbl_click_button(int32_t number);
int32_t com_ab_text_edit_complete(int32_t modified);
int32_t com_ab_update_unread(const T_Uc* uc, T_TreeNd* nd);
void com_ab_update_unread_display(T_Uc* uc);
int32_t com_ab_accept_no_pin_get();
void com_ab_accept_no_pin_set(int32_t value);
int32_t com_ab_show_pin_get();
void com_ab_show_pin_set(int32_t value);
void com_ab_cmm_set(uint8_t packed);
void com_ab_cm_set(int32_t mode, int32_t unused);
void com_ab_parent_update(T_TreeNd* folder);
void com_ab_room_left(T_TreeNd* place);
void com_ab_set_current_place(T_TreeNd* place);
T_TreeNd* com_ab_get_calls_blocked();
T_TreeNd* com_ab_get_calls_bad_pin();
