// The SDL2 backend through SDL's file-backed "disk" driver: an output
// stream's rendered samples reach the driver's file as 16-bit big-endian,
// and capture delivers the driver's input file. The backend is chosen once
// per process, so the test runs itself again in a child with the driver's
// environment and without DORNAK_SOUND_DIR.
#include "host/snd.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

extern char** environ;

namespace {

struct Counter {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    std::vector<uint8_t> got;  // capture: everything delivered
    int16_t next = 0;          // output: the ramp's next sample
    void wait_for(int n)
    {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return calls >= n; });
    }
};

void render(void* ref, uint8_t* out, int32_t bytes)
{
    auto* c = static_cast<Counter*>(ref);
    std::lock_guard<std::mutex> lk(c->mu);
    for (int32_t i = 0; i + 1 < bytes; i += 2, ++c->next) {
        out[i] = uint8_t(uint16_t(c->next) >> 8);
        out[i + 1] = uint8_t(c->next);
    }
    ++c->calls;
    c->cv.notify_all();
}

void capture(void* ref, const SndBuf* bufs, int32_t count)
{
    auto* c = static_cast<Counter*>(ref);
    std::lock_guard<std::mutex> lk(c->mu);
    if (count >= 1) c->got.insert(c->got.end(), bufs[0].data, bufs[0].data + bufs[0].bytes);
    ++c->calls;
    c->cv.notify_all();
}

TEST(SndSdl, DiskDriverPlaysAndCaptures)
{
    const char* child_dir = std::getenv("DK_SND_SDL_CHILD");
    if (!child_dir) {
        const std::string dir = std::filesystem::temp_directory_path() / ("dk_snd_sdl_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // The input file: 48-kHz stereo float, left i / 65536, right -i / 65536.
        std::vector<float> in;
        for (int i = 0; i < 48000; ++i) in.push_back(float(i) / 65536), in.push_back(-float(i) / 65536);
        FILE* f = std::fopen((dir + "/in.raw").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(in.data(), 4, in.size(), f);
        std::fclose(f);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DORNAK_SOUND_DIR=", 17) != 0) env.push_back(*e);
        env.push_back("DK_SND_SDL_CHILD=" + dir);
        env.push_back("SDL_AUDIODRIVER=disk");
        env.push_back("SDL_DISKAUDIOFILE=" + dir + "/out.raw");
        env.push_back("SDL_DISKAUDIOFILEIN=" + dir + "/in.raw");
        env.push_back("SDL_DISKAUDIODELAY=1");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = std::filesystem::read_symlink("/proc/self/exe"), filter = "--gtest_filter=SndSdl.*";
        char* argv[] = {exe.data(), filter.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::filesystem::remove_all(dir);
        return;
    }
    const std::string dir = child_dir;
    Counter out;
    SndOut* o = snd_out_open(8000, 1, render, &out);
    ASSERT_NE(o, nullptr) << "no SDL disk driver";
    snd_out_start(o);
    out.wait_for(4);
    snd_out_stop(o);
    const int calls = out.calls;
    snd_out_close(o);
    EXPECT_EQ(out.calls, calls) << "no render call after the stop";

    // What the driver wrote is the ramp, 16-bit big-endian, from 0 on. A
    // device still paused between its opening and its start plays whole
    // buffers (512 samples) of silence first; a slow start-up makes some.
    FILE* f = std::fopen((dir + "/out.raw").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> d(65536);
    d.resize(std::fread(d.data(), 1, d.size(), f));
    std::fclose(f);
    size_t at = 0;
    while (at + 3 < d.size() && !(d[at + 2] == 0 && d[at + 3] == 1)) {
        ASSERT_EQ(d[at] | d[at + 1], 0) << "not silence before the ramp at " << at;
        at += 2;
    }
    EXPECT_EQ(at % 1024, 0u) << "silence is not whole buffers";
    ASSERT_GE(d.size(), at + 1024);
    for (size_t i = 0; i + 1 < 1024; i += 2) ASSERT_EQ(d[at + i] << 8 | d[at + i + 1], int(i / 2)) << at + i;

    int32_t dev = 0;
    ASSERT_EQ(snd_input_default(&dev), 0);
    SndFormat fmt{};
    ASSERT_EQ(snd_input_format(dev, &fmt), 1);
    EXPECT_EQ(fmt.sample, kSndFloat32);
    EXPECT_FALSE(fmt.planar);
    Counter in;
    ASSERT_EQ(snd_input_open(dev, capture, nullptr, &in), 1);
    snd_input_start(dev);
    in.wait_for(3);
    snd_input_close(dev);
    ASSERT_EQ(fmt.rate, 48000);
    ASSERT_EQ(fmt.channels, 2);
    ASSERT_GE(in.got.size(), 64u);
    float v[4];
    std::memcpy(v, in.got.data() + 8, sizeof v);  // frames 1 and 2
    EXPECT_EQ(v[0], 1.0f / 65536);
    EXPECT_EQ(v[1], -1.0f / 65536);
    EXPECT_EQ(v[2], 2.0f / 65536);
}

}  // namespace
