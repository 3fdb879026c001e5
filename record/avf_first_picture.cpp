// The first picture of a recording: the header section read to its picture
// format and information record, then packets until an acknowledged-data
// key frame decodes. Statements are skipped, never replayed: a preview or
// an icon acts on nothing the file says.
#include "record/avf_welcome.h"

#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "record/avf_read.h"
#include "video/party.h"
#include "video/vp_records.h"

bool avf_extract_image(T_AvfReader* r, T_cP* party, uint32_t* start, uint32_t* duration)
{
    T_AvfParty info{};
    uint8_t terminator = 0;
    // Header sections end at the session record too; a session file's own
    // section follows it.
    if (avf_read_section(r, false, &info, nullptr, &terminator) != kAvfRead_Ok || terminator == 0) return false;
    if (terminator == kNwX_Session &&
        (avf_read_section(r, true, &info, nullptr, &terminator) != kAvfRead_Ok || terminator == 0))
        return false;
    if (info.has_info) {
        *start = info.start;
        *duration = info.duration;
    }
    if (!info.has_picfmt || !party || !avf_picture_format_ok(info.height, info.width, info.bits)) return false;
    if (!party->vr) party->vr = VP_AllocateRemote(info.height, info.width);
    if (!party->vr) return false;
    T_AdtvRecv own{};
    T_AdtvRecv* state = party->adtv_recv ? party->adtv_recv : &own;
    uint8_t packet[kAVF_MaxPacket];
    for (;;) {
        T_AvfEntry e;
        if (avf_read_entry(r, &e, packet) != kAvfRead_Ok) return false;
        if (e.escape) {
            T_AvfParty skip{};
            do {
                if (avf_read_section(r, true, &skip, nullptr, &terminator) != kAvfRead_Ok || terminator == 0)
                    return false;
            } while (terminator != kNwX_End);
            continue;
        }
        if (e.length < 2 || RFP_Kind(be_get16(packet)) != kRFP_ADT || !RFP_LengthOK(packet, e.length)) continue;
        if (VT_RFP_ProcADTV(packet, state, party->vr)) return true;
    }
}
