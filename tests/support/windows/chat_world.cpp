// The chat window's calls down, recorded into the call world's lines (see
// chat_world.h).
#include "tests/support/windows/chat_world.h"

#include <cstdio>
#include <string>

#include "addressbook/ab_settings.h"
#include "core/uc_calls.h"
#include "media/media_state.h"
#include "session/send_message.h"
#include "session/session_actions.h"
#include "tests/support/windows/call_world.h"

uint8_t g_com_client_init = 1;

namespace {

ChatScript g_script;

void rec(const std::string& line) { call_world().calls.push_back(line); }

void put(char* out, int32_t size, const std::string& s)
{
    if (out != nullptr && size > 0) snprintf(out, size_t(size), "%s", s.c_str());
}

}  // namespace

ChatScript& chat_script() { return g_script; }
void chat_world_reset()
{
    g_script = ChatScript{};
    g_com_client_init = 1;
}

int32_t com_send_message(uint32_t node, char* text, int32_t, char* sender, int32_t sender_size, uint32_t*)
{
    rec("com_send_message " + std::to_string(node) + " " + text);
    if (!g_script.core_takes) return 0;
    put(sender, sender_size, g_script.core_sender);
    return 1;
}

int32_t VT_WriteChat(const char* text, uint8_t flag)
{
    if (text == nullptr) {
        rec("VT_WriteChat flush");
        return 0;
    }
    rec(std::string("VT_WriteChat ") + text + " " + std::to_string(flag));
    return g_script.write_result;
}

void VT_Chat_SetStatus(int32_t redraw) { rec("VT_Chat_SetStatus " + std::to_string(redraw)); }

int32_t VT_Chat_GetPublicStatus(char* buffer, int32_t size)
{
    rec("VT_Chat_GetPublicStatus");
    put(buffer, size, g_script.public_status);
    return 0;
}

void com_chat_click_file(const char* sender, uint32_t id, uint8_t type, int32_t options, const char* text,
                         int32_t size)
{
    rec(std::string("com_chat_click_file ") + sender + " " + std::to_string(id) + " " + char(type) + " " +
        std::to_string(options) + " " + text + " " + std::to_string(size));
}

void com_chat_click_button(int32_t tab) { rec("com_chat_click_button " + std::to_string(tab)); }

void com_chat_public_status(char* status, int32_t status_size, char* title, int32_t title_size)
{
    put(status, status_size, g_script.public_status);
    put(title, title_size, g_script.public_title);
}

void com_chat_date(uint32_t, char* out, int32_t size) { put(out, size, g_script.date); }

void com_get_chat_status(int32_t, uint32_t node, char* out, int32_t size)
{
    put(out, size, g_script.chat_status + " " + std::to_string(node));
}

void com_select_file_message(T_Uc*) { rec("com_select_file_message"); }
T_Uc* com_message_target() { return nullptr; }
int32_t com_ab_settings_join_alert_get() { return g_script.join_alert; }
void com_ab_settings_join_alert_set(int32_t value)
{
    rec("com_ab_settings_join_alert_set " + std::to_string(value));
    g_script.join_alert = value;
}
