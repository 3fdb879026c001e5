// The recorder's player, recorded for the platform tests. A file of its
// own so that a program linking the real player takes only the other
// stand-ins.
#include "platform/app_calls.h"
#include "tests/support/platform/app_calls_fake.h"

int32_t AVF_OpenPlayFile(T_AvFile* file, int32_t export_flag)
{
    g_app_calls.play_files.push_back(app_calls_fake_name(file));
    g_app_calls.play_flags.push_back(export_flag);
    return 0;
}
