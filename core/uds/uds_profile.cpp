// Profile pages (see uds_profile.h). The page kind is the transaction's
// user data, so the queue merges two requests of one kind; the other
// user's name is kept in the transaction's payload area, outside the
// request's identity, and a retry copies it from the transaction it
// replaces. The reply's address comes sealed under the session key; one
// that fails its checksum is dropped and the empty address is what opens.
#include "core/uds/uds_profile.h"

#include <cstring>

#include "core/com_service.h"
#include "core/com_trans.h"
#include "core/uds/uds_client.h"
#include "core/uds/uds_reply.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/url_launch.h"

namespace {

constexpr uint32_t kProfileAccess = 0x40;   // user flags of the UDS ticket
constexpr uint32_t kMsg_HomePage = 107;
constexpr int32_t kUrlMax = 512;

uint8_t page_kind(const T_Transaction* tr)
{
    return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(tr->user_data));
}

// The kept text: the payload holds it NUL-terminated (payload_length
// counts the NUL); none for other kinds.
const char* kept_text(const T_Transaction* tr)
{
    return tr->payload_length > 0 ? reinterpret_cast<const char*>(tr->payload) : nullptr;
}

int32_t compose_page(T_Transaction* tr, uint8_t* buf, uint8_t* lim)
{
    uint8_t kind = page_kind(tr);
    return uds_compose_get_acc_url(tr->service, kind, kind == kUdsPage_Other ? kept_text(tr) : nullptr, buf, lim);
}

int32_t retry_page(T_Transaction* prev) { return uds_get_acc_url_begin(page_kind(prev), nullptr, 0, prev); }

}  // namespace

int32_t uds_get_acc_url_begin(uint8_t kind, const char* text, int32_t reset, T_Transaction* previous)
{
    if (g_uds == nullptr || g_uds->state == kSv_Unavailable) return 0;
    if ((kind == kUdsPage_Own || kind == kUdsPage_Other) && !(g_uds->ticket.user.flags & kProfileAccess)) {
        ttp_os_log("uds_get_acc_url_begin no profile access\n");
        return 0;
    }
    T_Transaction* tr = uds_op_new(kTr_RequestDisconnect, reset, uds_get_acc_url_cont, uds_get_acc_url_complete);
    if (tr == nullptr) return 0;
    tr->user_data = reinterpret_cast<void*>(static_cast<uintptr_t>(kind));
    if (kind == kUdsPage_Other) {
        const char* from = previous != nullptr ? kept_text(previous) : text;
        char* kept = reinterpret_cast<char*>(tr->payload);
        strncpyn(kept, from ? from : "", kUdsPageTextMax + 1);
        tr->payload_length = static_cast<uint16_t>(strlen(kept) + 1);
    }
    return uds_op_queue(tr, kUdsMaxTries);
}

int32_t uds_get_acc_url_cont(T_Transaction* tr) { return uds_op_cont(tr, true, compose_page); }

void uds_get_acc_url_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    char url[kUrlMax] = "";
    char server[kUrlMax] = "";
    const uint8_t* next = nullptr;
    const uint8_t* end = uds_reply_end(data, length);
    int32_t code = uds_op_code(tr, data, length, &next, server, sizeof server);
    T_ComSt st;
    const uint8_t* body = uds_reply_st(next, end, &st);
    if (body != nullptr && st.type == kUds_AccountPage && st.length < kUdsSealedMax && tr->service != nullptr)
        uds_clt_unpack_acc_url(body, st.length, url, sizeof url, tr->service->session_key);
    ttp_os_log("uds_get_acc_url_complete return = %d\n", code);
    if (code == 0) {
        com_open_url_new(url);
        ttp_os_log("%s\n", fs8(url));
        return;
    }
    bool final = code == kCom_Unknown || code == kCom_NoAnswer || code == kCom_Cancelled;
    char status[kUrlMax];
    if (!final && uds_op_common(tr, code, next, end, "get_acc_url error = %d, get new TGT\n", retry_page, status,
                                sizeof status))
        return;
    com_open_url_new(uss(kMsg_HomePage));
}
