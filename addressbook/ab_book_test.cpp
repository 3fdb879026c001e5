// The People and Log trees driven as the window, the sessions and the
// presence client drive them: first logon, typed input, drags, the call and
// message log, the presence list and the stored files.
#include <gtest/gtest.h>

#include <cstring>

#include "addressbook/ab_admin.h"
#include "core/cim/cim_requests.h"
#include "core/cim/cim_bodies.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "tests/support/addressbook/ab_book.h"
#include "tests/support/common/log_capture.h"

namespace {

// Runs the address book against a faked window and core: each test logs on, acts through typed
// text, drags, clicks or logged calls, and then reads the trees, the g_ab state and the recorded
// calls. Node names carry the code after a dot ("me." when there is none), while the rows in
// ab_fake show the name alone. The recorded calls pile up, so a test that counts them for one step
// clears core_fake::calls just before it. Tests that reopen the book rely on logoff storing the
// trees and the next logon reading them back.
class AbBookTest : public AbBook {};

TEST_F(AbBookTest, FirstLogonSeedsTheOwnContactAfterANewTrash)
{
    logon();
    ASSERT_NE(people(), nullptr);
    EXPECT_EQ(names(people()), (std::vector<std::string>{"me.", "Trash"}));
    T_TreeNd* trash = child(people(), "Trash");
    T_TreeNd* me = child(people(), "me.");
    // 0x01 is the bit of a plain folder, as on "Work" in the next test; 0x04 is added for the
    // Trash.
    EXPECT_EQ(flags(trash), 0x05);
    // Ids grow in the order of creation, so the smaller one was made first.
    EXPECT_LT(tree_id(trash), tree_id(me)) << "the Trash is made before the contact";
    EXPECT_EQ(calls("com_save_local_icon me"), 1);
    EXPECT_EQ(ab_fake::rows, (std::vector<std::string>{"me", "Trash"})) << "names shown without their codes";
    EXPECT_EQ(ab_fake::up_title, "People");

    // A second logon finds People populated and seeds nothing.
    logoff();
    // Cleared so that the count below covers the second logon only.
    core_fake::calls.clear();
    logon();
    EXPECT_EQ(names(people()), (std::vector<std::string>{"me.", "Trash"}));
    EXPECT_EQ(calls("com_save_local_icon"), 0);
}

TEST_F(AbBookTest, TypedAddressesAddAndCallFoldersOpenOrAreMade)
{
    logon();
    type("ann.1234\r");
    T_TreeNd* ann = child(people(), "ann.1234");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(calls("com_open_user ann 1 0"), 1) << "Return adds and calls";
    EXPECT_EQ(ab_fake::input, "");

    // The shift hint separates adding from calling; without it Return does both, as for ann above.
    type("bob\r", kAbHintShift);
    EXPECT_NE(child(people(), "bob."), nullptr);
    EXPECT_EQ(calls("com_open_user bob"), 0) << "with shift it only adds";

    type("Work/\r");
    T_TreeNd* work = child(people(), "Work");
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(flags(work), 0x01);
    EXPECT_EQ(tree_nd_data(work)[kAbeMarks], kAbm_Named);
    // The same text has two effects: the first time it makes the folder without opening it, the
    // second time it finds the folder and opens it.
    type("Work/\r");
    EXPECT_EQ(g_ab.shown[kAtPeople], work) << "an existing folder opens";
    // Contacts come first and ignore case, then folders; in People the Trash stays last even after
    // "Work".
    EXPECT_EQ(names(people()), (std::vector<std::string>{"ann.1234", "bob.", "me.", "Work", "Trash"}));
    com_ab_go_up();
    EXPECT_EQ(g_ab.shown[kAtPeople], people());

    // The input box is filled by hand so that the check below can tell text that was kept from
    // text that was cleared.
    ab_fake::input = "ann>Work";
    type("ann>Work\r");
    EXPECT_EQ(child(work, "ann.1234"), nullptr) << "without the slash nothing moves";
    EXPECT_EQ(ab_fake::input, "ann>Work") << "and the typed text stays";
    // "ann" finds the node "ann.1234" without its code being typed, and the closing slash marks
    // "Work" as a folder.
    type("ann>Work/\r");
    EXPECT_NE(child(work, "ann.1234"), nullptr);
    EXPECT_EQ(child(people(), "ann.1234"), nullptr);

    // A lone slash on a tab's root does nothing.
    core_fake::calls.clear();
    type("/\r");
    EXPECT_EQ(g_ab.shown[kAtPeople], people());
    // A page load would set the title, so no call here means that the page was not even reloaded.
    EXPECT_EQ(calls("ui_com_ab_set_up"), 0);
}

TEST_F(AbBookTest, TabCompletesOnlyAUniqueName)
{
    logon();
    type("ann.1234\r", kAbHintShift);
    type("anna\r", kAbHintShift);
    ab_fake::input = "unchanged";
    type("an\t");
    EXPECT_EQ(ab_fake::input, "unchanged") << "ann and anna both begin with an";
    // The part after '>' is as ambiguous as a name typed alone, so it must not be completed
    // either.
    type("me>an\t");
    EXPECT_EQ(ab_fake::input, "unchanged");

    // A folder holding only ann completes to ann's stored name.
    type("Solo/\r");
    type("ann.1234>Solo/\r");
    T_TreeNd* solo = child(people(), "Solo");
    // Making a folder and moving a node into it leave People on display; Solo has to be loaded
    // explicitly.
    ASSERT_EQ(g_ab.shown[kAtPeople], people());
    com_ab_load_page(solo);
    // Only the shown folder is searched, so anna in People no longer competes, and the capitals do
    // not matter.
    type("AN\t");
    EXPECT_EQ(ab_fake::input, "ann.1234");
}

TEST_F(AbBookTest, SameNameWithOtherCodeIsOneNodeRenamed)
{
    logon();
    type("ann.1234\r", kAbHintShift);
    // Neither the capital nor the other code makes a second contact: the existing node keeps its
    // lower-case name and takes the code 5678.
    type("Ann.5678\r", kAbHintShift);
    EXPECT_EQ(names(people()), (std::vector<std::string>{"ann.5678", "me.", "Trash"}));
}

TEST_F(AbBookTest, AReloadKeepsTheTopRows)
{
    logon();
    for (const char* n : {"b1", "b2", "b3", "b4", "b5"}) type(std::string(n) + "\r", kAbHintShift);
    // Rows: b1..b5, me, Trash; the window shows from row 2 (b3).
    com_ab_load_page(people());
    // Rows count from 0, so 2 is b3, after b1 and b2.
    ab_fake::top_idx = 2;
    core_fake::calls.clear();
    // a0 becomes row 0 and pushes b3 from row 2 to row 3, so the top index has to follow it.
    type("a0\r", kAbHintShift);   // sorts above everything
    EXPECT_EQ(ab_fake::rows[0], "a0");
    ASSERT_GE(calls("ui_com_ab_set_top_idx 3"), 1) << "b3 moved to row 3 and stays on top";
}

TEST_F(AbBookTest, DragsBlockUnblockAndTrash)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    com_ab_insert_uc(kAtPeople, people(), ann);
    T_TreeNd* nd = com_ab_uc_node(kAtPeople, ann);
    ASSERT_NE(nd, nullptr);

    // The first blocked contact also brings the Blocked folder into being, which the drags below
    // need as their target.
    T_TreeNd* blocked = com_ab_insert_blocked(contact("zed", 41));
    ASSERT_NE(blocked, nullptr);
    T_TreeNd* folder = tree_parent(blocked);
    ASSERT_EQ(folder, g_ab.blocked);
    EXPECT_EQ(flags(folder), 0x13);
    EXPECT_EQ(names(folder), (std::vector<std::string>{"zed.", "Trash"})) << "Blocked gets a Trash first";

    core_fake::calls.clear();
    EXPECT_EQ(com_ab_move_nd(nd, g_ab.blocked), 1);
    EXPECT_EQ(calls("com_block_user ann 1 0"), 1);
    EXPECT_TRUE(flags(nd) & kAbf_Blocked);

    // Leaving Blocked lifts the block again, so the folder a contact lies in and its blocked state
    // stay in step.
    EXPECT_EQ(com_ab_move_nd(nd, people()), 1);
    EXPECT_EQ(calls("com_block_user ann 0 0"), 1);
    EXPECT_FALSE(flags(nd) & kAbf_Blocked);

    EXPECT_EQ(com_ab_move_nd(nd, g_ab.blocked), 1);
    core_fake::calls.clear();
    EXPECT_EQ(com_ab_move_nd(nd, child(people(), "Trash")), 1);
    EXPECT_EQ(calls("com_block_user ann 0 0"), 1) << "trashing unblocks";
    // Only these two bits are compared: the blocked one must be gone and the trashed one set.
    EXPECT_EQ(flags(nd) & (kAbf_Blocked | kAbf_Trashed), kAbf_Trashed);

    // The People "Blocked" folder and a Trash never move.
    EXPECT_EQ(com_ab_move_nd(g_ab.blocked, child(people(), "Trash")), 0);
    EXPECT_EQ(com_ab_move_nd(child(people(), "Trash"), people()), 0);
}

TEST_F(AbBookTest, ALogEntryDraggedIntoBlockedCallsBlocksTheContact)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    ann->last_contact = com_local_time();
    com_ab_log_connect(ann, 1);
    T_TreeNd* nd = com_ab_uc_node(kAtCalls, ann);
    ASSERT_NE(nd, nullptr);
    core_fake::calls.clear();
    // The folder does not exist yet; asking for it creates it.
    EXPECT_EQ(com_ab_move_nd(nd, com_ab_get_calls_blocked()), 1);
    EXPECT_EQ(calls("com_block_user ann 1 0"), 1);
}

TEST_F(AbBookTest, AMoveIntoTheNodesOwnSubtreeIsRefusedAndLeavesItInPlace)
{
    logon();
    type("Outer/\r");
    T_TreeNd* outer = child(people(), "Outer");
    T_TreeNd* inner = com_ab_insert_folder(outer, "Inner", 0, kAbm_Named);
    ASSERT_NE(inner, nullptr);
    // Hanging Outer below its own child would cut both off from the root, so the move returns 0
    // and the checks below find the tree unchanged.
    EXPECT_EQ(com_ab_move_nd(outer, inner), 0);
    EXPECT_EQ(tree_parent(outer), people());
    EXPECT_EQ(names(people()), (std::vector<std::string>{"me.", "Outer", "Trash"}));
    EXPECT_EQ(names(outer), std::vector<std::string>{"Inner"});
}

TEST_F(AbBookTest, EmptyingTheTrashUnderAShownTrashedFolderShowsTheNearestUntrashedOne)
{
    logon();
    type("Old/\r");
    T_TreeNd* old = child(people(), "Old");
    T_TreeNd* deep = com_ab_insert_folder(old, "Deep", 0, kAbm_Named);
    T_Uc* ann = contact("ann.1234", 40);
    com_ab_insert_uc(kAtPeople, deep, ann);
    ASSERT_EQ(com_ab_move_nd(old, child(people(), "Trash")), 1);
    // The trashed mark reaches the folders below the one that was moved, not just that one.
    EXPECT_TRUE(flags(deep) & kAbf_Trashed);
    com_ab_load_page(deep);
    ASSERT_EQ(g_ab.shown[kAtPeople], deep);
    com_ab_empty_trash_all();
    // Old and Deep are deleted while Deep is on display, so the page must fall back to a node that
    // still exists.
    EXPECT_EQ(g_ab.shown[kAtPeople], child(people(), "Trash"));
    EXPECT_EQ(names(child(people(), "Trash")), std::vector<std::string>{});
    // A kept id would point at a deleted node; with 0 the lookup below finds nothing.
    EXPECT_EQ(ann->node_ids[kAtPeople], 0u) << "the contact forgets its deleted node";
    EXPECT_EQ(com_ab_uc_node(kAtPeople, ann), nullptr);
}

TEST_F(AbBookTest, AnArchiveFolderMovedFromAFolderCountingLessSetsItsCountToZero)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    T_TrDb* tree = com_ma_trdb_from_uc(ann, true);
    ASSERT_NE(tree, nullptr);
    T_TreeNd* root = tree_root(tree);
    T_TreeNd* from = com_ab_insert_folder(root, "from", 0, kAbm_Named);
    T_TreeNd* to = com_ab_insert_folder(root, "to", 0, kAbm_Named);
    T_TreeNd* moved = com_ab_insert_folder(from, "twelve", 0, kAbm_Named);
    ASSERT_NE(moved, nullptr);
    // The counts live in the node records in big-endian order and are set by hand to a state in
    // which the child exceeds its parent.
    be_put32(tree_nd_data(from) + kMaCount, 10);
    be_put32(tree_nd_data(moved) + kMaCount, 12);
    LogCapture log;
    EXPECT_EQ(com_ab_move_nd(moved, to), 1);
    // 10 - 12 would wrap to 4294967294 in an unsigned count, so it stops at 0, while the target
    // still gains the full 12.
    EXPECT_EQ(be_get32(tree_nd_data(from) + kMaCount), 0u);
    EXPECT_EQ(be_get32(tree_nd_data(to) + kMaCount), 12u);
    EXPECT_TRUE(log.has("com_ab_move_nd message child count greater than parent!"));
}

TEST_F(AbBookTest, CallResultsFileIntoTheirLogFoldersAndAnOlderCallStays)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    T_Uc* bob = contact("bob.5555", 41);
    ann->last_contact = com_local_time();
    bob->last_contact = com_local_time();
    // Result 4 goes to "Blocked calls" and 17 to "Wrong calling code"; the 1 used further down
    // goes to the Log root.
    com_ab_log_connect(ann, 4);
    com_ab_log_connect(bob, 17);
    T_TreeNd* blocked = child(log_root(), "Blocked calls");
    T_TreeNd* bad = child(log_root(), "Wrong calling code");
    ASSERT_NE(blocked, nullptr);
    ASSERT_NE(bad, nullptr);
    // The folder bit 0x01 plus the two blocked bits that com_ab_get_calls_blocked passes, together
    // 0x12.
    EXPECT_EQ(flags(blocked), 0x13);
    EXPECT_EQ(flags(bad), 0x21);
    EXPECT_NE(child(blocked, "ann.1234"), nullptr);
    EXPECT_NE(child(bad, "bob.5555"), nullptr);

    // A later call with an older time stamp leaves the node where it is.
    ann->last_contact -= 100;
    // Result 1 would file ann under the root, but a time stamp that is not newer stops the move.
    com_ab_log_connect(ann, 1);
    EXPECT_NE(child(blocked, "ann.1234"), nullptr);
    // A newer one moves it to the Log root, newest first.
    advance_seconds(60);
    ann->last_contact = com_local_time();
    com_ab_log_connect(ann, 1);
    EXPECT_EQ(child(blocked, "ann.1234"), nullptr);
    EXPECT_EQ(names(log_root()).front(), "ann.1234");
}

TEST_F(AbBookTest, ATextMessageRaisesUnreadAndHighlightsAVideoMessageIsArchivedRead)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    com_ab_insert_uc(kAtPeople, people(), ann);
    T_Cmh cmh{};
    cmh.kind = kCmh_Text;
    cmh.server_time = com_local_time();
    ann->last_contact = com_local_time();
    uint32_t id = com_ab_log_message(ann, &cmh, "hello", 1);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(ann->unread, 1);
    // Both nodes must be marked: the contact is shown in People and in the Log, and each node
    // carries its own unread bit.
    EXPECT_EQ(com_ab_highlight_item(com_ab_uc_node(kAtPeople, ann)), 1);
    EXPECT_EQ(com_ab_highlight_item(com_ab_uc_node(kAtCalls, ann)), 1);

    T_Uc* bob = contact("bob.5555", 41);
    cmh.kind = kCmh_FileText;
    // A nonzero id is what makes com_ab_log_message treat the text as a video message; the kind
    // alone is not enough.
    ab_fake::avp_ft_id = 77;
    bob->last_contact = com_local_time();
    EXPECT_NE(com_ab_log_message(bob, &cmh, "video", 1), 0u);
    EXPECT_EQ(bob->unread, 0);
    T_TrDb* tree = com_ma_trdb_from_uc(bob, false);
    ASSERT_NE(tree, nullptr);
    T_TreeNd* head = tree_next_child(tree_root(tree), nullptr);
    ASSERT_NE(head, nullptr);
    // Both bits are masked, so the comparison proves the offer bit set and the unread bit clear at
    // once.
    EXPECT_EQ(tree_nd_data(head)[kMaFlags] & (kMam_Unread | kMam_Offer), kMam_Offer) << "archived as read";

    // Held messages are not logged.
    EXPECT_EQ(com_ab_log_message(ann, &cmh, "held", 2), 0u);
}

TEST_F(AbBookTest, UnreadCountsSaturate)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    ASSERT_NE(com_ma_trdb_from_uc(ann, true), nullptr);
    // The largest 16-bit count; one more would wrap to 0 and the contact would look read.
    ann->unread = 0xFFFF;
    T_Cmh cmh{};
    cmh.kind = kCmh_Text;
    cmh.server_time = com_local_time();
    com_ab_log_message(ann, &cmh, "one more", 1);
    EXPECT_EQ(ann->unread, 0xFFFF);
}

TEST_F(AbBookTest, PresenceListCarriesTheFirst200ContactsInTreeOrderAndATerminator)
{
    logon("zz");   // the own contact sorts last
    // 50 more than the list takes, so the cut at 200 is exercised.
    for (int i = 0; i < 250; i++) {
        char name[16];
        snprintf(name, sizeof name, "c%03d", i);
        T_Uc* uc = contact(name, 1000 + static_cast<uint32_t>(i));
        com_ab_insert_uc(kAtPeople, people(), uc);
    }
    // Taken before the list is filled, to compare the address again afterwards.
    const T_CimPresenceItem* list = com_ab_presence_list(nullptr);
    com_ab_update_online(1);
    int32_t count = 0;
    EXPECT_EQ(com_ab_presence_list(&count), list) << "one buffer, never reallocated";
    // 200 contacts and the terminator, which is included in the count.
    ASSERT_EQ(count, 201);
    for (int i = 0; i < 200; i++) {
        char name[16];
        snprintf(name, sizeof name, "c%03d", i);
        // The bare user name (the node's "name." form would not find the
        // contact when the server's reply is merged).
        ASSERT_EQ(std::string(list[i].user), std::string(name));
        ASSERT_EQ(list[i].account_id, 1000u + static_cast<uint32_t>(i));
    }
    EXPECT_EQ(list[200].account_id, 0xFFFFFFFFu);
    // Closing the address book leaves the list readable for a queued query.
    com_ab_delete();
    // The pointer was handed out before the book closed and must still reach the same data.
    EXPECT_EQ(list[200].account_id, 0xFFFFFFFFu);
    EXPECT_STREQ(list[0].user, "c000");
}

TEST_F(AbBookTest, TheLogSortsNewestFirstAndFoldersBelowContacts)
{
    logon();
    T_Uc* old = contact("old", 40);
    T_Uc* now = contact("now", 41);
    // 86400 seconds, one day earlier than the other contact.
    old->last_contact = com_local_time() - 86400;
    now->last_contact = com_local_time();
    com_ab_log_connect(old, 1);
    com_ab_log_connect(now, 1);
    com_ab_log_connect(old, 4);   // not newer: stays, though the folder is made
    com_ab_get_calls_bad_pin();
    // In the Log the Trash sorts among the folders by name, unlike in People, where it comes last.
    EXPECT_EQ(names(log_root()), (std::vector<std::string>{"now.", "old.", "Blocked calls", "Trash", "Wrong calling code"}));
}

TEST_F(AbBookTest, OldPeopleFilesOpenEmptyAndVersion2FilesKeepTheirNodes)
{
    logon();
    type("ann.1234\r", kAbHintShift);
    logoff();
    std::string path = this->path("people");
    std::string bytes = ab_read_file(path);
    ASSERT_GT(bytes.size(), 64u);
    for (uint32_t version : {1u, 2u}) {
        // Each round starts from the bytes saved first, because the logoff at the end of a round
        // may have rewritten the file.
        std::string copy = bytes;
        uint8_t head[4];
        // The version is the first four bytes of the file, big-endian; the rest stays as it was
        // saved.
        be_put32(head, version);
        copy.replace(0, 4, reinterpret_cast<const char*>(head), 4);
        ab_write_file(path, copy);
        logon();
        if (version == 1) {
            EXPECT_EQ(child(people(), "ann.1234"), nullptr);
            EXPECT_NE(child(people(), "me."), nullptr) << "an empty People is seeded again";
        } else {
            EXPECT_NE(child(people(), "ann.1234"), nullptr);
        }
        logoff();
    }
}

TEST_F(AbBookTest, SaveTitleForAContactAlreadyInThePeopleRootOffersNothing)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    char text[64];
    EXPECT_EQ(com_ab_get_save_title(ann, text, sizeof text), 1);
    EXPECT_STREQ(text, "Save address");
    com_ab_insert_uc(kAtPeople, people(), ann);
    EXPECT_EQ(com_ab_get_save_title(ann, text, sizeof text), 0);
    type("Work/\r");
    // Typed twice on purpose: the first line makes the folder, the second opens it, and the title
    // offered below names the open folder.
    type("Work/\r");
    EXPECT_EQ(com_ab_get_save_title(ann, text, sizeof text), 1);
    EXPECT_STREQ(text, "Save in Work");
}

TEST_F(AbBookTest, CallModeButtonCyclesThroughItsTitles)
{
    logon();
    // The titles below start with mode 3, since the first click steps from 2 to 3; 0, 1 and 2
    // follow.
    ASSERT_EQ(com_ab_cm(), 2);
    const char* titles[] = {"Send busy on incoming calls", "Ignore incoming calls", "Accept all incoming calls",
                            "Caller ID on incoming calls"};
    for (const char* t : titles) {
        core_fake::calls.clear();
        com_ab_click_button(kAbb_CallMode);
        EXPECT_EQ(core_fake::calls.back(), std::string("ui_com_ab_set_button 6 ") +
                                               std::to_string(com_ab_cm()) + " " + t);
    }
    EXPECT_EQ(com_ab_cm(), 2);
    // Call mode 2 in the low bits, message mode 0 in bits 4 and 5, and 0x40 for accepting calls
    // without a code.
    EXPECT_EQ(com_ab_cmm_get(), 0x42);
}

TEST_F(AbBookTest, ClickingAContactsDateColumnOpensItsArchiveAndItsNameItsControls)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    com_ab_insert_uc(kAtPeople, people(), ann);
    T_TreeNd* nd = com_ab_uc_node(kAtPeople, ann);
    // Column 0 is the name and opens the contact's controls; column 2, clicked further down, opens
    // the archive.
    com_ab_click_entry(nd, 0, 0, 0);
    EXPECT_EQ(g_ab.shown[kAtPeople], g_ab_ctrl_root);
    EXPECT_EQ(ab_fake::rows.front(), "Call ann");
    EXPECT_EQ(ab_fake::up_title, "ann") << "the controls page is titled by its contact";
    com_ab_go_up();
    EXPECT_EQ(g_ab.shown[kAtPeople], people());
    com_ab_click_entry(nd, 0, 0, 2);
    EXPECT_EQ(g_ab.tab, kAtCalls);
    ASSERT_NE(g_ab.shown[kAtCalls], nullptr);
    EXPECT_EQ(ab_owner(g_ab.shown[kAtCalls]), kAbOwnerArchive);
    EXPECT_EQ(ab_fake::up_title, "/ann.1234") << "the archive's title climbs back into the book";
}

}  // namespace
