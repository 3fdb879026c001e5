// The client driver's recording commands, over the real recorder, player
// and export of record/. Paths are relative to the driver's "Dornak"
// volume (its data folder). What a playback party shows reaches the
// driver's video and audio taps (driver_media_commands.cpp) and prints as
// their events ("event keyframe <party> ...", "event audio ..."); playback
// itself prints
//   event play party <name> <address> <port>   a playback party opened
//   event play end                             the recording played out
//   event record stopped <bytes>               the recorder stopped by itself
//                                              (the size limit)
// Commands (each prints "result <command> ..."):
//   record self|session <path> [<limit bytes>]  starts recording into the
//                          path (a session recording into a temporary file
//                          that the scripted save dialog moves there at the
//                          end); the limit is whole kilobytes: "1" or "0"
//   record-stop            "1 <recorded cs> <bytes written>", "0" when
//                          nothing recorded
//   pause on|off           pauses or resumes a self recording: "1"
//   play <path>            plays the recording here: "1" or "0"
//   playnet <path>         plays it to the connected peers, looping: "1"/"0"
//   play-stop              ends playback: "1"
//   export <path> <movie>  plays the recording and writes it into the movie
//                          (the save dialog answered with movie): "1"/"0"
//   record-info <path>     "<kind> <duration cs> <entries> <whole> <end>":
//                          the header's kind, the information record's
//                          duration, the packet entries read, whether they
//                          end exactly at the end of the file, and the
//                          position reading stopped at
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/dialog.h"
#include "host/file_path.h"
#include "media/media_glue.h"
#include "platform/app_calls.h"
#include "platform/file_record.h"
#include "record/avf_format.h"
#include "record/avf_play.h"
#include "record/avf_read.h"
#include "record/avf_record.h"
#include "record/avf_write.h"
#include "record/window_calls.h"
#include "net/recorder_calls.h"
#include "session/cc_records.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/session/avm_fakes.h"
#include "video/party.h"

namespace {

bool g_init = false;
bool g_allowed_set = false;
bool g_was_recording = false;
bool g_was_playing = false;
std::vector<const T_cP*> g_parties_seen;

void ensure_init()
{
    if (g_init) return;
    g_init = true;
    AVF_Init(0, 0, 0, 1);
}

// "Dornak:" and the path's names with ":" between them; "" for an empty
// name or a path that would not fit.
std::string colon_path(const std::string& rel)
{
    if (rel.empty() || rel.front() == '/' || rel.back() == '/' || rel.find("//") != std::string::npos) return "";
    std::string out = "Dornak:" + rel;
    for (size_t i = 7; i < out.size(); i++)
        if (out[i] == '/') out[i] = ':';
    return out.size() <= kHostColonMax ? out : "";
}

bool number(const std::string& word, uint32_t* out)
{
    char* end = nullptr;
    const unsigned long v = strtoul(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || v > 0xffffffffu) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool open_file(const std::string& rel, T_AvFile* f)
{
    const std::string path = colon_path(rel);
    av_File_InitFile(f);
    return !path.empty() && av_File_FromPath(f, path.c_str()) == 0;
}

std::string record_start(const std::vector<std::string>& w)
{
    if (w.size() < 3 || w.size() > 4 || (w[1] != "self" && w[1] != "session") || gAVF_Record) return "0";
    const std::string path = colon_path(w[2]);
    uint32_t limit = 0;
    if (path.empty()) return "0";
    if (w.size() == 4 && (!number(w[3], &limit) || limit < 1024 || limit % 1024 != 0)) return "0";
    ensure_init();
    AVF_Record_SetSize(limit ? limit / 1024 : kAVF_DefaultKBytes);
    if (w[1] == "self") {
        AVF_RecordLocalPath(1, path.c_str(), 0, nullptr);
    } else {
        host_dialog_queue_save(path, true);
        AVF_Record_Session_Start();
    }
    g_was_recording = gAVF_Record != 0;
    return g_was_recording ? "1" : "0";
}

std::string record_stop()
{
    if (!gAVF_Record) return "0";
    if (gAVF_Record_session) AVF_Record_Session_Stop(0);
    else AVF_RecordLocalStop(0);
    g_was_recording = false;
    return "1 " + std::to_string(gAVF_rt_accum.load()) + " " + std::to_string(AVF_GetBytesOut());
}

std::string play(const std::string& rel, bool to_net, const std::string& movie)
{
    ensure_init();
    if (AVF_Playing()) return "0";
    if (to_net) {
        const std::string path = colon_path(rel);
        if (path.empty()) return "0";
        AVF_PlayFileToNet(path.c_str());
        g_was_playing = AVF_Playing();
        return g_was_playing ? "1" : "0";
    }
    T_AvFile f;
    if (!open_file(rel, &f)) return "0";
    const bool exporting = !movie.empty();
    if (exporting) {
        const std::string m = colon_path(movie);
        if (m.empty()) return "0";
        host_dialog_queue_save(m, true);
    }
    g_parties_seen.clear();
    const int32_t rc = AVF_OpenPlayFile(&f, exporting ? 1 : 0);
    g_was_playing = rc == 1;
    return g_was_playing ? "1" : "0";
}

// Reads record sections until one ends with an end record (a session
// recording's header section continues past its session record); false
// when the file ends or breaks inside them.
bool read_sections(T_AvfReader* r, bool session, uint32_t* duration)
{
    for (;;) {
        T_AvfParty party{};
        uint8_t term = 0;
        if (avf_read_section(r, session, &party, nullptr, &term) != kAvfRead_Ok) return false;
        if (party.has_info) *duration = party.duration;
        if (term == kNwX_End) return true;
        if (term != kNwX_Session) return false;
    }
}

// The header's kind, the information record's duration, the packet entries
// and whether they end where the file ends.
std::string info(const std::string& rel)
{
    T_AvFile f;
    if (!open_file(rel, &f) || av_File_OpenFile(&f, 0) != 0) return "0";
    std::vector<uint8_t> bytes;
    for (;;) {
        uint8_t chunk[65536];
        int32_t got = sizeof chunk;
        const int32_t rc = av_File_ReadBytesEOF(&f, &got, chunk);
        if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        if (rc != 0 || got < static_cast<int32_t>(sizeof chunk)) break;
    }
    av_File_CloseFile(&f);
    T_AvfReader r;
    avf_reader_memory(&r, bytes.data(), static_cast<uint32_t>(bytes.size()));
    T_AVF_fH h{};
    std::string out = "0";
    if (avf_read_header(&r, &h) == kAvfRead_Ok) {
        const bool session = h.kind == kAVF_KindSession;
        uint32_t duration = 0, entries = 0;
        bool whole = false;
        std::vector<uint8_t> packet(kAVF_MaxPacket);
        if (read_sections(&r, session, &duration)) {
            for (;;) {
                T_AvfEntry e{};
                const int32_t rc = avf_read_entry(&r, &e, packet.data());
                if (rc == kAvfRead_End) whole = true;
                if (rc != kAvfRead_Ok) break;
                if (e.escape && !read_sections(&r, session, &duration)) break;
                if (!e.escape) entries++;
            }
        }
        out = std::to_string(h.kind) + " " + std::to_string(duration) + " " + std::to_string(entries) + " " +
              (whole ? "1" : "0") + " " + std::to_string(r.pos);
    }
    return out;
}

}  // namespace

bool driver_record_command(const std::vector<std::string>& w, std::string* out)
{
    const size_t n = w.size();
    if (n == 0) return false;
    const std::string& c = w[0];
    if (c == "record" && n >= 2 && (w[1] == "self" || w[1] == "session")) {
        *out = record_start(w);
    } else if (c == "record-stop" && n == 1) {
        *out = record_stop();
    } else if (c == "pause" && n == 2 && (w[1] == "on" || w[1] == "off")) {
        const bool want = w[1] == "on";
        if ((gAVF_Record_Local_pause != 0) != want) AVF_Record_ButtonClick(1);
        *out = (gAVF_Record_Local_pause != 0) == want ? "1" : "0";
    } else if ((c == "play" || c == "playnet") && n == 2) {
        *out = play(w[1], c == "playnet", "");
    } else if (c == "export" && n == 3) {
        *out = play(w[1], false, w[2]);
    } else if (c == "play-stop" && n == 1) {
        AVF_Stop_Playout(0);
        *out = "1";
    } else if (c == "record-info" && n == 2) {
        *out = info(w[1]);
    } else {
        return false;
    }
    return true;
}

void driver_record_maint()
{
    ensure_init();
    if (!g_allowed_set && gLocal_RFP != nullptr) {
        g_allowed_set = true;
        AVF_Record_SetAllowed(1);
    }
    if (g_was_recording && !gAVF_Record) {
        g_was_recording = false;
        printf("event record stopped %u\n", AVF_GetBytesOut());
    }
    if (AVF_Playing()) {
        for (const T_cP* p = gCPListHead; p; p = p->next) {
            if (!p->playback) continue;
            bool seen = false;
            for (const T_cP* s : g_parties_seen) seen = seen || s == p;
            if (seen) continue;
            g_parties_seen.push_back(p);
            printf("event play party %s\n", p->name);
        }
    }
    if (g_was_playing && !AVF_Playing()) {
        g_was_playing = false;
        g_parties_seen.clear();
        printf("event play end\n");
    }
}

void driver_record_close()
{
    if (!g_init) return;
    if (gAVF_Record_session) AVF_Record_Session_Stop(1);
    else if (gAVF_Record_Local) AVF_RecordLocalStop(1);
    AVF_Stop_Playout(0);
    AVF_Shutdown();
    g_init = false;
}

// ---- recording's calls up into the call windows: the self-view's picture
// is the latest one the driver sent (none before the first); no content
// window

void av_UI_LocalAV_AdjustRecordButtons() {}
const T_VP_Image* av_UI_LocalAV_Picture() { return driver_av_self_view(); }
void ui_browser_open_if_closed() {}
void ui_browser_open_file(T_AvFile* file)
{
    if (file != nullptr && file->open) av_File_CloseFile(file);
    printf("event browser file\n");
}
void ui_browser_display_photo(const char*) {}
void av_UI_CP_MessagePanel(T_cP*, const T_AvfMessagePanel*) {}
void av_UI_CP_VideoText(T_cP*, const char*) {}
// The shell's bookmark documents: none opens in the driver.
void av_BM_Open_BookFile(T_AvFile*) {}

// ---- the messages' calls of the recorder and player (--wrap): the
// sessions' fakes, as the message scenarios expect

#define DK_WRAP(sym) asm("__wrap_" #sym)

void drv_play_path(const char*, T_CC*, uint32_t, int32_t, uint8_t, int32_t) DK_WRAP(_Z17AVF_com_play_pathPKcP4T_CCjihi);
void drv_play_path(const char* path, T_CC* cc, uint32_t time, int32_t preview, uint8_t status, int32_t direction)
{
    avm_fake::play_path(path, cc, time, preview, status, direction);
}
void drv_play_none(T_CC*) DK_WRAP(_Z17AVF_com_play_noneP4T_CC);
void drv_play_none(T_CC* cc) { avm_fake::play_none(cc); }
void drv_playout_pause(int32_t) DK_WRAP(_Z21AVF_com_playout_pausei);
void drv_playout_pause(int32_t paused) { avm_fake::playout_pause(paused); }
void drv_play_status(T_CC*, uint32_t, uint8_t, int32_t) DK_WRAP(_Z26AVF_com_play_status_changeP4T_CCjhi);
void drv_play_status(T_CC* cc, uint32_t id, uint8_t status, int32_t playing)
{
    avm_fake::play_status_change(cc, id, status, playing);
}
int32_t drv_record_path(char*, int32_t, int32_t, int32_t, uint32_t, T_Uc*) DK_WRAP(_Z19AVF_com_record_pathPciiijP4T_Uc);
int32_t drv_record_path(char* path, int32_t start, int32_t video, int32_t ptt, uint32_t time, T_Uc* uc)
{
    return avm_fake::record_path(path, start, video, ptt, time, uc);
}
