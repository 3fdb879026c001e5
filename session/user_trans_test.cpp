// The request slot: what goes out for each payload size with and without a
// data key (checked against OpenSSL's AES-128-CBC-CTS), the refusals, the
// empty answers without handlers, and incoming enciphered payloads of
// every size, short ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/uc_calls.h"
#include "crypto/sec_random.h"
#include "platform/bytes.h"
#include "session/data_key.h"
#include "session/user_trans.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/crypto/openssl_cts.h"
#include "tests/support/session/session_fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the handlers saw and answer.
struct Seen {
    std::vector<Bytes> requests, replies;
    std::vector<int32_t> notes;
    int32_t answer_length = -1;   // -1: the request handler does not answer
    int32_t answer_result = -1;
};
// The handlers are plain function pointers without a context argument, so what they record has to
// be global; SetUp resets it for each test.
Seen g_seen;

// Gives 1, 8, 15 and so on, so neighbouring bytes differ and a shifted or cut payload fails the
// comparison.
Bytes pattern(int32_t n)
{
    Bytes b(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

int32_t on_request(T_Uc*, const uint8_t* payload, int32_t length)
{
    // The bytes are copied because the pointer leads into the slot's work buffer or the message,
    // which do not outlast the request.
    g_seen.requests.emplace_back(payload, payload + length);
    // A length of 0 still answers, with an empty payload; only a negative one leaves the request
    // unanswered. The result is kept for the test to check.
    if (g_seen.answer_length >= 0) {
        Bytes out = pattern(g_seen.answer_length);
        g_seen.answer_result = com_user_trans_return_rep(out.data(), g_seen.answer_length);
    }
    return 0;
}
void on_reply(T_Uc*, const uint8_t* payload, int32_t length) { g_seen.replies.emplace_back(payload, payload + length); }
void on_notify(T_Uc*, int32_t code) { g_seen.notes.push_back(code); }

class RequestSlot : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        session_fake::reset();
        core_fake::reset_ttp();
        sec_random_init(8, 9);
        ASSERT_TRUE(com_user_trans_new());
        uc = std::make_unique<T_Uc>();
        // The contact's key is the fixed run A0 to AF. Incoming payloads are deciphered through
        // data_key_ref, so a test can take the key away by clearing that pointer alone.
        for (int i = 0; i < 16; i++) uc->data_key[i] = static_cast<uint8_t>(0xA0 + i);
        uc->data_key_ref = uc->data_key;
    }
    void TearDown() override
    {
        // Drops this side's key, so the next test starts with plain replies unless it makes a key
        // itself.
        com_user_data_key_init(false);
        com_user_trans_delete();
        core_fake::reset_ttp();
    }
    // Delivers a request statement and returns the one reply it got.
    Bytes request(uint8_t type, const Bytes& body)
    {
        T_ComSt st{type, 0, static_cast<uint16_t>(body.size())};
        auto held = std::make_unique<uint8_t[]>(body.size() + 1);   // exact size for ASan
        if (!body.empty()) memcpy(held.get(), body.data(), body.size());
        size_t before = core_fake::replies.size();
        com_user_trans_proc_request(tc(), msg(), uc.get(), &st, held.get(), held.get() + body.size());
        // Whatever the handler does, a request must get exactly one reply: neither none nor a
        // second one.
        EXPECT_EQ(core_fake::replies.size(), before + 1);
        return core_fake::replies.empty() ? Bytes{} : core_fake::replies.back().data;
    }
    // Made-up handle values. The slot itself only stores them and passes them on to the transport.
    static T_ComTtpTc* tc() { return reinterpret_cast<T_ComTtpTc*>(0x1000); }
    static T_TtpMsg* msg() { return reinterpret_cast<T_TtpMsg*>(0x2000); }
    // Uses OpenSSL rather than the code under test, so a mistake shared by both directions of our
    // own cipher cannot hide.
    Bytes enciphered(const Bytes& plain) { return openssl_cts(uc->data_key, plain, true); }

    std::unique_ptr<T_Uc> uc;
    const Bytes empty47{kUserSt_Trans, 0, 0, 0};
};

TEST_F(RequestSlot, WithoutHandlersEveryRequestGetsAnEmptyFortySeven)
{
    Bytes block = enciphered(pattern(16));
    // A valid 55 body: 16 enciphered bytes, the length 16 and two zero bytes, 20 in all. The empty
    // answer is therefore due to the absent handler, not to the body.
    Bytes short_body = block;
    short_body.push_back(0);
    short_body.push_back(16);
    short_body.push_back(0);
    short_body.push_back(0);
    const struct {
        uint8_t type;
        Bytes body;
    } cases[] = {{kUserSt_Trans, pattern(8)}, {kUserSt_TransLong, enciphered(pattern(32))}, {kUserSt_TransShort, short_body}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(request(c.type, c.body), empty47);
    }
    // Answering again finds no request outstanding.
    EXPECT_EQ(com_user_trans_return_rep(nullptr, 0), kTrans_NoRequest);

    // With a notify handler, each says why.
    com_user_trans_set_procs(nullptr, nullptr, on_notify);
    // The request is noted first and the reply second, which gives the order of codes expected
    // below.
    request(kUserSt_Trans, pattern(4));
    T_ComSt st{kUserSt_Trans, 0, 4};
    Bytes body = pattern(4);
    com_user_trans_proc_reply(uc.get(), &st, body.data(), body.data() + 4);
    EXPECT_EQ(g_seen.notes, (std::vector<int32_t>{kTransNotify_NoRequestProc, kTransNotify_NoReplyProc}));
}

TEST_F(RequestSlot, ReplyStatementFollowsThePayloadSizeAndTheDataKey)
{
    com_user_trans_set_procs(on_request, nullptr, nullptr);
    com_user_data_key_init(true);
    // A copy, because the key is dropped and made again during the loop.
    Bytes key(com_user_data_key_get(), com_user_data_key_get() + 16);
    struct Case {
        int32_t length;
        bool with_key;
        uint8_t type;
        uint16_t body_length;
    };
    // The lengths sit on the edges between the forms: 0 is plain even with a key, 16 is the last
    // to fit one block and 17 the first long one, padded to 20. Without a key, 5 is declared as 5
    // and 2,048 also stays plain.
    const Case cases[] = {
        {0, true, kUserSt_Trans, 0},          {5, false, kUserSt_Trans, 5},
        {1, true, kUserSt_TransShort, 20},    {16, true, kUserSt_TransShort, 20},
        {17, true, kUserSt_TransLong, 20},    {2048, true, kUserSt_TransLong, 2048},
        {2048, false, kUserSt_Trans, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.with_key ? " key" : " no key"));
        if (!c.with_key) com_user_data_key_init(false);
        g_seen.answer_length = c.length;
        Bytes out = request(kUserSt_Trans, pattern(4));
        EXPECT_EQ(g_seen.answer_result, 0);
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(out[0], c.type);
        EXPECT_EQ(be_get16(out.data() + 2), c.body_length);
        Bytes body(out.begin() + 4, out.end());
        Bytes plain = pattern(c.length);
        // What is expected on the wire is the padded payload, so the 5-byte case compares 8 bytes
        // although its header says 5.
        plain.resize((plain.size() + 3) & ~size_t{3}, 0);
        if (c.type == kUserSt_Trans) {
            EXPECT_EQ(body, plain);
        } else if (c.type == kUserSt_TransLong) {
            EXPECT_EQ(body, openssl_cts(key.data(), plain, true));
        } else {
            Bytes block = plain;
            // The short form enciphers a full block even for one byte: 1 byte of payload and 15
            // zeros.
            block.resize(16, 0);
            ASSERT_EQ(body.size(), 20u);
            EXPECT_EQ(Bytes(body.begin(), body.begin() + 16), openssl_cts(key.data(), block, true));
            // The length field counts the padded payload, so the 1-byte case carries 4.
            EXPECT_EQ(be_get16(body.data() + 16), plain.size());
            EXPECT_EQ(be_get16(body.data() + 18), 0);
        }
        if (!c.with_key) {
            // Later cases need a key again, and the expected values must be computed with the new
            // one.
            com_user_data_key_init(true);
            key.assign(com_user_data_key_get(), com_user_data_key_get() + 16);
        }
    }
}

TEST_F(RequestSlot, OversizedPayloadIsRefusedAndTheRequestAnsweredEmpty)
{
    com_user_trans_set_procs(on_request, nullptr, on_notify);
    // The refusal reaches the handler as its result and leaves the request outstanding. The slot
    // then reports it as unanswered and sends the empty reply itself.
    g_seen.answer_length = 2049;   // 2,052 once padded
    EXPECT_EQ(request(kUserSt_Trans, pattern(4)), empty47);
    EXPECT_EQ(g_seen.answer_result, kTrans_TooLarge);
    EXPECT_EQ(g_seen.notes, std::vector<int32_t>{kTransNotify_Unanswered});
}

TEST_F(RequestSlot, EncipheredRequestsReachTheHandlerDeciphered)
{
    com_user_trans_set_procs(on_request, nullptr, nullptr);
    g_seen.answer_length = 0;
    // Twenty bytes are one block and four more, so this also covers a last block that is not full.
    request(kUserSt_TransLong, enciphered(pattern(20)));
    Bytes block = enciphered(pattern(16));
    Bytes short_body = block;
    // The length says 12, so the handler must get only the first 12 of the 16 deciphered bytes.
    for (uint8_t b : {0, 12, 0, 0}) short_body.push_back(b);
    request(kUserSt_TransShort, short_body);
    ASSERT_EQ(g_seen.requests.size(), 2u);
    EXPECT_EQ(g_seen.requests[0], pattern(20));
    Bytes sixteen = pattern(16);
    EXPECT_EQ(g_seen.requests[1], Bytes(sixteen.begin(), sixteen.begin() + 12));
}

TEST_F(RequestSlot, ShortOrKeylessEncipheredRequestsAreAnsweredEmpty)
{
    com_user_trans_set_procs(on_request, nullptr, nullptr);
    // A handler reached by mistake would answer with 4 bytes, so the reply would no longer be
    // empty.
    g_seen.answer_length = 4;
    Bytes long_len = enciphered(pattern(16));
    // The body has its full 20 bytes, so only the length of 17 can cause the refusal.
    for (uint8_t b : {0, 17, 0, 0}) long_len.push_back(b);
    const struct {
        uint8_t type;
        Bytes body;
        bool keyless;
    } cases[] = {
        {kUserSt_TransLong, pattern(15), false},   // under one cipher block
        {kUserSt_TransLong, Bytes{}, false},
        {kUserSt_TransShort, pattern(19), false},  // block without its length
        {kUserSt_TransShort, pattern(4), false},
        {kUserSt_TransShort, long_len, false},     // length above 16
        {kUserSt_TransLong, enciphered(pattern(20)), true},
        {kUserSt_TransShort, long_len, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.body.size() << (c.keyless ? " keyless" : ""));
        // Only the pointer is cleared; the key bytes stay, so the next case can restore it.
        uc->data_key_ref = c.keyless ? nullptr : uc->data_key;
        EXPECT_EQ(request(c.type, c.body), empty47);
    }
    EXPECT_TRUE(g_seen.requests.empty());
}

TEST_F(RequestSlot, RepliesReachTheReplyHandlerDeciphered)
{
    com_user_trans_set_procs(nullptr, on_reply, nullptr);
    Bytes body = enciphered(pattern(24));
    T_ComSt st{kUserSt_TransLong, 0, static_cast<uint16_t>(body.size())};
    com_user_trans_proc_reply(uc.get(), &st, body.data(), body.data() + body.size());
    // A short one is dropped.
    T_ComSt short_st{kUserSt_TransShort, 0, 8};
    // Eight bytes are fewer than the 20 a 55 body needs, so the reply handler must not run a
    // second time.
    com_user_trans_proc_reply(uc.get(), &short_st, body.data(), body.data() + 8);
    ASSERT_EQ(g_seen.replies.size(), 1u);
    EXPECT_EQ(g_seen.replies[0], pattern(24));
    // Incoming replies are never answered, whether they are delivered or dropped.
    EXPECT_TRUE(core_fake::replies.empty());
}

}  // namespace
