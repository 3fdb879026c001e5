// Checks of written movies by the ffprobe and ffmpeg programs, run as
// child processes with fixed argument lists (no shell): stream facts as
// key=value lines, the decoder's complaints, and a decoded picture as RGB.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace movie_probe {

struct Run {
    bool ok = false;      // started and exited with 0
    std::string out;      // standard output
    std::string err;      // standard error
};

inline void drain(int fd, std::string* into)
{
    char b[65536];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0) into->append(b, size_t(n));
}

// Runs program with args; stdout and stderr captured. Stderr goes to a
// temporary file so that neither pipe can fill while the other is read.
inline Run run(std::vector<std::string> args)
{
    Run r;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return r;
    char err_name[] = "/tmp/dk_probe_errXXXXXX";
    int err_fd = mkstemp(err_name);
    if (err_fd < 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    unlink(err_name);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (spawned == 0) drain(out[0], &r.out);
    close(out[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid) r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    lseek(err_fd, 0, SEEK_SET);
    drain(err_fd, &r.err);
    close(err_fd);
    return r;
}

inline bool have_tools() { return run({"ffprobe", "-version"}).ok && run({"ffmpeg", "-version"}).ok; }

// One stream's facts from ffprobe -show_streams (key=value), with the
// display matrix's translation when the track has one.
struct Stream {
    std::map<std::string, std::string> f;
    int tx = 0, ty = 0;   // pixels
    std::string get(const std::string& k) const
    {
        auto it = f.find(k);
        return it == f.end() ? std::string() : it->second;
    }
    double num(const std::string& k) const { return std::atof(get(k).c_str()); }
};

// Streams in file order; empty when ffprobe fails.
inline std::vector<Stream> streams(const std::string& path)
{
    Run r = run({"ffprobe", "-v", "error", "-show_streams", "-of", "default=nw=0", path});
    std::vector<Stream> s;
    if (!r.ok) return s;
    std::istringstream in(r.out);
    std::string line;
    bool matrix = false;
    int matrix_row = 0;
    while (std::getline(in, line)) {
        if (line == "[STREAM]") {
            s.emplace_back();
            continue;
        }
        if (s.empty()) continue;
        if (line.rfind("displaymatrix=", 0) == 0) {
            matrix = true;
            matrix_row = 0;
            continue;
        }
        if (matrix) {
            // Rows "0000000n: a b c"; the third row holds the translation
            // in 16.16 pixels.
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon != 8) {
                matrix = false;
            } else {
                if (matrix_row == 2) {
                    std::istringstream row(line.substr(colon + 1));
                    long long a = 0, b = 0;
                    row >> a >> b;
                    s.back().tx = int(a >> 16);
                    s.back().ty = int(b >> 16);
                }
                if (++matrix_row == 3) matrix = false;
                continue;
            }
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos) s.back().f[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return s;
}

// The container's duration in seconds (ffprobe -show_format), -1 on failure.
inline double duration(const std::string& path)
{
    Run r = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    return r.ok ? std::atof(r.out.c_str()) : -1;
}

// What `ffmpeg -v error -i path -f null -` prints (empty for a clean file).
inline std::string decode_errors(const std::string& path)
{
    Run r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    if (!r.ok) return "ffmpeg failed: " + r.err;
    return r.out + r.err;
}

// The picture of a stream shown at seconds, as RGB24 rows; empty on failure.
inline std::vector<uint8_t> frame_rgb(const std::string& path, int stream, double seconds)
{
    Run r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ss", std::to_string(seconds), "-map",
                 "0:" + std::to_string(stream), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!r.ok) return {};
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// A sound stream decoded to 16-bit native mono-or-stereo PCM at its rate.
inline std::vector<int16_t> sound_pcm(const std::string& path, int stream)
{
    Run r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:" + std::to_string(stream), "-f",
                 "s16le", "-acodec", "pcm_s16le", "-"});
    std::vector<int16_t> pcm(r.out.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(uint16_t(uint8_t(r.out[2 * i]) | uint8_t(r.out[2 * i + 1]) << 8));
    return pcm;
}

// Each track's edit list as (duration, media time) pairs, read from the
// file's own boxes (ffmpeg's reader keeps only a leading empty edit, so
// gaps inside a track are checked here). Empty when the file has no movie.
struct Edit {
    int64_t duration, media_time;
    bool operator==(const Edit& o) const { return duration == o.duration && media_time == o.media_time; }
};
inline std::vector<std::vector<Edit>> edit_lists(const std::string& path)
{
    std::vector<std::vector<Edit>> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<uint8_t> d;
    uint8_t b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) d.insert(d.end(), b, b + n);
    fclose(f);
    auto u32 = [&](size_t at) -> uint64_t {
        return at + 4 <= d.size() ? uint64_t(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3] : 0;
    };
    // Walks boxes in [from, to); descends into the containers on the way to elst.
    auto walk = [&](auto&& self, size_t from, size_t to) -> void {
        while (from + 8 <= to) {
            uint64_t size = u32(from), head = 8;
            if (size == 1) {
                size = u32(from + 8) << 32 | u32(from + 12);
                head = 16;
            }
            if (size < head || from + size > to) return;
            const std::string type(d.begin() + ptrdiff_t(from + 4), d.begin() + ptrdiff_t(from + 8));
            if (type == "trak") out.emplace_back();
            if (type == "moov" || type == "trak" || type == "edts") {
                self(self, from + head, from + size);
            } else if (type == "elst" && !out.empty()) {
                const uint64_t count = u32(from + 12);
                for (uint64_t i = 0; i < count && from + 28 + 12 * i <= from + size; ++i)
                    out.back().push_back({int64_t(u32(from + 16 + 12 * i)),
                                          int64_t(int32_t(uint32_t(u32(from + 20 + 12 * i))))});
            }
            from += size;
        }
    };
    walk(walk, 0, d.size());
    return out;
}

// A smooth scene (bytes 0, R, G, B) drawn at any size, moving with n: the
// same scene at two sizes differs only by sampling.
inline std::vector<uint8_t> scene(int w, int h, int n)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = 0;
            p[1] = uint8_t(u * 255);
            p[2] = uint8_t(v * 255);
            p[3] = uint8_t(128 + 100 * std::sin(2 * M_PI * (u + v + n * 0.1)));
        }
    return px;
}

// frames of a tone at hz and amplitude, 16-bit big-endian interleaved,
// starting at sample `from`.
inline std::vector<uint8_t> tone(int rate, int channels, int frames, double hz, int64_t from, double amplitude)
{
    std::vector<uint8_t> pcm;
    pcm.reserve(size_t(frames) * size_t(channels) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(amplitude * std::sin(2 * M_PI * hz * double(from + i) / rate));
        for (int c = 0; c < channels; ++c) pcm.insert(pcm.end(), {uint8_t(uint16_t(v) >> 8), uint8_t(v)});
    }
    return pcm;
}

// RGB24 of a 32-bit (bytes 0, R, G, B) picture.
inline std::vector<uint8_t> rgb_of(const std::vector<uint8_t>& xrgb)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(xrgb.size() / 4 * 3);
    for (size_t i = 0; i + 3 < xrgb.size(); i += 4) rgb.insert(rgb.end(), {xrgb[i + 1], xrgb[i + 2], xrgb[i + 3]});
    return rgb;
}

// PSNR in dB of two RGB24 pictures of equal size (99 when equal).
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

}  // namespace movie_probe
