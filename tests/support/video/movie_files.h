// Movies for the tests, made by the ffmpeg program from its lavfi sources in
// a temporary folder: a 16:9 picture (red sides, a green 4:3 centre with a
// blue top-left quarter) at 10 frames a second with a 1-kHz tone, a
// tone-only file, and a copy cut off midway. Tests skip, with the reason,
// when ffmpeg is missing.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace movie_files {

// Runs ffmpeg with these arguments (no shell); true when it succeeded.
inline bool ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool have_ffmpeg() { return ffmpeg({"-version"}); }

// The pattern: 320x180, sides red, the centre 240x180 green with its
// top-left 120x90 blue.
inline const char* kPattern =
    "color=c=red:s=320x180:r=10:d=%s,drawbox=x=40:y=0:w=240:h=180:color=0x00FF00:t=fill,"
    "drawbox=x=40:y=0:w=120:h=90:color=0x0000FF:t=fill";

struct Folder {
    std::filesystem::path dir;
    Folder()
    {
        dir = std::filesystem::temp_directory_path() / ("dk_movies_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    ~Folder() { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }

    // lavfi's sine is at 1/8 of full scale; volume 4 makes it half scale.
    // The pattern with a tone (1 kHz at half scale, mono at rate) for
    // seconds, lossless picture in a .mov with its index first (so a
    // cut-off copy still opens).
    std::string pattern_with_tone(const char* name, const char* seconds = "1", int rate = 16000)
    {
        char video[400];
        std::snprintf(video, sizeof video, kPattern, seconds);
        const std::string out = path(name);
        if (!ffmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                     "sine=frequency=1000:sample_rate=" + std::to_string(rate) + ":duration=" + seconds, "-af",
                     "volume=4", "-c:v", "png", "-pix_fmt", "rgb24", "-c:a", "pcm_s16le", "-movflags", "+faststart", out}))
            return "";
        return out;
    }
    std::string tone_only(const char* name, const char* seconds = "1")
    {
        const std::string out = path(name);
        if (!ffmpeg({"-f", "lavfi", "-i", std::string("sine=frequency=1000:sample_rate=16000:duration=") + seconds,
                     "-af", "volume=4", "-c:a", "pcm_s16le", out}))
            return "";
        return out;
    }
    // A 500-Hz tone on each of count channels (a WAV file).
    std::string tone_channels(const char* name, int count)
    {
        std::string inputs, split = "asplit=" + std::to_string(count);
        for (int c = 0; c < count; ++c) {
            split += "[a" + std::to_string(c) + "]";
            inputs += "[a" + std::to_string(c) + "]";
        }
        const std::string out = path(name);
        if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=8000:duration=0.2", "-filter_complex",
                     split + ";" + inputs + "amerge=inputs=" + std::to_string(count), "-c:a", "pcm_s16le", out}))
            return "";
        return out;
    }
    // Movies of one grey picture each, lossless, made in one run.
    struct Sized {
        const char* name;
        int width, height;
    };
    bool pictures_sized(const std::vector<Sized>& movies)
    {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=gray:s=16x16:r=10:d=0.1"};
        std::string graph = "[0]split=" + std::to_string(movies.size());
        for (size_t i = 0; i < movies.size(); ++i) graph += "[s" + std::to_string(i) + "]";
        for (size_t i = 0; i < movies.size(); ++i)
            graph += ";[s" + std::to_string(i) + "]scale=" + std::to_string(movies[i].width) + ":" +
                     std::to_string(movies[i].height) + "[o" + std::to_string(i) + "]";
        args.insert(args.end(), {"-filter_complex", graph});
        for (size_t i = 0; i < movies.size(); ++i)
            args.insert(args.end(), {"-map", "[o" + std::to_string(i) + "]", "-c:v", "png", "-pix_fmt", "rgb24",
                                     path(movies[i].name)});
        return ffmpeg(args);
    }
    // The first part of a file's bytes, as a download cut off midway.
    std::string cut_off(const std::string& from, const char* name, double part = 0.5)
    {
        std::FILE* in = std::fopen(from.c_str(), "rb");
        if (!in) return "";
        std::vector<char> bytes(static_cast<size_t>(std::filesystem::file_size(from)));
        const size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
        std::fclose(in);
        const std::string out = path(name);
        std::FILE* f = std::fopen(out.c_str(), "wb");
        std::fwrite(bytes.data(), 1, static_cast<size_t>(n * part), f);
        std::fclose(f);
        return out;
    }
};

}  // namespace movie_files
