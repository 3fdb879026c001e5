// The recording fakes of video_fakes.h.
#include "tests/support/video/video_fakes.h"

#include <cstring>

#include "video/media_calls.h"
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
    gfx_surface_dispose(&state().lv_surface);
    gfx_surface_dispose(&state().cp_surface);
    state() = State{};
    gCPListHead = nullptr;
}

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
    state().lv_rect = GfxRect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

void make_party_window(int width, int height) { gfx_surface_new(&state().cp_surface, 32, width, height); }

static void rec(const std::string& line) { state().calls.push_back(line); }

}  // namespace video_fake

using video_fake::rec;
using video_fake::state;

int32_t VT_ADTV_Write(const uint8_t* data, uint8_t size_code, int32_t length, int32_t start_here,
                      const uint8_t* descriptor, int32_t descriptor_length)
{
    rec("VT_ADTV_Write " + std::to_string(size_code) + " " + std::to_string(length) + " " + std::to_string(start_here));
    state().adtv.push_back({std::vector<uint8_t>(data, data + length), size_code,
                            std::vector<uint8_t>(descriptor, descriptor + descriptor_length)});
    return state().adtv_result;
}

int32_t VT_AuxWrite(const uint8_t* data, uint8_t kind, int32_t length, int32_t start_here, const uint8_t*,
                    int32_t descriptor_length)
{
    rec("VT_AuxWrite " + std::to_string(kind) + " " + std::to_string(length) + " " + std::to_string(start_here) + " " +
        std::to_string(descriptor_length));
    state().aux.push_back({std::vector<uint8_t>(data, data + length), kind, {}});
    return 0;
}

uint16_t VT_RFP_Get_Max_Recv_Width() { return state().max_recv_width; }
void VT_RFP_Set_Max_Recv_Width(uint16_t width)
{
    rec("VT_RFP_Set_Max_Recv_Width " + std::to_string(width));
    state().max_recv_width = width;
}
void VT_RFP_Set_LRe_HalfRes(bool on) { rec("VT_RFP_Set_LRe_HalfRes " + std::to_string(on)); }
void VT_RFP_Set_LRe_HR(T_cP* party, int width) { rec("VT_RFP_Set_LRe_HR " + std::string(party->name) + " " + std::to_string(width)); }
int VT_RFP_Get_HR_Send() { return state().hr_send; }
void VT_RFP_Set_LAV_HR(bool on)
{
    rec("VT_RFP_Set_LAV_HR " + std::to_string(on));
    state().lav_hr = on;
}
bool VT_RFP_Get_LAV_HR() { return state().lav_hr; }
void VT_RFP_Avail_HUpdate(bool on) { rec("VT_RFP_Avail_HUpdate " + std::to_string(on)); }
bool VT_RFP_Skip_FrameSame() { return state().skip_frame_same; }
void VT_RFP_ResetREQ_DT(T_cP* party) { rec("VT_RFP_ResetREQ_DT " + std::string(party->name)); }
uint32_t VT_RFP_Local_SendMask() { return state().send_mask; }
T_RecvRate* VT_RFP_Local_Stats() { return &state().local_stats; }
uint16_t VT_RFP_SPort() { return state().sport; }
bool VT_RFP_Connected() { return state().connected; }
T_cP* VT_Get_Me() { return state().me; }
bool VT_BW_SendVideo() { return state().bw_send_video; }
void VT_BW_AdjustAudioPriority() {}
void VT_BW_BytesSent(int32_t bytes) { state().bytes_sent += bytes; }

T_Uc* CC_cP_Contact(T_cP* party) { return reinterpret_cast<T_Uc*>(party); }
void com_save_icon(T_Uc*, T_VP_Image* picture)
{
    if (picture && picture->pixels) ++state().icons_saved;
}
bool com_load_image(T_Uc* contact, T_VP_Image* picture, int16_t* width, int16_t* height)
{
    rec("com_load_image " + std::to_string(picture->width));
    if (!contact || state().stored_width == 0 || !picture->pixels) return false;
    *width = state().stored_width;
    *height = state().stored_height;
    return true;
}
bool CC_AVF_PB_TakePreviewClose(T_cP*)
{
    const bool was = state().preview_close;
    state().preview_close = false;
    return was;
}
void CC_AVF_PB_Close(T_cP* party) { rec("CC_AVF_PB_Close " + std::string(party->name)); }

// Counted, not recorded as a line: it runs for every shown frame.
void AVF_QTRecordVFrame(T_cP*, T_VP_Image*, uint16_t stamp)
{
    ++state().movie_frames;
    state().movie_last_stamp = stamp;
}
bool AVF_Recording() { return state().recording; }
int AVF_Recording_Res() { return state().recording_res; }

GfxSurface* av_OS_LV_Surface(GfxRect* rect)
{
    if (!state().lv_surface.base) return nullptr;
    *rect = state().lv_rect;
    return &state().lv_surface;
}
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
