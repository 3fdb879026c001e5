// What happens to a message, offer or call record the presence service
// pushed or the deferred-message file held: the access decision, file and
// audio/video offers, the chat output, the message archive, the alert and
// the party window. A call record comes without text; it is shown as
// "Tried to call" with its count.
#include <cstdio>
#include <cstring>

#include "addressbook/chat_calls.h"
#include "addressbook/uc_db.h"
#include "core/call_window_calls.h"
#include "core/cim/cim_bodies.h"
#include "core/uc_calls.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "session/call_decisions.h"
#include "session/cc_ops.h"
#include "session/later_calls.h"
#include "session/session_actions.h"
#include "session/shell_calls.h"

namespace {

// Message decisions.
enum : int32_t {
    kMsg_Show = 0,
    kMsg_StoreAlert = 1,
    kMsg_StoreOnly = 2,
};

constexpr int32_t kCallWrongCode = 17;   // a call record: the caller gave a wrong calling code
constexpr int32_t kStyleCallRecord = 133;
constexpr int32_t kStyleMessage = 132;
constexpr int32_t kStatusTextMessage = 16;

// The decision a call record was logged with, or this side's for the call.
int32_t call_record_decision(T_Uc* uc, const T_Cmh* cmh)
{
    if (cmh->kind & kCmh_Logged) return cmh->kind & ~kCmh_Logged;
    return com_user_connect_request(uc);
}

int32_t message_decision(T_Uc* uc, const T_Cmh* cmh, bool offer, bool quiet, const char* text, int32_t length,
                         bool* taken)
{
    *taken = false;
    if (offer) {
        if (com_user_ft_xchannel_message_recv(uc, text, length, 0) ||
            com_user_ft_message_recv_av(uc, cmh, text, length)) {
            *taken = true;
            return kMsg_StoreOnly;
        }
        if (uc->file_offer == 2) return kMsg_StoreOnly;
    }
    return quiet ? kMsg_StoreAlert : com_user_message_request(uc);
}

// Opens the contact's party window for messages with the status it had
// (text message when it had none).
void open_for_messages(T_Uc* uc, int32_t status)
{
    uc->cc = CC_com_remote_open(uc, uc->cc, uc->uid.name.name, kCCOpen_Messages,
                                com_stst(uc, status != 0 ? status : kStatusTextMessage));
}

}  // namespace

void com_user_recv_cmh(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t size, int32_t silent, int32_t quiet)
{
    if (uc == nullptr || cmh == nullptr) return;
    if (cmh->server_time > uc->last_contact) {
        uc->last_contact = cmh->server_time;
        uc_db_update_uc(uc);
    }
    const bool record = text == nullptr;
    char tried[64];
    if (record) {
        const int32_t call = call_record_decision(uc, cmh);
        if (call == kCall_Blocked || call == kCallWrongCode) {
            com_ab_log_connect(uc, call);
            return;
        }
        const int count = static_cast<int>(cmh->count > 0x7FFFFFFF ? 0x7FFFFFFF : cmh->count);
        if (count < 2) strncpyn(tried, uss(4), sizeof tried);
        else snprintfn(tried, sizeof tried, uss(3), count);
        text = tried;
        size = sizeof tried;
    }
    const int32_t length = size > 0 ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(size))) : 0;

    if (!silent) {
        uc->connect_result = kAcl_Accept;   // the peer does not block us
        uc->message_result = 0;
    }
    com_uc_acl_update(uc);
    const int32_t status = uc->status;

    bool taken = false;
    const int32_t decision = message_decision(uc, cmh, !record && cmh->kind == kCmh_FileText, quiet != 0, text,
                                              length, &taken);
    if (taken) return;
    uint32_t logged = 0;
    bool stored = false;
    switch (decision) {
    case kMsg_StoreAlert:
        if (!quiet) com_message_alert(uc, 0);
        logged = com_ab_log_message(uc, cmh, text, kMsg_StoreAlert);
        stored = true;
        break;
    case kMsg_StoreOnly:
        com_ab_log_message(uc, cmh, text, kMsg_StoreOnly);
        return;
    default:
        break;
    }
    if (!stored) {
        T_Uc* active = nullptr;
        if (uc->chat_tab <= 0 && !av_UI_ChatOutputAvailable()) {
            ttp_os_log("ChatOutput not available\n");
            com_message_alert(uc, 0);
            logged = com_ab_log_message(uc, cmh, text, kMsg_StoreAlert);
        } else if ((active = uc_db_active_get(uc->did.name, &uc->uid.name)) == nullptr) {
            com_message_alert(uc, 0);
            logged = com_ab_log_message(uc, cmh, text, kMsg_StoreAlert);
        } else if (!av_UI_ChatReady() || com_get_in_background()) {
            uc = active;
            logged = com_ab_log_message(uc, cmh, text, kMsg_StoreAlert);
            com_message_alert(uc, uc->cc == nullptr ? 1 : 0);
            open_for_messages(uc, status);
            if (!av_UI_ChatReady()) com_message_button_up(uc, 0);
        } else {
            uc = active;
            com_message_alert(uc, uc->cc == nullptr ? 1 : 0);
            open_for_messages(uc, status);
            if (uc->cc == nullptr) {
                // No window to show it in: keep it for later.
                logged = com_ab_log_message(uc, cmh, text, kMsg_StoreAlert);
            } else {
                com_message_button_create(uc, 1, 0, 0);
                const uint32_t id = com_ab_log_message(uc, cmh, text, kMsg_Show);
                if (!record) {
                    uint32_t ft_id = 0;
                    const int32_t shown = com_user_ft_message_recv(1, kFtMsg_FromPeer | kFtMsg_Live, uc, id, text,
                                                                   length, cmh->server_time, &ft_id);
                    if (shown == 0 || ft_id != 0) return;
                }
                av_UI_ChatWindow_AppendMessage(uc->chat_tab, uc->uid.name.name, text, cmh->server_time,
                                               record ? kStyleCallRecord : kStyleMessage);
                return;
            }
        }
    }
    if (!silent) com_user_ft_message_recv(0, kFtMsg_FromPeer | kFtMsg_Live, uc, logged, text, length,
                                          cmh->server_time, nullptr);
}
