// The client driver logs on end to end: the real user-directory server
// (dornak-server --service uds, provisioned) gives it its tickets, and a
// recorded presence peer (a forked child running the real transport with
// the core's connect dispatch) checks the presence logon's statements and
// opens its ticket with the authority key provisioning left in the
// presence folder; when it opens, the peer keys the connection with the
// ticket's session key and accepts with a recorded reply, else it refuses.
// All on a loopback subnet picked at run time: the servers at .1, the
// drivers at .2 and .3. Every wait is for a line of a child or a report on
// a pipe, with a failure bound.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/cim/cim_bodies.h"
#include "core/com_statement.h"
#include "core/tkt_ak_lu.h"
#include "crypto/sec_hash.h"
#include "crypto/sec_wipe.h"
#include "host/file_root.h"
#include "host/file_test_root.h"
#include "servers/host/srv_config.h"
#include "net/pio_streams.h"
#include "platform/log.h"
#include "tests/e2e/driver_child.h"
#include "tests/e2e/server_child.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/transport/ttp_double.h"
#include "tests/support/transport/tunnel_io.h"
#include "transport/com_ttp.h"
#include "transport/ttp.h"

namespace {

constexpr uint16_t kUdsPort = 9946;
constexpr uint16_t kCimPort = 9947;
constexpr char kPeerWelcome[] = "Recorded presence peer";
constexpr char kCimDbPass[] = "cimpw";

// The recorded logon reply: result 0, version, service header, welcome.
std::vector<uint8_t> recorded_logon_reply()
{
    std::vector<uint8_t> r(512);
    uint8_t* lim = r.data() + r.size();
    uint8_t* p = r.data() + com_return_error(r.data(), static_cast<int32_t>(r.size()), 0);
    p = com_pack_com_sta(p, lim, kSt_Version, 0, 4);
    p = com_srv_pack_vers(p, lim, 0x0201);
    p = com_pack_com_sta(p, lim, kCim_ServiceHeader, 0, 4);
    const uint8_t header[4] = {2, 32, 57, 0};
    p = com_pack_mem(p, lim, header, 4);
    T_CimWelcome w{3000, 0, 0, 0, 0, {}, {}};
    snprintf(w.text, sizeof w.text, "%s", kPeerWelcome);
    p = cim_srv_pack_welcome(p, lim, &w);
    r.resize(p > lim ? 0 : static_cast<size_t>(p - r.data()));
    return r;
}

// What the peer saw.
struct PeerReport {
    int32_t attempts;          // presence logons that reached it
    int32_t well_formed;       // of them, with the logon's statements in order
    int32_t accepted;          // of them, whose ticket opened
    int32_t requests;          // requests on accepted connections
};
PeerReport g_peer;

// Answers every request with "offline".
int32_t peer_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void*, int32_t type, uint8_t*, uint32_t, uint8_t*, uint32_t)
{
    if (type == kMsg_Request) {
        g_peer.requests++;
        uint8_t reply[16];
        int32_t n = com_return_error(reply, sizeof reply, kCimR_Offline);
        com_ttp_reply_send(tc, msg, reply, static_cast<uint32_t>(n));
    } else if (type != kMsg_Timeout && type != kMsg_Disconnected) {
        ttp_reply_return(msg);
    }
    return 0;
}

// The presented ticket's session key keys the connection, as the presence
// server's logon does; a ticket that does not open is refused.
T_AkLu* g_peer_ak = nullptr;
int g_peer_up = -1;   // tells the test of the first logon ('L')
bool key_connection(const std::string& folder, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end)
{
    if (g_peer_ak == nullptr) {
        uint8_t master[16];
        SecWipe wipe_master(master);
        srv_config_db_key(kCimDbPass, master);
        if (host_file_root_set(folder.c_str(), nullptr) != 0) return false;
        g_peer_ak = tkt_ak_lu_new("Dornak:", "ak_lu", master);
        if (g_peer_ak == nullptr) {
            ttp_os_log("presence peer: no ak_lu in %s\n", folder.c_str());
            return false;
        }
    }
    g_peer.attempts++;
    std::vector<uint8_t> types;
    for (const uint8_t* p = data; p < end;) {
        T_ComSt st{};
        if (com_unpack_com_st(p, end, &st) <= end) types.push_back(st.type);
        p = com_unpack_com_st(p, end, &st) + st.length;
    }
    if (types == std::vector<uint8_t>{kCim_ServiceHeader, kCim_Ticket, kCim_Time, kCim_EpPrivate, kCim_UuKey})
        g_peer.well_formed++;
    if (g_peer.attempts == 1 && write(g_peer_up, "L", 1) != 1) _exit(5);
    for (const uint8_t* p = data; p < end;) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, end, &st);
        if (body > end || st.length > end - body) return false;
        if (st.type == kCim_Ticket) {
            T_Ticket t{};
            SecWipe wipe_t(t);
            int32_t code = -1;
            tkt_decode_ticket(body, body + st.length, &code, &t, nullptr, g_peer_ak);
            if (code != 0 || com_ttp_auth_connect_request(msg, t.session.key) == 0) return false;
            g_peer.accepted++;
            return true;
        }
        p = body + st.length;
    }
    return false;
}

// The peer child: a node at address:9947 until told to quit ('Q'), then
// reports what it saw.
[[noreturn]] void presence_peer(uint32_t address, const std::string& folder, int up, int down)
{
    alarm(120);
    log_set_sink([](int32_t, const unsigned char*) {});
    // The checksum context every sealed ticket section is checked under, as
    // the programs set it up at start.
    sec_init(static_cast<uint32_t>(getpid()), static_cast<uint32_t>(time(nullptr)));
    tunnel_node_init(address);
    com_ttp_init(64);
    com_ttp_set_conreq_handler(com_proc_connect_request);
    uint16_t port = kCimPort;
    T_PioStream* s = PIO_OpenStream(&port, tunnel_read, nullptr, nullptr, 0, 64);
    if (s == nullptr) _exit(2);
    ttp_double::set_stream(s);
    core_fake::reset();
    core_fake::logon_result = 0;
    core_fake::logon_reply = recorded_logon_reply();
    core_fake::logon_handler = peer_handler;
    core_fake::on_logon = [folder](int service, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end) {
        return service == kSvc_Cim && key_connection(folder, msg, data, end);
    };
    g_peer = PeerReport{};
    g_peer_up = up;
    if (write(up, &port, 2) != 2) _exit(3);
    for (;;) {
        com_ttp_maint();
        pollfd p[2] = {{g_tunnel_reads, POLLIN, 0}, {down, POLLIN, 0}};
        poll(p, 2, 20);   // the transport's timers want a pass at least this often
        uint64_t v;
        (void)!read(g_tunnel_reads, &v, sizeof v);
        if (p[1].revents & (POLLIN | POLLHUP)) break;
    }
    if (write(up, &g_peer, sizeof g_peer) != sizeof g_peer) _exit(4);
    _exit(0);
}

class PresenceWorld {
public:
    // The peer first (forked before this process starts anything else),
    // then the provisioned directory server.
    bool up()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
        net_ = "127." + std::to_string(20 + rand() % 200) + "." + std::to_string(1 + rand() % 250) + ".";
        base_ = root_.base();
        const std::string cim_folder = base_ + "/cim";
        mkdir(cim_folder.c_str(), 0700);
        int up[2], down[2];
        // Close-on-exec: the other children must not hold the peer's pipes open.
        if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return false;
        peer_ = fork();
        if (peer_ < 0) return false;
        if (peer_ == 0) {
            close(up[0]);
            close(down[1]);
            presence_peer(ntohl(inet_addr((net_ + "1").c_str())), cim_folder, up[1], down[0]);
        }
        close(up[1]);
        close(down[0]);
        from_peer_ = up[0];
        to_peer_ = down[1];
        uint16_t port = 0;
        if (!read_all(from_peer_, &port, 2) || port != kCimPort) return false;

        const std::string cfg = base_ + "/srv.cfg";
        std::ofstream(cfg) << "DOMAIN=example.org;CIM_NAME=" << net_ << "1;CIM_IP=" << net_ << "1;CIM_PORT=" << kCimPort
                           << ";CIM_PATH=" << cim_folder << ";CIM_DB_PASS=" << kCimDbPass << ";\nCDS_NAME=cds.example.org;CDS_IP=" << net_ << "1;CDS_PORT=9948;\n"
                           << "UDS_PATH=" << base_ << "/uds;UDS_IP=" << net_ << "1;UDS_PORT=" << kUdsPort
                           << ";UDS_DB_PASS=pw;\nUDS_SUPER=op@example.org;\n";
        std::string out;
        if (server_provision(cfg, {"op@example.org", "oppass", "alice@example.org", "secret"}, &out) != 0) {
            ADD_FAILURE() << out;
            return false;
        }
        server_ = server_start({"--config", cfg, "--service", "uds"});
        return server_read_line(server_.out) == "listening " + net_ + "1:" + std::to_string(kUdsPort);
    }
    ~PresenceWorld()
    {
        stop_peer();
        if (server_.pid > 0) {
            kill(server_.pid, SIGTERM);
            EXPECT_EQ(server_exit_code(server_.pid), 0);
            close(server_.out);
        }
    }
    // Ends the peer; what it saw.
    PeerReport stop_peer()
    {
        PeerReport r{-1, -1, -1, -1};
        if (peer_ <= 0) return r;
        close(to_peer_);
        if (!read_all(from_peer_, &r, sizeof r)) ADD_FAILURE() << "no report from the presence peer";
        close(from_peer_);
        int status = 0;
        waitpid(peer_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        peer_ = -1;
        return r;
    }
    std::unique_ptr<Driver> client(int n)
    {
        auto d = std::make_unique<Driver>();
        EXPECT_TRUE(d->start("", net_ + std::to_string(n)));
        EXPECT_NE(d->wait_for("result start 1 "), "");
        EXPECT_EQ(d->run("id alice example.org secret"), "1");
        EXPECT_EQ(d->run("uds_at " + net_ + "1 " + std::to_string(kUdsPort)), "1 dir.example.org");
        return d;
    }
    const std::string& net() const { return net_; }
    // Waits until the first presence logon has reached the peer.
    bool logon_reached()
    {
        pollfd p{from_peer_, POLLIN, 0};
        char c = 0;
        return poll(&p, 1, 60000) == 1 && read(from_peer_, &c, 1) == 1 && c == 'L';
    }

private:
    HostFileTestRoot root_;
    std::string base_, net_;
    ServerChild server_;
    pid_t peer_ = -1;
    int from_peer_ = -1, to_peer_ = -1;
};

size_t count_lines(const Driver& d, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& l : d.lines())
        if (l.compare(0, prefix.size(), prefix) == 0) n++;
    return n;
}

// com_client_logon: the directory logon, the ticket-granting and presence
// tickets and the presence address lead to the presence logon, which
// reaches the peer with its statements in order; its ticket opens under the
// presence folder's "ak_lu" and the welcome is read. With the peer gone, a new
// logon reports the network error once.
TEST(CoreDriverPresence, LogsOnThroughTheDirectoryAsFarAsThePresencePeer)
{
    PresenceWorld w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> d = w.client(2);
    EXPECT_EQ(d->run("logon").substr(0, 1), "1");
    ASSERT_TRUE(w.logon_reached()) << d->log();
    EXPECT_EQ(d->wait_for_ever("event ticket cim "), "event ticket cim 1 " + w.net() + "1 " + std::to_string(kCimPort));
    // The peer opens the ticket, so the logon completes with its welcome.
    EXPECT_EQ(d->wait_for_ever("call com_ui_logon_complete "), "call com_ui_logon_complete 1 0") << d->log();
    EXPECT_EQ(d->wait_for_ever("call ui_com_logon_set_status_welcome "),
              "call ui_com_logon_set_status_welcome Welcome alice@example.org");
    EXPECT_EQ(d->wait_for_ever(kPeerWelcome), kPeerWelcome);   // the welcome's last line is the peer's text
    PeerReport seen = w.stop_peer();
    d.reset();
    EXPECT_GE(seen.attempts, 1);
    EXPECT_EQ(seen.well_formed, seen.attempts);
    EXPECT_EQ(seen.accepted, 1);

    // Nothing answers on the presence address any more.
    std::unique_ptr<Driver> late = w.client(3);
    EXPECT_EQ(late->run("logon").substr(0, 1), "1");
    EXPECT_EQ(late->wait_for("call com_ui_logon_complete ", 120000), "call com_ui_logon_complete 0 33");
    EXPECT_NE(late->run("state"), "");
    EXPECT_EQ(late->run("quit"), "1");
    EXPECT_EQ(count_lines(*late, "call com_ui_logon_complete "), 1u) << late->log();
}

}  // namespace
