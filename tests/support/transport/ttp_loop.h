// One transport talking to itself over a wire the test controls: every
// datagram the transport sends is captured and, when the test pumps the
// wire, handed back through the tunnel as if it came from 127.0.0.1:5000,
// where the connections' peers live. Requester and acceptor are two
// connections of the same node, told apart by their CIDs. The wire can drop,
// duplicate, reorder and change datagrams; time is the fake clock, moved by
// the test. Teardown checks every receive buffer came back exactly once.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "net/transport_calls.h"
#include "platform/timebase.h"
#include "tests/support/transport/ttp_double.h"
#include "transport/ttp.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_os.h"

struct TtpLoop : ::testing::Test {
    static constexpr uint32_t kHome = 0x7F000001;
    static constexpr uint16_t kPort = 5000;
    struct Datagram {
        std::vector<uint8_t> bytes;
        uint32_t source;
        uint16_t port;
    };
    static inline std::deque<Datagram>* wire_q = nullptr;
    std::deque<Datagram> q;
    T_PioStream* s = nullptr;
    std::mt19937 rng{12345};
    double drop = 0, dup = 0, reorder = 0;
    // Changes a datagram on its way (return false to drop it).
    std::function<bool(Datagram&)> filter;
    std::vector<T_TtpMsg*> inbox;
    std::vector<uint16_t> codes;

    void SetUp() override
    {
        host_clock_fake_on(100000);
        OT_Init();
        ttp_double::reset_wire();
        wire_q = &q;
        ttp_double::set_tap([](const uint8_t* d, uint32_t n, uint32_t, uint16_t) {
            wire_q->push_back(Datagram{std::vector<uint8_t>(d, d + n), kHome, kPort});
        });
        ASSERT_EQ(ttp_init(), 0);
        ttp_set_sizes_rr_recv(65504, 65504);
        s = PIO_OpenStream(nullptr, [](T_udpRead* r) { UDP_I_Return_TCP(kRet_Unused, r); }, nullptr, nullptr, 0,
                           1024);
        ASSERT_NE(s, nullptr);
    }

    void TearDown() override
    {
        for (T_TtpMsg* m : inbox) give_back(m);
        inbox.clear();
        ttp_shutdown();
        q.clear();
        T_PioReturnCounts rc;
        PIO_GetReturnCounts(s, &rc);
        EXPECT_EQ(rc.lent, rc.returned);
        EXPECT_EQ(rc.double_returns, 0u);
        PIO_CloseStream(s);
        ttp_double::set_tap(nullptr);
        wire_q = nullptr;
        host_clock_fake_off();
    }

    static void give_back(T_TtpMsg* m)
    {
        if (m->type == kMsg_Request) ttp_abort_msg(m);
        else if (m->type == kMsg_ConnectRequest) ttp_reply_connect(m, 1, nullptr, nullptr, 0);
        else ttp_reply_return(m);
    }

    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    // Hands one datagram to the tunnel as the receive thread would.
    void deliver(const Datagram& d)
    {
        T_udpRead* r = PIO_udpRead_Get(s);
        ASSERT_NE(r, nullptr);
        std::memcpy(r->data, d.bytes.data(), d.bytes.size());
        r->length = static_cast<uint32_t>(d.bytes.size());
        r->address = d.source;
        r->port = d.port;
        RFP_I_Read_Tunnel(r);
    }

    // Takes what the transport delivered into the inbox.
    void drain()
    {
        uint16_t code = 0;
        for (;;) {
            T_TtpMsg* chain = ttp_recv(&code);
            if (code) codes.push_back(code);
            if (!chain) {
                if (!ttp_os_msg_pending_get() && !ttp_os_tunnel_count()) break;
                continue;
            }
            while (chain) {
                T_TtpMsg* next = chain->next;
                chain->next = nullptr;
                inbox.push_back(chain);
                chain = next;
            }
        }
    }

    // Moves every datagram on the wire once (with the wire's faults).
    void pump_once()
    {
        host_clock_fake_advance(1);  // the wire takes a millisecond
        std::deque<Datagram> batch;
        batch.swap(q);
        if (reorder > 0)
            for (size_t i = 1; i < batch.size(); i++)
                if (chance(reorder)) std::swap(batch[i - 1], batch[i]);
        for (Datagram& d : batch) {
            if (chance(drop)) continue;
            if (filter && !filter(d)) continue;
            deliver(d);
            if (chance(dup)) deliver(d);
            drain();
        }
        drain();
    }

    // Pumps until the wire is quiet, then lets time pass in steps until
    // done() holds or limit_ms of fake time went by. Returns done().
    bool run(const std::function<bool()>& done, uint32_t limit_ms = 60000, uint32_t step_ms = 10)
    {
        const uint32_t start = ttp_os_time();
        for (;;) {
            while (!q.empty()) {
                pump_once();
                if (done()) return true;
            }
            drain();
            if (done()) return true;
            if (ttp_os_time() - start >= limit_ms) return false;
            host_clock_fake_advance(step_ms);
            drain();
        }
    }

    // The first message of the type in the inbox, taken out; or null.
    T_TtpMsg* take(uint8_t type, uint32_t cid = 0)
    {
        for (size_t i = 0; i < inbox.size(); i++) {
            T_TtpMsg* m = inbox[i];
            if (m->type == type && (cid == 0 || m->cid == cid)) {
                inbox.erase(inbox.begin() + static_cast<long>(i));
                return m;
            }
        }
        return nullptr;
    }
    bool has(uint8_t type, uint32_t cid = 0) const
    {
        for (T_TtpMsg* m : inbox)
            if (m->type == type && (cid == 0 || m->cid == cid)) return true;
        return false;
    }

    // Opens a connection to ourselves: returns the requester's CID and the
    // acceptor's, with the accept exchanged.
    void connect(uint32_t* requester, uint32_t* acceptor, const uint8_t* data = nullptr, uint32_t length = 0)
    {
        const T_TtpEp ep{kHome, kPort, 0};
        ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, requester, data, length), 0);
        ASSERT_TRUE(run([&] { return has(kMsg_ConnectRequest); }));
        T_TtpMsg* req = take(kMsg_ConnectRequest);
        *acceptor = req->cid;
        ASSERT_EQ(req->request_length, length);
        ASSERT_EQ(ttp_reply_connect(req, 0, nullptr, nullptr, 0), 0);
        ASSERT_TRUE(run([&] { return has(kMsg_Accepted, *requester); }));
        ASSERT_EQ(ttp_reply_return(take(kMsg_Accepted, *requester)), 0);
        ASSERT_TRUE(run([&] { return ttp_is_connected(*acceptor) == 1; }));
    }

    // The bytes of a delivered request or reply half.
    static std::vector<uint8_t> bytes_of(const uint8_t* data, uint32_t length, void* parts)
    {
        std::vector<uint8_t> v(length);
        if (parts) {
            uint32_t n = length;
            EXPECT_EQ(ttp_msg_assemble(parts, v.data(), &n), 1);
            EXPECT_EQ(n, length);
        } else if (length) {
            std::memcpy(v.data(), data, length);
        }
        return v;
    }
};
