// The self-view's test world (see self_view_world.h).
#include "tests/support/windows/self_view_world.h"

#include "tests/support/windows/call_world.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/settings/codec_dialog.h"
#include "app/settings/prefs_dialog.h"
#include "app/settings/record_dialog.h"
#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "audio/voice_gate.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "record/avf_export.h"
#include "record/avf_play.h"
#include "record/avf_record.h"
#include "record/avf_uc.h"
#include "session/cp_pool.h"
#include "session/recording_calls.h"
#include "session/send_message.h"
#include "session/window_calls.h"
#include "video/capture_calls.h"
#include "video/vd_capture.h"
#include "video/vp_image.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"
#include "windows/party_window.h"
#include "windows/shell_calls.h"

// Fakes for the layers below and beside the self-view, joined to it by linking. Calls that act
// append a line to lav_world.calls through add, calls that ask answer from the fields of
// lav_world, and some setters change those fields so that a later question sees it. A test resets
// the world, sets fields, drives the window and reads the lines with lav_count and lav_last. The
// reset also points gLocal_RFP and gLocal_VP at records kept here, so it has to come before code
// that follows those pointers.
LavWorld lav_world;

namespace {

T_LocalRFP g_local_rfp;
T_VP_ImageOS g_image_os;
T_VR g_local_vr;
std::vector<std::unique_ptr<T_cP>> g_parties;

void add(const char* format, ...) __attribute__((format(printf, 1, 2)));
void add(const char* format, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    lav_world.calls.emplace_back(line);
}

bool named(const std::string& line, const std::string& name)
{
    // The name has to match whole: "AVF_Record" does not find "AVF_Record_Set_Session 1", because
    // an underscore follows it and not a blank. The size test stands first so that the index is
    // used only when there is a character to read.
    return line.compare(0, name.size(), name) == 0 && (line.size() == name.size() || line[name.size()] == ' ');
}

}  // namespace

bool gShowPureVideo = true;
bool gVD_VideoCapable = true;
int gVD_ZoomLevel = 0;
std::atomic<uint8_t> gAU_PTT_button_down{0};
T_cP* gCPListTail = nullptr;
T_PrefsDialogPrefs gPrefsDialog_Prefs;

void lav_world_reset()
{
    // The old pixels are released while lav_world still holds their surface; the assignment two
    // lines down would otherwise lose it. On the first reset the surface is empty.
    gfx_surface_dispose(&lav_world.picture);
    lav_world_clear_parties();
    lav_world = LavWorld{};
    gfx_surface_new(&lav_world.picture, 32, 160, 120);
    // Bits 16 to 23 grow from 0 at the left edge to 255 at the right, and bits 8 to 15 do the same
    // downwards, so a pixel tells where it came from: h 159, v 0 gives 0xFF0060 and h 0, v 119
    // gives 0x00FF60.
    for (int v = 0; v < 120; ++v)
        for (int h = 0; h < 160; ++h)
            gfx_set_pixel(&lav_world.picture, h, v, uint32_t((h * 255 / 159) << 16 | (v * 255 / 119) << 8 | 0x60));
    g_image_os = T_VP_ImageOS{};
    g_image_os.surface = lav_world.picture;
    g_local_vr = T_VR{};
    g_local_vr.display_width = 160;
    g_local_vr.display_height = 120;
    g_local_vr.picture.width = 160;
    g_local_vr.picture.height = 120;
    g_local_vr.picture.depth = 32;
    g_local_vr.picture.os = &g_image_os;
    g_local_vr.shown = &g_local_vr.picture;
    gLocal_VP = &g_local_vr;
    g_local_rfp = T_LocalRFP{};
    gLocal_RFP = &g_local_rfp;
    call_world().in_background = 0;
    // Audio and banner start out offered; video and chat stay as T_LocalRFP{} makes them, so a
    // program that wants them on sets them after the reset.
    g_local_rfp.audio_offered = g_local_rfp.banner_offered = true;
    gShowPureVideo = true;
    gVD_VideoCapable = true;
    gVD_ZoomLevel = 0;
    gAU_PTT_button_down = 0;
    gPrefsDialog_Prefs = T_PrefsDialogPrefs{};
    g_ui_cp_do_data_rates = 0;
}

int lav_count(const std::string& name)
{
    int n = 0;
    for (const std::string& l : lav_world.calls) n += named(l, name);
    return n;
}

// Searches from the newest line back and returns it whole, arguments included; an empty string
// means that no such line is held.
std::string lav_last(const std::string& name)
{
    for (auto it = lav_world.calls.rbegin(); it != lav_world.calls.rend(); ++it)
        if (named(*it, name)) return *it;
    return "";
}

T_cP* lav_world_add_party(bool buttons_showing)
{
    g_parties.push_back(std::make_unique<T_cP>());
    T_cP* p = g_parties.back().get();
    // New parties go in at the tail pointer and link back to the older ones: after p0 and p1 the
    // tail is p1 and p1->next is p0.
    p->next = gCPListTail;
    gCPListTail = p;
    snprintf(p->name, sizeof p->name, "p%zu", lav_world.parties.size());
    lav_world.parties.push_back(p);
    lav_world.buttons_showing.push_back(buttons_showing);
    return p;
}

void lav_world_clear_parties()
{
    // The list is emptied before the records are freed, so the global does not point at freed
    // memory. Party pointers kept from before this call are dead afterwards.
    gCPListTail = nullptr;
    g_parties.clear();
    lav_world.parties.clear();
    lav_world.buttons_showing.clear();
}

// ---- audio ----
void av_AU_Receive_SetMute(bool mute) { add("av_AU_Receive_SetMute %d", mute); }
int32_t av_AU_Receive_GetOutputLevel() { return lav_world.output_level; }
void av_AU_Transmit_SetMuteMode(bool mute) { add("av_AU_Transmit_SetMuteMode %d", mute); }
void av_AU_Transmit_SetSquelchMode(bool on) { add("av_AU_Transmit_SetSquelchMode %d", on); }
void av_AU_Transmit_SetSquelchLevel(int32_t level) { add("av_AU_Transmit_SetSquelchLevel %d", level); }
int32_t av_AU_Transmit_GetInputLevel() { return lav_world.input_level; }
bool av_AU_Transmit_GetTransmittingStatus() { return lav_world.transmitting; }
void av_AU_Transmit_SetSwitchMike(bool on) { add("av_AU_Transmit_SetSwitchMike %d", on); }
void av_AU_Digitizer_SetDevicePlayThruState(bool on) { add("av_AU_Digitizer_SetDevicePlayThruState %d", on); }
void av_AU_VG_Active_Set(bool on)
{
    lav_world.voice_gate = on;
    add("av_AU_VG_Active_Set %d", on);
}
bool av_AU_VG_Active_Get() { return lav_world.voice_gate; }
void av_AU_Codec_SetCompressor(int32_t id)
{
    // Other ids are logged but leave the choice as it was, so a test can tell a call that was made
    // from a choice that was taken.
    if (id == 0x2030 || id == 0x2040) lav_world.codec_choice = id;
    add("av_AU_Codec_SetCompressor 0x%X", unsigned(id));
}
int32_t av_AU_Codec_GetCompressorChoice() { return lav_world.codec_choice; }
void av_AU_Codec_SetPreferences(int32_t mode, int32_t rate, int32_t channels, int32_t quality)
{
    if (mode == 0 || mode == 1) {
        lav_world.rate[mode] = rate;
        lav_world.channels[mode] = channels;
        lav_world.quality[mode] = quality;
    }
    add("av_AU_Codec_SetPreferences %d %d %d %d", mode, rate, channels, quality);
}
// The mask keeps the index inside the two slots: mode 2 reads slot 0 and mode 3 reads slot 1. The
// setter instead stores nothing for a mode other than 0 or 1.
int32_t av_AU_Codec_GetRate(int32_t mode) { return lav_world.rate[mode & 1]; }
int32_t av_AU_Codec_GetChannels(int32_t mode) { return lav_world.channels[mode & 1]; }
int32_t av_AU_Codec_GetQuality(int32_t mode) { return lav_world.quality[mode & 1]; }

// ---- video ----
void av_VD_ConfigureVDIG() { add("av_VD_ConfigureVDIG zoom %d", gVD_ZoomLevel); }
void av_VD_DrawPause() { add("av_VD_DrawPause"); }
void VP_SetLocalDisplaySize(int height, int width) { add("VP_SetLocalDisplaySize %d %d", height, width); }
bool VP_HighRes_Get() { return lav_world.high_res; }
bool VP_HighRes_GetPref() { return lav_world.high_res_pref; }
void VP_HighRes_Set(bool on)
{
    lav_world.high_res = lav_world.high_res_pref = on;
    add("VP_HighRes_Set %d", on);
}
bool av_VD_Movie_Playing(bool* composite)
{
    if (composite) *composite = false;
    return lav_world.movie_playing;
}
void av_VD_Movie_Stop()
{
    lav_world.movie_playing = false;
    add("av_VD_Movie_Stop");
}
// As the capture layer does: the current frame onto the clipboard, and the
// clipboard's picture as the new source.
void av_VD_Digitizer_SoftVDIG_Copy()
{
    add("av_VD_Digitizer_SoftVDIG_Copy");
    av_OS_Clip_PutPicture(lav_world.picture);
}
int32_t av_VD_Digitizer_SoftVDIG_Paste()
{
    GfxSurface s{};
    if (!av_OS_Clip_GetPicture(&s)) {
        add("av_VD_Digitizer_SoftVDIG_Paste none");
        return 0;
    }
    add("av_VD_Digitizer_SoftVDIG_Paste %dx%d", s.width, s.height);
    gfx_surface_dispose(&s);
    return 1;
}
void av_VD_Play_File(const char* path) { add("av_VD_Play_File %s", path); }

// ---- media glue and sessions ----
void VT_RFP_ResetSAA_DT(int32_t force)
{
    add("VT_RFP_ResetSAA_DT %d audio %d banner %d", force, g_local_rfp.audio_offered, g_local_rfp.banner_offered);
}
void VT_RFP_ResetSAA_record() { add("VT_RFP_ResetSAA_record allowed %d", g_local_rfp.record_allowed); }
int32_t VT_WriteBannerPacket(const uint8_t* banner)
{
    // The first byte is the length and the text need not end in a zero, hence the precision. The
    // name and the blank take 21 of the 255 characters a line can hold, which leaves 234 for the
    // banner.
    add("VT_WriteBannerPacket %.*s", int(banner[0]), reinterpret_cast<const char*>(banner + 1));
    return 0;
}

// ---- recording ----
// Weak so that a program that also links the recorder runs its own.
__attribute__((weak)) bool AVF_Playing() { return lav_world.playing; }
__attribute__((weak)) void AVF_Stop_Playout(int32_t) { add("AVF_Stop_Playout"); }
__attribute__((weak)) void AVF_ResetStats() { add("AVF_ResetStats"); }
__attribute__((weak)) uint32_t AVF_GetRecordSec() { return lav_world.record_sec; }
__attribute__((weak)) uint32_t AVF_GetBytesOut() { return lav_world.bytes_out; }
__attribute__((weak)) void AVF_Record_Set_Session(int32_t on)
{
    lav_world.session = on;
    add("AVF_Record_Set_Session %d", on);
}
__attribute__((weak)) int32_t AVF_Get_Session() { return lav_world.session; }
__attribute__((weak)) bool AVF_Record_On() { return lav_world.recording; }
__attribute__((weak)) bool AVF_Record_Local_Pause() { return lav_world.paused; }
__attribute__((weak)) bool AVF_Record_Local_Replay() { return lav_world.replay; }
__attribute__((weak)) void AVF_ReplayLocalRecord(int32_t do_export) { add("AVF_ReplayLocalRecord %d", do_export); }
__attribute__((weak)) void AVF_QTSettings(int32_t video) { add("AVF_QTSettings %d", video); }
// As the recorder acts on its buttons.
__attribute__((weak)) void AVF_Record_ButtonClick(int32_t button)
{
    add("AVF_Record_ButtonClick %d", button);
    LavWorld& w = lav_world;
    // Button 0 starts or stops a recording and ends a pause either way; button 1 flips the pause
    // even with no recording running.
    if (button == 0) {
        w.recording = !w.recording;
        w.paused = false;
    } else if (button == 1) {
        w.paused = !w.paused;
    } else if (button == 3 && !w.recording) {
        w.session = !w.session;
    } else if (button == 4) {
        // This flag lives in the media record, not in lav_world, and is what
        // VT_RFP_ResetSAA_record prints.
        g_local_rfp.record_allowed = g_local_rfp.record_allowed ? 0 : 1;
    }
}

// ---- settings dialogs, core and shell ----
void av_UI_Dialog_CodecSettings_Open() { add("av_UI_Dialog_CodecSettings_Open"); }
void av_UI_Dialog_RecordSettings_Open() { add("av_UI_Dialog_RecordSettings_Open"); }
const char* com_get_my_name() { return lav_world.my_name.c_str(); }
UiWindow* av_UI_Dialog_SplashScreen_Window() { return lav_world.splash; }
