/*
 * Feeds the read dispatch one datagram at a time and checks the reason each buffer returns with,
 * the handler that ran and the lines logged. The fixture builds the engine's tables and a
 * socketless stream, and deliver() runs the dispatch on the test's own thread, so effects can be
 * checked once it returns. A buffer lent to a holder gets its final reason later, so tests call
 * UDP_I_ReturnLF_Complete before reading it. TearDown expects every buffer and local-forward
 * record home, so each test also checks for leaks.
 */
#include "net/rfp_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_handlers.h"
#include "net/rfp_probes.h"
#include "platform/bytes.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/net/net_fakes.h"

namespace {

const uint32_t kPeer = 0x0A000005;
// Must differ from kRFP_LocalPort, or the dispatch would refuse each datagram before reading its
// header.
const uint16_t kPeerPort = 9940;

// A stream without socket: the test delivers buffers itself, as the playback
// does, so no receive thread runs beside it.
class Dispatch : public ::testing::Test {
protected:
    LogCapture log;  // the log of the whole test, from every thread
    void SetUp() override
    {
        net_fake::reset();
        PIO_Init(0x7F000001);
        // Tables only: RFP_Init would also open the engine's own stream and start its receive
        // thread.
        ASSERT_EQ(RFP_Init_Tables(9940), 0);
        // With no wake or periodic callback, nothing expires or repeats between deliveries. The 8
        // read buffers are the number TearDown expects back.
        s = PIO_OpenStream(nullptr, RFP_I_ReadPacket, nullptr, nullptr, 10, 8);
        ASSERT_NE(s, nullptr);
        // Source (0, 0) with session 0, so that zeroed control packets reach
        // their processors' table work.
        T_dbS* src = RFP_Create_dbS(0, 0);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(RFP_Create_dbAC(src, 0), nullptr);
    }
    void TearDown() override
    {
        // Finishes returns still pending; without it the pool counts below could come up short.
        UDP_I_ReturnLF_Complete();
        int32_t reads, writes, z1, z2, lf;
        PIO_GetPoolCounts(s, &reads, &writes, &z1, &z2, &lf);
        EXPECT_EQ(reads, 8);
        EXPECT_EQ(lf, static_cast<int32_t>(kPIO_LocalFwdPool));
        T_PioReturnCounts rc;
        PIO_GetReturnCounts(s, &rc);
        EXPECT_EQ(rc.lent, rc.returned);
        EXPECT_EQ(rc.double_returns, 0u);
        // The stream closes before the tables go, the same order as in RFP_Shutdown, because its
        // read callback uses them.
        PIO_CloseStream(s);
        RFP_Shutdown_Tables();
        PIO_Shutdown();
    }

    // Delivers bytes as one datagram; returns the reason the buffer came back
    // with, or 0 when a holder still has it.
    uint8_t deliver(const std::vector<uint8_t>& d, uint32_t length = 0)
    {
        T_udpRead* r = PIO_udpRead_Get(s);
        EXPECT_NE(r, nullptr);
        // The copy is capped at the payload size, while r->length below still takes the full
        // claimed size, so an oversized datagram can be tested without overrunning the buffer.
        memcpy(r->data, d.data(), std::min<size_t>(d.size(), kPIO_PayloadSize));
        // An explicit length shortens only what counts as received; the vector's remaining bytes
        // still lie in the buffer behind it.
        r->length = length ? length : static_cast<uint32_t>(d.size());
        r->address = kPeer;
        r->port = kPeerPort;
        r->arrival = 1234;
        // Kept so that a test can read the reason after a late return; the next delivery may reuse
        // the same buffer.
        last = r;
        PIO_udpRead_Read(s, r);
        return r->reason;
    }

    T_PioStream* s = nullptr;
    T_udpRead* last = nullptr;
};

// A separate marker is needed because 0 is itself a header length under test.
const uint32_t kSame = 0xFFFFFFFF;

// A zeroed packet of kind whose header word claims header_bytes.
std::vector<uint8_t> packet(uint32_t kind, uint32_t bytes, uint32_t header_bytes = kSame)
{
    std::vector<uint8_t> p(bytes, 0);
    if (bytes >= 2) be_put16(p.data(), RFP_Word(kind, header_bytes == kSame ? bytes : header_bytes));
    return p;
}

// The class sets how many bytes the length check demands: class 0 passes at 28 and fails at 24,
// class 2 passes at 60 and fails at 48.
std::vector<uint8_t> saa(uint8_t cls, uint32_t bytes)
{
    auto p = packet(kRFP_SAA, bytes);
    p[kSAA_Class] = cls;
    return p;
}

// Destinations take 8 bytes each after a 16-byte head: 2 need 16 + 2 * 8 = 32 and fit a 32-byte
// packet, while 3 need 40 and do not.
std::vector<uint8_t> rca(uint8_t n, uint32_t bytes)
{
    auto p = packet(kRFP_RCA, bytes);
    p[kRCA_N] = n;
    return p;
}

// An SAA of source (0, 0) from a neighbour that is none of its forwarding
// addresses.
const char* const kSAAIgnored = "Ignoring SAA from wrong src addr port";

struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t length;      // 0: the vector's size
    uint8_t reason;       // how the buffer comes back
    int call;             // data-plane handler expected, -1 for none
    const char* log;      // a line the control processor of its kind writes
};

// The cases share one set of tables, so order matters: "BWM new source" expects a record's
// creation to be logged, which an earlier case creating that record would prevent.
TEST_F(Dispatch, EachDatagramIsRefusedOrHandedToItsKind)
{
    std::vector<uint8_t> big(1401, 0);
    be_put16(big.data(), RFP_Word(kRFP_BDT, 1400));
    std::vector<uint8_t> top = packet(kRFP_SAA, 32);
    // Overwrites the kind as well. The header bound is tested before the length check, hence
    // kRet_BadHeader and not kRet_BadLength.
    be_put16(top.data(), 0x4000);
    const Case cases[] = {
        {"1 byte", {0x06}, 0, kRet_BadLength, -1, nullptr},
        {"1401 bytes", big, 0, kRet_BadLength, -1, nullptr},
        {"top bits", top, 0, kRet_BadHeader, -1, nullptr},
        {"kind 0", packet(0, 8), 0, kRet_ControlDone, -1, nullptr},
        {"unknown kind 20", packet(20, 8), 0, kRet_ControlDone, -1, nullptr},
        {"SAA class 0", saa(0, 28), 0, kRet_ControlDone, -1, kSAAIgnored},
        {"SAA too short", saa(0, 24), 0, kRet_BadLength, -1, nullptr},
        {"SAA windows missing", saa(2, 48), 0, kRet_BadLength, -1, nullptr},
        {"SAA class 2 whole", saa(2, 60), 0, kRet_ControlDone, -1, kSAAIgnored},
        {"header past datagram", packet(kRFP_SAA, 28, 40), 0, kRet_BadLength, -1, nullptr},
        {"REQ", packet(kRFP_REQ, 32), 0, kRet_ControlDone, -1, "creating dbD for S D"},
        {"REQ header length 0", packet(kRFP_REQ, 32, 0), 0, kRet_BadLength, -1, nullptr},
        {"RCA 2 dests", rca(2, 32), 0, kRet_ControlDone, -1, "Cancel D for S"},
        {"RCA count past length", rca(3, 32), 0, kRet_BadLength, -1, nullptr},
        {"RCA 255 dests", rca(255, 40), 0, kRet_BadLength, -1, nullptr},
        {"ERR", packet(kRFP_ERR, 20), 0, kRet_ControlDone, -1, "ProcessERR code from"},
        {"ERR short", packet(kRFP_ERR, 16), 0, kRet_BadLength, -1, nullptr},
        {"NAK", packet(kRFP_NAK, 16), 0, kRet_ControlDone, -1, "Got NAK from"},
        {"SLR", packet(kRFP_SLR, 32), 0, kRet_ControlDone, -1, "Process SLR type"},
        {"SLR short", packet(kRFP_SLR, 28), 0, kRet_BadLength, -1, nullptr},
        {"BDT", packet(kRFP_BDT, 48), 0, 13, -1, nullptr},
        {"BDT packs parts", packet(kRFP_BDT, 96, 48), 0, 13, -1, nullptr},
        {"BDT head cut", packet(kRFP_BDT, 12), 0, kRet_BadLength, -1, nullptr},
        {"ADT enciphered", packet(kRFP_ADT_Enc, 32), 0, 9, -1, nullptr},
        {"BWR from no hop", packet(kRFP_BWR, 20), 0, kRet_ReportDone, -1, nullptr},
        {"BWR too long", packet(kRFP_BWR, 24), 0, kRet_BadReport, -1, nullptr},
        {"BWR header short of datagram", packet(kRFP_BWR, 24, 20), 0, kRet_BadReport, -1, nullptr},
        {"BWM new source", packet(kRFP_BWM, 14, 12), 0, kRet_ControlDone, -1, "creating dbNS for"},
        {"BWM header short of datagram", packet(kRFP_BWM, 40, 12), 0, kRet_BadReport, -1, nullptr},
        {"tunnel", packet(kRFP_Tunnel, 516), 0, kRet_TunnelReturned, net_fake::kReadTunnel, nullptr},
        {"tunnel prefix past datagram", packet(kRFP_Tunnel, 512, 516), 0, kRet_BadLength, -1, nullptr},
        {"tunnel words 0", packet(kRFP_Tunnel, 8, 0), 0, kRet_BadLength, -1, nullptr},
        {"local forward", packet(kRFP_LocalFwd, 40), 0, kRet_LocalFwdDone, net_fake::kLocalForward, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes' counters run on across cases, so each case compares against its own starting
        // values.
        uint32_t before[net_fake::kCallCount];
        for (int i = 0; i < net_fake::kCallCount; ++i)
            before[i] = net_fake::count(static_cast<net_fake::Call>(i));
        const int logged = c.log ? log.count(c.log) : 0;
        uint8_t reason = deliver(c.bytes, c.length);
        UDP_I_ReturnLF_Complete();
        EXPECT_EQ(last->reason, c.reason) << "immediate " << int(reason);
        if (c.log) {
            EXPECT_GT(log.count(c.log), logged);
        }
        // Compares the other handlers too, so a packet that also reached a wrong one fails. A new
        // handler is covered only if its enum value lies below kTunnelBytes.
        for (int i = 0; i < net_fake::kCallCount; ++i) {
            if (i >= net_fake::kTunnelBytes) continue;
            uint32_t want = before[i] + (i == c.call ? 1 : 0);
            EXPECT_EQ(net_fake::count(static_cast<net_fake::Call>(i)), want) << "call " << i;
        }
    }
}

// Both deliveries copy all 92 bytes, but the second sets the length to 8. The header's claim of 92
// must be measured against the bytes received, not against what the buffer holds.
TEST_F(Dispatch, StaleBytesOfAnEarlierDatagramNeverPassTheLengthCheck)
{
    // A whole class-3 SAA leaves 92 valid-looking bytes in the buffer...
    auto whole = saa(3, 92);
    ASSERT_EQ(deliver(whole), kRet_ControlDone);
    T_udpRead* reused = last;
    // ...and the next datagram into the same buffer is only its first 8 bytes.
    ASSERT_EQ(deliver(whole, 8), kRet_BadLength);
    // Without the same buffer coming back, the stale-bytes case would not have been exercised.
    EXPECT_EQ(last, reused);
    EXPECT_EQ(log.count(kSAAIgnored), 1);
}

TEST_F(Dispatch, TablesBeingEditedRejectTheDatagram)
{
    gRFP_dbInvalid = 1;
    EXPECT_EQ(deliver(packet(kRFP_ERR, 20)), kRet_TablesEdited);
    EXPECT_EQ(log.count("!!!Packet rejected, dbInvalid!"), 1);
    // The same 20-byte ERR is processed when the flag is clear, so silence here shows that the
    // refusal came first.
    EXPECT_EQ(log.count("ProcessERR code from"), 0);
}

TEST_F(Dispatch, OnlyKindsThatKeepASourceAliveRefreshItsRecord)
{
    T_dbNS* ns = RFP_Create_dbNS(kPeer, kPeerPort);
    ASSERT_NE(ns, nullptr);
    const uint32_t created_expiry = ns->expiry;
    // For the first two kinds the record is looked up but not refreshed; a tunnel packet skips the
    // lookup altogether.
    deliver(packet(kRFP_BWR, 20));
    deliver(packet(kRFP_LocalFwd, 8));
    deliver(packet(kRFP_Tunnel, 20));
    UDP_I_ReturnLF_Complete();
    EXPECT_EQ(ns->bytes, 0u);
    EXPECT_EQ(ns->expiry, created_expiry);
    EXPECT_EQ(net_fake::last(net_fake::kReadTunnel).kind, kRFP_Tunnel);

    deliver(packet(kRFP_ERR, 20));
    deliver(packet(kRFP_BDT, 48));
    // 20 bytes of ERR plus 48 of BDT; the three earlier packets added nothing.
    EXPECT_EQ(ns->bytes, 68u);
    EXPECT_EQ(ns->last_arrival, 1234u);
    // Life counts from the packet's arrival stamp, not from the current clock: 1234 + 6000 = 7234
    // centiseconds.
    EXPECT_EQ(ns->expiry, 1234u + 6000u);
}

TEST_F(Dispatch, LocalForwardHandsTheClientARecordAndRefusesWithoutOne)
{
    // Makes the fake client keep the record, so the buffer stays out until the test returns it.
    net_fake::hold_local_forward(true);
    auto p = packet(kRFP_LocalFwd, 40);
    EXPECT_EQ(deliver(p), kRet_Lent);  // the client holds it
    T_localFwd* lf = net_fake::take_held();
    ASSERT_NE(lf, nullptr);
    EXPECT_EQ(lf->read, last);
    EXPECT_EQ(lf->length, 40u);
    EXPECT_EQ(lf->arrival, 1234u);
    // One record refers to the buffer, so returning that record is enough to release it.
    EXPECT_EQ(last->lf_count, 1);
    UDP_I_ReturnLF(lf);
    UDP_I_ReturnLF_Complete();
    EXPECT_EQ(last->reason, kRet_LocalFwdDone);

    // With every record out, the buffer comes straight back with reason 22.
    std::vector<T_localFwd*> taken;
    while (auto* x = static_cast<T_localFwd*>(QU_I_Dequeue_LIFO(&gUDP_localFwd_Pool)))
        taken.push_back(x);
    EXPECT_FALSE(RFP_I_LocalFwd_Available());
    EXPECT_EQ(deliver(p), kRet_NoLocalFwd);
    // The records must go back before TearDown, which expects a full pool.
    for (auto* x : taken) QU_I_Enqueue_LIFO(&gUDP_localFwd_Pool, x);
    EXPECT_TRUE(RFP_I_LocalFwd_Available());
}

}  // namespace
