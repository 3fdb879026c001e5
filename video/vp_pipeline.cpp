// The frame pipeline. The capture step hands one picture per video step;
// it is downsampled to the send size when that is smaller, encoded, and
// sent: key frames as acknowledged data (with a 4-byte stamp word), other
// frames as bulk-data packets, an unchanged frame as a marker. The
// self-view shows either the captured picture or the encoder's own
// reconstruction, so the user sees what the peers see; a preview of the
// wrong size costs one frame while the idle pass re-makes it. The
// downsampling picture and the encoder's buffers live from frame to frame.
#include "video/vp_pipeline.h"

#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/pixel_convert.h"
#include "video/upper_calls.h"
#include "video/vp_hdec.h"
#include "video/vp_henc.h"
#include "video/vp_image.h"
#include "video/vp_packets.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"

// Drives one picture at a time from size check to encoder to sender, and keeps the self-view
// picture in step through a handshake. When the preview does not fit, VP_ProcVideoFrame notes the
// wanted size in the gVP_dst_i_ values, raises gVP_dst_i_update and gives the frame up;
// VP_ProcVideoFrame_CorrectLocalSize later takes the flag down and re-makes the picture. after0
// carries one fact between frames: that the last frame sent was a key frame. gVP_encode_image is
// made on first need, reused while its size holds, and freed by VP_Pipeline_Shutdown.
T_VP_Image* gVP_encode_image = nullptr;
bool gReflect_video = false;
bool gVP_dst_i_update = false;
uint16_t gVP_dst_i_width = 0, gVP_dst_i_height = 0, gVP_dst_i_bpp = 0;
bool after0 = false;
uint32_t gPauseFrameCSec = 0;

namespace {

// In centiseconds, so half a second between resends of a paused picture.
constexpr uint32_t kPauseResendCS = 50;

// The code travels with a key frame as the kind argument of VT_ADTV_Write. A width not listed, 160
// included, gives 1.
uint8_t size_code(int width)
{
    switch (width) {
    case 80: return 4;
    case 320: return 2;
    case 640: return 5;
    default: return 1;
    }
}

// Depth counts as well as the two sizes, since the preview is filled in its own pixel format.
// Differing row lengths are allowed; VP_Copy_ImageBits copes with them.
bool same_size(const T_VP_Image* a, const T_VP_Image* b)
{
    return a->width == b->width && a->depth == b->depth && a->height == b->height;
}

// Leaves the preview itself untouched and just records the size of the picture it has to match.
// input_width serves the log line alone.
void want_preview(const T_VP_Image* preview, const T_VP_Image* like, int input_width)
{
    ttp_os_log("VP_ProcVideoFrame wrong dst size dst src %d %d\n", preview->width, input_width);
    gVP_dst_i_update = true;
    gVP_dst_i_width = like->width;
    gVP_dst_i_height = like->height;
    gVP_dst_i_bpp = like->depth;
    av_OS_LV_Redraw();
}

// A last_frame_ms of zero means no earlier frame, so the first frame starts the clock without
// counting: six frames 30 ms apart give five intervals and a sum of 150.
void count_interval(T_RecvRate* stats, uint32_t now)
{
    if (!stats) return;
    if (stats->last_frame_ms) {
        stats->interval_sum_ms += now - stats->last_frame_ms;
        ++stats->interval_count;
    }
    stats->last_frame_ms = now;
}

void send_key_frame(const uint8_t* data, int length, uint16_t stamp, uint16_t reference)
{
    uint8_t word[4];
    // The 16-bit stamp fills the low half of a big-endian word: 0x1234 goes out as 00 00 12 34.
    be_put32(word, stamp);
    const int32_t err = VT_ADTV_Write(data, size_code(gVP_encode_width), length, 1, word, 4);
    if (err == 0)
        ttp_os_log("VT_ADTV_Write HCodec init length %d\n", length);
    else if (VT_RFP_Connected())
        ttp_os_log("VT_ADTV_Write HCodec err = %d\n", err);
    // When the local user is also a party, the same bytes go straight into that party's decoder,
    // so its window shows the key frame without waiting for the network.
    if (T_cP* me = VT_Get_Me())
        VP_HDec_Frame(me, data, static_cast<uint32_t>(length), static_cast<uint32_t>(length), 0, stamp, reference,
                      gVP_encode_width, gVP_encode_height);
    after0 = true;
}

}  // namespace

// Preview checks come before the encoder runs, so a frame given up for a wrong preview size never
// enters the encoder's history. With gVP_Codec other than 1 the encoding part is skipped and the
// self-view is still presented.
void VP_ProcVideoFrame(T_VP_Image* image)
{
    if (!gLocal_VP || !image || !image->pixels) return;
    T_RecvRate* stats = VT_RFP_Local_Stats();
    // Counted before the later checks can drop the frame, so offered frames may outnumber sent
    // ones.
    if (stats) ++stats->frames_offered;
    const uint32_t now = ttp_os_time();
    // Milliseconds become centiseconds cut to 16 bits, which wrap after about 655 seconds: 700000
    // ms is 70000 cs and gives 4464.
    uint16_t stamp = static_cast<uint16_t>(now / 10);
    VP_Delayed_Reset();

    if (gVP_Codec == 1) {
        T_VP_Image* preview = gLocal_VP->shown;
        if (!preview || !preview->pixels) return;
        T_VP_Image* enc = image;
        // A 320-wide picture with a send width of 160 is halved. With a send width of zero, or one
        // as wide as the picture, the picture is encoded as it came.
        if (gVP_encode_width != 0 && gVP_encode_width < image->width) {
            if (!gVP_encode_image) gVP_encode_image = static_cast<T_VP_Image*>(std::calloc(1, sizeof(T_VP_Image)));
            if (!gVP_encode_image || !VP_Image_DS(gVP_encode_image, gVP_encode_width, gVP_encode_height, image))
                return;
            enc = gVP_encode_image;
        }
        T_VP_Image* target = nullptr;
        // While reflecting, target stays null and the preview is neither checked nor written, so
        // the encoder puts no reconstruction into it.
        if (!gReflect_video) {
            if (gShowPureVideo) {
                if (!same_size(preview, image)) {
                    want_preview(preview, image, image->width);
                    return;
                }
                if (image->yuv)
                    VP_YUV_to_RGB(preview, image);
                else
                    VP_Copy_ImageBits(preview, image);
            } else {
                // Here the encoder draws its reconstruction into the preview, which must therefore
                // have the size of the picture being encoded, not of the captured one.
                if (!same_size(preview, enc)) {
                    want_preview(preview, enc, image->width);
                    return;
                }
                target = preview;
            }
        }
        const uint8_t* data = nullptr;
        int length = 0;
        // The encoder gets the address of stamp and may change it. own keeps this frame's time,
        // and what the encoder leaves in stamp is passed on as the reference.
        const uint16_t own = stamp;
        const int16_t r = VP_HEnc_Frame(enc, target, &data, &length, &stamp);
        const uint32_t mask = VT_RFP_Local_SendMask();
        // An unchanged frame moves last_frame_ms but adds no interval and presents nothing, so the
        // next interval is measured from here.
        if (r == -2) {
            VP_Transmit_HFrame(gVP_encode_width, nullptr, 0, -2, own, 0, mask, false);
            if (stats) stats->last_frame_ms = now;
            return;
        }
        if (r < 0) return;
        // Zero marks a key frame; a positive result is handed on to VP_Transmit_HFrame. after0 is
        // true just for the first such frame after a key frame.
        if (r == 0) {
            send_key_frame(data, length, own, stamp);
        } else {
            VP_Transmit_HFrame(gVP_encode_width, data, length, r, own, stamp, mask, after0);
            after0 = false;
        }
    }
    VT_BW_AdjustAudioPriority();
    VP_OS_UpdateVideo_Local(gLocal_VP);
    count_interval(stats, now);
}

// Outside a call the answer is true, which keeps the self-view running; in a call the bandwidth
// side decides.
bool VP_Send_Video() { return !VT_RFP_Connected() || VT_BW_SendVideo(); }

bool VP_Send_No_Grab(bool paused)
{
    if (paused) {
        const uint32_t now = VP_NowCS();
        if (now - gPauseFrameCSec < kPauseResendCS) return false;
        // Set before VP_Send_Video is asked, so a refusal there also starts a new wait of 50.
        // After a resend at 100, a call at 149 is refused without moving the time, and one at 150
        // passes.
        gPauseFrameCSec = now;
        return VP_Send_Video();
    }
    return gReflect_video && VP_Send_Video();
}

// False tells the caller that the preview was just re-made or that there is none; true means it
// can be used. After a size change the first call returns false and the next one true, because the
// flag is already down.
bool VP_ProcVideoFrame_CorrectLocalSize()
{
    if (!gVP_dst_i_update) return true;
    if (!gLocal_VP || !gLocal_VP->shown) return false;
    gVP_dst_i_update = false;
    T_VP_Image* shown = gLocal_VP->shown;
    if (shown->width == gVP_dst_i_width && shown->depth == gVP_dst_i_bpp && shown->height == gVP_dst_i_height)
        return true;
    ttp_os_log("CorrectLocalSize\n");
    VP_OS_DisposeImage(shown);
    VP_OS_InitImage(shown, gVP_dst_i_height, gVP_dst_i_width, gVP_dst_i_bpp);
    return false;
}

T_VP_Image* VP_com_local_video() { return gLocal_VP ? gLocal_VP->shown : nullptr; }

// With equal row lengths the whole block is copied, padding included. Otherwise each row copies
// the source's pixel bytes, 160 x 32 / 8 = 640 for a 160-wide 32-bit picture, and nothing is
// copied if either row is shorter than that.
void VP_Copy_ImageBits(T_VP_Image* dst, const T_VP_Image* src)
{
    if (!dst->pixels || !src->pixels || dst->height != src->height) return;
    if (dst->row_bytes == src->row_bytes) {
        std::memcpy(dst->pixels, src->pixels, static_cast<size_t>(dst->height) * dst->row_bytes);
        return;
    }
    const size_t row = static_cast<size_t>(src->width) * src->depth / 8;
    if (dst->row_bytes < row || src->row_bytes < row) return;
    for (int r = 0; r < dst->height; ++r)
        std::memcpy(dst->pixels + static_cast<size_t>(r) * dst->row_bytes,
                    src->pixels + static_cast<size_t>(r) * src->row_bytes, row);
}

// Rows are limited to the smaller height, but a destination narrower than the source is left
// untouched, as is one that is neither 16 nor 32 bits deep.
void VP_YUV_to_RGB(T_VP_Image* dst, T_VP_Image* src)
{
    const uint8_t *y, *u, *v;
    if (!dst->pixels || !VP_ImagePlanes(src, &y, &u, &v)) return;
    const int h = src->height < dst->height ? src->height : dst->height;
    if (dst->width < src->width) return;
    if (dst->depth == 16)
        VP_YUV411_to_RGB16(y, u, v, dst->pixels, h, src->width, dst->row_bytes);
    else if (dst->depth == 32)
        VP_YUV411_to_RGB32(y, u, v, dst->pixels, h, src->width, dst->row_bytes);
}

bool VP_Image_DS(T_VP_Image* dst, int width, int height, const T_VP_Image* src)
{
    if (width <= 0 || height <= 0 || src->width % width != 0) return false;
    const int factor = src->width / width;
    // 320x240 to 160x120 gives factor 2 and 240 / 2 = 120, which is enough; 320x200 gives 100 and
    // fails. Source rows beyond height x factor are not used.
    if (factor < 1 || src->height / factor < height) return false;
    const bool yuv = src->yuv || src->y;
    const int depth = yuv ? 32 : src->depth;
    if (depth != 16 && depth != 32) return false;
    if (!dst->pixels || dst->width != width || dst->height != height || dst->depth != depth) {
        VP_OS_DisposeImage(dst);
        if (!VP_OS_InitImage(dst, height, width, depth)) return false;
    }
    if (yuv) {
        const uint8_t *sy, *su, *sv;
        VP_ImagePlanes(src, &sy, &su, &sv);
        if (!VP_OS_AllocateImageYUV(dst)) return false;
        // The destination keeps its own planes; the source's size decides
        // the sampling, the destination's how many samples are kept.
        YUV411_DS(dst->y, dst->u, dst->v, factor, sy, su, sv, height * factor, width * factor);
        return true;
    }
    // A picture left from a planar source must not be encoded from its planes.
    std::free(dst->yuv);
    // A non-null y alone counts as planar in the test above, so the plane pointers are cleared
    // along with the block.
    dst->yuv = nullptr;
    dst->yuv_size = 0;
    dst->y = dst->u = dst->v = nullptr;
    if (depth == 16)
        RGB_16_DS(dst->pixels, dst->row_bytes, factor, src->pixels, src->row_bytes, height * factor, width * factor);
    else
        RGB_32_DS(dst->pixels, dst->row_bytes, factor, src->pixels, src->row_bytes, height * factor, width * factor);
    return true;
}

// Clearing the pointer makes a second call harmless and lets a later frame allocate the picture
// anew.
void VP_Pipeline_Shutdown()
{
    if (!gVP_encode_image) return;
    VP_OS_DisposeImage(gVP_encode_image);
    std::free(gVP_encode_image);
    gVP_encode_image = nullptr;
}
