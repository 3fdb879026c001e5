// Playback fakes: the stream, call control's playback parties, the media
// glue's queues, pictures and windows, as play_fakes.h tells.
#include "tests/support/record/play_fakes.h"

#include <cstdio>
#include <cstring>

#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/rfp_dispatch.h"
#include "record/avf_play.h"
#include "record/avf_uc.h"
#include "session/avm_controls.h"
#include "session/cc_records.h"
#include "session/pending_calls.h"
#include "tests/support/record/record_fakes.h"
#include "video/vd_capture.h"
#include "video/vp_hdec.h"
#include "video/vp_icons.h"
#include "video/vp_image.h"

namespace play_fake {

namespace {
State g_play;
}

State& state() { return g_play; }

void reset(int32_t buffers)
{
    g_play = State{};
    g_play.reads.resize(static_cast<size_t>(buffers));
    for (T_udpRead& r : g_play.reads) g_play.free_reads.push_back(&r);
}

}  // namespace play_fake

using play_fake::g_play;

namespace {
void note(const std::string& s) { record_fake::state().calls.push_back(s); }
}  // namespace

// ---- The playback stream ----
T_udpRead* PIO_udpRead_Get(T_PioStream*)
{
    if (g_play.free_reads.empty()) return nullptr;
    T_udpRead* r = g_play.free_reads.back();
    g_play.free_reads.pop_back();
    return r;
}
void PIO_udpRead_Return(T_PioStream*, T_udpRead* r) { g_play.free_reads.push_back(r); }
void PIO_udpRead_Read(T_PioStream*, T_udpRead* r)
{
    g_play.released.push_back({r->arrival, std::vector<uint8_t>(r->data, r->data + r->length), r->address, r->port});
    g_play.free_reads.push_back(r);
}
void UDP_I_Return_TCP(uint8_t reason, T_udpRead* r)
{
    if (reason == kRet_PlaybackStopped) g_play.returned_stopped++;
    g_play.free_reads.push_back(r);
}
int32_t VT_LocalDefer_Pending() { return g_play.deferred; }
bool RFP_I_LocalFwd_Available() { return g_play.local_fwd; }
bool RFP_I_Local_CaughtUp() { return g_play.client_caught_up; }

// ---- Call control ----
T_CC* CC_FindCC(uint32_t address, uint16_t port)
{
    for (T_CC* cc = gCCListHead; cc; cc = cc->next)
        if (cc->remote_addr == address && cc->remote_port == port) return cc;
    return nullptr;
}
T_CC* CC_CreateCC(uint32_t address, uint16_t port)
{
    auto& ccs = record_fake::state().ccs;
    ccs.emplace_back();
    T_CC* cc = &ccs.back();
    cc->remote_addr = cc->remote_laddr = address;
    cc->remote_port = cc->remote_lport = port;
    cc->state = kCC_Created;
    cc->next = gCCListHead;
    if (gCCListHead) gCCListHead->prev = cc;
    gCCListHead = cc;
    char line[64];
    snprintf(line, sizeof line, "CC_CreateCC %x %u", address, static_cast<unsigned>(port));
    note(line);
    return cc;
}
void CC_DeleteCC(T_CC* cc)
{
    if (!cc || cc->state == kCC_Free) return;
    if (cc->prev) cc->prev->next = cc->next;
    else if (gCCListHead == cc) gCCListHead = cc->next;
    if (cc->next) cc->next->prev = cc->prev;
    cc->next = cc->prev = nullptr;
    cc->state = kCC_Free;
    note("CC_DeleteCC");
}
bool CC_AVF_PB_Open(T_CC* cc)
{
    if (g_play.pb_open_fails) {
        CC_DeleteCC(cc);
        return false;
    }
    if (!cc->cp) {
        g_play.parties.emplace_back();
        cc->cp = &g_play.parties.back();
        snprintf(cc->cp->name, sizeof cc->cp->name, "%s", cc->name);
        cc->cp->cc = cc;
    }
    cc->playback = 1;
    cc->state = kCC_PlaybackOpen;
    cc->cp->playback = true;
    if (cc->uc) com_cc_avf_open(cc->uc, 1);
    note(std::string("CC_AVF_PB_Open ") + cc->name);
    return true;
}
void CC_AVF_PB_CloseAll()
{
    for (T_CC* cc = gCCListHead; cc; cc = cc->next) {
        if (cc->state != kCC_PlaybackOpen) continue;
        cc->state = kCC_PlaybackClosed;
        note(std::string("CC_AVF_PB_Close ") + cc->name);
        AVF_Stop_Playout(cc->uc ? com_cc_avf_close(cc->uc) : 0);
    }
}

// ---- Media glue ----
void VT_RFP_CP_Open(T_cP* party) { note(std::string("VT_RFP_CP_Open ") + party->name); }
void VT_RFP_Reflect_cP(T_cP* party, bool on)
{
    party->chat_reflected = party->audio_reflected = party->video_reflected = party->banner_reflected = on;
}
// A key frame: an acknowledged-data packet whose byte 12 is 'K'; its
// picture is 160 x 120 at 32 bits, every pixel (0, b13, b14, b15).
bool VT_RFP_ProcADTV(const uint8_t* packet, T_AdtvRecv*, T_VR* record)
{
    if (packet[12] != 'K') return false;
    T_VP_Image* pic = &record->picture;
    VP_OS_InitImage(pic, 120, 160, 32);
    for (int i = 0; i < 160 * 120; i++) memcpy(pic->pixels + 4 * i, packet + 12, 4);
    for (int i = 0; i < 160 * 120; i++) pic->pixels[4 * i] = 0;
    record->shown = pic;
    return true;
}

// ---- Video ----
T_VR* VP_AllocateRemote(int, int)
{
    g_play.records.emplace_back();
    return &g_play.records.back();
}
void VP_Remote_Return(T_VR* record) { VP_OS_DisposeImage(&record->picture); }
int32_t VP_OS_InitImage(T_VP_Image* image, int height, int width, int depth)
{
    if (height <= 0 || width <= 0 || (depth != 16 && depth != 32)) return 0;
    *image = T_VP_Image{};
    auto& px = g_play.pixels[image];
    px.assign(static_cast<size_t>(height) * width * depth / 8, 0);
    image->pixels = px.data();
    image->width = static_cast<uint16_t>(width);
    image->height = static_cast<uint16_t>(height);
    image->depth = static_cast<uint16_t>(depth);
    image->row_bytes = static_cast<uint16_t>(width * depth / 8);
    return 1;
}
void VP_OS_DisposeImage(T_VP_Image* image)
{
    g_play.pixels.erase(image);
    *image = T_VP_Image{};
}
bool VP_ImagePlanes(const T_VP_Image*, const uint8_t**, const uint8_t**, const uint8_t**) { return false; }
bool VP_FileToImage(T_AvFile* file, int height, int width, int depth, T_VP_Image* image)
{
    if (!VP_OS_InitImage(image, height, width, depth)) return false;
    return av_File_ReadBytes(file, height * width * depth / 8, image->pixels) == 0;
}
bool VP_HDec_File_to_HDS(T_AvFile* file, int32_t size, T_VR* record)
{
    auto& store = record_fake::state().stores[record];
    store.resize(static_cast<size_t>(size));
    return av_File_ReadBytes(file, size, store.data()) == 0;
}
void VP_OS_UpdateVideo_cP(T_cP* party, T_VR*) { note(std::string("VP_OS_UpdateVideo_cP ") + party->name); }
// A "photo": the bytes "JPG" and then R, G, B; the picture takes that colour.
bool VP_Image_From_JPEG(T_VP_Image* image, const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint8_t b[6] = {};
    const bool ok = fread(b, 1, 6, f) == 6 && memcmp(b, "JPG", 3) == 0;
    fclose(f);
    if (!ok || !image->pixels || image->depth != 32) return false;
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width; x++) {
            uint8_t* p = image->pixels + static_cast<size_t>(y) * image->row_bytes + 4 * x;
            p[0] = 0;
            memcpy(p + 1, b + 3, 3);
        }
    return true;
}
void av_VD_VideoPause_AVF(bool paused)
{
    g_play.capture_paused = paused;
    note(paused ? "av_VD_VideoPause_AVF 1" : "av_VD_VideoPause_AVF 0");
}
bool av_VD_Play_Movie(const char* path)
{
    g_play.movies.push_back(path);
    return true;
}

// ---- Sessions ----
void com_user_avm_play_complete(T_Uc* uc) { g_play.completed.push_back(uc); }

// ---- Windows ----
void ui_browser_open_file(T_AvFile* file)
{
    char name[64];
    av_File_GetFileName(file, name, sizeof name);
    g_play.content_files.push_back(name);
}
void ui_browser_display_photo(const char* path) { g_play.photos.push_back(path); }
void av_UI_CP_MessagePanel(T_cP* party, const T_AvfMessagePanel* panel)
{
    if (panel) g_play.panels[party] = *panel;
    else g_play.panels.erase(party);
}
void av_UI_CP_VideoText(T_cP* party, const char* text)
{
    if (text) g_play.video_text[party] = text;
    else g_play.video_text.erase(party);
}
