// Calls of the movie source up into the audio path: the codec's input
// capability (a file source's rate and channels), its rate and channels as
// they then stand, and the external sound source whose frames replace the
// microphone. The sound is converted by the audio path's converter, a leaf
// module with no state of its own between calls. Main thread. The audio
// path defines them; the video unit tests link recording fakes for all but
// the converter.
#pragma once
#include <cstdint>

#include "audio/au_converter.h"

struct T_AU_TransmitFrame;

void av_AU_Codec_SetInputCapability(int32_t mode, int32_t rate, int32_t channels);
int32_t av_AU_Codec_GetRate(int32_t mode);
int32_t av_AU_Codec_GetChannels(int32_t mode);

void av_AU_Transmit_Ext_Begin();
void av_AU_Transmit_Ext_End();
// A free frame and its PCM area (16-bit big-endian, the codec's frame
// size), or null when none is free.
T_AU_TransmitFrame* av_AU_Transmit_Ext_GetFrame(uint8_t** pcm, int32_t* bytes);
void av_AU_Transmit_Ext_QueueFrame(T_AU_TransmitFrame* frame);
