// The movie export's two kept settings for a test: the video defaults and
// the default sound settings (a test may change either) while it lives,
// none again afterwards, so that the writer makes its own at the next movie.
#pragma once
#include "record/qtmm_writer.h"

struct TestMovieSettings {
    T_QTMM_VideoSettings video = QTMM_GetVideoDefaults();
    T_QTMM_AudioSettings audio = QTMM_MakeAudioSettings(0, 0, 0);

    TestMovieSettings()
    {
        g_mmv_video_settings = &video;
        g_mmv_audio_settings = &audio;
    }
    ~TestMovieSettings()
    {
        g_mmv_video_settings = nullptr;
        g_mmv_audio_settings = nullptr;
    }
    TestMovieSettings(const TestMovieSettings&) = delete;
    TestMovieSettings& operator=(const TestMovieSettings&) = delete;
};
