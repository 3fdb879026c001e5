// Record-id statements and the replay of recorded statements: the sealed
// names, what a tampered or cut statement plays as, which contact a replay
// binds to and what it may change there, and the hand-over of transfers and
// screens to their handlers without a transport connection.
#include "record/avf_uc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/sec_hash.h"
#include "platform/bytes.h"
#include "record/avf_record_id.h"
#include "tests/support/record/record_fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace record_fake;

// Zeroing the id first keeps the name terminated, since strncpy copies at most one byte less than
// the field holds. The pin is four raw characters with no terminator, so the tests compare it with
// memcmp.
T_AvfRecordId make_id(const char* user, const char* display, uint8_t code = 3)
{
    T_AvfRecordId id{};
    id.domain_id = 7;
    id.account_id = 4242;
    strncpy(id.user.name, user, sizeof id.user.name - 1);
    memcpy(id.user.pin, "1234", 4);
    id.flag = 1;
    strncpy(id.display, display, kAvfDisplayMax);
    id.code = code;
    return id;
}

// The buffer is cut down to the byte count the composer answers, so a refused statement, count 0,
// comes back as an empty vector that callers can test for.
Bytes compose(uint8_t type, const T_AvfRecordId& id, bool hide = false)
{
    Bytes b(128);
    const uint32_t n = avf_compose_record_id(b.data(), static_cast<uint32_t>(b.size()), type, &id, hide);
    b.resize(n);
    return b;
}

// Builds a plain statement: type, a zero byte, the body length as a big-endian 16-bit number, then
// the body. Type 21 with body 1, 2, 3, 4 becomes 21, 0, 0, 4, 1, 2, 3, 4. Nothing is padded or
// sealed.
Bytes statement(uint8_t type, const Bytes& body)
{
    Bytes b{type, 0, 0, 0};
    be_put16(&b[2], static_cast<uint16_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Each test starts with fresh fakes and no contact bound, because uc_playout and the message
// target are globals that would otherwise carry over from one test to the next.
class RecordId : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        sec_init(1, 2);
        com_avf_playout_stopped();
    }
    void TearDown() override
    {
        // Ending playback changes the bound contact's state and its call record, so it comes
        // before the reset, while the fakes still hold both.
        com_avf_playout_stopped();
        reset();
    }
};

// One good statement is damaged in several ways. A flipped bit still parses, but the names read
// "Unknown" and the account 0, while the code survives. A body too short for the checksum keeps
// its names unchecked, and one cut inside the names does not parse at all.
TEST_F(RecordId, RoundTripAndWhatATamperedOrCutStatementReadsAs)
{
    const Bytes good = compose(kAvfSt_RecordId, make_id("alice", "example.org"));
    ASSERT_GT(good.size(), 4u);
    ASSERT_EQ(good.size() % 4, 0u);
    const uint32_t body = static_cast<uint32_t>(good.size()) - 4;
    struct Case {
        const char* what;
        int flip;          // body byte to flip, -1 none
        uint32_t length;   // body bytes given
        bool parsed, checked;
        const char* user;
        uint32_t account;
        uint8_t code;
    };
    // Offsets count from the start of the body, after the four-byte head. Byte 5 lies in the
    // account id, which follows the four-byte domain id, and byte 9 lies in the name. A body
    // without its last four bytes has lost only the code, which then reads as 2.
    const Case cases[] = {
        {"whole", -1, body, true, true, "alice", 4242, 3},
        {"account flipped", 5, body, true, false, "Unknown", 0, 3},
        {"name flipped", 9, body, true, false, "Unknown", 0, 3},
        {"checksum flipped", 44, body, true, false, "Unknown", 0, 3},
        {"no room for the checksum", -1, 42, true, false, "alice", 4242, 2},
        {"no code", -1, body - 4, true, true, "alice", 4242, 2},
        {"cut in the display name", -1, 35, false, false, "", 0, 0},
        {"cut in the fixed part", -1, 20, false, false, "", 0, 0},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy, so flips do not add up, and the head is left out
        // because the parser takes the body alone.
        Bytes b(good.begin() + 4, good.end());
        if (c.flip >= 0) b[static_cast<size_t>(c.flip)] ^= 0x01;
        T_AvfRecordId id;
        ASSERT_EQ(avf_parse_record_id(b.data(), c.length, &id), c.parsed) << c.what;
        if (!c.parsed) continue;
        EXPECT_EQ(id.checked, c.checked) << c.what;
        EXPECT_STREQ(id.user.name, c.user) << c.what;
        EXPECT_EQ(id.account_id, c.account) << c.what;
        const char* display = c.checked || c.length != body ? "example.org" : "Unknown";
        // The row with 42 body bytes is neither flipped nor checked, so its display name is left
        // unasserted; the other parsed rows must show either the real name or "Unknown".
        if (c.flip >= 0 || c.checked) {
            EXPECT_STREQ(id.display, display) << c.what;
        }
        EXPECT_EQ(id.code, c.code) << c.what;
    }
}

// Codes 2, 3 and 4 come back as written, while 1 and 9 read as 2. Hiding blanks only the pin:
// names still match and the checksum still holds, so it must be computed over the blanked bytes.
TEST_F(RecordId, FieldsHideOptionAndOddCodes)
{
    struct Case {
        const char* display;
        bool hide;
        uint8_t code, read_code;
    };
    const Case cases[] = {{"example.org", false, 4, 4},
                          {"example.org", true, 2, 2},
                          {"abcdefghijklmnopqrstuvwxyz012345", false, 3, 3},   // 32 characters, the most
                          {"x", false, 9, 2},
                          {"", false, 1, 2}};
    for (const Case& c : cases) {
        const Bytes s = compose(kAvfSt_RecordIdTo, make_id("bob", c.display, c.code), c.hide);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[0], kAvfSt_RecordIdTo);
        T_AvfRecordId id;
        ASSERT_TRUE(avf_parse_record_id(s.data() + 4, static_cast<uint32_t>(s.size()) - 4, &id)) << c.display;
        EXPECT_TRUE(id.checked);
        EXPECT_STREQ(id.display, c.display);
        EXPECT_EQ(id.code, c.read_code);
        EXPECT_EQ(memcmp(id.user.pin, c.hide ? "\0\0\0\0" : "1234", 4), 0) << c.hide;
    }
}

// The statement is a four-byte head, whose length field says 8, and eight body bytes. With room
// for 11 bytes the composer answers 0 instead of writing a shortened statement.
TEST_F(RecordId, ServiceStatementBytes)
{
    uint8_t b[16];
    ASSERT_EQ(avf_compose_service(b, sizeof b), 12u);
    EXPECT_EQ(Bytes(b, b + 12), (Bytes{2, 0, 0, 8, 5, 32, 57, 0, 1, 0, 0, 0}));
    EXPECT_EQ(avf_compose_service(b, 11), 0u);
}

// Service statement, record id, transfer and one more statement are replayed as a single record.
// The record id must come before the transfer, because it binds the contact the transfer is handed
// to.
TEST_F(RecordId, ReplayBindsAndHandsTransfersOverWithoutAConnection)
{
    const Bytes id = compose(kAvfSt_RecordId, make_id("alice", "example.org"));
    uint8_t service[12];
    avf_compose_service(service, sizeof service);
    const Bytes ft = statement(21, {1, 2, 3, 4});
    const Bytes after = statement(16, {});
    Bytes record(service, service + 12);
    record.insert(record.end(), id.begin(), id.end());
    record.insert(record.end(), ft.begin(), ft.end());
    record.insert(record.end(), after.begin(), after.end());
    T_CC* cc = com_avf_read_statement(record.data(), static_cast<uint32_t>(record.size()));
    ASSERT_NE(cc, nullptr);
    ASSERT_NE(uc_playout, nullptr);
    EXPECT_EQ(cc, uc_playout->cc);
    EXPECT_EQ(uc_playout->did.domain_id, 7u);   // a contact this playback made takes the ids
    EXPECT_EQ(uc_playout->uid.account_id, 4242u);
    ASSERT_EQ(state().handed.size(), 1u);
    EXPECT_EQ(state().handed[0].handler, "ft");
    EXPECT_FALSE(state().handed[0].had_tc);
    EXPECT_EQ(state().handed[0].uc, uc_playout);
    // The handler gets everything from its own statement to the end of the record, not just its
    // own part: 8 bytes of transfer plus the 4-byte statement after it, 12 in all.
    Bytes rest = ft;
    rest.insert(rest.end(), after.begin(), after.end());
    EXPECT_EQ(state().handed[0].bytes, rest);
    EXPECT_EQ(state().browser_opens, 1);
}

// The counterpart of the contact made by playback: one that already existed is bound by name and
// pin, but its domain and account ids stay 0 instead of becoming 7 and 4242.
TEST_F(RecordId, ReplayLeavesAContactTheUserHadAlone)
{
    T_Uc* had = add_contact("example.org", "alice");
    memcpy(had->uid.name.pin, "1234", 4);
    // The fake holds its own copy of the user name, made before the pin was set, so the copy is
    // refreshed to keep both the same.
    state().contacts.back().user = had->uid.name;
    const Bytes id = compose(kAvfSt_RecordId, make_id("alice", "example.org"));
    ASSERT_NE(com_avf_read_statement(id.data(), static_cast<uint32_t>(id.size())), nullptr);
    EXPECT_EQ(uc_playout, had);
    EXPECT_EQ(had->did.domain_id, 0u);
    EXPECT_EQ(had->uid.account_id, 0u);
}

TEST_F(RecordId, ReplayWithoutPlayoutOrPastTheRecordHandsNothingOver)
{
    struct Case {
        const char* what;
        Bytes record;
    };
    // The head still announces 6 body bytes but only 4 are left, so the statement claims to reach
    // 2 bytes past the end of the record.
    Bytes cut = statement(22, {1, 2, 3, 4, 5, 6});
    cut.resize(cut.size() - 2);
    const Case cases[] = {
        {"no playout connection", statement(44, {1, 2})},
        {"statement runs past the record", cut},
        {"unknown type", statement(99, {})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(com_avf_read_statement(c.record.data(), static_cast<uint32_t>(c.record.size())), nullptr) << c.what;
        EXPECT_TRUE(state().handed.empty()) << c.what;
    }
}

// A played recording never takes over a contact with a live connection,
// named by its record id or as the message target: its statements reach
// nobody, and the call, its record and its state stay as they were.
TEST_F(RecordId, ReplayNeverBindsAContactWithALiveConnection)
{
    // Stands in as a non-null connection pointer. It does not point at a real T_ComTtpTc, so
    // nothing may read through it.
    T_ComTtpTc* link = reinterpret_cast<T_ComTtpTc*>(&state());
    const struct {
        const char* what;
        // Call state and file state vary separately from the connection pointer: "calling" has no
        // connection yet, and the file-only row has an idle call state. A refusal that looked at
        // just one of the three would let a row through.
        uint8_t st, fst;
        T_ComTtpTc* tc;
        bool target;
    } cases[] = {
        {"in a call", kUcst_Connected, kUcst_Idle, link, false},
        {"calling", kUcst_LocalResponsePending, kUcst_Idle, nullptr, false},
        {"a file connection only", kUcst_Idle, kUcst_Connected, link, false},
        {"the message target in a call", kUcst_Connected, kUcst_Idle, link, true},
    };
    const Bytes ft = statement(21, {1, 2, 3, 4});
    const Bytes earlier = compose(kAvfSt_RecordId, make_id("bob", "example.org"));
    for (const auto& c : cases) {
        reset();
        com_avf_playout_stopped();
        T_Uc* live = add_contact("example.org", "alice");
        memcpy(live->uid.name.pin, "1234", 4);
        state().contacts.back().user = live->uid.name;
        live->st = c.st;
        live->fst = c.fst;
        live->tc = c.tc;
        // A call record known to the test, so that the last check can tell whether playback put
        // another one in its place.
        T_CC* call = &state().ccs.emplace_back();
        live->cc = call;
        // A contact bound earlier in the file takes nothing that follows.
        ASSERT_NE(com_avf_read_statement(earlier.data(), static_cast<uint32_t>(earlier.size())), nullptr) << c.what;
        // The target is set after bob's record id has been replayed, because the next record id
        // uses the target up and the refusal has to happen on alice's.
        if (c.target) com_avf_playout_to_uc(live);
        Bytes record = compose(kAvfSt_RecordId, make_id("alice", "example.org"));
        record.insert(record.end(), ft.begin(), ft.end());
        EXPECT_EQ(com_avf_read_statement(record.data(), static_cast<uint32_t>(record.size())), nullptr) << c.what;
        EXPECT_EQ(uc_playout, nullptr) << c.what;
        EXPECT_TRUE(state().handed.empty()) << c.what;
        // Opening playback on the contact directly, without a record id, must be refused as well.
        com_cc_avf_open(live, 1);
        EXPECT_FALSE(called("com_user_disconnect_uc")) << c.what;
        EXPECT_EQ(live->st, c.st) << c.what;
        EXPECT_EQ(live->cc, call) << c.what;
    }
}

// The first record id names alice but binds carol, the target, without giving her alice's account
// id. Replaying the same bytes again must bind someone else, which shows the target was spent.
TEST_F(RecordId, MessageTargetTakesTheNextRecordIdOnce)
{
    T_Uc* target = add_contact("example.org", "carol");
    com_avf_playout_to_uc(target);
    const Bytes id = compose(kAvfSt_RecordId, make_id("alice", "example.org"));
    com_avf_read_statement(id.data(), static_cast<uint32_t>(id.size()));
    EXPECT_EQ(uc_playout, target);
    EXPECT_EQ(target->uid.account_id, 0u);
    com_avf_read_statement(id.data(), static_cast<uint32_t>(id.size()));
    EXPECT_NE(uc_playout, target);
}

TEST_F(RecordId, PlaybackStateAndItsEnd)
{
    const Bytes id = compose(kAvfSt_RecordId, make_id("alice", "example.org"));
    com_avf_read_statement(id.data(), static_cast<uint32_t>(id.size()));
    // Kept in a local because uc_playout is null once playback has stopped, and the contact's
    // final state is read after that.
    T_Uc* uc = uc_playout;
    ASSERT_NE(uc, nullptr);
    // A contact whose call came up meanwhile keeps it.
    uc->st = kUcst_Connected;
    com_cc_avf_open(uc, 1);
    EXPECT_FALSE(called("com_user_disconnect_uc"));
    EXPECT_EQ(uc->st, kUcst_Connected);
    // From idle the same call does take the contact into the playback state. Stopping then undoes
    // it: the state returns to idle, the call record closes and the binding is dropped.
    uc->st = kUcst_Idle;
    com_cc_avf_open(uc, 1);
    EXPECT_EQ(uc->st, kUcst_Playout);
    com_avf_playout_stopped();
    EXPECT_EQ(uc->st, kUcst_Idle);
    EXPECT_EQ(uc->cc->state, kCC_Closed);
    EXPECT_EQ(uc_playout, nullptr);
}

// With nobody logged on and no contact given, starting playback has to activate the null user.
TEST_F(RecordId, PlayingLoggedOffActivatesTheNullUser)
{
    state().logged_on = false;
    com_avf_init(nullptr, 0);
    EXPECT_TRUE(state().null_user);
}

}  // namespace
