// Feeds arbitrary pictures to the video decoder at every size, each after a
// valid key frame so that inter pictures find their references. The first
// byte picks the size and the importance slot states; the rest is the
// picture. No read may leave the received bytes plus the appended end code,
// and no write may leave the instance's buffers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "video/h263/h263.h"

namespace {

struct Size {
    int w, h;
};
constexpr Size kSizes[4] = {{80, 60}, {160, 120}, {320, 240}, {640, 480}};

struct Keyed {
    std::vector<uint8_t> key, next;
};

Keyed g_keys[4];

void make_keys()
{
    if (!initCodec()) abort();
    for (int s = 0; s < 4; ++s) {
        const int w = kSizes[s].w, h = kSizes[s].h;
        std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(y.size() / 4), v(y.size() / 4);
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7));
        for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i % 50), v[i] = static_cast<uint8_t>(160 - i % 40);
        H263Encoder* e = encoderInit(w, h);
        if (!e) abort();
        const uint8_t* data;
        int len;
        encodeFrame(e, y.data(), u.data(), v.data(), 0, &data, &len);
        g_keys[s].key.assign(data, data + len);
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(y[i] + 3);
        encodeFrame(e, y.data(), u.data(), v.data(), 2, &data, &len);
        g_keys[s].next.assign(data, data + len);
        encoderDispose(e);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        make_keys();
        ready = true;
    }
    if (size < 1) return 0;
    const int s = data[0] & 3;
    // One decoder per size for the whole run; each input starts after the
    // key frame, which refills every reference slot.
    static H263Decoder* decoders[4] = {};
    if (!decoders[s] && !(decoders[s] = decoderInit(kSizes[s].w, kSizes[s].h))) abort();
    H263Decoder* d = decoders[s];
    const Keyed& k = g_keys[s];
    if (decodeFrame(d, k.key.data(), static_cast<int>(k.key.size())) != 0) abort();
    if (data[0] & 4) decodeFrame(d, k.next.data(), static_cast<int>(k.next.size()));
    decodeFrame(d, data + 1, static_cast<int>(size - 1));
    if (data[0] & 8) decodeFrame(d, data + 1, static_cast<int>(size - 1));
    return 0;
}
