// The file-transfer options dialog (see file_transfer_options.h). The
// dialog lets a sent item's choice change only while "allowed" is 0 or 1;
// a received item's choices 1 and 0 only while it is 0 and choice 2 only
// while it is 1.
#include "session/file_transfer_options.h"

#include <cstdio>
#include <cstring>

#include "core/uc_calls.h"
#include "platform/calendar.h"
#include "platform/file_path.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/url_launch.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"
#include "session/file_transfer_state.h"

// Turns a transfer item's status into a filled-in dialog record, and the answered record back into
// changes. Opening fills the shared g_fto and hands its address to the dialog. On OK the contact
// is looked up again by the domain and name in the record, its receive mode is stored, and the
// choice goes to the sent state or the receive log. Both paths compare the choice with the status
// stored now, not the one seen at opening, so an answer that changes nothing adds no chat line.
T_Fto g_fto;

// The message holding the address of the file-transfer help page.
constexpr uint32_t kFtHelpPage = 203;

namespace {

// What the dialog starts with for a status: the message number of the explanation, the preselected
// choice and the value that locks or frees the choices.
struct Initial {
    uint32_t text;
    uint8_t choice, allowed;
};

Initial received_initial(uint8_t status)
{
    switch (status) {
    case kRl_Complete: return {192, 1, 1};
    case kRl_SenderCancel: return {191, 0, 2};
    case kRl_Requested: return {189, 1, 0};
    default: return {190, 0, 0};
    }
}

Initial sent_initial(uint8_t status)
{
    switch (status) {
    case kSent_Available: return {193, 1, 1};
    // Choice 3 matches no branch in apply_sent, so OK leaves a completed item's status as it is.
    case kSent_Complete:
    case kSent_Received: return {196, 3, 2};
    case kSent_Paused: return {194, 0, 0};
    default: return {195, 2, 3};
    }
}

// 64 is the size of the label arrays in T_Fto; a longer text is cut to fit. The message is the
// format, so it may use only the one string argument.
void label(char* out, uint32_t text, const char* arg) { snprintf(out, 64, uss(text), arg); }

// Stops a running send of the item to uc with a final cancel segment.
void stop_send(T_Uc* uc, uint32_t id)
{
    if (T_Ft* ft = com_user_ft_find(*ft_queue(uc, kFtQSend), id)) com_user_ft_cancel_send_ft(uc, ft, true);
}

void apply_sent(T_Uc* uc, const T_Fto* f)
{
    uint8_t status = com_user_sent_state_get_status(uc, f->id);
    uint8_t next = status;
    if (f->sent_choice == 1 && status == kSent_Paused) next = kSent_Available;
    if (f->sent_choice == 2 && status != kSent_Canceled) next = kSent_Canceled;
    if (f->sent_choice == 0 && status != kSent_Paused) next = kSent_Paused;
    if (next == status) return;
    com_user_sent_state_set_status(uc, f->id, next);
    // Pausing and canceling both end a running send; a resumed item has none to end.
    if (next != kSent_Available) stop_send(uc, f->id);
    ft_chat_line(uc, f->id, f->type, f->name, f->kb, next, false);
}

void apply_received(T_Uc* uc, const T_Fto* f)
{
    T_RlEntry e{};
    int32_t at = com_user_recv_log_find(f->type, &uc->uid.name, uc->did.name, f->id, &e);
    uint8_t shown = 0;
    // A negative index means no log entry: choice 1 then asks for the item, other choices do
    // nothing.
    bool request = at < 0 && f->received_choice == 1;
    if (at >= 0 && e.status == kRl_Complete && f->received_choice != 0) {
        if (f->received_choice == 2) {
            char path[kFtPath];
            if (com_user_recv_log_fpath(&e, path)) db_os_file_delete_dir(path);
            shown = kRl_Offered;
        }
        request = f->received_choice == 1;
        // Id 0 retires the entry, since load_rl skips it and a lookup by the old id no longer
        // finds it. Receiving again does this before the new entry with the same id is added
        // below.
        e.id = 0;
        com_user_recv_log_update(f->type, at, &e);
    } else if (at >= 0 && e.status == kRl_Requested && f->received_choice != 1) {
        e.id = 0;
        com_user_recv_log_update(f->type, at, &e);
        com_user_ft_cancel_recv_id(uc, f->id);
        shown = kRl_Offered;
    }
    if (request) {
        T_RlEntry n{};
        n.id = f->id;
        n.status = kRl_Requested;
        n.type = f->type;
        n.time = com_local_time();
        n.user = uc->uid.name;
        strncpyn(n.domain, uc->did.name, sizeof n.domain);
        strncpyn(n.name, f->name, sizeof n.name);
        n.kb = f->kb;
        com_user_recv_log_add(&n);
        // Keeps a second record for the same id off the connect queue. load_rl accepts the entry
        // only with a nonzero id and status Requested.
        if (!com_user_ft_find(g_ftm.connect_queue, f->id)) com_user_ft_load_rl(&n);
        // For a contact already connected, true moves the queued records to its request queue at
        // once, so the item must be queued before this call. Otherwise it stays on the connect
        // queue.
        com_user_ft_connect(uc, true);
        shown = kRl_Requested;
    }
    if (shown) ft_chat_line(uc, f->id, f->type, f->name, f->kb, shown, true);
}

}  // namespace

void com_user_fto_open(T_Uc* uc, bool sent, uint8_t status, const char* name, uint32_t id, uint32_t kb, uint8_t type)
{
    // Clearing first leaves the choice for the other direction at 0 and drops the previous item's
    // values.
    g_fto = T_Fto{};
    g_fto.contact = uc->uid.name;
    strncpyn(g_fto.domain, uc->did.name, sizeof g_fto.domain);
    g_fto.id = id;
    strncpyn(g_fto.name, name, sizeof g_fto.name);
    g_fto.kb = kb;
    g_fto.type = type;
    g_fto.sent = sent;
    strncpyn(g_fto.title, uss(176), sizeof g_fto.title);
    Initial in = sent ? sent_initial(status) : received_initial(status);
    strncpyn(g_fto.explanation, uss(in.text), sizeof g_fto.explanation);
    g_fto.allowed = in.allowed;
    (sent ? g_fto.sent_choice : g_fto.received_choice) = in.choice;
    label(g_fto.choice1, sent ? 180 : 177, g_fto.name);
    label(g_fto.choice0, sent ? 181 : 178, g_fto.name);
    label(g_fto.choice2, sent ? 182 : 179, g_fto.name);
    label(g_fto.mode1, 183, uc->uid.name.name);
    label(g_fto.mode0, 184, uc->uid.name.name);
    label(g_fto.mode2, 185, uc->uid.name.name);
    strncpyn(g_fto.ok, uss(187), sizeof g_fto.ok);
    strncpyn(g_fto.help, uss(188), sizeof g_fto.help);
    strncpyn(g_fto.cancel, uss(186), sizeof g_fto.cancel);
    g_fto.receive_mode = uc->file_offer == 1 || uc->file_offer == 2 ? uc->file_offer : 0;
    ui_com_fto_open_dialog(&g_fto);
}

void com_ui_fto_complete(const T_Fto* f)
{
    T_Uc* uc = uc_db_name_select(f->domain, &f->contact);
    if (!uc) return;
    uc->file_offer = f->receive_mode == 1 || f->receive_mode == 2 ? f->receive_mode : 0;
    if (f->sent) apply_sent(uc, f);
    else apply_received(uc, f);
    // Pairs with uc_db_name_select, so it comes after the last use of uc.
    uc_db_return_uc(uc);
}

void com_ui_fto_help() { com_open_url(uss(kFtHelpPage)); }
