// Feeds arbitrary bytes to the user-directory server where other servers'
// answers and connections reach it: the presence and place-directory
// servers' replies to its service logon and to its notices, the
// registration server's replies to its notices, and the connection entry
// of the server host (the core's connect-request dispatch into the
// logons) with what then arrives on the accepted connection. Each notice
// or connection is started as the server starts it, sent through the
// core's transport double, and everything the server then sends or opens
// (a notice after its logon, another logon try) is answered in turn from
// the input. Nothing may read outside what arrived, every logon answer must
// fit its room and start with a whole statement, and no transaction may
// outlive the queues.
//
// Input: a byte that picks the path (bits 0-1: notices to the presence or
// place-directory server, the registration server's notice, the
// connection entry) and the notice (bits 2-4), then messages: a type byte
// (a delivered message type), a two-byte length and the bytes. On the
// connection entry the first message's bytes are the connect request.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com_service.h"
#include "core/com_statement.h"
#include "core/com_trans.h"
#include "fuzz/core_double_answers.h"
#include "host/file_root.h"
#include "platform/log.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_notices.h"
#include "tests/support/servers/uds_world.h"

namespace {

uds_world::World* g_world = nullptr;
uint32_t g_account = 0;
size_t g_capacity = 0;   // transaction records the pool gives at most
const int32_t kTypes[] = {kMsg_Request, kMsg_Reply,   kMsg_Accepted, kMsg_Refused,
                          kMsg_Aborted, kMsg_Timeout, kMsg_Disconnected, kMsg_ConnectAborted};

// The server's stores made anew, so that no input sees what an earlier one
// changed (accounts, the clock) and every input runs alike in any process,
// as -fork and -merge need. The stores lie on a memory file system when
// there is one, as they sync what they write.
void world()
{
    static const bool once = [] {
        log_set_sink([](int32_t, const unsigned char*) {});
        if (!getenv("TMPDIR") && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
        tr_new_pool(16, 8);
        g_capacity = core_answers::free_transactions();
        atexit([] { delete g_world; });   // its stores' folder goes with it
        return true;
    }();
    (void)once;
    delete g_world;
    g_world = new uds_world::World(true);
    // The presence and place-directory classes with their domain records:
    // accounts made from now on name them, and notices' logons find them.
    g_world->serve_tickets();
    g_account = g_world->add_account("alice", "secret", "alice@example.org");
    memset(g_uds_svc_key, 0x5A, 16);
}

// The services store starts empty and the presence and place-directory
// records are made again, as at start-up.
void services()
{
    const std::string folder = host_file_volume_root(kHostVolData);
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (strncmp(e->d_name, "services", 8) == 0) unlink((folder + "/" + e->d_name).c_str());
        closedir(d);
    }
    g_uds_svc_dbh = com_service_init("Dornak:");
    g_uds_hcim = com_load_service(g_uds_svc_dbh, kSvType_Cim, "cim.example.org", 9947, "uds", uds_world::kDomain,
                                  g_uds_svc_key);
    g_uds_hcds = com_load_service(g_uds_svc_dbh, kSvType_Cds, "cds.example.org", 9948, "uds", uds_world::kDomain,
                                  g_uds_svc_key);
    if (g_uds_svc_dbh == nullptr || g_uds_hcim == nullptr || g_uds_hcds == nullptr) abort();
    g_uds_hcim->ep = T_TtpEp{0x7F000002, 9947, 0};
    g_uds_hcds->ep = T_TtpEp{0x7F000003, 9948, 0};
}

void end_input()
{
    tr_delete_transQ(&g_uds_transQ);
    tr_delete_transQ(&g_uds_udsd_transQ);
    uds_notices_reset();
    com_service_shutdown(g_uds_svc_dbh);
    g_uds_svc_dbh = nullptr;
    g_uds_udsd_tc = nullptr;
    core_fake::reset_ttp();
    if (core_answers::free_transactions() != g_capacity) abort();   // a transaction off the queues, never freed
}

void notice(uint8_t pick)
{
    T_UdsAccount* acc = uds_db_select_account(g_uds_tkd_account, g_account);
    if (acc == nullptr) abort();
    switch (pick % 6) {
    case 0: uds_expire_ticket_cim(acc); break;
    case 1: uds_account_disable_cim(acc); break;
    case 2: uds_create_on_cim(acc); break;
    case 3: uds_expire_ticket_cds(acc); break;
    case 4: uds_account_disable_cds(acc); break;
    default: uds_create_on_cds(acc, "lobby/alice"); break;
    }
    uds_db_return_uu(acc);
}

void check_reply(const uint8_t* reply, uint32_t n, uint32_t room)
{
    if (n > room) abort();
    if (n == 0) return;
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(reply, reply + n, &st);
    if (body > reply + n || st.length > reply + n - body) abort();
}

}  // namespace

// With UDS_PEERS_FUZZ_SEEDS set to a folder, writes inputs there: each
// notice's logon accepted with the server's time and the notice answered,
// a logon refused for clock skew, the registration server's answer, and a
// client's logon on the connection entry followed by a request.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = getenv("UDS_PEERS_FUZZ_SEEDS");
    if (dir == nullptr) return 0;
    auto message = [](std::vector<uint8_t>& v, int32_t type, const std::vector<uint8_t>& bytes) {
        uint8_t t = 0;
        while (kTypes[t] != type) t++;
        v.insert(v.end(), {t, static_cast<uint8_t>(bytes.size() >> 8), static_cast<uint8_t>(bytes.size())});
        v.insert(v.end(), bytes.begin(), bytes.end());
    };
    auto answer = [](int32_t code, bool time) {
        uint8_t buf[64];
        int32_t n = com_return_error(buf, sizeof buf, code);
        if (time) n = static_cast<int32_t>(com_pack_time_st(buf + n, buf + sizeof buf) - buf);
        return std::vector<uint8_t>(buf, buf + n);
    };
    auto write = [dir](const std::string& name, const std::vector<uint8_t>& v) {
        if (FILE* f = fopen((std::string(dir) + "/" + name).c_str(), "wb")) {
            fwrite(v.data(), 1, v.size(), f);
            fclose(f);
        }
    };
    for (uint8_t pick = 0; pick < 6; pick++) {
        std::vector<uint8_t> v{static_cast<uint8_t>(pick << 2)};
        message(v, kMsg_Accepted, answer(0, true));
        message(v, kMsg_Reply, answer(0, false));
        write("notice" + std::to_string(pick), v);
    }
    std::vector<uint8_t> skew{0};
    message(skew, kMsg_Refused, answer(10, true));
    message(skew, kMsg_Accepted, answer(0, true));
    message(skew, kMsg_Reply, answer(0, false));
    write("skew", skew);
    std::vector<uint8_t> reg{1};
    message(reg, kMsg_Reply, answer(0, false));
    write("registration", reg);
    const std::vector<uint8_t> logon = {2, 0, 0, 20, 1, 32, 57, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g',
                                        0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> entry{2};
    message(entry, kMsg_Request, logon);
    message(entry, kMsg_Request, {19, 0, 0, 0});
    message(entry, kMsg_Reply, answer(0, false));
    write("entry", entry);
    exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    world();
    if (size == 0) return 0;
    const uint8_t path = data[0] & 3, pick = data[0] >> 2;
    data++;
    size--;
    services();
    T_ComTtpTc reg{};   // the registration server's connection to us
    reg.kind = kTc_Accepted;
    reg.ep = T_TtpEp{0x7F000009, 40009, 0};
    T_ComTtpTc entry{};   // a connection the server host accepts
    entry.ep = T_TtpEp{0x7F000006, 40001, 0};
    T_UdsPuser pu{};
    strcpy(pu.name, "frank");
    strcpy(pu.email, "frank@example.org");
    strcpy(pu.email_pass, "123456");
    if (path == 0) {
        notice(pick);
    } else if (path == 1) {
        g_uds_udsd_tc = &reg;
        uds_udsd_puser_notify(&pu, uds_world::kDomain, 0x7F000005, 0x20390100, pick & 1);
    }
    bool connected = false;
    size_t sent = 0, connects = 0;
    int stray = 0;
    core_answers::Message m;
    core_answers::Pending p;
    while (core_answers::next_message(&data, &size, kTypes, sizeof kTypes / sizeof kTypes[0], &m)) {
        T_TtpMsg msg{};
        const bool request = m.type == kMsg_Request;
        if (path >= 2 && !connected) {
            // The connection entry: the connect request's bytes.
            uint8_t reply[kComTtpConnectReply];
            uint32_t room = sizeof reply;
            const int32_t r = com_proc_connect_request(&entry, &msg, m.data, m.length, reply, &room);
            if (r < 0 || r > 2) abort();
            check_reply(reply, room, sizeof reply);
            if (r != 0) break;
            connected = true;
            if (entry.handler == nullptr) abort();   // accepted without a handler
            continue;
        }
        if (path >= 2) {
            // A reply names a transaction of ours, or one we never sent.
            void* context = request ? nullptr : sent < core_fake::sent.size() ? core_fake::sent[sent++].context
                                                                               : &stray;
            p = core_answers::Pending{&entry, entry.handler, context};
        } else {
            if (path == 0) uds_tr_submit_transq();
            const T_ComTtpHandler on_sent = path == 0 ? uds_svc_connect_handler : uds_server_connect_handler;
            if (!core_answers::next_pending(&sent, &connects, on_sent, &p)) break;
        }
        p.handler(p.tc, &msg, p.context, m.type, request ? m.data : nullptr, request ? m.length : 0,
                  request ? nullptr : m.data, request ? 0 : m.length);
    }
    end_input();
    return 0;
}
