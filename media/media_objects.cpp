// Objects over acknowledged data: the user's icon (stream 1) and the video
// key frames (stream 2), each cut into pieces that share a message number.
// The first piece carries the object's prefix, so a receiver that joins at
// the start point the sender marks can rebuild the object. Main thread.
// The piece format is in media_pieces.h; icons are payload type 3 with kind
// 2, key frames type 6 with the size code and a u32 stamp word descriptor.
#include <cstring>

#include "media/media_glue.h"
#include "media/media_pieces.h"
#include "media/media_state.h"
#include "net/rfp_adt.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "video/media_calls.h"
#include "video/vp_hdec.h"
#include "video/vp_icons.h"

namespace {

T_ObjSender g_aux{1, 0x20, 3, false, 0, 0, 0};
T_ObjSender g_key{2, 0x30, 6, false, 0, 0, 0};

void count_sent(int32_t bytes)
{
    if (vt_connected()) VT_BW_BytesSent(bytes);
}

// Takes the prefix of an object's first piece.
bool begin_object(T_ObjRecv* r, uint16_t message, const uint8_t*& data, int32_t& length)
{
    if (!vt_object_prefix(data, length, &r->kind, &r->total)) return false;
    r->message = message;
    r->received = 0;
    r->decoded = 0;
    return true;
}

}  // namespace

int32_t VT_AuxWrite(const uint8_t* data, uint8_t kind, int32_t length, int32_t start_here, const uint8_t* descriptor,
                    int32_t descriptor_length)
{
    return vt_write_object(&g_aux, gVT_RFP_SPort, data, kind, length, start_here, descriptor, descriptor_length,
                           count_sent);
}

int32_t VT_ADTV_Write(const uint8_t* data, uint8_t size_code, int32_t length, int32_t start_here,
                      const uint8_t* descriptor, int32_t descriptor_length)
{
    return vt_write_object(&g_key, gVT_RFP_SPort, data, size_code, length, start_here, descriptor,
                           descriptor_length, count_sent);
}

void vt_objects_new_session()
{
    g_aux.start = g_aux.last = 0;
    g_key.start = g_key.last = 0;
}

void VT_AuxRecvInit(T_ObjRecv* state) { *state = T_ObjRecv{}; }
void VT_ADTV_RecvInit(T_ObjRecv* state) { *state = T_ObjRecv{}; }

void VT_AuxRead(const uint8_t* data, int32_t length, uint16_t seq, uint16_t message, T_cP* party)
{
    T_PartyMedia* m = vt_media_of(party);
    if (!data || !m || length < 0) return;
    T_ObjRecv& r = m->aux;
    bool started = false;
    if (message != r.message) {
        if (!begin_object(&r, message, data, length)) return;
        started = true;
    }
    r.last_seq = seq;
    r.received += static_cast<uint32_t>(length);
    if (r.kind != 2) return;
    if (started) {
        ttp_os_log("receiving icon...\n");
        m->icon_complete = false;
        m->icon_pos = 0;
    }
    if (m->icon_complete) return;
    if (m->icon_pos + static_cast<uint32_t>(length) <= kVT_IconBytes) {
        std::memcpy(m->icon + m->icon_pos, data, static_cast<size_t>(length));
        m->icon_pos += static_cast<uint32_t>(length);
    }
    // The total leaves out the padding of the last piece.
    if (r.received >= r.total && m->icon_pos >= r.total) {
        ttp_os_log("icon complete\n");
        m->icon_complete = true;
        VP_Set_PL_Icon(party, m->icon);
        m->icon_pos = 0;
    }
}

bool VT_ADTV_Read(T_ObjRecv* r, const uint8_t* data, int32_t length, uint16_t seq, uint16_t message, T_cP* party,
                  T_VR* record)
{
    if (!data || !r || length < 0) return false;
    bool first = false;
    if (message == r->message) {
        if (static_cast<int16_t>(seq - r->last_seq) <= 0) return false;
    } else {
        if (!begin_object(r, message, data, length)) return false;
        first = true;
    }
    const uint32_t before = r->received;
    r->last_seq = seq;
    r->received += static_cast<uint32_t>(length);
    int w = 0, h = 0;
    if (!vt_size_of(r->kind, &w, &h)) return false;
    if (r->total < 4) return false;  // no room for the stamp word
    const uint32_t frame_total = r->total - 4;
    uint32_t frame_len = 0, done = 0;
    if (first) {
        if (length < 4) return false;
        r->stamp = static_cast<uint16_t>(be_get32(data));
        data += 4;
        length -= 4;
        frame_len = frame_total;
    } else {
        done = before > 4 ? before - 4 : 0;
    }
    // Only the frame's own bytes go on, never the words' padding.
    uint32_t n = static_cast<uint32_t>(length);
    const uint32_t left = done < frame_total ? frame_total - done : 0;
    if (n > left) n = left;
    if (party) {
        if (T_RfpUser* u = vt_user_of(party)) u->rx_frames.fetch_add(1, std::memory_order_relaxed);
        return VP_HDec_Frame(party, data, n, frame_len, 0, r->stamp, r->stamp, w, h);
    }
    if (record && VP_HDec_Frame_VR(record, data, n, frame_len, 0, r->stamp, r->stamp, w, h)) {
        r->decoded = 1;
        return true;
    }
    return false;
}
