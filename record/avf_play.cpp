// Playback of recordings: opening a self or a session recording into
// playback parties, the read-ahead on the main thread, the release on the
// receive thread, the end of the file, looping when playing to the peers,
// pausing and stopping. A recording's content is outside input: every
// record goes through the bounded reader, pictures only in the sizes a
// party takes and a length that matches, and every read or format error
// ends playback through the end-of-file path.
#include "record/avf_play.h"

#include <cstring>

#include "core/uc_calls.h"
#include "media/media_glue.h"
#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/doc_dispatch.h"
#include "platform/file_dialogs.h"
#include "platform/log.h"
#include "platform/queue.h"
#include "record/avf_export.h"
#include "record/avf_read.h"
#include "record/avf_record.h"
#include "record/avf_uc.h"
#include "record/avf_welcome.h"
#include "record/window_calls.h"
#include "session/avm_controls.h"
#include "session/cc_records.h"
#include "session/pending_calls.h"
#include "session/version_record.h"
#include "video/party.h"
#include "video/vd_capture.h"
#include "video/vp_hdec.h"
#include "video/vp_icons.h"
#include "video/vp_records.h"

T_AvFile gAVF_read_file{};
T_AVF_fH gAVF_fH{};
uint8_t gAVF_play_selected = 0;
std::atomic<uint8_t> gAVF_playout{0};
std::atomic<uint8_t> gAVF_playout_pause{0};
uint8_t gAVF_playToNet = 0;
T_CC* gAVF_cP = nullptr;
std::atomic<uint32_t> gAVF_playout_t0{0};
std::atomic<int32_t> gAVF_playout_f0{0};
T_Uc* gAVF_play_failed_uc = nullptr;
T_Uc* gAVF_message_uc = nullptr;

namespace {

T_QU_Q g_playout_q;          // gAVF_udpRead_PlayoutQ: packets read ahead, in file order
bool g_q_ready = false;
T_AvfReader g_reader{};      // over gAVF_read_file while it is open
bool g_stopping = false;
bool g_party_ready = false;  // the self recording's party may start releasing
bool g_export_opening = false;   // a playback with an export is starting: a stop drops the movie
// Receive thread only: a source announcement was released and the client
// may not have answered it yet.
bool g_announced = false;
uint8_t g_statements[kNwX_StatementMax];

T_AvfReader* reader() { return &g_reader; }

void ensure_queue()
{
    if (g_q_ready) return;
    QU_Init_Q(&g_playout_q);
    g_q_ready = true;
}

bool self_kind() { return avf_kind_normal(gAVF_fH.kind) == kAVF_KindSelf; }

void close_read_file()
{
    if (gAVF_read_file.open) av_File_CloseFile(&gAVF_read_file);
}

// What a section read into a call-control record gathers.
struct SectionCtx {
    T_CC* cc;            // the record, given or found by the naming record
    bool party_section;  // a party section: the user record opens the party
    bool session;
    bool failed;
    bool has_picture;
};

uint16_t key_port(const T_AvfParty* p)
{
    // An address record names (address, 2); the reader leaves its port 0.
    return p->key_type == kNwX_Addr ? kAVF_SelfPort : p->port;
}

// A live call's record is never taken for a played party, whatever
// endpoint the file names: the section then has none.
T_CC* find_or_create(uint32_t address, uint16_t port)
{
    T_CC* cc = CC_FindCC(address, port);
    if (CC_LiveCall(cc)) {
        ttp_os_log("AVF played party names a live call\n");
        return nullptr;
    }
    return cc ? cc : CC_CreateCC(address, port);
}

// The party's user in a running movie export (0 without one): what its
// pictures and sound go to.
void set_track(T_CC* cc, const char* named_by, uint32_t address, uint16_t port)
{
    cc->export_track = static_cast<uint8_t>(AVF_QTGetTrack(address, port));
    ttp_os_log("Set iTrack %s\n", named_by);
}

// The record the section's naming record gives, made when first needed.
T_CC* section_cc(SectionCtx* s, const T_AvfParty* p)
{
    if (s->cc || !p->key_type) return s->cc;
    if (p->key_type == kNwX_Addr) ttp_os_log("Processing AVX_addr\n");
    s->cc = find_or_create(p->address, key_port(p));
    if (!s->cc) return nullptr;
    if (p->has_route) {
        s->cc->local_laddr = p->route_local;
        s->cc->local_lport = p->route_lport;
    }
    const char* named_by = p->key_type == kNwX_Addr    ? "AVX_addr"
                           : p->key_type == kNwX_Route ? "nwX_E_remote"
                                                       : "AVX_addr_port";
    set_track(s->cc, named_by, p->address, key_port(p));
    return s->cc;
}

// Pictures a party takes; others leave it without one.
bool AVF_ConfigImage(T_cP* cp, uint16_t height, uint16_t width, uint8_t bits)
{
    if (!cp || !avf_picture_format_ok(height, width, bits)) return false;
    if (!cp->vr) cp->vr = VP_AllocateRemote(height, width);
    if (!cp->vr) return false;
    const uint8_t code = width == 640 ? 4 : width == 320 ? 3 : 2;
    if (cp->display_mode < code) cp->display_mode = code;
    return true;
}

void on_user(void* ctx, T_AvfParty* p)
{
    auto* s = static_cast<SectionCtx*>(ctx);
    T_CC* cc = section_cc(s, p);
    if (!cc) {
        s->failed = true;
        return;
    }
    if (!cc->uc) {
        memcpy(cc->name, p->user, kCCNameMax);
        cc->name[kCCNameMax] = 0;
    }
    cc->playback = 1;
    ttp_os_log("AVX_user cc_open %d\n", s->party_section ? 1 : 0);
    if (s->party_section && !CC_AVF_PB_Open(cc)) {
        s->cc = nullptr;   // the failed open gave the record back
        s->failed = true;
    }
}

int32_t on_payload(void* ctx, T_AvfReader* r, const T_AvfRecord* rec, T_AvfParty* p)
{
    auto* s = static_cast<SectionCtx*>(ctx);
    T_CC* cc = section_cc(s, p);
    T_cP* cp = cc ? cc->cp : nullptr;
    switch (rec->type) {
    case kNwX_Picture:
        ttp_os_log("Read image data\n");
        if (!r->file || !AVF_ConfigImage(cp, p->height, p->width, p->bits)) return avf_skip_payload(r);
        if (!VP_FileToImage(r->file, p->height, p->width, p->bits, &cp->vr->picture)) return kAvfRead_Short;
        r->pending = 0;
        s->has_picture = true;
        return kAvfRead_Ok;
    case kNwX_KeyStore:
        if (!r->file || !cp || !cp->vr) return avf_skip_payload(r);
        if (!VP_HDec_File_to_HDS(r->file, static_cast<int32_t>(rec->length), cp->vr)) return kAvfRead_Short;
        r->pending = 0;
        return kAvfRead_Ok;
    case kNwX_Statement: {
        const uint32_t n = rec->length;
        if (avf_read_payload(r, g_statements, n) != kAvfRead_Ok) return kAvfRead_Short;
        T_CC* named = com_avf_read_statement(g_statements, n);
        if (named && named != cc) {
            // What the section gathered moves to the user's record.
            if (cc) {
                named->remote_addr = cc->remote_addr;
                named->remote_port = cc->remote_port;
                named->remote_laddr = cc->remote_laddr;
                named->remote_lport = cc->remote_lport;
                named->local_laddr = cc->local_laddr;
                named->local_lport = cc->local_lport;
                // A record left from a live call still holds the access
                // code that call gave; played packets come in with the
                // section's own, and the engine drops those of a source
                // whose code differs.
                named->remote_sac = cc->remote_sac;
                named->export_track = cc->export_track;
                if (cc->state == kCC_Created && !cc->cp) CC_DeleteCC(cc);
            }
            s->cc = named;
        }
        return kAvfRead_Ok;
    }
    default: return avf_skip_payload(r);
    }
}

// Reads one record section; the call-control record it filled, or null
// when it failed. terminator gets 6, 8 or 0.
T_CC* read_cc(T_CC* given, bool party_section, bool session, uint8_t* terminator, T_AvfParty* party)
{
    SectionCtx s{given, party_section, session, false, false};
    *party = T_AvfParty{};
    const T_AvfSectionCalls calls{&s, on_payload, on_user};
    const int32_t rc = avf_read_section(reader(), session, party, &calls, terminator);
    if (!s.cc) section_cc(&s, party);
    if (s.cc && party->has_vers) CC_Read_nwX_vers(&party->vers, &s.cc->vers);
    if (s.cc && party->has_picfmt && s.cc->cp && !AVF_ConfigImage(s.cc->cp, party->height, party->width, party->bits))
        party->has_picfmt = false;
    if (rc != kAvfRead_Ok || *terminator == 0 || s.failed) {
        ttp_os_log("End of file\n");
        return nullptr;
    }
    return s.cc;
}

// A party section (session header sections and escapes): its party opens.
bool open_cp(bool recorder, uint8_t* terminator)
{
    T_AvfParty party;
    T_CC* cc = read_cc(nullptr, true, true, terminator, &party);
    if (!cc) return false;
    if (cc->cp) {
        cc->play_file = &gAVF_read_file;
        cc->cp->playback = true;
        cc->cp->records_local = recorder;
        cc->cp->requested_mask = 0xFFFFFFFFu;
        if (gAVF_playToNet) VT_RFP_Reflect_cP(cc->cp, true);
        VT_RFP_CP_Open(cc->cp);
    }
    return true;
}

void queue_packet(T_udpRead* rd, const T_AvfEntry& e, bool self)
{
    rd->length = e.length;
    rd->data = rd->payload;
    rd->arrival = e.time;   // the file time until release
    rd->address = gUDP_Local_IP;
    rd->port = kAVF_ReadPort;
    avf_rewrite_packet(rd->data, rd->length, self, gUDP_Local_IP, gRFP_port.load());
    QU_I_Append_Q(&g_playout_q, rd);
}

void end_of_file(const char* why)
{
    if (why) ttp_os_log("%s\n", why);
    ttp_os_log("End of file\n");
    close_read_file();
}

// Reads ahead while the stream has a buffer and playback is not paused.
void read_ahead()
{
    if (!gAVF_read_file.open || gAVF_playout_pause.load() || !gAVF_PB_Stream) return;
    const bool self = self_kind();
    for (;;) {
        T_udpRead* rd = PIO_udpRead_Get(gAVF_PB_Stream);
        if (!rd) return;
        T_AvfEntry e;
        const int32_t rc = avf_read_entry(reader(), &e, rd->payload);
        if (rc == kAvfRead_Ok && !e.escape) {
            queue_packet(rd, e, self);
            continue;
        }
        PIO_udpRead_Return(gAVF_PB_Stream, rd);
        if (rc == kAvfRead_Ok) {
            uint8_t terminator = 0;
            bool ok = true;
            do ok = open_cp(false, &terminator);
            while (ok && terminator != kNwX_End);
            if (ok) continue;
            end_of_file("bad AVF_Open error");
            return;
        }
        // An entry whose header was read names its length: its packet was cut.
        end_of_file(rc == kAvfRead_BadLength ? "bad length error"
                    : rc == kAvfRead_End     ? nullptr
                    : e.length != 0          ? "Read length error"
                                             : "Read header error");
        return;
    }
}

void give_back_queue()
{
    if (!g_q_ready) return;
    while (void* head = QU_I_Peek_Q(&g_playout_q)) {
        auto* rd = static_cast<T_udpRead*>(QU_I_Dequeue_QP(&g_playout_q, head));
        if (rd) UDP_I_Return_TCP(kRet_PlaybackStopped, rd);
    }
}

bool queue_empty() { return !g_q_ready || QU_I_Peek_Q(&g_playout_q) == nullptr; }

void start_release(int32_t origin_file_time, uint32_t delay)
{
    gAVF_playout_f0.store(origin_file_time);
    gAVF_playout_t0.store(rfp_now() + delay);
    gAVF_playout_pause.store(0);
    gAVF_playout.store(1);
}

void fail_open(T_CC* made)
{
    ttp_os_log("AVF_PlayFile_V3 error\n");
    if (made) CC_DeleteCC(made);
    gAVF_cP = nullptr;
    gAVF_play_selected = 0;
    close_read_file();
}

// Self recording (kind 131).
int32_t play_v3(int32_t preview)
{
    ttp_os_log("PlayFile_V3 preview %d\n", preview);
    T_CC* cc = CC_FindCC(gAVF_fH.laddr, kAVF_SelfPort);
    T_CC* made = nullptr;
    if (CC_LiveCall(cc)) cc = nullptr;   // a live call's record is never played
    else if (!cc) cc = made = CC_CreateCC(gAVF_fH.laddr, kAVF_SelfPort);
    if (!cc) {
        fail_open(nullptr);
        return 0;
    }
    cc->playback = 1;
    uint8_t terminator = 0;
    T_AvfParty party;
    T_CC* named = read_cc(cc, false, false, &terminator, &party);
    if (named && named != cc) made = nullptr;   // the statement moved the party; the old record is gone
    if (!named || (preview && !party.has_picfmt)) {
        fail_open(made);
        return 0;
    }
    cc = named;
    cc->local_laddr = gUDP_Local_IP;
    cc->local_lport = gRFP_port.load();
    cc->remote_sac = 0;
    set_track(cc, "fH_RID", gAVF_fH.laddr, kAVF_SelfPort);
    T_udpRead* rd = gAVF_PB_Stream ? PIO_udpRead_Get(gAVF_PB_Stream) : nullptr;
    T_AvfEntry e{};
    if (!rd || avf_read_entry(reader(), &e, rd->payload) != kAvfRead_Ok || e.escape) {
        ttp_os_log("PlayFile_V3 AVF_ReadPacket failed pause %d\n", static_cast<int32_t>(gAVF_playout_pause.load()));
        if (rd) PIO_udpRead_Return(gAVF_PB_Stream, rd);
        fail_open(made);
        return 0;
    }
    if (e.length < 2 || RFP_Kind(be_get16(rd->payload)) != kRFP_SAA) {
        ttp_os_log("PlayFile_V3 no SAA failure\n");
        PIO_udpRead_Return(gAVF_PB_Stream, rd);
        fail_open(made);
        return 0;
    }
    if (!CC_AVF_PB_Open(cc)) {
        ttp_os_log("PlayFile_V3 CC_AVF_PB_Open failed\n");
        PIO_udpRead_Return(gAVF_PB_Stream, rd);
        // The failed open gave the record back.
        gAVF_cP = nullptr;
        gAVF_play_selected = 0;
        close_read_file();
        return 0;
    }
    T_cP* cp = cc->cp;
    if (gAVF_playToNet) VT_RFP_Reflect_cP(cp, true);
    cp->playback = true;
    cc->play_file = &gAVF_read_file;
    cp->requested_mask = preview ? kAVF_PreviewMask : 0xFFFFFFFFu;
    if (party.has_picfmt) AVF_ConfigImage(cp, party.height, party.width, party.bits);
    gAVF_cP = cc;
    ensure_queue();
    // Release begins once the party is ready (AVF_Play_Maint), from this packet.
    gAVF_playout_f0.store(e.time);
    gAVF_playout_pause.store(0);
    VT_RFP_CP_Open(cp);
    g_party_ready = true;
    queue_packet(rd, e, true);
    av_VD_VideoPause_AVF(true);
    return 1;
}

// Session recording (kind 132).
int32_t play_v4()
{
    T_AvfRecord rec;
    for (;;) {
        if (avf_read_record(reader(), &rec) != kAvfRead_Ok) {
            end_of_file("bad AVF_Open error");
            gAVF_play_selected = 0;
            return 0;
        }
        if (rec.usable && rec.type == kNwX_Session) break;
    }
    bool first = true;
    uint8_t terminator = 0;
    do {
        if (!open_cp(first, &terminator)) {
            CC_AVF_PB_CloseAll();
            gAVF_play_selected = 0;
            close_read_file();
            return 0;
        }
        first = false;
    } while (terminator != kNwX_End);
    ensure_queue();
    start_release(gAVF_fH.start_cs, kAVF_SessionDelayCs);
    av_VD_VideoPause_AVF(true);
    return 1;
}

bool reopen()
{
    if (av_File_OpenFile(&gAVF_read_file, 0) != 0) return false;
    avf_reader_file(reader(), &gAVF_read_file);
    return AVF_PlayFile() != 0;
}

}  // namespace

void avf_play_shutdown()
{
    gAVF_playout.store(0);
    close_read_file();
    give_back_queue();
    if (g_q_ready) QU_Shutdown_Q(&g_playout_q);
    g_q_ready = false;
}

void avf_rewrite_packet(uint8_t* p, uint32_t length, bool self, uint32_t local_address, uint16_t media_port)
{
    if (length < kHead_SAddr) return;
    const uint32_t kind = RFP_Kind(be_get16(p));
    switch (kind) {
    case kRFP_BDT:
    case kRFP_ADT:
    case kRFP_BDT_Enc:
    case kRFP_ADT_Enc:
    case kRFP_SAA: break;
    default: return;
    }
    const uint16_t port = be_get16(p + kHead_SPort);
    be_put16(p + kHead_SPort, self ? kAVF_SelfPort : static_cast<uint16_t>(port ^ kAVF_SessionPortFlip));
    if (kind != kRFP_SAA || length < kHead_Size) return;
    be_put32(p + kHead_AC, 0);
    be_put32(p + kHead_DAddr, local_address);
    be_put16(p + kHead_DPort, media_port);
}

int32_t avf_release_delay(uint16_t file_time, uint32_t t0, int32_t* f0, uint32_t now)
{
    const int32_t d = static_cast<int32_t>(file_time) - *f0 + static_cast<int32_t>(t0 - now);
    if (d < -kAVF_LateCs) *f0 += d;
    return d;
}

int32_t AVF_PlayFile_Preview(T_CC* cc, int32_t preview)
{
    if (preview && (!cc || !cc->cp || !cc->cp->vr)) return 0;
    gAVF_play_selected = 1;
    com_avf_init(cc ? cc->uc : nullptr, preview);
    avf_reader_file(reader(), &gAVF_read_file);
    const int32_t rc = avf_read_header(reader(), &gAVF_fH);
    if (rc == kAvfRead_Short) {
        gAVF_play_selected = 0;
        close_read_file();
        return 0;
    }
    if (rc == kAvfRead_Content) {
        gAVF_play_selected = 0;
        close_read_file();
        ui_browser_open_file(&gAVF_read_file);
        return 0;
    }
    if (preview) {
        uint32_t start = 0, duration = 0;
        const bool shown = avf_extract_image(reader(), cc->cp, &start, &duration);
        if (shown) VP_OS_UpdateVideo_cP(cc->cp, cc->cp->vr);
        cc->pb_value[0] = start;
        cc->pb_value[1] = duration;
        gAVF_play_selected = 0;
        close_read_file();
        return shown ? 1 : 0;
    }
    gAVF_replay_file = gAVF_read_file;
    gAVF_replay_file.open = 0;
    gAVF_replay_file.refNum = 0;
    gAVF_replay_type = 2;
    gAVF_Record_Local_replay = 1;
    switch (rc == kAvfRead_Ok ? gAVF_fH.kind : 0) {
    case kAVF_KindSelf: return play_v3(0);
    case kAVF_KindSession: return play_v4();
    default:
        gAVF_play_selected = 0;
        close_read_file();
        return 0;
    }
}

int32_t AVF_PlayFile() { return AVF_PlayFile_Preview(nullptr, 0); }

int32_t AVF_OpenPlayFile(T_AvFile* file, int32_t export_flag)
{
    if (!file) return 0;
    AVF_Stop_Playout(0);
    if (file != &gAVF_read_file) gAVF_read_file = *file;
    gAVF_read_file.open = 0;
    gAVF_read_file.refNum = 0;
    if (av_File_OpenFile(&gAVF_read_file, 0) != 0) return 0;
    // The export scans the file and leaves it rewound for playback; the
    // parties made below take their tracks from it.
    if (export_flag && !AVF_QTOpen(&gAVF_read_file)) {
        close_read_file();
        return 0;
    }
    // A movie whose recording never started playing is no movie: its file
    // goes, also when a failed start stops playback on the way.
    g_export_opening = export_flag != 0;
    const int32_t rc = AVF_PlayFile();
    g_export_opening = false;
    if (!rc) AVF_QTAbandon();
    return rc;
}

void AVF_SelectPlayFile(int32_t to_net)
{
    AVF_Stop_Playout(0);
    T_AvFile f;
    av_File_InitFile(&f);
    if (av_File_SelectReadFile(&f, to_net ? "*" : "dkm") != 0) return;
    if (av_File_Is_AVF(&f)) {
        gAVF_playToNet = to_net ? 1 : 0;
        AVF_OpenPlayFile(&f, 0);
        return;
    }
    if (!to_net) return;
    char path[256];
    if (av_File_ToPath(&f, path)) av_VD_Play_Movie(path);
}

void AVF_PlayFileToNet(const char* path)
{
    T_AvFile f;
    av_File_InitFile(&f);
    if (!path || av_File_FromPath(&f, path) != 0) return;
    AVF_Stop_Playout(0);
    gAVF_playToNet = 1;
    AVF_OpenPlayFile(&f, 0);
}

void AVF_ReplayLocalRecord(int32_t export_flag)
{
    if (AVF_Recording() || !gAVF_Record_Local_replay) return;
    T_AvFile f = gAVF_replay_file;
    AVF_OpenPlayFile(&f, export_flag);
}

void AVF_Stop_Playout(int32_t)
{
    if (g_stopping) return;
    g_stopping = true;
    ttp_os_log("Stop Playout\n");
    gAVF_playout.store(0);
    if (g_export_opening) AVF_QTAbandon();
    else AVF_QTClose();
    com_avf_playout_stopped();
    CC_AVF_PB_CloseAll();
    gAVF_message_uc = nullptr;
    if (gAVF_play_selected) av_VD_VideoPause_AVF(false);
    gAVF_cP = nullptr;
    g_party_ready = false;
    gAVF_play_selected = 0;
    close_read_file();
    give_back_queue();
    g_stopping = false;
}

void AVF_com_playout_pause(int32_t pause)
{
    ttp_os_log("AVF_com_playout_pause %d\n", pause);
    // Held packets come out late on resuming: the first moves the origin
    // and the rest keep their spacing, so nothing is skipped.
    gAVF_playout_pause.store(pause ? 1 : 0);
}

bool AVF_Playing() { return gAVF_play_selected != 0; }

void AVF_Play_Maint(void (*drain)())
{
    if (gAVF_playout.load()) {
        if (!gAVF_read_file.open && queue_empty()) {
            gAVF_cP = nullptr;
            g_party_ready = false;
            gAVF_playout.store(0);
            gAVF_play_selected = 0;
            // Closing the parties stops playback, which forgets the message.
            T_Uc* message = gAVF_message_uc;
            // Sound the parties decoded goes into the movie while they are
            // still there to be told apart.
            AVF_QTRecordAClear();
            CC_AVF_PB_CloseAll();
            AVF_QTClose();
            if (message) com_user_avm_play_complete(message);
            if (gAVF_playToNet) gAVF_play_selected = 1;
            else av_VD_VideoPause_AVF(false);
        }
    } else {
        if (gAVF_play_failed_uc) {
            T_Uc* uc = gAVF_play_failed_uc;
            gAVF_play_failed_uc = nullptr;
            com_user_avm_play_complete(uc);
        }
        if (g_party_ready && gAVF_cP) {
            g_party_ready = false;
            gAVF_playout_t0.store(rfp_now());
            gAVF_playout.store(1);
        } else if (gAVF_play_selected && gAVF_playToNet && !gAVF_read_file.open) {
            ttp_os_log("Auto loop back\n");
            if (!reopen()) gAVF_playToNet = 0;
        }
    }
    if (drain) drain();
    read_ahead();
}

void AVF_I_PlayOutPackets(int32_t)
{
    if (!gAVF_playout.load(std::memory_order_acquire) || gAVF_playout_pause.load() || !g_q_ready) return;
    for (;;) {
        auto* rd = static_cast<T_udpRead*>(QU_I_Peek_Q(&g_playout_q));
        if (!rd) return;
        const int32_t deferred = VT_LocalDefer_Pending();
        if (deferred > kAVF_MaxDeferred) {
            ttp_os_log("Pause playout ndb %d\n", deferred);
            return;
        }
        if (!RFP_I_LocalFwd_Available()) {
            ttp_os_log("Pause playout no LocalFw\n");
            return;
        }
        // A recorded announcement is often followed at once by its
        // source's data, which the engine takes only once the client's
        // request for the announced streams is in (live, the source sent
        // nothing before it); a recording has no sender to repeat what is
        // refused, so the data waits until the client has answered.
        if (g_announced) {
            if (!RFP_I_Local_CaughtUp()) return;
            g_announced = false;
        }
        const uint32_t now = rfp_now();
        int32_t f0 = gAVF_playout_f0.load();
        const int32_t d = avf_release_delay(static_cast<uint16_t>(rd->arrival), gAVF_playout_t0.load(), &f0, now);
        if (d > 0) return;
        if (d < -kAVF_LateCs) {
            ttp_os_log("AVF missed playout time %d\n", d);
            gAVF_playout_f0.store(f0);
        }
        if (QU_I_Dequeue_QP(&g_playout_q, rd) != rd) {
            ttp_os_log("AVF QU_I_Dequeue_QP fails!\n");
            return;
        }
        rd->arrival = now;
        g_announced = rd->length >= 2 && RFP_Kind(be_get16(rd->data)) == kRFP_SAA;
        PIO_udpRead_Read(gAVF_PB_Stream, rd);
    }
}
