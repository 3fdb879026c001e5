// The application's own resources: the cursors, user-interface sounds,
// colour icons and dialog templates of the shell's windows, as compiled-in
// tables (see host/ui/ui_resources.h). app_resources_install adds them
// once; every module that looks a resource up calls it first, so start-up
// order does not matter.
#pragma once
#include <cstdint>

void app_resources_install();

// Resource numbers.
enum : int16_t {
    kCursorIBeam = 1,
    kCursorSplitter = 1000,
    kCursorHand = 1005,
};
