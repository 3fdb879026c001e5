// Capture and send sizes. Four levels: -1 = 80x60, 0 = 160x120,
// 1 = 320x240, 2 = 640x480. The wanted level is the largest that a peer,
// the running recording or the self-view needs; the capture takes the
// smallest of that, the camera's largest and the program's cap, and the
// send size is cut to what the peers and the recording need, so a user who
// watches the self-view large still sends small to peers that want small.
#include "video/vp_sizes.h"

#include "platform/log.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/upper_calls.h"
#include "video/vd_capture.h"
#include "video/vp_records.h"

// Turns what is wanted into a level, then into two settings: VP_HighRes_Reset picks the level, and
// VP_HighRes_Config requests the capture and writes gVP_encode_width and gVP_encode_height.
// VP_HighRes_Set and VP_SetLocalDisplaySize both end in VP_HighRes_Reset, which reads peers,
// recording and self-view afresh, so a change has to be stored before that call.
// VP_SetRemoteDisplaySize works the other way and asks for the width wanted from a party.
// Reflection is separate and rests on gVP_Reflect_VR, the record whose picture stands in for the
// local one.
bool gVP_HighRes_Desired = true;
int gVP_HighRes_Max_Pref = 2;
uint16_t gVP_encode_width = 160, gVP_encode_height = 120;
T_VR* gVP_Reflect_VR = nullptr;

int VP_LevelWidth(int level)
{
    switch (level) {
    case -1: return 80;
    case 0: return 160;
    case 2: return 640;
    default: return 320;
    }
}

int VP_LevelHeight(int level) { return VP_LevelWidth(level) * 3 / 4; }

void VP_HighRes_Reset()
{
    const int peers = VT_RFP_Get_HR_Send();
    const bool rec = AVF_Recording();
    const int code = rec ? AVF_Recording_Res() : 0;
    const int self = gLocal_VP ? gLocal_VP->display_width : 0;
    int level;
    // Tested from the largest down, so the first hit is the maximum of the wants. Recording codes
    // lie two above the levels: 4 is 640 wide, 3 is 320, 2 is 160. A self-view under 320 adds
    // nothing: at 160, with peers at -1 and no recording, the level is -1.
    if (peers >= 2 || (rec && code >= 4) || self >= 640)
        level = 2;
    else if (peers >= 1 || (rec && code >= 3) || self >= 320)
        level = 1;
    else if (peers >= 0 || (rec && code >= 2))
        level = 0;
    else
        level = -1;
    VP_HighRes_Config(level);
}

void VP_HighRes_Config(int level)
{
    const int max_width = av_VD_GetCapsize_Max_Width();
    // Rounds down to a level the camera can fill: a largest width of 500 gives 1, not 2.
    const int camera = max_width < 160 ? -1 : max_width < 320 ? 0 : max_width < 640 ? 1 : 2;
    int capture = level;
    if (camera < capture) capture = camera;
    if (gVP_HighRes_Max_Pref < capture) capture = gVP_HighRes_Max_Pref;
    if (capture < -1 || capture > 2) capture = 1;
    // Height goes before width here, as in VP_SetLocalDisplaySize.
    av_VD_SetCapSize_Request(VP_LevelHeight(capture), VP_LevelWidth(capture), 0);
    gVP_encode_width = static_cast<uint16_t>(VP_LevelWidth(capture));
    gVP_encode_height = static_cast<uint16_t>(VP_LevelHeight(capture));

    const bool rec = AVF_Recording();
    const int code = rec ? AVF_Recording_Res() : 0;
    int cap = rec ? code - 2 : -1;
    const int peers = VT_RFP_Get_HR_Send();
    if (peers > cap) cap = peers;
    ttp_os_log("VP_HighRes_Config gAVF_Record_Res encode %d %d\n", code, cap);
    // A cap other than -1, 1 or 2 gives 160, unlike VP_LevelWidth, whose default is 320.
    const int cap_width = cap == -1 ? 80 : cap == 1 ? 320 : cap == 2 ? 640 : 160;
    // Only lowers the size: a 640 capture with cap 0 sends 160x120, while a 320 capture with cap 2
    // stays at 320.
    if (gVP_encode_width > cap_width) {
        gVP_encode_width = static_cast<uint16_t>(cap_width);
        gVP_encode_height = static_cast<uint16_t>(cap_width * 3 / 4);
    }
    ttp_os_log("VP_HighRes_config encode %d\n", gVP_encode_width);
}

void VP_HighRes_Set(bool on)
{
    ttp_os_log("VP_HighRes_Set %d\n", on ? 1 : 0);
    gVP_HighRes_Desired = on;
    VT_RFP_Set_LAV_HR(on);
    VP_HighRes_Reset();
}

bool VP_HighRes_GetPref() { return gVP_HighRes_Desired; }
bool VP_HighRes_Get() { return VT_RFP_Get_LAV_HR(); }
int VP_Get_HighRes_Max() { return gVP_HighRes_Max_Pref; }

void VP_SetLocalDisplaySize(int height, int width)
{
    if (!gLocal_VP) return;
    ttp_os_log("VP_SetLocalDisplaySize %d %d\n", height, width);
    gLocal_VP->display_height = static_cast<uint16_t>(height);
    gLocal_VP->display_width = static_cast<uint16_t>(width);
    VP_HighRes_Reset();
}

void VP_SetRemoteDisplaySize(T_cP* party)
{
    if (!party || !party->vr) return;
    const int height = party->video_rect.bottom - party->video_rect.top;
    const int width = party->video_rect.right - party->video_rect.left;
    party->vr->display_height = static_cast<uint16_t>(height);
    party->vr->display_width = static_cast<uint16_t>(width);
    // A true result means no width request goes out for this party; its record already holds the
    // new size.
    if (av_OS_CP_CompositeSetResolution(party)) return;
    ttp_os_log("VP_SetRemoteDisplaySize width %d %s\n", width, party->name);
    VT_RFP_Set_LRe_HR(party, width);
}

// Keeps pointers to the record and into its picture without owning either, so the record has to
// outlive the reflection; a null record ends it.
void VP_EncodeRemote(T_VR* record)
{
    if (record) {
        av_VD_Encode_Remote(true);
        gVP_Reflect_VR = record;
        if (gLocal_VP) gLocal_VP->shown = &record->picture;
        return;
    }
    if (gLocal_VP) VP_OS_ClearImage(&gLocal_VP->picture);
    av_VD_Encode_Remote(false);
    gVP_Reflect_VR = nullptr;
    if (gLocal_VP) gLocal_VP->shown = &gLocal_VP->picture;
}

T_VP_Image* VP_Remote_Video_Src_Acquire(T_VR* record)
{
    // A null record asks for whatever is being reflected; any other must be the reflected one.
    if (!gVP_Reflect_VR || (record && record != gVP_Reflect_VR)) return nullptr;
    T_VP_Image* image = gVP_Reflect_VR->shown;
    return image && image->pixels ? image : nullptr;
}

void VP_Remote_Video_Src_Release() {}
