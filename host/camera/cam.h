// The camera service: the cameras on this machine and their sizes, opening
// one, and a non-blocking poll that hands over the newest frame, cropped,
// scaled and converted in one pass into a 32-bit picture (bytes 0, R, G, B
// per pixel). Real cameras are V4L2 devices; headless sources stand in for
// them in tests and on machines without one: a synthetic moving picture, a
// looped Y4M file, or a still JPEG or PNG, all paced by the host clock.
// DORNAK_CAMERA names the source: a device path, "synthetic", or a file.
// Main thread only; a source belongs to its opener.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/gfx_surface.h"

struct CamSize {
    int16_t width, height;
    bool operator==(const CamSize&) const = default;
};

struct CamDeviceInfo {
    std::string id;      // what cam_open takes (the device path)
    std::string name;    // the driver's card name
    std::vector<CamSize> sizes;
};

// The largest side of any picture a source takes in.
constexpr int kCamMaxSide = 8192;

// The V4L2 cameras that capture video. Empty, with the reason (no device,
// or the permission refused and the group to join), when there is none.
std::vector<CamDeviceInfo> cam_devices(std::string* reason);

struct CamSource;

// Opens the source its name gives ("synthetic", a /dev path, or a .y4m,
// .jpg/.jpeg or .png file); with a null or empty name, DORNAK_CAMERA, and
// without that the first V4L2 camera. Null, with a one-line reason, when
// nothing could be opened.
CamSource* cam_open(const char* source, std::string* reason);
void cam_close(CamSource* cam);

// The source's picture size, and its identity (what cam_open takes).
CamSize cam_source_size(const CamSource* cam);
std::string cam_identity(const CamSource* cam);
// The sizes the source offers, and a change of its picture size (false
// when it cannot take that size; the old one stays).
std::vector<CamSize> cam_sizes(const CamSource* cam);
bool cam_set_size(CamSource* cam, CamSize size);

// Where frames go: crop is a rectangle of the source picture (clipped to
// it), scaled onto a picture of width x height. False for an empty crop
// or output.
bool cam_set_output(CamSource* cam, const GfxRect& crop, int width, int height);

// When a frame newer than the last one taken has arrived, writes it into
// pixels (the output size, row_bytes apart) and returns true; never waits.
bool cam_poll(CamSource* cam, uint8_t* pixels, int row_bytes);

// ---- backends (the service's own files and the tests' scripted ones) ----

// One source frame as libswscale takes it: an AVPixelFormat and planes.
struct CamFrame {
    int format;
    int width, height;
    const uint8_t* data[4];
    int linesize[4];
};

class CamBackend {
public:
    virtual ~CamBackend() = default;
    virtual CamSize size() const = 0;
    virtual std::string identity() const = 0;
    // The newest frame since the last call, when there is one; the frame's
    // planes stay valid until the next call.
    virtual bool next(CamFrame* frame) = 0;
    virtual std::vector<CamSize> sizes() const { return {size()}; }
    virtual bool set_size(CamSize) { return false; }
};

// A scaling context and what it was made for (the crop's size, the
// source format and the output size): the packed 32-bit RGB scaler's
// tables for those sources, a libswscale context for every other.
struct SwsContext;
struct CamRgbScale;
struct CamScaler {
    SwsContext* sws = nullptr;
    CamRgbScale* rgb = nullptr;
    int src_w = 0, src_h = 0, format = -1, width = 0, height = 0;
};
void cam_scaler_free(CamScaler* scaler);

// One scaling pass: crop of f (clipped to it) scaled and converted onto a
// width x height picture of bytes 0, R, G, B. The scaler's context
// is kept while the crop's size, the source format and the output size
// stay, and made anew when one changes (the caller frees it with
// cam_scaler_free). False for a frame it cannot take.
bool cam_scale_frame(CamScaler* scaler, const CamFrame& f, const GfxRect& crop, uint8_t* pixels, int row_bytes,
                     int width, int height);

// Tests put their own opener and device list in front of the real ones
// (null removes them).
using CamOpener = std::unique_ptr<CamBackend> (*)(const char* source, std::string* reason);
void cam_set_opener(CamOpener opener);
using CamLister = std::vector<CamDeviceInfo> (*)(std::string* reason);
void cam_set_lister(CamLister lister);

// The headless and V4L2 backends (null with a reason when they fail).
std::unique_ptr<CamBackend> cam_open_synthetic();
std::unique_ptr<CamBackend> cam_open_y4m(const char* path, std::string* reason);
std::unique_ptr<CamBackend> cam_open_still(const char* path, std::string* reason);
std::unique_ptr<CamBackend> cam_open_v4l2(const char* path, std::string* reason);
std::vector<CamDeviceInfo> cam_v4l2_devices(std::string* reason);

// The synthetic picture: 640x480 at 30 frames a second; pixel (x, y) of
// frame n as 0x00RRGGBB.
constexpr int kCamSyntheticWidth = 640, kCamSyntheticHeight = 480, kCamSyntheticFps = 30;
uint32_t cam_synthetic_pixel(uint32_t n, int x, int y);
