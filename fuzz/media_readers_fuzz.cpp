// Feeds arbitrary local-forward records, control packets and
// acknowledged-data packets to the media glue's readers, on a connected
// call with one party whose reception is open. The engine's client calls
// and the pipelines' entry points go to the media test tap (linked with
// --wrap), so nothing is decoded or sent. Every input starts from the same
// state: the glue is started afresh for each.
//
// Input: byte 0 picks the reader (0 local-forward record, 1 control packet,
// 2 acknowledged data, 3 a first request and then a control packet), byte 1
// the party's flags (private accepted, playback, reflected); the rest is the
// packet. The engine only hands over packets whose header word matches the
// bytes that arrived, so the harness writes the header word's length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/clock.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "session/cc_records.h"
#include "tests/support/media/media_world.h"

namespace {

constexpr uint32_t kLocal = 0x7F000001, kPeer = 0x0A000002, kSac = 0x5AC;
constexpr uint16_t kPort = 9940, kPeerPort = 9950;

void quiet(int32_t, const unsigned char*) {}

T_cP g_party;
T_CC g_cc;

void start(uint8_t flags)
{
    media_world::reset();
    gCC_Connected = 1;
    gCC_RFP_LAddr = kLocal;
    gCC_RFP_LPort = kPort;
    gUDP_Local_IP = kLocal;
    gRFP_transmit_packet_size.store(500);
    VT_RFP_Init_Glue(nullptr);
    VT_RFP_Set_Local_SAC(kSac);
    g_party = T_cP{};
    g_cc = T_CC{};
    g_cc.state = kCC_Connected;
    g_cc.vers.build = 200;
    g_cc.local_laddr = kLocal;
    g_cc.local_lport = kPort;
    g_party.cc = &g_cc;
    g_party.sw_video = g_party.sw_audio = g_party.sw_chat = g_party.sw_private = true;
    gCPListHead = &g_party;
    VT_RFP_CP_Reset(&g_party, kPeer, kPeerPort, 0x77, "peer");
    VT_RFP_CP_Open(&g_party);
    g_party.private_accepted = flags & 1;
    g_party.playback = g_party.replays_all = (flags & 2) != 0;
    if (flags & 4) VT_RFP_Reflect_cP(&g_party, true);
    g_party.receiver = (flags & 8) != 0;
}

void stop()
{
    VT_RFP_User_Delete(&g_party);
    gCPListHead = nullptr;
    VT_RFP_Shutdown_Glue();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_set_sink(quiet);
    host_clock_fake_on(1000000);
    OT_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t reader = data[0] % 4;
    start(data[1]);
    std::vector<uint8_t> packet(data + 2, data + size);
    if (packet.size() > 1400) packet.resize(1400);
    const uint32_t length = static_cast<uint32_t>(packet.size());
    if (reader != 0 && length >= 2) {
        // As the engine hands packets over: the header word counts the words that arrived.
        const uint16_t word = be_get16(packet.data());
        be_put16(packet.data(), static_cast<uint16_t>((word & 0x3E00) | (length / 4)));
        packet.resize(length & ~3u);
    }
    const uintptr_t handle = static_cast<uintptr_t>(g_party.rfp_user_id);
    switch (reader) {
    case 0: {
        T_localFwd lf{};
        lf.packet = packet.data();
        lf.length = length;
        lf.client_handle = handle;
        lf.arrival = vt_now_cs();
        RFP_I_LocalForward(&lf);
        VT_RFP_Maint();
        RFP_I_ReturnOldReads(0);
        break;
    }
    case 1:
        if (packet.size() >= 4) media_world::push_control(packet, handle);
        VT_RFP_ReadPackets();
        break;
    case 2:
        if (packet.size() >= 16) media_world::push_ack(packet, handle);
        VT_Ack_ReadPackets();
        break;
    default: {
        std::vector<uint8_t> req(60, 0);
        be_put16(req.data(), static_cast<uint16_t>(0x0C00 | 15));
        be_put32(req.data() + 8, kSac);
        be_put32(req.data() + 12, 0xFFFFFFFF);
        req[29] = 1;
        req[48] = 12;
        be_put16(req.data() + 50, kPeerPort);
        be_put32(req.data() + 52, kPeer);
        be_put32(req.data() + 56, 0xFFFFFFFF);
        media_world::push_control(req, 0);
        if (packet.size() >= 4) media_world::push_control(packet, handle);
        VT_RFP_ReadPackets();
        VT_RFP_LocalMaint();
        break;
    }
    }
    stop();
    return 0;
}
