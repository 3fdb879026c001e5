// Feeds arbitrary bytes to the user-directory client's operations where a
// server's replies reach them: the administrator requests (disable, create,
// query with the administrator logon under way, the account list into its
// file), the password and guest-password changes, the guest password's
// fetch, profile pages and provisional users. Each operation is started as
// its command would start it, sent through the core's transport double,
// and every request or connection it then sends (a retry, the next page of
// the list, a logon) is answered in turn from the input, through the
// connection's handler, until the input or the operation ends. Nothing may
// read outside a reply, and the operation's transactions must all end with
// the queue.
//
// Input: a byte that picks the operation (bits 0-2) and its variant (the
// others), then replies: a type byte (a delivered message type), a
// two-byte length and the reply's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_statement.h"
#include "core/com_trans.h"
#include "core/tkt_kinds.h"
#include "core/uds/uds_accounts.h"
#include "core/uds/uds_admin.h"
#include "core/uds/uds_bodies.h"
#include "core/uds/uds_client.h"
#include "core/uds/uds_pass.h"
#include "core/uds/uds_profile.h"
#include "core/uds/uds_puser.h"
#include "crypto/sec_hash.h"
#include "fuzz/core_double_answers.h"
#include "fuzz/db_fuzz_root.h"
#include "host/clock.h"
#include "host/random.h"
#include "platform/strings.h"
#include "tests/support/core/core_fakes.h"

namespace {

constexpr uint32_t kProfileAccess = 0x40;
const int32_t kTypes[] = {kMsg_Reply, kMsg_Accepted, kMsg_Refused, kMsg_Aborted, kMsg_ConnectAborted};

size_t g_capacity = 0;   // transaction records the pool gives at most

// The client as a logged-on user with a ticket-granting ticket, connected
// to its user-directory server.
void world()
{
    db_fuzz_fresh_root();
    host_clock_fake_on(1000);
    host_clock_fake_calendar(1700000000);
    host_random_fix(162);
    core_fake::reset();
    core_fake::reset_ttp();
    tr_init_transQ(&g_com_transQ);
    strcpy(g_com_domain_default, "example.org");
    tkt_set_keys("old-password", "example.org", g_client_key, g_client_key_part);
    g_client_svc_dbh = com_service_init("Dornak:");
    g_uds = com_load_service(g_client_svc_dbh, kSvType_Uds, "example.org", kPortUds, "alice", "example.org",
                             g_client_key);
    if (g_client_svc_dbh == nullptr || g_uds == nullptr) abort();
    g_uds->ticket.held = 1;
    g_uds->ticket.user.flags |= kProfileAccess;
    for (int i = 0; i < 16; i++) g_uds->ticket.user.key[i] = static_cast<uint8_t>(0x30 + i);
    for (int i = 0; i < 16; i++) g_uds->session_key[i] = static_cast<uint8_t>(0x50 + i);
    g_uds->ep = T_TtpEp{0x7F000001, kPortUds, 0};
    g_uds->tc = com_ttp_connect(0, 0, 1, &g_uds->ep, nullptr, nullptr, g_uds, nullptr, nullptr, 0);
    core_fake::connects.clear();
    memset(&g_uds_admin_state, 0, sizeof g_uds_admin_state);
    memset(g_uds_clt_admin_key, 0, sizeof g_uds_clt_admin_key);
    memset(&g_myID, 0, sizeof g_myID);
    strcpy(g_myID.domain, "example.org");
    strcpy(g_myID.password, "old-password");
}

void end_world()
{
    uds_admin_fetch_file_next(nullptr, nullptr, 0);
    tr_delete_transQ(&g_com_transQ);
    if (core_answers::free_transactions() != g_capacity) abort();   // a transaction off the queue, never freed
    for (T_Service** sv : {&g_uds, &g_hcim, &g_hcds}) {
        if (*sv) com_delete_service(*sv);
        *sv = nullptr;
    }
    com_service_shutdown(g_client_svc_dbh);
    g_client_svc_dbh = nullptr;
    core_fake::reset_ttp();
    core_fake::reset();
}

void start(uint8_t pick)
{
    const uint8_t v = pick >> 3;
    const char* email = (v & 1) ? "carol@example.org" : nullptr;
    switch (pick & 7) {
    case 0:
        uds_admin_delete_begin((v & 2) ? kUdsAdm_Enable : kUdsAdm_Disable, email, "example.org", "carol", nullptr,
                               1, nullptr, 0);
        break;
    case 1:
        uds_admin_create_begin((v & 2) ? kUdsAdm_CreateFull : (v & 4) ? kUdsAdm_ResetPass : kUdsAdm_Create,
                               "example.org", "carol", (v & 8) ? "pw" : nullptr, (v & 16) ? "lobby/carol" : nullptr,
                               email, nullptr, 1, nullptr, 0);
        break;
    case 2:
        if (v & 2) g_uds_admin_state.state = kSs_LogonInProgress;
        uds_admin_query_begin((v & 4) ? kUdsAdm_Time : kUdsAdm_Query, email, "example.org", "carol", nullptr, 1,
                              nullptr, 0);
        break;
    case 3: uds_admin_fetch_file_begin("Dornak:accounts.csv", v & 15, 0, 1 + (v >> 1)); break;
    case 4:
        g_new_pass_is_guest = v & 1;
        strncpyn(g_new_pass, (v & 2) ? "" : "new-password", sizeof g_new_pass);
        uds_change_pass_begin(1);
        break;
    case 5: uds_get_gpass_begin(1); break;
    case 6: uds_get_acc_url_begin((v & 1) ? kUdsPage_Other : kUdsPage_Own, "bob@example.org", 1, nullptr); break;
    default:
        memset(&g_puser_id, 0, sizeof g_puser_id);
        strcpy(g_puser_id.domain, "example.org");
        strcpy(g_puser_id.email, "dave@example.org");
        g_puser_request_type = v % 3;
        g_puser_notify = (v >> 2) & 1;
        uds_create_puser_begin(1);
        break;
    }
}

}  // namespace

// With CORE_UDS_OPS_FUZZ_SEEDS set to a folder, writes inputs there: every
// operation answered with success, with a server's text, with a clock skew
// that carries the server's time, and with the codes that retry.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = getenv("CORE_UDS_OPS_FUZZ_SEEDS");
    if (dir == nullptr) return 0;
    struct Answer {
        const char* name;
        int32_t code;
        bool text, time;
    } const answers[] = {{"ok", 0, false, false}, {"text", 18, true, false}, {"skew", 10, false, true},
                         {"retry", 6, false, false}, {"unknown", 40, false, false}};
    for (uint8_t pick = 0; pick < 8; pick++) {
        for (const Answer& a : answers) {
            uint8_t reply[256];
            int32_t n = a.text ? com_return_error_text(reply, sizeof reply, a.code, "the server says no")
                               : com_return_error(reply, sizeof reply, a.code);
            if (a.time) n = static_cast<int32_t>(com_pack_time_st(reply + n, reply + sizeof reply) - reply);
            std::vector<uint8_t> input{static_cast<uint8_t>(pick | 0x08), 0, static_cast<uint8_t>(n >> 8),
                                       static_cast<uint8_t>(n)};
            input.insert(input.end(), reply, reply + n);
            // The retry's own answer: success.
            const int32_t m = com_return_error(reply, sizeof reply, 0);
            input.insert(input.end(), {0, 0, static_cast<uint8_t>(m)});
            input.insert(input.end(), reply, reply + m);
            const std::string path = std::string(dir) + "/op" + std::to_string(pick) + "_" + a.name;
            if (FILE* f = fopen(path.c_str(), "wb")) {
                fwrite(input.data(), 1, input.size(), f);
                fclose(f);
            }
        }
    }
    exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        sec_init(5, 6);
        tr_new_pool(16, 8);
        g_capacity = core_answers::free_transactions();
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    world();
    start(data[0]);
    data++;
    size--;
    size_t sent = 0, connects = 0;
    core_answers::Message m;
    core_answers::Pending p;
    while (core_answers::next_message(&data, &size, kTypes, sizeof kTypes / sizeof kTypes[0], &m)) {
        com_submit_transQ(&g_com_transQ);
        // What the client sent last: a request on the connection, or a
        // new connection (a logon).
        if (!core_answers::next_pending(&sent, &connects, uds_client_connect_handler, &p)) break;
        T_TtpMsg msg{};
        if (p.handler != nullptr) p.handler(p.tc, &msg, p.context, m.type, nullptr, 0, m.data, m.length);
    }
    end_world();
    return 0;
}
