// Every desktop test program runs on Qt's offscreen platform (no display
// needed) unless the caller chose another, and carries the leak
// suppressions for what Qt's and fontconfig's own caches keep until exit.
#include <cstdlib>

namespace {
struct OffscreenByDefault {
    OffscreenByDefault() { setenv("QT_QPA_PLATFORM", "offscreen", 0); }
} g_offscreen;
}  // namespace

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Core.so\n"
           "leak:libQt6Widgets.so\n";
}
