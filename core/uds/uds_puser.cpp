// Provisional accounts (see uds_puser.h). The completion ends its
// transaction at once (dead, not held), so a later request is never merged
// with a finished one; a clock-skew answer queues the request again first,
// while the finished one still carries the try count.
#include "core/uds/uds_puser.h"

#include <cstring>

#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_machine_id.h"
#include "core/com_service.h"
#include "core/com_trans.h"
#include "core/ui_calls.h"
#include "core/uds/uds_client.h"
#include "core/uds/uds_reply.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"

// Sends one request to create an account from g_puser_id and settles its outcome. The caller's
// input sits in three globals that are read when the request is composed, so a retry needs no copy
// of them, and the identity and request type are read again at completion. They must not change
// while a request is pending. Success can make g_puser_id the client's own identity; failure
// leaves g_myID as it was and reports a text.
T_Identity g_puser_id;
uint8_t g_puser_request_type;
uint8_t g_puser_notify;

namespace {

constexpr uint32_t kPuserMaxTries = 2;
constexpr uint32_t kMsg_NoEmailRegistration = 117;

// With this request type a successful reply leaves g_myID unchanged and unsaved.
enum : uint8_t { kPuserKeepIdentity = 2 };

int32_t compose_puser(T_Transaction*, uint8_t* buf, uint8_t* lim)
{
    int32_t n = uds_compose_create_puser(&g_puser_id, g_machineID, g_puser_notify, g_puser_request_type, buf, lim);
    if (n > 0) ttp_os_log("uds_create_puser ready\n");
    return n;
}

int32_t retry_puser(T_Transaction*) { return uds_create_puser_begin(0); }

}  // namespace

int32_t uds_create_puser_begin(int32_t reset)
{
    T_Transaction* tr = uds_op_new(kTr_Request, reset, uds_create_puser_cont, uds_create_puser_complete);
    if (tr == nullptr) return 0;
    return uds_op_queue(tr, kPuserMaxTries);
}

int32_t uds_create_puser_cont(T_Transaction* tr) { return uds_op_cont(tr, false, compose_puser); }

void uds_create_puser_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char text[512] = "";
    const uint8_t* next = nullptr;
    // The text buffer is filled here first, so the cases below that don't write to it keep what
    // this call left.
    int32_t code = uds_op_code(tr, data, length, &next, text, sizeof text);
    ttp_os_log("uds_create_puser_complete return = %d\n", code);
    switch (code) {
    case kCom_Unknown: strncpyn(text, uss(kMsg_NoEmailRegistration), sizeof text); break;
    case kCom_ClockSkew:
        // If uds_op_common returns 0, the skew is reported below like any other failure.
        if (uds_op_common(tr, code, next, uds_reply_end(data, length), "create_puser error = %d\n", retry_puser,
                          text, sizeof text)) {
            tr->state = kTrs_Dead;
            return;
        }
        break;
    case kUdsR_UserExists: ttp_os_log("user already exists!\n"); break;
    case kCom_NoAnswer:
        if (tr->service) strncpyn(text, com_network_error(tr->service), sizeof text);
        break;
    case kCom_Unavailable:
    // Both codes drop the text, so the numbered fallback below is what the user sees.
    case kCom_Cancelled: text[0] = '\0'; break;
    case kUdsR_EmailRefused: ttp_os_log("e-mail exists and is disabled\n"); break;
    default: break;
    }
    // Set before the interface is told, so a request started in response can't merge with this
    // one.
    tr->state = kTrs_Dead;
    // An address that already has an account counts as success; the
    // identity stays.
    if (code != kUdsR_Ok && code != kUdsR_EmailHasAccount) {
        if (text[0] == '\0') snprintfn(text, sizeof text, "error = %d", static_cast<int>(code));
        com_reg_set_status(text);
        com_ui_reg_complete(0, code, text);
        return;
    }
    if (g_puser_request_type != kPuserKeepIdentity) {
        // The whole identity is replaced before the save, which writes from g_myID.
        g_myID = g_puser_id;
        com_client_save_id(&g_myID);
    }
    // The code goes along with the success flag, so the interface can tell a new account from an
    // address that already had one.
    com_ui_reg_complete(1, code, text);
    ttp_os_log("uds_create_puser_complete remember %d domain %s\n", g_puser_id.remember_domain,
               fs8(g_puser_id.domain));
}
