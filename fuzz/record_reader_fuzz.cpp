// The recording reader on any bytes, as playback and export meet a file:
// the header, the header section (and the local user's after a session
// record), then entries to the end, each escape followed by its section;
// statement records walked statement by statement and record ids unsealed;
// then the movie export's scan of the same bytes and its tiles. Whatever the
// bytes, the reader stays inside them, every packet it gives is at most
// 1400 bytes, names come out terminated, the walk ends, the export finds at
// most 16 users and their tiles lie apart inside the movie picture. The
// same bytes then go through the first-picture reader that previews and
// icons use, with a decoder that takes any packet whose byte 12 is 'K'.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/sec_hash.h"
#include "record/avf_export.h"
#include "record/avf_read.h"
#include "record/avf_record_id.h"
#include "record/avf_welcome.h"
#include "video/party.h"
#include "video/vp_records.h"

// The first-picture reader's calls below it: one video record, and a
// "decoder" that reads the head of the packet it is given (the sanitizers
// catch a packet that is not there).
namespace {
T_VR g_record;
}  // namespace
T_VR* VP_AllocateRemote(int, int) { return &g_record; }
bool VT_RFP_ProcADTV(const uint8_t* packet, T_AdtvRecv*, T_VR*) { return packet[12] == 'K'; }

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

int32_t payload(void*, T_AvfReader* r, const T_AvfRecord* rec, T_AvfParty* party)
{
    require(rec->length == r->pending);
    if (rec->type == kNwX_Picture) {
        require(party->has_picfmt && avf_picture_format_ok(party->height, party->width, party->bits));
        require(rec->length == avf_picture_bytes(party->height, party->width, party->bits));
        return kAvfRead_Ok;   // skipped by the next read
    }
    if (rec->type != kNwX_Statement) return kAvfRead_Ok;
    require(rec->length <= kNwX_StatementMax);
    static uint8_t body[kNwX_StatementMax];
    const int32_t rc = avf_read_payload(r, body, rec->length);
    if (rc != kAvfRead_Ok) return rc;
    const uint8_t* p = body;
    T_AvfStatement st;
    while (avf_next_statement(&p, body + rec->length, &st)) {
        require(st.body + st.length <= body + rec->length);
        if (st.type != kAvfSt_RecordId && st.type != kAvfSt_RecordIdTo) continue;
        T_AvfRecordId id;
        if (!avf_parse_record_id(st.body, st.length, &id)) continue;
        require(memchr(id.display, 0, sizeof id.display) != nullptr);
        require(memchr(id.user.name, 0, sizeof id.user.name) != nullptr);
        require(id.code >= 2 && id.code <= 4);
    }
    return kAvfRead_Ok;
}

bool section(T_AvfReader* r, bool session, uint8_t* term)
{
    T_AvfParty party{};
    T_AvfSectionCalls calls{nullptr, payload, nullptr};
    const int32_t rc = avf_read_section(r, session, &party, &calls, term);
    require(r->pos <= r->size);
    if (party.has_user) require(memchr(party.user, 0, sizeof party.user) != nullptr);
    return rc == kAvfRead_Ok;
}

// The export's scan and tiles: users within bounds, each placed tile inside
// the 640 x 480 picture and clear of every other.
void export_scan(const uint8_t* data, size_t size)
{
    T_AvfReader r;
    avf_reader_memory(&r, data, static_cast<uint32_t>(size));
    AVF_QTGetUsers(&r);
    require(r.pos <= r.size);
    require(g_qtu_n >= 0 && g_qtu_n <= kQTU_Max);
    for (int32_t i = 0; i < g_qtu_n; ++i)
        if (!g_qtu[i].width) {
            g_qtu[i].width = 160;
            g_qtu[i].height = 120;
        }
    AVF_QTTileRects();
    for (int32_t i = 0; i < g_qtu_n; ++i) {
        const T_QTUser& a = g_qtu[i];
        if (!a.placed) continue;
        require(a.left + a.width <= 640 && a.top + a.height <= 480);
        for (int32_t j = 0; j < i; ++j) {
            const T_QTUser& b = g_qtu[j];
            if (!b.placed) continue;
            const bool apart = a.left + a.width <= b.left || b.left + b.width <= a.left ||
                               a.top + a.height <= b.top || b.top + b.height <= a.top;
            require(apart);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        sec_init(1, 2);
        return true;
    }();
    (void)ready;
    if (size > 1u << 22) return 0;
    export_scan(data, size);
    T_AvfReader r;
    T_AVF_fH h;
    avf_reader_memory(&r, data, static_cast<uint32_t>(size));
    if (avf_read_header(&r, &h) == kAvfRead_Ok) {
        T_cP party{};
        uint32_t start = 0, duration = 0;
        avf_extract_image(&r, &party, &start, &duration);
        require(r.pos <= r.size);
    }
    avf_reader_memory(&r, data, static_cast<uint32_t>(size));
    if (avf_read_header(&r, &h) != kAvfRead_Ok) return 0;
    const bool session = h.kind == kAVF_KindSession;
    uint8_t term = 0;
    if (!section(&r, session, &term)) return 0;
    if (term == kNwX_Session && !section(&r, session, &term)) return 0;
    static uint8_t packet[kAVF_MaxPacket];
    for (;;) {
        T_AvfEntry e;
        const int32_t rc = avf_read_entry(&r, &e, packet);
        require(r.pos <= r.size);
        if (rc != kAvfRead_Ok) break;
        if (e.escape) {
            if (!section(&r, session, &term)) break;
            continue;
        }
        require(e.length <= kAVF_MaxPacket);
    }
    return 0;
}
