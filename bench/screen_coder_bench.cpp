// The screen change coder against zlib used directly, in the same run, the
// sides interleaved update by update so machine noise falls on both.
//
// Coder: a 1920 x 1080 screen of 16-bit pixels; before each update 10 % of
// its 8x8 blocks are repainted and scanned. Ours encodes the update for one
// receiver (UPE_EncodePix: the changed blocks through its level-9 stream,
// sync flush, run-length map); the peer is a level-9 deflate stream fed the
// same changed blocks, gathered beforehand into one buffer, with one
// deflate(Z_SYNC_FLUSH) per update. MB/s counts the changed blocks' bytes.
// The ratio (ours / zlib) should be at least 0.9.
//
// Scan: the scan of an unchanged frame (UPE_FindChange) against memcmp of
// the same bytes against a copy; the ratio (memcmp time / scan time) should
// be at least 0.5.
//
// Three runs; each prints its ratios, and the min and max over the runs
// end the output. Every update of ours is inflated (untimed) and must give
// exactly the changed blocks; a fault ends the program with status 1.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "session/screen_coder.h"

// The content window is not drawn here.
bool av_OS_BR_GetBits(int32_t, int32_t, uint8_t**, int32_t*) { return false; }
void av_OS_BR_UpdateBits(int32_t) {}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kW = 1920, kH = 1080;
constexpr int kRuns = 3;
constexpr int kUpdates = 24;
constexpr int kScans = 40;

uint32_t g_seed = 12345;
uint32_t next_rand()
{
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

// Repaints about a tenth of the blocks with a text-like pattern (runs of a
// few colours), so deflate has real work rather than noise or zeros.
void change(std::vector<uint8_t>& px)
{
    for (int32_t by = 0; by < kH / 8; by++)
        for (int32_t bx = 0; bx < kW / 8; bx++) {
            if (next_rand() % 10 != 0) continue;
            const uint16_t a = static_cast<uint16_t>(next_rand()), b = static_cast<uint16_t>(next_rand());
            for (int32_t y = by * 8; y < by * 8 + 8; y++)
                for (int32_t x = bx * 8; x < bx * 8 + 8; x++) {
                    const uint16_t v = (next_rand() % 4 == 0) ? b : a;
                    px[static_cast<size_t>(y) * kW * 2 + x * 2] = static_cast<uint8_t>(v >> 8);
                    px[static_cast<size_t>(y) * kW * 2 + x * 2 + 1] = static_cast<uint8_t>(v);
                }
        }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct RunResult {
    double coder_ratio, ours_mbs, zlib_mbs, scan_ratio, scan_gbs, memcmp_gbs;
    bool ok;
};

RunResult run()
{
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 2);
    for (auto& b : px) b = static_cast<uint8_t>(next_rand());
    T_Upe* upe = UPE_New(kW, kH);
    T_Upi* upi = UPI_New(upe);
    z_stream peer{};
    if (upe == nullptr || upi == nullptr || deflateInit(&peer, 9) != Z_OK) exit(1);
    std::vector<uint8_t> ours_out(upi->buffer_size), peer_out(upi->buffer_size), gathered(upe->store_size);
    UPE_FindChange(upe, px.data(), kW, kH, kW * 2);
    // The first update (every block) opens both streams and is not timed.
    UPE_EncodePix(upe, upi, ours_out.data(), ours_out.data() + ours_out.size());
    peer.next_in = upe->store;
    peer.avail_in = upe->store_size;
    peer.next_out = peer_out.data();
    peer.avail_out = static_cast<uInt>(peer_out.size());
    deflate(&peer, Z_SYNC_FLUSH);
    RunResult r{};
    r.ok = true;
    z_stream check{};
    if (inflateInit(&check) != Z_OK) exit(1);
    std::vector<uint8_t> inflated(upe->store_size);
    auto inflates_to = [&](const uint8_t* want, uint32_t length) {
        check.next_in = ours_out.data();
        check.avail_in = upi->comp_length;
        check.next_out = inflated.data();
        check.avail_out = length;
        inflate(&check, Z_SYNC_FLUSH);
        return check.avail_in == 0 && check.avail_out == 0 && memcmp(inflated.data(), want, length) == 0;
    };
    r.ok = inflates_to(upe->store, upe->store_size);

    Clock::duration ours{}, theirs{};
    double bytes = 0;
    for (int u = 0; u < kUpdates; u++) {
        change(px);
        const uint32_t old = upi->version;
        UPE_FindChange(upe, px.data(), kW, kH, kW * 2);
        uint32_t n = 0;
        for (uint32_t b = 0; b < upe->blocks; b++)
            if (upe->versions[b] > old) {
                memcpy(gathered.data() + static_cast<size_t>(n) * kUpBlockBytes,
                       upe->store + static_cast<size_t>(b) * kUpBlockBytes, kUpBlockBytes);
                n++;
            }
        bytes += static_cast<double>(n) * kUpBlockBytes;
        auto t0 = Clock::now();
        UPE_EncodePix(upe, upi, ours_out.data(), ours_out.data() + ours_out.size());
        auto t1 = Clock::now();
        peer.next_in = gathered.data();
        peer.avail_in = n * kUpBlockBytes;
        peer.next_out = peer_out.data();
        peer.avail_out = static_cast<uInt>(peer_out.size());
        deflate(&peer, Z_SYNC_FLUSH);
        auto t2 = Clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
        if (n == 0 || !inflates_to(gathered.data(), n * kUpBlockBytes)) r.ok = false;
    }
    deflateEnd(&peer);
    inflateEnd(&check);

    // Scan of an unchanged frame against memcmp of the same bytes.
    std::vector<uint8_t> copy(px);
    Clock::duration scan{}, cmp{};
    int sink = 0;
    for (int i = 0; i < kScans; i++) {
        const uint32_t v = upe->version;
        auto t0 = Clock::now();
        UPE_FindChange(upe, px.data(), kW, kH, kW * 2);
        auto t1 = Clock::now();
        sink += memcmp(px.data(), copy.data(), px.size());
        auto t2 = Clock::now();
        if (upe->version != v) r.ok = false;
        scan += t1 - t0;
        cmp += t2 - t1;
    }
    if (sink != 0) r.ok = false;
    r.ours_mbs = bytes / seconds(ours) / 1e6;
    r.zlib_mbs = bytes / seconds(theirs) / 1e6;
    r.coder_ratio = r.ours_mbs / r.zlib_mbs;
    const double frame = static_cast<double>(px.size()) * kScans;
    r.scan_gbs = frame / seconds(scan) / 1e9;
    r.memcmp_gbs = frame / seconds(cmp) / 1e9;
    r.scan_ratio = seconds(cmp) / seconds(scan);
    UPI_Delete(upi);
    UPE_Delete(upe);
    return r;
}

}  // namespace

int main()
{
    printf("screen coder: %dx%d, 10%% of blocks changed per update, %d updates a run, %d scans a run\n", kW, kH,
           kUpdates, kScans);
    printf("ours: UPE_EncodePix, deflate level 9 (zlib %s), changed blocks fed per contiguous run, one sync "
           "flush per update, run-length map\n",
           zlibVersion());
    printf("zlib: deflateInit level 9, the same changed blocks gathered into one buffer, one deflate(Z_SYNC_FLUSH) "
           "per update\n");
    printf("scan: UPE_FindChange of an unchanged frame (masked 64-bit compares per 8x8 block); memcmp: the frame's "
           "bytes against a copy\n");
    double cmin = 1e9, cmax = 0, smin = 1e9, smax = 0;
    bool ok = true;
    for (int i = 0; i < kRuns; i++) {
        const RunResult r = run();
        printf("run %d: coder %.1f MB/s, zlib %.1f MB/s, ratio %.3f; scan %.2f GB/s, memcmp %.2f GB/s, ratio %.3f%s\n",
               i + 1, r.ours_mbs, r.zlib_mbs, r.coder_ratio, r.scan_gbs, r.memcmp_gbs, r.scan_ratio,
               r.ok ? "" : " FAULT");
        cmin = std::min(cmin, r.coder_ratio);
        cmax = std::max(cmax, r.coder_ratio);
        smin = std::min(smin, r.scan_ratio);
        smax = std::max(smax, r.scan_ratio);
        ok = ok && r.ok;
    }
    printf("coder ratio (ours/zlib, target >= 0.9): min %.3f max %.3f\n", cmin, cmax);
    printf("scan ratio (memcmp time/scan time, target >= 0.5): min %.3f max %.3f\n", smin, smax);
    return ok ? 0 : 1;
}
