// Tables of the application's resources (see app_resources.h). The art is
// our own: cursors drawn here in text, sounds described as tones.
#include "app/app_resources.h"

#include <iterator>

#include "host/ui/ui_cursor.h"
#include "host/ui/ui_resources.h"

namespace {

// Text insertion bar.
const UiCursorArt kIBeam = {{
    "..##.##.........",
    "....#...........",
    "....#...........",
    "....#...........",
    "....#...........",
    "....#...........",
    "....#...........",
    "....#...........",
    "....#...........",
    "....#...........",
    "....#...........",
    "..#####.........",
    "....#...........",
    "....#...........",
    "....#...........",
    "..##.##.........",
}, 8, 4};

// Up-and-down arrows either side of a bar: moves a divider.
const UiCursorArt kSplitter = {{
    ".......o........",
    "......o#o.......",
    ".....o###o......",
    "....o#####o.....",
    "....ooo#ooo.....",
    "oooooo.#.oooooo.",
    "o#############o.",
    "oooooooooooooo..",
    "o#############o.",
    "oooooo.#.oooooo.",
    "....ooo#ooo.....",
    "....o#####o.....",
    ".....o###o......",
    "......o#o.......",
    ".......o........",
    "................",
}, 7, 7};

// Pointing hand: a link under the mouse.
const UiCursorArt kHand = {{
    ".....##.........",
    "....#oo#........",
    "....#oo#........",
    "....#oo#........",
    "....#oo###......",
    "....#oo#oo###...",
    "..###oo#oo#oo##.",
    ".#oo#oo#oo#oo#o#",
    ".#ooooooooooooo#",
    "..#oooooooooooo#",
    "...#ooooooooooo#",
    "...#oooooooooo#.",
    "....#ooooooooo#.",
    "....#oooooooo#..",
    ".....#ooooooo#..",
    ".....#########..",
}, 0, 5};

// The user-interface sounds, by index 0 to 7 (join and clicks, logged on,
// self-view notice, -, -, incoming call, ringing, message).
const UiSoundArt kSounds[] = {
    {880, 880, 0.08, 1},  {523, 784, 0.25, 1}, {660, 660, 0.06, 2}, {440, 440, 0.10, 1},
    {330, 330, 0.10, 1},  {784, 523, 0.30, 2}, {440, 480, 0.40, 2}, {988, 1319, 0.12, 2},
};

const UiResource kResources[] = {
    {kUiResSound, 1000, &kSounds[0]},
    {kUiResSound, 1005, &kSounds[1]},
    {kUiResSound, 1006, &kSounds[2]},
    {kUiResSound, 1011, &kSounds[3]},
    {kUiResSound, 1012, &kSounds[4]},
    {kUiResSound, 1100, &kSounds[5]},
    {kUiResSound, 1200, &kSounds[6]},
    {kUiResSound, 1201, &kSounds[7]},
    {kUiResCursor, kCursorIBeam, &kIBeam},
    {kUiResCursor, kCursorSplitter, &kSplitter},
    {kUiResCursor, kCursorHand, &kHand},
};

bool g_installed = false;

}  // namespace

void app_resources_install()
{
    if (g_installed) return;
    g_installed = true;
    ui_add_resources(kResources, std::size(kResources));
}
