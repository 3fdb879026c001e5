// The window's record and geometry: the column table for each display
// type and size, texts cut at their end or start, the stored place and
// size, and the model's callbacks before and after the window exists
// (help files, the text panel's line ends, centring, the panel's text).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "addressbook/window/ab_window_calls_ext.h"
#include "addressbook/window/ab_window_test_env.h"
#include "addressbook/window_calls.h"
#include "app/prefs_file.h"
#include "host/ui/ui_draw.h"
#include "platform/bytes.h"

namespace {

// Drives the address-book window through its own calls and checks the shared record gAB_OS, the
// text editors, the stored preferences and the drawn pixels. The first fixture leaves creation to
// its tests, because some need to store a record or call in before gAB_OS exists; the help fixture
// creates the window in its set-up. Layout reads the size and display type from gAB_OS, so a test
// sets those fields before asking for a new layout. Shutdown writes the window's place to the
// preferences and the next creation reads it back, which the place tests rely on.
class AbWindowLayout : public AbWindowTest {};

// The window made at a size, laid out for a display type.
void lay_out(int16_t width, int16_t height, uint8_t type)
{
    // av_OS_AB_Resize() takes its size from gAB_OS, not from the window, so the window and the two
    // fields must be given the same numbers before the call.
    ui_size_window(gAB_OS->window, width, height);
    gAB_OS->width = width;
    gAB_OS->height = height;
    gAB_OS->display_type = type;
    av_OS_AB_Resize();
}

// Example for 262 wide, type 1: the list is 262 - 31 = 231 wide, the name is 100 + (231 - 262) / 4
// = 100 - 7 = 93, and the second column starts at 31 + 93 + 3 = 127, leaving 238 - 127 = 111. At
// 600 wide, type 0, the name would be 120 + 76 = 196 and is held at its cap of 190.
TEST_F(AbWindowLayout, ColumnsFollowTheListWidthAndDisplayType)
{
    ASSERT_EQ(ui_com_ab_create_window(), 1);
    struct Case {
        int16_t width, height;
        uint8_t type;
        // A name of -1 marks a row whose widths depend on the measured date, so it is checked by
        // relations instead of fixed numbers.
        int16_t list_width, name, second;
    } cases[] = {
        // A narrow list: the name column takes from the base, truncated
        // toward 0, and gives way to a whole date (below).
        {262, 240, 0, 231, -1, -1},
        {600, 800, 0, 569, 190, 150},   // both caps
        {262, 240, 1, 231, 93, 111},    // the second column takes the rest, uncapped
        {600, 800, 1, 569, 120, 422},
        {262, 240, 2, 231, 143, 61},
        {600, 800, 2, 569, 226, 316},
        {1200, 800, 2, 1169, 250, 892},
    };
    for (const Case& c : cases) {
        lay_out(c.width, c.height, c.type);
        SCOPED_TRACE(std::to_string(c.width) + " type " + std::to_string(c.type));
        EXPECT_EQ(gAB_OS->list.right - gAB_OS->list.left, c.list_width);
        EXPECT_EQ(gAB_OS->col_x[0], gAB_OS->list.left + 1);
        EXPECT_EQ(gAB_OS->col_x[1], gAB_OS->list.left + 24);
        EXPECT_EQ(gAB_OS->col_x[2], gAB_OS->col_x[1] + gAB_OS->col_w[1] + 3);
        // Here the formula gives 113 + 118 = 231 pixels, but only 238 - 31 - 3 = 204 lie beside
        // the icons. The date column takes at least its 118 and the name gets the rest, at most
        // 86.
        if (c.name < 0) {
            // Both columns fill the list right of the icons; the date column
            // holds the widest date in the list's font.
            EXPECT_EQ(gAB_OS->col_x[2] + gAB_OS->col_w[2], gAB_OS->list.right);
            // 113 is the name's width by the formula alone (120 - 7), so anything below it shows
            // that the name gave way to the date.
            EXPECT_LT(gAB_OS->col_w[1], 113);
            for (const char* date : {"12:59 PM May 28 2026", "12:59 PM Nov 28 2026", "12:59 PM Sep 28 2026"}) {
                const auto* t = reinterpret_cast<const uint8_t*>(date);
                EXPECT_LE(ui_text_width_in(3, 10, 0, t, strlen(date)), gAB_OS->col_w[2]) << date;
            }
            continue;
        }
        EXPECT_EQ(gAB_OS->col_w[1], c.name);
        EXPECT_EQ(gAB_OS->col_w[2], c.second);
        // The second width is cut to what remains right of col_x[2], so the column may end at the
        // list's edge or before it, as under the 150 cap, but not past it.
        EXPECT_LE(gAB_OS->col_x[2] + gAB_OS->col_w[2], gAB_OS->list.right);
    }
    // The parts around the list at 262 x 240.
    lay_out(262, 240, 0);
    // The list runs from 62 to 240 - 89 = 151, and 89 / 16 gives 5: a partly shown row is not
    // counted.
    EXPECT_EQ(gAB_OS->visible, (151 - 62) / 16);
    const GfxRect in = gAB_OS->input_view, logo = gAB_OS->logo_rect;
    // These parts hang from the bottom and right edges: the input's top is 240 - 80 = 160 and its
    // right 262 - 8 = 254, while the logo's left is 262 - 64 = 198.
    EXPECT_EQ((std::vector<int>{in.top, in.left, in.bottom, in.right}), (std::vector<int>{160, 31, 175, 254}));
    EXPECT_EQ((std::vector<int>{logo.top, logo.left, logo.bottom, logo.right}), (std::vector<int>{193, 198, 223, 246}));
}

// The first byte holds the length and the characters follow without a terminator, so the string is
// built from the count.
std::string pstr(const unsigned char* t) { return std::string(reinterpret_cast<const char*>(t + 1), t[0]); }

TEST_F(AbWindowLayout, TextsAreCutAtTheirEndOrTheirStart)
{
    ASSERT_EQ(ui_com_ab_create_window(), 1);
    AbPort port;
    auto make = [](const std::string& s) {
        std::vector<unsigned char> t(256);
        // One length byte can count no further than 255, so a longer source is cut here before the
        // function under test sees it.
        t[0] = static_cast<unsigned char>(std::min<size_t>(s.size(), 255));
        std::copy(s.begin(), s.begin() + t[0], t.begin() + 1);
        return t;
    };
    // A 300-character title is held as 255 and cut to 253 before its last
    // kept character gives way to the dots; a width just past that text
    // keeps it there.
    std::vector<unsigned char> title = make(std::string(300, 'm'));
    const std::string kept = std::string(252, 'm') + "...";
    // The trailing cut goes on while the width is equal to or above the limit, so the limit must
    // be one pixel more than the text for the loop to stop at once.
    const int16_t just_past = static_cast<int16_t>(ui_text_width(reinterpret_cast<const uint8_t*>(kept.data()), kept.size()) + 1);
    av_OS_AB_Trunc_Trailing(title.data(), just_past);
    EXPECT_EQ(pstr(title.data()), kept);
    // A narrow width goes on cutting before the dots.
    std::vector<unsigned char> narrow = make(std::string(300, 'm'));
    av_OS_AB_Trunc_Trailing(narrow.data(), 60);
    // Strictly less, although a text exactly as wide as the limit is left alone: once the dots are
    // in, cutting goes on until the text is below the limit.
    EXPECT_LT(ui_string_width(narrow.data()), 60);
    EXPECT_EQ(pstr(narrow.data()).substr(narrow[0] - 3), "...");
    // A text that fits stays whole, however it is cut.
    std::vector<unsigned char> fits = make("Room");
    av_OS_AB_Trunc_Trailing(fits.data(), 200);
    av_OS_AB_Trunc_Leading(fits.data(), 200);
    EXPECT_EQ(pstr(fits.data()), "Room");
    // A place path is cut at its front: its end stays.
    std::vector<unsigned char> path = make("dir.example.net/Plaza/Rooms/Evening chat");
    // The dots first overwrite three characters, then the character after them is dropped until
    // the width is below 90.
    av_OS_AB_Trunc_Leading(path.data(), 90);
    const std::string cut = pstr(path.data());
    EXPECT_EQ(cut.substr(0, 3), "...");
    // The path has 40 characters, so what follows the dots must equal its last cut.size() - 3
    // characters; with 20 left in all, that is the text from position 23.
    EXPECT_EQ(std::string("dir.example.net/Plaza/Rooms/Evening chat").substr(40 - (cut.size() - 3)), cut.substr(3));
    EXPECT_LT(ui_string_width(path.data()), 90);
}

void store_absr(const std::vector<uint8_t>& rec)
{
    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    ASSERT_EQ(av_Preferences_SaveResource(rec.data(), rec.size(), 0x61627372, kPrefsResId, ""), 0);
}

// Builds the stored record with big-endian fields: version at 0, the visible flag at 4, then top,
// left, height and width at 6, 8, 10 and 12. Bytes 5, 14 and 15 stay zero, so a size of 14 drops
// no field and tests the length alone.
std::vector<uint8_t> absr(uint32_t version, int16_t top, int16_t left, int16_t height, int16_t width, size_t size = 16)
{
    std::vector<uint8_t> r(16, 0);
    be_put32(r.data(), version);
    r[4] = 1;
    be_put16(r.data() + 6, static_cast<uint16_t>(top));
    be_put16(r.data() + 8, static_cast<uint16_t>(left));
    be_put16(r.data() + 10, static_cast<uint16_t>(height));
    be_put16(r.data() + 12, static_cast<uint16_t>(width));
    r.resize(size);
    return r;
}

TEST_F(AbWindowLayout, AStoredPlaceIsUsedOnlyWhenWholeAndOfItsVersion)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> rec;
        // The record keeps height and width but the bounds are edges, so the whole record gives
        // bottom 120 + 400 = 520 and right 140 + 380 = 520. The other two rows expect the default
        // place.
        GfxRect want;
    } cases[] = {
        {"14 bytes", absr(0x00010001, 120, 140, 400, 380, 14), {300, 500, 600, 760}},
        {"other version", absr(0x00010002, 120, 140, 400, 380), {300, 500, 600, 760}},
        {"whole", absr(0x00010001, 120, 140, 400, 380), {120, 140, 520, 520}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stored anew on each pass, since the shutdown that ends a pass saves the window's own
        // place over it.
        store_absr(c.rec);
        ASSERT_EQ(ui_com_ab_create_window(), 1);
        const GfxRect b = ui_window_bounds(gAB_OS->window);
        EXPECT_EQ((std::vector<int>{b.top, b.left, b.bottom, b.right}),
                  (std::vector<int>{c.want.top, c.want.left, c.want.bottom, c.want.right}));
        av_OS_AB_Shutdown();
    }
}

TEST_F(AbWindowLayout, AMovedAndResizedWindowComesBackAfterShutdown)
{
    ASSERT_EQ(ui_com_ab_create_window(), 1);
    ui_com_ab_show();
    ui_move_window(gAB_OS->window, 160, 140);
    ui_size_window(gAB_OS->window, 420, 500);
    gAB_OS->width = 420;
    gAB_OS->height = 500;
    // The bounds are read back after the move and compared later, so the test doesn't depend on
    // how the move's coordinates map to the window's edges.
    const GfxRect before = ui_window_bounds(gAB_OS->window);
    av_OS_AB_Shutdown();
    std::vector<uint8_t> rec;
    ASSERT_TRUE(av_Preferences_CopyResource(&rec, 0x61627372, kPrefsResId));
    EXPECT_EQ(rec, absr(0x00010001, before.top, before.left, 500, 420)) << "visible flag 1: the window was shown";
    ASSERT_EQ(ui_com_ab_create_window(), 1);
    const GfxRect b = ui_window_bounds(gAB_OS->window);
    EXPECT_EQ((std::vector<int>{b.top, b.left, b.bottom, b.right}),
              (std::vector<int>{before.top, before.left, before.top + 500, before.left + 420}));
    // The list spans from 7 to the width less 24, hence the 31. This shows that creation laid the
    // parts out for the restored size, not only that the window has it.
    EXPECT_EQ(gAB_OS->list.right - gAB_OS->list.left, 420 - 31);
}

TEST_F(AbWindowLayout, AGrowLaysOutForTheNewSizeAndNoSmallerThanTheLeast)
{
    ASSERT_EQ(ui_com_ab_create_window(), 1);
    ui_com_ab_show();
    auto* widget = static_cast<QWidget*>(ui_window_widget(gAB_OS->window));
    struct Case {
        int wm_width, wm_height;   // what the window manager gave
        // The middle row asks for less than the least size in both directions and must come out as
        // 262 x 240; the last row sits exactly on that limit.
        int16_t width, height;
    } cases[] = {{400, 500, 400, 500}, {200, 100, 262, 240}, {262, 240, 262, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wm_width) + "x" + std::to_string(c.wm_height));
        widget->resize(c.wm_width, c.wm_height);
        // The event is empty, so the new size can only come from the window itself.
        av_OS_AB_HandleClickGrow(T_UiEvent{});
        EXPECT_EQ(gAB_OS->width, c.width);
        EXPECT_EQ(gAB_OS->height, c.height);
        EXPECT_EQ(ui_window_surface(gAB_OS->window)->width, c.width);
        EXPECT_EQ(gAB_OS->list.right - gAB_OS->list.left, c.width - 31);
        EXPECT_EQ(gAB_OS->list.bottom, c.height - 89);
    }
}

TEST_F(AbWindowLayout, CallbacksBeforeTheWindowExistsDoNothing)
{
    ASSERT_EQ(gAB_OS, nullptr);
    char text[8] = "x";
    uint8_t picture[600] = {};
    struct Call {
        const char* what;
        // The lambdas capture nothing, which lets them convert to plain function pointers; the
        // buffer is therefore passed in as an argument.
        void (*run)(uint8_t* picture);
    } calls[] = {
        {"show", [](uint8_t*) { ui_com_ab_show(); }},
        {"close", [](uint8_t*) { ui_com_ab_close(); }},
        {"button", [](uint8_t*) { ui_com_ab_set_button(6, 2, "Calls"); }},
        {"up", [](uint8_t*) { ui_com_ab_set_up(1, "People"); }},
        {"clear", [](uint8_t*) { ui_com_ab_clear(); }},
        {"init entries", [](uint8_t*) { ui_com_ab_init_entries(50, 1); }},
        {"insert", [](uint8_t* p) { ui_com_ab_insert(reinterpret_cast<T_TreeNd*>(p), p); }},
        {"end of list", [](uint8_t*) { ui_com_ab_insert(nullptr, nullptr); }},
        {"update row", [](uint8_t* p) { ui_com_ab_update_idx(0, p); }},
        {"set top", [](uint8_t*) { ui_com_ab_set_top_idx(4); }},
        {"centre", [](uint8_t*) { ui_com_ab_center_idx(40); }},
        {"input", [](uint8_t*) { ui_com_ab_set_input("ann"); }},
        {"text", [](uint8_t*) { ui_com_ab_display_text("hello", 1); }},
        {"help file", [](uint8_t*) { ui_com_ab_display_file("address_help.txt"); }},
        {"status title", [](uint8_t*) { ui_com_status_set_button_title(7, "Messages"); }},
        {"status state", [](uint8_t*) { ui_com_status_set_button_state(8, 1); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        c.run(picture);
        // Checked after each call, so that a callback that creates the record is named by its own
        // trace.
        EXPECT_EQ(gAB_OS, nullptr);
    }
    // With no window the top row is -1, which can't be mistaken for a real row, and the text call
    // returns 0 and leaves the caller's buffer as it was.
    EXPECT_EQ(ui_com_ab_get_top_idx(), -1);
    EXPECT_EQ(ui_com_ab_get_text(text, sizeof text), 0);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(g_shell.windows_opened, 0);
}

class AbWindowHelp : public AbWindowTest {
protected:
    void SetUp() override
    {
        // The base set-up must come first, as the folder below is made under root.
        AbWindowTest::SetUp();
        mkdir((root.data() + "/HelpFiles").c_str(), 0700);
        ASSERT_EQ(ui_com_ab_create_window(), 1);
    }
    void write_help(const std::string& name, const std::string& bytes)
    {
        ab_write_file(root.data() + "/HelpFiles/" + name, bytes);
    }
    static std::string panel()
    {
        // The text is taken by its stored length, not up to a terminator.
        if (gAB_OS->text_length == 0) return "";
        return std::string(gAB_OS->text, static_cast<size_t>(gAB_OS->text_length));
    }
};

TEST_F(AbWindowHelp, HelpFilesShowTheirFirst4096BytesReadOnly)
{
    std::string big;
    // The lines end in a carriage return, the form the panel keeps, so the shown text can be
    // compared byte for byte with the file's start.
    for (int i = 0; big.size() < 10000; ++i) big += "line " + std::to_string(i) + "\r";
    big.resize(10000);
    write_help("address_help.txt", big);
    ui_com_ab_display_file("address_help.txt");
    EXPECT_EQ(gAB_OS->text_length, 4096);
    EXPECT_EQ(panel(), big.substr(0, 4096));
    EXPECT_EQ(gAB_OS->editable, 0);
    EXPECT_EQ(ui_te_length(gAB_OS->panel), 4096);

    // No clear comes between the files: each new one must replace the text before it.
    for (const char* name : {"places_help.txt", "home_help.txt"}) {
        write_help(name, std::string("help of ") + name);
        ui_com_ab_display_file(name);
        EXPECT_EQ(panel(), std::string("help of ") + name);
    }
}

TEST_F(AbWindowHelp, NamesThatCouldLeaveTheHelpFolderShowNothing)
{
    mkdir((root.data() + "/HelpFiles/sub").c_str(), 0700);
    write_help("sub/inner.txt", "inner");
    write_help(".hidden", "hidden");
    ab_write_file(root.data() + "/secret.txt", "secret");
    // The files planted above give several of these names a real target, so following one would
    // show its text. A colon is tried as a separator beside the slash, and the last name is well
    // formed but has no file.
    for (const char* name : {"sub:inner.txt", "::secret.txt", "sub/inner.txt", "../secret.txt", "..", ".hidden", "",
                             "missing.txt"}) {
        SCOPED_TRACE(name);
        // Clearing first keeps text shown by one name from failing the names after it.
        ui_com_ab_clear();
        ui_com_ab_display_file(name);
        EXPECT_EQ(gAB_OS->text_length, 0);
    }
}

TEST_F(AbWindowHelp, EachLineEndGivesOneLine)
{
    ui_com_ab_display_text("one\rtwo\nthree\r\nfour", 0);
    // A line feed becomes a carriage return and the pair becomes a single one, so three line ends
    // give four lines.
    EXPECT_EQ(panel(), "one\rtwo\rthree\rfour");
    EXPECT_EQ(ui_te_n_lines(gAB_OS->panel), 4);
    // Text past the 4096th character is not shown.
    std::string longer(5000, 'a');
    ui_com_ab_display_text(longer.c_str(), 1);
    EXPECT_EQ(gAB_OS->text_length, 4096);
    EXPECT_EQ(gAB_OS->active, gAB_OS->panel) << "an editable text takes the keys";
    ui_com_ab_clear();
    EXPECT_EQ(gAB_OS->active, gAB_OS->input);
}

TEST_F(AbWindowHelp, GetTextAndCentring)
{
    char buffer[16] = "xx";
    EXPECT_EQ(ui_com_ab_get_text(buffer, sizeof buffer), 0) << "no text shown";
    ui_com_ab_display_text("a place text", 1);
    // A buffer of one byte has room for the terminator only: the call still reports a text and
    // gives an empty string. With 8 bytes, seven characters and the terminator fit.
    EXPECT_EQ(ui_com_ab_get_text(buffer, 1), 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(ui_com_ab_get_text(buffer, 8), 1);
    EXPECT_STREQ(buffer, "a place");

    gAB_OS->visible = 20;
    gAB_OS->count = 100;
    struct Case {
        // A row already in view leaves the top alone: from top 30, rows 30 to 49 show, so 35
        // changes nothing. Otherwise the top becomes the row less half the page, 60 - 10 = 50, and
        // not below 0, as for row 2. Rows 19 and 20 lie on either side of the page's edge.
        int32_t top, row, want;
    } cases[] = {{30, 2, 0}, {30, 35, 30}, {0, 60, 50}, {0, 19, 0}, {0, 20, 10}};
    for (const Case& c : cases) {
        gAB_OS->top = c.top;
        ui_com_ab_center_idx(c.row);
        EXPECT_EQ(gAB_OS->top, c.want) << c.top << " " << c.row;
    }
    ui_com_ab_set_top_idx(-4);
    EXPECT_EQ(ui_com_ab_get_top_idx(), 0);
}

TEST_F(AbWindowHelp, TheEntryArrayGrowsToTheLargestPageAndNeverShrinks)
{
    EXPECT_EQ(gAB_OS->capacity, 32);
    struct Case {
        // Growth is to the exact count, without spare room: 51 after 50 gives 51. A smaller page
        // of 20 keeps the 50 slots.
        int32_t count, capacity;
    } cases[] = {{10, 32}, {50, 50}, {20, 50}, {50, 50}, {51, 51}};
    for (const Case& c : cases) {
        ui_com_ab_init_entries(c.count, 0);
        EXPECT_EQ(gAB_OS->capacity, c.capacity) << c.count;
        // The picture strip must grow together with the entries, or the rows past its old height
        // would have no slot.
        EXPECT_EQ(gAB_OS->strip.height, c.capacity * kAbIconH) << "one picture slot a row";
    }
}

}  // namespace

namespace {

// An online contact's mark lies left of where its name starts (the name
// column's x + 12), and its name's first letter is whole.
TEST_F(AbWindowLayout, TheOnlineMarkLeavesTheNameWhole)
{
    open_book();
    T_Uc* ann = add_uc("ann.1234", 40);
    ann->online = 1;
    com_ab_load_page(people());
    av_OS_AB_DrawWindow();
    const int32_t row = row_of(com_ab_uc_node(kAtPeople, ann));
    ASSERT_GE(row, 0);
    const GfxSurface* s = ui_window_surface(gAB_OS->window);
    const int name_x = gAB_OS->col_x[1] + 12;
    int mark_right = -1;
    // Scans a band of 16 pixels around the row, from the list's left edge to 10 pixels past the
    // name's start, so a mark that reaches into the name is also found.
    for (int v = row_v(row) - 8; v < row_v(row) + 8; ++v)
        for (int h = gAB_OS->list.left; h < name_x + 10; ++h) {
            // The mask drops the top byte, leaving only the colour to compare with the mark's two
            // greens.
            const uint32_t p = gfx_get_pixel(s, h, v) & 0xFFFFFF;
            if (p == 0x22CC22 || p == 0x006600) mark_right = std::max(mark_right, h);
        }
    // Without this check a missing mark would leave -1, and the comparison below would pass.
    ASSERT_GE(mark_right, 0) << "no online mark drawn";
    EXPECT_LT(mark_right, name_x);
}

}  // namespace

namespace {

// The five icon buttons have names (tooltips, and push buttons for
// assistive tools) where they lie, also after a resize.
TEST_F(AbWindowLayout, IconButtonsHaveNamesWhereTheyLie)
{
    ASSERT_EQ(ui_com_ab_create_window(), 1);
    // Four of the buttons are placed from the bottom edge, so the second height moves them: Help's
    // top goes from 240 - 80 = 160 to 420, while the up button stays at 37.
    for (int16_t height : {240, 500}) {
        lay_out(262, height, 0);
        auto* qw = static_cast<QWidget*>(ui_window_widget(gAB_OS->window));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(qw);
        ASSERT_NE(a, nullptr);
        std::vector<std::string> names;
        for (int i = 0; i < a->childCount(); ++i) {
            QAccessibleInterface* c = a->child(i);
            // A named area has no QObject of its own, so this passes over children that are real
            // widgets.
            if (c == nullptr || c->role() != QAccessible::Button || c->object() != nullptr) continue;
            names.push_back(c->text(QAccessible::Name).toStdString());
            // The nth name is paired with the nth button rectangle, so the areas must be listed in
            // the order of the button indexes.
            const GfxRect& r = gAB_OS->button_rect[names.size() - 1];
            // Accessible rectangles are in screen coordinates and are mapped back to the window's
            // before the comparison.
            EXPECT_EQ(qw->mapFromGlobal(c->rect().topLeft()), QPoint(r.left, r.top)) << names.back();
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Up one level", "Help", "How incoming calls are answered",
                                                    "How incoming messages are handled", "Whether you show as online"}));
    }
}

}  // namespace
