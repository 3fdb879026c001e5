// The program's version, in one place: the --version answer, the about box
// and splash, and the version text the call set-up sends to peers as the
// local version; and the build stamp the about box shows.
#pragma once
#include <cstdint>

constexpr char kDornakVersion[] = "0.1.0";
constexpr char kDornakVersionText[] = "Linux 0.1.0";

// The build stamp, in UTC: the date as "Sep  2 2010" and the time as
// "15:19:37". It is the time the build was configured, or the
// SOURCE_DATE_EPOCH of the environment when that is set, so a reproducible
// build gives the same bytes.
const char* dk_build_date();
const char* dk_build_time();
// Formats seconds since 1970 (UTC) as the stamp's date and time.
void dk_format_build_stamp(int64_t epoch, char (&date)[12], char (&time)[9]);
// Test seam: the stamp a test's reviewed pictures show.
void dk_build_stamp_pin(int64_t epoch);
