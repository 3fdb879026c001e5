// The audio path's mute of the movie sound: while muted the movie's sound
// frames go out as silence. Its own file, so programs that link the audio
// path without the movie source can supply their own.
#include "video/vd_capture.h"
#include "video/vd_movie.h"

void av_VD_Movie_Mute(bool mute)
{
    if (av_VD_Movie_Active()) g_vd_movie_muted = mute;
}
