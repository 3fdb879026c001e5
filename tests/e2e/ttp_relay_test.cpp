// A peer behind a relay connects and exchanges messages with a node that
// never registered it. Three processes on 127.0.0.1, each a whole transport
// node: the relay (a forked child) knows both peers as its clients; the
// acceptor B (a forked child) knows only its own relay identity, so every
// packet of A reaches it from (A's relay id, port 4) with the relay header
// saved, and every packet it sends back goes out with a reply header built
// from that saved header; A (this process) reaches B by B's registered relay
// id. Messages of one to 65,504 bytes go both ways through the relay, then A
// closes and every node ends with every buffer back.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "net/relay.h"
#include "tests/e2e/net_node.h"
#include "tests/e2e/ttp_node.h"
#include "tests/support/common/log_capture.h"

namespace {

const uint32_t kDom = 5, kAccA = 71, kAccB = 72, kKeyA = 0x5151, kKeyB = 0x6262;

struct Ports {
    uint16_t relay, b;
};

struct Report {
    int32_t ok;
    uint32_t requests;       // requests answered
    uint32_t reply_headers;  // datagrams sent with a header from a saved one
    uint32_t forwarded;      // datagrams the relay forwarded
    int32_t disconnected;    // disconnect messages seen
    int32_t pools_whole;
};

bool finish(e2e::Child& c, Report* r)
{
    const char q = 'Q';
    e2e::write_all(c.down, &q, 1);
    const bool ok = e2e::read_all(c.up, r, sizeof *r);
    int status = 0;
    waitpid(c.pid, &status, 0);
    close(c.up);
    close(c.down);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits for the 'Q' from the parent while running the node.
void serve_until_quit(ttp_e2e::Node& n, int down, const std::function<void(T_TtpMsg*)>& on_msg)
{
    for (;;) {
        if (!n.pump(on_msg, [] { return false; }, down, 50000)) _exit(4);
        char c = 0;
        if (!e2e::read_all(down, &c, 1) || c == 'Q') return;
    }
}

void relay(int up, int down)
{
    ttp_e2e::Node n;
    Report r{};
    if (!n.open()) _exit(2);
    e2e::write_all(up, &n.port, sizeof n.port);
    uint16_t ports[2];  // A, B
    if (!e2e::read_all(down, ports, sizeof ports)) _exit(3);
    r.ok = ppx_insert_dst(kAccA, kDom, kKeyA, true, kPIO_Loopback, ports[0]) &&
           ppx_insert_dst(kAccB, kDom, kKeyB, true, kPIO_Loopback, ports[1]);
    e2e::write_all(up, &r.ok, sizeof r.ok);
    serve_until_quit(n, down, ttp_e2e::give_back);
    T_PpxBwCounts bw;
    ppx_bw_counts(&bw);
    r.forwarded = bw.counted - bw.dropped;
    r.pools_whole = n.close();
    e2e::write_all(up, &r, sizeof r);
}

void acceptor(int up, int down)
{
    LogCapture log;
    ttp_e2e::Node n;
    Report r{};
    if (!n.open()) _exit(2);
    e2e::write_all(up, &n.port, sizeof n.port);
    ppx_set_account(kAccB, kDom, kKeyB);
    const uint32_t a_id = ppx_id(kAccA, kDom, 3);
    r.ok = 1;
    serve_until_quit(n, down, [&](T_TtpMsg* m) {
        // Everything of A comes from its relay id, and A stays unregistered.
        T_PpxSd e;
        if (m->ep.address != a_id || m->ep.port != kPIO_RelayPort || ppx_select_sd_id(a_id, &e)) r.ok = 0;
        switch (m->type) {
        case kMsg_ConnectRequest:
            if (ttp_reply_connect(m, 0, nullptr, nullptr, 0) != 0) r.ok = 0;
            break;
        case kMsg_Request: {
            std::vector<uint8_t> v = ttp_body_of(m, false);
            std::reverse(v.begin(), v.end());
            if (ttp_reply_send(m, v.data(), static_cast<uint32_t>(v.size())) != 0) r.ok = 0;
            r.requests++;
            break;
        }
        default:
            if (m->type == kMsg_Disconnected) {
                r.disconnected++;
                const char c = '8';
                e2e::write_all(up, &c, 1);
            }
            ttp_reply_return(m);
            break;
        }
    });
    r.reply_headers = static_cast<uint32_t>(log.count("PIO_Write_PPX_Header_Reply "));
    r.pools_whole = n.close();
    e2e::write_all(up, &r, sizeof r);
}

TEST(TransportThroughRelay, UnregisteredPeerConnectsExchangesAndCloses)
{
    e2e::Child x = e2e::spawn(relay);  // before this process starts a thread
    e2e::Child b = e2e::spawn(acceptor);
    Ports p{};
    ASSERT_TRUE(e2e::read_all(x.up, &p.relay, sizeof p.relay));
    ASSERT_TRUE(e2e::read_all(b.up, &p.b, sizeof p.b));
    ttp_e2e::Node n;
    ASSERT_TRUE(n.open());
    const uint16_t clients[2] = {n.port, p.b};
    ASSERT_TRUE(e2e::write_all(x.down, clients, sizeof clients));
    int32_t registered = 0;
    ASSERT_TRUE(e2e::read_all(x.up, &registered, sizeof registered));
    ASSERT_EQ(registered, 1);

    ppx_set_account(kAccA, kDom, kKeyA);
    const uint32_t b_id = ppx_register_sd(1, kAccB, kDom, kKeyB, kPIO_Loopback, p.relay);
    ASSERT_NE(b_id, 0u);
    T_PpxSd e{};
    std::vector<T_TtpMsg*> inbox;
    auto keep = [&](T_TtpMsg* m) { inbox.push_back(m); };
    ASSERT_TRUE(n.pump(keep, [&] { return ppx_select_sd_id(b_id, &e); }));  // applied by the receive thread
    auto take = [&](uint8_t type) -> T_TtpMsg* {
        auto it = std::find_if(inbox.begin(), inbox.end(), [&](T_TtpMsg* m) { return m->type == type; });
        if (it == inbox.end()) return nullptr;
        T_TtpMsg* m = *it;
        inbox.erase(it);
        return m;
    };
    auto has = [&](uint8_t type) { return std::any_of(inbox.begin(), inbox.end(), [&](T_TtpMsg* m) { return m->type == type; }); };

    const T_TtpEp ep{b_id, kPIO_RelayPort, 0};
    uint32_t cid = 0;
    ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &cid, nullptr, 0), 0);
    ASSERT_TRUE(n.pump(keep, [&] { return has(kMsg_Accepted) || has(kMsg_Timeout); }));
    T_TtpMsg* accepted = take(kMsg_Accepted);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->ep.address, b_id);
    EXPECT_EQ(accepted->ep.port, kPIO_RelayPort);
    ttp_reply_return(accepted);

    std::mt19937 rng(5);
    const uint32_t sizes[] = {1, 500, 1400, 4097, 20000, 65504};
    for (uint32_t size : sizes) {
        std::vector<uint8_t> data(size);
        for (auto& v : data) v = static_cast<uint8_t>(rng());
        ASSERT_EQ(ttp_request_send(cid, nullptr, data.data(), size), 0);
        ASSERT_TRUE(n.pump(keep, [&] { return has(kMsg_Reply) || has(kMsg_Timeout); })) << size;
        T_TtpMsg* reply = take(kMsg_Reply);
        ASSERT_NE(reply, nullptr) << size;
        std::vector<uint8_t> back = ttp_body_of(reply, true);
        ttp_reply_return(reply);
        std::reverse(back.begin(), back.end());
        data.resize((size + 3) & ~3u, 0);
        EXPECT_EQ(back, data) << size;
    }

    // A closes; both ends see the disconnect.
    uint16_t code = 0;
    EXPECT_EQ(ttp_request_disconnect(cid, &code), nullptr);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(n.pump(keep, [&] { return has(kMsg_Disconnected) || has(kMsg_Timeout); }));
    T_TtpMsg* closed = take(kMsg_Disconnected);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(ttp_reply_return(closed), 0);
    char said = 0;
    pollfd wait_b{b.up, POLLIN, 0};
    EXPECT_TRUE(n.pump(keep, [] { return false; }, b.up, 10000));
    ASSERT_EQ(poll(&wait_b, 1, 0), 1);
    ASSERT_TRUE(e2e::read_all(b.up, &said, 1));
    EXPECT_EQ(said, '8');
    for (T_TtpMsg* m : inbox) ttp_e2e::give_back(m);
    inbox.clear();
    EXPECT_EQ(ttp_get_connect_count(), 0u);
    const bool mine_whole = n.close();

    Report rb{}, rx{};
    ASSERT_TRUE(finish(b, &rb));
    ASSERT_TRUE(finish(x, &rx));
    EXPECT_EQ(rb.ok, 1) << "a packet from elsewhere, or a refused answer";
    EXPECT_EQ(rb.requests, std::size(sizes));
    EXPECT_EQ(rb.disconnected, 1);
    EXPECT_GT(rb.reply_headers, 0u) << "B answered without the saved header";
    EXPECT_EQ(rx.ok, 1);
    // Every packet of both sides went through the relay: at least one per
    // segment of each request and reply.
    EXPECT_GT(rx.forwarded, 2u * 65504 / 1400);
    EXPECT_TRUE(mine_whole);
    EXPECT_TRUE(rb.pools_whole);
    EXPECT_TRUE(rx.pools_whole);
}

}  // namespace
