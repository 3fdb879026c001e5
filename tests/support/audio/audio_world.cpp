// The audio path's test world (see audio_world.h).
#include "tests/support/audio/audio_world.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "host/clock.h"
#include "host/snd.h"

namespace audio_fake {

const std::string& start_world()
{
    // The static's initialiser runs on the first call only; later calls just return the folder.
    static const std::string dir = [] {
        // The process id keeps test programs running at the same time out of each other's folders.
        std::string d = std::filesystem::temp_directory_path() / ("dk_audio_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        // Folder and manual mode are set before the modules start, as the backend is chosen once.
        setenv("DORNAK_SOUND_DIR", d.c_str(), 1);
        snd_clocked_manual(true);  // the device's threads run only when pumped
        host_clock_fake_on(100000);
        av_AU_Digitizer_Initialize();
        av_AU_Transmit_Initialize();
        av_AU_Codec_Initialize();
        av_AU_Receive_Initialize();
        return d;
    }();
    return dir;
}

}  // namespace audio_fake
