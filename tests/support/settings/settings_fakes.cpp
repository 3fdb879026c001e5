/*
 * Holds the call log and the answers shared by the settings fakes, and plays the video, audio,
 * recorder and self-view calls on them. Setters append a line through add(), and several also
 * store the value for the matching getter; count(), last() and names() search the log afterwards.
 * Run reset() before relying on the answers, because the globals start at zero and
 * high_res_allowed, for example, starts false.
 */
#include "tests/support/settings/settings_fakes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "record/avf_record.h"
#include "record/avf_uc.h"
#include "app/settings/window_calls.h"
#include "audio/au_codec.h"
#include "media/media_glue.h"
#include "video/vp_henc.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"

namespace {
T_LocalRFP g_local_rfp;
}  // namespace

T_LocalRFP* gLocal_RFP = &g_local_rfp;

namespace settings_fake {

std::vector<std::string> calls;
uint32_t ns_send, ns_recv;
uint16_t ns_port;
int32_t accept_no_pin, show_pin, avms;
bool encrypt;
bool high_res, high_res_allowed;
int32_t color_mode;
int32_t au_rate[2], au_channels[2], au_quality[2];
uint32_t record_rate, record_size;
int32_t hide_address;
int32_t record_allowed_at_redraw;

static bool named(const std::string& line, const std::string& name)
{
    // The end-or-blank test stops a name from matching a longer one: "com_ns" does not match
    // "com_ns_read".
    return line.compare(0, name.size(), name) == 0 && (line.size() == name.size() || line[name.size()] == ' ');
}

int count(const std::string& name)
{
    int n = 0;
    for (const std::string& c : calls) n += named(c, name);
    return n;
}

std::string last(const std::string& name)
{
    // Searches from the newest line back and returns it whole, arguments included; no match gives
    // an empty string.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (named(*it, name)) return *it;
    return "";
}

std::vector<std::string> names(const std::vector<std::string>& prefixes)
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        for (const std::string& p : prefixes)
            if (c.compare(0, p.size(), p) == 0) {
                // A line without arguments has no blank, so find() gives npos and substr() keeps
                // it whole. The break lists a line once even if two prefixes fit.
                out.push_back(c.substr(0, c.find(' ')));
                break;
            }
    return out;
}

void reset()
{
    calls.clear();
    ns_send = ns_recv = 1500;
    ns_port = 9940;
    accept_no_pin = 1;
    show_pin = 0;
    avms = 0;
    encrypt = false;
    high_res = false;
    high_res_allowed = true;
    color_mode = 1;
    for (int p = 0; p < 2; ++p) {
        au_rate[p] = 44100;
        au_channels[p] = 2;
        au_quality[p] = 6;
    }
    record_rate = 200;
    record_size = 50000;
    hide_address = 0;
    // Stays -1 until a redraw stores the byte, so a test can tell "not redrawn" from "not
    // allowed".
    record_allowed_at_redraw = -1;
    memset(&g_local_rfp, 0, sizeof g_local_rfp);
    // Undoes a test that set the pointer to null or to a record of its own.
    gLocal_RFP = &g_local_rfp;
}

void add(const char* format, ...)
{
    // Longer lines are cut to 511 characters plus the terminator.
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    calls.emplace_back(line);
}

}  // namespace settings_fake

using settings_fake::add;

// Video.
bool VP_HighRes_Get() { return settings_fake::high_res && settings_fake::high_res_allowed; }
void VP_HighRes_Set(bool on)
{
    add("VP_HighRes_Set %d", on);
    // Stored even while high_res_allowed is false, in which case the getter still answers false.
    settings_fake::high_res = on;
}
void VP_HEnc_Set_Quality(int q) { add("VP_HEnc_Set_Quality %d", q); }
void VP_Set_Codec_Preferred(int value) { add("VP_Set_Codec_Preferred %d", value); }
int VP_GetLocalColorMode() { return settings_fake::color_mode; }

// Audio: a data rate that shows rate, quality and channels.
int32_t av_AU_Codec_GetRate(int32_t mode) { return settings_fake::au_rate[mode & 1]; }
int32_t av_AU_Codec_GetChannels(int32_t mode) { return settings_fake::au_channels[mode & 1]; }
int32_t av_AU_Codec_GetQuality(int32_t mode) { return settings_fake::au_quality[mode & 1]; }
int32_t av_AU_Codec_Get_kbps(int32_t rate, int32_t quality, int32_t channels)
{
    // With the reset values, 44100, quality 6 and 2 channels give 10 * 6 * 2 = 120; at 8000 the
    // result is 12.
    return (rate == 8000 ? 1 : 10) * quality * channels;
}
void av_AU_Codec_SetPreferences(int32_t mode, int32_t rate, int32_t channels, int32_t quality)
{
    // Recorded only: the au_ arrays, and so the getters, keep their values.
    add("av_AU_Codec_SetPreferences %d %d %d %d", mode, rate, channels, quality);
}

// The recorder.
uint32_t AVF_Record_GetRate() { return settings_fake::record_rate; }
uint32_t AVF_Record_GetSize() { return settings_fake::record_size; }
void AVF_Record_SetRate(uint16_t kbps)
{
    add("AVF_Record_SetRate %u", kbps);
    settings_fake::record_rate = kbps;
}
void AVF_Record_SetSize(uint32_t kbytes)
{
    add("AVF_Record_SetSize %u", kbytes);
    settings_fake::record_size = kbytes;
}
// Button 4 toggles whether others may record the user, as the recorder does.
void AVF_Record_ButtonClick(int32_t button)
{
    add("AVF_Record_ButtonClick %d", button);
    if (button == 4 && gLocal_RFP) gLocal_RFP->record_allowed = gLocal_RFP->record_allowed ? 0 : 1;
}
int32_t com_avf_hide_address_get() { return settings_fake::hide_address; }
void com_avf_hide_address_set(int32_t value)
{
    add("com_avf_hide_address_set %d", value);
    settings_fake::hide_address = value;
}

// The self-view.
void av_UI_LocalAV_AdjustRecordButtons()
{
    add("av_UI_LocalAV_AdjustRecordButtons");
    // Copies the byte at the moment of the call, which shows whether a button 4 click took effect
    // before the redraw or after it.
    settings_fake::record_allowed_at_redraw = gLocal_RFP ? gLocal_RFP->record_allowed : -1;
}
