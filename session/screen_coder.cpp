// The screen change coder (see screen_coder.h). The scan is the hot path:
// at 50-ms pacing it reads the whole screen, so unchanged blocks cost a masked
// compare of their 8 rows, or-ed, two blocks to a vector where the processor
// has the width, and one bit per block at the end; the encoder gathers the
// changed blocks into 16-kB chunks, so deflate is called once per chunk.
#include "session/screen_coder.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/log.h"
#include "platform/timebase.h"
#include "session/screen_calls.h"
#include "session/screen_lz.h"

namespace {

constexpr uint32_t kFeedChunk = 128 * kUpBlockBytes;   // 16 kB

int32_t round8(int32_t n) { return (n + kUpBlockSide - 1) & ~(kUpBlockSide - 1); }

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
void store64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

// Clears the top bit of each big-endian pixel, whatever the host's order.
uint64_t pixel_mask()
{
    const uint8_t m[8] = {0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF};
    return load64(m);
}

// Which of n (at most 64) whole blocks side by side differ from their stored
// copies under the mask: bit i for the i-th. src is the top-left pixel of the
// first, dst its stored copy; stored blocks follow one another.
uint64_t changed_blocks_scalar(const uint8_t* src, const uint8_t* dst, int32_t n, int32_t row_bytes)
{
    const uint64_t mask = pixel_mask();
    uint64_t bits = 0;
    for (int32_t i = 0; i < n; i++, src += 16, dst += kUpBlockBytes) {
        uint64_t diff = 0;
        for (int32_t r = 0; r < kUpBlockSide; r++) {
            const uint8_t* s = src + static_cast<int64_t>(r) * row_bytes;
            diff |= (load64(s) ^ load64(dst + r * 16)) | (load64(s + 8) ^ load64(dst + r * 16 + 8));
        }
        if ((diff & mask) != 0) bits |= uint64_t{1} << i;
    }
    return bits;
}

#if defined(__x86_64__)
// The same, two blocks to a 32-byte compare: a screen row of two blocks
// against the two stored rows, or-ed over the eight rows.
__attribute__((target("avx2"))) uint64_t changed_blocks_avx2(const uint8_t* src, const uint8_t* dst, int32_t n,
                                                             int32_t row_bytes)
{
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(pixel_mask()));
    const __m256i zero = _mm256_setzero_si256();
    uint64_t bits = 0;
    int32_t i = 0;
    for (; i + 2 <= n; i += 2, src += 32, dst += 2 * kUpBlockBytes) {
        __m256i acc = zero;
        for (int32_t r = 0; r < kUpBlockSide; r++) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + static_cast<int64_t>(r) * row_bytes));
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + r * 16));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + kUpBlockBytes + r * 16));
            acc = _mm256_or_si256(acc, _mm256_xor_si256(s, _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1)));
        }
        const uint32_t same = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(acc, mask), zero)));
        if ((same & 0xFFFFu) != 0xFFFFu) bits |= uint64_t{1} << i;
        if ((same >> 16) != 0xFFFFu) bits |= uint64_t{2} << i;
    }
    if (i < n) bits |= changed_blocks_scalar(src, dst, n - i, row_bytes) << i;
    return bits;
}

const bool g_have_avx2 = [] {
    __builtin_cpu_init();   // static initialisers may run before the library's own
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

uint64_t changed_blocks(const uint8_t* src, const uint8_t* dst, int32_t n, int32_t row_bytes)
{
#if defined(__x86_64__)
    if (g_have_avx2) return changed_blocks_avx2(src, dst, n, row_bytes);
#endif
    return changed_blocks_scalar(src, dst, n, row_bytes);
}

// A block that lies partly outside the picture, read with zeros outside.
void read_edge_block(uint8_t out[kUpBlockBytes], const uint8_t* pixels, int32_t x0, int32_t y0, int32_t width,
                     int32_t height, int32_t row_bytes)
{
    memset(out, 0, kUpBlockBytes);
    for (int32_t r = 0; r < kUpBlockSide && y0 + r < height; r++) {
        const uint8_t* src = pixels + static_cast<int64_t>(y0 + r) * row_bytes + x0 * 2;
        for (int32_t c = 0; c < kUpBlockSide && x0 + c < width; c++) {
            out[r * 16 + c * 2] = static_cast<uint8_t>(src[c * 2] & 0x7F);
            out[r * 16 + c * 2 + 1] = src[c * 2 + 1];
        }
    }
}

// The map's bytes for the blocks in [first, end) whose version is above
// old: runs alternate between unchanged and changed, starting unchanged; a
// 255 continues the same kind.
template <class Put>
void rle_walk(uint32_t old, const uint32_t* first, const uint32_t* end, Put put)
{
    bool kind = false;
    uint32_t count = 0;
    for (const uint32_t* v = first; v < end; v++) {
        const bool changed = *v > old;
        if (changed == kind) {
            if (++count == 255) {
                put(255);
                count = 0;
            }
        } else {
            put(count);
            kind = changed;
            count = 1;
        }
    }
    if (count != 0) put(count);
}

}  // namespace

T_Upe* UPE_New(int32_t width, int32_t height)
{
    if (width < 0 || height < 0) return nullptr;
    T_Upe* e = new (std::nothrow) T_Upe{};
    if (e == nullptr) return nullptr;
    e->id = ttp_os_time();
    e->width = width;
    e->height = height;
    e->rwidth = round8(width);
    e->rheight = round8(height);
    e->blocks = static_cast<uint32_t>(e->rwidth / kUpBlockSide) * static_cast<uint32_t>(e->rheight / kUpBlockSide);
    e->store_size = e->blocks * kUpBlockBytes;
    e->store = new (std::nothrow) uint8_t[e->store_size + 1]();
    e->versions = new (std::nothrow) uint32_t[e->blocks + 1];
    if (e->store == nullptr || e->versions == nullptr) {
        UPE_Delete(e);
        return nullptr;
    }
    for (uint32_t b = 0; b < e->blocks; b++) e->versions[b] = 1;
    ttp_os_log("UPE_New id %d h %d w %d\n", e->id, height, width);
    return e;
}

void UPE_Delete(T_Upe* upe)
{
    if (upe == nullptr) return;
    ttp_os_log("UPE_Delete id %d\n", upe->id);
    delete[] upe->store;
    delete[] upe->versions;
    delete upe;
}

void UPE_FindChange(T_Upe* upe, const uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes)
{
    const uint64_t mask = pixel_mask();
    const bool first = upe->version == 0;
    const int32_t cols = upe->rwidth / kUpBlockSide, rows = upe->rheight / kUpBlockSide;
    const uint32_t next = upe->version + 1;
    bool changed = false;
    uint8_t edge[kUpBlockBytes];
    for (int32_t by = 0; by < rows; by++) {
        const int32_t y0 = by * kUpBlockSide;
        // Whole blocks of this row are compared 64 at a time; a set bit
        // sends the block to be copied below.
        const int32_t whole = y0 + kUpBlockSide <= height ? width / kUpBlockSide : 0;
        uint64_t differ = 0;
        for (int32_t bx = 0; bx < cols; bx++) {
            const uint32_t b = static_cast<uint32_t>(by * cols + bx);
            uint8_t* dst = upe->store + static_cast<size_t>(b) * kUpBlockBytes;
            const int32_t x0 = bx * kUpBlockSide;
            if (bx < whole) {
                const uint8_t* src = pixels + static_cast<int64_t>(y0) * row_bytes + x0 * 2;
                if (!first) {
                    if (bx % 64 == 0) differ = changed_blocks(src, dst, std::min(64, whole - bx), row_bytes);
                    if ((differ >> (bx % 64) & 1) == 0) continue;
                }
                for (int32_t r = 0; r < kUpBlockSide; r++) {
                    const uint8_t* s = src + static_cast<int64_t>(r) * row_bytes;
                    store64(dst + r * 16, load64(s) & mask);
                    store64(dst + r * 16 + 8, load64(s + 8) & mask);
                }
            } else {
                read_edge_block(edge, pixels, x0, y0, width, height, row_bytes);
                if (!first && memcmp(edge, dst, kUpBlockBytes) == 0) continue;
                memcpy(dst, edge, kUpBlockBytes);
            }
            upe->versions[b] = next;
            changed = true;
        }
    }
    upe->scan_time = ttp_os_time();
    if (changed) upe->version++;
}

uint8_t* UPE_EncodePix(T_Upe* upe, T_Upi* upi, uint8_t* start, uint8_t* end)
{
    uint32_t old = upi->version;
    upi->version = upe->version;
    // A map byte stands for at least one block (but the leading 0), so only
    // a screen of more than 65,534 blocks can need a longer map than its u16
    // length holds; such an update goes with every block marked changed.
    if (upe->blocks >= kUpMapMax) {
        uint32_t n = 0;
        rle_walk(old, upe->versions, upe->versions + upe->blocks, [&n](uint32_t) { n++; });
        if (n > kUpMapMax) old = 0;
    }
    LZ_CSetOutput(upi->lz, start, static_cast<uint32_t>(end - start));
    // Changed blocks are seldom neighbours, and every call into deflate has
    // a fixed cost: they are gathered into chunks and fed a chunk at a time.
    uint8_t chunk[kFeedChunk];
    uint32_t used = 0;
    uint32_t last_end = 0;   // one past the last changed block
    for (uint32_t b = 0; b < upe->blocks; b++) {
        if (!(upe->versions[b] > old)) continue;
        if (used == sizeof chunk) {
            LZ_CUpdate(upi->lz, chunk, used);
            used = 0;
        }
        memcpy(chunk + used, upe->store + static_cast<size_t>(b) * kUpBlockBytes, kUpBlockBytes);
        used += kUpBlockBytes;
        last_end = b + 1;
    }
    if (used) LZ_CUpdate(upi->lz, chunk, used);
    upi->comp_length = LZ_CFlush(upi->lz);
    uint8_t* map = start + upi->comp_length;
    uint8_t* map_end = run_length_encode_chg(old, upe->versions, upe->versions + last_end, map, end);
    upi->map_length = static_cast<uint32_t>(map_end - map);
    upi->encode_time = ttp_os_time();
    upi->state = kUpi_Waiting;
    return map_end;
}

T_Upi* UPI_New(const T_Upe* upe)
{
    T_Upi* i = new (std::nothrow) T_Upi{};
    if (i == nullptr) return nullptr;
    i->upe_id = upe->id;
    i->prefix_length = 8;
    // The whole picture plus one map byte per block and the header: more
    // than deflate's growth over stored data ever needs.
    i->buffer_size = upe->store_size + upe->blocks + 64;
    i->buffer = new (std::nothrow) uint8_t[i->buffer_size];
    i->lz = LZ_CNew();
    if (i->buffer == nullptr || i->lz == nullptr) {
        UPI_Delete(i);
        return nullptr;
    }
    ttp_os_log("UPI_New id %d\n", i->upe_id);
    return i;
}

void UPI_Delete(T_Upi* upi)
{
    if (upi == nullptr) return;
    ttp_os_log("UPI_Delete id %d\n", upi->upe_id);
    LZ_CDelete(upi->lz);
    delete[] upi->buffer;
    delete upi;
}

T_Upd* UPD_New(uint32_t id, int32_t width, int32_t height)
{
    if (width < 0 || height < 0 || width > kUpdMaxSide || height > kUpdMaxSide) return nullptr;
    T_Upd* d = new (std::nothrow) T_Upd{};
    if (d == nullptr) return nullptr;
    d->id = id;
    d->width = width;
    d->height = height;
    d->rwidth = round8(width);
    d->rheight = round8(height);
    const uint32_t blocks =
        static_cast<uint32_t>(d->rwidth / kUpBlockSide) * static_cast<uint32_t>(d->rheight / kUpBlockSide);
    // Deflate grows data it cannot shrink (a screen of noise) by a few bytes
    // per block of output and the flush marker; the sender's message buffer
    // allows one byte per picture block plus 64, and so does this buffer, or
    // such an update would be refused for ever.
    d->data_capacity = blocks * kUpBlockBytes + blocks + 64;
    d->map_capacity = blocks;
    d->data = new (std::nothrow) uint8_t[d->data_capacity + 1];
    d->map = new (std::nothrow) uint8_t[d->map_capacity + 1];
    d->flags = new (std::nothrow) uint8_t[blocks + 1];
    d->lz = LZ_DNew();
    d->full_redraw = true;
    if (d->data == nullptr || d->map == nullptr || d->flags == nullptr || d->lz == nullptr) {
        UPD_Delete(d);
        return nullptr;
    }
    ttp_os_log("UPD_New id %d h %d w %d\n", id, height, width);
    return d;
}

void UPD_Delete(T_Upd* upd)
{
    if (upd == nullptr) return;
    ttp_os_log("UPD_Delete id %d\n", upd->id);
    LZ_DDelete(upd->lz);
    delete[] upd->data;
    delete[] upd->map;
    delete[] upd->flags;
    delete upd;
}

void UPD_Decode(T_Upd* upd, uint8_t* bits, int32_t width, int32_t height, int32_t row_bytes)
{
    const uint32_t blocks = upd->map_capacity;
    LZ_DSetInput(upd->lz, upd->data, upd->data_got);
    const uint8_t* flags_end = run_length_decode(upd->flags, upd->flags + blocks, upd->map, upd->map + upd->map_got);
    const uint32_t nflags = static_cast<uint32_t>(flags_end - upd->flags);
    const int32_t cols = upd->rwidth / kUpBlockSide;
    const int32_t w = width < upd->width ? width : upd->width;
    const int32_t h = height < upd->height ? height : upd->height;
    uint32_t left = upd->data_got;
    for (uint32_t b = 0; b < blocks; b++) {
        if (b >= nflags) {
            if (left > 0) ttp_os_log("extra input!!!\n");
            return;
        }
        if (!upd->flags[b]) continue;
        if (left == 0) ttp_os_log("exhausted input!!! count = %d %x %x\n", b, upd->data_got, upd->map_got);
        uint8_t block[kUpBlockBytes] = {};
        left = LZ_DUpdate(upd->lz, block, kUpBlockBytes);
        const int32_t x0 = static_cast<int32_t>(b % static_cast<uint32_t>(cols)) * kUpBlockSide;
        const int32_t y0 = static_cast<int32_t>(b / static_cast<uint32_t>(cols)) * kUpBlockSide;
        for (int32_t r = 0; r < kUpBlockSide && y0 + r < h; r++) {
            uint8_t* dst = bits + static_cast<int64_t>(y0 + r) * row_bytes + x0 * 2;
            const uint8_t* src = block + r * 16;
            for (int32_t c = 0; c < kUpBlockSide && x0 + c < w; c++) {
                dst[c * 2] = upd->swap ? src[c * 2 + 1] : src[c * 2];
                dst[c * 2 + 1] = upd->swap ? src[c * 2] : src[c * 2 + 1];
            }
        }
    }
    if (left > 0) ttp_os_log("extra input!!!\n");
}

void UPD_Display(T_Upd* upd)
{
    uint8_t* bits = nullptr;
    int32_t row_bytes = 0;
    if (!av_OS_BR_GetBits(upd->width, upd->height, &bits, &row_bytes) || bits == nullptr) return;
    UPD_Decode(upd, bits, upd->width, upd->height, row_bytes);
    av_OS_BR_UpdateBits(upd->full_redraw ? 1 : 0);
    upd->full_redraw = false;
}

uint8_t* run_length_encode_chg(uint32_t old, const uint32_t* first, const uint32_t* end, uint8_t* out,
                               uint8_t* out_end)
{
    rle_walk(old, first, end, [&](uint32_t n) {
        if (out < out_end) *out++ = static_cast<uint8_t>(n);
    });
    return out;
}

uint8_t* run_length_decode(uint8_t* flags, uint8_t* flags_end, const uint8_t* map, const uint8_t* map_end)
{
    uint8_t kind = 0;
    for (const uint8_t* m = map; m < map_end; m++) {
        for (uint32_t n = *m; n > 0 && flags < flags_end; n--) *flags++ = kind;
        if (*m != 255) kind ^= 1;
    }
    return flags;
}
