// Arbitrary audio payloads (parties, codec ids, stamps, lengths, bytes) into
// the receive path, with the main thread's steps and the render callback
// pulled in between. Every input starts from fresh party states.
//
// Input: records of
//   party (1 byte: bits 0-1 party, bit 2 run the main step, bits 3-7 pulls)
//   codec (1 byte: an index into the known ids, or with bit 7 a raw id
//          taken from the next byte too)
//   stamp (2 bytes), length (2 bytes, up to 2047), payload (length bytes).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "host/snd.h"
#include "platform/bytes.h"
#include "tests/support/audio/audio_world.h"
#include "video/party.h"

namespace {

constexpr int kParties = 3;
T_cP g_party[kParties];

void setup_once()
{
    static bool done = false;
    if (done) return;
    done = true;
    audio_fake::start_world();  // output threads never run; the fuzzer pulls
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint16_t ids[] = {kAuAdpcm, kAuLuv, kAuMdft64, kAuMdft512, kAuMdft512s, kAuSilence, kAuAdpcmOld, 0x2034};
    setup_once();
    for (T_cP& p : g_party) {
        p.sw_audio = true;
        av_AU_Receive_CPData_Init(&p);
    }
    static uint8_t out[12288 * 2];
    size_t at = 0;
    while (size - at >= 6) {
        const uint8_t ctl = data[at];
        uint16_t codec = ids[data[at + 1] & 7];
        if (data[at + 1] & 0x80) {
            codec = uint16_t((data[at + 1] & 0x7F) << 8 | data[at + 2]);
            ++at;
            if (size - at < 6) break;
        }
        const uint16_t stamp = be_get16(data + at + 2);
        const size_t len = std::min<size_t>(be_get16(data + at + 4) & 0x7FF, size - at - 6);
        T_cP* p = &g_party[(ctl & 3) % kParties];
        av_AU_Receive_IncomingPacketCallback(p, nullptr, data + at + 6, int32_t(len), codec, stamp, ctl & 0x80);
        at += 6 + len;
        if (ctl & 4) av_AU_Receive_Idle();
        for (int i = 0; i < (ctl >> 3 & 7); ++i)
            for (T_cP& q : g_party)
                if (q.au && q.au->unit_running) CA_GetAudio(q.au, out, int32_t((stamp % 7 + 1) * 1764) & ~1);
    }
    for (T_cP& p : g_party) AU_Receive_CPData_Shutdown(&p);
    if (gAU_AUFrame_pool.count.load() != 81) __builtin_trap();  // a frame was lost
    return 0;
}
