// The recording fakes of the media glue (video/media_calls.h), kept apart
// from the fakes of the layers above so that a program with a real media
// layer (tests/support/media_link) links the others without these.
#include "tests/support/video/video_fakes.h"
#include "video/media_calls.h"

using video_fake::state;

// Appends to the one call log that tests read back, in call order. Setters and writes here mostly
// log themselves, while the getters only answer from state(), so a test scripts an answer by
// setting the field first.
static void rec(const std::string& line) { state().calls.push_back(line); }

// Copies both buffers, so a caller may reuse its own afterwards. The packet is kept even when
// adtv_result is scripted as a failure. size_code prints as a number: code 2, 100 bytes, start 0
// gives "VT_ADTV_Write 2 100 0".
int32_t VT_ADTV_Write(const uint8_t* data, uint8_t size_code, int32_t length, int32_t start_here,
                      const uint8_t* descriptor, int32_t descriptor_length)
{
    rec("VT_ADTV_Write " + std::to_string(size_code) + " " + std::to_string(length) + " " + std::to_string(start_here));
    state().adtv.push_back({std::vector<uint8_t>(data, data + length), size_code,
                            std::vector<uint8_t>(descriptor, descriptor + descriptor_length)});
    return state().adtv_result;
}

// Kind goes in the field that holds the size code for ADTV packets. The descriptor's bytes are
// dropped, and only its length reaches the log line.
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
// A bool prints as 1 or 0, so turning this on logs "VT_RFP_Set_LRe_HalfRes 1".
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
// Points into the live state, so writes through it last until reset.
T_RecvRate* VT_RFP_Local_Stats() { return &state().local_stats; }
uint16_t VT_RFP_SPort() { return state().sport; }
bool VT_RFP_Connected() { return state().connected; }
T_cP* VT_Get_Me() { return state().me; }
bool VT_BW_SendVideo() { return state().bw_send_video; }
void VT_BW_AdjustAudioPriority() {}
// Adds up silently; no line is logged.
void VT_BW_BytesSent(int32_t bytes) { state().bytes_sent += bytes; }
