// Each contact's private chat tab in the chat window, the message button
// that makes it the message target, message alerts, and the chat window's
// public status line and date texts. Main thread only. The chat window has
// seven private tabs; a contact keeps its tab (T_Uc::chat_tab, 0 none)
// until the least recently used one is evicted for a newcomer or the
// contact is released. One contact at most is the message target, and only
// its message button is down.
#include <cstring>

#include "addressbook/ma_archive.h"
#include "addressbook/uc_db.h"
#include "core/call_window_calls.h"
#include "core/com_service.h"
#include "core/uc_calls.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "session/action_calls.h"
#include "session/cc_ops.h"
#include "session/contact_menu.h"
#include "session/session_actions.h"

namespace {

T_Uc* g_uc_message_target = nullptr;

// Archived messages shown in a tab when it opens.
constexpr int32_t kChatLoad = 16;

// Seconds between two alerts for messages from one contact: while the chat
// window is away or the application in the background, from the message
// target, and from anyone else.
constexpr uint32_t kQuietAway = 5;
constexpr uint32_t kQuietTarget = 300;
constexpr uint32_t kQuietOther = 60;

// com_date_string_ampm parts.
constexpr int32_t kDateTime = 1, kDateDay = 4, kDateMonth = 8, kDateYear = 0x10;

T_Uc* tab_owner(int32_t tab)
{
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index))
        if (uc->chat_tab == tab) return uc;
    return nullptr;
}

// The current target's message button goes up and tab becomes current.
void select_other_tab(int32_t tab)
{
    if (g_uc_message_target != nullptr) com_message_button_up(g_uc_message_target, 0);
    av_UI_ChatOutputSet(tab);
}

bool not_logged_on_or_inert(T_Uc* uc)
{
    if (uc == nullptr || com_null_user(uc)) return true;
    if (g_hcim == nullptr) {
        com_ui_logon_menu_do();
        return true;
    }
    return false;
}

}  // namespace

T_Uc* com_message_target() { return g_uc_message_target; }

bool com_message_button_create(T_Uc* uc, int32_t activate, int32_t press_button, int32_t evict)
{
    if (uc == nullptr) return false;
    if (uc->chat_tab > 0) {
        if (press_button) com_message_button_down(uc);
        if (activate) com_ma_load_uc_unread(uc);
        return true;
    }
    int32_t tab = av_UI_ChatOutputNew(uc->uid.name.name, 0, nullptr);
    if (tab <= 0 && evict) {
        com_message_button_delete_oldest();
        tab = av_UI_ChatOutputNew(uc->uid.name.name, 0, nullptr);
    }
    if (tab <= 0) return false;
    uc->chat_tab = static_cast<int8_t>(tab);
    if (press_button) com_message_button_down(uc);
    uc->chat_time = com_local_time();
    if (!activate) return true;
    com_ma_load_uc_chat(uc, nullptr, kChatLoad, 0);
    com_ma_load_uc_unread(uc);
    return true;
}

void com_message_button_delete_oldest()
{
    T_Uc* oldest = nullptr;
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index)) {
        if (uc->chat_tab <= 0) continue;
        if (oldest == nullptr || static_cast<int32_t>(uc->chat_time - oldest->chat_time) < 0) oldest = uc;
    }
    if (oldest == nullptr) return;
    av_UI_ChatOutputDelete(oldest->chat_tab);
    oldest->chat_tab = 0;
}

void com_message_button_down(T_Uc* uc)
{
    if (uc == nullptr) return;
    uc->buttons[kButtonMessage] = kButton_Down;
    if (g_uc_message_target != uc) {
        if (g_uc_message_target != nullptr) com_message_button_up(g_uc_message_target, 0);
        g_uc_message_target = uc;
    }
    av_UI_ChatOutputSet(uc->chat_tab);
    uc->chat_time = com_local_time();
    CC_com_adjust_buttons(uc->cc);
}

void com_message_button_up(T_Uc* uc, int32_t unset)
{
    if (uc == nullptr || uc != g_uc_message_target) return;
    g_uc_message_target = nullptr;
    if (uc->buttons[kButtonMessage] == kButton_Down) {
        uc->buttons[kButtonMessage] = kButton_Up;
        CC_com_adjust_buttons(uc->cc);
    }
    if (unset) av_UI_ChatOutputUnset(uc->chat_tab);
}

void com_message_button_hit(T_Uc* uc)
{
    if (not_logged_on_or_inert(uc)) return;
    com_uc_press_status(uc);
    uc->buttons[kButtonMessage] = static_cast<uint8_t>(com_toggle_button(uc->buttons[kButtonMessage]));
    if (uc->buttons[kButtonMessage] == kButton_Up) {
        com_message_button_up(uc, 1);
        CC_com_adjust_buttons(uc->cc);
        return;
    }
    if (uc->buttons[kButtonMessage] != kButton_Down) return;
    com_uc_get_acl(uc);
    if (uc->buttons[kButtonMessage] == kButton_Down) com_message_button_create(uc, 1, 1, 1);
}

void com_message_node_button_down(int32_t tab) { select_other_tab(tab); }

void com_chat_click_button(int32_t tab)
{
    if (tab <= 0) {
        select_other_tab(0);
        return;
    }
    if (T_Uc* uc = tab_owner(tab)) {
        com_message_button_hit(uc);
        return;
    }
    select_other_tab(tab);
}

void com_message_alert(T_Uc* uc, int32_t force)
{
    if (uc == nullptr) return;
    uint32_t now = com_local_time();
    uint32_t lag = now - uc->alert_time;
    bool current = uc == g_uc_message_target;
    ttp_os_log("com_message_alert lag %d current %d\n", static_cast<int32_t>(lag), current ? 1 : 0);
    if (!force) {
        uint32_t quiet = kQuietOther;
        if (!av_UI_ChatReady() || com_get_in_background()) quiet = kQuietAway;
        else if (current) quiet = kQuietTarget;
        if (lag < quiet) {
            uc->alert_time = now;
            return;
        }
    }
    uc->alert_time = now;
    CC_com_sound_message();
    CC_com_alert_user(uc->cc);
    uc_db_update_uc(uc);
}

bool com_room_title(int32_t kind, char* out, int32_t size) { return com_pl_join_title_room(kind != 0, out, size); }

void com_chat_public_status(char* status, int32_t status_size, char* title, int32_t title_size)
{
    strncpyn(title, uss(14), title_size);
    char room[257] = "";
    bool in_room = com_room_title(1, room, sizeof room) && room[0] != '\0';
    char list[512] = "";
    com_user_connect_list(list, sizeof list);
    const char* others = list[0] == ',' && list[1] == ' ' ? list + 2 : list;
    if (in_room) snprintfn(status, status_size, "%s%s%s", uss(15), room, list);
    else if (others[0] != '\0') snprintfn(status, status_size, "%s%s", uss(15), others);
    else strncpyn(status, uss(16), status_size);
}

void com_chat_date(uint32_t time, char* out, int32_t size)
{
    uint32_t now = com_local_time();
    if (time == 0) time = now;
    int32_t day, month, year, today_day, today_month, today_year;
    com_date_hdmy(time, nullptr, &day, &month, &year);
    com_date_hdmy(now, nullptr, &today_day, &today_month, &today_year);
    int32_t parts = kDateTime;
    if (year != today_year) parts |= kDateMonth | kDateDay | kDateYear;
    else if (month != today_month || day != today_day) parts |= kDateMonth | kDateDay;
    com_date_string_ampm(out, size, time, parts);
}
