// The core's connection records over one transport talking to itself
// (tests/support/transport/ttp_loop.h): com_ttp_maint hands each delivered
// message to the connect-request handler, its record's handler or a
// one-shot callback; one-shots run their callback once and free their
// record; an accepted connection without a handler answers empty and
// closes; both ends of a double connection drop the same one.
#include "transport/com_ttp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/transport/ttp_loop.h"

namespace {

struct Seen {
    int32_t type;
    void* context;
    std::vector<uint8_t> request, reply;
};
std::vector<Seen> g_seen;             // handler calls
std::vector<std::pair<std::string, int32_t>> g_answers;   // one-shot callbacks: text, failed

// The text at the head of a delivered half (the transport may pad it).
std::string text_of(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end()).c_str();
}
std::vector<T_ComTtpTc*> g_accepted;  // records the connect-request handler was given
int32_t g_conreq_result = 0;

int32_t conreq(T_ComTtpTc* tc, T_TtpMsg*, const uint8_t* data, uint32_t length, uint8_t* reply,
               uint32_t* reply_length)
{
    g_accepted.push_back(tc);
    // Answers "re:" and the request.
    std::string r = "re:" + std::string(reinterpret_cast<const char*>(data), length);
    memcpy(reply, r.data(), r.size());
    *reply_length = static_cast<uint32_t>(r.size());
    return g_conreq_result;
}

int32_t handler(T_ComTtpTc*, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request, uint32_t request_length,
                uint8_t* reply, uint32_t reply_length)
{
    Seen s{type, context, {}, {}};
    if (request) s.request.assign(request, request + request_length);
    if (reply) s.reply.assign(reply, reply + reply_length);
    g_seen.push_back(s);
    if (type == kMsg_Request) com_ttp_reply_send(nullptr, msg, reinterpret_cast<const uint8_t*>("ok"), 2);
    else if (type != kMsg_Timeout && type != kMsg_Disconnected) ttp_reply_return(msg);
    return 0;
}

void answer(void*, const uint8_t* data, int32_t length, int32_t failed)
{
    g_answers.emplace_back(data ? text_of(std::vector<uint8_t>(data, data + length)) : "", failed);
}

struct ComTtp : TtpLoop {
    void SetUp() override
    {
        TtpLoop::SetUp();
        ttp_shutdown();   // com_ttp_init starts the transport itself
        com_ttp_init(64);
        com_ttp_set_conreq_handler(conreq);
        g_seen.clear();
        g_answers.clear();
        g_accepted.clear();
        g_conreq_result = 0;
    }
    void TearDown() override
    {
        com_ttp_shutdown();
        ASSERT_EQ(ttp_init(), 0);   // for the loop's own shutdown
        TtpLoop::TearDown();
    }

    // Moves the wire and lets the core dispatch until done() or the limit.
    bool spin(const std::function<bool()>& done, uint32_t limit_ms = 60000)
    {
        const uint32_t start = ttp_os_time();
        for (;;) {
            std::deque<Datagram> batch;
            batch.swap(q);
            for (Datagram& d : batch) deliver(d);
            com_ttp_maint();
            while (ttp_os_msg_pending_get() || ttp_os_tunnel_count()) com_ttp_maint();
            if (done()) return true;
            if (q.empty()) {
                if (ttp_os_time() - start >= limit_ms) return false;
                host_clock_fake_advance(10);
            }
        }
    }

    T_ComTtpTc* open(T_ComTtpHandler h, void* owner, const char* hello)
    {
        const T_TtpEp ep{kHome, kPort, 0};
        size_t before = g_accepted.size();
        T_ComTtpTc* tc = com_ttp_connect(0, 0, 1, &ep, nullptr, h, owner, this,
                                         reinterpret_cast<const uint8_t*>(hello), static_cast<uint32_t>(strlen(hello)));
        EXPECT_NE(tc, nullptr);
        EXPECT_TRUE(spin([&] { return g_accepted.size() > before && !g_seen.empty() && com_ttp_is_connected(tc); }));
        return tc;
    }
};

TEST_F(ComTtp, ConnectAcceptedThenRequestWithoutHandlerIsAnsweredEmptyAndClosed)
{
    int owner = 0;
    T_ComTtpTc* tc = open(handler, &owner, "hello");
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].type, kMsg_Accepted);
    EXPECT_EQ(g_seen[0].context, this);
    EXPECT_EQ(text_of(g_seen[0].reply), "re:hello");
    ASSERT_EQ(g_accepted.size(), 1u);
    T_ComTtpTc* acc = g_accepted[0];
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->kind, kTc_Accepted);
    EXPECT_EQ(acc->replies_sent, 1u);

    // The accepting owner set no handler yet: the request is answered empty
    // and both records go when the disconnect arrives.
    LogCapture log;
    ASSERT_EQ(com_ttp_connected_request(tc, 0, &owner, reinterpret_cast<const uint8_t*>("ping"), 4), 0);
    ASSERT_TRUE(spin([&] { return log.count("com_ttp_delete_conn cid") == 2; }));
    ASSERT_GE(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].type, kMsg_Reply);
    EXPECT_EQ(g_seen[1].context, &owner);
    EXPECT_TRUE(g_seen[1].reply.empty());
    EXPECT_EQ(g_seen.back().type, kMsg_Disconnected);
    EXPECT_EQ(g_seen.back().context, &owner);
}

TEST_F(ComTtp, RequestsReachTheirConnectionsHandler)
{
    int owner = 0, server = 0;
    T_ComTtpTc* tc = open(handler, &owner, "hi");
    T_ComTtpTc* acc = g_accepted[0];
    com_ttp_set_tc_user(acc, &server);
    com_ttp_set_tc_con_handler(acc, handler);
    g_seen.clear();
    ASSERT_EQ(com_ttp_connected_request(tc, 0, &owner, reinterpret_cast<const uint8_t*>("ping"), 4), 0);
    ASSERT_TRUE(spin([&] { return g_seen.size() == 2; }));
    EXPECT_EQ(g_seen[0].type, kMsg_Request);
    EXPECT_EQ(g_seen[0].context, &server);
    EXPECT_EQ(text_of(g_seen[0].request), "ping");
    EXPECT_EQ(g_seen[1].type, kMsg_Reply);
    EXPECT_EQ(text_of(g_seen[1].reply), "ok");
    EXPECT_EQ(acc->requests_received, 2u);   // the connect request and this one
    EXPECT_EQ(tc->replies_received, 2u);
    char text[32];
    com_ttp_get_tc_ep_string(tc, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1:5000");
}

TEST_F(ComTtp, AForgottenUserIsNamedByNoneOfItsConnections)
{
    int owner = 0, server = 0;
    T_ComTtpTc* tc = open(handler, &owner, "hi");
    T_ComTtpTc* acc = g_accepted[0];
    com_ttp_set_tc_user(acc, &server);
    com_ttp_forget_user(&owner);
    EXPECT_EQ(com_ttp_get_tc_user(tc), nullptr);
    EXPECT_EQ(com_ttp_get_tc_user(acc), &server);
}

// A handler that answers first and reads the request after: the answer
// gives the request's receive buffers back, and the stream fills them with
// the next datagrams, so what the handler reads must be its own.
T_PioStream* g_stream = nullptr;
int32_t answer_then_read(T_ComTtpTc*, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                         uint32_t request_length, uint8_t*, uint32_t)
{
    if (type != kMsg_Request) return handler(nullptr, msg, context, type, request, request_length, nullptr, 0);
    com_ttp_reply_send(nullptr, msg, reinterpret_cast<const uint8_t*>("ok"), 2);
    std::vector<T_udpRead*> taken;
    while (T_udpRead* r = PIO_udpRead_Get(g_stream)) {
        memset(r->data, 'X', 64);
        taken.push_back(r);
    }
    for (T_udpRead* r : taken) PIO_udpRead_Return(g_stream, r);
    Seen s{type, context, {}, {}};
    if (request) s.request.assign(request, request + request_length);
    g_seen.push_back(s);
    return 0;
}

TEST_F(ComTtp, AHandlerThatAnswersFirstStillReadsItsRequest)
{
    int owner = 0, server = 0;
    T_ComTtpTc* tc = open(handler, &owner, "hi");
    T_ComTtpTc* acc = g_accepted[0];
    com_ttp_set_tc_user(acc, &server);
    com_ttp_set_tc_con_handler(acc, answer_then_read);
    g_stream = s;
    g_seen.clear();
    ASSERT_EQ(com_ttp_connected_request(tc, 0, &owner, reinterpret_cast<const uint8_t*>("ping"), 4), 0);
    ASSERT_TRUE(spin([&] { return g_seen.size() == 2; }));
    EXPECT_EQ(g_seen[0].type, kMsg_Request);
    EXPECT_EQ(text_of(g_seen[0].request), "ping");
    EXPECT_EQ(text_of(g_seen[1].reply), "ok");
}

TEST_F(ComTtp, OneShotCallsBackOnceAndFreesItsRecord)
{
    LogCapture log;
    const T_TtpEp ep{kHome, kPort, 0};
    int owner = 0;
    ASSERT_EQ(com_ttp_request(&ep, answer, &owner, reinterpret_cast<const uint8_t*>("q"), 1), 1);
    // Answered: the callback runs with the reply, the connection closes, and
    // both records go with the disconnect.
    ASSERT_TRUE(spin([&] { return log.count("com_ttp_delete_conn cid") == 2; }));
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0], std::make_pair(std::string("re:q"), 0));

    // Refused: one callback with failed set, and the record freed at once.
    g_conreq_result = 1;
    log.clear();
    ASSERT_EQ(com_ttp_request(&ep, answer, &owner, reinterpret_cast<const uint8_t*>("q"), 1), 1);
    ASSERT_TRUE(spin([&] { return g_answers.size() == 2 && log.count("com_ttp_delete_conn cid") >= 1; }));
    EXPECT_EQ(g_answers[1].second, 1);
    spin([] { return false; }, 2000);
    EXPECT_EQ(g_answers.size(), 2u);
}

TEST_F(ComTtp, BothEndsDropTheSameOfADoubleConnection)
{
    int owner = 0;
    T_ComTtpTc* a1 = open(handler, &owner, "one");
    T_ComTtpTc* a2 = open(handler, &owner, "two");
    ASSERT_EQ(g_accepted.size(), 2u);
    T_ComTtpTc* b1 = g_accepted[0];
    T_ComTtpTc* b2 = g_accepted[1];
    T_ComTtpTc* mine = com_ttp_resolve_double_connect(a1, a2);
    T_ComTtpTc* theirs = com_ttp_resolve_double_connect(b1, b2);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(theirs, mine == a1 ? b1 : b2);
    // A record with itself sums equal: both kept.
    EXPECT_EQ(com_ttp_resolve_double_connect(a1, a1), nullptr);
}

}  // namespace

namespace {

TEST_F(ComTtp, DottedAddressLookupCompletesOnTheNextPoll)
{
    int owner = 0;
    EXPECT_EQ(com_ttp_dns("", answer, &owner), 0);
    ASSERT_EQ(com_ttp_dns("10.1.2.3:9950", answer, &owner), 1);
    com_ttp_dns_monitor();
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].second, 0);
    // The callback gets the address as 4 big-endian bytes.
    uint32_t got = 0;
    com_ttp_dns("10.1.2.3", [](void* o, const uint8_t* d, int32_t n, int32_t) {
        *static_cast<uint32_t*>(o) = n == 4 ? be_get32(d) : 0;
    }, &got);
    com_ttp_dns_monitor();
    EXPECT_EQ(got, 0x0A010203u);
}

}  // namespace
