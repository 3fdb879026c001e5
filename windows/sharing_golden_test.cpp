// The sharing window on the offscreen desktop compared with reviewed
// picture (windows/testdata) within a per-channel tolerance: a history
// entry, receive off, send latched, a status line and a peer's picture
// larger than the content area, scrolled.
// DK_WRITE_GOLDEN=1 rewrites the pictures (review them before committing).
#include <QImage>
#include <QWidget>

#include "host/ui/ui_scroll_bar.h"
#include "host/ui/ui_window.h"
#include "session/screen_calls.h"
#include "tests/support/ui_env/golden_compare.h"
#include "windows/sharing_test_env.h"

namespace {

QImage window_image()
{
    QWidget* w = static_cast<QWidget*>(ui_window_widget(gBR_OS->window));
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(SharingTest, LooksAsReviewed)
{
    ASSERT_EQ(ui_browser_open(), 1);

    av_OS_BR_Menu_Insert("https://example.org/agenda", "https://example.org/agenda", 1);
    gBR_OS->mode[kBrReceive] = kBrModeOff;
    gBR_OS->mode[kBrSend] = kBrModeLatched;
    ui_browser_set_status_bar("Receiving screen from bob");
    uint8_t* base;
    int32_t row;
    ASSERT_TRUE(av_OS_BR_GetBits(400, 300, &base, &row));
    for (int v = 0; v < 300; ++v)
        for (int h = 0; h < 400; ++h) {
            // Big-endian, as the decoders write the lent bitmap.
            const uint16_t px = uint16_t((h / 10 & 31) << 10 | (v / 10 & 31) << 5 | ((h + v) / 25 & 31));
            base[size_t(v) * size_t(row) + size_t(h) * 2] = uint8_t(px >> 8);
            base[size_t(v) * size_t(row) + size_t(h) * 2 + 1] = uint8_t(px);
        }
    av_OS_BR_Scroll(true, kUiSbDownArrow);
    av_OS_BR_HandleUpdateEvent();
    golden_matches(window_image(), DK_TESTDATA_DIR "/sharing_picture_325x325.png", "sharing_picture_325x325.png");
}

}  // namespace
