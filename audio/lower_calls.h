// Calls of the audio path down into the video layer's movie source that the
// video layer does not offer yet. Its movie issue moves each declaration
// into its own header and deletes it here; the audio unit tests link a
// recording fake (tests/support/audio/).
#pragma once

// Mutes or unmutes the sound of the movie that is the current source.
void av_VD_Movie_Mute(bool mute);
