// Link stubs for a party's audio reception until the audio path defines
// it: no sound. Weak, so the real calls take their place.
#include "session/audio_calls.h"

__attribute__((weak)) void av_AU_Receive_CPData_Init(T_cP*) {}
__attribute__((weak)) void AU_Receive_CPData_Shutdown(T_cP*) {}
