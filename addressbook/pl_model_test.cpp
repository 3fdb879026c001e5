// The places model on the fake clock: the tree and its fixed entries, the
// logon callbacks, titles and listing; loading with the idle step; pushes;
// rooms and the joins reconciled after logon. Requests are read where the
// place-directory client sends them, and replies and pushes come back
// through that client's own calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/places_calls.h"
#include "core/cim/cim_bodies.h"
#include "host/clock.h"
#include "platform/bytes.h"
#include "tests/support/addressbook/places_world.h"

namespace {

namespace cf = core_fake;

// Adds the usual steps of these tests to what PlacesWorld supplies, such as logon, take and reply.
// Sent requests are named by their index, so a test can answer an earlier one after others have
// gone out.
class Places : public PlacesWorld {
protected:
    // The tab is made current before the page is loaded: while Places is not the shown tab, the
    // idle step refreshes nothing and replies load no page.
    void show_root()
    {
        com_ab_set_ppc(kAtPlaces, 0);
        com_ab_load_page(pl_root());
    }
    // Compares whole titles, count included: a room with two members is found as Chat (2), not as
    // Chat.
    static bool row(const std::string& title)
    {
        for (const std::string& r : ab_fake::rows)
            if (r == title) return true;
        return false;
    }
    // Opens a shortcut to server/path and answers its fetch with items;
    // the page it shows.
    T_TreeNd* open(const char* path, uint32_t node_id, uint32_t flags, const Bytes& items, uint8_t type = kCds_Children)
    {
        com_pl_open_path(path, 0);
        size_t i = last_sent();
        // Taken before the reply, which ends the load and sets load_tree_id to 0.
        T_TreeNd* page = pl_nd(g_pl.load_tree_id);
        reply(i, contents(type, node_id, flags, items));
        return page;
    }
    uint32_t joined_count() { return static_cast<uint32_t>(names(pl_nd(g_pl.joined)).size()); }
    // The place Plaza (700: the room Chat, 701, and the place Corner, 702)
    // opened, then Corner and its place Nook (703), which is shown.
    struct Path {
        T_TreeNd *place, *room, *corner, *nook;
    };
    // Leaves nook null when the first reply did not make both children; the callers assert nook
    // before they use the rest.
    Path open_nook()
    {
        Path p{};
        p.place = open("Plaza", 700, kPnf_Place, cat({plc_st(701, 0x1010, "Chat"), plc_st(702, kPnf_Place, "Corner")}));
        p.room = child(p.place, "Chat");
        p.corner = child(p.place, "Corner");
        if (p.room == nullptr || p.corner == nullptr) return p;
        com_pl_fetch_contents(true, p.corner, 702, kPnf_Place, nullptr);
        reply(last_sent(), contents(kCds_Children, 702, kPnf_Place, cat({plc_st(703, kPnf_Place, "Nook")})));
        p.nook = child(p.corner, "Nook");
        com_pl_fetch_contents(true, p.nook, 703, kPnf_Place, nullptr);
        reply(last_sent(), contents(kCds_Children, 703, kPnf_Place, {}));
        return p;
    }
    // The node a join or leave statement names.
    static uint32_t node_of(const Bytes& join)
    {
        uint32_t node = 0;
        uint8_t key[4] = {};
        char comment[kCdsMbrText];
        T_UAddr ua{};
        cds_srv_unpack_node_join(join.data(), join.data() + join.size(), &node, key, comment, &ua);
        return node;
    }
    // Gives the key as one big-endian number, so the first key byte is the top one.
    static uint32_t key_of(const Bytes& join)
    {
        uint32_t node = 0;
        uint8_t key[4] = {};
        char comment[kCdsMbrText];
        T_UAddr ua{};
        cds_srv_unpack_node_join(join.data(), join.data() + join.size(), &node, key, comment, &ua);
        return be_get32(key);
    }
};

// ---- The tree and its fixed entries ----

TEST_F(Places, OlderPlacesFileOpensWithOnlyTheFixedEntriesMadeAgain)
{
    // Writes a file of tree version 6, one below kPlTreeVersion, with one saved shortcut. After
    // the logon that shortcut must be gone from the root, leaving only the entries the client
    // makes itself.
    T_TrDb* old = tree_trbd_new(kUser, "places", 6, com_pl_compare, nullptr, 16, 4, kPleSize, nullptr);
    ASSERT_NE(old, nullptr);
    uint8_t d[kPleSize] = {0x81, 0x80};
    strcpy(reinterpret_cast<char*>(d + kPleName), "Old shortcut");
    ASSERT_NE(tree_new_child(tree_root(old), d), nullptr);
    tree_trdb_delete(old);

    logon();
    // The address book adds its Trash with the first folder under the root.
    EXPECT_EQ(names(pl_root()), (std::vector<std::string>{kServer, "home.bob", "Places I have joined",
                                                           "Places I moderate", "Server join sync", "Trash"}));
    // Later code goes by these roles and flags: Counted brings the server's entry into the count
    // request, and 0x31 and 0x201 are the flags with which com_pl_fetch_join and com_pl_fetch_mod
    // ask.
    EXPECT_EQ(pl_role(pl_nd(g_pl.server)), kPlr_Shortcut | kPlr_Counted);
    EXPECT_EQ(pl_role(pl_nd(g_pl.home)), kPlr_Shortcut);
    EXPECT_EQ(pl_flags(pl_nd(g_pl.home)), kPnf_Home);
    EXPECT_EQ(pl_flags(pl_nd(g_pl.joined)), 0x31u);
    EXPECT_EQ(pl_flags(pl_nd(g_pl.moderated)), 0x201u);
}

// The third logon argument decides: with 0 a guest gets neither a server nor a home entry, with
// 0x100 the home but still no server entry.
TEST_F(Places, GuestHasAHomeOnlyWithTheGuestHomeFlag)
{
    logon("visitor", true, 0);
    EXPECT_EQ(pl_nd(g_pl.server), nullptr);
    EXPECT_EQ(pl_nd(g_pl.home), nullptr);
    EXPECT_EQ(child(pl_root(), kServer), nullptr);
    // Without a home entry the node id handed over here is not kept.
    com_pl_set_home_node(500, kPnf_Home, 0);
    EXPECT_EQ(com_pl_get_home_node(), 0u);

    com_ab_delete();
    logon("visitor", true, 0x100);
    ASSERT_NE(pl_nd(g_pl.home), nullptr);
    EXPECT_STREQ(pl_name(pl_nd(g_pl.home)), "home.visitor");
    EXPECT_EQ(pl_nd(g_pl.server), nullptr);
    com_pl_set_home_node(500, kPnf_Home, 0);
    // A guest's home id goes into a field of its own, and home_id stays 0.
    EXPECT_EQ(g_pl.guest_home_id, 500u);
    EXPECT_EQ(g_pl.home_id, 0u);
}

// Two more logons must find the saved entries and use them again rather than add to them; a count
// of exactly 1 for each name shows it.
TEST_F(Places, HomeAndFoldersAreFoundAgainNotMadeTwice)
{
    logon();
    T_TreeNd* help = com_ab_insert_folder(pl_root(), "Help", 0, 0);
    ASSERT_NE(help, nullptr);
    relogon();
    relogon();
    std::vector<std::string> top = names(pl_root());
    EXPECT_EQ(std::count(top.begin(), top.end(), "home.bob"), 1);
    EXPECT_EQ(std::count(top.begin(), top.end(), kServer), 1);
    EXPECT_EQ(std::count(top.begin(), top.end(), "Places I have joined"), 1);
    EXPECT_EQ(names(pl_nd(g_pl.help)), (std::vector<std::string>{"About places", "About your home"}));
    EXPECT_STREQ(pl_text(child(pl_nd(g_pl.help), "About places")), "places_help.txt");
}

// The table pairs the option with the key handed to com_pl_set_home_node. A key statement goes out
// only where the two disagree: a code is wanted but the key is 0, or none is wanted but a key is
// set.
TEST_F(Places, HomeKeyFollowsTheOptionToAcceptCallsWithoutACode)
{
    struct Case {
        uint8_t cmm;          // bit 0x40: calls without a code accepted
        uint32_t key;
        bool sent;
        uint32_t sent_key;
    } cases[] = {
        {0x02, 0, true, be_get32(reinterpret_cast<const uint8_t*>("1234"))},
        {0x42, 0x31323334, true, 0},
        {0x42, 0, false, 0},
        {0x02, 0x31323334, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmm * 1000 + c.key);
        logon("bob", false, 0, c.cmm);
        com_pl_set_home_node(400, kPnf_Home, c.key);
        auto sent = take();
        const Bytes* b = find(sent, kCds_NodeKey);
        ASSERT_EQ(b != nullptr, c.sent);
        if (b) {
            EXPECT_EQ(be_get32(b->data()), 400u);
            EXPECT_EQ(be_get32(b->data() + 4), c.sent_key);
        }
        EXPECT_EQ(com_pl_get_home_node(), 400u);
        com_ab_delete();
    }
}

// Null stands for the stored comment. Neither before nor after the connection does it send
// anything here, as none has been stored yet.
TEST_F(Places, CommentGoesOnceAndOnlyWhenConnected)
{
    logon();
    com_pl_set_comment(nullptr);
    com_pl_connected();
    com_pl_set_comment(nullptr);
    EXPECT_EQ(find(take(), kCds_MbrComment), nullptr);
    com_pl_set_comment("at lunch");
    com_pl_set_comment("at lunch");
    EXPECT_EQ(count_type(take(), kCds_MbrComment), 1);
    // Acknowledged, a re-send of the stored comment sends nothing.
    com_pl_set_comment_complete(1);
    com_pl_set_comment(nullptr);
    EXPECT_EQ(find(take(), kCds_MbrComment), nullptr);
}

// Each element of a path becomes one entry below the one before it. Those on the way are shortcut
// and local, 0x82; the last is a plain shortcut, 0x80, and stands for the node itself.
TEST_F(Places, PathsMakeChainsOfShortcutEntries)
{
    logon();
    T_TreeNd* head = com_pl_insert_path(pl_root(), "place.net/b/c", 0, 0);
    ASSERT_NE(head, nullptr);
    T_TreeNd* b = tree_next_child(head, nullptr);
    T_TreeNd* c = tree_next_child(b, nullptr);
    EXPECT_EQ(std::vector<int>({pl_role(head), pl_role(b), pl_role(c)}), (std::vector<int>{0x82, 0x82, 0x80}));
    EXPECT_STREQ(pl_name(c), "c");
    EXPECT_FALSE(head->id & kTreeIdTemp);
    // A relative path goes below the server's element.
    T_TreeNd* rel = com_pl_insert_path(pl_root(), "a/b", 0, 0);
    EXPECT_STREQ(pl_name(rel), kServer);
    EXPECT_EQ(pl_role(rel), 0x82);
    T_TreeNd* home = com_pl_insert_path(pl_root(), "home.ann", 0, 0);
    EXPECT_EQ(pl_role(home), 0x80);
    EXPECT_EQ(pl_flags(home), kPnf_Home);
    // Forgets the server's entry, so that inserting the bare server name has to set g_pl.server
    // again. As the end of its own chain the entry is Counted, 0x81, and not local.
    g_pl.server = 0;
    T_TreeNd* server = com_pl_insert_path(pl_root(), kServer, 0, 0);
    EXPECT_EQ(pl_role(server), 0x81);
    EXPECT_EQ(g_pl.server, tree_id(server));
    // The shortcut's path leaves the server's element out.
    char path[256];
    com_pl_shortcut_path(rel, path);
    EXPECT_STREQ(path, "a/b");
    com_pl_shortcut_path(home, path);
    EXPECT_STREQ(path, "home.ann");
}

// Class 0x85 has the Trash bit. Zed comes before both trash entries although its name sorts after
// theirs; between those two the names decide, Aaa before Trash.
TEST_F(Places, TrashSortsLastWhateverItsName)
{
    logon();
    uint8_t d[kPleSize] = {0x85, 0x00};
    strcpy(reinterpret_cast<char*>(d + kPleName), "Aaa");
    ASSERT_NE(tree_new_child(pl_root(), d), nullptr);
    com_ab_insert_folder(pl_root(), "Zed", 0, kPlr_Local);
    std::vector<std::string> all = names(pl_root());
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()), (std::vector<std::string>{"Zed", "Aaa", "Trash"}));
}

// 9998 is the last count shown; at 9999 the title has no number, while 0 is shown like the other
// counts.
TEST_F(Places, TitlesCarryCountsBelow9999)
{
    logon();
    T_CdsPlc p{};
    p.node_id = 5;
    p.flags = 0x1010;
    strcpy(p.name, "Lobby");
    T_TreeNd* room = com_pl_insert_node(0, pl_root(), nullptr, &p, 0);
    struct Case {
        uint16_t count;
        const char* title;
    } cases[] = {{7, "Lobby (7)"}, {9998, "Lobby (9998)"}, {9999, "Lobby"}, {0, "Lobby (0)"}};
    for (const Case& c : cases) {
        pl_set_count(room, c.count);
        EXPECT_STREQ(com_pl_place_name(room, nullptr), c.title);
    }
    // A leave that finds no count leaves it at 0 rather than wrapping.
    pl_set_count(room, 0);
    com_pl_update_mbr_count(room, -1);
    EXPECT_STREQ(com_pl_place_name(room, nullptr), "Lobby (0)");
    T_TreeNd* folder = com_ab_insert_folder(pl_root(), "Friends", 0, kPlr_Local);
    pl_set_count(folder, 3);
    EXPECT_STREQ(com_pl_place_name(folder, nullptr), "Friends");
}

// Both lists start out empty. One room is put into the sync list and one is joined, so the second
// look shows the joined folder appearing once it has an entry, while the sync list stays hidden
// with one.
TEST_F(Places, JoinedFolderHidesWhileEmptyAndTheSyncListAlways)
{
    logon();
    com_pl_set_mbr_node(300, 0, 0);
    show_root();
    EXPECT_FALSE(row("Places I have joined"));
    EXPECT_FALSE(row("Server join sync"));
    T_CdsPlc p{};
    p.node_id = 31;
    p.flags = 0x1010;
    strcpy(p.name, "Chat");
    com_pl_insert_node(0, pl_nd(g_pl.join_sync), nullptr, &p, 0);
    T_TreeNd* place = com_pl_insert_path(pl_root(), "x.net/Plaza", 0, kPnf_Place);
    T_TreeNd* end = com_pl_shortcut_child(place);
    pl_set_node_id(end, 30);
    T_TreeNd* room = com_pl_insert_node(0, end, nullptr, &p, 0);
    com_pl_update_mbr_join(room, true);
    com_ab_load_page(pl_root());
    EXPECT_TRUE(row("Places I have joined"));
    EXPECT_FALSE(row("Server join sync"));
    // Joining again adds and counts once.
    com_pl_update_mbr_join(room, true);
    EXPECT_EQ(joined_count(), 1u);
    EXPECT_EQ(pl_count(room), 1);
}

// ---- Loading ----

TEST_F(Places, SlowReplyShowsTheWaitingTextOnceAndRefusesASecondLoad)
{
    // Walks one load through its whole life: request, waiting text, refused second load, reply,
    // and a new load let through.
    logon();
    show_root();
    com_pl_open_path("Lobby", 0);
    auto sent = take();
    ASSERT_NE(find(sent, kCds_GetPath), nullptr);
    // take() has moved mark_ past the request, so the one just sent is the one before it. The
    // index is kept for the late reply.
    const size_t lobby = mark_ - 1;
    T_TreeNd* loading = pl_nd(g_pl.load_tree_id);
    ASSERT_NE(loading, nullptr);
    // At 1000 ms the text is not due yet, since the idle step wants more than that. At 1200 ms the
    // first step shows it and sets load_start to 0, so the second step shows nothing.
    host_clock_fake_advance(1000);
    com_pl_idle(0);
    EXPECT_EQ(calls("ui_com_ab_display_text"), 0);
    host_clock_fake_advance(200);
    com_pl_idle(0);
    com_pl_idle(0);
    EXPECT_EQ(calls("ui_com_ab_display_text"), 1);
    EXPECT_EQ(cf::last("ui_com_ab_display_text"), "ui_com_ab_display_text Fetching contents . . . 0");
    // Another click while the load runs is refused.
    T_TreeNd* other = com_pl_insert_path(pl_root(), "Other", 0, 0);
    com_pl_click(other, 0, 0, 0);
    EXPECT_TRUE(take().empty());
    // Answers the first load by its index. The end of the load puts load_tree_id back to 0, which
    // lets the same click through below.
    reply(lobby, contents(kCds_Children, 700, kPnf_Place, cat({plc_st(701, 0x1010, "Chat", 2)})));
    EXPECT_EQ(g_pl.load_tree_id, 0u);
    EXPECT_EQ(pl_page(), loading);
    EXPECT_TRUE(row("Chat (2)"));
    com_pl_click(other, 0, 0, 0);
    EXPECT_NE(find(take(), kCds_GetPath), nullptr);
}

// The step right after com_pl_open asks at once, because that call set the refresh time to 0. The
// next step does not, nor does the one 59 s later; after one second more the 60 are reached and it
// asks again.
TEST_F(Places, RootCountsAtTheFirstIdleStepThenEverySixtySeconds)
{
    logon();
    com_pl_set_home_node(400, kPnf_Home, 0);
    take();
    show_root();
    com_pl_open();
    com_pl_idle(0);
    const size_t first = last_sent();
    auto sent = statements(core_fake::sent[first].data);
    const Bytes* counts = find(sent, kCds_Counts);
    ASSERT_NE(counts, nullptr);
    std::vector<uint32_t> pairs;
    // The body is a row of 8-byte pairs, node id then key; 400 among the values shows that the
    // home was asked for.
    for (size_t at = 0; at + 8 <= counts->size(); at += 8) pairs.push_back(be_get32(counts->data() + at));
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), 400u), pairs.end());
    // The count comes back into the home's title.
    Bytes answer(8);
    be_put32(answer.data(), 400);
    be_put32(answer.data() + 4, 3);
    reply(first, error_reply(0, nullptr, statement(kCds_Counts, 0, answer)));
    EXPECT_STREQ(com_pl_place_name(pl_nd(g_pl.home), nullptr), "home.bob (3)");
    com_pl_idle(0);
    EXPECT_EQ(find(take(), kCds_Counts), nullptr);
    host_clock_fake_advance(59000);
    com_pl_idle(0);
    EXPECT_EQ(find(take(), kCds_Counts), nullptr);
    host_clock_fake_advance(1000);
    com_pl_idle(0);
    EXPECT_NE(find(take(), kCds_Counts), nullptr);
    // A count pushed for a node at the end of a local shortcut.
    com_pl_update_count(0, 400, 5);
    EXPECT_STREQ(com_pl_place_name(pl_nd(g_pl.home), nullptr), "home.bob (5)");
}

// The push only marks the page. The first idle step notes the time, the one 4 s later still holds
// back since more than 4 s are wanted, and the one at 5 s fetches.
TEST_F(Places, PageMarkedByAPushIsFetchedFiveSecondsLater)
{
    logon();
    show_root();
    T_TreeNd* page = open("Lobby", 700, kPnf_Place, cat({plc_st(701, 0x1010, "Chat")}));
    ASSERT_EQ(pl_page(), page);
    com_pl_node_id_refresh(700, 0);
    EXPECT_TRUE(pl_role(page) & kPlr_Refresh);
    com_pl_idle(0);
    host_clock_fake_advance(4000);
    com_pl_idle(0);
    EXPECT_EQ(find(take(), kCds_GetContents), nullptr);
    host_clock_fake_advance(1000);
    com_pl_idle(0);
    auto sent = take();
    const Bytes* b = find(sent, kCds_GetContents);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(be_get32(b->data()), 700u);
    EXPECT_FALSE(pl_role(page) & kPlr_Refresh);
    EXPECT_EQ(g_pl.load_tree_id, 0u);   // a background fetch
}

// Code 36 is handled by whose reply it is: for the load it becomes the text Not found, for another
// entry it means that the node id kept there is no longer good.
TEST_F(Places, NotFoundShowsForTheLoadAndClearsAnotherEntrysNode)
{
    logon();
    show_root();
    com_pl_open_path("Lobby", 0);
    const size_t i = last_sent();
    reply(i, error_reply(36));
    EXPECT_EQ(cf::last("ui_com_ab_display_text"), "ui_com_ab_display_text Not found 0");
    // A background fetch of another entry answered 36 forgets its node id.
    T_TreeNd* page = open("Plaza", 800, kPnf_Place, cat({plc_st(801, kPnf_Place, "Corner")}));
    T_TreeNd* corner = child(page, "Corner");
    ASSERT_NE(corner, nullptr);
    // A load must be running here: without one, com_pl_load_complete drops a not-found reply and
    // clears no node id.
    com_pl_fetch_contents(true, page, 800, kPnf_Place, nullptr);
    const size_t load = last_sent();
    com_pl_fetch_contents(false, corner, 801, kPnf_Place, nullptr);
    const size_t background = last_sent();
    cf::calls.clear();
    // The later request is answered first; the load is still open then and must stay untouched.
    reply(background, error_reply(36));
    EXPECT_EQ(pl_node_id(corner), 0u);
    EXPECT_EQ(calls("ui_com_ab_display_text"), 0);
    reply(load, contents(kCds_Children, 800, kPnf_Place, {}));
}

// The shortcut made by the first opening stays although its load failed. The second opening finds
// it by the same path, the third by the path with the server name in front, so the root has as
// many entries as before.
TEST_F(Places, OpeningAnExistingShortcutPathMakesNoSecondChain)
{
    logon();
    show_root();
    com_pl_open_path("Lobby/Chat", 0);
    const size_t before = names(pl_root()).size();
    reply(last_sent(), error_reply(36));
    com_pl_open_path("Lobby/Chat", 0);
    com_pl_open_path(std::string(kServer).append("/Lobby/Chat").c_str(), 0);
    EXPECT_EQ(names(pl_root()).size(), before);
}

// The link starts out locked. Command 10 sends the type bits and Hidden only, so 0x10000080 goes
// out as 0x20000000 for the link from 600 to 601; the Place bit is not sent.
TEST_F(Places, HidingALockedLinkSendsOnlyTheHiddenFlag)
{
    logon();
    com_pl_set_home_node(400, kPnf_Home, 0x31323334);
    take();
    T_CdsPlc p{};
    p.node_id = 600;
    p.flags = kPnf_Place;
    strcpy(p.name, "Plaza");
    T_TreeNd* place = com_pl_insert_node(0, pl_root(), nullptr, &p, 0);
    p.node_id = 601;
    p.flags = kPnf_Place | kPnf_Locked;
    strcpy(p.name, "Linked");
    T_TreeNd* link = com_pl_insert_node(0, place, nullptr, &p, 0);
    com_pl_ctrl_show_lnk(10, link);
    const size_t i = last_sent();
    auto st = statements(core_fake::sent[i].data);
    ASSERT_EQ(st.size(), 1u);
    ASSERT_EQ(st[0].first, kCds_LnkFlags);
    EXPECT_EQ(be_get32(st[0].second.data()), 600u);
    EXPECT_EQ(be_get32(st[0].second.data() + 4), 601u);
    EXPECT_EQ(be_get32(st[0].second.data() + 8), 0x20000000u);
    Bytes body(12);
    be_put32(body.data(), 600);
    be_put32(body.data() + 4, 601);
    be_put32(body.data() + 8, 0x20000000);
    // The reply repeats the statement. Only the top bits are taken from it: Place is still there
    // afterwards, and Locked is gone.
    reply(i, error_reply(0, nullptr, statement(kCds_LnkFlags, 0, body)));
    EXPECT_EQ(pl_flags(link), kPnf_Place | kPnf_Hidden);
}

// A listing too big for one reply comes as the reply and then the held
// updates the directory releases, 700 places at a time.
TEST_F(Places, FiveThousandChildrenLoadWhole)
{
    // Node n has the id 1000 + n and is named p followed by n. The reply brings 0 to 699 and a
    // kCds_More statement, then seven updates bring the rest, the last one only 4900 to 4999.
    logon();
    show_root();
    com_pl_open_path("Big", 0);
    const size_t i = last_sent();
    T_TreeNd* page = pl_nd(g_pl.load_tree_id);
    auto chunk = [](uint32_t from, uint32_t to) {
        Bytes items;
        for (uint32_t n = from; n < to; n++) {
            Bytes s = plc_st(1000 + n, kPnf_Place, ("p" + std::to_string(n)).c_str());
            items.insert(items.end(), s.begin(), s.end());
        }
        return items;
    };
    reply(i, contents(kCds_Children, 900, kPnf_Place, cat({chunk(0, 700), statement(kCds_More, 0, {})})));
    ASSERT_EQ(pl_page(), page);
    for (uint32_t from = 700; from < 5000; from += 700) {
        const uint32_t to = std::min(from + 700, 5000u);
        Bytes body(16);
        // The identifier names the parent, 900, and the node after which the chunk goes: for from
        // = 700 that is 1699, the last one of the reply. The body is then cut to the length
        // actually packed.
        body.resize(static_cast<size_t>(cds_pack_node_identifier(body.data(), body.data() + 16, 900, 0, 999 + from, 0) -
                                        body.data()));
        Bytes items = chunk(from, to);
        body.insert(body.end(), items.begin(), items.end());
        Bytes m = statement(kCds_NodeUpdate, 0, body);
        ASSERT_EQ(cds_clt_proc_push(m.data(), static_cast<uint32_t>(m.size())), 0);
    }
    std::vector<std::string> got = names(page);
    ASSERT_EQ(got.size(), 5000u);
    // Samples eleven positions, 0 to 4990 in steps of 499, which falls at a different point of
    // each chunk.
    for (uint32_t n = 0; n < 5000; n += 499) EXPECT_EQ(got[n], "p" + std::to_string(n));
    EXPECT_EQ(ab_fake::rows.size(), 5000u);
}

// ---- Pushes ----

TEST_F(Places, PushesApplyToTheShownPageAndItsAncestorsOnly)
{
    // Uses the path Plaza, Corner, Nook with Nook shown. A push for Plaza is applied although it
    // is two levels up; one for node 999, which is not on the path, leaves no entry behind.
    logon();
    show_root();
    const Path path = open_nook();
    T_TreeNd* place = path.place;
    ASSERT_NE(path.nook, nullptr);
    ASSERT_EQ(pl_page(), path.nook);
    // The place two levels up gains a node; an unrelated parent is dropped.
    T_CdsPlc p{};
    p.node_id = 705;
    p.flags = kPnf_Place;
    strcpy(p.name, "Annex");
    com_pl_node_id_insert(700, 702, &p);
    EXPECT_EQ(names(place), (std::vector<std::string>{"Chat", "Corner", "Annex"}));
    p.node_id = 706;
    com_pl_node_id_insert(999, 0, &p);
    EXPECT_EQ(com_pl_node_find_id(pl_root(), 706), nullptr);
    // A rename replaces the entry; the same name updates it in place.
    T_TreeNd* annex = child(place, "Annex");
    const uint32_t annex_id = tree_id(annex);
    p.node_id = 705;
    p.member_count = 4;
    com_pl_node_id_insert(700, 702, &p);
    // The tree id is unchanged, so this is the same entry with a new count. The next push has
    // another name for the node and must replace the entry without leaving Annex behind.
    EXPECT_EQ(tree_id(child(place, "Annex")), annex_id);
    EXPECT_EQ(pl_count(child(place, "Annex")), 4);
    strcpy(p.name, "Wing");
    com_pl_node_id_insert(700, 702, &p);
    EXPECT_EQ(names(place), (std::vector<std::string>{"Chat", "Corner", "Wing"}));
    // Removal names the node as the previous id.
    com_pl_node_id_insert(700, 705, nullptr);
    EXPECT_EQ(names(place), (std::vector<std::string>{"Chat", "Corner"}));
}

// What a push concerns is found by walking up from the shown page: an
// entry on that path answers its parent, any other entry nothing; the
// controls page walks up from the entry it controls.
TEST_F(Places, ParentOfAnEntryIsFoundOnlyOnTheShownPagesPath)
{
    // Chat lies below an entry of the path but not on it, and so has no parent here, like the
    // joined folder and null.
    logon();
    show_root();
    const auto [place, room, corner, nook] = open_nook();
    ASSERT_NE(nook, nullptr);
    ASSERT_EQ(pl_page(), nook);
    ASSERT_NE(tree_parent_load(place), nullptr);

    struct Case {
        T_TreeNd* nd;
        T_TreeNd* parent;
    };
    auto check = [&](const std::vector<Case>& cases, bool want_via) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.nd != nullptr ? pl_name(c.nd) : "(none)");
            // Starts as the opposite of what is wanted, so the check fails if the function leaves
            // it unset.
            bool via = !want_via;
            EXPECT_EQ(com_pl_node_find_nd_parent(pl_page(), c.nd, &via), c.parent);
            EXPECT_EQ(via, want_via);
        }
    };
    check({{nook, corner}, {corner, place}, {place, tree_parent_load(place)}, {room, nullptr},
           {pl_nd(g_pl.joined), nullptr}, {nullptr, nullptr}},
          false);
    // The controls page now stands for Nook: the parents found stay the same, but via tells that
    // the walk began at the controls.
    com_pl_load_controls(nook);
    ASSERT_EQ(pl_page(), pl_ctrls_root());
    check({{nook, corner}, {corner, place}, {room, nullptr}}, true);
}

// A click on a member is dropped until 1000 ms have passed since the push: at 0 and 999 ms nothing
// opens, at 1000 ms the same click opens one call.
TEST_F(Places, MemberClickRightAfterAPushReloadIsIgnored)
{
    logon();
    show_root();
    T_TreeNd* place = open("Plaza", 700, kPnf_Place, cat({plc_st(701, 0x1010, "Chat")}));
    T_TreeNd* room = child(place, "Chat");
    com_pl_fetch_contents(true, room, 701, 0x1010, nullptr);
    reply(last_sent(), contents(kCds_Members, 701, 0x1010, cat({mbr_st(51, member("ann", 91))})));
    ASSERT_EQ(pl_page(), room);
    // Joined first, as a click on a member of a room not joined is refused whatever the time.
    com_pl_update_mbr_join(room, true);
    T_TreeNd* ann = pl_child_if(room, [](T_TreeNd* c) { return pl_is_member(c); });
    ASSERT_NE(ann, nullptr);
    com_pl_node_id_update(701);
    com_pl_click(ann, 0, 0, 0);
    EXPECT_EQ(calls("com_open_user_room"), 0);
    host_clock_fake_advance(999);
    com_pl_click(ann, 0, 0, 0);
    EXPECT_EQ(calls("com_open_user_room"), 0);
    host_clock_fake_advance(1);
    com_pl_click(ann, 0, 0, 0);
    EXPECT_EQ(calls("com_open_user_room"), 1);
}

// Makes the same click on the same member in two parts: Chat, a room, answers with the text, while
// the list carries kPnf_CallFree and opens a call. The totals are checked after both rounds, so
// each outcome must have happened exactly once.
TEST_F(Places, MemberOfARoomNotJoinedIsNotCalled)
{
    logon();
    show_root();
    T_TreeNd* place = open("Plaza", 700, kPnf_Place, cat({plc_st(701, 0x1010, "Chat"), plc_st(702, 0x1020 | kPnf_CallFree, "Open list")}));
    for (const char* name : {"Chat", "Open list"}) {
        T_TreeNd* page = child(place, name);
        com_pl_fetch_contents(true, page, pl_node_id(page), pl_flags(page), nullptr);
        reply(last_sent(), contents(kCds_Members, pl_node_id(page), pl_flags(page), cat({mbr_st(51, member("ann", 91))})));
        T_TreeNd* ann = pl_child_if(page, [](T_TreeNd* c) { return pl_is_member(c); });
        com_pl_click(ann, 1, 0, 0);
        com_ab_go_up();
    }
    EXPECT_EQ(calls("ui_com_ab_display_text You must join this room to connect to its members."), 1);
    EXPECT_EQ(calls("com_open_user"), 1);   // the list lets members be called without joining
    EXPECT_EQ(calls("com_open_user_room"), 0);
}

// ---- Rooms ----

TEST_F(Places, SecondChatRoomLeavesTheFirstFirst)
{
    // Joining Den while in Chat must first leave Chat, both in the model and in the calls to the
    // room's other users of the state, which are compared in order.
    logon();
    com_pl_set_mbr_node(300, 0, 0);
    show_root();
    T_TreeNd* place = open("Plaza", 700, kPnf_Place, cat({plc_st(701, 0x1010, "Chat"), plc_st(702, 0x1010, "Den")}));
    ASSERT_NE(place, nullptr);
    T_CdsPlc first{};
    first.node_id = 701;
    first.flags = 0x1010;
    strcpy(first.name, "Chat");
    T_CdsPlc second = first;
    second.node_id = 702;
    strcpy(second.name, "Den");
    com_pl_join_new(700, &first, nullptr);
    EXPECT_EQ(com_pl_room_joined(), 701u);
    // Drops the calls of the first join, so that the list holds only those of the change.
    cf::calls.clear();
    com_pl_join_new(700, &second, nullptr);
    std::vector<std::string> room_calls;
    for (const std::string& c : cf::calls)
        if (c.rfind("com_user_room_leave", 0) == 0 || c.rfind("CC_com_room", 0) == 0) room_calls.push_back(c);
    EXPECT_EQ(room_calls, (std::vector<std::string>{"com_user_room_leave 701", "CC_com_room_leave", "CC_com_room_join Den"}));
    EXPECT_EQ(com_pl_room_joined(), 702u);
    EXPECT_EQ(com_pl_place_joined(), 700u);
    EXPECT_NE(com_pl_find_joined_node(pl_nd(g_pl.joined), 702), nullptr);
    EXPECT_EQ(com_pl_find_joined_node(pl_nd(g_pl.joined), 701), nullptr);
}

// The joins listed by the server after a logon are told apart by kPnf_Persistent: 0x101020 has it
// and is taken into the joined folder with one chat tab, 0x1020 lacks it and is given up with a
// leave statement for 802.
TEST_F(Places, LogonTakesOverPersistentListsAndLeavesOthersOnTheServer)
{
    logon();
    com_pl_set_mbr_node(300, 1, 0);
    // Both list fetches go out at once.
    EXPECT_EQ(count_type(take(), kCds_MbrParents), 2);
    // Of the last two requests the first is the sync list's, the second the moderated folder's.
    const size_t sync = mark_ - 2;
    // The directory's list: a place with its lists below it.
    reply(sync, contents(kCds_Parents, 300, 0x31,
                         cat({plc_st(800, kPnf_Place, "Plaza"), plc_st(801, 0x101020, "Regulars", 0, kCds_PlcChild),
                              plc_st(802, 0x1020, "Queue", 0, kCds_PlcChild)})));
    T_TreeNd* list = pl_nd(g_pl.join_sync);
    EXPECT_EQ(g_pl.join_fetch, 0);
    EXPECT_TRUE(tree_next_child(list, nullptr) == nullptr);   // the server's list is dropped after the sync
    T_TreeNd* joined = pl_nd(g_pl.joined);
    EXPECT_NE(com_pl_find_joined_node(joined, 801), nullptr);
    EXPECT_EQ(com_pl_find_joined_node(joined, 802), nullptr);
    EXPECT_EQ(std::count(cf::chat_tabs.begin(), cf::chat_tabs.end(), 801u), 1);
    auto leaves = take();
    ASSERT_EQ(count_type(leaves, kCds_Leave), 1);
    EXPECT_EQ(node_of(*find(leaves, kCds_Leave)), 802u);
}

// A listing of places with parts below them (the joins as the directory
// lists them): the page's own Trash follows its last place among its rows,
// never inside a place's parts.
TEST_F(Places, ControlsOfAListingFollowItsLastPlaceNotItsParts)
{
    // Loads the joined folder as a page. Queue and Chat come marked as children of the place
    // before them, so they go below Plaza and not beside it.
    logon();
    com_pl_set_mbr_node(300, 0, 0);
    show_root();
    T_TreeNd* joined = pl_nd(g_pl.joined);
    com_pl_fetch_contents(true, joined, 300, 0x31, nullptr);
    reply(last_sent(), contents(kCds_Parents, 300, 0x31,
                                cat({plc_st(800, kPnf_Place, "Plaza"), plc_st(801, 0x1020, "Queue", 0, kCds_PlcChild),
                                     plc_st(802, 0x1010, "Chat", 0, kCds_PlcChild)})));
    T_TreeNd* plaza = child(joined, "Plaza");
    ASSERT_NE(plaza, nullptr);
    EXPECT_EQ(names(plaza), (std::vector<std::string>{"Queue", "Chat"}));
    T_TreeNd* last = nullptr;
    // Walks the folder's own entries: each must have the folder as its parent, and the last must
    // be the Trash.
    for (T_TreeNd* c = tree_next_child(joined, nullptr); c != nullptr; c = c->next) {
        EXPECT_EQ(tree_parent_load(c), joined) << pl_name(c);
        last = c;
    }
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(pl_class(last) & kPlc_Trash) << pl_name(last);
}

// There are 8 title slots, kPlJoinTitles. The ninth list gets none, so the search for it gives -1,
// yet its channel is still made, under the entry's own name.
TEST_F(Places, NinthJoinHasNoTitleAndItsChannelIsNamedAfterTheEntry)
{
    logon();
    T_TreeNd* place = com_pl_insert_path(pl_root(), "x.net/Plaza", 0, kPnf_Place);
    T_TreeNd* end = com_pl_shortcut_child(place);
    for (uint32_t n = 1; n <= 9; n++) {
        T_CdsPlc p{};
        p.node_id = 900 + n;
        p.flags = 0x1020;
        snprintf(p.name, sizeof p.name, "List %u", n);
        com_pl_add_chat_channel(com_pl_insert_node(0, end, nullptr, &p, 0));
    }
    for (uint32_t n = 1; n <= 8; n++) EXPECT_GE(com_pl_join_title_find(900 + n, nullptr, nullptr, 0), 0);
    EXPECT_EQ(com_pl_join_title_find(909, nullptr, nullptr, 0), -1);
    EXPECT_EQ(cf::count("av_UI_ChatOutputNew List 9"), 1);
    // A chat room in bob's home is titled by the home and the room.
    T_TreeNd* home = com_pl_insert_path(pl_root(), "home.ann.1234", 0, 0);
    T_CdsPlc p{};
    p.node_id = 950;
    p.flags = 0x1010;
    strcpy(p.name, "Chat room");
    T_TreeNd* room = com_pl_insert_node(0, home, nullptr, &p, 0);
    // Frees a slot, as the room would otherwise find none.
    com_pl_join_title_delete(901);
    com_pl_join_title_new(room);
    char text[64];
    // With 1 in flag the text joins home and room, with 0 it is the home alone. The code in the
    // path, .1234, is left out of both.
    int32_t flag = 1;
    ASSERT_GE(com_pl_join_title_find(950, &flag, text, sizeof text), 0);
    EXPECT_STREQ(text, "home.ann/Chat room");
    EXPECT_EQ(flag, 1);
    flag = 0;
    com_pl_join_title_find(950, &flag, text, sizeof text);
    EXPECT_STREQ(text, "home.ann");
}

// Follows the key through three requests: the first join sends one, the leave carries a new one,
// and the next join must send that same new one.
TEST_F(Places, LeaveMakesANewKeyThatTheNextJoinReuses)
{
    logon();
    com_pl_set_mbr_node(300, 0, 0);
    show_root();
    T_TreeNd* place = open("Plaza", 700, kPnf_Place, cat({plc_st(701, 0x1010, "Chat")}));
    T_TreeNd* room = child(place, "Chat");
    com_pl_ctrl_join(room);
    size_t i = last_sent();
    auto sent = statements(core_fake::sent[i].data);
    ASSERT_NE(find(sent, kCds_Join), nullptr);
    const uint32_t first = key_of(*find(sent, kCds_Join));
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(first & 0x01000000);   // the lowest bit of the first byte
    // While this is set com_pl_fetch_contents refuses to start a fetch; the reply to the join
    // clears it.
    EXPECT_TRUE(g_pl.join_in_progress);
    EXPECT_EQ(com_pl_room_joined(), 701u);
    reply(i, error_reply(0));
    EXPECT_FALSE(g_pl.join_in_progress);
    com_pl_update_mbr_join(room, true);

    com_pl_ctrl_leave(room);
    i = last_sent();
    sent = statements(core_fake::sent[i].data);
    ASSERT_NE(find(sent, kCds_Leave), nullptr);
    const uint32_t second = key_of(*find(sent, kCds_Leave));
    EXPECT_NE(second, first);
    EXPECT_EQ(com_pl_room_joined(), 0u);
    EXPECT_EQ(cf::count("com_user_room_leave 701"), 1);
    reply(i, error_reply(0));

    // Found again by node id instead of using the pointer held across the leave.
    room = com_pl_node_find_id(pl_root(), 701);
    ASSERT_NE(room, nullptr);
    com_pl_ctrl_join(room);
    sent = take();
    ASSERT_NE(find(sent, kCds_Join), nullptr);
    EXPECT_EQ(key_of(*find(sent, kCds_Join)), second);
}

// Moving "Places I have joined" onto the Trash leaves every join, the
// chat room's and the list's, and keeps the folder where it was, unmarked.
TEST_F(Places, TrashingTheJoinedFolderLeavesEveryJoin)
{
    // Joins both a room and a list, since only the room also has a joined room id to clear and a
    // com_user_room_leave call to make.
    logon();
    com_pl_set_mbr_node(300, 0, 0);
    show_root();
    T_TreeNd* place = open("Plaza", 700, kPnf_Place, cat({plc_st(701, 0x1010, "Chat"), plc_st(702, 0x1020, "Queue")}));
    ASSERT_NE(place, nullptr);
    for (const char* name : {"Chat", "Queue"}) {
        T_TreeNd* nd = child(place, name);
        ASSERT_NE(nd, nullptr) << name;
        com_pl_ctrl_join(nd);
        reply(last_sent(), error_reply(0));
        com_pl_update_mbr_join(nd, true);
    }
    ASSERT_EQ(joined_count(), 2u);
    ASSERT_EQ(com_pl_room_joined(), 701u);
    show_root();
    T_TreeNd* trash = nullptr;
    for (T_TreeNd* c = tree_next_child(pl_root(), nullptr); c != nullptr; c = c->next)
        if (pl_class(c) & kPlc_Trash) trash = c;
    ASSERT_NE(trash, nullptr);
    // Drops what was sent so far, so that the leaves collected below come from the move alone.
    take();

    T_TreeNd* joined = pl_nd(g_pl.joined);
    // Its page was shown: its own Trash lies among the joins.
    com_pl_insert_vis_ctrls(joined, nullptr);
    EXPECT_EQ(com_ab_move_nd_to_nd(joined, trash), 1);
    std::vector<uint32_t> left;
    for (const Stmt& st : take())
        if (st.first == kCds_Leave) left.push_back(node_of(st.second));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<uint32_t>{701, 702}));
    EXPECT_EQ(com_pl_room_joined(), 0u);
    EXPECT_EQ(cf::count("com_user_room_leave 701"), 1);
    // The folder stays where it was, not marked for the trash.
    EXPECT_EQ(pl_nd(g_pl.joined), joined);
    EXPECT_EQ(tree_parent_load(joined), pl_root());
    EXPECT_FALSE(pl_class(joined) & kPlc_Trashed);
}

}  // namespace
