/*
 * Checks which calls start a sound and where the WAV files end up. A fake clock moves time by hand
 * and the shell's recording fake supplies the mute setting, while the host's start counter and
 * last file name tell what was played. Each test opens and shuts down the sound channel itself.
 */
#include "app/ui_sounds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "host/clock.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_sound.h"
#include "tests/support/app/shell_fake.h"

TEST(UiSounds, StartsWithinNineTicksAreDroppedAndEachStartWritesAWav)
{
    char dir[] = "/tmp/dk_sounds_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("DORNAK_SOUND_DIR", dir, 1);
    shell_fake_reset();
    host_clock_fake_on(1000);
    av_UI_Sound_Initialize();
    uint32_t s0 = ui_sound_starts();
    av_UI_Sound_Play(5);
    EXPECT_EQ(ui_sound_starts(), s0 + 1);
    std::string f = ui_sound_last_file();
    FILE* fp = std::fopen(f.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    char hdr[12];
    ASSERT_EQ(std::fread(hdr, 1, 12, fp), 12u);
    std::fclose(fp);
    EXPECT_EQ(std::string(hdr, 4), "RIFF");
    EXPECT_EQ(std::string(hdr + 8, 4), "WAVE");
    // 84 ms is just past 5 ticks, and the 83 ms below make 167 ms, just past 10. The dropped call
    // does not restart the wait, which counts from the last sound started.
    host_clock_fake_advance(5 * 1000 / 60 + 1);   // 5 ticks later: dropped
    av_UI_Sound_Play(7);
    EXPECT_EQ(ui_sound_starts(), s0 + 1);
    host_clock_fake_advance(5 * 1000 / 60);       // 10 ticks after the first
    av_UI_Sound_Play(7);
    EXPECT_EQ(ui_sound_starts(), s0 + 2);
    // Out-of-range indexes and the mute preference play nothing.
    host_clock_fake_advance(1000);
    // A second has passed, so the 9-tick rule cannot be what keeps these silent.
    av_UI_Sound_Play(8);
    av_UI_Sound_Play(23);
    av_UI_Sound_Play(-1);
    g_shell.mute_sounds = true;
    av_UI_Sound_Play(0);
    EXPECT_EQ(ui_sound_starts(), s0 + 2);
    g_shell.mute_sounds = false;
    av_UI_Sound_Shutdown();
    av_UI_Sound_Play(0);   // no channel
    EXPECT_EQ(ui_sound_starts(), s0 + 2);
    host_clock_fake_off();
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(UiSounds, WithoutASoundFolderTheWavsGoToAPrivateFolderRemovedOnShutdown)
{
    char tmp[] = "/tmp/dk_sounds_tmp_XXXXXX";
    ASSERT_NE(mkdtemp(tmp), nullptr);
    unsetenv("DORNAK_SOUND_DIR");
    setenv("TMPDIR", tmp, 1);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);   // no device: the WAV path
    shell_fake_reset();
    host_clock_fake_on(1000);
    av_UI_Sound_Initialize();
    av_UI_Sound_Play(5);
    std::string f = ui_sound_last_file();
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    ASSERT_EQ(f.rfind(std::string(tmp) + "/dornak-sounds-", 0), 0u) << f;
    FILE* fp = std::fopen(f.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    // Shutdown must delete the WAV as well: rmdir below fails on a folder that is not empty.
    av_UI_Sound_Shutdown();
    host_clock_fake_off();
    unsetenv("TMPDIR");
    unsetenv("SDL_AUDIODRIVER");
    // The channel removed its folder; only the empty test folder is left.
    EXPECT_EQ(rmdir(tmp), 0);
}
