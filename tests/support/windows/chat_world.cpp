// The chat window's calls down, recorded into the call world's lines (see
// chat_world.h).
#include "tests/support/windows/chat_world.h"

#include <cstdio>
#include <string>

#include "addressbook/ab_settings.h"
#include "app/prefs_file.h"
#include "core/call_window_calls.h"
#include "core/uc_calls.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "session/send_message.h"
#include "session/session_actions.h"
#include "tests/support/app/shell_fake.h"
#include "tests/support/windows/call_world.h"
#include "tests/support/windows/self_view_world.h"
#include "windows/chat_window.h"

// Lets the chat window run without a core, sessions or media glue behind it. Its calls down become
// lines in the call world's list, and the text it asks for is copied from one script that a test
// may change at any time. chat_world_open_window resets the worlds and makes the window; only then
// can chat_world_every_kind fill it with a conversation.
uint8_t g_com_client_init = 1;

namespace {

ChatScript g_script;

// Shares the call world's list, so chat lines and party window lines stay in the order they
// happened, and call_world_reset or calls_clear drops both.
void rec(const std::string& line) { call_world().calls.push_back(line); }

// Skips a null buffer or a size of zero or less, and cuts what does not fit: "Ready" into 4 bytes
// becomes "Rea".
void put(char* out, int32_t size, const std::string& s)
{
    if (out != nullptr && size > 0) snprintf(out, size_t(size), "%s", s.c_str());
}

}  // namespace

ChatScript& chat_script() { return g_script; }
// Resets the answers only; lines already recorded stay.
void chat_world_reset()
{
    g_script = ChatScript{};
    g_com_client_init = 1;
}

bool chat_world_open_window()
{
    gPrefs_fsSpec.clear();
    shell_fake_reset();
    // All resets come before the window is made, so it starts from fresh answers. Lines recorded
    // while it opens are kept, so a test that counts its own calls should clear them first.
    call_world_reset();
    chat_world_reset();
    lav_world_reset();
    // Set after the reset, which would otherwise be free to replace it.
    lav_world.my_name = "me";
    av_UI_ChatWindow_Initialize();
    if (gChatData.window == nullptr) return false;
    av_UI_ChatWindow_SetStatus(0, "", false);
    return true;
}

void chat_world_every_kind(int earlier)
{
    // The tab's number is kept to address a later line to it; the others go to tab 0, the public
    // one.
    const int32_t ann = av_UI_ChatOutputNew("Ann Example", 11, nullptr);
    av_UI_ChatOutputNew("Lab", 12, nullptr);
    // Speakers alternate: with earlier = 3 they are Bea, Cy, Bea. Zero or less adds no lines.
    for (int i = 1; i <= earlier; ++i)
        av_UI_ChatWindow_AddNewReceivedString(0, 0, i % 2 ? "Bea" : "Cy",
                                              ("earlier line " + std::to_string(i) + " of the talk").c_str(), kChatPlain, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Dee", " joined the room", kChatNotice, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Ann Example", "the slides are at http://example.org/slides", kChatPlain, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Bob", "can you send me the notes?", kChatPrivate, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Cy", "call me back on www.example.com later", kChatIncoming, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Cy", "will do", kChatOutgoing, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Lab", "the room opens at nine", kChatStamped, 0);
    av_UI_ChatWindow_AppendMessage(0, "Dee", "Missed call", 0, 0x01);
    av_UI_ChatWindow_AppendMessage(0, "Server", "Message stored for later", 0, 0x00);
    av_UI_ChatWindow_AppendMessage(0, "Ann Example", "{ID=5,F} Ann Example offers: report.pdf (12 KB)", 0, 0x80);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "Bob", nullptr, kChatLost, 0);
    av_UI_ChatWindow_AddNewReceivedString(ann, 0, "Ann Example", "are you there?", kChatStamped, 0);
    av_UI_ChatWindow_HandleActivate(true);
}

int32_t com_send_message(uint32_t node, char* text, int32_t, char* sender, int32_t sender_size, uint32_t*)
{
    // Recorded before the script is asked, so a refused line shows up too. On refusal the sender
    // buffer is left untouched, and the last argument is never filled in.
    rec("com_send_message " + std::to_string(node) + " " + text);
    if (!g_script.core_takes) return 0;
    put(sender, sender_size, g_script.core_sender);
    return 1;
}

int32_t VT_WriteChat(const char* text, uint8_t flag)
{
    // Null text means a flush: it has its own line and answers 0 whatever write_result says.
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
    // The type is written as a character and the other numbers in decimal, so type 70 appears as
    // "F".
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
    // The node is appended so that a test can see which tab was asked about: node 3 gives "Private
    // 3" by default.
    put(out, size, g_script.chat_status + " " + std::to_string(node));
}

void com_select_file_message(T_Uc*) { rec("com_select_file_message"); }
T_Uc* com_message_target() { return nullptr; }
int32_t com_ab_settings_join_alert_get() { return g_script.join_alert; }
void com_ab_settings_join_alert_set(int32_t value)
{
    rec("com_ab_settings_join_alert_set " + std::to_string(value));
    // Stored as well as recorded, so the getter returns the new value afterwards.
    g_script.join_alert = value;
}
