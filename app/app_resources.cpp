// Tables of the application's resources (see app_resources.h). The art is
// our own: cursors drawn here in text.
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

const UiResource kResources[] = {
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
