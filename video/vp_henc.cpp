// Encoder control. One encoder instance for the whole program, re-made when
// the picture width changes (halving the size while the codec cannot be
// made at the one asked for). Each frame gets an importance level from a
// schedule of frame countdowns and centisecond deadlines per level (0 key
// frame, 1 and 2 references of falling weight, 3 the rest) and the stamp of
// the frame it depends on; the receiver checks that stamp before decoding.
#include "video/vp_henc.h"

#include <cstdlib>

#include "platform/log.h"
#include "platform/timebase.h"
#include "video/h263/h263.h"
#include "video/media_calls.h"
#include "video/pixel_convert.h"
#include "video/vd_capture.h"
#include "video/vp_image.h"

T_HEnc* gHEnc = nullptr;
int gHenc_quality = 7;
// Agrees with the default quality: 7 gives 4 + 17 * 3 / 9 = 9.
int gHenc_quant = 9;
int gVP_SameFrameSS = 36;
uint32_t gVP_delayed_reset = 0;

namespace {

constexpr int kMaxSameSkips = 15;
// Lies above kMaxSameSkips, so the sameness test cannot run until a frame has been coded: a new
// encoder is not compared before it holds a picture, and a due key frame is not skipped.
constexpr uint32_t kSameAfterReset = 32;

struct Schedule {
    int reload[3];
    int interval[3];
};
// Frame counts, then centiseconds; whichever runs out first makes the level due. Level 1 comes
// after 16 frames or 8 seconds.
constexpr Schedule kNetwork{{2048, 16, 4}, {30000, 800, 400}};
constexpr Schedule kRecordOnly{{2147483647, 128, 4}, {2147483647, 2147483647, 2147483647}};

void reload_level(T_HEnc* e, int level, uint32_t now)
{
    e->countdown[level] = e->reload[level];
    e->deadline[level] = static_cast<int>(now + static_cast<uint32_t>(e->interval[level]));
}

// Also takes a half-built instance. u and v point into the block at y, so only y is freed.
void free_instance(T_HEnc* e)
{
    if (!e) return;
    if (e->encoder) encoderDispose(e->encoder);
    std::free(e->y);
    std::free(e);
}

// Makes gHEnc for the size; false (gHEnc null) when the codec cannot.
bool make_instance(int height, int width) { return VP_HEnc_Init_Instance(height, width) != nullptr; }

}  // namespace

uint32_t VP_NowCS() { return ttp_os_time() / 10; }

void VP_HEnc_Init() { initCodec(); }

void VP_HEnc_Shutdown()
{
    VP_HEnc_Delete_Instance();
    disposeCodec();
}

// Clears gHEnc without freeing what it held, so a caller replacing an instance deletes the old one
// first, as remake does.
T_HEnc* VP_HEnc_Init_Instance(int height, int width)
{
    ttp_os_log("VP_HEnc_Init_Instance width %d\n", width);
    gHEnc = nullptr;
    if (height <= 0 || width <= 0) return nullptr;
    auto* e = static_cast<T_HEnc*>(std::calloc(1, sizeof(T_HEnc)));
    if (!e) return nullptr;
    const size_t area = static_cast<size_t>(width) * height;
    e->y = static_cast<uint8_t*>(std::malloc(area * 3 / 2));
    if (e->y) e->encoder = encoderInit(width, height);
    if (!e->y || !e->encoder) {
        free_instance(e);
        return nullptr;
    }
    e->u = e->y + area;
    e->v = e->u + area / 4;
    e->width = width;
    e->height = height;
    // Set before the calls below, which work through gHEnc. Config must precede Reset, which takes
    // its deadlines from the intervals and then overrides the countdowns.
    gHEnc = e;
    VP_HEnc_Config(0);
    e->last_importance = -1;
    for (uint16_t& s : e->ref_stamp) s = 0;
    e->same_count = kSameAfterReset;
    VP_HEnc_Reset();
    VP_HEnc_Set_Quant();
    return e;
}

void VP_HEnc_Delete_Instance()
{
    if (!gHEnc) return;
    ttp_os_log("VP_HEnc_Delete_Instance width %d\n", gHEnc->width);
    free_instance(gHEnc);
    gHEnc = nullptr;
}

void VP_HEnc_Config(int mode)
{
    T_HEnc* e = gHEnc;
    if (!e) return;
    ttp_os_log("VP_HEnc_Config henc_s = %d\n", mode);
    // Any other mode keeps the present reloads and intervals and only restarts the counts.
    const Schedule* s = mode == 2 ? &kRecordOnly : (mode == 0 || mode == 1) ? &kNetwork : nullptr;
    if (s)
        for (int l = 0; l < 3; ++l) {
            e->reload[l] = s->reload[l];
            e->interval[l] = s->interval[l];
        }
    const uint32_t now = VP_NowCS();
    for (int l = 0; l < 3; ++l) reload_level(e, l, now);
}

void VP_HEnc_Reset()
{
    T_HEnc* e = gHEnc;
    if (!e) return;
    ttp_os_log("HEnc_Reset\n");
    gVP_delayed_reset = 0;
    e->same_count = kSameAfterReset;
    // Makes the next coded frame a key frame; the counts of 16 and 8 then run from that frame.
    e->countdown[0] = 0;
    e->countdown[1] = 16;
    e->countdown[2] = 8;
    const uint32_t now = VP_NowCS();
    for (int l = 0; l < 3; ++l) e->deadline[l] = static_cast<int>(now + static_cast<uint32_t>(e->interval[l]));
}

void VP_HEnc_Set_Quality(int q)
{
    if (q < 1) q = 1;
    if (q > 10) q = 10;
    gHenc_quality = q;
    // Quality 10 gives quantiser 4, 7 gives 9 and 1 gives 21. Without an instance the value waits
    // in the global until Init_Instance applies it.
    gHenc_quant = 4 + 17 * (10 - q) / 9;
    VP_HEnc_Set_Quant();
}

int VP_HEnc_Get_Quality() { return gHenc_quality; }

void VP_HEnc_Set_Quant()
{
    if (!gHEnc) return;
    setFrameQuant(gHEnc->encoder, gHenc_quant);
    setDeblockingFilter(gHEnc->encoder, gHenc_quant > 8);
}

// Re-makes the instance for a new width; halves the size while the codec
// cannot be made, down to 160x120. -1 unless the asked size was made.
static bool remake(int height, int width)
{
    VP_HEnc_Delete_Instance();
    if (make_instance(height, width)) return true;
    for (;;) {
        ttp_os_log("HEnc_Init failed width = %d\n", width);
        height /= 2;
        width /= 2;
        // A failed 640x480 is tried again at 320x240 and 160x120, then given up with gHEnc null,
        // after which VP_HEnc_Frame returns -1 at once.
        if (height < 120 || width < 160) return false;
        if (make_instance(height, width)) {
            ttp_os_log("HEnc_Init success width = %d\n", width);
            // Capture is asked for the size that was made, so that later pictures can match it;
            // the present one does not, hence false.
            av_VD_SetCapSize_Request(height, width, 0);
            return false;
        }
    }
}

// Planar input is passed through uncopied. Packed pixels are converted into the staging planes at
// the instance's size, so the caller must have matched the picture's size first.
static void input_planes(T_HEnc* e, const T_VP_Image* image, const uint8_t** y, const uint8_t** u,
                         const uint8_t** v)
{
    if (image->yuv) {
        const int32_t area = image->width * image->height;
        *y = image->yuv;
        *u = image->yuv + area;
        *v = *u + area / 4;
        return;
    }
    if (image->y) {
        *y = image->y;
        *u = image->u;
        *v = image->v;
        return;
    }
    switch (image->depth) {
    case 16: VP_RGB16_to_YUV411(image->pixels, e->height, e->width, image->row_bytes, e->y, e->u, e->v); break;
    case 24: VP_RGB24_to_YUV411(image->pixels, e->height, e->width, image->row_bytes, e->y, e->u, e->v); break;
    case 32: VP_RGB32_to_YUV411(image->pixels, e->height, e->width, image->row_bytes, e->y, e->u, e->v); break;
    default: VP_Gray4_to_YUV411(image->pixels, e->height, e->width, image->row_bytes, e->y, e->u, e->v); break;
    }
    *y = e->y;
    *u = e->u;
    *v = e->v;
}

int16_t VP_HEnc_Frame(T_VP_Image* image, T_VP_Image* preview, const uint8_t** data, int* length, uint16_t* stamp)
{
    T_HEnc* e = gHEnc;
    if (!e) return -1;
    if (image->width != e->width) {
        if (!remake(image->height, image->width)) return -1;
        // remake freed the old instance, so the pointer must be read again.
        e = gHEnc;
    }
    // A picture of the instance's width but another height cannot be coded.
    if (image->height != e->height) return -1;
    if (!image->yuv && !image->y && !image->pixels) return -1;
    const uint8_t *y, *u, *v;
    input_planes(e, image, &y, &u, &v);

    // The picture is compared with the encoder's reconstruction, not the last input, so slow
    // changes add up until one is coded. After 15 skips in a row a frame is coded even if
    // unchanged.
    if (VT_RFP_Skip_FrameSame() && e->same_count < kMaxSameSkips) {
        if (VP_FrameSame(y, getEncLum(e->encoder), e->height, e->width)) {
            ++e->same_count;
            return -2;
        }
    }
    e->same_count = 0;

    const uint32_t now = VP_NowCS();
    int importance = 3;
    // The strongest due level wins, and the break leaves weaker countdowns untouched. After a
    // reset, with no deadline passed, frame 0 is the key frame, 8 and 12 are level 2, and 16 is
    // level 1.
    for (int l = 0; l < 3; ++l) {
        --e->countdown[l];
        // The signed difference stays right when the deadline sum has passed the int range, as it
        // does with the record-only intervals.
        if (e->countdown[l] <= 0 || static_cast<int32_t>(now - static_cast<uint32_t>(e->deadline[l])) >= 0) {
            importance = l;
            break;
        }
    }
    // On failure the stamps stay as they were and nothing is reloaded, so the level is still due
    // at the next frame.
    if (!encodeFrame(e->encoder, y, u, v, importance, data, length)) return -1;

    // Level 1 refers to the last key frame, level 2 to the last 0 or 1, level 3 to the last coded
    // frame. Levels 0, 3, 3, 2 stamped 10, 11, 12, 13 return references 0, 10, 11, 10.
    const uint16_t own = *stamp;
    *stamp = e->ref_stamp[importance];
    for (int j = importance + 1; j <= 3; ++j) e->ref_stamp[j] = own;
    if (importance == 3) e->ref_stamp[3] = own;

    e->last_importance = static_cast<int16_t>(importance);
    // A key frame leaves levels 1 and 2 running; level 1 also restarts level 2.
    if (importance == 0)
        reload_level(e, 0, now);
    else if (importance < 3)
        for (int l = importance; l < 3; ++l) reload_level(e, l, now);

    if (preview && preview->pixels) {
        const uint8_t* ry = getEncLum(e->encoder);
        const uint8_t* ru = getEncCb(e->encoder);
        const uint8_t* rv = getEncCr(e->encoder);
        const int h = preview->height < e->height ? preview->height : e->height;
        const int w = preview->width < e->width ? preview->width : e->width;
        // The converters take a single width for planes and output, so a preview narrower than the
        // coded picture is left unwritten.
        if (w == e->width) {
            if (preview->depth == 16)
                VP_YUV411_to_RGB16(ry, ru, rv, preview->pixels, h, w, preview->row_bytes);
            else if (preview->depth == 32)
                VP_YUV411_to_RGB32(ry, ru, rv, preview->pixels, h, w, preview->row_bytes);
            else
                VP_YUV411_to_Gray4(ry, preview->pixels, h, w, preview->row_bytes);
        }
    }
    return static_cast<int16_t>(importance);
}

bool VP_FrameSame(const uint8_t* new_y, const uint8_t* old_y, int height, int width)
{
    const int bands = (height - 8) / 16;
    // Every 16th column of 16 rows per band is sampled, so this is close to the sample count:
    // 160x120 has 7 bands, 1120 samples and a divisor of 1113. The result is nearly the mean
    // squared difference, and the default limit of 36 is about 6 luma steps.
    const int divisor = bands * (width - 1);
    if (bands <= 0 || divisor <= 0) return false;
    uint64_t sum = 0;
    for (int r = 8; r < 8 + 16 * bands; ++r) {
        const uint8_t* a = new_y + static_cast<size_t>(r) * width;
        const uint8_t* b = old_y + static_cast<size_t>(r) * width;
        for (int c = 8; c < width; c += 16) {
            const int d = a[c] - b[c];
            sum += static_cast<uint64_t>(d * d);
        }
    }
    return sum / static_cast<uint64_t>(divisor) <= static_cast<uint64_t>(gVP_SameFrameSS);
}
