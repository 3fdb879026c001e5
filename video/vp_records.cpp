// Video records, the "video_settings" file and the pipeline's start-up and
// shutdown. The local record holds the capture picture and the self-view's
// display size; a party's record holds its decoded picture and decoder.
// Records are zeroed when made; their pictures are 32-bit.
#include "video/vp_records.h"

#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "platform/small_files.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/upper_calls.h"
#include "video/vd_capture.h"
#include "video/vp_hdec.h"
#include "video/vp_henc.h"
#include "video/vp_pipeline.h"
#include "video/vp_sizes.h"

// Carries the user's video choices between the settings file and the live pipeline, and makes and
// frees the records that hold pictures. VP_Settings_Load fills a 24-byte block that VP_Init
// applies on top of a fixed 160x120 start; VP_Settings_Save builds a new block from the live
// values, not from the loaded one. Both kinds of record come from one allocator and differ in
// whether the picture is cleared. VP_Shutdown saves first, then frees the local record and closes
// the decoder, encoder and pipeline.
T_VR* gLocal_VP = nullptr;
uint8_t gVideo_WantColor = 0;
uint8_t gVP_half_res_recv = 0;
bool gSkip_Screen_Update = false;
bool gShowPureVideo = false;

namespace {

constexpr int kOffHighResWidth = 4, kOffMaxRecvWidth = 6, kOffQuality = 8, kOffShowEncoded = 10,
              kOffPhotoWidth = 16, kOffPhotoHeight = 18, kOffPhotoFile = 21, kOffHalfRes = 22;
constexpr uint16_t kDefaultWidth = 640, kDefaultQuality = 8;

// Bytes not set here stay zero, and that is a choice too: a zero at kOffShowEncoded makes VP_Init
// show the captured picture.
void settings_defaults(uint8_t s[kVideoSettingsSize])
{
    std::memset(s, 0, kVideoSettingsSize);
    be_put16(s + kOffHighResWidth, kDefaultWidth);
    be_put16(s + kOffMaxRecvWidth, kDefaultWidth);
    be_put16(s + kOffQuality, kDefaultQuality);
}

T_VR* allocate(int height, int width)
{
    auto* r = static_cast<T_VR*>(std::calloc(1, sizeof(T_VR)));
    if (!r) return nullptr;
    if (!VP_OS_InitImage(&r->picture, height, width, 32)) {
        // A failed VP_OS_InitImage can still leave a platform part behind, so the picture is
        // disposed of before the record is freed.
        VP_OS_DisposeImage(&r->picture);
        std::free(r);
        return nullptr;
    }
    r->display_width = static_cast<uint16_t>(width);
    r->display_height = static_cast<uint16_t>(height);
    // Points into the record itself, so a T_VR must not be copied by value: the copy would still
    // show the old record's picture.
    r->shown = &r->picture;
    r->rotation = 0;
    return r;
}

// The capture's photo resolutions: none are offered, so this does nothing.
void photo_hook(uint16_t, uint16_t, uint8_t) {}

}  // namespace

bool VP_Settings_Load(uint8_t settings[kVideoSettingsSize])
{
    // Defaults go in first because a short file overwrites just the bytes it has. A false result
    // still leaves a usable block.
    settings_defaults(settings);
    return com_cfg_file_read(kVideoSettingsName, settings, kVideoSettingsSize) > 0;
}

bool VP_Settings_Save()
{
    uint8_t s[kVideoSettingsSize] = {};
    be_put16(s + kOffHighResWidth, VP_HighRes_GetPref() ? 640 : 160);
    be_put16(s + kOffMaxRecvWidth, VT_RFP_Get_Max_Recv_Width());
    be_put16(s + kOffQuality, static_cast<uint16_t>(VP_HEnc_Get_Quality()));
    // The stored flag is the reverse of the variable: 1 means the encoder's picture is shown.
    s[kOffShowEncoded] = gShowPureVideo ? 0 : 1;
    s[kOffHalfRes] = gVP_half_res_recv;
    return com_cfg_file_write(kVideoSettingsName, s, kVideoSettingsSize) != 0;
}

void VP_Init(const uint8_t* settings)
{
    gShowPureVideo = false;
    gSkip_Screen_Update = false;
    av_VD_SetCapSize_Request(120, 160, 1);
    gVP_encode_width = 160;
    gVP_encode_height = 120;
    gLocal_VP = VP_AllocateLocal(120, 160);
    gVideo_WantColor = 1;
    VP_HEnc_Init();
    VP_HEnc_Init_Instance(120, 160);
    // Applied after the encoder's start-up so the stored quality and width replace its initial
    // values. Null keeps the fixed start, with the encoder's picture in the self-view.
    if (settings) {
        VP_HEnc_Set_Quality(static_cast<int16_t>(be_get16(settings + kOffQuality)));
        VP_HighRes_Set(be_get16(settings + kOffHighResWidth) > 160);
        const uint16_t recv = be_get16(settings + kOffMaxRecvWidth);
        // Widths below 160 mean full size: 0 and 159 both become 640, while 160 and 320 are kept.
        VT_RFP_Set_Max_Recv_Width(recv < 160 ? 640 : recv);
        gShowPureVideo = settings[kOffShowEncoded] == 0;
        photo_hook(be_get16(settings + kOffPhotoWidth), be_get16(settings + kOffPhotoHeight),
                   settings[kOffPhotoFile]);
        VP_Set_HalfRes_Recv(settings[kOffHalfRes]);
    }
    VP_HDec_Init();
}

void VP_Shutdown()
{
    // Must come first, since saving asks the encoder for its quality.
    VP_Settings_Save();
    if (gLocal_VP) {
        VP_OS_DisposeImage(&gLocal_VP->picture);
        std::free(gLocal_VP);
        gLocal_VP = nullptr;
    }
    VP_HDec_Shutdown();
    VP_HEnc_Shutdown();
    VP_Pipeline_Shutdown();
}

T_VR* VP_AllocateLocal(int height, int width) { return allocate(height, width); }

T_VR* VP_AllocateRemote(int height, int width)
{
    T_VR* r = allocate(height, width);
    // Clears the picture, so a party's window starts black until a stored picture or a decoded
    // frame fills it.
    if (r) VP_OS_InitImageBits(&r->picture);
    return r;
}

T_VR* VP_Remote_Get() { return VP_AllocateRemote(120, 160); }

void VP_Remote_Return(T_VR* record)
{
    if (!record) return;
    VP_HDec_Return(record->decoder);
    record->decoder = nullptr;
    VP_OS_DisposeImage(&record->picture);
    std::free(record);
}

// The first load also reports the stored size. If that is narrower than the record's picture, say
// 80 in 160, the picture is re-made at that size and loaded a second time; an equal or wider one
// keeps the first result.
void VP_LoadUserImage(T_cP* party)
{
    if (!party || !party->vr) return;
    T_VP_Image* pic = &party->vr->picture;
    T_Uc* contact = CC_cP_Contact(party);
    int16_t w = 0, h = 0;
    if (!com_load_image(contact, pic, &w, &h)) {
        VP_OS_LoadDefaultUserImage(pic);
        return;
    }
    if (w > 0 && h > 0 && w < pic->width) {
        VP_OS_DisposeImage(pic);
        if (!VP_OS_InitImage(pic, h, w, 32)) return;
        com_load_image(contact, pic, &w, &h);
    }
}

void VP_InitRecv(T_VR*) {}

void VP_Set_HalfRes_Recv(uint8_t flag)
{
    gVP_half_res_recv = flag;
    VT_RFP_Set_LRe_HalfRes(flag != 0);
    for (T_cP* p = gCPListHead; p; p = p->next) {
        p->half_res = flag != 0;
        // Each party gets the flag, but a new request, with the width of its video rectangle, goes
        // out just for those with a record and sw_video set.
        if (p->vr && p->sw_video) VT_RFP_Set_LRe_HR(p, p->video_rect.right - p->video_rect.left);
    }
}

uint8_t VP_Get_HalfRes_Recv() { return gVP_half_res_recv; }
int VP_GetLocalColorMode() { return 1; }
void VP_Set_Codec_Preferred(int) {}
