// The splash's status line: each new line is drawn on a band cleared of
// every part of the line before it.
#include "app/shell/splash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/shell_test_env.h"
#include "host/ui/ui_draw.h"

namespace {

struct Splash : ShellTest {
    void TearDown() override
    {
        av_UI_Dialog_SplashScreen_Close();
        ShellTest::TearDown();
    }
    // The splash's bottom rows, from the top of the highest letter the status
    // font can draw down to the bottom edge.
    static std::vector<uint32_t> status_rows()
    {
        UiWindow* w = ui_dialog_window(av_UI_Dialog_SplashScreen());
        GfxSurface* s = ui_window_surface(w);
        std::vector<uint32_t> out;
        for (int y = s->height - 24; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x) out.push_back(pixel(w, x, y));
        return out;
    }
};

// After lines with the tallest and deepest letters, the last line looks
// exactly as it does on a splash that showed nothing else.
TEST_F(Splash, EachStatusLineReplacesTheWholeLastOne)
{
    const std::string last = "Beginning periodic task";
    av_UI_Dialog_SplashScreen_Open();
    ASSERT_NE(av_UI_Dialog_SplashScreen(), nullptr);
    av_UI_Dialog_SplashScreen_DrawStatus(last.c_str());
    const std::vector<uint32_t> alone = status_rows();
    av_UI_Dialog_SplashScreen_Close();

    av_UI_Dialog_SplashScreen_Open();
    for (const char* earlier : {"Initializing video digitizer subsystem", "|||| llll dddd ffff (((( ]]]] HHHH $$$$ @@@@",
                                "Initializing file record/playback subsystem"})
        av_UI_Dialog_SplashScreen_DrawStatus(earlier);
    av_UI_Dialog_SplashScreen_DrawStatus(last.c_str());
    EXPECT_TRUE(status_rows() == alone) << "a part of an earlier line is left";
}

}  // namespace
