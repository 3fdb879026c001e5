// The recording fakes of capture_fakes.h.
#include "tests/support/video/capture_fakes.h"

#include <libavutil/pixfmt.h>

#include <cstring>

#include "video/audio_calls.h"
#include "video/capture_calls.h"

namespace capture_fake {

// Replaces the camera, drawing, preferences, clipboard and audio transmit calls with versions
// driven by two shared records, state() and camera(). A test sets inputs there, such as
// frames_ready or free_frames, runs the code under test and then reads back what was recorded. The
// camera is reached only after install_camera() has registered the opener and lister; the av_
// functions are simply linked in. reset() restores the defaults but leaves that registration
// alone.
State& state()
{
    static State s;
    return s;
}

Camera& camera()
{
    static Camera c;
    return c;
}

namespace {

// Holds only its identity and a pixel buffer; size, colour and frame budget are read from camera()
// on each call, so a change there shows in a backend that is already open.
class Scripted final : public CamBackend {
public:
    explicit Scripted(std::string id) : id_(std::move(id)) {}
    CamSize size() const override { return camera().size; }
    std::string identity() const override { return id_; }
    bool next(CamFrame* f) override
    {
        // Counts the empty polls too, so polls can exceed the frames delivered.
        ++camera().polls;
        if (camera().frames_ready <= 0) return false;
        --camera().frames_ready;
        const CamSize s = camera().size;
        pixels_.assign(static_cast<size_t>(s.width) * s.height * 4, 0);
        // Four bytes a pixel, the first left at 0: colour 0x112233 becomes 00 11 22 33, the byte
        // order of AV_PIX_FMT_0RGB. The frame only points at pixels_, so it holds until the next
        // delivered frame or the end of this object.
        for (size_t i = 0; i < pixels_.size(); i += 4) {
            pixels_[i + 1] = static_cast<uint8_t>(camera().colour >> 16);
            pixels_[i + 2] = static_cast<uint8_t>(camera().colour >> 8);
            pixels_[i + 3] = static_cast<uint8_t>(camera().colour);
        }
        *f = CamFrame{AV_PIX_FMT_0RGB, s.width, s.height, {pixels_.data()}, {s.width * 4}};
        return true;
    }
    bool set_size(CamSize s) override
    {
        camera().size = s;
        return true;
    }

private:
    std::string id_;
    std::vector<uint8_t> pixels_;
};

std::unique_ptr<CamBackend> open_scripted(const char* source, std::string* reason)
{
    // Failed attempts count as opens too.
    ++camera().opens;
    const std::string id = source && *source ? source : camera().identity;
    // The scripted camera must be present to open, but a source listed in state().devices opens
    // either way. A null or empty source means the scripted camera's own identity.
    bool listed = id == camera().identity && camera().present;
    for (const CamDeviceInfo& d : state().devices) listed = listed || d.id == id;
    if (!listed) {
        *reason = camera().absent_reason;
        return nullptr;
    }
    return std::make_unique<Scripted>(id);
}

std::vector<CamDeviceInfo> list_scripted(std::string* reason)
{
    if (state().devices.empty()) *reason = camera().absent_reason;
    return state().devices;
}

// Pool entries handed out as frames; their PCM areas stay put.
struct FakeFrame {
    std::vector<uint8_t> pcm;
};
std::vector<std::unique_ptr<FakeFrame>> g_frames;

}  // namespace

void install_camera()
{
    cam_set_opener(open_scripted);
    cam_set_lister(list_scripted);
}

void uninstall_camera()
{
    cam_set_opener(nullptr);
    cam_set_lister(nullptr);
}

void reset()
{
    // The clip is disposed before the assignment below overwrites the surface that refers to its
    // pixels.
    gfx_surface_dispose(&state().clip);
    state() = State{};
    camera() = Camera{};
    // Ends the life of every frame handed out, so no PCM pointer or frame handle may be used after
    // a reset.
    g_frames.clear();
}

}  // namespace capture_fake

using capture_fake::state;

void av_UI_DrawStringOn(GfxSurface* surface, int16_t h, int16_t v, int16_t justify, int16_t size, uint8_t face,
                        bool erase, const char* text)
{
    state().texts.push_back({h, v, justify, size, face, text});
    // A white bar where the text goes (6 pixels a character, up from the
    // baseline by the size), black behind it when erasing.
    const int w = 6 * static_cast<int>(std::strlen(text));
    // Only justify 2 ends the bar at h; other values start it there. For "abc" at h 100, v 50,
    // size 12 and justify 2, w is 18 and left 82: the bar covers rows 40 to 49 and columns 82 to
    // 99, and erasing blackens rows 38 to 51 and columns 80 to 101.
    const int left = justify == 2 ? h - w : h;
    if (erase)
        gfx_fill_rect(surface, GfxRect{int16_t(v - size), int16_t(left - 2), int16_t(v + 2), int16_t(left + w + 2)},
                      gfx_native(32, 0, 0, 0));
    gfx_fill_rect(surface, GfxRect{int16_t(v - size + 2), int16_t(left), v, int16_t(left + w)},
                  gfx_native(32, 0xFFFF, 0xFFFF, 0xFFFF));
}
bool av_Preferences_CopyResource(std::vector<uint8_t>* out, uint32_t type, int16_t id)
{
    // The type and id together are the key. A missing entry empties out and gives false, while one
    // saved with no bytes gives true.
    auto it = state().prefs.find({type, id});
    if (it == state().prefs.end()) {
        out->clear();
        return false;
    }
    *out = it->second;
    return true;
}
int32_t av_Preferences_SaveResource(const uint8_t* data, size_t len, uint32_t type, int16_t id, const char*)
{
    state().prefs[{type, id}].assign(data, data + len);
    return 0;
}
void av_Preferences_DeleteResource(uint32_t type, int16_t id) { state().prefs.erase({type, id}); }

bool av_UI_LocalAV_Paused() { return state().paused; }
bool av_OS_Clip_GetPicture(GfxSurface* out)
{
    const GfxSurface& c = state().clip;
    if (!c.base) return false;
    // The caller gets a 32-bit copy of its own, so later clipboard changes do not reach it.
    if (!gfx_surface_new(out, 32, c.width, c.height)) return false;
    gfx_copy_bits(&c, out, GfxRect{0, 0, c.height, c.width}, GfxRect{0, 0, c.height, c.width});
    return true;
}
void av_OS_Clip_PutPicture(const GfxSurface& p)
{
    // The old picture goes before p is read, so p must not be state().clip itself.
    gfx_surface_dispose(&state().clip);
    gfx_surface_new(&state().clip, 32, p.width, p.height);
    gfx_copy_bits(&p, &state().clip, GfxRect{0, 0, p.height, p.width}, GfxRect{0, 0, p.height, p.width});
}

bool av_File_Is_AVF(const char* path)
{
    for (const std::string& p : state().avf_files)
        if (p == path) return true;
    return false;
}
void AVF_PlayFileToNet(const char* path) { state().played_to_net.push_back(path); }

void av_AU_Codec_SetInputCapability(int32_t, int32_t rate, int32_t channels)
{
    state().input_caps.push_back({rate, channels});
}
int32_t av_AU_Codec_GetRate(int32_t) { return state().codec_rate; }
int32_t av_AU_Codec_GetChannels(int32_t) { return state().codec_channels; }
void av_AU_Transmit_Ext_Begin() { ++state().ext_begins; }
void av_AU_Transmit_Ext_End() { ++state().ext_ends; }
T_AU_TransmitFrame* av_AU_Transmit_Ext_GetFrame(uint8_t** pcm, int32_t* bytes)
{
    // Once free_frames is used up, pcm and bytes are left unset. Queueing a frame does not raise
    // the count again.
    if (state().free_frames <= 0) return nullptr;
    --state().free_frames;
    auto f = std::make_unique<capture_fake::FakeFrame>();
    // Garbage the source must overwrite or zero.
    f->pcm.assign(static_cast<size_t>(state().frame_bytes), 0xA5);
    *pcm = f->pcm.data();
    *bytes = state().frame_bytes;
    // The handle is the FakeFrame's own address, which stays valid when the vector grows because
    // only the owning pointers move.
    capture_fake::g_frames.push_back(std::move(f));
    return reinterpret_cast<T_AU_TransmitFrame*>(capture_fake::g_frames.back().get());
}
void av_AU_Transmit_Ext_QueueFrame(T_AU_TransmitFrame* frame)
{
    auto* f = reinterpret_cast<capture_fake::FakeFrame*>(frame);
    // The PCM is copied at this moment, so writes to the frame after queueing do not alter the
    // record.
    state().queued.push_back(f->pcm);
}
