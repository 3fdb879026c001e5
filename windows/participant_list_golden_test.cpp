// The participant list on the offscreen desktop compared with a reviewed
// picture (windows/testdata) within a per-channel tolerance: three members
// with pictures, the first and third expanded and the second collapsed, at
// 160 x 153. Rewrite it with
//   DK_WRITE_GOLDEN=1 build/windows/dk_windows_tests --gtest_filter='ListGolden*'
// and review it before committing. Also: names a peer chooses (full
// length, control and high bytes) stay inside their name bars.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/ui_env/golden_compare.h"
#include "windows/participant_list_test_env.h"

namespace {

QImage image_of_list()
{
    auto* w = static_cast<QWidget*>(ui_window_widget(gOS_PL.window));
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class ListGolden : public ListTest {
protected:
    // Three members in the room "Lab": Al on top with a picture, hearing
    // him; Bea collapsed; Cy at the bottom with her chat turned off.
    std::vector<T_cP*> scene()
    {
        std::vector<T_cP*> p = join({"Cy Example", "Bea Example", "Al Example"});
        call_world_give_icon(p[2], 1);
        call_world_give_icon(p[0], 2);
        call_world_give_audio(p[2]);
        p[2]->meter_state = 2;
        script(p[2]).playing = true;
        script(p[2]).level = 170;
        p[0]->sw_chat = false;
        p[1]->pl_expanded = 0;
        av_OS_PL_Resize();
        av_OS_PL_DrawAll();
        return p;
    }
};

TEST_F(ListGolden, ListMatchesItsPicture)
{
    scene();
    const QImage got = image_of_list();
    ASSERT_EQ(got.size() / got.devicePixelRatio(), QSize(160, 153));
    golden_matches(got, DK_TESTDATA_DIR "/participant_list_160x153.png", "participant_list_160x153.png");
}

TEST_F(ListGolden, HostileNamesStayInTheirNameBars)
{
    std::vector<T_cP*> p = scene();
    const QImage before = image_of_list();
    std::vector<GfxRect> bars;
    for (T_cP* x : p) bars.push_back(x->os_pl->name_rect);
    struct Name {
        const char* what;
        uint8_t fill;
    };
    const Name names[] = {{"wide letters", 'W'}, {"control bytes", 0x07}, {"high bytes", 0xDB}, {"mixed", 0x81}};
    for (const Name& n : names) {
        SCOPED_TRACE(n.what);
        for (T_cP* x : p) memset(x->name, n.fill, sizeof x->name);   // no terminator either
        av_OS_PL_DrawAll();
        const QImage got = image_of_list();
        EXPECT_EQ(golden_changed_outside(before, got, bars), 0);
        EXPECT_NE(got, before);
    }
    for (T_cP* x : p) snprintf(x->name, sizeof x->name, "%s", "Restored");
}

}  // namespace
