// The frame around file transfer: what a call opening does to the contact's
// audio/video messages, what a release frees, the photo-name tests, the
// usage statistics of a finished transfer, the party window's rate field,
// extension-channel codes, and offers written into a running recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "host/clock.h"
#include "platform/calendar.h"
#include "platform/client_folders.h"
#include "session/data_key.h"
#include "session/file_transfer_messages.h"
#include "session/later_calls.h"
#include "session/pending_calls.h"
#include "session/user_statements.h"
#include "session/avm_index.h"
#include "session/cc_records.h"
#include "session/user_connections.h"
#include "tests/support/session/session_fakes.h"
#include "tests/support/session/avm_fakes.h"
#include "tests/support/session/ft_world.h"
#include "tests/support/session/screen_fakes.h"
#include "tests/support/session/transport_pacing.h"

namespace {

// The fixture lays the module's needs over FtWorld, which supplies the contacts bob and carol, the
// signed-on user alice and the file helpers. SetUp adds fresh fakes and an outbox to offer files
// from. The tests then call the module directly and read the results back from the fakes' state or
// from the contact's queues and index.
class FtModule : public FtWorld {
protected:
    void SetUp() override
    {
        FtWorld::SetUp();
        screen_fake::reset();   // also resets the pacing answers: set them as the file-transfer world has them
        ft_fake::reset();
        char out[256];
        // Tests that offer a file write it under user("outbox:..."), so the folder is made here. A
        // result other than 1 stops the setup, as the later offers would then fail for the wrong
        // reason.
        ASSERT_EQ(com_make_client_path(out, "alice", "outbox"), 1);
    }
    void TearDown() override
    {
        // The recording test turns the data key on. Turning it off here rather than in that test
        // also covers the case where one of its ASSERTs returns early, so no key carries over into
        // the next test.
        com_user_data_key_init(false);
        FtWorld::TearDown();
    }

    // One statement taken out of a recorded message: the type from its first byte, and the body
    // without the 4-byte header.
    struct Statement {
        uint8_t type;
        Bytes body;
    };
    // The statements of every recorded message, in order.
    static std::vector<Statement> recorded()
    {
        std::vector<Statement> out;
        for (const Bytes& m : screen_fake::state().recorded) {
            // Statements lie end to end, each with a 4-byte header: the type in byte 0 and the
            // body length, high byte first, in bytes 2 and 3. Length bytes 01 00 give n = 256, so
            // the next statement starts 260 bytes further on. The length already counts any
            // padding, so no rounding is needed to find the next one.
            for (size_t p = 0; p + 4 <= m.size();) {
                size_t n = (size_t{m[p + 2]} << 8) | m[p + 3];
                EXPECT_LE(p + 4 + n, m.size()) << "a statement runs past its message";
                // EXPECT_LE reports the overrun but lets the loop go on, so this break is what
                // keeps the copy below from reading beyond the end of the message.
                if (p + 4 + n > m.size()) break;
                out.push_back({m[p], Bytes(m.begin() + static_cast<long>(p) + 4, m.begin() + static_cast<long>(p + 4 + n))});
                p += 4 + n;
            }
        }
        return out;
    }
};

// com_user_avm_init_uc takes one of two ways: it loads an index that isn't there yet and returns,
// or it moves a loaded one to its first unplayed message. The first call below goes the first way,
// the calls in the loop the second.
TEST_F(FtModule, OpeningACallLoadsTheMessageIndexOrShowsTheFirstUnplayed)
{
    // Not loaded: the call loads the contact's index (its folder exists,
    // with no messages yet).
    char folder[kAvmPath];
    ASSERT_TRUE(com_user_avm_idx_path(true, folder, sizeof folder, bob->uid.name.name));
    ASSERT_FALSE(com_user_avm_idx_loaded(bob));
    com_user_avm_init_uc(bob);
    ASSERT_TRUE(com_user_avm_idx_loaded(bob));
    T_AvmIdx* w = bob->avm_idx;
    // The load was asked for position -1, and the call returns straight after it, so no message is
    // shown yet.
    EXPECT_EQ(w->current, -1);

    // Loaded: nothing unplayed leaves it as it is; otherwise the first
    // complete incoming message becomes the shown one.
    const struct {
        // The row {0, kAvm_Complete, kAvm_Complete} finds record 1 first and shows it, though
        // record 2 would do as well. With {1, 1, 1} the search gives a negative index, the jump is
        // skipped and current keeps its -1.
        uint8_t statuses[3];
        int32_t current;
    } cases[] = {
        {{1, 1, 1}, -1},
        {{0, kAvm_Complete, kAvm_Complete}, 1},
        {{kAvm_Complete, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        // The records are written straight into the loaded index instead of being read from the
        // folder. current goes back to -1 for each row, or the row without an unplayed message
        // would still show the position left by an earlier one.
        w->count = 3;
        w->current = -1;
        for (int32_t i = 0; i < 3; i++) {
            w->recs[size_t(i)] = T_AvmRec{};
            w->recs[size_t(i)].ft_id = uint32_t(10 + i);
            w->recs[size_t(i)].status = c.statuses[i];
            snprintf(w->recs[size_t(i)].name, sizeof w->recs[size_t(i)].name, "m%d.mov", i);
        }
        com_user_avm_init_uc(bob);
        EXPECT_EQ(w->current, c.current) << int(c.statuses[0]) << " " << int(c.statuses[1]);
    }
}

// com_user_ft_delete_uc ends the sends, cancels the receives, and drops the screen state and the
// message index. The test gives bob a queued send and a loaded index first, so that the empty
// queue and the missing index afterwards are the work of the release.
TEST_F(FtModule, ReleasingAUserDropsItsTransfersAndFreesItsMessageIndex)
{
    ASSERT_TRUE(make_file(user("outbox:a.bin"), pattern(100)));
    char name[256];
    pacing_fake::state().url_send = true;
    // An offer takes two steps: com_user_ft_url prepares it from the path, then
    // com_user_ft_url_complete puts it on the contact's send queue. url_send has to be set before
    // the first step.
    ASSERT_EQ(com_user_ft_url(user("outbox:a.bin").c_str(), name, 0, 'F'), 1);
    com_user_ft_url_complete(bob);
    ASSERT_NE(*ft_queue(bob, kFtQSend), nullptr);
    char folder[kAvmPath];
    ASSERT_TRUE(com_user_avm_idx_path(true, folder, sizeof folder, bob->uid.name.name));
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    com_user_ft_delete_uc(bob);
    EXPECT_EQ(*ft_queue(bob, kFtQSend), nullptr);
    EXPECT_FALSE(com_user_avm_idx_loaded(bob));
}

TEST_F(FtModule, PhotoNames)
{
    // The name is read as six runs of digits with a fixed joiner before runs two to six. In
    // "12-31-2004_23.59.jpg" the dot before "jpg" passes as the fifth joiner, and the name fails
    // because 'j' is no digit. The name with a space fails at the third joiner, where '_' is due.
    const struct {
        const char* name;
        bool dated;
    } names[] = {
        {"12-31-2004_23.59.58.jpg", true},
        {"1-2-3_4.5.6.jpg", true},
        {"12-31-2004_23.59.jpg", false},        // five numbers
        {"12-31-2004_23.59.58.jpg.app", false}, // something after the extension
        {"12-31-2004_23.59.58.gif", false},
        {"a-b-c_d.e.f.jpg", false},
        {"12-31-2004 23.59.58.jpg", false},
        {"-1-2-3_4.5.6.jpg", false},
        {"99999999999999999999-2-3_4.5.6.jpg", true},   // no number overflows
        {"", false},
    };
    for (const auto& n : names) EXPECT_EQ(com_is_mdyjpg_fname(n.name), n.dated) << n.name;

    // This check looks at the folder alone: x.jpg is no dated name, yet it counts as a photo
    // because its path begins with the user's photos folder.
    const struct {
        std::string path;
        bool photo;
    } paths[] = {
        {user("photos:1-2-3_4.5.6.jpg"), true},
        {"DORNAK:DORNAK DATA:COM:ALICE:PHOTOS:x.jpg", true},   // case ignored
        {user("photos2:x.jpg"), false},                          // a sibling whose name only begins alike
        {user("files:bob:x.jpg"), false},
        {"", false},
    };
    for (const auto& p : paths) EXPECT_EQ(com_user_is_photo_fname(p.path.c_str()), p.photo) << p.path;

    const std::string sent = user("avmsg:bob:sent:");
    // Deletion needs both a dated name and a path that begins with the contact's send folder. The
    // first row meets both conditions, and each of the others fails exactly one.
    const struct {
        const char* send_path;   // the contact's send folder
        std::string path;
        const char* name;
        bool deleted;
    } snapshots[] = {
        {sent.c_str(), sent + "1-2-3_4.5.6.jpg", "1-2-3_4.5.6.jpg", true},
        {sent.c_str(), sent + "me.jpg", "me.jpg", false},                              // not a dated name
        {sent.c_str(), user("photos:1-2-3_4.5.6.jpg"), "1-2-3_4.5.6.jpg", false},      // elsewhere
    };
    for (const auto& s : snapshots) {
        // The name test reads ft.name and the folder test reads ft.path, so both have to be filled
        // in even though the path ends in the name.
        T_Ft ft{};
        strcpy(ft.path, s.path.c_str());
        strcpy(ft.name, s.name);
        EXPECT_EQ(com_user_delete_jpg(bob, &ft), s.deleted) << s.path;
    }
}

TEST_F(FtModule, StatisticsOfAFinishedTransferRoundToKilobytesAndNameTheKind)
{
    ft_fake::state().stats_tracked = true;
    bob->uid.account_id = 0x01020304;
    bob->peer_platform = 7;
    // Totals are rounded by adding 512 and dividing by 1024: 511 gives 1023 / 1024 = 0, 512 gives
    // 1, 1535 gives 2047 / 1024 = 1 and 1536 gives 2. The last row gives 4194304, where a 32-bit
    // sum would wrap to 511 and yield 0. Types 'A', 'V' and 'P' have kinds of their own; 'F' and
    // 'D' share 6.
    const struct {
        uint32_t total;
        bool sent;
        uint8_t type;
        uint32_t kb;
        uint8_t kind;
    } cases[] = {
        {511, true, 'F', 0, 6}, {512, true, 'F', 1, 6}, {1535, false, 'A', 1, 3},
        {1536, false, 'V', 2, 4}, {0, true, 'P', 0, 5}, {0xffffffffu, true, 'D', 4194304, 6},
    };
    for (const auto& c : cases) {
        T_Ft ft{};
        ft.total = c.total;
        ft.type = c.type;
        size_t before = ft_fake::state().stats.size();
        com_user_uu_stats(bob, c.sent, &ft);
        ASSERT_EQ(ft_fake::state().stats.size(), before + 1) << c.total;
        Bytes r(ft_fake::state().stats.back().begin(), ft_fake::state().stats.back().end());
        EXPECT_EQ(word(r, 0), 0x01020304u);
        // Word 12 is a call's length and bytes 46 and 47 are its picture shares. A transfer leaves
        // them as the zeroed record had them.
        EXPECT_EQ(word(r, 12), 0u);
        // The volume goes into word 16 for a send and word 20 for a receive, and the other word
        // must stay 0.
        EXPECT_EQ(word(r, 16), c.sent ? c.kb : 0u) << c.total;
        EXPECT_EQ(word(r, 20), c.sent ? 0u : c.kb) << c.total;
        EXPECT_EQ(r[44], c.kind) << c.type;
        EXPECT_EQ(r[45], 7);
        EXPECT_EQ(r[46] | r[47], 0);
    }
    ft_fake::state().stats_tracked = false;
    T_Ft ft{};
    ft.total = 5000;
    size_t before = ft_fake::state().stats.size();
    com_user_uu_stats(bob, true, &ft);
    EXPECT_EQ(ft_fake::state().stats.size(), before) << "nothing goes out unless the service asked";
}

// Closing a call submits the same record without a transfer, so its figures come from the
// contact's open and close times and from the call's own counters. A room member is kind 2
// whichever side called; otherwise an incoming call is 1 and an outgoing one 0x21.
TEST_F(FtModule, AnEndedCallReportsItsTimeVolumesFramesAndWhoCalled)
{
    ft_fake::state().stats_tracked = true;
    bob->uid.account_id = 0x0a0b0c0d;
    bob->peer_platform = 3;
    T_cP party{};
    T_CC cc{};
    cc.cp = &party;
    bob->cc = &cc;
    // The shares are per mille: 20 shown of 1000 begun is 20, and 3 encoded of 1000 offered is 3.
    // In the second row 90 of 100 and 450 of 500 both make 900, more than a byte holds. In the
    // third more pictures are shown than begun, 60 against 50, and the loss must still be 0. The
    // table has the party's share first, while the record has the local one first, in byte 46.
    const struct {
        uint8_t room, incoming;
        uint32_t begun, shown;
        uint32_t offered, encoded;   // local pictures offered, intervals between encoded ones
        uint8_t kind, party_share, local_share;
        uint32_t lost;
    } cases[] = {
        {0, 0, 1000, 20, 1000, 3, 0x21, 20, 3, 980},    // this side called; shares per mille
        {0, 1, 100, 90, 500, 450, 1, 255, 255, 10},       // the peer called; 900 per mille holds at 255
        {1, 1, 50, 60, 99, 9, 2, 0, 0, 0},              // a room member; fewer than 100 begun: no share, none lost
    };
    for (const auto& c : cases) {
        bob->room_member_connection = c.room;
        bob->incoming = c.incoming;
        session_fake::state().frames_begun = c.begun;
        session_fake::state().local_stats = T_RecvRate{};
        session_fake::state().local_stats.frames_offered = c.offered;
        session_fake::state().local_stats.interval_count = c.encoded;
        // 2047 + 512 is 2559, which makes 2 KB. The received 10752 bytes are exactly ten and a
        // half KB and round up to 11.
        session_fake::state().local_stats.bytes = 2047;
        party.recv.frames = c.shown;
        party.recv.bytes = 10 * 1024 + 512;
        const uint32_t opened = com_local_time() - 5;
        bob->open_time = opened;
        size_t before = ft_fake::state().stats.size();
        com_user_connect_closed(bob);
        ASSERT_EQ(ft_fake::state().stats.size(), before + 1) << c.begun;
        Bytes r(ft_fake::state().stats.back().begin(), ft_fake::state().stats.back().end());
        EXPECT_EQ(word(r, 0), 0x0a0b0c0du);
        EXPECT_EQ(word(r, 8), opened);
        // The call was opened 5 seconds back, and the clock may tick over while the test runs, so
        // the length is held to a range and not to one value.
        EXPECT_GE(word(r, 12), 5u);
        EXPECT_LE(word(r, 12), 7u);
        EXPECT_EQ(word(r, 16), 2u) << "KB sent, rounded";
        EXPECT_EQ(word(r, 20), 11u) << "KB received, rounded";
        EXPECT_EQ(word(r, 24), c.lost) << c.begun;
        EXPECT_EQ(word(r, 28), c.shown);
        EXPECT_EQ(r[44], c.kind);
        EXPECT_EQ(r[45], 3);
        EXPECT_EQ(r[46], c.local_share) << c.offered;
        EXPECT_EQ(r[47], c.party_share) << c.begun;
        EXPECT_EQ(bob->open_time, 0u);
    }
    // Nothing for a call under 2 s, one already closed, or when the service did not ask.
    size_t before = ft_fake::state().stats.size();
    bob->open_time = com_local_time();
    com_user_connect_closed(bob);
    com_user_connect_closed(bob);
    // Opened 5 seconds ago, this call is long enough to be reported, so the tracking flag alone
    // holds it back.
    bob->open_time = com_local_time() - 5;
    ft_fake::state().stats_tracked = false;
    com_user_connect_closed(bob);
    EXPECT_EQ(ft_fake::state().stats.size(), before);
    // cc and party are locals of this test, so bob must not point at them once it returns and the
    // world is torn down.
    bob->cc = nullptr;
}

// The requested flag picks the status line: true goes to the chat window, false to the content
// window's status bar. The rate field gets its shorter text in both cases. ft.rate is printed as
// it stands, with one decimal in the status line and none in the rate field.
TEST_F(FtModule, ProgressGoesToTheStatusLineAndThePartyWindowsRateField)
{
    T_Ft ft{};
    strcpy(ft.name, "a.bin");
    ft.total = 10 * 1024;
    ft.rate = 3.0f;
    com_user_ft_rate_update(true, true, bob, &ft, 40);
    com_user_ft_rate_update(false, false, bob, &ft, 100);
    EXPECT_EQ(ft_fake::state().rates, (std::vector<std::string>{"Recv 3 KB/sec 40%", "Send 3 KB/sec 100%"}));
    ASSERT_EQ(ft_fake::state().chat_status.size(), 1u);
    EXPECT_EQ(ft_fake::state().chat_status[0], "Receiving from bob: a.bin (10KB 40% complete) 3.0 KB/sec");
    ASSERT_EQ(ft_fake::state().content_status.size(), 1u);
    EXPECT_EQ(ft_fake::state().content_status[0], "Sending to bob: a.bin (10KB 100% complete) 3.0 KB/sec");
}

TEST_F(FtModule, ProgressIsDrawnAtEveryPercentStepAndOtherwiseAtMostEveryTenthOfASecond)
{
    T_Ft ft{};
    strcpy(ft.name, "a.bin");
    ft.id = 7;
    ft.total = 1 << 20;
    T_Ft other = ft;
    other.id = 8;
    // A call that draws nothing leaves the stored time alone, so the waits of 99 ms and 1 ms add
    // up to the 100 ms that allow the fifth row. A line remembers just the item it drew last, so
    // going to the other item and back draws twice with no time passing. The last row shows
    // because 100 differs from the stored 41, not because of any wait.
    const struct {
        uint32_t after_ms;   // since the previous row
        bool receiving, requested;
        const T_Ft* ft;
        int32_t percent;
        bool drawn;
    } rows[] = {
        {0, true, true, &ft, 40, true},
        {10, true, true, &ft, 40, false},      // the same step within the tenth
        {10, true, true, &ft, 41, true},       // a new step
        {99, true, true, &ft, 41, false},
        {1, true, true, &ft, 41, true},        // a tenth after the last drawing
        {0, true, true, &other, 41, true},     // another item on the same line
        {0, true, true, &ft, 41, true},        // and back
        {0, false, true, &ft, 41, true},       // the sending line is its own
        {0, true, false, &ft, 41, true},       // so is the content window's
        {0, true, true, &ft, 100, true},       // the last step always shows
    };
    size_t lines = 0;
    for (size_t i = 0; i < std::size(rows); i++) {
        const auto& r = rows[i];
        host_clock_fake_advance(r.after_ms);
        com_user_ft_rate_update(r.receiving, r.requested, bob, r.ft, r.percent);
        lines += r.drawn;
        // Each drawing adds one rate text and one status text, so both counts must equal the
        // number of rows drawn so far. A skipped row must add neither.
        EXPECT_EQ(ft_fake::state().rates.size(), lines) << "row " << i;
        EXPECT_EQ(ft_fake::state().chat_status.size() + ft_fake::state().content_status.size(), lines) << "row " << i;
    }
    EXPECT_EQ(ft_fake::state().chat_status.back(), "Receiving from bob: a.bin (1024KB 100% complete) 0.0 KB/sec");
}

TEST_F(FtModule, ChannelCodesAreReadFromTheTagOnly)
{
    // The code is the tag's third field, four letters packed with the first one highest: "XCH1" is
    // 58 43 48 31 in hex. A missing field, a code of two letters or a tag that doesn't open the
    // text gives code 0 and id 0. Cut to 10 characters, the fifth row ends in "XC". 4294967295 is
    // the largest id that 32 bits hold.
    const struct {
        const char* text;
        int32_t length;   // -1: the whole text
        uint32_t code, id;
    } cases[] = {
        {"{ID=5,F,XCH1} Get file: a.bin (1 KB)", -1, 0x58434831u, 5},
        {"{ID=4294967295,D,abcd}", -1, 0x61626364u, 4294967295u},
        {"{ID=5,F} Get file: a.bin (1 KB)", -1, 0, 0},
        {"{ID=5,F,XC}", -1, 0, 0},
        {"{ID=5,F,XCH1}", 10, 0, 0},             // the code lies past the given length
        {"Get file {ID=5,F,XCH1}", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t id = 0;
        int32_t n = c.length < 0 ? static_cast<int32_t>(strlen(c.text)) : c.length;
        EXPECT_EQ(com_user_ft_xchannel_id(c.text, n, &id), c.code) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
    }
}

TEST_F(FtModule, OffersGoIntoARunningRecordingWithAllTheirDataInPlainSegments)
{
    com_user_data_key_init(true);
    ASSERT_NE(com_user_data_key_get(), nullptr);
    bob->data_key_sent = 1;   // live segments to bob would be enciphered
    pacing_fake::state().url_send = true;
    // A statement's length field has 16 bits, so 70001 bytes can't fit into one and the data has
    // to come in several segments. Both sizes leave 1 over when divided by 4, so both forks need
    // padding.
    const Bytes data = pattern(70001, 5), rsrc = pattern(333, 8);
    ASSERT_TRUE(make_file(user("outbox:rec.bin"), data, rsrc));

    // Not recording: nothing is written.
    char name[256];
    ASSERT_EQ(com_user_ft_url(user("outbox:rec.bin").c_str(), name, 0, 'F'), 1);
    com_user_ft_url_complete(bob);
    EXPECT_TRUE(screen_fake::state().recorded.empty());
    // The first offer is taken off bob's queue, so that the head of the queue read below belongs
    // to the second one.
    com_user_ft_send_complete_uc(bob);

    screen_fake::state().recording = true;
    ASSERT_EQ(com_user_ft_url(user("outbox:rec.bin").c_str(), name, 0, 'F'), 1);
    com_user_ft_url_complete(bob);
    const T_Ft* queued = *ft_queue(bob, kFtQSend);
    ASSERT_NE(queued, nullptr);

    std::vector<Statement> st = recorded();
    ASSERT_GE(st.size(), 3u);
    EXPECT_EQ(st[0].type, kUserSt_FileUrl);
    T_Ft offer{};
    // The recorded offer is unpacked and compared with the queued item, which shows that the
    // recording carries the same id as the live transfer and a total covering both forks.
    ASSERT_TRUE(com_user_unpack_url(st[0].body.data(), st[0].body.data() + st[0].body.size(), &offer));
    EXPECT_EQ(offer.id, queued->id);
    EXPECT_EQ(offer.total, data.size() + rsrc.size());
    EXPECT_EQ(st[1].type, kUserSt_FileNew);
    Bytes got_data, got_rsrc;
    // Segments are joined in the order they were recorded, type 23 into the data fork and type 42
    // into the resource fork. A segment missing or out of place would therefore show in the
    // comparisons below.
    for (size_t i = 1; i < st.size(); i++) {
        EXPECT_NE(st[i].type, 52) << "a recording carries no enciphered segment";
        if (st[i].type == 23) got_data.insert(got_data.end(), st[i].body.begin(), st[i].body.end());
        if (st[i].type == 42) got_rsrc.insert(got_rsrc.end(), st[i].body.begin(), st[i].body.end());
    }
    // Segments are padded to 4 bytes; the last one of each fork carries the padding.
    ASSERT_GE(got_data.size(), data.size());
    // 70001 bytes are padded to 70004 and 333 to 336, each less than 4 above the true size. The
    // comparisons run over the true size, so the value of the padding bytes doesn't matter.
    EXPECT_LT(got_data.size(), data.size() + 4);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got_data.begin()));
    ASSERT_GE(got_rsrc.size(), rsrc.size());
    EXPECT_LT(got_rsrc.size(), rsrc.size() + 4);
    EXPECT_TRUE(std::equal(rsrc.begin(), rsrc.end(), got_rsrc.begin()));
    com_user_ft_send_complete_uc(bob);
}

// The offer names a file that already lies in the folder for carol's files, with the same name and
// size. While a recording runs, the contents must still get into it, read from that local copy.
TEST_F(FtModule, AnOfferOfAFileAlreadyHereRecordsTheLocalCopyWhileRecording)
{
    const Bytes data = pattern(5003, 4);
    char folder[256];
    ASSERT_EQ(com_make_user_path(folder, "alice", "files", "carol", nullptr), 1);
    ASSERT_TRUE(make_file(user("files:carol:have.bin"), data));
    pacing_fake::state().url_recv = true;
    // With permission granted the offer is handled at once; at 0 a question could come first, as
    // the next test has it.
    carol->transfer_permission = 1;
    T_Ft offer{};
    offer.id = 77;
    offer.total = offer.data_length = static_cast<uint32_t>(data.size());
    offer.cdate = 1500000000;
    offer.mdate = 1600000000;
    strcpy(offer.source, "carol");
    strcpy(offer.name, "have.bin");
    uint8_t body[1024];
    uint8_t* end = com_user_pack_url(body, body + sizeof body, &offer);
    ASSERT_LE(end, body + sizeof body);
    const Bytes m = st(kUserSt_FileUrl, Bytes(body, end));
    // The same offer is delivered twice, first without a recording and then with one. The recorded
    // messages are emptied before each delivery, so a pass sees just its own.
    for (bool recording : {false, true}) {
        screen_fake::state().recorded.clear();
        screen_fake::state().recording = recording;
        deliver(carol, m);
        Bytes got;
        for (const Statement& s : recorded())
            if (s.type == 23) got.insert(got.end(), s.body.begin(), s.body.end());
        if (!recording) {
            EXPECT_TRUE(screen_fake::state().recorded.empty());
            continue;
        }
        ASSERT_GE(got.size(), data.size());
        // 5003 bytes take one byte of padding to reach 5004.
        EXPECT_LT(got.size(), data.size() + 4);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    }
}

// The same question is raised for a live connection and for a recording being played. It must open
// one dialog in both, but pause the playing in the second alone, where nothing should run on
// behind the open question.
TEST_F(FtModule, APermissionQuestionPausesARecordingBeingPlayed)
{
    pacing_fake::state().url_recv = true;
    carol->transfer_permission = 0;
    for (uint8_t st_now : {uint8_t{kUcst_Connected}, uint8_t{kUcst_Playout}}) {
        ft_fake::reset();
        avm_fake::reset();
        // Set after the resets, so that neither of them can undo it.
        pacing_fake::state().url_recv = true;
        carol->st = st_now;
        carol->dialog_open = 0;
        // The item is put on the queue by hand in the asking state, so com_user_check_permit is
        // tested without an offer having to arrive first.
        T_Ft* ft = com_user_ft_new(ft_queue(carol, kFtQRecv));
        ASSERT_NE(ft, nullptr);
        ft->id = 9;
        strcpy(ft->name, "doc.pdf");
        ft->st = kFt_RecvAskOpen;
        com_user_check_permit(carol, ft);
        EXPECT_EQ(ft_fake::state().dialogs.size(), 1u);
        const auto& calls = avm_fake::state().calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "AVF_com_playout_pause 1"), st_now == kUcst_Playout ? 1 : 0);
        com_user_ft_clear(ft_queue(carol, kFtQRecv));
    }
    // The last pass left carol in playout, so the connected state is put back before the world is
    // torn down.
    carol->st = kUcst_Connected;
    carol->dialog_open = 0;
}

}  // namespace
