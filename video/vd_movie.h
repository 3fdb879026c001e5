// The movie source's own state shared with its mute switch.
#pragma once

extern bool g_vd_movie_muted;   // the movie's sound goes out as silence
// What av_VD_Movie_Stop runs: set by the first movie opened.
extern void (*g_vd_movie_closer)();
