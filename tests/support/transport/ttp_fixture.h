// The smallest world for one transport under test: the fake clock, the
// transport started with its upper half doubled, and a socket-less packet
// stream whose buffers carry the packets handed to it. Teardown shuts the
// transport down and checks that every buffer came back exactly once.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "platform/bytes.h"
#include "platform/timebase.h"
#include "tests/support/transport/ttp_double.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"
#include "transport/ttp_recv.h"

struct TtpFixture : ::testing::Test {
    T_PioStream* s = nullptr;
    static constexpr int32_t kBuffers = 64;

    void SetUp() override
    {
        host_clock_fake_on(100000);
        OT_Init();
        ttp_double::reset();
        ASSERT_EQ(ttp_init(), 0);
        s = PIO_OpenStream(nullptr, [](T_udpRead* r) { UDP_I_Return_TCP(kRet_Unused, r); }, nullptr,
                           nullptr, 0, kBuffers);
        ASSERT_NE(s, nullptr);
    }

    void TearDown() override
    {
        ttp_shutdown();
        T_PioReturnCounts rc;
        PIO_GetReturnCounts(s, &rc);
        EXPECT_EQ(rc.lent, rc.returned);
        EXPECT_EQ(rc.double_returns, 0u);
        PIO_CloseStream(s);
        host_clock_fake_off();
    }

    // A lent buffer holding bytes as they came off the wire.
    T_udpRead* wire(const std::vector<uint8_t>& bytes, uint32_t address = 0x7F000001, uint16_t port = 5000)
    {
        T_udpRead* r = PIO_udpRead_Get(s);
        EXPECT_NE(r, nullptr);
        std::memcpy(r->data, bytes.data(), bytes.size());
        r->length = static_cast<uint32_t>(bytes.size());
        r->address = address;
        r->port = port;
        return r;
    }

    // A tunnel datagram: prefix (kind 11, words, 1, 1) and the packet.
    static std::vector<uint8_t> tunnelled(const std::vector<uint8_t>& packet, uint8_t third = 1)
    {
        std::vector<uint8_t> d(4 + packet.size());
        be_put16(d.data(), static_cast<uint16_t>(0x1600 | (d.size() / 4)));
        d[2] = third;
        d[3] = 1;
        std::memcpy(d.data() + 4, packet.data(), packet.size());
        return d;
    }

    // Dispatches one packet as the worker would.
    uint16_t dispatch(const std::vector<uint8_t>& packet, T_TtpMsg** chain = nullptr)
    {
        T_udpRead* r = wire(packet);
        const T_TtpEp src{r->address, r->port, 0};
        uint16_t code = 0xFFFF;
        T_TtpMsg* m = ttp_recv_packet(r, &src, r->data, r->length, &code);
        if (chain) *chain = m;
        return code;
    }
};

// A packet: header fields, then the option bytes, then payload bytes.
inline std::vector<uint8_t> ttp_packet(uint32_t control, const std::vector<uint8_t>& options = {},
                                       uint32_t payload = 0, uint16_t mseq = 0, uint8_t seg = 0,
                                       uint8_t try_byte = 1)
{
    const uint32_t area = (static_cast<uint32_t>(options.size()) + 3) & ~3u;
    std::vector<uint8_t> p(12 + area + payload, 0);
    be_put32(p.data(), control | ((area / 4) << kCw_OptShift));
    be_put16(p.data() + 4, mseq);
    p[6] = seg;
    p[7] = try_byte;
    if (!options.empty()) std::memcpy(p.data() + 12, options.data(), options.size());
    for (uint32_t i = 0; i < payload; i++) p[12 + area + i] = static_cast<uint8_t>(i * 7);
    return p;
}
