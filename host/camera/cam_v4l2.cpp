// V4L2 cameras through libv4l2, which turns each camera's own formats
// (YUYV, MJPEG and the rest) into one we ask for: planar 4:2:0. Buffers are
// mapped; the device is opened non-blocking so a poll drains what is queued
// and keeps only the newest frame. Listing the devices also says why there
// is none: no device node, or nodes this user may not open (and the group
// that may).
#include <fcntl.h>
#include <grp.h>
#include <libavutil/pixfmt.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

#include "host/camera/cam.h"

namespace {

// Lists cameras and streams pictures from one. cam_v4l2_devices opens each node only briefly,
// while cam_open_v4l2 hands its open descriptor to a V4l2, whose start settles the format, maps
// the buffers and sets the stream going. Buffers then circulate between driver and process: next
// takes the filled ones out, keeps the newest for the caller and queues the others again. A change
// of size tears this down through stop and runs start once more.
constexpr int kBuffers = 4;

// Repeats a call that a signal interrupted. Other errors, such as EAGAIN from an empty queue,
// reach the caller as -1 with errno set.
int xioctl(int fd, unsigned long req, void* arg)
{
    int r;
    do r = v4l2_ioctl(fd, req, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

bool captures(int fd, std::string* card)
{
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return false;
    // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole device and device_caps just
    // this node. Without the choice, a metadata node beside the picture node would pass as a
    // camera.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (card) *card = reinterpret_cast<const char*>(cap.card);
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

std::vector<CamSize> frame_sizes(int fd)
{
    std::vector<CamSize> out;
    v4l2_frmsizeenum fs{};
    fs.pixel_format = V4L2_PIX_FMT_YUV420;
    for (fs.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0 && fs.index < 64; ++fs.index) {
        // Stepwise and continuous ranges name no single sizes, so the list stays empty; sizes()
        // then offers the current size instead.
        if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
        if (fs.discrete.width <= static_cast<uint32_t>(kCamMaxSide) && fs.discrete.height <= static_cast<uint32_t>(kCamMaxSide))
            out.push_back({static_cast<int16_t>(fs.discrete.width), static_cast<int16_t>(fs.discrete.height)});
    }
    return out;
}

// Owns the descriptor and the mappings. A position in maps_ is also the driver's buffer index, so
// the two must stay in step.
class V4l2 final : public CamBackend {
public:
    V4l2(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~V4l2() override
    {
        stop();
        v4l2_close(fd_);
    }
    bool start(CamSize want, std::string* reason)
    {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<uint32_t>(want.width);
        fmt.fmt.pix.height = static_cast<uint32_t>(want.height);
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        // The driver may change the size or format and still report success, so fmt is checked
        // again after the call. The upper bound also keeps both sides within int16_t.
        if (xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420 ||
            fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0 || fmt.fmt.pix.width > kCamMaxSide ||
            fmt.fmt.pix.height > kCamMaxSide) {
            *reason = path_ + ": the camera gives no picture we can take";
            return false;
        }
        size_ = {static_cast<int16_t>(fmt.fmt.pix.width), static_cast<int16_t>(fmt.fmt.pix.height)};
        stride_ = static_cast<int>(std::max(fmt.fmt.pix.bytesperline, fmt.fmt.pix.width));
        v4l2_requestbuffers req{};
        req.count = kBuffers;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
            *reason = path_ + ": no capture buffers";
            return false;
        }
        // The driver may grant more or fewer buffers than asked. Stopping at the first failure
        // leaves no gap in maps_, and the stream can run on what was mapped by then.
        for (uint32_t i = 0; i < req.count && i < kBuffers; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) break;
            void* p = v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
            if (p == MAP_FAILED) break;
            maps_.push_back({static_cast<uint8_t*>(p), b.length});
            if (xioctl(fd_, VIDIOC_QBUF, &b) != 0) break;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (maps_.empty() || xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
            *reason = path_ + ": the camera does not start";
            stop();
            return false;
        }
        streaming_ = true;
        return true;
    }
    CamSize size() const override { return size_; }
    std::string identity() const override { return path_; }
    std::vector<CamSize> sizes() const override
    {
        std::vector<CamSize> s = frame_sizes(fd_);
        return s.empty() ? std::vector<CamSize>{size_} : s;
    }
    // Stops first because a driver may refuse a new format while buffers are allocated. True means
    // the camera streams again, not that it took s exactly; size() tells what came out.
    bool set_size(CamSize s) override
    {
        stop();
        std::string why;
        if (start(s, &why)) return true;
        stop();
        return start(size_, &why);
    }
    bool next(CamFrame* f) override
    {
        // Drain the queue, handing every older buffer straight back.
        int newest = -1;
        // The descriptor is non-blocking, so an empty queue ends the loop with EAGAIN. With
        // buffers 2, 3 and 0 filled in that order, 2 and 3 are requeued and newest ends as 0.
        for (;;) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (xioctl(fd_, VIDIOC_DQBUF, &b) != 0) break;
            if (b.index >= maps_.size()) continue;
            if (newest >= 0) requeue(newest);
            newest = static_cast<int>(b.index);
        }
        if (newest < 0) return false;
        // The frame handed out before points into this buffer, so the driver gets it back only
        // once a newer one has come.
        if (held_ >= 0) requeue(held_);
        held_ = newest;
        const size_t luma = static_cast<size_t>(stride_) * size_.height;
        const int cs = stride_ / 2;
        const size_t chroma = static_cast<size_t>(cs) * ((size_.height + 1) / 2);
        // At 640x480 with a stride of 640, luma takes 307200 bytes and each chroma plane 320 * 240
        // = 76800, so the mapping must hold 460800.
        if (maps_[newest].length < luma + 2 * chroma) return false;
        uint8_t* base = maps_[newest].base;
        *f = CamFrame{AV_PIX_FMT_YUV420P, size_.width, size_.height, {base, base + luma, base + luma + chroma},
                      {stride_, cs, cs}};
        return true;
    }

private:
    struct Map {
        uint8_t* base;
        size_t length;
    };
    void requeue(int index)
    {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = static_cast<uint32_t>(index);
        xioctl(fd_, VIDIOC_QBUF, &b);
    }
    // Works in any state, also twice in a row or after a start that failed half way. The mappings
    // go first, because the request with count 0 frees the driver's buffers and may fail while
    // they are mapped.
    void stop()
    {
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        for (const Map& m : maps_) v4l2_munmap(m.base, m.length);
        maps_.clear();
        held_ = -1;
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        xioctl(fd_, VIDIOC_REQBUFS, &req);
    }

    int fd_;
    std::string path_;
    CamSize size_{0, 0};
    int stride_ = 0;
    std::vector<Map> maps_;
    int held_ = -1;
    bool streaming_ = false;
};

std::string group_of(const char* path)
{
    struct stat st {};
    if (stat(path, &st) != 0) return "video";
    const group* g = getgrgid(st.st_gid);
    return g ? g->gr_name : "video";
}

}  // namespace

std::vector<CamDeviceInfo> cam_v4l2_devices(std::string* reason)
{
    std::vector<CamDeviceInfo> out;
    std::vector<std::string> nodes;
    if (DIR* d = opendir("/dev")) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "video", 5) == 0) nodes.push_back(std::string("/dev/") + e->d_name);
        closedir(d);
    }
    std::sort(nodes.begin(), nodes.end());
    std::string denied;
    for (const std::string& n : nodes) {
        const int fd = v4l2_open(n.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            // Kept for the reason given when no camera can be listed; of several refused nodes the
            // last one is named.
            if (errno == EACCES || errno == EPERM) denied = n;
            continue;
        }
        CamDeviceInfo info;
        if (captures(fd, &info.name)) {
            info.id = n;
            info.sizes = frame_sizes(fd);
            out.push_back(std::move(info));
        }
        v4l2_close(fd);
    }
    if (out.empty() && reason) {
        if (!denied.empty())
            *reason = "permission denied on " + denied + " (join the group " + group_of(denied.c_str()) + ")";
        else
            *reason = "no camera device";
    }
    return out;
}

std::unique_ptr<CamBackend> cam_open_v4l2(const char* path, std::string* reason)
{
    const int fd = v4l2_open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            *reason = std::string("permission denied on ") + path + " (join the group " + group_of(path) + ")";
        else
            *reason = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!captures(fd, nullptr)) {
        v4l2_close(fd);
        *reason = std::string(path) + " is not a camera";
        return nullptr;
    }
    // From here cam owns fd, so a failed start closes it through the destructor.
    auto cam = std::make_unique<V4l2>(fd, path);
    if (!cam->start({640, 480}, reason)) return nullptr;
    return cam;
}
