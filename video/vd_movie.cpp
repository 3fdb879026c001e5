// A movie dropped on the self-view becomes the video source, and its sound
// replaces the microphone. Pictures come due by the host clock from the
// movie's start; each one is cropped to the capture aspect and scaled over
// the whole capture picture when a grab takes it. The sound is converted
// by the audio path's converter to the send codec's rate and channels and
// queued as external frames, as many as the audio path has free on each
// idle pass; the last frame carrying sound is padded with zeros and one
// silent frame follows. A movie without a picture only sends its sound.
// Whatever fails leaves the camera or still picture as the source.
#include "video/vd_movie.h"

#include <cstring>
#include <vector>

#include "host/clock.h"
#include "host/movie/mov.h"
#include "platform/log.h"
#include "video/audio_calls.h"
#include "video/vd_capture.h"
#include "video/vp_image.h"

bool g_vd_movie_muted = false;

namespace {

constexpr int32_t kNoSoundTrack = -2009;
constexpr int32_t kConverterRefused = -2010;
constexpr int kInputChunk = 1024;   // sample frames pulled from the movie at a time

MovSource* theMovie = nullptr;
bool g_vd_movie_playing = false, g_vd_movie_composite = false;
bool g_vd_movie_new = false;
uint32_t g_vd_movie_seq = 0, g_vd_movie_seq_done = 0;
uint32_t g_movie_start_ms = 0;

AuConverter* mySoundConverter = nullptr;
bool g_sound_reading = false;
bool g_sound_begun = false;
int32_t g_sound_channels = 0;   // the codec's
std::vector<float> g_hSource;   // the source buffer the converter pulls from

int32_t fill_buffer(void*, int32_t frames, AuBuffer* bufs)
{
    const int chans = mov_info(theMovie).channels;
    if (frames > kInputChunk) frames = kInputChunk;
    g_hSource.resize(static_cast<size_t>(kInputChunk) * chans);
    const int n = mov_audio_read(theMovie, g_hSource.data(), frames);
    bufs[0] = AuBuffer{chans, n * chans * 4, reinterpret_cast<const uint8_t*>(g_hSource.data())};
    return n;
}

void sound_end(int32_t err)
{
    ttp_os_log("Sound done err %d\n", err);
    g_sound_reading = false;
}

void PlayMovieSoundDone()
{
    if (g_sound_begun) av_AU_Transmit_Ext_End();
    g_sound_begun = false;
    g_sound_reading = false;
    au_conv_delete(mySoundConverter);
    mySoundConverter = nullptr;
    g_hSource.clear();
}

int32_t PlayMovieSound()
{
    PlayMovieSoundDone();
    const MovInfo info = mov_info(theMovie);
    if (info.rate == 0) return kNoSoundTrack;
    ttp_os_log("Movie audio %d %d\n", info.rate, info.channels);
    av_AU_Codec_SetInputCapability(1, info.rate, info.channels);
    const int32_t rate = av_AU_Codec_GetRate(1);
    g_sound_channels = av_AU_Codec_GetChannels(1);
    ttp_os_log("Encoding %d %d\n", rate, g_sound_channels);
    mySoundConverter = au_conv_new(AuFormat{double(info.rate), info.channels, kAuFloat32, false}, rate,
                                   g_sound_channels);
    if (!mySoundConverter) {
        PlayMovieSoundDone();
        return kConverterRefused;
    }
    g_sound_reading = true;
    g_sound_begun = true;
    av_AU_Transmit_Ext_Begin();
    return 0;
}

void PlayMovieSoundGrab50Msec()
{
    while (g_sound_reading) {
        uint8_t* pcm = nullptr;
        int32_t bytes = 0;
        T_AU_TransmitFrame* frame = av_AU_Transmit_Ext_GetFrame(&pcm, &bytes);
        if (!frame) return;
        const int32_t want = bytes / (2 * g_sound_channels);
        const int32_t got = au_conv_fill(mySoundConverter, fill_buffer, nullptr, pcm, want);
        const size_t used = static_cast<size_t>(got) * 2 * g_sound_channels;
        std::memset(pcm + used, 0, static_cast<size_t>(bytes) - used);
        if (g_vd_movie_muted) std::memset(pcm, 0, static_cast<size_t>(bytes));
        av_AU_Transmit_Ext_QueueFrame(frame);
        if (got == 0) sound_end(0);
    }
}

bool movie_done()
{
    const bool picture_over = !g_vd_movie_playing || mov_video_over(theMovie);
    return picture_over && !g_sound_reading;
}

}  // namespace

bool av_VD_Play_Movie(const char* path)
{
    av_VD_Close_Movie();
    std::string why;
    theMovie = mov_open(path, &why);
    if (!theMovie) {
        ttp_os_log("av_VD_Play_Movie: %s\n", why.c_str());
        return false;
    }
    g_vd_movie_closer = av_VD_Close_Movie;
    const MovInfo info = mov_info(theMovie);
    g_vd_movie_playing = g_vd_movie_composite = info.width > 0;
    g_vd_movie_muted = false;
    g_movie_start_ms = host_clock_ms();
    g_vd_movie_new = false;
    g_vd_movie_seq = g_vd_movie_seq_done = 0;
    const int32_t err = PlayMovieSound();
    if (err) ttp_os_log("PlayMovieSound err %d\n", err);
    PlayMovieSoundGrab50Msec();
    return true;
}

void av_VD_Close_Movie()
{
    if (!theMovie) return;
    ttp_os_log("av_VD_Close_Movie\n");
    g_vd_movie_playing = g_vd_movie_composite = false;
    PlayMovieSoundDone();
    mov_close(theMovie);
    theMovie = nullptr;
}

bool av_VD_Movie_Playing(bool* composite)
{
    if (composite) *composite = g_vd_movie_composite;
    return theMovie != nullptr;
}

bool av_VD_Movie_Active() { return theMovie != nullptr; }
bool av_VD_Play_Active() { return theMovie != nullptr && g_vd_movie_playing; }
void av_VD_Play_Stop() { av_VD_Close_Movie(); }

void av_VD_MC_Idle()
{
    if (!theMovie) return;
    if (g_vd_movie_playing) {
        const int64_t t_us = int64_t{host_ms_diff(host_clock_ms(), g_movie_start_ms)} * 1000;
        if (mov_video_advance(theMovie, t_us)) ++g_vd_movie_seq;
    }
    PlayMovieSoundGrab50Msec();
    if (movie_done()) {
        ttp_os_log("IsMoveDone true\n");
        av_VD_Close_Movie();
    }
}

void av_VD_MC_Want() { g_vd_movie_new = true; }
bool av_VD_MC_NewFrame() { return g_vd_movie_seq != g_vd_movie_seq_done; }

bool av_VD_MC_Done()
{
    if (!g_vd_movie_new || g_vd_movie_seq == g_vd_movie_seq_done) return false;
    g_vd_movie_seq_done = g_vd_movie_seq;
    g_vd_movie_new = false;
    return true;
}

void av_VD_MC_Composite()
{
    if (!theMovie || !g_vd_movie_playing || !g_vd_movie_composite || !gVD_im16.pixels) return;
    const MovInfo info = mov_info(theMovie);
    const GfxRect box{0, 0, static_cast<int16_t>(info.height), static_cast<int16_t>(info.width)};
    const GfxRect crop = av_VD_AdjustAspect(box, gVD_im16.width, gVD_im16.height);
    mov_video_draw(theMovie, crop, gVD_im16.pixels, gVD_im16.row_bytes, gVD_im16.width, gVD_im16.height);
    if (g_vd_movie_new) av_VD_GrabFrame_PostProcess();
}
