// The recording fakes of video_fakes.h.
#include "tests/support/video/video_fakes.h"

#include <cstring>

#include "video/upper_calls.h"
#include "video/vp_image.h"

T_cP* gCPListHead = nullptr;

namespace video_fake {

State& state()
{
    static State s;
    return s;
}

void reset()
{
    // Dispose first: the assignment below overwrites the handles to both surfaces.
    gfx_surface_dispose(&state().lv_surface);
    gfx_surface_dispose(&state().cp_surface);
    state() = State{};
    gCPListHead = nullptr;
}

// Matches line starts, so arguments can narrow the count: "VT_RFP_Set_LAV_HR 1" counts only the
// calls that turned it on. An empty prefix counts every line.
int count(const std::string& prefix)
{
    int n = 0;
    for (const std::string& c : state().calls)
        if (c.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

void make_self_view(int width, int height)
{
    gfx_surface_new(&state().lv_surface, 32, width, height);
    // GfxRect takes the bottom before the right: 320x240 gives {0, 0, 240, 320}.
    state().lv_rect = GfxRect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

void make_party_window(int width, int height) { gfx_surface_new(&state().cp_surface, 32, width, height); }

static void rec(const std::string& line) { state().calls.push_back(line); }

}  // namespace video_fake

using video_fake::rec;
using video_fake::state;

// The contact is the party pointer under another type, so a null party gives a null contact.
T_Uc* CC_cP_Contact(T_cP* party) { return reinterpret_cast<T_Uc*>(party); }
void com_save_icon(T_Uc*, T_VP_Image* picture)
{
    if (picture && picture->pixels) ++state().icons_saved;
}
bool com_load_image(T_Uc* contact, T_VP_Image* picture, int16_t* width, int16_t* height)
{
    // Logged before the checks, so refused loads count too; picture must not be null. On refusal
    // the sizes stay untouched, and a stored width of 0 stands for no stored image.
    rec("com_load_image " + std::to_string(picture->width));
    if (!contact || state().stored_width == 0 || !picture->pixels) return false;
    *width = state().stored_width;
    *height = state().stored_height;
    return true;
}
// One-shot: reading the flag clears it, so a second call returns false until a test sets it again.
bool CC_AVF_PB_TakePreviewClose(T_cP*)
{
    const bool was = state().preview_close;
    state().preview_close = false;
    return was;
}
void CC_AVF_PB_Close(T_cP* party) { rec("CC_AVF_PB_Close " + std::string(party->name)); }

// Recording, weak so that a program that also links the recorder runs its
// own. The movie export's pictures are counted, not recorded as a line: it
// runs for every shown frame.
__attribute__((weak)) void AVF_QTRecordVFrame(T_cP*, T_VP_Image*, uint16_t stamp)
{
    ++state().movie_frames;
    state().movie_last_stamp = stamp;
}
__attribute__((weak)) bool AVF_Recording() { return state().recording; }
__attribute__((weak)) int AVF_Recording_Res() { return state().recording_res; }

GfxSurface* av_OS_LV_Surface(GfxRect* rect)
{
    if (!state().lv_surface.base) return nullptr;
    *rect = state().lv_rect;
    return &state().lv_surface;
}
// All parties share one surface, but each brings its own video_rect, which make_party_window does
// not set.
GfxSurface* av_OS_CP_Surface(T_cP* party, GfxRect* rect)
{
    if (!state().cp_surface.base) return nullptr;
    *rect = party->video_rect;
    return &state().cp_surface;
}
void av_OS_Present(GfxSurface*, const GfxRect&) { ++state().presents; }
void av_OS_LV_Redraw() { ++state().lv_redraws; }
bool av_OS_CP_CompositeSetResolution(T_cP*) { return false; }
void av_OS_PL_DrawVideo(T_cP* party) { rec("av_OS_PL_DrawVideo " + std::string(party->name)); }
