// Pictures: making, re-making and disposing them, their 4:2:0 buffers, and
// drawing them into window surfaces. A 16- or 32-bit picture's pixels live
// on a host surface (rows padded to 16 bytes, first row page-aligned); a
// 4-bit picture's in a plain buffer. The surface's own pixel format is
// never used for a picture's bytes: pictures keep the program's layouts,
// and drawing converts them to the window's native pixels.
#include "video/vp_image.h"

#include <bit>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstdlib>
#include <cstring>

#include "video/party.h"
#include "video/upper_calls.h"
#include "video/vp_records.h"

static void make_os(T_VP_Image* image, int height, int width)
{
    if (!image->os) image->os = new T_VP_ImageOS;
    image->os->bounds = GfxRect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

int32_t VP_OS_InitImage(T_VP_Image* image, int height, int width, int depth)
{
    image->pixels = nullptr;
    image->row_bytes = 0;
    image->height = static_cast<uint16_t>(height);
    image->width = static_cast<uint16_t>(width);
    image->depth = static_cast<uint16_t>(depth);
    if (image->os) {
        gfx_surface_dispose(&image->os->surface);
        std::free(image->os->gray);
        image->os->gray = nullptr;
    }
    make_os(image, height, width);
    if (height <= 0 || width <= 0 || height > 0x7FFF || width > 0x7FFF || (depth != 4 && depth != 16 && depth != 32))
        return 0;
    T_VP_ImageOS* os = image->os;
    if (depth == 4) {
        const uint32_t rb = ((static_cast<uint32_t>(width) + 1) / 2 + 15) & ~15u;
        // The same bounds as a surface's.
        if (rb > kGfxRowBytesMax || static_cast<size_t>(rb) * height > kGfxBytesMax) return 0;
        os->gray = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(rb) * height, 1));
        if (!os->gray) return 0;
        image->pixels = os->gray;
        image->row_bytes = static_cast<uint16_t>(rb);
        return 1;
    }
    if (!gfx_surface_new(&os->surface, depth, width, height)) return 0;
    // The surface starts black in its own format; our layouts want zeros.
    std::memset(os->surface.base, 0, static_cast<size_t>(os->surface.row_bytes) * height);
    image->pixels = os->surface.base;
    image->row_bytes = static_cast<uint16_t>(os->surface.row_bytes & 0x3FFF);
    return 1;
}

void VP_OS_InitImageBits(T_VP_Image* image)
{
    if (image->pixels) std::memset(image->pixels, 0, static_cast<size_t>(image->height) * image->row_bytes);
}

void VP_OS_GWToImage(GfxSurface* surface, T_VP_Image* image)
{
    image->pixels = nullptr;
    image->row_bytes = 0;
    image->height = image->width = image->depth = 0;
    if (!image->os) image->os = new T_VP_ImageOS;
    if (!surface || !surface->base) return;
    gfx_surface_dispose(&image->os->surface);
    std::free(image->os->gray);
    image->os->gray = nullptr;
    image->os->surface = *surface;
    *surface = GfxSurface{};
    const GfxSurface& s = image->os->surface;
    image->pixels = s.base;
    image->row_bytes = static_cast<uint16_t>(s.row_bytes & 0x3FFF);
    image->height = static_cast<uint16_t>(s.height);
    image->width = static_cast<uint16_t>(s.width);
    image->depth = s.depth;
    image->os->bounds = GfxRect{0, 0, s.height, s.width};
}

void VP_OS_DisposeImage(T_VP_Image* image)
{
    std::free(image->yuv);
    image->yuv = nullptr;
    image->yuv_size = 0;
    if (image->os) {
        gfx_surface_dispose(&image->os->surface);
        std::free(image->os->gray);
        delete image->os;
    }
    image->os = nullptr;
    image->pixels = nullptr;
}

uint8_t* VP_OS_AllocateImageYUV(T_VP_Image* image)
{
    const int32_t want = image->width * image->height * 3 / 2;
    if (image->yuv && image->yuv_size != want) {
        std::free(image->yuv);
        image->yuv = nullptr;
        image->y = image->u = image->v = nullptr;
    }
    if (!image->yuv && want > 0) {
        image->yuv = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(want)));
        if (!image->yuv) return nullptr;
        image->yuv_size = want;
        const int32_t area = image->width * image->height;
        image->y = image->yuv;
        image->u = image->yuv + area;
        image->v = image->u + area / 4;
    }
    return image->yuv;
}

void VP_OS_SetImageRect(T_VP_Image* image, int height, int width)
{
    image->height = static_cast<uint16_t>(height);
    image->width = static_cast<uint16_t>(width);
    if (image->os) image->os->bounds = GfxRect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

bool VP_ImagePlanes(const T_VP_Image* image, const uint8_t** y, const uint8_t** u, const uint8_t** v)
{
    if (image->y) {
        *y = image->y;
        *u = image->u;
        *v = image->v;
        return true;
    }
    if (!image->yuv) return false;
    const int32_t area = image->width * image->height;
    *y = image->yuv;
    *u = image->yuv + area;
    *v = *u + area / 4;
    return true;
}

// A big-endian 32-bit value loaded as it lies in memory, in host order.
static inline uint32_t be_to_native(uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    return v;
}

// One picture pixel as the window's native value.
static uint32_t native_at(const T_VP_Image* image, int x, int y, int dst_depth)
{
    const uint8_t* row = image->pixels + static_cast<size_t>(y) * image->row_bytes;
    uint32_t argb;
    switch (image->depth) {
    case 32: {
        const uint8_t* p = row + 4 * x;
        argb = 0xFF000000u | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        break;
    }
    case 16: {
        const uint16_t v = static_cast<uint16_t>(row[2 * x] << 8 | row[2 * x + 1]);
        if (dst_depth == 16) return v & 0x7FFF;
        argb = gfx_16_to_32(v);
        break;
    }
    case 4: {
        const int nib = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
        const uint32_t g = static_cast<uint32_t>(255 - 17 * nib);
        argb = 0xFF000000u | g << 16 | g << 8 | g;
        break;
    }
    default:
        return 0;
    }
    return dst_depth == 16 ? gfx_32_to_16(argb) : argb;
}

// One row of 0, R, G, B bytes as native values. The picture and the
// surface never share memory.
#if defined(__x86_64__)
// The same with AVX2, eight pixels at a time, where the processor has it.
__attribute__((target("avx2"))) static int convert_row_32_avx2(const uint8_t* __restrict in,
                                                               uint32_t* __restrict out, int n)
{
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                          11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(_mm256_shuffle_epi8(v, swap), top));
    }
    return x;
}
static const bool g_have_avx2 = [] {
    __builtin_cpu_init();   // static initialisers may run before the library's own
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

static void convert_row_32(const uint8_t* __restrict in, uint32_t* __restrict out, int n)
{
    int x = 0;
#if defined(__x86_64__)
    if (g_have_avx2) x = convert_row_32_avx2(in, out, n);
#endif
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels at a time: swap the bytes of each 16-bit half, then the
        // halves, then set the top byte.
        const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        for (; x + 4 <= n; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
            __m128i t = _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));
            t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xB1), 0xB1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(t, top));
        }
    }
#endif
    for (; x < n; ++x) {
        uint32_t v;
        memcpy(&v, in + 4 * x, 4);
        out[x] = 0xFF000000u | be_to_native(v);
    }
}

// A 32-bit picture drawn at its own size wholly inside a 32-bit surface
// (every party picture, every frame): each row's 0, R, G, B bytes become
// native 0xFFRRGGBB values in one pass the compiler can vectorise.
static bool draw_unscaled_32(const T_VP_Image* image, GfxSurface* dst, const GfxRect& rect)
{
    const int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
    if (image->depth != 32 || dst->depth != 32 || rw != image->width || rh != image->height) return false;
    if (rect.top < 0 || rect.left < 0 || rect.bottom > dst->height || rect.right > dst->width) return false;
    for (int y = 0; y < rh; ++y) {
        const uint8_t* __restrict in = image->pixels + static_cast<size_t>(y) * image->row_bytes;
        uint32_t* __restrict out =
            reinterpret_cast<uint32_t*>(dst->base + static_cast<size_t>(rect.top + y) * dst->row_bytes) + rect.left;
        convert_row_32(in, out, rw);
    }
    return true;
}

void VP_OS_DrawImage(const T_VP_Image* image, GfxSurface* dst, const GfxRect& rect)
{
    if (!image || !image->pixels || !dst || !dst->base || image->width == 0 || image->height == 0) return;
    const int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
    if (rw <= 0 || rh <= 0) return;
    if (draw_unscaled_32(image, dst, rect)) return;
    for (int dy = 0; dy < rh; ++dy) {
        const int vy = rect.top + dy;
        if (vy < 0 || vy >= dst->height) continue;
        const int sy = dy * image->height / rh;
        uint8_t* out = dst->base + static_cast<size_t>(vy) * dst->row_bytes;
        for (int dx = 0; dx < rw; ++dx) {
            const int vx = rect.left + dx;
            if (vx < 0 || vx >= dst->width) continue;
            const uint32_t v = native_at(image, dx * image->width / rw, sy, dst->depth);
            if (dst->depth == 32)
                reinterpret_cast<uint32_t*>(out)[vx] = v;
            else
                reinterpret_cast<uint16_t*>(out)[vx] = static_cast<uint16_t>(v);
        }
    }
}

static void draw_to(const T_VP_Image* image, GfxSurface* surface, const GfxRect& rect)
{
    if (!surface) return;
    VP_OS_DrawImage(image, surface, rect);
    av_OS_Present(surface, rect);
}

void VP_OS_UpdateVideo_Local(T_VR* local)
{
    if (!local) return;
    GfxRect rect{};
    GfxSurface* s = av_OS_LV_Surface(&rect);
    draw_to(local->shown, s, rect);
}

void VP_OS_UpdateVideo_cP(T_cP* party, T_VR* record)
{
    if (!party || !record) return;
    GfxRect rect{};
    GfxSurface* s = av_OS_CP_Surface(party, &rect);
    draw_to(record->shown, s, rect);
}

bool VP_OS_YUV_To_Screen_Enabled() { return false; }
void VP_OS_ClearImage(T_VP_Image*) {}
void VP_OS_LoadDefaultUserImage(T_VP_Image*) {}
