// Recording fakes above the core and the double of its transport glue (see
// core_fakes.h).
#include "tests/support/core/core_fakes.h"

#include <cstring>
#include <memory>

#include "core/server_calls.h"
#include "core/session_calls.h"
#include "core/ui_calls.h"

namespace core_fake {

std::vector<LogonCall> logons;
int32_t logon_result = 1;
int32_t status_updates = 0;
std::vector<Connect> connects;
std::vector<Sent> sent;
std::vector<OneShot> oneshots;
std::vector<Lookup> lookups;
std::vector<Reply> replies;
std::vector<T_ComTtpTc*> disconnected;
bool connect_ok = true;
int32_t request_result = 0;
bool oneshot_ok = true;
bool lookup_ok = true;

static std::vector<std::unique_ptr<T_ComTtpTc>> g_records;

void reset()
{
    logons.clear();
    logon_result = 1;
    status_updates = 0;
    connects.clear();
    sent.clear();
    oneshots.clear();
    lookups.clear();
    replies.clear();
    disconnected.clear();
    connect_ok = true;
    request_result = 0;
    oneshot_ok = true;
    lookup_ok = true;
    g_records.clear();
}

static int32_t logon(int service, T_ComTtpTc* tc, const uint8_t* data, const uint8_t* end,
                     uint32_t* reply_length)
{
    logons.push_back({service, tc, static_cast<uint32_t>(end - data)});
    *reply_length = 0;
    return logon_result;
}

}  // namespace core_fake

using namespace core_fake;

int32_t uds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg*, const uint8_t* data, const uint8_t* end,
                              uint8_t*, uint32_t* reply_length)
{
    return logon(1, tc, data, end, reply_length);
}
int32_t cim_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg*, const uint8_t* data, const uint8_t* end,
                              uint8_t*, uint32_t* reply_length)
{
    return logon(2, tc, data, end, reply_length);
}
int32_t cds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg*, const uint8_t* data, const uint8_t* end,
                              uint8_t*, uint32_t* reply_length)
{
    return logon(4, tc, data, end, reply_length);
}
int32_t com_user_proc_logon(T_ComTtpTc* tc, T_TtpMsg*, const uint8_t* data, const uint8_t* end,
                            uint8_t*, uint32_t* reply_length)
{
    return logon(5, tc, data, end, reply_length);
}

void ui_com_server_status_update() { status_updates++; }

T_ComTtpTc* com_ttp_connect(uint32_t, uint32_t, int32_t ep_count, const T_TtpEp* eps, const uint8_t* key8,
                            T_ComTtpHandler handler, void* owner, void* context, const uint8_t* data,
                            uint32_t length)
{
    if (!connect_ok || ep_count < 1) return nullptr;
    g_records.push_back(std::make_unique<T_ComTtpTc>());
    T_ComTtpTc* tc = g_records.back().get();
    memset(tc, 0, sizeof *tc);
    tc->kind = kTc_Outgoing;
    tc->handler = handler;
    tc->owner = owner;
    tc->ep = eps[0];
    Connect c{tc, eps[0], key8 != nullptr, {}, handler, owner, context,
              std::vector<uint8_t>(data, data + length)};
    if (key8) memcpy(c.key, key8, 8);
    connects.push_back(c);
    return tc;
}

int32_t com_ttp_request(const T_TtpEp* ep, T_ComTtpCallback callback, void* owner, const uint8_t* data,
                        uint32_t length)
{
    if (!oneshot_ok) return 0;
    oneshots.push_back({*ep, callback, owner, std::vector<uint8_t>(data, data + length)});
    return 1;
}

int32_t com_ttp_connected_request(T_ComTtpTc* tc, int32_t last, void* context, const uint8_t* data,
                                  uint32_t length)
{
    if (tc == nullptr) return 2;
    if (request_result == 0)
        sent.push_back({tc, last, context, std::vector<uint8_t>(data, data + length)});
    return request_result;
}

void com_ttp_reply_send(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length)
{
    if (msg == nullptr) return;
    replies.push_back({tc, msg, std::vector<uint8_t>(data, data + length)});
}

void com_ttp_disconnect_tc(T_ComTtpTc* tc)
{
    if (tc) disconnected.push_back(tc);
}

void com_ttp_set_tc_con_handler(T_ComTtpTc* tc, T_ComTtpHandler handler)
{
    if (tc) tc->handler = handler;
}

int32_t com_ttp_dns(const char* name, T_ComTtpCallback callback, void* owner)
{
    if (name == nullptr || name[0] == '\0' || !lookup_ok) return 0;
    lookups.push_back({name, callback, owner});
    return 1;
}
