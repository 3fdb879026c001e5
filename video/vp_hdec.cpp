// Decoder control. Chunks of a party's coded frames arrive from the packet
// reader (bulk data) and from the key-frame pieces of acknowledged data; a
// frame carried by one chunk is decoded straight from it, a longer one is
// gathered in the instance's buffer. A complete frame of importance 1..3 is
// decoded only when it refers to the stamp the table holds for its level,
// so a lost frame never corrupts the picture: importance-2 and -3 frames
// wait silently for the next good reference, and the second importance-1
// miss asks the party for key frames only (resync).
//
// Chunks come from the network: a continuation is taken only while a frame
// is being gathered and never past its announced total, and totals above
// the largest picture our encoder can make are refused.
#include "video/vp_hdec.h"

#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "video/h263/h263.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/pixel_convert.h"
#include "video/upper_calls.h"
#include "video/vd_capture.h"
#include "video/vp_henc.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"

// Turns chunks of coded video into shown pictures and paces the encoder resets. VP_HDec_Frame
// hands a chunk to VP_HDec_Frame_VR, which gathers, checks, decodes and paints, and passes the
// resulting flags to VP_HDec_Frame_PostProc for resync, recording and statistics. The T_HDec
// record carries the state between chunks: the frame being gathered, the reference table and the
// miss count. Its store keeps the latest key frame and importance-1 frame, which the two file
// functions save and replay. Separately, VP_ResetVideo and VP_Delayed_Reset space out resets using
// next_reset_time, the moment from which a reset may run at once again.
uint32_t next_reset_time = 0;
// VP_Encode_FullFrame and VP_Encode_NetMode reach the encoder only while this is 1; VP_ResetVideo
// puts it back to 1.
uint8_t gVP_Codec = 1;
bool gVP_CallerID_Video = true;

namespace {

// Both times are in the units of VP_NowCS.
constexpr uint32_t kResyncPauseCS = 3000;
constexpr uint32_t kResetGuardCS = 1500;
constexpr int kStoreHead = 8;

// The frame's stamp becomes the reference of every level above it (and of
// level 3 itself for an importance-3 frame).
void advance_references(T_HDec* d, int importance, uint16_t stamp)
{
    // A key frame stamped 100 sets levels 1, 2 and 3 to 100; an importance-1 frame stamped 103
    // then sets 2 and 3. Level 1 therefore keeps pointing at the key frame, however many
    // importance-1 frames follow it.
    for (int j = importance + 1; j <= 3; ++j) d->ref_table[j] = stamp;
    if (importance == 3) d->ref_table[3] = stamp;
}

// Keeps the frames back to back: the key frame at 0, the importance-1 frame right behind it. After
// a key frame of 3000 bytes, an importance-1 frame goes to offset 3000. A new key frame clears
// length[1], since the old follower referred to the previous key frame.
void store_frame(T_HDS* s, int importance, const uint8_t* data, uint32_t length, uint16_t stamp)
{
    const uint32_t offset = importance == 1 ? s->length[0] : 0;
    if (offset + length < s->capacity) {
        std::memcpy(s->data + offset, data, length);
        s->length[importance] = static_cast<uint16_t>(length);
        s->stamp[importance] = stamp;
        if (importance == 0) s->length[1] = 0;
    } else {
        // A frame that does not fit drops its own slot and the one after it: a key frame clears
        // both, an importance-1 frame leaves the key frame in place.
        for (int j = importance; j < 2; ++j) s->length[j] = 0;
    }
}

// Writes the decoder's picture into the shown image; false when nothing
// could be shown.
bool output(T_HDec* d, T_VR* record)
{
    T_VP_Image* img = record->shown;
    if (!img || !img->pixels) return false;
    const uint8_t* y = getDecLum(d->decoder);
    const uint8_t* u = getDecCb(d->decoder);
    const uint8_t* v = getDecCr(d->decoder);
    if (!y || !u || !v) return false;  // nothing decoded yet
    const int w = d->width, h = d->height;
    if (img->depth < 16) {
        if (img->width >= w && img->height >= h) VP_YUV411_to_Gray4(y, img->pixels, h, w, img->row_bytes);
    } else if (img->width == w && img->height >= h) {
        // Rotation applies only here, to 32-bit pictures at full size; the other paths paint
        // unrotated.
        if (img->depth == 32) {
            switch (record->rotation) {
            case 1: VP_YUV411_to_RGB32_rot90(y, u, v, img->pixels, h, w, img->row_bytes); break;
            case 2: VP_YUV411_to_RGB32_rot180(y, u, v, img->pixels, h, w, img->row_bytes); break;
            case 3: VP_YUV411_to_RGB32_rot270(y, u, v, img->pixels, h, w, img->row_bytes); break;
            default: VP_YUV411_to_RGB32(y, u, v, img->pixels, h, w, img->row_bytes); break;
            }
        } else if (img->depth == 16) {
            VP_YUV411_to_RGB16(y, u, v, img->pixels, h, w, img->row_bytes);
        }
    } else if (w == 2 * img->width && img->height >= h / 2) {
        // Half size, taken when the decoded width is exactly twice the image's, for example 320
        // into 160.
        if (img->depth == 32)
            VP_YUV411_to_RGB32_D2(y, u, v, img->pixels, h / 2, w / 2, img->row_bytes);
        else if (img->depth == 16)
            VP_YUV411_to_RGB16_D2(y, u, v, img->pixels, h / 2, w / 2, img->row_bytes);
    }
    return true;
}

}  // namespace

// Returns true when this chunk completed a frame that was shown, so a caller can count pictures by
// it.
bool VP_HDec_Frame(T_cP* party, const uint8_t* data, uint32_t length, uint32_t total, int importance,
                   uint16_t stamp, uint16_t reference, int width, int height)
{
    if (!party || !party->vr) return false;
    const int flags = VP_HDec_Frame_VR(party->vr, data, length, total, importance, stamp, reference, width, height);
    return VP_HDec_Frame_PostProc(party, party->vr, stamp, flags);
}

// A nonzero total marks the first chunk of a frame and zero a continuation. The result is a set of
// kHDec flags for VP_HDec_Frame_PostProc; 0 means there is nothing to do yet.
int VP_HDec_Frame_VR(T_VR* record, const uint8_t* data, uint32_t length, uint32_t total, int importance,
                     uint16_t stamp, uint16_t reference, int width, int height)
{
    int flags = 0;
    if (!record || width <= 0 || height <= 0 || importance < 0 || importance > 3) return 0;
    T_HDec* d = record->decoder;
    if (d && d->width != width) {
        VP_HDec_Return(d);
        // The reference table and any half-gathered frame go with the old decoder, so the new one
        // has to start from a key frame.
        record->decoder = d = nullptr;
        record->picture.y = record->picture.u = record->picture.v = nullptr;
    }
    if (!d) {
        d = record->decoder = VP_HDec_Get(width, height);
        if (!d) return 0;
        // A new decoder has no picture to build on, so joining in mid-stream asks for a key frame
        // at once.
        if (importance != 0) flags = kHDec_Resync;
    }
    if (record->picture.width != width) {
        VP_OS_DisposeImage(&record->picture);
        VP_OS_InitImage(&record->picture, height, width, 32);
    }

    // Importance 0 in the record means a key frame is awaited or being gathered; other frames are
    // dropped until it is complete. Testing total counts a frame once and not once per chunk, and
    // every second importance-1 frame repeats the request.
    if (d->importance == 0 && importance != 0) {
        if (total != 0 && importance == 1 && ++d->misses >= 2) {
            d->misses = 0;
            ttp_os_log("HDec_Resync waiting for imp 0 \n");
            return kHDec_Resync;
        }
        return flags;
    }

    const uint8_t* frame;
    uint32_t frame_length;
    if (total != 0) {
        if (d->capacity < total) {
            ttp_os_log("HCodec packet size exceeds buff %u\n", total);
            d = record->decoder = VP_HDec_GrowBuff(d, total);
            // VP_HDec_GrowBuff signals refusal or lack of memory by leaving the capacity as it
            // was, hence the second test.
            if (d->capacity < total) {
                ttp_os_log("!!!HCodec packet size exceeds max %u\n", total);
                return flags;
            }
        }
        // A new start simply overwrites a frame still being gathered, which is how a frame with a
        // lost chunk is abandoned. Bytes beyond the announced total are ignored.
        d->total = total;
        d->received = length < total ? length : total;
        d->stamp = stamp;
        d->importance = static_cast<int16_t>(importance);
        d->reference = reference;
        if (length < total) {
            std::memcpy(d->buffer, data, length);
            return flags;
        }
        frame = data;
        frame_length = total;
    } else {
        // Refuses a continuation when the last frame was decoded (importance -1), when none was
        // begun, or when the frame is already whole. The last test matters for a frame turned away
        // for its reference, which keeps its importance.
        if (d->importance < 0 || d->total == 0 || d->received >= d->total) return flags;
        if (stamp != d->stamp) {
            ttp_os_log("timestamp expected %u %u %u %u\n", stamp, d->stamp, d->total, d->received);
            return flags;
        }
        if (d->received + length > d->capacity || d->received + length > d->total) {
            ttp_os_log("hd_buffer_size exceeded! %u %u %u\n", d->received, length, d->capacity);
            return flags;
        }
        // Chunks carry no position and are appended as they arrive. With a total of 1000, chunks
        // of 476, 480 and 44 bring received to 476, 956 and 1000, and the third goes on to
        // decoding.
        std::memcpy(d->buffer + d->received, data, length);
        d->received += length;
        if (d->received < d->total) return flags;
        frame = d->buffer;
        frame_length = d->total;
    }

    // From here the values recorded at the frame's start count, not the arguments of the chunk
    // that completed it.
    const int i = d->importance;
    if (i == 0) {
        ttp_os_log("!Got Importance 0 frame timestamp = %u\n", d->stamp);
        flags = kHDec_KeyFrame;
    } else if (d->reference != d->ref_table[i]) {
        // The miss count is cleared by any decoded frame, so the two misses must come without a
        // decode in between.
        if (i == 1 && ++d->misses >= 2) {
            d->misses = 0;
            ttp_os_log("HDec_Resync missing ref frame imp dref eref %d %u %u\n", i, d->ref_table[i], d->reference);
            return kHDec_Resync;
        }
        return flags;
    }
    // These two levels are enough to rebuild a picture later: the importance-1 frame refers
    // directly to the key frame.
    if (i <= 1 && d->store) store_frame(d->store, i, frame, frame_length, d->stamp);
    advance_references(d, i, d->stamp);
    // Marks the frame as finished, which stops further continuations and, after a key frame, lets
    // the other levels through.
    d->importance = -1;
    d->misses = 0;
    decodeFrame(d->decoder, frame, static_cast<int>(frame_length));
    // Decoding and the reference table have moved on even if there is no image to paint, so later
    // frames still find their references.
    if (output(d, record)) flags |= kHDec_Shown;
    return flags;
}

bool VP_HDec_Frame_PostProc(T_cP* party, T_VR* record, uint16_t stamp, int flags)
{
    // Handled before the test for a shown picture, because a chunk that asks for resync has shown
    // nothing.
    if (flags & kHDec_Resync)
        VP_HDec_Resync(party, false);
    else if (flags & kHDec_KeyFrame)
        VP_HDec_Resync(party, true);
    if (!(flags & kHDec_Shown)) return false;
    T_VP_Image* image = record->shown;
    if (!image) {
        ttp_os_log("VP_HDec_Frame_PostProc no display buffer\n");
        return true;
    }
    // Recording takes the frame even while screen updates are skipped; the icon, display and
    // statistics do not.
    AVF_QTRecordVFrame(party, image, stamp);
    if (!gSkip_Screen_Update) {
        com_save_icon(CC_cP_Contact(party), image);
        VP_OS_UpdateVideo_cP(party, record);
        ++party->recv.frames;
        const uint32_t now = ttp_os_time();
        // Zero means no earlier frame. Frames at 1000, 1033 and 1070 give a count of 2 and a sum
        // of 70, an average of 35 ms.
        if (party->recv.last_frame_ms) {
            party->recv.interval_sum_ms += now - party->recv.last_frame_ms;
            ++party->recv.interval_count;
        }
        party->recv.last_frame_ms = now;
    }
    if (record == gVP_Reflect_VR) av_VD_Encode_Remote_New();
    // Comes last, after the final use of the record and its image.
    if (CC_AVF_PB_TakePreviewClose(party)) CC_AVF_PB_Close(party);
    return true;
}

// Moves the party in and out of the pause. A key frame sends a new request only if the party was
// paused, so ordinary key frames cause no traffic here; each further loss pushes the pause end out
// again.
void VP_HDec_Resync(T_cP* party, bool got_key_frame)
{
    if (!party) return;
    if (got_key_frame) {
        if (party->video_paused) {
            party->video_paused = false;
            VT_RFP_ResetREQ_DT(party);
        }
        return;
    }
    party->video_paused = true;
    party->pause_end_cs = VP_NowCS() + kResyncPauseCS;
    if (party->reception_open) VT_RFP_ResetREQ_DT(party);
}

T_HDec* VP_HDec_Get(int width, int height)
{
    ttp_os_log("VP_HDec_Get %d %d\n", height, width);
    if (width <= 0 || height <= 0) return nullptr;
    // The zeroed record matters: importance 0 makes the new decoder wait for a key frame, and a
    // null decoder lets one test below cover a failure of any of the three parts.
    auto* d = static_cast<T_HDec*>(std::calloc(1, sizeof(T_HDec)));
    if (!d) return nullptr;
    // A first guess, 12800 bytes for 320x240; larger frames grow it through VP_HDec_GrowBuff.
    d->capacity = static_cast<uint32_t>(width * height / 6);
    d->buffer = static_cast<uint8_t*>(std::malloc(d->capacity));
    d->store = VP_HDS_Get();
    if (d->buffer && d->store) d->decoder = decoderInit(width, height);
    if (!d->decoder) {
        std::free(d->buffer);
        std::free(d->store);
        std::free(d);
        return nullptr;
    }
    d->width = static_cast<uint16_t>(width);
    d->height = static_cast<uint16_t>(height);
    return d;
}

void VP_HDec_Return(T_HDec* d)
{
    if (!d) return;
    std::free(d->store);
    if (d->decoder) decoderDispose(d->decoder);
    std::free(d->buffer);
    std::free(d);
}

// Growth happens only when a frame starts, so no gathered bytes move.
T_HDec* VP_HDec_GrowBuff(T_HDec* d, uint32_t needed)
{
    if (needed > kHDec_MaxFrame) return d;
    // A quarter of headroom, rounded down to a multiple of 4, spares a new allocation for each
    // slightly larger frame: 20001 gives 25000.
    uint32_t cap = (needed + needed / 4) & ~3u;
    if (cap > kHDec_MaxFrame) cap = kHDec_MaxFrame;
    // Rounding down can undercut a tiny request: 5 becomes 6, then 4, and is put back to 5 here.
    if (cap < needed) cap = needed;
    auto* b = static_cast<uint8_t*>(std::malloc(cap));
    // The old buffer is freed only once the new one exists, so a failure leaves the record usable.
    if (!b) return d;
    std::free(d->buffer);
    d->buffer = b;
    d->capacity = cap;
    return d;
}

T_HDS* VP_HDS_Get()
{
    // One zeroed block holds the lengths, stamps and data area, so a plain free releases it.
    auto* s = static_cast<T_HDS*>(std::calloc(1, sizeof(T_HDS)));
    if (s) s->capacity = kHDS_Capacity;
    return s;
}

// Nothing to prepare: decoders are made on demand, by the first chunk or by VP_HDec_File_to_HDS.
void VP_HDec_Init() {}
void VP_HDec_Shutdown() {}

// Store record: 0 u16 length0, 2 u16 length1, 4 u16 stamp0, 6 u16 stamp1,
// 8 the importance-0 frame, then the importance-1 frame.
bool VP_HDec_HDS_to_File(T_VR* record, T_AvFile* file, int32_t* size)
{
    *size = 0;
    if (!record || !record->decoder || !record->decoder->store) return true;
    const T_HDS* s = record->decoder->store;
    const int32_t whole = kStoreHead + s->length[0] + s->length[1];
    // Without a file this only measures: the caller learns the record's size, or 0 when no frame
    // is stored.
    if (!file) {
        if (s->length[0] || s->length[1]) *size = whole;
        return true;
    }
    uint8_t head[kStoreHead];
    be_put16(head, s->length[0]);
    be_put16(head + 2, s->length[1]);
    be_put16(head + 4, s->stamp[0]);
    be_put16(head + 6, s->stamp[1]);
    // On failure the file is already closed when false is returned, and size tells how much was
    // written: 0 here, the header's 8 bytes below.
    if (av_File_WriteBytes(file, kStoreHead, head) != 0) {
        av_File_CloseFile(file);
        return false;
    }
    *size = kStoreHead;
    if (av_File_WriteBytes(file, s->length[0] + s->length[1], s->data) != 0) {
        av_File_CloseFile(file);
        return false;
    }
    *size = whole;
    return true;
}

bool VP_HDec_File_to_HDS(T_AvFile* file, int32_t size, T_VR* record)
{
    if (!record || size < kStoreHead) return false;
    if (!record->decoder) {
        if (!record->shown) return false;
        record->decoder = VP_HDec_Get(record->shown->width, record->shown->height);
        if (!record->decoder) return false;
    }
    T_HDec* d = record->decoder;
    T_HDS* s = d->store;
    uint8_t head[kStoreHead];
    if (!s || av_File_ReadBytes(file, kStoreHead, head) != 0) {
        av_File_CloseFile(file);
        return false;
    }
    s->length[0] = be_get16(head);
    s->length[1] = be_get16(head + 2);
    s->stamp[0] = be_get16(head + 4);
    s->stamp[1] = be_get16(head + 6);
    // Both frames lie back to back in the store's one data area.
    const uint32_t both = uint32_t{s->length[0]} + s->length[1];
    const uint32_t room = static_cast<uint32_t>(size - kStoreHead);
    // The lengths come from the file, so they are checked against the data area and the record's
    // size before the read. A size of 3908 leaves room for 3900 bytes, which 3000 + 900 just
    // fills.
    if (both > s->capacity || both > room || av_File_ReadBytes(file, static_cast<int32_t>(both), s->data) != 0) {
        av_File_CloseFile(file);
        s->length[0] = s->length[1] = 0;
        return false;
    }
    // Rebuilds the table as if both frames had just arrived: all levels on the key frame, then 2
    // and 3 on the importance-1 frame.
    d->ref_table[1] = d->ref_table[2] = d->ref_table[3] = s->stamp[0];
    decodeFrame(d->decoder, s->data, s->length[0]);
    if (s->length[1]) {
        d->ref_table[2] = d->ref_table[3] = s->stamp[1];
        decodeFrame(d->decoder, s->data + s->length[0], s->length[1]);
    }
    // Live frames that refer to the restored stamps are now accepted without a new key frame.
    // Nothing is painted here; the picture appears with the next decoded frame.
    d->importance = -1;
    return true;
}

void VP_ResetVideo(bool reset, bool sizes, bool clear_guard)
{
    const uint32_t now = VP_NowCS();
    // Ends the guard time and does nothing else, whatever the other two arguments say.
    if (clear_guard) {
        next_reset_time = now;
        return;
    }
    if (reset || sizes) VP_HighRes_Reset();
    if (!reset) return;
    ttp_os_log("Reset Video\n");
    gVP_Codec = 1;
    VT_RFP_Avail_HUpdate(true);
    // The signed difference stays right when the clock wraps. A reset at 10000 sets the guard to
    // 11500, so a request at 10400 is postponed to 11900.
    if (static_cast<int32_t>(now - next_reset_time) >= 0) {
        VP_HEnc_Reset();
        if (gVP_CallerID_Video) VP_CallerID_Video();
        next_reset_time = now + kResetGuardCS;
    } else {
        ttp_os_log("HEnc_Reset skipped due to recent reset\n");
        // Only the first postponed request sets the time; later ones join it and cannot push it
        // further away.
        if (gVP_delayed_reset == 0) gVP_delayed_reset = now + kResetGuardCS;
    }
}

// Meant to be called repeatedly: it returns until the postponed time has come, then resets once.
void VP_Delayed_Reset()
{
    if (gVP_delayed_reset == 0) return;
    if (static_cast<int32_t>(VP_NowCS() - gVP_delayed_reset) < 0) return;
    ttp_os_log("Delayed video reset\n");
    VP_HEnc_Reset();
    // Without an encoder the reset clears nothing; drop the postponement.
    gVP_delayed_reset = 0;
}

void VP_Encode_FullFrame()
{
    // Goes straight to the encoder, past the guard time that VP_ResetVideo observes.
    if (gVP_Codec == 1) VP_HEnc_Reset();
}

void VP_Encode_NetMode()
{
    if (gVP_Codec == 1) VP_HEnc_Config(1);
}

void VP_CallerID_Video() {}
