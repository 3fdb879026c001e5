// The files of a database fuzz target: one temporary root per process,
// emptied before every input, so that no input sees what an earlier one
// left (kept copies, numbered names, sidecars) and every input runs alike
// in any process, as -fork and -merge need. The root lies on a memory
// file system when there is one, as the databases sync what they write.
// Removed when the process ends.
#pragma once
#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/file_test_root.h"
#include "platform/log.h"

// Empties the root's data folder ("Dornak:"); its POSIX path.
inline const std::string& db_fuzz_fresh_root()
{
    static HostFileTestRoot* root = [] {
        log_set_sink([](int32_t, const unsigned char*) {});
        if (!getenv("TMPDIR") && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
        static HostFileTestRoot r;
        return &r;
    }();
    nftw(root->data().c_str(),
         [](const char* p, const struct stat*, int type, struct FTW* at) {
             if (at->level == 0) return 0;
             return type == FTW_DP ? rmdir(p) : unlink(p);
         },
         16, FTW_PHYS | FTW_DEPTH);
    return root->data();
}
