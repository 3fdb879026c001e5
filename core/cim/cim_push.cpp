// What the presence server pushes: the dispatcher that answers each push
// with the first non-zero code of its statements, the time, and the
// display texts, URLs and presence notices. Statements 38 and 39 follow
// every pushed connect response; they are read by its handler and skipped
// wherever else they are met, so a valid push is answered 0. Main thread.
#include <algorithm>
#include <cstring>

#include "core/cim/cim_client.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/session_calls.h"
#include "core/call_window_calls.h"
#include "core/uc_calls.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/url_launch.h"

namespace {

constexpr int32_t kDisplayTextMax = 2048;
constexpr int32_t kUrlMax = 512;

enum : uint8_t {
    kUrlChat = 1,
    kUrlBrowser = 2,
};

}  // namespace

namespace {

const uint8_t* push_st(const T_ComSt* st, const uint8_t* body, const uint8_t* end, const uint8_t* lim, int32_t* c)
{
    switch (st->type) {
    case kCim_Time: cim_clt_proc_time(body, end, c); break;
    case kCim_Logoff:
        ttp_os_log("cim_client got LOGOFF\n");
        com_client_logoff(0);
        break;
    case kCim_CallLog: cim_clt_proc_cmh_log(st, body, end, c); break;
    case kCim_ConReqPush: return cim_clt_proc_conreq(st, body, end, lim, c);
    case kCim_ConRepPush: return cim_clt_proc_conrep(st, body, end, lim, c);
    case kCim_MessagePush:
    case kCim_SecretPush: cim_clt_proc_user_message(st, body, end, c); break;
    case kCim_Notify: cim_clt_proc_notify(body, end, c); break;
    case kCim_DisplayText: cim_clt_proc_display_text(body, end); break;
    case kCim_DisplayUrl: cim_clt_proc_display_url(body, end); break;
    case kCim_UuTicket:
    case kCim_UAddr: break;
    default:
        *c = kCom_Unknown;
        ttp_os_log("cim client got unknown request type = %d\n", st->type);
        break;
    }
    return end;
}

}  // namespace

int32_t cim_clt_proc_push(const uint8_t* data, uint32_t length) { return com_proc_push(data, length, push_st); }

void cim_clt_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length)
{
    com_send_error(tc, msg, cim_clt_proc_push(data, length));
}

void cim_clt_proc_time(const uint8_t* body, const uint8_t* end, int32_t* code)
{
    uint32_t t = 0;
    if (com_unpack_long(body, end, &t) > end) {
        *code = kCom_Malformed;
        return;
    }
    if (g_hcim != nullptr) g_hcim->clock_offset = static_cast<int32_t>(t - com_local_time());
}

// An empty text stays empty; otherwise its last byte becomes the NUL.
void cim_clt_proc_display_text(const uint8_t* body, const uint8_t* end)
{
    uint8_t text[kDisplayTextMax];
    uint32_t id = 0;
    uint16_t n = 0;
    if (cim_clt_unpack_display_text(body, end, &id, &n, text, sizeof text) > end) return;
    if (n == 0) text[0] = 0;
    else text[n - 1] = 0;
    VT_com_display_text(0, reinterpret_cast<const char*>(text), n);
}

void cim_clt_proc_display_url(const uint8_t* body, const uint8_t* end)
{
    char url[kUrlMax];
    uint32_t id = 0;
    uint8_t target = 0;
    uint16_t number = 0;
    if (cim_clt_unpack_display_url(body, end, &id, &target, &number, url, sizeof url) > end) return;
    if (target == kUrlChat) av_UI_ChatWindow_Navigate(url, number);
    else if (target == kUrlBrowser) com_open_url(url);
}

void cim_clt_proc_notify(const uint8_t* body, const uint8_t* end, int32_t* code)
{
    const uint8_t* p = body;
    const uint8_t* base = body;
    while (p < end) {
        char domain[32], user[16];
        uint8_t status = 0;
        const uint8_t* q = cim_unpack_notify(p, end, domain, user, &status);
        if (q > end) {
            // Trailing pad after the last entry is not an entry.
            if (com_unpad_4(p, end, base) == end && std::all_of(p, end, [](uint8_t b) { return b == 0; })) break;
            *code = kCom_Malformed;
            return;
        }
        p = q;
        T_UName name{};
        strncpyn(name.name, user, sizeof name.name);
        T_Uc* uc = uc_db_name_select(domain, &name);
        if (uc == nullptr) continue;
        uc->online = status;
        uc_db_update_uc(uc);
        com_ab_uc_update_online(uc);
        uc_db_return_uc(uc);
    }
}
