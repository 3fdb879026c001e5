// The test media link's glue: the video pipeline's calls up into the media
// layer (video/media_calls.h) answered for a two-node call, and objects over
// acknowledged data. The media glue's own writer cuts each object (a key
// frame or an icon) into pieces (media/media_pieces.h); the receiver here
// takes the pieces of one message in sequence order and ignores a piece it
// has already seen.
#include <cstring>

#include "media/media_pieces.h"
#include "net/rfp_adt.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "tests/support/media_link/media_link.h"
#include "tests/support/media_link/media_link_glue.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/vp_hdec.h"
#include "video/vp_icons.h"
#include "video/vp_packets.h"

namespace media_link {

namespace {

constexpr uint16_t kTypeIcon = 3, kTypeKeyFrame = 6;
constexpr uint32_t kPayloadHead = 4, kIconBytes = 2400;

// A reader of one kind of object from the peer.
struct Receiver {
    uint16_t message = 0;  // 0: none yet
    uint16_t last_seq = 0;
    uint8_t kind = 0;
    uint32_t total = 0, received = 0;
    uint16_t stamp = 0;
    uint32_t frame_bytes = 0, frame_got = 0;  // key frames: the frame without the descriptor
    bool done = false;
};

struct Glue {
    uint16_t port = 0;
    T_ObjSender key{2, 0x30, kTypeKeyFrame, false, 0, 0, 0}, aux{1, 0x20, kTypeIcon, false, 0, 0, 0};
    Receiver key_in, icon_in;
    uint8_t icon[kIconBytes];
    bool mobile = false;
    bool lav_hr = true;
    uint16_t max_recv_width = 640;
    T_RecvRate local_stats{};
    int32_t bytes_sent = 0;
};

Glue& glue()
{
    static Glue g;
    return g;
}

void count_sent(int32_t bytes)
{
    if (connected()) glue().bytes_sent += bytes;
}

// Starts a new object from a first piece; false when the piece cannot hold
// the prefix.
bool begin(Receiver& r, uint16_t message, const uint8_t*& data, uint32_t& length)
{
    int32_t n = static_cast<int32_t>(length);
    if (!vt_object_prefix(data, n, &r.kind, &r.total)) return false;
    length = static_cast<uint32_t>(n);
    r.message = message;
    r.received = 0;
    r.done = false;
    return true;
}

GlueRead read_key_piece(T_cP* party, uint16_t message, uint16_t seq, const uint8_t* data, uint32_t length)
{
    GlueRead out{};
    Receiver& r = glue().key_in;
    bool first = false;
    if (r.message == message) {
        if (static_cast<int16_t>(seq - r.last_seq) <= 0) return out;
    } else {
        if (!begin(r, message, data, length)) return out;
        first = true;
    }
    r.last_seq = seq;
    r.received += length;
    int w, h;
    if (!vt_size_of(r.kind, &w, &h)) return out;
    uint32_t frame_total = 0;
    if (first) {
        if (length < 4 || r.total < 4) return out;
        r.stamp = static_cast<uint16_t>(be_get32(data));
        data += 4;
        length -= 4;
        frame_total = r.frame_bytes = r.total - 4;
        r.frame_got = 0;
    }
    // Only the frame's own bytes go on, never the words' padding.
    if (length > r.frame_bytes - r.frame_got) length = r.frame_bytes - r.frame_got;
    r.frame_got += length;
    out.stamp = r.stamp;
    out.shown = VP_HDec_Frame(party, data, length, frame_total, 0, r.stamp, r.stamp, w, h);
    out.key_frame = !r.done && r.frame_got == r.frame_bytes;
    r.done = r.done || out.key_frame;
    return out;
}

GlueRead read_icon_piece(T_cP* party, uint16_t message, const uint8_t* data, uint32_t length)
{
    GlueRead out{};
    Glue& g = glue();
    Receiver& r = g.icon_in;
    if (r.message != message && !begin(r, message, data, length)) return out;
    const uint32_t at = r.received;
    r.received += length;
    if (r.kind != 2 || r.done) return out;
    if (at + length <= kIconBytes) std::memcpy(g.icon + at, data, length);
    if (r.received >= r.total && r.total <= kIconBytes) {
        r.done = true;
        VP_Set_PL_Icon(party, g.icon);
        out.icon = true;
    }
    return out;
}

}  // namespace

void glue_start(uint16_t port)
{
    Glue& g = glue();
    g = Glue{};
    g.port = port;
}

void glue_stop() { glue().port = 0; }

GlueRead glue_read_adt(T_cP* party, const uint8_t* p)
{
    const uint8_t pad = p[13];
    const uint32_t bytes = RFP_Bytes(be_get16(p));
    if (pad >= kAck_ErrorPad || bytes < kAck_Head + kPayloadHead + pad) return GlueRead{};  // lost for good
    const uint16_t type = be_get16(p + 16), message = be_get16(p + 18), seq = be_get16(p + 14);
    const uint8_t* data = p + kAck_Head + kPayloadHead;
    const uint32_t length = bytes - pad - kAck_Head - kPayloadHead;
    if (type == kTypeKeyFrame) return read_key_piece(party, message, seq, data, length);
    if (type == kTypeIcon) return read_icon_piece(party, message, data, length);
    return GlueRead{};
}

void set_mobile_receiver(bool on) { glue().mobile = on; }

}  // namespace media_link

using media_link::glue;

int32_t VT_ADTV_Write(const uint8_t* data, uint8_t size_code, int32_t length, int32_t start_here,
                      const uint8_t* descriptor, int32_t descriptor_length)
{
    return vt_write_object(&glue().key, glue().port, data, size_code, length, start_here, descriptor,
                           descriptor_length, media_link::count_sent);
}

int32_t VT_AuxWrite(const uint8_t* data, uint8_t kind, int32_t length, int32_t start_here, const uint8_t* descriptor,
                    int32_t descriptor_length)
{
    return vt_write_object(&glue().aux, glue().port, data, kind, length, start_here, descriptor, descriptor_length,
                           media_link::count_sent);
}

uint16_t VT_RFP_Get_Max_Recv_Width() { return glue().max_recv_width; }
void VT_RFP_Set_Max_Recv_Width(uint16_t width) { glue().max_recv_width = width; }
void VT_RFP_Set_LRe_HalfRes(bool) {}
void VT_RFP_Set_LRe_HR(T_cP*, int) {}
int VT_RFP_Get_HR_Send() { return 2; }
void VT_RFP_Set_LAV_HR(bool on) { glue().lav_hr = on; }
bool VT_RFP_Get_LAV_HR() { return glue().lav_hr; }
void VT_RFP_Avail_HUpdate(bool) {}
bool VT_RFP_Skip_FrameSame() { return glue().mobile; }

// A paused party is asked for key frames only: its request leaves out the
// bulk video parts until the pause ends.
void VT_RFP_ResetREQ_DT(T_cP* party)
{
    if (!party || party != media_link::peer()) return;
    media_link::request(party->video_paused ? media_link::kAllStreams & ~media_link::kBulkVideoBits
                                            : media_link::kAllStreams);
}

uint32_t VT_RFP_Local_SendMask() { return media_link::connected() ? media_link::kAllStreams : 0; }
T_RecvRate* VT_RFP_Local_Stats() { return &glue().local_stats; }
uint16_t VT_RFP_SPort() { return glue().port; }
bool VT_RFP_Connected() { return media_link::connected(); }
T_cP* VT_Get_Me() { return nullptr; }
bool VT_BW_SendVideo() { return true; }
void VT_BW_AdjustAudioPriority() {}
void VT_BW_BytesSent(int32_t bytes) { glue().bytes_sent += bytes; }
