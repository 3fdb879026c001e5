// Recording fakes of the calls the capture and movie sources make up (the
// shell, the call windows, recording, the audio path), and a scripted
// camera the tests drive frame by frame. The dialog toolkit's note alert is
// recorded by a library of its own (dialogs/), which programs that run the
// real toolkit leave out. Main thread only; reset() between tests.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/camera/cam.h"
#include "host/gfx_surface.h"

namespace capture_fake {

struct Text {
    int16_t h, v, justify, size;
    uint8_t face;
    std::string text;
};

struct State {
    std::vector<Text> texts;
    std::string alert_text;
    int alerts = 0;
    bool paused = false;
    GfxSurface clip{};              // the clipboard's picture (empty: none)
    std::map<std::pair<uint32_t, int16_t>, std::vector<uint8_t>> prefs;
    std::vector<std::string> avf_files;   // paths that are recordings
    std::vector<std::string> played_to_net;
    // Audio path: the codec's rate, channels and frame bytes; a pool of
    // free external frames; the frames queued.
    int32_t codec_rate = 16000, codec_channels = 1, frame_bytes = 640;
    int free_frames = 8;
    std::vector<std::vector<uint8_t>> queued;
    int ext_begins = 0, ext_ends = 0;
    std::vector<std::pair<int32_t, int32_t>> input_caps;
    // What the camera service lists (the scripted lister).
    std::vector<CamDeviceInfo> devices;
};

State& state();
void reset();

// The scripted camera: cam_open answers with it (or with no camera, and
// the reason below). Each frame given is a solid colour the test chooses.
struct Camera {
    bool present = true;
    std::string absent_reason = "no camera device";
    CamSize size{640, 480};
    int frames_ready = 0;        // frames the next polls may take
    uint32_t colour = 0x102030;  // 0x00RRGGBB of the next frame
    int opens = 0;
    int polls = 0;
    std::string identity = "/dev/video0";
};
// Each opened device gets its identity from the source it was opened with.
Camera& camera();
// Puts the scripted camera in front of the camera service's own sources.
void install_camera();
void uninstall_camera();

}  // namespace capture_fake
