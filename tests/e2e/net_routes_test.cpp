// Four processes on 127.0.0.1 open the media routes of a call: a source S,
// a middle node M and two receivers R1 and R2. The receivers' clients ask M
// (their default request node) for S's session; M learns its routes by route
// set-up through the receivers, S answers from the static routes its call
// set, and M merges the two receivers into one consolidated request. Each
// child runs a real engine with its receive thread and a small client loop
// that repeats its requests and announcements and reports what its client
// took from the engine; the test drives the children by messages.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "host/clock.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "tests/e2e/net_node.h"

namespace {

enum Role { kS, kM, kR1, kR2, kRoles };
const uint32_t kLo = kPIO_Loopback, kAC = 0x5151;

struct Cmd {
    char op;
    uint8_t kind;      // 'w': packet kind the client must have taken
    uint8_t code;      // 'w': ERR code (0: any)
    uint8_t role;      // 'w': the role whose port is the packet's destination
    uint32_t n;        // 'l': log lines to wait for
    char text[52];     // 'k', 'l': log text
};

Cmd op(char c)
{
    Cmd x{};
    x.op = c;
    return x;
}

struct Seen {
    uint8_t kind, code;
    uint16_t d_port;
};

std::vector<uint8_t> make_req(uint16_t s_port)
{
    std::vector<uint8_t> p(kREQ_AckArea, 0);
    T_RFP_Head h{RFP_Word(kRFP_REQ, kREQ_AckArea), s_port, kLo, kAC, 0xF0000000u, 0, 0};
    RFP_PutHead(p.data(), &h);
    be_put16(p.data() + kREQ_Kbps, 300);
    be_put32(p.data() + kREQ_Receivers, 1);
    p[kREQ_Repeat] = 1;
    return p;
}

std::vector<uint8_t> make_saa(uint16_t s_port)
{
    std::vector<uint8_t> p(kSAA_Windows, 0);
    T_RFP_Head h{RFP_Word(kRFP_SAA, kSAA_Windows), s_port, kLo, kAC, 0xF0000000u, kLo, 1};
    RFP_PutHead(p.data(), &h);
    p[kSAA_Repeat] = 1;
    p[kSAA_Class] = 0x10;
    p[kSAA_Session] = 3;
    return p;
}

// One node: its engine, and its client's loop until the parent says 'e'.
void node(Role role, int up, int down)
{
    OT_Init();
    UDP_Init();
    PIO_Init(kLo);
    net_fake::reset();
    LogCapture log;
    e2e::Result r{};
    uint16_t ports[kRoles];
    const uint16_t port = e2e::open_engine(up, down, ports, kRoles);
    const uint16_t s_port = ports[kS];
    const auto req = make_req(s_port);
    const auto saa = make_saa(s_port);
    bool requesting = false, announcing = false;
    std::vector<Seen> seen;
    Cmd wait{};
    uint32_t wait_start = 0, last_repeat = 0;
    for (;;) {
        pollfd pf{down, POLLIN, 0};
        if (!wait.op && poll(&pf, 1, 20) > 0) {
            Cmd c{};
            if (!e2e::read_all(down, &c, sizeof c)) break;
            r = e2e::Result{};
            r.ok = 1;
            switch (c.op) {
            case 'R':  // the call's routes
                if (role == kS) {
                    for (Role d : {kR1, kR2})
                        RFP_Set_SDRoute(nullptr, kLo, s_port, kAC, kLo, ports[d], 0, 0, kLo, ports[kM]);
                } else if (role == kR1 || role == kR2) {
                    RFP_Set_SDRoute(nullptr, kLo, s_port, kAC, kLo, port, kLo, s_port, 0, 0);
                    RFP_SetDefaultRFP_Node(kLo, ports[kM]);
                }
                break;
            case 'q': requesting = true; RFP_Local_WriteREQ(req.data(), 100 + role, 0, 0, nullptr); break;
            case 'a': announcing = true; RFP_Local_WriteSAA(saa.data(), nullptr); break;
            case 'c': requesting = false; RFP_Local_ReceiveCancel(req.data()); break;
            case 'x': RFP_Local_SendCancel(kLo, s_port, kAC, kLo, ports[kR1]); break;
            case 'd': RFP_Remove_SDRoute(kLo, s_port, kAC, kLo, ports[kR1]); break;
            case 'm': seen.clear(); break;
            case 'k': r.extra[0] = static_cast<uint32_t>(log.count(c.text)); break;
            case 'w': case 'l': wait = c; wait_start = host_clock_ms(); break;
            default: break;
            }
            if (c.op == 'e') break;
            if (!wait.op) e2e::write_all(up, &r, sizeof r);
        }
        // The client's maintenance: take the engine's packets, repeat its own.
        uintptr_t handle;
        uint8_t record;
        while (const uint8_t* p = RFP_Local_Get_RFP_Packet(&handle, &record)) {
            Seen s{static_cast<uint8_t>(RFP_Kind(be_get16(p))), 0, 0};
            if (s.kind == kRFP_ERR) {
                s.code = p[18];
                s.d_port = be_get16(p + 16);
                requesting = false;  // the destination was refused
            } else if (s.kind == kRFP_SAA || s.kind == kRFP_REQ) {
                s.d_port = be_get16(p + kHead_DPort);
            }
            seen.push_back(s);
            RFP_Local_Return_RFP_Packet(p);
        }
        const uint32_t now = host_clock_ms();
        if (now - last_repeat >= 300) {
            last_repeat = now;
            if (requesting) RFP_Local_WriteREQ(req.data(), 100 + role, 0, 0, nullptr);
            if (announcing) RFP_Local_WriteSAA(saa.data(), nullptr);
        }
        if (!wait.op) continue;
        bool done = false;
        if (wait.op == 'w') {
            for (const Seen& s : seen)
                done |= s.kind == wait.kind && s.d_port == ports[wait.role] &&
                        (!wait.code || s.code == wait.code);
        } else {
            done = static_cast<uint32_t>(log.count(wait.text)) >= wait.n;
        }
        if (done || now - wait_start > 10000) {
            r.ok = done;
            snprintf(r.note, sizeof r.note, "%c %s", wait.op, wait.op == 'l' ? wait.text : "packet");
            wait = Cmd{};
            e2e::write_all(up, &r, sizeof r);
        }
    }
    e2e::close_engine(&r);
    e2e::write_all(up, &r, sizeof r);
}

class NetRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(e2e::spawn_nodes(kRoles, c, ports, [](int i, int up, int down) {
            node(static_cast<Role>(i), up, down);
        }));
        for (int i = 0; i < kRoles; ++i) ASSERT_TRUE(ask(static_cast<Role>(i), op('R')));
    }
    void TearDown() override
    {
        for (int i = 0; i < kRoles; ++i) {
            Cmd e = op('e');
            e2e::write_all(c[i].down, &e, sizeof e);
            e2e::Result r{};
            EXPECT_TRUE(e2e::finish(c[i], &r)) << "node " << i;
            EXPECT_TRUE(e2e::pools_whole(r)) << "node " << i;
        }
    }

    // Sends one command and waits for the child's answer.
    bool ask(Role role, Cmd cmd, e2e::Result* out = nullptr)
    {
        e2e::Result r{};
        if (!e2e::write_all(c[role].down, &cmd, sizeof cmd) || !e2e::read_all(c[role].up, &r, sizeof r))
            return false;
        if (out) *out = r;
        if (!r.ok) ADD_FAILURE() << "node " << role << ": " << r.note;
        return r.ok;
    }
    bool saw(Role role, uint8_t kind, Role dest, uint8_t code = 0)
    {
        Cmd w = op('w');
        w.kind = kind;
        w.role = static_cast<uint8_t>(dest);
        w.code = code;
        return ask(role, w);
    }
    uint32_t log_count(Role role, const char* text)
    {
        Cmd k = op('k');
        snprintf(k.text, sizeof k.text, "%s", text);
        e2e::Result r{};
        ask(role, k, &r);
        return r.extra[0];
    }
    bool log_reaches(Role role, const char* text, uint32_t n)
    {
        Cmd l = op('l');
        l.n = n;
        snprintf(l.text, sizeof l.text, "%s", text);
        return ask(role, l);
    }

    e2e::Child c[kRoles];
    uint16_t ports[kRoles] = {};
};

TEST_F(NetRoutes, ACallsRoutesSettleConsolidateAndEndOneReceiverAtATime)
{
    ASSERT_TRUE(ask(kS, op('a')));
    ASSERT_TRUE(ask(kR1, op('q')));
    ASSERT_TRUE(saw(kR1, kRFP_SAA, kR1));
    // M learned the route towards S by route set-up, not from a static route.
    EXPECT_GE(log_count(kM, "kSLR_setS S R "), 1u);

    // R2 joins: M's request upstream becomes an RCA listing both receivers
    // in front of one consolidated request, and S serves M alone.
    ASSERT_TRUE(ask(kS, op('m')));
    ASSERT_TRUE(ask(kR2, op('q')));
    ASSERT_TRUE(log_reaches(kM, "     2nd RCA DAddr DPort", 1));
    ASSERT_TRUE(log_reaches(kS, "Cancel D 7F000001 ", 2));
    ASSERT_TRUE(saw(kS, kRFP_REQ, kM));
    ASSERT_TRUE(saw(kR2, kRFP_SAA, kR2));
    ASSERT_TRUE(ask(kR1, op('m')));
    ASSERT_TRUE(saw(kR1, kRFP_SAA, kR1));

    // R2 leaves: M's next request names R1 only.
    ASSERT_TRUE(ask(kS, op('m')));
    ASSERT_TRUE(ask(kR2, op('c')));
    ASSERT_TRUE(saw(kS, kRFP_REQ, kR1));

    // R2 comes back; then S's call with R1 ends: S removes R1's route and
    // stops sending to R1, which R1's client learns as ERR 4, while R2
    // keeps receiving.
    ASSERT_TRUE(ask(kR2, op('q')));
    ASSERT_TRUE(ask(kS, op('m')));
    ASSERT_TRUE(saw(kS, kRFP_REQ, kM));
    ASSERT_TRUE(ask(kS, op('d')));
    ASSERT_TRUE(ask(kS, op('x')));
    ASSERT_TRUE(saw(kR1, kRFP_ERR, kR1, kERR_DestUnknown));
    ASSERT_TRUE(ask(kR2, op('m')));
    ASSERT_TRUE(saw(kR2, kRFP_SAA, kR2));
    ASSERT_TRUE(ask(kS, op('m')));
    ASSERT_TRUE(saw(kS, kRFP_REQ, kR2));

    // Without the call's route to R1, S refuses R1's new request with ERR 4.
    const uint32_t before = log_count(kR1, "ProcessERR code from 4 ");
    ASSERT_TRUE(ask(kR1, op('q')));
    EXPECT_TRUE(log_reaches(kR1, "ProcessERR code from 4 ", before + 1));
    EXPECT_GE(log_count(kS, "RF_Valid_D not found S D "), 1u);
}

}  // namespace
