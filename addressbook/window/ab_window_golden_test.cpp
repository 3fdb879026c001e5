// The window on the offscreen desktop compared with reviewed pictures
// (addressbook/window/testdata) within a per-channel tolerance, at the
// smallest size and at 600 x 800: a People page with folders, contacts
// with and without pictures, online marks and an unread row; a contact's
// controls (list buttons); an archive page; a text panel; the logged-off
// look; a Places room with its members' pictures.
// DK_WRITE_GOLDEN=1 rewrites the pictures (review them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "addressbook/uicon_db.h"
#include "addressbook/window/ab_window_test_env.h"
#include "addressbook/window_calls.h"
#include "platform/bytes.h"
#include "tests/support/addressbook/places_world.h"
#include "tests/support/addressbook_window/ab_window_world.h"
#include "tests/support/ui_env/golden_compare.h"

namespace {

struct Size {
    int16_t width, height;
    const char* tag;
};
constexpr Size kSizes[] = {{262, 240, "262x240"}, {600, 800, "600x800"}};

void resize_to(const Size& s)
{
    ui_size_window(gAB_OS->window, s.width, s.height);
    gAB_OS->width = s.width;
    gAB_OS->height = s.height;
    av_OS_AB_Resize();
    av_OS_AB_DrawWindow();
}

void matches(const std::string& scene, const Size& s)
{
    const std::string name = scene + "_" + s.tag + ".png";
    // The larger size has no picture of its own at pixel ratio 2.
    golden_matches(ab_window_image(), std::string(DK_TESTDATA_DIR "/") + name, name.c_str(), &s == &kSizes[0]);
}

void give_picture(uint32_t domain, uint32_t account, int seed)
{
    T_Uicon* icon = uicon_db_create(domain, account, 0);
    ASSERT_NE(icon, nullptr);
    ab_world_paint(uicon_get_bits(icon), seed);
    uicon_return_bits(icon, true);
    uicon_db_return(icon);
}

class AbWindowGolden : public AbWindowTest {
protected:
    void SetUp() override
    {
        AbWindowTest::SetUp();
        open_book();
    }
};

TEST_F(AbWindowGolden, PeopleControlsArchiveTextAndLoggedOff)
{
    T_Uc* ann = add_uc("ann.1234", 40);
    T_Uc* bob = add_uc("bob.5555", 41);
    add_uc("carol", 42);
    add_uc("dave.7777", 43);
    give_picture(kAbOwnDomainId, 40, 1);
    give_picture(kAbOwnDomainId, 43, 2);
    ann->online = 1;
    bob->online = 1;
    type("Work/\r");
    com_ab_insert_blocked(contact("zed", 44));
    // ann has an unread message; the log holds it for her archive.
    T_Cmh cmh{};
    cmh.kind = kCmh_Text;
    cmh.server_time = com_local_time();
    ann->last_contact = com_local_time();
    ASSERT_NE(com_ab_log_message(ann, &cmh, "hello", 1), 0u);
    for (const Size& s : kSizes) {
        SCOPED_TRACE(s.tag);
        com_ab_load_page(people());
        resize_to(s);
        matches("people", s);
        com_ab_click_entry(com_ab_uc_node(kAtPeople, ann), 0, 0, 0);
        ASSERT_EQ(g_ab.shown[kAtPeople], g_ab_ctrl_root);
        av_OS_AB_DrawWindow();
        matches("controls", s);
        com_ab_go_up();
        com_ab_click_entry(com_ab_uc_node(kAtPeople, ann), 0, 0, 2);
        ASSERT_EQ(g_ab.tab, kAtCalls);
        av_OS_AB_DrawWindow();
        matches("archive", s);
        com_ab_set_ppc(kAtPeople, 0);
        ui_com_ab_display_text("Type an address and press Return to call.\r\rA name ending in / makes a folder; "
                               "drag entries onto a folder to file them.\r\rThis text is long enough to wrap in the "
                               "narrow window and to show the scroll bar working on it.", 0);
        av_OS_AB_DrawWindow();
        matches("text", s);
    }
    com_ab_logoff();
    for (const Size& s : kSizes) {
        resize_to(s);
        matches("logged_off", s);
    }
}

class PlacesGolden : public PlacesWorld {
protected:
    void SetUp() override
    {
        PlacesWorld::SetUp();
        ASSERT_EQ(ui_init(), 1);
        shell_fake_reset();
    }
    void TearDown() override
    {
        ab_window_close_all();
        PlacesWorld::TearDown();
    }
};

TEST_F(PlacesGolden, ARoomWithItsMembersPictures)
{
    logon();
    com_ab_open();
    ASSERT_NE(gAB_OS, nullptr);
    give_picture(3, 91, 3);
    give_picture(3, 93, 4);
    com_ab_set_ppc(kAtPlaces, 0);
    com_ab_load_page(pl_root());
    com_pl_open_path("Plaza", 0);
    size_t i = last_sent();
    T_TreeNd* place = pl_nd(g_pl.load_tree_id);
    reply(i, contents(kCds_Children, 700, kPnf_Place,
                      cat({plc_st(701, 0x1010, "Evening chat"), plc_st(702, 0x1020, "List")})));
    T_TreeNd* room = child(place, "Evening chat");
    ASSERT_NE(room, nullptr);
    com_pl_fetch_contents(true, room, 701, 0x1010, nullptr);
    reply(last_sent(), contents(kCds_Members, 701, 0x1010,
                                cat({mbr_st(51, member("ann", 91)), mbr_st(52, member("ben", 92, false)),
                                     mbr_st(53, member("cy", 93))})));
    ASSERT_EQ(pl_page(), room);
    for (const Size& s : kSizes) {
        resize_to(s);
        matches("places_room", s);
    }
}

}  // namespace
