// Screen sharing end to end in one process: the local screen is shared to
// bob, and what goes to bob is delivered back as if carol had sent it to
// us, so one module plays both sides, with every reply fed back to the
// sender. The content window, capture and recorder are recording fakes.
#include "session/screen_share.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/uc_calls.h"
#include "platform/bytes.h"
#include "session/later_calls.h"
#include "session/screen_coder.h"
#include "session/user_statements.h"
#include "tests/support/session/transport_pacing.h"
#include "tests/support/session/screen_fakes.h"
#include "tests/support/session/session_world.h"
#include "tests/support/session/synthetic_screen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a type 44 statement with no map or data behind it. The length at byte 2 stays 20 whatever
// map_length and comp_length claim, so a test can announce more than it carries. Height comes
// before width, and multi-byte fields are big-endian.
Bytes header44(uint32_t id, uint32_t version, uint8_t type, uint8_t format, uint16_t h, uint16_t w,
               uint16_t map_length, uint32_t comp_length)
{
    Bytes b(kStHeader + kScrHeader);
    b[0] = kUserSt_ScreenHeader;
    be_put16(&b[2], static_cast<uint16_t>(kScrHeader));
    be_put32(&b[4], id);
    be_put32(&b[8], version);
    b[12] = type;
    b[13] = format;
    be_put16(&b[14], h);
    be_put16(&b[16], w);
    be_put16(&b[18], map_length);
    be_put32(&b[20], comp_length);
    return b;
}

// Tests set up a picture with share(), start bob's stream with com_user_screen_update_uc, then
// alternate idle() and pump(). The index seen separates delivered statements from those still
// waiting in core_fake::sent.
class ScreenShare : public SessionWorld {
protected:
    void SetUp() override
    {
        SessionWorld::SetUp();
        screen_fake::reset();
        bob = connected("bob", 1);
        carol = connected("carol", 2);
        dave = connected("dave", 3);
        // A capture asked for by the module submits whatever screen holds at that moment, so a
        // test can swap the picture and call just idle().
        screen_fake::state().on_capture = [this] { frame(); };
    }
    void TearDown() override
    {
        // The contacts' screen state goes first, while the contacts and the module still exist;
        // the base class tears down last.
        for (T_Uc* uc : {bob, carol, dave}) com_user_screen_delete_uc(uc);
        com_user_screen_shutdown();
        screen_fake::reset();
        SessionWorld::TearDown();
    }
    T_Uc* connected(const char* name, uint32_t cid)
    {
        T_Uc* uc = contact(name, 100 + cid);
        uc->st = kUcst_Connected;
        // to_bob() and pump() pick out bob's statements by comparing this tc, so each contact
        // needs its own.
        uc->tc = uc->tc_client = tc(cid);
        return uc;
    }
    void share(int32_t w, int32_t h, uint32_t seed)
    {
        // The picture must exist before frame(), which dereferences it without a check.
        screen = std::make_unique<SyntheticScreen>(w, h, seed);
        com_user_screen_continuous_set(true);
        frame();
    }
    void frame() { com_user_screen_newframe(screen->bits.data(), screen->width, screen->height, screen->row_bytes); }
    // The statements sent to bob from now on.
    std::vector<Bytes> to_bob()
    {
        // Leaves seen where it is, so a test can inspect the statements here and still have pump()
        // deliver the same ones.
        std::vector<Bytes> out;
        for (size_t i = seen; i < core_fake::sent.size(); i++)
            if (core_fake::sent[i].tc == bob->tc) out.push_back(core_fake::sent[i].data);
        return out;
    }
    // Delivers every statement sent to bob to carol's side and carol's
    // replies to bob's; the results in order.
    std::vector<uint32_t> pump()
    {
        std::vector<uint32_t> results;
        // The size is read again on each turn because a reply fed back below can make the sender
        // send more. The NEXT to a bare header, for example, brings the blocks within the same
        // pump().
        while (seen < core_fake::sent.size()) {
            // Taken as a copy, since handling it may append to the list it came from.
            const core_fake::Sent s = core_fake::sent[seen++];
            if (s.tc != bob->tc) continue;
            Bytes m = s.data;
            // Just the format byte changes; the pixel bytes stay as sent. The receiver therefore
            // reads big-endian data as little-endian, and the picture comes out with its bytes
            // swapped.
            if (m[0] == kUserSt_ScreenHeader && little) m[13] = kScrFormat16 | kScrFormatLittle;
            if (m[0] == kUserSt_ScreenHeader) types.push_back(m[12]);
            results.push_back(deliver(m, carol));
            if (results.back() != kNoReply) {
                const Bytes& r = core_fake::replies.back().data;
                // The reply is presented as one to a 44 even when it answers a 45. The 12 is the
                // body length, and the pointers passed next skip the statement header.
                T_ComSt st{kUserSt_ScreenHeader, 0, 12};
                com_user_screen_proc_reply(bob, &st, r.data() + kStHeader, r.data() + r.size());
            }
        }
        return results;
    }
    // Lies outside the kScr_ results, which end at 8, so it can't be mistaken for an answer.
    static constexpr uint32_t kNoReply = 99;
    // One statement from uc; the result it answered, or kNoReply.
    uint32_t deliver(const Bytes& m, T_Uc* from)
    {
        auto held = std::make_unique<uint8_t[]>(m.size() + 1);
        std::copy(m.begin(), m.end(), held.get());
        // A reply is recognised by the list growing during the call; without this count an older
        // reply would be read as the answer.
        const size_t before = core_fake::replies.size();
        com_user_screen_proc_request(from->tc, &msg, from, held.get(), held.get() + m.size());
        if (core_fake::replies.size() == before) return kNoReply;
        const Bytes& r = core_fake::replies.back().data;
        // The result is the last big-endian word of a 12-byte body. A reply of another size also
        // counts as kNoReply.
        return r.size() == kStHeader + 12 ? be_get32(&r[kStHeader + 8]) : kNoReply;
    }
    bool shown(bool swapped = false) const
    {
        // The window size must match as well as the pixels, so a picture left from before a size
        // change fails.
        const auto& f = screen_fake::state();
        return f.width == screen->width && f.height == screen->height &&
               screen->shown_in(f.picture.data(), f.row_bytes, swapped);
    }
    // MORE for each statement of an update but its last, then NEXT.
    static bool one_update(const std::vector<uint32_t>& r)
    {
        // An empty list fails, so a test can't pass when nothing was sent. A lone NEXT passes
        // because the loop has nothing to check, while NEXT, NEXT fails.
        if (r.empty() || r.back() != kScr_Next) return false;
        for (size_t i = 0; i + 1 < r.size(); i++)
            if (r[i] != kScr_More) return false;
        return true;
    }
    // Lets the pacing run once the check wait has passed.
    void idle()
    {
        // Moves the clock by exactly the current wait, the least that lets the pass act. The pass
        // may change the wait, so it is read afresh on each call.
        advance(com_user_screen_check_wait());
        com_user_screen_update_idle();
    }

    T_Uc *bob = nullptr, *carol = nullptr, *dave = nullptr;
    std::unique_ptr<SyntheticScreen> screen;
    // Index of the first entry in core_fake::sent that pump() has not consumed. A test may set it
    // to the list's size to disregard what went before.
    size_t seen = 0;
    bool little = false;
    // Types of the 44s pump() delivered, in order. They accumulate over calls, so a test clears
    // the list before comparing it.
    std::vector<uint8_t> types;
    T_TtpMsg msg{};
};

TEST_F(ScreenShare, ReceiverFollowsThroughChangesASizeChangeAndASync)
{
    share(64, 40, 1);
    com_user_screen_update_uc(bob, false);
    const std::vector<Bytes> first = to_bob();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].size(), kStHeader + kScrHeader) << "a bare header opens the stream";
    EXPECT_EQ(be_get32(&first[0][8]), 0u);
    // The header's NEXT brings every block, drawn and answered NEXT.
    std::vector<uint32_t> r = pump();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], kScr_Next);
    EXPECT_TRUE(one_update(std::vector<uint32_t>(r.begin() + 1, r.end())));
    EXPECT_TRUE(shown());
    EXPECT_EQ(com_user_screen_source(), carol);

    for (int round = 0; round < 3; round++) {
        screen->change(20);
        frame();
        idle();
        EXPECT_TRUE(one_update(pump())) << round;
        EXPECT_TRUE(shown()) << round;
    }
    const uint32_t old_id = com_user_screen_upe()->id;

    // A new size: a new change encoder, then type 1 with every block.
    advance(10);
    screen = std::make_unique<SyntheticScreen>(80, 48, 2);
    // frame() isn't called here: the capture made by the idle pass hands over the new picture, and
    // its different size replaces the encoder.
    idle();
    EXPECT_NE(com_user_screen_upe()->id, old_id);
    types.clear();
    EXPECT_TRUE(one_update(pump()));
    // One entry means no bare header came first this time: the type 1 statement itself carried
    // blocks. Continuations aren't listed in types.
    EXPECT_EQ(types, (std::vector<uint8_t>{kScrType_New}));
    EXPECT_TRUE(shown());

    // The receiver drops its decoder: the next update is answered SYNC and
    // the stream starts again.
    com_user_screen_reset_recv();
    screen->change(20);
    frame();
    idle();
    r = pump();
    // The least possible is SYNC, NEXT for the bare header and one result for the blocks.
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], kScr_Sync);
    EXPECT_EQ(r[1], kScr_Next) << "the new stream's bare header";
    EXPECT_TRUE(one_update(std::vector<uint32_t>(r.begin() + 2, r.end())));
    EXPECT_TRUE(shown());
}

TEST_F(ScreenShare, LongUpdatesGoAsContinuationsAnsweredMoreThenNext)
{
    pacing_fake::state().max_request = 300;
    share(64, 64, 3);   // noise: about 8 kB even compressed
    com_user_screen_update_uc(bob, false);
    // Gets the opening exchange out of the way, so that what follows is a single update.
    pump();
    screen->change(100);
    frame();
    idle();
    const std::vector<Bytes> sent = to_bob();
    ASSERT_GT(sent.size(), 3u);
    EXPECT_EQ(sent[0][0], kUserSt_ScreenHeader);
    for (size_t i = 1; i < sent.size(); i++) EXPECT_EQ(sent[i][0], kUserSt_ScreenCont) << i;
    for (const Bytes& s : sent) EXPECT_LE(s.size(), 300u);
    const std::vector<uint32_t> results = pump();
    // Equal counts show that the final NEXT did not set off another update at once; that waits for
    // the pacing.
    ASSERT_EQ(results.size(), sent.size());
    for (size_t i = 0; i + 1 < results.size(); i++) EXPECT_EQ(results[i], kScr_More) << i;
    EXPECT_EQ(results.back(), kScr_Next);
    EXPECT_TRUE(shown());
}

TEST_F(ScreenShare, LittleEndianFormatIsDrawnSwapped)
{
    little = true;
    share(24, 16, 4);
    com_user_screen_update_uc(bob, false);
    EXPECT_EQ(pump(), (std::vector<uint32_t>{kScr_Next, kScr_Next}));   // 768 bytes: one 44 each
    EXPECT_TRUE(shown(true));
}

TEST_F(ScreenShare, HeadersTheReceiverRefuses)
{
    struct Case {
        const char* what;
        Bytes statement;
        uint32_t result;
    };
    // Body and length field are both cut to 10, so they agree with each other and the fault is
    // purely that the 20 header bytes aren't there.
    Bytes cut = header44(5, 0, kScrType_New, 1, 8, 8, 0, 0);
    cut.resize(kStHeader + 10);
    be_put16(&cut[2], 10);
    Bytes beyond = header44(5, 0, kScrType_New, 1, 8, 8, 0, 0);
    // Here the length field claims 400 bytes while 20 follow, the opposite mismatch to the cut
    // one.
    be_put16(&beyond[2], 400);
    const Case cases[] = {
        {"pixel format 2", header44(5, 0, kScrType_New, 2, 8, 8, 0, 0), kScr_Format},
        {"65535 x 65535", header44(5, 0, kScrType_New, 1, 65535, 65535, 0, 0), kScr_Stop},
        {"4097 wide", header44(5, 0, kScrType_New, 1, 8, 4097, 0, 0), kScr_Stop},
        {"an update without decoder", header44(5, 1, kScrType_Update, 1, 8, 8, 0, 0), kScr_Sync},
        {"a map past its buffer", header44(5, 1, kScrType_New, 1, 8, 8, 2, 0), kScr_TooLong},
        {"data past its buffer", header44(5, 1, kScrType_New, 1, 8, 8, 1, 1000), kScr_TooLong},
        {"a body shorter than its header", cut, kScr_Short},
        {"a length past the message", beyond, kScr_Short},
        {"a continuation without decoder", Bytes{kUserSt_ScreenCont, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 1}, kScr_Sync},
    };
    for (const Case& c : cases) {
        // Drops what the previous case left on dave, so that each case meets a receiver without a
        // decoder, as the two SYNC cases require.
        com_user_screen_delete_uc(dave);
        EXPECT_EQ(deliver(c.statement, dave), c.result) << c.what;
    }
    // None of the refused headers may have reached the content window.
    EXPECT_EQ(screen_fake::state().updates, 0);
}

TEST_F(ScreenShare, AContinuationOfARefusedUpdateWritesNothing)
{
    // A stream is open, then an update whose map would overrun the decoder
    // is refused; its continuation must not be taken as data for it.
    ASSERT_EQ(deliver(header44(5, 0, kScrType_New, 1, 8, 8, 0, 0), dave), kScr_Next);
    ASSERT_EQ(deliver(header44(5, 1, kScrType_Update, 1, 8, 8, 60000, 0), dave), kScr_TooLong);
    // The length 0x0108 is 264: 8 bytes of id and version, then 256 data bytes of 0x55. Id 5 and
    // version 1 match the refused update, so a mismatch there can't be the reason for the SYNC.
    Bytes cont = {kUserSt_ScreenCont, 0, 0x01, 0x08, 0, 0, 0, 5, 0, 0, 0, 1};
    cont.resize(kStHeader + 0x108, 0x55);
    EXPECT_EQ(deliver(cont, dave), kScr_Sync);
}

TEST_F(ScreenShare, AThirdSourceIsStoppedUntilItAsksAgain)
{
    // Receiving side: watching carol, a 44 from dave is refused.
    com_user_screen_new_src(carol, true);
    EXPECT_EQ(deliver(header44(9, 0, kScrType_New, 1, 8, 8, 0, 0), dave), kScr_Stop);
    ASSERT_FALSE(screen_fake::state().menu.empty());
    EXPECT_EQ(screen_fake::state().menu.back().path, "{dave@example.org}");
    EXPECT_EQ(screen_fake::state().menu.back().select, 0);

    // Sending side: bob answers STOP; nothing more goes to him until his 46.
    share(16, 16, 5);
    com_user_screen_update_uc(bob, false);
    // Skips the opening header already sent to bob, so to_bob() reports just what follows the
    // STOP.
    seen = core_fake::sent.size();
    // A reply body without statement header, as com_user_screen_proc_reply takes it; the result
    // sits in the last four bytes.
    const Bytes stop = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kScr_Stop};
    T_ComSt st{kUserSt_ScreenHeader, 0, 12};
    com_user_screen_proc_reply(bob, &st, stop.data(), stop.data() + stop.size());
    EXPECT_EQ(bob->screen_upi, nullptr);
    screen->change(50);
    frame();
    idle();
    idle();
    EXPECT_TRUE(to_bob().empty());

    const Bytes ask = {kUserSt_ScreenReq, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(deliver(ask, bob), kScr_Accepted);
    const std::vector<Bytes> sent = to_bob();
    // The request is answered with a 44 straight away, without an idle pass, and as a new stream
    // because the STOP had dropped bob's sending state.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][12], kScrType_New);
}

TEST_F(ScreenShare, AScreenPathPicksTheSourceAndAsksIt)
{
    struct Case {
        const char* path;
        int32_t result;
        // The contact expected to receive statement 46 and become the source; null where neither
        // may happen.
        T_Uc* asked;
    };
    const Case cases[] = {
        {"Dornak:files:x.dkm", 0, nullptr},
        {"{nobody@example.org}", 1, nullptr},
        {"{bob@example.org}", 1, bob},
    };
    for (const Case& c : cases) {
        const size_t before = core_fake::sent.size();
        // The result tells whether the path has the screen form, not whether the contact was
        // found: the unknown nobody still gives 1 but leaves no source.
        EXPECT_EQ(com_user_screen_path_load(c.path), c.result) << c.path;
        const bool asked = core_fake::sent.size() == before + 1 && core_fake::sent.back().tc == bob->tc &&
                           core_fake::sent.back().data[0] == kUserSt_ScreenReq;
        EXPECT_EQ(asked, c.asked != nullptr) << c.path;
        EXPECT_EQ(com_user_screen_source(), c.asked) << c.path;
    }
    char title[64], path[64];
    com_user_screen_path_from_uc(title, path, bob);
    EXPECT_STREQ(path, "{bob@example.org}");
}

TEST_F(ScreenShare, PacingBacksOffWhileIdleAndQuickensOnNext)
{
    share(16, 8, 6);
    EXPECT_EQ(com_user_screen_check_wait(), 1000u);
    com_user_screen_update_uc(bob, false);
    pump();
    EXPECT_EQ(com_user_screen_check_wait(), 50u);
    // Nothing happens before the wait has passed.
    const int32_t captures = screen_fake::state().captures;
    // One millisecond short of the 50 ms wait, so the pass must not capture.
    advance(49);
    com_user_screen_update_idle();
    EXPECT_EQ(screen_fake::state().captures, captures);
    std::vector<uint32_t> waits;
    for (int i = 0; i < 6; i++) {
        idle();
        waits.push_back(com_user_screen_check_wait());
    }
    // Each pass over an unchanged picture doubles the wait from 50; after 800 the doubled 1600 is
    // held at 1000.
    EXPECT_EQ(waits, (std::vector<uint32_t>{100, 200, 400, 800, 1000, 1000}));
    screen->change(50);
    frame();
    idle();
    pump();
    EXPECT_EQ(com_user_screen_check_wait(), 50u);
}

TEST_F(ScreenShare, ARecordingReplaysWithoutReplies)
{
    // Set before the passes run. No update is started for a contact here, so the passes feed the
    // recording, and the second goes ahead without a NEXT.
    screen_fake::state().recording = true;
    share(32, 16, 7);
    idle();   // the bare header
    idle();   // every block
    auto& recorded = screen_fake::state().recorded;
    ASSERT_GE(recorded.size(), 2u);
    // Played back under a playout contact: drawn, never answered.
    T_Uc* player = contact("player", 50);
    player->st = kUcst_Playout;
    const size_t replies = core_fake::replies.size();
    for (const Bytes& m : recorded) {
        // Allocated at exactly the statement's size, so a read past its end leaves the block and a
        // memory checker can see it.
        auto held = std::make_unique<uint8_t[]>(m.size());
        std::copy(m.begin(), m.end(), held.get());
        // Playback has no connection or message to pass, hence the two nulls.
        com_user_screen_proc_request(nullptr, nullptr, player, held.get(), held.get() + m.size());
    }
    EXPECT_EQ(core_fake::replies.size(), replies);
    EXPECT_TRUE(shown());
    // TearDown() covers just bob, carol and dave, so this contact's screen state is released here.
    com_user_screen_delete_uc(player);
}

}  // namespace
