// Chat lines on their way out. The chat window hands every typed line here
// first: "*open" asks the message target (or every connected contact) to
// open its chat window; in broadcast mode a public line goes to the armed
// place; a line in a place's tab goes to the place directory; a line for
// the message target goes through the presence service. Only a public line
// with nobody targeted is declined, and the window sends it to the
// connected parties over the media channel. Also the status line over the
// chat input, file offers by chat message and clicks on file lines. Main
// thread only.
#include "session/send_message.h"

#include <cstring>

#include "addressbook/pl_model.h"
#include "addressbook/uc_db.h"
#include "core/cds/cds_client.h"
#include "core/cim/cim_bodies.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_state.h"
#include "core/uc_calls.h"
#include "platform/file_dialogs.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "session/action_calls.h"
#include "session/file_transfer_messages.h"
#include "session/session_actions.h"
#include "session/user_statements.h"

uint8_t g_chat_broadcast = 0;

namespace {

// Message-table texts.
constexpr uint32_t kMsgNoOneListening = 16;
constexpr uint32_t kMsgReadyAll = 17;
constexpr uint32_t kMsgReadyTo = 18;
constexpr uint32_t kMsgChannel = 19;
constexpr uint32_t kMsgBroadcastSender = 20;
constexpr uint32_t kMsgSendFailed = 21;
constexpr uint32_t kMsgOpenChatPending = 266;
constexpr uint32_t kMsgNotConnected = 267;

constexpr int32_t kPlaceTitleMax = 64;
constexpr int32_t kSelectPathMax = 300;
constexpr int32_t kClickTextMax = 256;

void set_sender(char* sender, int32_t size, const char* text)
{
    if (sender != nullptr && size > 0) strncpyn(sender, text, size);
}

bool file_offers_served() { return g_cim_state.server_version >= kServerFileOffers; }

// A chat line's sender is this user when it is the own name, or the own
// user address ("name.pin") that the lines of our own file offers carry.
bool own_sender(const char* who)
{
    if (com_strcasecmp(who, com_get_my_name()) == 0) return true;
    char address[24];
    for (const T_UName& name : g_myID.names) {
        if (name.name[0] == '\0') continue;
        com_string_from_uname(address, &name);
        if (com_strcasecmp(who, address) == 0) return true;
    }
    return false;
}

}  // namespace

void com_set_broadcast_chat_mode(int32_t mode)
{
    g_chat_broadcast = mode ? 1 : 0;
    av_UI_ChatOutputSet(0);
}

void com_get_chat_status(int32_t to_all, uint32_t place_node, char* out, int32_t size)
{
    if (out == nullptr || size <= 0) return;
    if (to_all) {
        strncpyn(out, uss(kMsgReadyAll), size);
        return;
    }
    if (place_node != 0) {
        char title[kPlaceTitleMax];
        int32_t with_subtitle = 1;
        com_pl_join_title_find(place_node, &with_subtitle, title, sizeof title);
        strncpyn(out, uss(kMsgReadyTo), size);
        strncatn(out, title[0] ? title : uss(kMsgChannel), size);
        return;
    }
    if (T_Uc* target = com_message_target()) {
        strncpyn(out, uss(kMsgReadyTo), size);
        strncatn(out, target->uid.name.name, size);
        return;
    }
    strncpyn(out, uss(kMsgNoOneListening), size);
}

int32_t com_send_message(uint32_t place_node, char* text, int32_t text_size, char* sender, int32_t sender_size,
                         uint32_t* message_id)
{
    if (message_id != nullptr) *message_id = 0;
    if (text == nullptr || text_size <= 0) return 1;
    com_reset_services();
    T_Uc* target = com_message_target();

    if (com_strcasecmp(text, "*open") == 0) {
        set_sender(sender, sender_size, com_get_my_name());
        if (target != nullptr && target->st != kUcst_Connected) {
            snprintfn(text, text_size, uss(kMsgNotConnected), target->uid.name.name);
            return 1;
        }
        strncpyn(text, uss(kMsgOpenChatPending), text_size);
        com_user_remote_open_chat(target);
        return 1;
    }
    if (g_chat_broadcast) {
        set_sender(sender, sender_size, uss(kMsgBroadcastSender));
        com_pl_broadcast(text);
        return 1;
    }
    set_sender(sender, sender_size, com_get_my_name());
    if (place_node != 0) {
        if (!cds_node_msg_begin(place_node, text)) set_sender(sender, sender_size, uss(kMsgSendFailed));
        return 1;
    }
    if (target == nullptr) return 0;
    if (!cim_message_user_begin(target, kCmh_Text, text, nullptr, message_id)) {
        set_sender(sender, sender_size, uss(kMsgSendFailed));
        ttp_os_log("cim_message_user_begin fails\n");
    }
    return 1;
}

bool com_send_file_message(T_Uc* uc, const char* path)
{
    if (!file_offers_served() || path == nullptr || path[0] == '\0') return false;
    if (uc != nullptr) return com_user_ft_message_uc(uc, 'F', path) != 0;
    bool offered = false;
    int32_t index = 0;
    while (T_Uc* each = uc_db_active_next(&index))
        if (each->st == kUcst_Connected && com_user_ft_message_uc(each, 'F', path) != 0) offered = true;
    return offered;
}

void sm_select_file_message(T_Uc* uc)
{
    if (!file_offers_served()) return;
    char path[kSelectPathMax + 1];
    if (!ui_com_select_read_path("*", path, sizeof path, 0)) return;
    com_send_file_message(uc, path);
}

// Weak so that the session tests' recording fake can take its place for
// the contact menu's tests; sm_select_file_message is what it forwards to.
__attribute__((weak)) void com_select_file_message(T_Uc* uc) { sm_select_file_message(uc); }

void com_chat_click_file(const char* sender, uint32_t id, uint8_t type, int32_t options, const char* text,
                         int32_t size)
{
    const char* who = sender ? sender : "";
    ttp_os_log("com_chat_click_file %u options %d uname %s\n", id, options, fs8(who));
    if (text == nullptr || size <= 0) return;
    // The window's line need not end within its size.
    char line[kClickTextMax];
    const int32_t n = size < kClickTextMax ? size : kClickTextMax;
    strncpyn(line, text, n);
    com_user_ft_message_click(com_message_target(), id, type, line, !own_sender(who), options != 0);
}

void com_get_default_domain(char* out, int32_t size)
{
    if (out != nullptr && size > 0) strncpyn(out, g_com_domain_default, size);
}

const char* com_get_my_name()
{
    if (g_myID.flags & kIdFlagGuest) return g_myID.logon_name.name;
    return g_myID.names[g_myID.name_index < kIdNames ? g_myID.name_index : 0].name;
}
