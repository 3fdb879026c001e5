// The audio path's stop of the movie source. It reaches the movie source
// through the closer the source registers when it opens a movie, so the
// audio path links without the movie source and the capture behind it
// (nothing to stop before a movie was ever opened).
#include "video/vd_capture.h"
#include "video/vd_movie.h"

void (*g_vd_movie_closer)() = nullptr;

void av_VD_Movie_Stop()
{
    if (g_vd_movie_closer) g_vd_movie_closer();
}
