// The build stamp (see version.h). DK_BUILD_EPOCH comes from the build
// (platform/CMakeLists.txt).
#include "platform/version.h"

#include <cstdint>
#include <cstdio>

#include "platform/calendar.h"

#ifndef DK_BUILD_EPOCH
#error "the build gives DK_BUILD_EPOCH"
#endif

namespace {

struct Stamp {
    char date[12];
    char time[9];
    Stamp() { dk_format_build_stamp(DK_BUILD_EPOCH, date, time); }
};

Stamp& stamp()
{
    static Stamp s;
    return s;
}

}  // namespace

void dk_format_build_stamp(int64_t epoch, char (&date)[12], char (&time)[9])
{
    // Dates the calendar's 32-bit times cannot hold give the first one.
    const uint32_t t = epoch >= 0 && epoch <= int64_t(UINT32_MAX) ? uint32_t(epoch) : 0;
    snprintf(date, sizeof date, "%s", com_mdy_string(t));
    snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned(t / 3600 % 24), unsigned(t / 60 % 60), unsigned(t % 60));
}

const char* dk_build_date() { return stamp().date; }
const char* dk_build_time() { return stamp().time; }

void dk_build_stamp_pin(int64_t epoch)
{
    dk_format_build_stamp(epoch, stamp().date, stamp().time);
}
