// A client gets its ticket-granting ticket from the real server program
// over loopback: provisioning makes the account, the user-directory
// service accepts the logon with its time, answers the request made by the
// core's encoder with a ticket that the client's reader opens under the
// session key, refuses a wrong password with 17 on the same connection,
// and answers a client's empty request and disconnects it. Each wait is for
// an event (a line on a pipe, a delivered message), with a failure bound.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "crypto/sec_random.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "tests/support/core/logon_request.h"
#include "tests/support/servers/uds_tgt_ask.h"
#include "transport/com_ttp.h"
#include "transport/ttp.h"

namespace {

void quiet(int32_t, const unsigned char*) {}

// Runs the server program with args; its standard output on *out_fd.
pid_t spawn(const std::vector<std::string>& args, int* out_fd)
{
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        std::vector<char*> argv{const_cast<char*>(DORNAK_SERVER)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(DORNAK_SERVER, argv.data());
        _exit(127);
    }
    close(p[1]);
    *out_fd = p[0];
    return pid;
}

// The child's output up to its first newline or its end.
std::string first_line(int fd)
{
    std::string s;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0 || read(fd, &c, 1) != 1 || c == '\n') break;
        s += c;
    }
    return s;
}

struct Seen {
    int32_t type;
    std::vector<uint8_t> data;
};
std::vector<Seen> g_seen;

int32_t client(T_ComTtpTc*, T_TtpMsg* msg, void*, int32_t type, uint8_t*, uint32_t, uint8_t* reply,
               uint32_t reply_length)
{
    g_seen.push_back({type, reply ? std::vector<uint8_t>(reply, reply + reply_length) : std::vector<uint8_t>{}});
    if (type != kMsg_Timeout && type != kMsg_Disconnected) ttp_reply_return(msg);
    return 0;
}

// Runs the core's dispatch until a message of the type (or of the second
// type, when given) arrives, or the bound passes.
const Seen* await(int32_t type, int32_t or_type = -1)
{
    const uint32_t start = host_clock_ms();
    for (;;) {
        for (const Seen& s : g_seen)
            if (s.type == type || s.type == or_type) return &s;
        if (host_ms_diff(host_clock_ms(), start) > 15000) return nullptr;
        com_ttp_maint();
        poll(nullptr, 0, 2);
    }
}

// Statement 17 for alice with password; s_out gets the session key.
std::vector<uint8_t> tgt_request(const char* password, uint8_t s_out[16])
{
    uint8_t buf[512];
    const uint8_t id[8] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11}, hw[8] = {};
    uint32_t n = uds_tgt_ask("example.org", "alice", password, com_local_time(), id, hw, false, buf, sizeof buf, s_out);
    return std::vector<uint8_t>(buf, buf + n);
}

TEST(ServersUdsTgt, ClientGetsATicketItOpensAndBadRequestsAreAnswered)
{
    HostFileTestRoot root;
    const std::string base = root.base();
    srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
    const std::string ip = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".1";
    const std::string cfg = base + "/srv.cfg";
    std::ofstream(cfg) << "DOMAIN=example.org;CIM_NAME=cim.example.org;CDS_NAME=cds.example.org;UDS_PATH=" << base
                       << "/uds;UDS_IP=" << ip << ";UDS_PORT=9946;UDS_DB_PASS=pw;\n";
    int out = -1;
    pid_t prov = spawn({"provision", "--config", cfg, "alice@example.org", "secret"}, &out);
    int status = 0;
    ASSERT_EQ(waitpid(prov, &status, 0), prov);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(out);
    pid_t server = spawn({"--config", cfg, "--service", "uds"}, &out);   // before this process starts a thread
    ASSERT_EQ(first_line(out), "listening " + ip + ":9946");

    log_set_sink(quiet);
    sec_init(3, 4);
    udp_set_read_priority(0);
    UDP_Init();
    PIO_Init(0);
    ASSERT_EQ(RFP_Init_Tables(0), 0);
    uint16_t port = 0;
    ASSERT_EQ(RFP_Init_Stream(&port), 0);
    com_ttp_init(16);

    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    const T_TtpEp ep{ntohl(a.s_addr), 9946, 0};
    std::vector<uint8_t> logon = test_logon_request(kSvc_Uds, "example.org");
    T_ComTtpTc* tc = com_ttp_connect(0, 0, 1, &ep, nullptr, client, nullptr, nullptr, logon.data(),
                                     static_cast<uint32_t>(logon.size()));
    ASSERT_NE(tc, nullptr);
    const Seen* accepted = await(kMsg_Accepted);
    ASSERT_NE(accepted, nullptr);
    uint32_t server_time = 0;
    com_unpack_time(accepted->data.data(), accepted->data.data() + accepted->data.size(), &server_time);
    EXPECT_NE(server_time, 0u);

    uint8_t s[16];
    std::vector<uint8_t> req = tgt_request("secret", s);
    ASSERT_EQ(com_ttp_connected_request(tc, 0, nullptr, req.data(), static_cast<uint32_t>(req.size())), 0);
    const Seen* r = await(kMsg_Reply);
    ASSERT_NE(r, nullptr);
    T_ComSt st{};
    const uint8_t* lim = r->data.data() + r->data.size();
    const uint8_t* body = com_unpack_com_st(r->data.data(), lim, &st);
    ASSERT_EQ(st.type, 31);
    T_Ticket t{};
    int32_t code = -1;
    tkt_unpack_ticket(body, lim, &code, &t, s);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(t.user.account_id, 1u);
    EXPECT_STREQ(t.user.names[0].name, "alice");

    g_seen.clear();
    req = tgt_request("wrong", s);
    ASSERT_EQ(com_ttp_connected_request(tc, 0, nullptr, req.data(), static_cast<uint32_t>(req.size())), 0);
    r = await(kMsg_Reply);
    ASSERT_NE(r, nullptr);
    code = -1;
    com_unpack_error(r->data.data(), r->data.data() + r->data.size(), &code);
    EXPECT_EQ(code, 17);

    // An empty request from a client: answered, then the server disconnects.
    g_seen.clear();
    ASSERT_EQ(com_ttp_connected_request(tc, 0, nullptr, nullptr, 0), 0);
    ASSERT_NE(await(kMsg_Reply), nullptr);
    EXPECT_NE(await(kMsg_Disconnected, kMsg_Timeout), nullptr);
    com_ttp_shutdown();

    kill(server, SIGTERM);
    ASSERT_EQ(waitpid(server, &status, 0), server);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(out);
}

}  // namespace
