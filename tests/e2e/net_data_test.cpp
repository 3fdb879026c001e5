// Four processes on 127.0.0.1 carry a call's media: a source S, a middle
// node M and two receivers R1 and R2, every route static as the call sets
// them; M's own client receives the call too. M and the receivers read
// through the impairment filter (10% of datagrams dropped, 5% held back
// behind a later one), so every hop loses and reorders, and the hops' rates
// stay near their floor. S's client writes acknowledged packets on two
// streams, then bulk groups of seven short and long parts, which travel in
// two datagrams each; R2 joins half way. The clients check what they were
// handed: acknowledged packets whole, once and in order from where they
// started, bulk groups only when whole and each once. Run with a plain
// source, where M's own client receives the call too, and with an
// enciphering source whose middle node has no key and only relays: M then
// stores and forwards what it cannot read.
#include <gtest/gtest.h>
#include <poll.h>

#include <set>
#include <string>
#include <vector>

#include "host/clock.h"
#include "net/impair.h"
#include "net/rfp_adt.h"
#include "net/rfp_bdt.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "tests/e2e/net_node.h"

namespace {

enum Role { kS, kM, kR1, kR2, kRoles };
const uint32_t kLo = kPIO_Loopback, kAC = 0x6262, kMask = 0xF0800000u, kBdtBit = 0x00800000u;
const uint32_t kPackets = 200;  // acknowledged packets per stream
const uint32_t kData = 4;       // their data bytes
const uint32_t kGroups = 20;
// A bulk group: five parts fill a datagram, so the last two take a second.
const uint32_t kParts = 7;
const uint32_t kPayload[kParts] = {12, 8, 40, 4, 12, 8, 12};
const uint16_t kTail = 0xFFFF;  // a one-part group that marks the end of the groups
const uint8_t kKey[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

uint32_t words_of(uint32_t payload) { return (16 + payload + 3) / 4; }
uint32_t group_words()
{
    uint32_t n = 0;
    for (uint32_t p : kPayload) n += words_of(p);
    return n;
}

struct Cmd {
    char op;
    uint8_t keyed;
};

std::vector<uint8_t> make_req(uint16_t s_port)
{
    std::vector<uint8_t> p(kREQ_AckArea + 16, 0);
    T_RFP_Head h{RFP_Word(kRFP_REQ, static_cast<uint32_t>(p.size())), s_port, kLo, kAC, kMask, 0, 0};
    RFP_PutHead(p.data(), &h);
    be_put16(p.data() + kREQ_Kbps, 2000);
    be_put32(p.data() + kREQ_Receivers, 1);
    p[kREQ_Repeat] = 1;
    p[kREQ_Class] = 1;
    return p;
}

std::vector<uint8_t> make_saa(uint16_t s_port)
{
    std::vector<uint8_t> p(kSAA_Windows + 16, 0);
    T_RFP_Head h{RFP_Word(kRFP_SAA, static_cast<uint32_t>(p.size())), s_port, kLo, kAC, kMask, kLo, 1};
    RFP_PutHead(p.data(), &h);
    p[kSAA_Repeat] = 1;
    p[kSAA_Class] = 0x11;
    p[kSAA_Session] = 5;
    return p;
}

uint8_t adt_byte(uint8_t s, uint16_t n, uint32_t i) { return static_cast<uint8_t>(s * 100 + n + i); }
uint8_t bdt_byte(uint16_t g, uint32_t part, uint32_t b) { return static_cast<uint8_t>(g * 7 + part * 31 + b); }

// The source's client: acknowledged packets carry their stream and number
// in their data; bulk group n has kParts parts whose first two bytes hold n.
struct Writer {
    uint16_t next[2] = {0, 0};
    uint32_t written[2] = {0, 0};
    uint32_t groups = 0;

    bool adt()
    {
        for (uint8_t s = 0; s < 2; ++s) {
            while (written[s] < kPackets) {
                uint8_t data[kData];
                for (uint32_t i = 0; i < kData; ++i) data[i] = adt_byte(s, next[s], i);
                uint16_t seq = next[s];  // nothing older is wanted any more
                if (RFP_Ack_WriteADTPacket(0, nullptr, 0, data, kData, &seq, s, 0x30) != 0) break;
                next[s] = static_cast<uint16_t>(seq + 1);
                written[s]++;
            }
        }
        return written[0] == kPackets && written[1] == kPackets;
    }
    // False when no buffer was free; the group is then skipped.
    bool group(uint16_t s_port, uint16_t tag, uint32_t parts)
    {
        for (uint32_t i = 0; i < parts; ++i) {
            uint8_t* p = RFP_I_GetBDT_WriteBuffer(s_port);
            if (!p) {
                RFP_I_WriteBDTAbort(nullptr, 0);
                return false;
            }
            be_put32(p + 8, kBdtBit);
            p[12] = 1 << 2 | 2;  // class 1, priority 2
            for (uint32_t b = 0; b < kPayload[i]; ++b) p[16 + b] = bdt_byte(tag, i, b);
            be_put16(p + 16, tag);
            const bool last = i + 1 == parts;
            RFP_I_WriteBDTPacket(s_port, p, 16 + kPayload[i], 0, last, false, last);
        }
        return true;
    }
};

// A client's checks of what it was handed.
struct Reader {
    bool keyed = false;  // deciphered packets under 16 data bytes come zero-filled to 16
    std::vector<uint16_t> seen[2];
    std::set<uint16_t> groups;
    bool tail = false;
    std::vector<std::vector<uint8_t>> parts;
    uint32_t faults = 0;
    char why[80] = {};

    void fault(const char* w, unsigned a = 0, unsigned b = 0)
    {
        if (!faults++) snprintf(why, sizeof why, "%s %u %u", w, a, b);
    }
    void adt(const uint8_t* p)
    {
        const uint8_t s = p[12] & 15;
        const uint16_t n = be_get16(p + 14);
        if (s > 1) return fault("stream", s);
        if (p[13] >= 4) return fault("error packet", s, n);
        if (!seen[s].empty() && n != static_cast<uint16_t>(seen[s].back() + 1))
            return fault("out of order", seen[s].back(), n);
        seen[s].push_back(n);
        const uint32_t data = keyed ? 16 : kData;
        if (RFP_Bytes(be_get16(p)) != 16 + data || RFP_Kind(be_get16(p)) != kRFP_ADT)
            return fault("adt length or kind", s, n);
        for (uint32_t i = 0; i < data; ++i)
            if (p[16 + i] != (i < kData ? adt_byte(s, n, i) : 0)) return fault("adt bytes", s, n);
    }
    void part(const T_localFwd* lf)
    {
        parts.emplace_back(lf->packet, lf->packet + lf->length);
        if (!lf->end_of_group) return;
        std::vector<std::vector<uint8_t>> g;
        g.swap(parts);
        const uint16_t tag = be_get16(g[0].data() + 16);
        if (tag == kTail) {
            tail = true;
            return;
        }
        if (g.size() != kParts) return fault("group of parts", static_cast<unsigned>(g.size()));
        for (uint32_t i = 0; i < kParts; ++i) {
            const auto& q = g[i];
            const uint16_t at = be_get16(q.data() + 14);
            const uint32_t size = words_of(kPayload[i]) * 4;
            if (q.size() != size || RFP_Bytes(be_get16(q.data())) != size || (at >> 12) != i ||
                (at & 0xFFF) != group_words())
                return fault("part head", i, static_cast<unsigned>(q.size()));
            if (RFP_Kind(be_get16(q.data())) != kRFP_BDT || be_get16(q.data() + 16) != tag)
                return fault("part kind or group", i, tag);
            for (uint32_t b = 2; b < kPayload[i]; ++b)
                if (q[16 + b] != bdt_byte(tag, i, b)) return fault("part bytes", tag, i);
        }
        if (!groups.insert(tag).second) fault("group twice", tag);
    }
};

void node(Role role, int up, int down)
{
    alarm(100);  // a node that hangs ends, and the test fails on its pipe
    OT_Init();
    UDP_Init();
    PIO_Init(kLo);
    net_fake::reset();
    LogCapture log;
    if (role != kS) {
        T_UdpImpair lossy{static_cast<uint32_t>(role) * 7919u, 100, 0, 50, 0, 0, 0};
        udp_impair_set(&lossy);
    }
    e2e::Result r{};
    uint16_t ports[kRoles];
    const uint16_t port = e2e::open_engine(up, down, ports, kRoles);
    const uint16_t s_port = ports[kS];
    auto req = make_req(s_port);
    auto saa = make_saa(s_port);
    const uint8_t* key = nullptr;
    bool requesting = false, announcing = false, writing = false;
    net_fake::hold_local_forward(true);
    Writer w;
    Reader rd;
    char pending = 0;
    uint32_t last_repeat = 0, last_group = 0, first_min = 0;
    bool ending = false;
    for (;;) {
        pollfd pf{down, POLLIN, 0};
        const bool readable = poll(&pf, 1, 10) > 0;  // also the client's 10-ms pace
        if (ending) {
            // Ends once every send buffer is back: nothing still waits to go.
            int32_t fr, fw, z1, z2, fl;
            PIO_GetPoolCounts(gRFP_Stream, &fr, &fw, &z1, &z2, &fl);
            if (fw == int32_t{kPIO_WritePool}) break;
        } else if (!pending && readable) {
            Cmd c{};
            if (!e2e::read_all(down, &c, sizeof c)) break;
            if (c.op == 'e') {
                ending = true;
                writing = false;
                continue;
            }
            // M never has the key; the others have it when the source enciphers.
            key = c.keyed && role != kM ? kKey : nullptr;
            rd.keyed = c.keyed;
            r = e2e::Result{};
            r.ok = 1;
            switch (c.op) {
            case 'R':
                if (role == kS) {
                    for (Role d : {kR1, kR2})
                        RFP_Set_SDRoute(nullptr, kLo, s_port, kAC, kLo, ports[d], 0, 0, kLo, ports[kM]);
                } else if (role == kM) {
                    for (Role d : {kR1, kR2})
                        RFP_Set_SDRoute(nullptr, kLo, s_port, kAC, kLo, ports[d], kLo, s_port, kLo, ports[d]);
                    RFP_Set_SDRoute(nullptr, kLo, s_port, kAC, kLo, port, kLo, s_port, 0, 0);
                } else {
                    RFP_Set_SDRoute(nullptr, kLo, s_port, kAC, kLo, port, kLo, ports[kM], 0, 0);
                }
                break;
            case 'a': announcing = true; RFP_Local_WriteSAA(saa.data(), key); break;
            case 'q': requesting = true; RFP_Local_WriteREQ(req.data(), 7, 0, 0, key); break;
            case 'W': writing = true; pending = 'W'; break;  // answers half way through stream 0
            case 'F': pending = 'F'; break;  // answers once everything is written
            case 'r': pending = 'r'; break;  // answers once everything has come
            case 's': pending = 's'; break;  // answers on S's first announcement
            default: break;
            }
            if (!pending) e2e::write_all(up, &r, sizeof r);
        }
        // The client's maintenance.
        uintptr_t handle;
        uint8_t record;
        bool got_saa = false;
        while (const uint8_t* p = RFP_Local_Get_RFP_Packet(&handle, &record)) {
            if (RFP_Kind(be_get16(p)) == kRFP_SAA && first_min == 0)
                first_min = 0x10000u | be_get16(p + kSAA_Windows);  // the first minimum seen
            got_saa |= RFP_Kind(be_get16(p)) == kRFP_SAA;
            RFP_Local_Return_RFP_Packet(p);
        }
        while (const uint8_t* p = RFP_Ack_GetPacket(&handle)) {
            rd.adt(p);
            RFP_Ack_ReturnPacket(p);
        }
        while (T_localFwd* lf = net_fake::take_held()) {
            rd.part(lf);
            UDP_I_ReturnLF(lf);
        }
        const uint32_t now = host_clock_ms();
        // Repeats with a new change counter each, so that the windows they
        // carry move on at once at every node: requests every 100 ms, the
        // source's announcements (which cost its hop's bandwidth) every 250.
        if (now - last_repeat >= (role == kS ? 250u : 100u)) {
            last_repeat = now;
            req[kREQ_Class] = static_cast<uint8_t>(req[kREQ_Class] + 4);
            saa[kSAA_Class] = static_cast<uint8_t>(saa[kSAA_Class] + 0x10);
            if (requesting) RFP_Local_WriteREQ(req.data(), 7, 0, 0, key);
            if (announcing) RFP_Local_WriteSAA(saa.data(), key);
        }
        if (writing && w.adt() && now - last_group >= 100) {
            // Then one group every 100 ms; after the last, a tail group every
            // 300 ms, so that a receiver knows no earlier group is still to come.
            if (w.groups < kGroups) {
                last_group = now;
                if (w.group(s_port, static_cast<uint16_t>(w.groups), kParts)) w.groups++;
            } else if (now - last_group >= 300) {
                last_group = now;
                w.group(s_port, kTail, 1);
            }
        }
        bool answer = false;
        if (pending == 'W' || pending == 'F') {
            answer = pending == 'W' ? w.written[0] >= kPackets / 2 : w.groups == kGroups;
            r.extra[0] = w.written[0];
            r.extra[1] = w.written[1];
            r.extra[2] = w.groups;
        } else if (pending == 's') {
            answer = got_saa;
        } else if (pending == 'r') {
            const auto done = [&](const std::vector<uint16_t>& v) { return !v.empty() && v.back() == kPackets - 1; };
            if ((done(rd.seen[0]) && done(rd.seen[1]) && rd.tail) || rd.faults) {
                answer = true;
                r.ok = rd.faults == 0;
                r.extra[0] = static_cast<uint32_t>(rd.seen[0].size());
                r.extra[1] = static_cast<uint32_t>(rd.seen[1].size());
                r.extra[2] = rd.seen[0].empty() ? 0xFFFF : rd.seen[0].front();
                r.got = static_cast<uint32_t>(rd.groups.size());
                r.extra[3] = first_min;
                snprintf(r.note, sizeof r.note, "%s", rd.why);
            }
        }
        if (answer) {
            pending = 0;
            e2e::write_all(up, &r, sizeof r);
        }
    }
    if (const char* dir = getenv("DK_E2E_LOGS")) {
        std::string path = std::string(dir) + "/node" + std::to_string(role) + ".log";
        if (FILE* f = fopen(path.c_str(), "w")) {
            for (const auto& l : log.lines()) fprintf(f, "%s\n", l.c_str());
            fclose(f);
        }
    }
    e2e::close_engine(&r);
    e2e::write_all(up, &r, sizeof r);
}

class NetData : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(e2e::spawn_nodes(kRoles, c, ports, [](int i, int up, int down) {
            node(static_cast<Role>(i), up, down);
        }));
        for (int i = 0; i < kRoles; ++i) ASSERT_TRUE(ask(static_cast<Role>(i), 'R'));
    }
    void TearDown() override
    {
        for (int i = 0; i < kRoles; ++i) {
            Cmd e{'e', 0};
            e2e::write_all(c[i].down, &e, sizeof e);
            e2e::Result r{};
            EXPECT_TRUE(e2e::finish(c[i], &r)) << "node " << i;
            EXPECT_TRUE(e2e::pools_whole(r)) << "node " << i << " reads " << r.free_reads << " writes "
                                             << r.free_writes << " lf " << r.free_lf;
        }
    }
    // A node that hangs is ended by its alarm (net_node.h), which fails the read.
    bool ask(Role role, char op, e2e::Result* out = nullptr)
    {
        Cmd cmd{op, static_cast<uint8_t>(GetParam())};
        e2e::Result r{};
        if (!e2e::write_all(c[role].down, &cmd, sizeof cmd) || !e2e::read_all(c[role].up, &r, sizeof r))
            return false;
        if (out) *out = r;
        if (!r.ok) ADD_FAILURE() << "node " << role << " '" << op << "': " << r.note;
        return r.ok;
    }

    e2e::Child c[kRoles];
    uint16_t ports[kRoles] = {};
};

TEST_P(NetData, LossyMiddleDeliversAcknowledgedDataInOrderAndOnlyWholeBulkGroups)
{
    // Receivers from the start: M's client only when it could read the call.
    const std::vector<Role> early = GetParam() ? std::vector<Role>{kR1} : std::vector<Role>{kM, kR1};
    ASSERT_TRUE(ask(kS, 'a'));
    for (Role r : early) {
        ASSERT_TRUE(ask(r, 'q'));
        ASSERT_TRUE(ask(r, 's'));
    }
    ASSERT_TRUE(ask(kS, 'W'));
    ASSERT_TRUE(ask(kR2, 'q'));
    e2e::Result sr{}, got[kRoles]{};
    ASSERT_TRUE(ask(kS, 'F', &sr));
    for (Role r : early) ASSERT_TRUE(ask(r, 'r', &got[r])) << r;
    ASSERT_TRUE(ask(kR2, 'r', &got[kR2]));
    // The early receivers have every packet of both streams; R2 started no
    // earlier than the first minimum its client saw announced (the engine
    // may act on a later announcement before the client reads the first,
    // when the machine is slow) and has everything from there on.
    for (Role r : early) {
        EXPECT_EQ(got[r].extra[0], kPackets) << r;
        EXPECT_EQ(got[r].extra[1], kPackets) << r;
        EXPECT_EQ(got[r].extra[2], 0u) << r;
    }
    const e2e::Result& r2 = got[kR2];
    ASSERT_NE(r2.extra[3], 0u);
    EXPECT_GE(r2.extra[2], r2.extra[3] & 0xFFFF);
    EXPECT_GT(r2.extra[2], 0u);
    EXPECT_EQ(r2.extra[0], kPackets - r2.extra[2]);
    // Groups that lost a datagram on the way never reached a client (the
    // checks above fail on any such group); the rest came once each. With two
    // datagrams a group through two lossy hops, all 20 arriving has odds of
    // about 1 in 4000.
    EXPECT_EQ(sr.extra[2], kGroups);
    for (Role r : {kR1, kR2}) {
        EXPECT_GT(got[r].got, 0u) << r;
        EXPECT_LE(got[r].got, kGroups) << r;
    }
    EXPECT_LT(got[kR1].got + got[kR2].got, 2 * kGroups);
}

INSTANTIATE_TEST_SUITE_P(Key, NetData, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "EncipheringSourceKeylessMiddle" : "Plain"; });

}  // namespace
