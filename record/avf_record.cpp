// The recorder: starts, pauses and stops self and session recordings,
// drains the engine's packet records into the file on the main thread and
// escapes statements into it. The engine stamps each packet record with
// gAVF_rt_accum + (clock - gAVF_rt_start), so a pause moves the running
// part into the accumulated time and the engine's stamps skip it. Only one
// recording file is open at a time; every start while one is open does
// nothing, and every stop goes through draining (or discarding) and saving.
#include "record/avf_record.h"

#include <cstring>

#include "audio/au_transmit.h"
#include "host/file_errors.h"
#include "core/uc_calls.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/pio_streams.h"
#include "net/recorder_calls.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_local.h"
#include "net/rfp_record.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "record/avf_play.h"
#include "record/avf_uc.h"
#include "record/avf_welcome.h"
#include "record/avf_write.h"
#include "record/window_calls.h"
#include "session/cc_records.h"
#include "video/party.h"
#include "video/vp_hdec.h"
#include "video/vp_icons.h"
#include "video/vp_image.h"
#include "video/vp_records.h"

// Takes a recording from a start call to a saved file. A start resets the counters, opens the file
// and writes a header section of records closed by kNwX_End; only then are gAVF_record_inprog set,
// the clock started and the engine told to begin. AVF_Maint repeats the loop-back request and has
// the packet queue drained, while statements and new party sections drain it first so that older
// packets precede them. The flags below are the shared state: they choose the matching stop and
// tell whether a statement needs an escape. A full file or a failed write ends in those same
// stops.
std::atomic<uint32_t> gAVF_rt_start{0};
// Counted in hundredths of a second, like the start. Both are atomic because the receive thread
// reads them while the main thread changes them.
std::atomic<uint32_t> gAVF_rt_accum{0};

uint8_t gAVF_Record = 0;
uint8_t gAVF_Record_Local = 0;
uint8_t gAVF_Record_session = 0;
uint8_t gAVF_session = 0;
uint8_t gAVF_Record_Local_pause = 0;
uint8_t gAVF_Record_Local_packets = 0;
uint8_t gAVF_record_inprog = 0;
uint8_t gAVF_Record_Res = 0;
uint8_t gAVF_Record_file_set = 0;
T_AvFile gAVF_write_file{};
T_AvFile gAVF_replay_file{};
uint8_t gAVF_Record_Local_replay = 0;
uint8_t gAVF_replay_type = 0;
uint32_t gAVF_nwX_inf_duration_offset = 0;
uint32_t gAVF_max_KBytes = kAVF_DefaultKBytes;
uint16_t gAVF_record_rate = kAVF_DefaultRate;
uint32_t gAVF_Record_nextREQ = 0;
uint8_t gAVF_Encode_FullFrame = 0;
uint8_t gAVF_nwREQ1[60];
T_PioStream* gAVF_PB_Stream = nullptr;

namespace {

uint8_t g_rt_running = 0;       // the running part counts (recording, not paused)
uint32_t g_receiver_slot = 0;   // the recorder's task slot for AVF_Receiver_DT

// Loop-back request (kind 6, 60 bytes), beyond the head and the REQ fields:
//  32 16  acknowledged-data area
//  48  1  12   49 1 0   50 u16 receiver port   52 u32 receiver address
//  56  4  all ones
constexpr uint32_t kReqBytes = 60;
constexpr uint32_t kReqTail = 48;
constexpr uint8_t kReqClass = 5;
constexpr uint8_t kReqRepeat = 255;

// The streams the recorder asks of the local source: its sound (0x100),
// and with video the picture streams of the size code. The size masks
// alone hold no sound bit, and a self recording (the record button, a
// video message) is the user's sound and pictures.
constexpr uint32_t kLoopbackAudio = 0x100;

// With video, code 4 gives 0x1FF, code 3 gives 0x1DF and any other code 0x1CF. Without video the
// size code has no effect and the mask is 0x100.
uint32_t loopback_mask(uint8_t code, bool video)
{
    if (!video) return kLoopbackAudio;
    return kLoopbackAudio | (code == 4 ? 0xFF : code == 3 ? 0xDF : 0xCF);
}

// Copies the rate, so gAVF_record_rate must be set before; AVF_Record_SetRate patches it in place
// later. Source port, source address, AC and mask are only first values here, as
// AVF_RecordLocalPath overwrites them at each start.
void build_loopback_request()
{
    uint8_t* q = gAVF_nwREQ1;
    memset(q, 0, kReqBytes);
    be_put16(q, RFP_Word(kRFP_REQ, kReqBytes));
    be_put16(q + kHead_SPort, gCC_RFP_LPort);
    be_put32(q + kHead_SAddr, gCC_RFP_LAddr);
    be_put32(q + kHead_AC, 0);
    be_put32(q + kHead_Mask, 0xFFFFFFFFu);
    be_put32(q + kHead_DAddr, gUDP_Local_IP);
    be_put16(q + kHead_DPort, gRFP_port.load());
    be_put16(q + kREQ_Kbps, gAVF_record_rate);
    be_put32(q + kREQ_Receivers, 1);
    q[kREQ_Repeat] = kReqRepeat;
    q[kREQ_Class] = kReqClass;
    RFP_Ack_InitREQ(q);
    q[kReqTail] = 12;
    q[kReqTail + 1] = 0;
    be_put16(q + kReqTail + 2, gRFP_port.load());
    be_put32(q + kReqTail + 4, gUDP_Local_IP);
    be_put32(q + kReqTail + 8, 0xFFFFFFFFu);
}

// Sets the next repeat 3000 hundredths, or 30 seconds, ahead. A send for a changed rate therefore
// also postpones the repeat that AVF_Maint would have made.
void send_loopback_request()
{
    RFP_Local_WriteREQ(gAVF_nwREQ1, 0, 0, 0, nullptr);
    gAVF_Record_nextREQ = rfp_now() + kAVF_REQRepeatCs;
}

// The running part of the recording time ends (pause, stop).
void rt_stop()
{
    // A second stop, or a stop while paused, must add nothing, because the running part is already
    // in the accumulated time.
    if (!g_rt_running) return;
    // With 500 accumulated, a start at 1000 and the clock at 1300, the total becomes 800. The
    // unsigned difference stays right when the clock wraps past zero.
    gAVF_rt_accum.store(gAVF_rt_accum.load() + (rfp_now() - gAVF_rt_start.load()));
    g_rt_running = 0;
}

// Opens a new running part and leaves the accumulated time alone, so it serves both the first
// start after AVF_ResetStats and a resume after a pause.
void rt_run()
{
    gAVF_rt_start.store(rfp_now());
    g_rt_running = 1;
}

// Widths below 320 give small, 320 to 639 give mid, and 640 or more gives large. No picture, or
// one without pixels, counts as small. A session passes 3 for both mid and large, so it never gets
// code 4.
uint8_t picture_code(const T_VP_Image* picture, uint8_t small, uint8_t mid, uint8_t large)
{
    if (!picture || !picture->pixels) return small;
    if (picture->width < 320) return small;
    return picture->width < 640 ? mid : large;
}

// Closes the recording after a failed start.
void start_failed()
{
    gAVF_Record = 0;
    gAVF_Record_Local = gAVF_Record_session = gAVF_Record_Local_packets = gAVF_record_inprog = 0;
    if (gAVF_write_file.open) av_File_CloseFile(&gAVF_write_file);
    av_UI_LocalAV_AdjustRecordButtons();
}

// An empty path counts as no path. gAVF_Record_file_set keeps the outcome for save_file, which
// must close a given file but offer the dialog for a temporary one.
bool open_file(const char* path)
{
    av_File_InitFile(&gAVF_write_file);
    gAVF_Record_file_set = path && path[0];
    if (gAVF_Record_file_set) {
        const int32_t rc = av_File_FromPath(&gAVF_write_file, path);
        // Not found is an expected answer for a file that is yet to be created, so it does not
        // fail the start; any other error does.
        if (rc != 0 && rc != kFileNotFound) return false;
        return av_File_OpenNewFile(&gAVF_write_file) == 0;
    }
    T_AvFile volume;
    av_File_InitFile(&volume);
    av_File_SetDefaultVolume(&volume);
    return av_File_OpenTempFile(&volume, &gAVF_write_file) == 0;
}

bool write_picture_format(const T_VP_Image* picture)
{
    uint8_t d[kNwX_PicFmtBytes] = {};
    be_put16(d, picture->height);
    be_put16(d + 2, picture->width);
    d[4] = static_cast<uint8_t>(picture->depth);
    return AVF_Write_nwX(&gAVF_write_file, kNwX_PicFmt, sizeof d, d);
}

// Picture format and the pixels, whose writer counts them itself.
bool write_picture(const T_VP_Image* picture)
{
    if (!write_picture_format(picture)) return false;
    // A picture of 320 by 240 at depth 24 gives 230400 bytes. This length goes into the record
    // head before the pixels, so the write succeeds only if exactly that many bytes follow.
    const uint32_t bytes = static_cast<uint32_t>(picture->height) * picture->width * picture->depth / 8;
    if (!AVF_Write_nwX(&gAVF_write_file, kNwX_Picture, bytes, nullptr)) return false;
    int32_t written = 0;
    if (!VP_ImageToFile(picture, &gAVF_write_file, &written)) return false;
    gAVF_bytesOut += static_cast<uint32_t>(written);
    return static_cast<uint32_t>(written) == bytes;
}

// Session files ask for the address record and self recordings do not; the version and user
// records go into both.
bool write_local_user(bool with_addr)
{
    if (with_addr) {
        uint8_t a[kNwX_AddrBytes];
        be_put32(a, gUDP_Local_IP);
        if (!AVF_Write_nwX(&gAVF_write_file, kNwX_Addr, sizeof a, a)) return false;
    }
    T_NwXUser u{};
    memcpy(u.name, gLocal_CCX_user_auth.name, sizeof u.name);
    u.address = gCC_RFP_LAddr;
    u.port = gCC_RFP_LPort;
    u.sac = gCC_RFP_SAC;
    uint8_t user[kNwX_UserBytes];
    CC_Write_nwX_user(&u, user);
    return AVF_Write_nwX(&gAVF_write_file, kNwX_Vers, kNwX_VersBytes, gLocal_nwX_vers.bytes) &&
           AVF_Write_nwX(&gAVF_write_file, kNwX_User, sizeof user, user);
}

bool write_info(uint32_t start_time)
{
    uint8_t d[kNwX_InfoBytes] = {};
    be_put32(d, start_time ? start_time : com_local_time());
    // Null data writes the record head alone, so gAVF_bytesOut then stands at the first byte of
    // the body. It can serve as a file position because AVF_ResetStats zeroed it before the header
    // was written.
    if (!AVF_Write_nwX(&gAVF_write_file, kNwX_Info, sizeof d, nullptr)) return false;
    // The duration is filled in when the recording stops.
    gAVF_nwX_inf_duration_offset = gAVF_bytesOut + kNwX_InfoDurationOffset;
    return avf_write_bytes(&gAVF_write_file, sizeof d, d);
}

// Moves every queued packet record into the file. False when the size
// limit was reached or a write failed (the record is given back either way).
bool drain()
{
    // Without a file the queue is emptied and the answer is still true, so that a caller does not
    // mistake this for a full file and begin a stop.
    if (!gAVF_write_file.open) {
        RFP_AVF_AbortWriteQ();
        return true;
    }
    while (T_PacketRecord* pr = RFP_AVF_Get_PacketRecord()) {
        if (pr->length > kAVF_MaxPacket) {
            // No reader takes an entry this long; the engine never makes one.
            ttp_os_log("!AVF_ClearWriteQ packet of %d bytes dropped\n", static_cast<int32_t>(pr->length));
            AVF_Return_PacketRecord(pr);
            continue;
        }
        // The limit is tested before the write, so reaching it never leaves half an entry in the
        // file. Records still queued are left to the caller.
        if (!avf_entry_fits(pr->length)) {
            AVF_Return_PacketRecord(pr);
            return false;
        }
        const int32_t ok = avf_write_entry(&gAVF_write_file, pr->rel_time, pr->length, pr->packet);
        AVF_Return_PacketRecord(pr);
        if (!ok) return false;
        // Set by a session start. The full frame is asked for once, after the first packet has
        // reached the file, and the flag is cleared first so that later packets do not ask again.
        if (gAVF_Encode_FullFrame) {
            gAVF_Encode_FullFrame = 0;
            VP_Encode_FullFrame();
        }
    }
    return true;
}

// Ends the loop-back request and the static route of a self recording.
void end_loopback()
{
    RFP_Local_ReceiveCancel(gAVF_nwREQ1);
    // These are the addresses, ports and SAC that AVF_RecordLocalPath gave to RFP_Set_SDRoute, so
    // the route set there is the one removed.
    RFP_Remove_SDRoute(gCC_RFP_LAddr, gCC_RFP_LPort, gCC_RFP_SAC, gUDP_Local_IP, gRFP_port.load());
    // The start forced gCC_Connected to 1, so it has to be worked out again here. Sending is
    // switched off only if no connection remains, otherwise a running call would lose the local
    // source.
    CC_Update_gCC_Connected();
    if (!gCC_Connected && gLocal_RFP) gLocal_RFP->send_enabled = 0;
}

// The temporary file goes through the save dialog; a given path is closed.
void save_file()
{
    gAVF_Record_Local_replay = 0;
    gAVF_replay_type = 0;
    if (gAVF_Record_file_set) {
        av_File_CloseFile(&gAVF_write_file);
        return;
    }
    // Only a zero result makes a replay available; with any other, both replay fields stay at the
    // 0 set above.
    if (av_File_RenameTempFile(&gAVF_write_file, &gAVF_replay_file, "Recording.DKM", "Save as...") == 0) {
        gAVF_Record_Local_replay = 1;
        gAVF_replay_type = 1;
    }
}

// A drain that fails here starts no further stop, since the recording is already ending and
// save_file still handles what was written.
void drain_or_discard(int32_t abort)
{
    if (abort) RFP_AVF_AbortWriteQ();
    else drain();
}

// Fills in the duration that write_info left as zero. It stores only the accumulated time, so
// rt_stop must have run before. It also moves the file position back, so it must follow the last
// append, or later records would overwrite earlier ones. An offset of 0 means that there is no
// duration to fill in.
void write_duration()
{
    if (!gAVF_nwX_inf_duration_offset || !gAVF_write_file.open) return;
    uint8_t d[4];
    be_put32(d, gAVF_rt_accum.load());
    if (av_File_SetPosition(&gAVF_write_file, static_cast<int32_t>(gAVF_nwX_inf_duration_offset)) == 0)
        av_File_WriteBytes(&gAVF_write_file, sizeof d, d);
    gAVF_nwX_inf_duration_offset = 0;
}

// Either flag is enough; a party is refused only when both are clear.
bool party_allows(const T_cP* p) { return p->allows_recording || p->permits_recording; }

T_Uc* party_uc(const T_cP* p) { return p->cc ? p->cc->uc : nullptr; }

// Withdraws a start that is still waiting as well as a running one. For a party that is not being
// recorded it ends there, so the request is reset only when something changes.
void party_unrecord(T_cP* p)
{
    p->rec_start_pending = false;
    if (!p->recorded) return;
    vt_rx_set(p->recorded, false);
    if (T_Uc* uc = party_uc(p)) com_avf_record_uc(uc, 0);
    VT_RFP_ResetREQ_Record(p);
}

}  // namespace

uint32_t avf_record_time()
{
    const uint32_t accum = gAVF_rt_accum.load();
    return g_rt_running ? accum + (rfp_now() - gAVF_rt_start.load()) : accum;
}

// A zero size or rate keeps the default. The rate has to be settled before build_loopback_request
// copies it, and AVF_Record_SetSize turns the kilobytes into the byte limit.
void AVF_Init(uint32_t size_kb, uint16_t rate_kbps, int32_t hide_address, int32_t allow_remote)
{
    gAVF_PB_Stream = RFP_AVF_Init(kAVF_PlaybackBuffers);
    gAVF_max_KBytes = kAVF_DefaultKBytes;
    gAVF_record_rate = kAVF_DefaultRate;
    if (size_kb) gAVF_max_KBytes = size_kb;
    if (rate_kbps) gAVF_record_rate = rate_kbps;
    AVF_Record_SetSize(gAVF_max_KBytes);
    build_loopback_request();
    com_avf_hide_address_set(hide_address);
    AVF_Record_SetAllowed(allow_remote);
}

// Playback and the engine are shut down before the playback stream is closed. The pointer is then
// cleared, so a second call does not close the stream again.
void AVF_Shutdown()
{
    avf_play_shutdown();
    RFP_AVF_Record_Stop();
    RFP_AVF_Shutdown();
    if (gAVF_PB_Stream) PIO_CloseStream(gAVF_PB_Stream);
    gAVF_PB_Stream = nullptr;
    if (gAVF_write_file.open) av_File_CloseFile(&gAVF_write_file);
    if (gAVF_replay_file.open) av_File_CloseFile(&gAVF_replay_file);
    gAVF_Record = gAVF_Record_Local = gAVF_Record_session = gAVF_Record_Local_packets = gAVF_record_inprog = 0;
}

void AVF_Record_Set_Session(int32_t on) { gAVF_session = on ? 1 : 0; }
int32_t AVF_Get_Session() { return gAVF_session; }
void AVF_Record_Session_Toggle() { gAVF_session = gAVF_session ? 0 : 1; }

void AVF_Record_SetAllowed(int32_t on)
{
    if (gLocal_RFP) gLocal_RFP->record_allowed = on ? 1 : 0;
    VT_RFP_ResetSAA_record();
}

// The default of 49152 becomes 50331648 bytes. From 4194303 kilobytes upward the limit is the
// largest 32-bit value.
void AVF_Record_SetSize(uint32_t kbytes)
{
    gAVF_max_KBytes = kbytes;
    // A limit past 4 GB would wrap; the byte count cannot pass it anyway.
    gAVF_max_bytesOut = kbytes < 0xFFFFFFFFu / 1024u ? kbytes * 1024u : 0xFFFFFFFFu;
}
uint32_t AVF_Record_GetSize() { return gAVF_max_KBytes; }

// A running self recording sends the patched request at once instead of waiting for the next
// repeat. A session recording sends no such request, so for it the value is only stored.
void AVF_Record_SetRate(uint16_t kbps)
{
    gAVF_record_rate = kbps;
    be_put16(gAVF_nwREQ1 + kREQ_Kbps, kbps);
    if (gAVF_Record_Local) send_loopback_request();
}
uint32_t AVF_Record_GetRate() { return gAVF_record_rate; }

// Must run before the first header byte, because the duration's position is taken from
// gAVF_bytesOut. The clock is left stopped until rt_run, so the time spent opening the file and
// writing the header is not counted.
void AVF_ResetStats()
{
    gAVF_rt_accum.store(0);
    gAVF_rt_start.store(rfp_now());
    g_rt_running = 0;
    gAVF_bytesOut = 0;
}

// Rounds down to whole seconds: 1299 hundredths give 12.
uint32_t AVF_GetRecordSec() { return avf_record_time() / 100; }
uint32_t AVF_GetBytesOut() { return gAVF_bytesOut; }

// The order keeps the engine's stamps right. rt_stop adds the running part to the total but leaves
// the old start in place, so a packet stamped after it would count that part twice. The engine is
// therefore paused first and released last, once rt_run has set a new start.
static void pause_local(bool pause)
{
    if (pause) {
        RFP_AVF_Record_Pause(1);
        rt_stop();
        return;
    }
    // Packets sent during the pause are not in the file, so pictures coded as differences from
    // them could not be rebuilt on playback. A full frame gives the resumed part its own base.
    VP_Encode_FullFrame();
    rt_run();
    RFP_AVF_Record_Pause(0);
}

// Type 0 stops the kind that is running, or starts the kind chosen by gAVF_session. Type 3 changes
// that choice, but not during a recording, and type 4 flips the permission. Any other type, 2
// included, only refreshes the buttons.
void AVF_Record_ButtonClick(int32_t type)
{
    switch (type) {
    case 0:
        if (gAVF_Record) {
            if (gAVF_Record_session) AVF_Record_Session_Stop(0);
            else AVF_RecordLocalStop(0);
        } else if (gAVF_session) {
            AVF_Record_Session_Start();
        } else {
            AVF_RecordLocalStart();
        }
        break;
    case 1:
        // The flag flips even when no self recording runs, but only a self recording's clock and
        // engine follow it. AVF_RecordLocalPath clears it at each start.
        gAVF_Record_Local_pause = gAVF_Record_Local_pause ? 0 : 1;
        if (gAVF_Record_Local) pause_local(gAVF_Record_Local_pause);
        break;
    case 3:
        if (!gAVF_Record) AVF_Record_Session_Toggle();
        break;
    case 4: AVF_Record_SetAllowed(gLocal_RFP && gLocal_RFP->record_allowed ? 0 : 1); break;
    default: break;
    }
    av_UI_LocalAV_AdjustRecordButtons();
}

void AVF_RecordLocalStart() { AVF_RecordLocalPath(1, nullptr, 0, nullptr); }

void AVF_RecordLocalPath(int32_t video, const char* path, uint32_t start_time, T_Uc* uc)
{
    // An open file belongs to a running recording, whose counters and flags the lines below would
    // wipe.
    if (gAVF_write_file.open) return;
    ttp_os_log("AVF_RecordLocalStart video %d %d\n", static_cast<int32_t>(start_time), video);
    AVF_ResetStats();
    gAVF_Record = 1;
    gAVF_Record_Local = 0;
    gAVF_Record_Local_pause = 0;
    gAVF_nwX_inf_duration_offset = 0;
    if (!open_file(path)) {
        start_failed();
        return;
    }
    // Without video the picture stays null, which gives size code 2 and leaves out the picture
    // format record.
    const T_VP_Image* picture = video ? av_UI_LocalAV_Picture() : nullptr;
    gAVF_Record_Res = picture_code(picture, 2, 3, 4);
    const T_AVF_fH h{kAVF_KindSelf, 1, 0, gCC_RFP_LAddr};
    bool ok = avf_write_header(&gAVF_write_file, &h) &&
              com_avf_write_record_id(nullptr, 1, gAVF_Record_Res, 0) && write_local_user(false) &&
              write_info(start_time);
    // The addressee's record id still belongs to the header section, so it is written while
    // gAVF_record_inprog is 0 and before the end record.
    if (ok && uc) ok = com_avf_write_record_id(uc, 0, gAVF_Record_Res, 1);
    if (ok && picture) ok = write_picture_format(picture);
    ok = ok && AVF_Write_nwX(&gAVF_write_file, kNwX_End, 0, nullptr);
    if (!ok) {
        start_failed();
        return;
    }
    // The end record has closed the header section, so from here a statement needs an escape of
    // its own. The clock runs before the engine begins, so the first packet is already stamped
    // from a valid start.
    gAVF_record_inprog = 1;
    gAVF_Record_Local = 1;
    rt_run();
    RFP_AVF_Record_Begin(0);
    // A self recording needs no call, so the connected state is forced here and worked out again
    // in end_loopback.
    gCC_Connected = 1;
    RFP_Set_SDRoute(nullptr, gCC_RFP_LAddr, gCC_RFP_LPort, gCC_RFP_SAC, gUDP_Local_IP, gRFP_port.load(), 0, 0, 0, 0);
    // The local address and port may differ from those at AVF_Init, and the mask depends on this
    // recording's size code, so these fields are refreshed before each first send.
    be_put16(gAVF_nwREQ1 + kHead_SPort, gCC_RFP_LPort);
    be_put32(gAVF_nwREQ1 + kHead_SAddr, gCC_RFP_LAddr);
    be_put32(gAVF_nwREQ1 + kHead_AC, VT_RFP_Get_Local_SAC());
    be_put32(gAVF_nwREQ1 + kHead_Mask, loopback_mask(gAVF_Record_Res, video != 0));
    send_loopback_request();
    gAVF_Record_Local_packets = 1;
    if (gLocal_RFP) gLocal_RFP->send_enabled = 1;
    com_avf_begin_record(0);
    ttp_os_log("Begin recording gAVF_Record_Res %d\n", static_cast<int32_t>(gAVF_Record_Res));
    av_UI_LocalAV_AdjustRecordButtons();
}

// Clearing gAVF_Record_Local makes a second stop return at once. The last packets, the duration
// and the save must keep this order, because save_file closes or renames the file that the other
// two still write to.
void AVF_RecordLocalStop(int32_t abort)
{
    if (!gAVF_Record_Local) return;
    rt_stop();
    gAVF_Record = gAVF_Record_Local = gAVF_Record_Local_packets = gAVF_record_inprog = 0;
    gAVF_Record_Res = 0;
    ttp_os_log("AVF_RecordLocalStop\n");
    RFP_AVF_Record_Stop();
    VP_Encode_NetMode();
    end_loopback();
    av_UI_LocalAV_AdjustRecordButtons();
    drain_or_discard(abort);
    write_duration();
    save_file();
}

int32_t AVF_com_record_path(char* path, int32_t start, int32_t video, int32_t ptt, uint32_t time, T_Uc* uc)
{
    if (start) {
        if (ptt) av_AU_Transmit_SetPTTKeyState(true);
        AVF_RecordLocalPath(video, path, time, uc);
        return gAVF_Record_Local ? 1 : 0;
    }
    av_AU_Transmit_SetPTTKeyState(false);
    const uint32_t seconds = avf_record_time() / 100;
    AVF_RecordLocalStop(0);
    if (path) av_File_ToPath(&gAVF_write_file, path);
    // The added second keeps a very short message apart from the 0 of a failed start: 40
    // hundredths return 1 and 1250 return 13.
    return static_cast<int32_t>(seconds) + 1;
}

void AVF_Record_Session_Start()
{
    ttp_os_log("AVF_Record_Session_Start\n");
    if (gAVF_write_file.open) return;
    AVF_ResetStats();
    gAVF_Record = 1;
    gAVF_nwX_inf_duration_offset = 0;
    if (!open_file(nullptr)) {
        start_failed();
        return;
    }
    const T_VP_Image* picture = av_UI_LocalAV_Picture();
    const uint8_t code = picture_code(picture, 2, 3, 3);
    gAVF_Record_Res = code;
    uint8_t route[kNwX_RouteBytes];
    // The local address and port fill both halves of this route. In a party's section the remote
    // side comes first and the local side second.
    be_put32(route, gCC_RFP_LAddr);
    be_put32(route + 4, gCC_RFP_LAddr);
    be_put16(route + 8, gCC_RFP_LPort);
    be_put16(route + 10, gCC_RFP_LPort);
    const T_AVF_fH h{kAVF_KindSession, 1, static_cast<uint16_t>(rfp_now()), gCC_RFP_LAddr};
    bool ok = avf_write_header(&gAVF_write_file, &h) && AVF_Write_nwX(&gAVF_write_file, kNwX_Session, 0, nullptr) &&
              AVF_Write_nwX(&gAVF_write_file, kNwX_Route, sizeof route, route) &&
              com_avf_write_record_id(nullptr, 1, code, 0) && write_local_user(true);
    if (ok && picture && picture->pixels) ok = write_picture(picture);
    // No party section is written here. The mark leaves it to a later AVF_Record_Session_StartCP,
    // and parties that are playback or do not allow recording get none.
    for (T_cP* p = gCPListHead; ok && p; p = p->next)
        if (p->connected && !p->playback && party_allows(p)) p->rec_start_pending = true;
    ok = ok && AVF_Write_nwX(&gAVF_write_file, kNwX_End, 0, nullptr);
    if (!ok) {
        start_failed();
        return;
    }
    gAVF_record_inprog = 1;
    gAVF_Record_session = 1;
    gAVF_Record_Local_packets = 1;
    rt_run();
    RFP_AVF_Record_Begin(1);
    VT_ADTV_Write(nullptr, 0, 0, 0, nullptr, 0);
    VT_RFP_ResetSAA_DT(1);
    gAVF_Encode_FullFrame = 1;
    com_avf_begin_record(1);
    ttp_os_log("Begin session record\n");
    av_UI_LocalAV_AdjustRecordButtons();
}

// Writes one party's section and marks the party as recorded only when all of it succeeded. With
// escape set, the section stands by itself among the packets, between an escape and an end record;
// without it, neither is written and the records join whatever section is open. A party without a
// call gets no records of its own but is still marked.
static int32_t session_add_party(T_cP* party, const uint8_t* saa, int32_t escape)
{
    T_CC* cc = party->cc;
    T_AvFile* f = &gAVF_write_file;
    bool ok = !escape || avf_write_escape(f, 0);
    if (ok && cc) {
        uint8_t route[kNwX_RouteBytes];
        be_put32(route, cc->remote_laddr);
        be_put32(route + 4, cc->local_laddr);
        be_put16(route + 8, cc->remote_lport);
        be_put16(route + 10, cc->local_lport);
        const T_VR* vr = party->vr;
        const T_VP_Image* picture = vr && vr->shown && vr->shown->pixels ? vr->shown : nullptr;
        uint8_t addr[kNwX_AddrBytes];
        be_put32(addr, cc->remote_laddr);
        T_NwXVers vers;
        CC_Write_nwX_vers(&cc->vers, &vers);
        T_NwXUser u{};
        // One byte less than the field is copied, so the zero from the initialiser always ends the
        // name.
        memcpy(u.name, cc->name, sizeof u.name - 1);
        u.address = cc->remote_laddr;
        u.port = cc->remote_lport;
        u.sac = cc->remote_sac;
        uint8_t user[kNwX_UserBytes];
        CC_Write_nwX_user(&u, user);
        ok = AVF_Write_nwX(f, kNwX_Route, sizeof route, route);
        // The record id belongs inside this section, not in an escape of its own.
        gAVF_record_inprog = 0;
        ok = ok && com_avf_write_record_id(cc->uc, 0, picture_code(picture, 2, 3, 3), 0);
        gAVF_record_inprog = 1;
        ok = ok && AVF_Write_nwX(f, kNwX_Addr, sizeof addr, addr) && AVF_Write_nwX(f, kNwX_Vers, kNwX_VersBytes, vers.bytes) &&
             AVF_Write_nwX(f, kNwX_User, sizeof user, user);
        if (ok && picture) ok = write_picture(picture);
        // The first call has no file and only measures. That size goes into the record head, so
        // the second call must write exactly as many bytes, or a reader would lose its place in
        // the records that follow.
        int32_t store = 0;
        if (ok && vr) VP_HDec_HDS_to_File(party->vr, nullptr, &store);
        if (ok && store > 0) {
            int32_t written = 0;
            ok = AVF_Write_nwX(f, kNwX_KeyStore, static_cast<uint32_t>(store), nullptr) &&
                 VP_HDec_HDS_to_File(party->vr, f, &written) && written == store;
            gAVF_bytesOut += static_cast<uint32_t>(written);
        }
    }
    // With an escape the section is ended even after a failed write.
    if (escape && !AVF_Write_nwX(f, kNwX_End, 0, nullptr)) ok = false;
    if (!ok) return 0;
    ttp_os_log("AVF_Record_Session_Start %d %d\n", cc ? static_cast<int32_t>(cc->remote_laddr & 0xFF) : 0,
               cc ? static_cast<int32_t>(cc->remote_lport) : 0);
    party->rec_start_pending = false;
    vt_rx_set(party->recorded, true);
    if (T_Uc* uc = party_uc(party)) com_avf_record_uc(uc, 1);
    VT_RFP_ResetREQ_Record(party);
    if (saa) RFP_AVF_I_RecordSAA_incoming(saa);
    return 1;
}

void AVF_Record_Session_StartCP(T_cP* party, const uint8_t* saa, int32_t escape)
{
    if (!gAVF_Record_session || !gAVF_write_file.open || !party) return;
    // Queued packets are older than the party's section: they go first.
    if (escape && !drain()) {
        // A full file or a failed write ends the whole session recording, not only this party's
        // part.
        AVF_Record_Session_Stop(1);
        return;
    }
    if (!session_add_party(party, saa, escape)) AVF_Record_Session_Stop(1);
}

void AVF_Record_Session_Stop(int32_t abort)
{
    if (!gAVF_Record_session) return;
    // Parties still waiting for their section lose the mark too, so none is carried over into the
    // next recording.
    for (T_cP* p = gCPListHead; p; p = p->next) party_unrecord(p);
    gAVF_Record = gAVF_Record_session = gAVF_Record_Local_packets = gAVF_record_inprog = 0;
    gAVF_Record_Res = 0;
    gAVF_Encode_FullFrame = 0;
    // The engine stops before the queue is drained or discarded, so that no new packets are queued
    // behind that last pass.
    RFP_AVF_Record_Stop();
    rt_stop();
    CC_Update_gCC_Connected();
    av_UI_LocalAV_AdjustRecordButtons();
    drain_or_discard(abort);
    save_file();
}

// Follows a permission that changes while recording. Withdrawal ends the party's recording at
// once, and consent during a session marks the party for a section. Consent at other times needs
// no mark, because a session start looks through the party list itself.
void AVF_Update_record_allowed(T_cP* party)
{
    if (!party) return;
    if (!party_allows(party)) {
        party_unrecord(party);
        return;
    }
    if (gAVF_Record_session && !party->recorded && !party->playback) party->rec_start_pending = true;
}

// Returns 1 only when the whole statement was written. The escape holds just the low 16 bits of
// the recording time, so 70000 hundredths are stored as 4464.
int32_t avf_record_statement(const uint8_t* statement, uint32_t length)
{
    if (!gAVF_write_file.open || length > kNwX_StatementMax) return 0;
    // A header or party section is being written at this moment, so the statement joins it
    // directly, without an escape, a drain or a test of the limit.
    if (!gAVF_record_inprog) return AVF_Write_nwX(&gAVF_write_file, kNwX_Statement, length, statement);
    // The escape, the statement and its end record are one entry: like a
    // packet's, it is written only when it keeps the file within the limit.
    const bool ok = drain() && avf_entry_fits(2 * kNwX_HeadBytes + length) &&
                    avf_write_escape(&gAVF_write_file, static_cast<uint16_t>(avf_record_time())) &&
                    AVF_Write_nwX(&gAVF_write_file, kNwX_Statement, length, statement) &&
                    AVF_Write_nwX(&gAVF_write_file, kNwX_End, 0, nullptr);
    if (ok) return 1;
    // Any failure, the size limit included, ends the recording. The queue is then discarded, since
    // draining it again would meet the same obstacle.
    if (gAVF_Record_session) AVF_Record_Session_Stop(1);
    else AVF_RecordLocalStop(1);
    return 0;
}

void AVF_com_record(const uint8_t* statement, uint32_t length) { avf_record_statement(statement, length); }

bool AVF_com_recording() { return gAVF_Record_Local_packets != 0; }

// Handed to AVF_Play_Maint as a callback. A false drain, whether from the limit or a failed write,
// stops the recording with abort set, which discards the queue but still passes the file to
// save_file.
void AVF_ClearWriteQ()
{
    // Without an open file (a late packet after a stop) drain() gives the
    // records back, so none is held from the engine's pool.
    if (drain()) return;
    if (!gAVF_Record) return;
    if (gAVF_Record_session) AVF_Record_Session_Stop(1);
    else AVF_RecordLocalStop(1);
}

void AVF_Maint()
{
    AVF_Play_Welcome_Delayed();
    // The signed difference keeps the test right when the clock wraps: with the request due at
    // 0xFFFFFFF0 and the clock at 0x10 it is 32, so the request is sent.
    if (gAVF_Record_Local && static_cast<int32_t>(rfp_now() - gAVF_Record_nextREQ) >= 0) send_loopback_request();
    // Ends and loops playback, drains the recorder, then reads ahead.
    AVF_Play_Maint(AVF_ClearWriteQ);
}

// Gives the recorder's slot only for the receiver address and port held in the request's tail, and
// only during a self recording. The slot is static, so the pointer stays valid after the recording
// ends.
uint32_t* AVF_Receiver_DT(uint32_t address, uint16_t port)
{
    if (!gAVF_Record_Local) return nullptr;
    if (address != be_get32(gAVF_nwREQ1 + kReqTail + 4) || port != be_get16(gAVF_nwREQ1 + kReqTail + 2))
        return nullptr;
    ttp_os_log("Found AVF_Receiver\n");
    return &g_receiver_slot;
}

bool AVF_Record_On() { return gAVF_Record != 0; }
bool AVF_Record_Local_Pause() { return gAVF_Record_Local_pause != 0; }
bool AVF_Record_Local_Replay() { return gAVF_Record_Local_replay != 0; }
bool AVF_Recording() { return gAVF_Record != 0; }
int AVF_Recording_Res() { return gAVF_Record_Res; }
bool AVF_Record_Local() { return gAVF_Record_Local != 0; }
uint16_t AVF_Record_Rate() { return gAVF_record_rate; }
