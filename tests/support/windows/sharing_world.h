// The sharing window's test world: every call the sharing window, the
// launch permission, the dialogs and the frame make down into file
// transfer, screen sharing, the media glue, recording playback and the
// shell is recorded as one line in `calls`; the answers are the fields of
// `sharing_world`. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SharingFrame {
    std::vector<uint16_t> pixels;   // width x height, rows packed
    int32_t width, height, row_bytes;
};

struct SharingWorld {
    std::vector<std::string> calls;
    bool ft_active = true;
    bool logged_in = true;
    bool continuous = false;
    // Paths the core takes as screen sources, and the title it gives
    // local files (empty: not a local file).
    std::vector<std::string> screen_sources;
    std::string file_title = "";
    std::vector<SharingFrame> frames;   // newframe and pix_to_file, in order
};
extern SharingWorld sharing_world;

void sharing_world_reset();
int sharing_count(const std::string& prefix);
std::vector<std::string> sharing_calls_of(const std::string& prefix);
