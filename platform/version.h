// The program's version, in one place: the --version answer, the about box
// and splash, and the version text the call set-up sends to peers as the
// local version. The build stamp is fixed per release (not the compile
// time), so two builds of the same source are the same.
#pragma once

constexpr char kDornakVersion[] = "0.1.0";
constexpr char kDornakVersionText[] = "Linux 0.1.0";
constexpr char kDornakBuildDate[] = "Dec 14 2026";
constexpr char kDornakBuildTime[] = "18:00:00";
