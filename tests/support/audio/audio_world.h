// The audio path's test world, once per process: the clocked sound device
// in manual mode writing into a private temporary folder (the sound backend
// is chosen once per process), the fake clock, and the transmit, codec and
// receive modules initialised. Returns the folder.
#pragma once
#include <string>

namespace audio_fake {
const std::string& start_world();
}
