// Every desktop test program runs on Qt's offscreen platform (no display
// needed) unless the caller chose another, and carries the leak
// suppressions for what Qt's and fontconfig's own caches keep until exit.
// Offscreen, the desktop's own screen is never asked for: a Wayland
// session's portal would show its chooser (a test that wants a desktop
// names one itself).
#include <cstdlib>

namespace {
struct OffscreenByDefault {
    OffscreenByDefault()
    {
        if (getenv("QT_QPA_PLATFORM")) return;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("WAYLAND_DISPLAY");
    }
} g_offscreen;
}  // namespace

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Core.so\n"
           "leak:libQt6Widgets.so\n";
}
