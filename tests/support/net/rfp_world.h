// The smallest world in which the media flow engine's control plane runs in
// one test thread: the engine's tables on the fake clock, a stream without
// socket through which the test delivers neighbours' datagrams to the real
// read dispatch, a tap that keeps every datagram the engine sends, and the
// local client's queues. This node is kSelf:9940.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_local.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/net/net_fakes.h"

namespace rfp_world {

const uint32_t kSelf = 0x0A000001, kUp = 0x0A000002, kN1 = 0x0A000003, kN2 = 0x0A000004,
               kSrc = 0x0A000009;
const uint16_t kPort = 9940;
const uint32_t kAC = 0x1234;

struct Sent {
    uint32_t address;
    uint16_t port;
    std::vector<uint8_t> bytes;
    uint32_t kind() const { return RFP_Kind(be_get16(bytes.data())); }
};

inline std::vector<Sent>& sent()
{
    static std::vector<Sent> s;
    return s;
}

inline void tap(const uint8_t* p, uint32_t length, uint32_t address, uint16_t port)
{
    sent().push_back(Sent{address, port, std::vector<uint8_t>(p, p + length)});
}

// REQ of source (s, s_port), session ac, for destination (d, d_port).
struct Req {
    uint32_t s = kSrc;
    uint16_t s_port = kPort;
    uint32_t ac = kAC;
    uint32_t mask = 0xF0000000u;
    uint32_t d = 0;
    uint16_t d_port = 0;
    uint16_t kbps = 300;
    uint32_t receivers = 1;
    uint8_t repeat = 5;
    uint8_t change = 0;
    uint8_t frames = 0;
    std::vector<uint8_t> tail;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> p(kREQ_AckArea + tail.size(), 0);
        T_RFP_Head h{RFP_Word(kRFP_REQ, static_cast<uint32_t>(p.size())), s_port, s, ac, mask, d,
                     d_port};
        RFP_PutHead(p.data(), &h);
        be_put16(p.data() + kREQ_Kbps, kbps);
        be_put32(p.data() + kREQ_Receivers, receivers);
        p[kREQ_Repeat] = repeat;
        p[kREQ_Class] = static_cast<uint8_t>(change << 2);
        p[kREQ_Frames] = frames;
        if (!tail.empty()) memcpy(p.data() + kREQ_AckArea, tail.data(), tail.size());
        return p;
    }
};

struct Saa {
    uint32_t s = kSrc;
    uint16_t s_port = kPort;
    uint32_t ac = kAC;
    uint32_t d = kSelf;
    uint16_t d_port = kPort;
    uint8_t repeat = 5;
    uint8_t change = 1;
    uint8_t budgets[3] = {0, 0, 0};

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> p(kSAA_Windows, 0);
        T_RFP_Head h{RFP_Word(kRFP_SAA, kSAA_Windows), s_port, s, ac, 0xF0000000u, d, d_port};
        RFP_PutHead(p.data(), &h);
        p[kSAA_Repeat] = repeat;
        p[kSAA_Class] = static_cast<uint8_t>(change << 4);
        p[kSAA_Session] = 7;
        memcpy(p.data() + kSAA_Budgets, budgets, 3);
        return p;
    }
};

inline std::vector<uint8_t> slr(uint8_t type, uint32_t d, uint16_t d_port, uint32_t correlator,
                                uint32_t r = 0, uint16_t r_port = 0, uint32_t s = kSrc,
                                uint16_t s_port = kPort, uint32_t ac = kAC)
{
    std::vector<uint8_t> p(kSLR_Size);
    T_RFP_Slr v{s_port, s, ac, correlator, d, d_port, r_port, r, type};
    RFP_PutSLR(p.data(), &v);
    return p;
}

inline std::vector<uint8_t> err(uint8_t code, uint32_t d, uint16_t d_port, uint32_t s = kSrc,
                                uint16_t s_port = kPort, uint32_t ac = kAC)
{
    std::vector<uint8_t> p(kERR_Size);
    T_RFP_Err e{s_port, s, ac, d, d_port, code};
    RFP_PutERR(p.data(), &e);
    return p;
}

class World : public ::testing::Test {
protected:
    void SetUp() override
    {
        net_fake::reset();
        host_clock_fake_on(1000000);
        OT_Init();
        PIO_Init(kSelf);
        ASSERT_EQ(RFP_Init_Tables(kPort), 0);
        sent().clear();
        RFP_SetSendTap(tap);
        stream = PIO_OpenStream(nullptr, RFP_I_ReadPacket, nullptr, nullptr, 10, 8);
        ASSERT_NE(stream, nullptr);
    }
    void TearDown() override
    {
        drain_client();
        RFP_SetSendTap(nullptr);
        PIO_CloseStream(stream);
        RFP_Shutdown_Tables();
        PIO_Shutdown();
        host_clock_fake_off();
    }

    // A datagram from a neighbour through the read dispatch.
    void from(uint32_t address, uint16_t port, const std::vector<uint8_t>& d)
    {
        T_udpRead* r = PIO_udpRead_Get(stream);
        ASSERT_NE(r, nullptr);
        memcpy(r->data, d.data(), d.size());
        r->length = static_cast<uint32_t>(d.size());
        r->address = address;
        r->port = port;
        r->arrival = rfp_now();
        PIO_udpRead_Read(stream, r);
    }

    // The engine's next wake: the client's queued records are processed.
    void wake() { RFP_DT(); }

    // Lets ms pass on the fake clock, one engine tick per second.
    void advance(uint32_t ms)
    {
        while (ms) {
            const uint32_t step = ms < 1000 ? ms : 1000;
            host_clock_fake_advance(step);
            RFP_Maint(0);
            ms -= step;
        }
    }

    // Every control packet the engine handed the client so far.
    std::vector<std::vector<uint8_t>> drain_client()
    {
        std::vector<std::vector<uint8_t>> out;
        uintptr_t handle;
        uint8_t record;
        while (const uint8_t* p = RFP_Local_Get_RFP_Packet(&handle, &record)) {
            out.emplace_back(p, p + RFP_Bytes(be_get16(p)));
            RFP_Local_Return_RFP_Packet(p);
        }
        return out;
    }

    // Datagrams of kind sent to (address, port) since the last clear.
    std::vector<Sent> sent_to(uint32_t address, uint16_t port, uint32_t kind) const
    {
        std::vector<Sent> out;
        for (const Sent& s : sent())
            if (s.address == address && s.port == port && s.kind() == kind) out.push_back(s);
        return out;
    }

    T_dbAC* session(uint32_t s = kSrc, uint16_t s_port = kPort, uint32_t ac = kAC)
    {
        return RFP_Find_dbAC(RFP_Find_dbS(s, s_port), ac);
    }

    // This node as the middle of a call: static routes for (kSrc, kAC, D)
    // with kUp towards the source and D's own endpoint towards D.
    void route_middle(uint32_t d)
    {
        RFP_Set_SDRoute(nullptr, kSrc, kPort, kAC, d, kPort, kUp, kPort, d, kPort);
        wake();
    }

    // The call's static routes from this node, the source kSelf:9940, to
    // each of dests, and their requests (of the streams in mask).
    void requests_for_local_source(std::initializer_list<uint32_t> dests, uint32_t mask = Req{}.mask)
    {
        for (uint32_t d : dests) {
            RFP_Set_SDRoute(nullptr, kSelf, kPort, kAC, d, kPort, 0, 0, d, kPort);
            wake();
            Req r;
            r.s = kSelf;
            r.mask = mask;
            from(d, kPort, r.bytes());
        }
    }

    // This node is the source kSelf, announcing to each of dests, which
    // requested it (the streams in mask); bandwidth is out of the way.
    void local_source(std::initializer_list<uint32_t> dests, const uint8_t* key, uint32_t mask = Req{}.mask)
    {
        requests_for_local_source(dests, mask);
        Saa a;
        a.s = kSelf;
        a.d = 0;
        a.d_port = 0;
        RFP_Local_WriteSAA(a.bytes().data(), key);
        wake();
        T_dbAC* ac = session(kSelf);
        ASSERT_NE(ac, nullptr);
        open_buckets(ac);
        sent().clear();
    }

    // Takes bandwidth out of the way for every destination of the session:
    // both buckets of each hold more than any test sends, and no stream of
    // a destination has a group open yet.
    static void open_buckets(T_dbAC* ac)
    {
        net_fake::open_session_buckets(ac);
        for (T_dbD* d = ac->d_head; d; d = d->next)
            for (T_BDTBlock& k : d->bw.bdt)
                if (!k.held.head && !k.delayed.head) k.cur_group = 255;
    }

    LogCapture log;  // every line the engine writes during the test
    T_PioStream* stream = nullptr;
};

}  // namespace rfp_world
