// Password changes and the guest password (see uds_pass.h). Both ride
// behind the authenticator of the held ticket-granting ticket on a request
// that closes the connection after its reply. After an account-password
// change the old client keys open nothing the server will issue again, so
// the UDS ticket is dropped and the record saved under the new keys, and a
// logged-on user gets a fresh presence ticket through a fresh TGT.
#include "core/uds/uds_pass.h"

#include <cstring>

#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "core/tkt_sections.h"
#include "core/ui_calls.h"
#include "core/uds/uds_client.h"
#include "core/uds/uds_reply.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"

// Both operations here run in three steps: a begin function makes and queues a transaction, its
// cont function hands uds_op_cont a composer, and its complete function reads the reply code and
// tells the interface the outcome. The pending password and its guest flag stay in two globals,
// read when the change is composed, at a retry and again at completion. They must therefore hold
// the same values from the begin call until the completion ends, or the client would adopt a
// password other than the one it sent.
char g_new_pass[kNewPassMax + 1];
uint8_t g_new_pass_is_guest;

namespace {

constexpr int32_t kPassIdentityMax = 64;   // characters the identity keeps

enum : uint32_t {
    kMsg_ChangeFailed = 48,
    kMsg_PassChanged = 49,
    kMsg_GuestChanged = 129,
    kMsg_GuestRemoved = 130,
    kMsg_GuestUnavailable = 146,
};

constexpr int32_t kCode_NotOffered = 52;   // the server offers no such change

int32_t compose_change(T_Transaction* tr, uint8_t* buf, uint8_t* lim)
{
    return uds_compose_change_pass(tr->service, g_new_pass_is_guest, g_new_pass, g_myID.domain, buf, lim);
}

int32_t compose_gpass(T_Transaction* tr, uint8_t* buf, uint8_t* lim)
{
    return uds_compose_get_gpass(tr->service, buf, lim);
}

// The retries need nothing from the finished transaction: a new one composes from the same globals
// and the UDS record.
int32_t retry_change(T_Transaction*) { return uds_change_pass_begin(0); }
int32_t retry_gpass(T_Transaction*) { return uds_get_gpass_begin(0); }

// The new keys are the account's from now on.
void rekey_after_change()
{
    strncpyn(g_myID.password, g_new_pass, kPassIdentityMax + 1);
    com_ui_reg_complete(1, 0, nullptr);
    // The keys come from the same text and domain that compose_change used. This must precede the
    // saves below, which write the records under g_client_key.
    tkt_set_keys(g_new_pass, g_myID.domain, g_client_key, g_client_key_part);
    if (g_uds != nullptr) {
        // Cleared before the save, so that the stored record doesn't claim a held ticket either.
        g_uds->ticket.held = 0;
        com_save_service(g_client_svc_dbh, g_uds, g_client_key);
    }
    if (!com_logged_in()) return;
    // Either record may be absent; one that exists loses its ticket in the same way as the UDS
    // record.
    for (T_Service* sv : {g_hcim, g_hcds}) {
        if (sv == nullptr) continue;
        sv->ticket.held = 0;
        com_save_service(g_client_svc_dbh, sv, g_client_key);
    }
    uds_get_CIM_ticket_begin(1);
}

}  // namespace

int32_t uds_change_pass_begin(int32_t reset)
{
    ttp_os_log("uds_change_pass_begin guest %d\n", g_new_pass_is_guest);
    // An empty guest password passes, because it asks for guest logons to be removed; an empty
    // account password queues nothing.
    if (!g_new_pass_is_guest && g_new_pass[0] == '\0') return 0;
    T_Transaction* tr = uds_op_new(kTr_RequestDisconnect, reset, uds_change_pass_cont, uds_change_pass_complete);
    if (tr == nullptr) return 0;
    return uds_op_queue(tr, kUdsMaxTries);
}

int32_t uds_change_pass_cont(T_Transaction* tr) { return uds_op_cont(tr, true, compose_change); }

void uds_change_pass_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char status[256];
    // The failure text is set first, so code 52, which skips uds_op_common, still has something to
    // show.
    strncpyn(status, uss(kMsg_ChangeFailed), sizeof status);
    const uint8_t* next = nullptr;
    int32_t code = uds_op_code(tr, data, length, &next, nullptr, 0);
    ttp_os_log("uds_change_pass_complete return = %d\n", code);
    if (code == 0) {
        // Guest flag 0 gives message 49; flag 1 with "abc" gives 129, and flag 1 with an empty
        // text gives 130.
        uint32_t msg = !g_new_pass_is_guest ? kMsg_PassChanged : g_new_pass[0] ? kMsg_GuestChanged : kMsg_GuestRemoved;
        strncpyn(status, uss(msg), sizeof status);
    } else if (code != kCode_NotOffered) {
        // A non-zero result leaves here with no report to the dialog and the keys untouched.
        if (uds_op_common(tr, code, next, uds_reply_end(data, length), "change_pass error = %d, get new TGT\n",
                          retry_change, status, sizeof status))
            return;
    }
    if (status[0] != '\0') com_reg_set_status(status);
    if (code != 0) {
        com_ui_reg_complete(0, code, nullptr);
        return;
    }
    if (g_new_pass_is_guest) {
        com_ui_reg_complete(1, 0, nullptr);
        char guest[kUdsGuestPassMax + 1];
        // A guest password of 20 characters was sent as its first 15, so the invite dialog gets
        // those same 15.
        strncpyn(guest, g_new_pass, sizeof guest);   // what the request carried
        com_set_invite_pass(guest, nullptr);
        sec_wipe(guest, sizeof guest);
        return;
    }
    rekey_after_change();
}

int32_t uds_get_gpass_begin(int32_t reset)
{
    ttp_os_log("uds_get_gpass_begin\n");
    T_Transaction* tr = uds_op_new(kTr_RequestDisconnect, reset, uds_get_gpass_cont, uds_get_gpass_complete);
    if (tr == nullptr) return 0;
    return uds_op_queue(tr, kUdsMaxTries);
}

int32_t uds_get_gpass_cont(T_Transaction* tr) { return uds_op_cont(tr, true, compose_gpass); }

void uds_get_gpass_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    // Stays empty unless a reply is unpacked, so a reported failure hands the invite dialog no
    // password.
    char pass[kUdsGuestPassMax + 1] = "";
    SecWipe wipe_pass(pass);
    char status[256] = "";
    const uint8_t* next = nullptr;
    const uint8_t* end = uds_reply_end(data, length);
    int32_t code = uds_op_code(tr, data, length, &next, nullptr, 0);
    ttp_os_log("uds_get_gpass_complete return = %d\n", code);
    if (code == 0) {
        T_ComSt st;
        const uint8_t* body = uds_reply_st(next, end, &st);
        // The statement must be of the expected type and carry at least 16 bytes, and the record
        // must still be there to supply the session key; otherwise the password stays empty with
        // no status text.
        if (body != nullptr && st.type == kUds_GetGuestPass && st.length >= 16 && tr->service != nullptr)
            uds_clt_unpack_gpass(body, st.length, pass, tr->service->session_key);
    } else if (code == kCode_NotOffered) {
        strncpyn(status, uss(kMsg_GuestUnavailable), sizeof status);
    } else if (uds_op_common(tr, code, next, end, "get_gpass error = %d, get new TGT\n", retry_gpass, status,
                             sizeof status)) {
        return;
    }
    com_set_invite_pass(pass, status);
}
