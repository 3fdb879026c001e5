// Banner and audio payloads as bulk data: sent once, never resent. The
// banner goes out from the main thread every 15 s and when it changes; the
// audio writers run on the receive thread (the audio path's send tick and
// the reflection of a party's audio) and read only the published private
// channel, the call flag as the main thread last saw it and the send
// bucket.
//
// Bulk packet as the client fills it (the engine owns bytes 0-3, 12-15):
//   8 u32 stream mask (banner 0x1000; audio 0x100 or the private channel)
//  12 u8  low four bits: 9 banner, 3 audio
//  16 u16 banner: 0x1000; audio: codec id | pad count, private | 0x1000
//  18 u16 send time (banner) or the frame's stamp (audio)
//  20 banner: length n (<= 31), text; audio: [recipient u32,] frame
#include <cstring>

#include "audio/upper_calls.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_bdt.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"
#include "video/media_calls.h"

namespace {

constexpr uint32_t kHead = 20, kPrivateHead = 24, kBannerSend = 31, kBannerKeep = 30;
constexpr uint32_t kBannerEveryCs = 1500;
constexpr uint8_t kBannerStream = 1, kAudioStream = 2;

uint32_t g_last_banner_cs = 0;

}  // namespace

void vt_bulk_start() { g_last_banner_cs = vt_now_cs(); }

int32_t VT_WriteBannerPacket(const uint8_t* banner)
{
    if (!banner) return 0;
    uint8_t* p = RFP_I_GetBDT_WriteBuffer(gVT_RFP_SPort);
    if (!p) return 0;
    be_put32(p + 8, kVT_Banner);
    p[12] = static_cast<uint8_t>((p[12] & 0xF0) | 9);
    be_put16(p + 16, 0x1000);
    be_put16(p + 18, static_cast<uint16_t>(vt_now_cs()));
    const uint32_t n = banner[0] > kBannerSend ? kBannerSend : banner[0];
    p[kHead] = static_cast<uint8_t>(n);
    std::memcpy(p + kHead + 1, banner + 1, n);
    if (vt_connected()) VT_BW_BytesSent(static_cast<int32_t>(kHead + 1 + n));
    return RFP_I_WriteBDTPacket(gVT_RFP_SPort, p, kHead + 1 + n, kBannerStream, true, false, true);
}

void VT_BannerIdle()
{
    const uint32_t now = vt_now_cs();
    if (now - g_last_banner_cs < kBannerEveryCs) return;
    g_last_banner_cs = now;
    VT_WriteBannerPacket(av_UI_LocalAV_GetBannerPtr());
}

void VT_ReadBannerPacket(const T_localFwd* lf)
{
    T_cP* party = VT_RFP_User_Find(static_cast<int32_t>(lf->client_handle));
    if (!party || lf->length < kHead + 1) return;
    uint32_t n = lf->packet[kHead];
    if (n > lf->length - kHead - 1) n = lf->length - kHead - 1;
    if (n > kBannerKeep) n = kBannerKeep;
    party->banner[0] = static_cast<uint8_t>(n);
    std::memcpy(party->banner + 1, lf->packet + kHead + 1, n);
    party->banner[n + 1] = 0;
    av_OS_CP_DrawBanner(party);
    if (party->banner_reflected) VT_WriteBannerPacket(party->banner);
}

// The private channel is read once here and written into the header, so
// the frame goes out with the header length and mask taken together.
uint8_t* VT_Audio_Payload_Get(int32_t* room, int32_t* header)
{
    uint8_t* p = RFP_I_GetBDT_WriteBuffer(gVT_RFP_SPort);
    if (!p) return nullptr;
    const uint64_t snap = g_private_snapshot.load(std::memory_order_acquire);
    uint32_t hl = kHead;
    if (snap) {
        hl = kPrivateHead;
        be_put32(p + 8, static_cast<uint32_t>(snap));
        be_put32(p + kHead, static_cast<uint32_t>(snap >> 32));
    } else {
        be_put32(p + 8, kVT_Audio);
    }
    *header = static_cast<int32_t>(hl);
    *room = static_cast<int32_t>(gRFP_transmit_packet_size.load(std::memory_order_relaxed) - hl);
    return p + hl;
}

void VT_Audio_Payload_Write(uint8_t* payload, int32_t header, int32_t length, uint16_t codec, uint32_t stamp)
{
    uint8_t* p = payload - header;
    const uint32_t total = static_cast<uint32_t>(header + length);
    p[12] = static_cast<uint8_t>((p[12] & 0xF0) | 3);
    uint16_t type = static_cast<uint16_t>((codec & ~3u) | ((0u - total) & 3u));
    if (header == static_cast<int32_t>(kPrivateHead)) type |= 0x1000;
    be_put16(p + 16, type);
    be_put16(p + 18, static_cast<uint16_t>(stamp));
    const bool fits = length >= 0 && total <= gRFP_transmit_packet_size.load(std::memory_order_relaxed);
    if (fits && vt_connected_rx() && VT_BW_SendAudio()) {
        VT_BW_BytesSent(static_cast<int32_t>(total));
        RFP_I_WriteBDTPacket(gVT_RFP_SPort, p, total, kAudioStream, true, false, true);
        return;
    }
    RFP_I_WriteBDTAbort(p, kAudioStream);
}
