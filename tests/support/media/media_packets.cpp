// Packets of a recorded peer and the media glue's fixture (media_packets.h).
#include "tests/support/media/media_packets.h"

#include <algorithm>
#include <cstring>

#include "host/clock.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/timebase.h"

namespace media_world {

// The recipient blocks are appended to a zeroed 48-byte fixed part, and the head goes in last
// because its first word carries the final packet size. One 12-byte block gives 60 bytes.
std::vector<uint8_t> make_req(uint32_t ac, uint32_t mask, const std::vector<Recipient>& blocks, uint16_t kbps,
                              uint8_t fps_nibble)
{
    std::vector<uint8_t> p(48, 0);
    for (const Recipient& r : blocks) {
        const size_t at = p.size();
        // Each block takes at least 4 bytes and a multiple of 4: length 0 takes 4, length 13 takes
        // 16. The length byte itself keeps the given value, and a block shorter than 12 leaves its
        // other bytes zero, so a test can send odd blocks without shifting the ones that follow.
        p.resize(at + (r.length < 4 ? 4u : (r.length + 3u) & ~3u), 0);
        p[at] = r.length;
        if (r.length >= 12) {
            p[at + 1] = r.flags;
            be_put16(&p[at + 2], r.port);
            be_put32(&p[at + 4], r.address);
            be_put32(&p[at + 8], r.mask);
        }
    }
    T_RFP_Head h{RFP_Word(kRFP_REQ, static_cast<uint32_t>(p.size())), kLocalPort, kLocalAddr, ac, mask, 0, 0};
    RFP_PutHead(p.data(), &h);
    be_put16(&p[kREQ_Kbps], kbps);
    p[kREQ_Class] = 1;
    p[kREQ_Frames] = fps_nibble;
    return p;
}

std::vector<uint8_t> make_saa(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t mask, uint8_t flags,
                              const std::vector<uint8_t>& ext)
{
    std::vector<uint8_t> p(44, 0);
    p.insert(p.end(), ext.begin(), ext.end());
    // Extension bytes follow the 44 fixed ones, and zeros round the total up to a multiple of 4: 5
    // extension bytes make 49, sent as 52. This must precede the head, which records the size.
    p.resize((p.size() + 3) & ~size_t{3}, 0);
    T_RFP_Head h{RFP_Word(kRFP_SAA, static_cast<uint32_t>(p.size())), s_port, s_addr, ac, mask, kLocalAddr, 1};
    RFP_PutHead(p.data(), &h);
    p[kSAA_Class] = flags;
    return p;
}

std::vector<uint8_t> make_adt(uint16_t type, uint16_t seq, uint16_t w, const std::vector<uint8_t>& payload,
                              uint8_t stream)
{
    const size_t body = 20 + payload.size();
    const size_t padded = (body + 3) & ~size_t{3};
    std::vector<uint8_t> p(padded, 0);
    be_put16(p.data(), RFP_Word(kRFP_ADT, static_cast<uint32_t>(padded)));
    p[12] = static_cast<uint8_t>(0x30 | stream);
    // The receiver finds the real end from this count: a 5-byte payload makes a body of 25, padded
    // to 28, so 3 is stored.
    p[13] = static_cast<uint8_t>(padded - body);
    be_put16(&p[14], seq);
    be_put16(&p[16], type);
    be_put16(&p[18], w);
    std::memcpy(&p[20], payload.data(), payload.size());
    return p;
}

std::vector<uint8_t> make_lost_adt(uint16_t seq, uint8_t stream)
{
    std::vector<uint8_t> p(16, 0);
    be_put16(p.data(), RFP_Word(kRFP_ADT, 16));
    p[12] = static_cast<uint8_t>(0x30 | stream);
    // make_adt stores pad counts from 0 to 3, so a 4 here, on a packet that ends before the type
    // word, sets the loss mark apart from data.
    p[13] = 4;
    be_put16(&p[14], seq);
    return p;
}

std::vector<uint8_t> make_err(uint8_t code, uint32_t s_addr, uint16_t s_port)
{
    std::vector<uint8_t> p(20, 0);
    be_put16(p.data(), RFP_Word(kRFP_ERR, 20));
    be_put16(&p[2], s_port);
    be_put32(&p[4], s_addr);
    p[18] = code;
    return p;
}

std::vector<uint8_t> make_rca(uint32_t ac, uint16_t s_port)
{
    std::vector<uint8_t> p(24, 0);
    be_put16(p.data(), RFP_Word(kRFP_RCA, 24));
    be_put16(&p[2], s_port);
    be_put32(&p[8], ac);
    return p;
}

// The two bytes after the text stay zero, so "hi" becomes 2, 'h', 'i', 0, 0. The count is a single
// byte, which holds texts of up to 255 bytes.
std::vector<uint8_t> chat_line(const std::string& text)
{
    std::vector<uint8_t> l(text.size() + 3, 0);
    l[0] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), l.begin() + 1);
    return l;
}

// The first four head bytes are the type and the second word; what remains of the head leads the
// payload, before the data. The write must therefore have at least four head bytes, which a start
// marker lacks.
std::vector<uint8_t> adt_of(const AdtWrite& w)
{
    std::vector<uint8_t> payload(w.head.begin() + 4, w.head.end());
    payload.insert(payload.end(), w.data.begin(), w.data.end());
    return make_adt(be_get16(w.head.data()), w.seq, be_get16(w.head.data() + 2), payload, w.stream);
}

void MediaFixture::SetUp()
{
    reset();
    host_clock_fake_on(5000000);
    OT_Init();
    gUDP_Local_IP = kLocalAddr;
    gRFP_transmit_packet_size.store(500);
    gCC_Connected = 1;
    gCC_RFP_LAddr = kLocalAddr;
    gCC_RFP_LPort = kLocalPort;
    VT_RFP_Init_Glue(nullptr);
    VT_RFP_Set_Local_SAC(kLocalSac);
    gLocal_RFP->send_enabled = 1;
    // Whatever the glue wrote while starting is dropped here, so a test sees records of its own
    // actions.
    world() = World{};
}

void MediaFixture::TearDown()
{
    // The parties are deleted while their storage is still there, and the list head is cleared
    // before that storage is freed, so the list keeps no pointer into it.
    for (auto& p : parties_) VT_RFP_User_Delete(&p->cp);
    gCPListHead = nullptr;
    VT_RFP_Shutdown_Glue();
    parties_.clear();
    gCC_Connected = 0;
    host_clock_fake_off();
}

// The party is pushed on the front of the global list, so the latest one added is the head. List
// links and the cc pointer refer into the Party, whose own allocation keeps its address when
// parties_ grows.
T_cP* MediaFixture::add_party(uint32_t address, uint16_t port, uint32_t sac, uint16_t build)
{
    auto p = std::make_unique<Party>();
    p->cc.state = kCC_Connected;
    p->cc.vers.build = build;
    p->cc.local_laddr = kLocalAddr;
    p->cc.local_lport = kLocalPort;
    p->cp.cc = &p->cc;
    p->cp.sw_video = p->cp.sw_audio = p->cp.sw_chat = p->cp.sw_private = true;
    p->cp.banner_switch = 1;
    p->cp.next = gCPListHead;
    if (gCPListHead) gCPListHead->prev = &p->cp;
    gCPListHead = &p->cp;
    VT_RFP_CP_Reset(&p->cp, address, port, sac, "peer");
    parties_.push_back(std::move(p));
    // p is empty after the move, so the party is returned through the list head that was pointed
    // at it above.
    return gCPListHead;
}

void MediaFixture::advance_cs(uint32_t cs) { host_clock_fake_advance(cs * 10); }

void MediaFixture::bring_up(T_cP* party, uint32_t offered_mask)
{
    VT_RFP_CP_Open(party);
    VT_RFP_LocalSAA(make_saa(party->routing_address, party->routing_port, kPeerSac, offered_mask, 0x19).data(),
                    party);
    // The clock moves 3010 ms before the maintenance pass, so that the delayed set-up is due when
    // the pass runs.
    advance_cs(301);
    VT_RFP_LocalMaint();
}

void MediaFixture::first_request(T_cP* party, uint32_t mask)
{
    VT_RFP_LocalREQ(make_req(kLocalSac, mask, {{12, 0, party->routing_port, party->routing_address, mask}}).data());
}

}  // namespace media_world
