// Contacts' pictures and icons for the contacts database. Every picture
// received from a contact counts in its record; the first one, and then
// every 128th, becomes the contact's icon, so a long call refreshes the
// icon now and then without converting each frame. When a call ends its
// last picture is kept as the contact's stored picture, which the video
// pipeline loads back to show before the first frame arrives. Main thread.
#include <cstdint>

#include "addressbook/uc_image.h"
#include "core/uc_calls.h"
#include "platform/log.h"
#include "session/send_message.h"
#include "video/vp_image.h"
#include "video/vp_pipeline.h"

namespace {

// A new icon on the calls where this many pictures were counted before.
constexpr uint32_t kIconEvery = 128;

bool has_pixels(const T_VP_Image* picture) { return picture != nullptr && picture->pixels != nullptr; }

void save_icon_of(T_Uc* uc, const T_VP_Image* picture)
{
    uc_db_save_icon(uc, picture->pixels, picture->depth, picture->width, picture->height, picture->row_bytes);
}

}  // namespace

void com_save_local_icon(T_Uc* uc) { com_save_icon(uc, VP_com_local_video()); }

void com_save_icon(T_Uc* uc, T_VP_Image* picture)
{
    if (uc == nullptr || !has_pixels(picture)) return;
    const uint32_t before = uc->pictures++;
    if (before % kIconEvery != 0) return;
    VP_YUV_to_RGB(picture, picture);
    save_icon_of(uc, picture);
}

void sm_save_image(T_Uc* uc, T_VP_Image* picture)
{
    if (uc == nullptr || uc->pictures == 0 || !has_pixels(picture)) return;
    const uint32_t size = uint32_t{picture->height} * picture->row_bytes;
    if (size == 0) return;
    // Only 16- and 32-bit pixels have a stored form; another depth would
    // be written under the 32-bit format and replace a good picture with
    // one the loader refuses.
    if (picture->depth != 16 && picture->depth != 32) return;
    const int32_t format = picture->depth == 16 ? kUcImage16 : kUcImage32;
    uc_db_save_image(uc, format, picture->width, picture->height, picture->pixels, size);
    save_icon_of(uc, picture);
}

// Weak so that the session tests' recording fake can take its place for
// call control's tests; sm_save_image is what it forwards to.
__attribute__((weak)) void com_save_image(T_Uc* uc, T_VP_Image* picture) { sm_save_image(uc, picture); }

bool com_load_image(T_Uc* uc, T_VP_Image* picture, int16_t* width, int16_t* height)
{
    if (picture == nullptr) return false;
    ttp_os_log("com_load_image image base %x\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(picture->pixels)));
    if (uc == nullptr || picture->pixels == nullptr) return false;
    picture->y = picture->u = picture->v = nullptr;
    int32_t format = 0, w = 0, h = 0;
    uint32_t capacity = uint32_t{picture->height} * picture->row_bytes;
    if (!uc_db_load_image(uc, &format, &w, &h, picture->depth, picture->pixels, picture->row_bytes, &capacity))
        return false;
    if (width) *width = static_cast<int16_t>(w);
    if (height) *height = static_cast<int16_t>(h);
    return true;
}
