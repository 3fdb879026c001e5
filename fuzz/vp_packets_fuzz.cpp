// Feeds a party sequences of received video packets, as its receive queue
// hands them to the main loop, after a valid key frame of the size the
// first byte picks. Each record of the input: a 2-byte part length (the
// hand-over record's length, at most the bytes that follow), a lag byte,
// then the part. Every input starts from a fresh party.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/log.h"
#include "host/clock.h"
#include "net/pio_streams.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "video/h263/h263.h"
#include "video/party.h"
#include "video/vp_hdec.h"
#include "video/vp_henc.h"
#include "video/vp_packets.h"
#include "video/vp_records.h"

namespace {

struct Key {
    int w, h;
    std::vector<uint8_t> bytes;
};
Key g_keys[4] = {{80, 60, {}}, {160, 120, {}}, {320, 240, {}}, {640, 480, {}}};

void make_keys()
{
    log_set_sink([](int32_t, const unsigned char*) {});
    host_clock_fake_on(1000);
    OT_Init();
    if (!initCodec()) abort();
    for (Key& k : g_keys) {
        if (!VP_HEnc_Init_Instance(k.h, k.w)) abort();
        T_VP_Image pic{};
        pic.width = static_cast<uint16_t>(k.w);
        pic.height = static_cast<uint16_t>(k.h);
        std::vector<uint8_t> yuv(static_cast<size_t>(k.w) * k.h * 3 / 2);
        for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7));
        pic.yuv = yuv.data();
        const uint8_t* data;
        int len;
        uint16_t stamp = 10;
        if (VP_HEnc_Frame(&pic, nullptr, &data, &len, &stamp) != 0) abort();
        k.bytes.assign(data, data + len);
        VP_HEnc_Delete_Instance();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (make_keys(), true);
    (void)ready;
    if (size < 1) return 0;
    T_cP party{};
    party.reception_open = true;
    party.vr = VP_Remote_Get();
    if (!party.vr) return 0;
    const Key& k = g_keys[data[0] & 3];
    VP_HDec_Frame(&party, k.bytes.data(), static_cast<uint32_t>(k.bytes.size()),
                  static_cast<uint32_t>(k.bytes.size()), 0, 10, 0, k.w, k.h);
    size_t off = 1;
    uint32_t arrival = 100;
    std::vector<uint8_t> part;
    while (size - off >= 3) {
        const uint32_t claimed = static_cast<uint32_t>(data[off] << 8 | data[off + 1]);
        const uint8_t lag = data[off + 2];
        off += 3;
        const size_t n = std::min<size_t>(size - off, claimed);
        // The part in a buffer of its own length, so reads past it are caught.
        part.assign(data + off, data + off + n);
        off += n;
        T_localFwd lf{};
        lf.packet = part.data();
        lf.length = static_cast<uint32_t>(part.size());
        lf.arrival = arrival;
        VP_ReadVideoPacket_cP(&party, &lf, arrival + lag);
        VP_ReadVideo_IsNewFrame(&lf);
        arrival += 3;
    }
    VP_Remote_Return(party.vr);
    return 0;
}
