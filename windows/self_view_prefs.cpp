// The self-view's 'lcav' record: defaults, big-endian packing field by
// field, and the repair of the codec preferences and of the values the
// window depends on (see self_view_prefs.h).
//
//   off size field                      off size field
//     0  4  version 0x00010001          279  1  microphone mute
//     4  1  window visible              280  1  speaker mute
//     6  2  window top (global)         282  2  reserved (255)
//     8  2  window left                 284  2  reserved (255)
//    10  3  panels open (v, a, r)       286  1  squelch mode
//    14  2  size code                   288  2  squelch level
//    16 256 banner (length-prefixed)    290  1  sound play-through
//   272  1  user pause (bit 0)          291  1  voice gate off
//   274  2  zoom level                  292  1  switch microphone
//   276  2  reserved                    296  4  audio codec choice
//   278  1  banner shown                300  1  others may record me
//   301  1  recording mode (1 connections)   302  1  not-pure-video
//   304 12  device input rate, channels, quality
//   316 12  file input rate, channels, quality
#include "windows/self_view_prefs.h"

#include <cstring>

#include "platform/bytes.h"

namespace {

enum : size_t {
    kOffVersion = 0, kOffVisible = 4, kOffTop = 6, kOffLeft = 8, kOffPanels = 10, kOffSize = 14, kOffBanner = 16,
    kOffPause = 272, kOffZoom = 274, kOffReservedA = 276, kOffBannerShown = 278, kOffMikeMute = 279,
    kOffSpeakerMute = 280, kOffReservedB = 282, kOffSquelchMode = 286, kOffSquelchLevel = 288,
    kOffPlayThrough = 290, kOffVoiceGateOff = 291, kOffSwitchMike = 292, kOffCodec = 296, kOffOthersRecord = 300,
    kOffRecordSession = 301, kOffNotPure = 302, kOffDevice = 304, kOffFile = 316,
};

}  // namespace

void lcav_defaults(T_LcavRecord* r)
{
    memset(r, 0, sizeof *r);
    r->visible = 1;
    r->top = 46;
    r->left = 2;
    r->panel_open[0] = 1;
    r->panel_open[1] = 1;
    r->panel_open[2] = 0;
    r->size_code = 2;
    r->banner[0] = 24;
    memset(r->banner + 1, ' ', 24);
    r->banner_shown = 1;
    r->reserved_b[0] = r->reserved_b[1] = 255;
    r->squelch_level = 12;
    r->codec_choice = 0xFFFF;
    r->device_rate = 8000;
    r->device_channels = 1;
    r->device_quality = 6;
    r->file_rate = 44100;
    r->file_channels = 2;
    r->file_quality = 6;
}

void lcav_pack(const T_LcavRecord& r, uint8_t out[kLcavSize])
{
    memset(out, 0, kLcavSize);
    be_put32(out + kOffVersion, kLcavVersion);
    out[kOffVisible] = r.visible;
    be_put16(out + kOffTop, uint16_t(r.top));
    be_put16(out + kOffLeft, uint16_t(r.left));
    memcpy(out + kOffPanels, r.panel_open, 3);
    be_put16(out + kOffSize, uint16_t(r.size_code));
    memcpy(out + kOffBanner, r.banner, sizeof r.banner);
    out[kOffPause] = r.user_pause & 1;
    be_put16(out + kOffZoom, uint16_t(r.zoom));
    memcpy(out + kOffReservedA, r.reserved_a, 2);
    out[kOffBannerShown] = r.banner_shown;
    out[kOffMikeMute] = r.mike_mute;
    out[kOffSpeakerMute] = r.speaker_mute;
    be_put16(out + kOffReservedB, uint16_t(r.reserved_b[0]));
    be_put16(out + kOffReservedB + 2, uint16_t(r.reserved_b[1]));
    out[kOffSquelchMode] = r.squelch_mode;
    be_put16(out + kOffSquelchLevel, uint16_t(r.squelch_level));
    out[kOffPlayThrough] = r.play_through;
    out[kOffVoiceGateOff] = r.voice_gate_off;
    out[kOffSwitchMike] = r.switch_mike;
    be_put32(out + kOffCodec, r.codec_choice);
    out[kOffOthersRecord] = r.others_may_record;
    out[kOffRecordSession] = r.record_session;
    out[kOffNotPure] = r.not_pure_video;
    be_put32(out + kOffDevice, r.device_rate);
    be_put32(out + kOffDevice + 4, r.device_channels);
    be_put32(out + kOffDevice + 8, r.device_quality);
    be_put32(out + kOffFile, r.file_rate);
    be_put32(out + kOffFile + 4, r.file_channels);
    be_put32(out + kOffFile + 8, r.file_quality);
}

void lcav_repair(T_LcavRecord* r)
{
    if (r->device_rate != 44100) r->device_rate = 8000;
    if (r->device_channels != 2) r->device_channels = 1;
    if (r->device_quality < 1 || r->device_quality > 10) r->device_quality = 6;
    if (r->file_rate != 8000) r->file_rate = 44100;
    if (r->file_channels != 1) r->file_channels = 2;
    if (r->file_quality < 1 || r->file_quality > 10) r->file_quality = 6;
    // Values the window indexes or sends: a size code outside the table
    // would lay out from nothing, a squelch level outside the meter would
    // put the thumb outside the window, and the banner goes to every party
    // as exactly 24 characters.
    if (r->size_code < 0 || r->size_code > 4) r->size_code = 2;
    if (r->zoom != 0) r->zoom = 1;
    if (r->squelch_level < 0) r->squelch_level = 0;
    if (r->squelch_level > 255) r->squelch_level = 255;
    if (r->banner[0] != 24) {
        const uint8_t n = r->banner[0] < 24 ? r->banner[0] : 24;
        memset(r->banner + 1 + n, ' ', size_t(24 - n));
        r->banner[0] = 24;
    }
}

bool lcav_unpack(const uint8_t* data, size_t len, T_LcavRecord* r)
{
    lcav_defaults(r);
    bool used = false;
    uint32_t version = 0;
    if (data != nullptr && be_get32_at(data, len, kOffVersion, &version) && version == kLcavVersion) {
        // A short record is laid over the defaults for its length, a long
        // one only for the record's own size: pack the defaults, overwrite
        // the prefix, and read the whole back.
        uint8_t bytes[kLcavSize];
        lcav_pack(*r, bytes);
        memcpy(bytes, data, len < kLcavSize ? len : kLcavSize);
        r->visible = bytes[kOffVisible];
        r->top = int16_t(be_get16(bytes + kOffTop));
        r->left = int16_t(be_get16(bytes + kOffLeft));
        memcpy(r->panel_open, bytes + kOffPanels, 3);
        r->size_code = int16_t(be_get16(bytes + kOffSize));
        memcpy(r->banner, bytes + kOffBanner, sizeof r->banner);
        r->user_pause = bytes[kOffPause] & 1;
        r->zoom = int16_t(be_get16(bytes + kOffZoom));
        memcpy(r->reserved_a, bytes + kOffReservedA, 2);
        r->banner_shown = bytes[kOffBannerShown];
        r->mike_mute = bytes[kOffMikeMute];
        r->speaker_mute = bytes[kOffSpeakerMute];
        r->reserved_b[0] = int16_t(be_get16(bytes + kOffReservedB));
        r->reserved_b[1] = int16_t(be_get16(bytes + kOffReservedB + 2));
        r->squelch_mode = bytes[kOffSquelchMode];
        r->squelch_level = int16_t(be_get16(bytes + kOffSquelchLevel));
        r->play_through = bytes[kOffPlayThrough];
        r->voice_gate_off = bytes[kOffVoiceGateOff];
        r->switch_mike = bytes[kOffSwitchMike];
        r->codec_choice = be_get32(bytes + kOffCodec);
        r->others_may_record = bytes[kOffOthersRecord];
        r->record_session = bytes[kOffRecordSession];
        r->not_pure_video = bytes[kOffNotPure];
        r->device_rate = be_get32(bytes + kOffDevice);
        r->device_channels = be_get32(bytes + kOffDevice + 4);
        r->device_quality = be_get32(bytes + kOffDevice + 8);
        r->file_rate = be_get32(bytes + kOffFile);
        r->file_channels = be_get32(bytes + kOffFile + 4);
        r->file_quality = be_get32(bytes + kOffFile + 8);
        used = true;
    }
    lcav_repair(r);
    return used;
}
