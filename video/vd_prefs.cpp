// The 'sgvc' settings record: which camera and at what picture size. It is
// our own layout, read back only by this module:
//
//   offset  size  field
//   0       4     'DKvc', the record's mark
//   4       2     version, 1
//   6       2     camera picture width (0: the camera's default)
//   8       2     camera picture height
//   10      2     n, the device identity's length (at most 255)
//   12      n     the device identity (what the camera service opens)
//
// Start-up reads the record and removes it from the file; the running
// program keeps it in memory (a settings change only updates that copy)
// and shutdown writes it back.
#include <cstring>

#include "host/camera/cam.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "video/capture_calls.h"
#include "video/vd_capture.h"

namespace {

constexpr uint32_t kMark = 0x444B7663;   // 'DKvc'
constexpr uint16_t kVersion = 1;
constexpr size_t kHead = 12;
constexpr size_t kIdentityMax = 255;

std::vector<uint8_t> g_settings;   // the record held between a change and shutdown

}  // namespace

std::vector<uint8_t> av_VD_Settings_Pack(const T_VD_Settings& s)
{
    const size_t n = s.device.size() > kIdentityMax ? 0 : s.device.size();
    std::vector<uint8_t> out(kHead + n);
    be_put32(&out[0], kMark);
    be_put16(&out[4], kVersion);
    be_put16(&out[6], static_cast<uint16_t>(s.width));
    be_put16(&out[8], static_cast<uint16_t>(s.height));
    be_put16(&out[10], static_cast<uint16_t>(n));
    std::memcpy(out.data() + kHead, s.device.data(), n);
    return out;
}

bool av_VD_Settings_Unpack(const uint8_t* data, size_t len, T_VD_Settings* out)
{
    if (len < kHead || be_get32(data) != kMark || be_get16(data + 4) != kVersion) return false;
    const uint16_t w = be_get16(data + 6), h = be_get16(data + 8), n = be_get16(data + 10);
    if (n > kIdentityMax || len != kHead + n || w > kCamMaxSide || h > kCamMaxSide || (w == 0) != (h == 0))
        return false;
    out->width = static_cast<int16_t>(w);
    out->height = static_cast<int16_t>(h);
    out->device.assign(reinterpret_cast<const char*>(data + kHead), n);
    return true;
}

void av_VD_LoadPrefs(bool from_file)
{
    if (!gVD_Camera) return;
    ttp_os_log("Load Video Preferences\n");
    if (from_file) {
        if (!av_Preferences_CopyResource(&g_settings, kVD_SettingsType, kVD_SettingsId)) {
            ttp_os_log("Video Preferences not found\n");
            g_settings.clear();
            return;
        }
        av_Preferences_DeleteResource(kVD_SettingsType, kVD_SettingsId);
    }
    T_VD_Settings s;
    if (!av_VD_Settings_Unpack(g_settings.data(), g_settings.size(), &s)) {
        ttp_os_log("Video Preferences damaged\n");
        return;
    }
    ttp_os_log("Set Video Preferences\n");
    // A stored camera other than the open one is opened when it is there.
    // Else the open one stays at its own size: the stored size was the
    // other camera's.
    if (!s.device.empty() && s.device != cam_identity(gVD_Camera)) {
        std::string why;
        CamSource* other = cam_open(s.device.c_str(), &why);
        if (!other) {
            ttp_os_log("Video Preferences: %s, keeping %s\n", why.c_str(), cam_identity(gVD_Camera).c_str());
            return;
        }
        cam_close(gVD_Camera);
        gVD_Camera = other;
    }
    if (s.width > 0 && cam_source_size(gVD_Camera) != CamSize{s.width, s.height})
        cam_set_size(gVD_Camera, CamSize{s.width, s.height});
}

void av_VD_SavePrefs(bool write)
{
    if (!gVD_Camera) return;
    ttp_os_log("Save Video Preferences\n");
    const CamSize size = cam_source_size(gVD_Camera);
    g_settings = av_VD_Settings_Pack(T_VD_Settings{cam_identity(gVD_Camera), size.width, size.height});
    if (!write) return;
    ttp_os_log("Write Video Preferences\n");
    av_Preferences_SaveResource(g_settings.data(), g_settings.size(), kVD_SettingsType, kVD_SettingsId, "");
}
