// A file dropped on the self-view: a recording is played to the network,
// anything else is tried as a movie source.
#include "video/capture_calls.h"
#include "video/vd_capture.h"

void av_VD_Play_File(const char* path)
{
    if (av_File_Is_AVF(path)) AVF_PlayFileToNet(path);
    else av_VD_Play_Movie(path);
}
