// Recording fakes of the shell, recorder and network calls that the
// platform's file records make (platform/app_calls.h).
#pragma once
#include <string>
#include <vector>

#include "platform/file_record.h"

struct AppCallsFake {
    std::vector<std::string> book_files;     // names handed to av_BM_Open_BookFile
    std::vector<std::string> play_files;     // names handed to AVF_OpenPlayFile
    std::vector<int> play_flags;
    std::vector<std::string> debug_texts;    // av_Debug_DebugStringNum texts
    std::vector<int> debug_numbers;
    int nav_events = 0;
    int modal_depth = 0;                     // Prepare minus Cleanup
    int modal_max = 0;
    bool mac_found = true;
    unsigned char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
};

extern AppCallsFake g_app_calls;
void app_calls_fake_reset();
// The file name of a record, as the stand-ins note it.
std::string app_calls_fake_name(const T_AvFile* f);
