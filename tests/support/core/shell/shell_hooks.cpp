// The shell's hooks below the core that programs running the real network
// stack need beside the core's fakes: the file records' failure report,
// an empty hook in the shell, kept here as a log line. (The platform's own
// fakes define it too, with a fake hardware address that the real network
// layer's would clash with; link one or the other.)
#include "platform/app_calls.h"
#include "platform/log.h"

void av_Debug_DebugStringNum(const char* text, int32_t number, int32_t)
{
    ttp_os_log("av_Debug_DebugStringNum %s %d\n", text ? text : "", number);
}
