// Messages and the log delivery over the transport double: a message to an
// offline user is counted in its welcome and delivered once by request 23,
// plain and enciphered (its data key never in the store in the clear); a
// push that is never acknowledged is stored; a delivery that finds no
// transaction part-way sends nothing and keeps the chain whole; answers to
// a delivery; the file-message alert by build.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "core/com_trans.h"
#include "servers/cim/cim_cmh_test_util.h"
#include "servers/cim/cim_srv.h"

namespace {

using namespace cim_cmh_test;

// Fixture shared by the tests below. Alice stays logged on through a while Bob is known to the
// server but offline, so a message to him has to go through the store unless a test logs him on
// first. GoogleTest builds a new fixture for each test, so the connections and session keys are
// set up afresh every time.
class CimMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = w.logon(user(5, "alice"));
        ASSERT_EQ(a->result, 0);
        // Bob's record exists; he is offline.
        Conn* b = w.logon(user(7, "bob"));
        // A fatal assertion in SetUp also keeps the test body from running, so no test works with
        // a failed logon.
        ASSERT_EQ(b->result, 0);
        drop(b);
        core_fake::sent.clear();
        uint8_t uu[16];
        // The two session keys are kept, Alice's to encipher what she sends and Bob's to open what
        // he receives; uu is only a place for the other output, and the second call overwrites it.
        logon_keys(user(5, "alice"), session_a, uu);
        logon_keys(user(7, "bob"), session_b, uu);
    }
    // Alice's kind-8 message to Bob, enciphered as her client does.
    Bytes secret(const char* text, const uint8_t data_key[16])
    {
        Header h;
        h.kind = kCmh_Secret;
        return cmh_request(kCim_Message, h, text, data_key, session_a);
    }
    // Bob's next logon, and his log request answered 0.
    Conn* bob_logs_on(uint8_t build = 57)
    {
        Conn* b = w.logon(user(7, "bob", build));
        EXPECT_EQ(b->result, 0);
        core_fake::sent.clear();
        return b;
    }
    // Request 23: the texts of the messages pushed, each push answered.
    std::vector<std::string> get_log(Conn* b, int32_t answer = 0, const uint8_t* session = nullptr)
    {
        // The pushes are gathered first and answered only after all are read. Clearing the sent
        // list at the end means a second call sees only what a new request delivers, which is how
        // the tests show that nothing comes twice.
        EXPECT_EQ(reply_code(w.request(b, statement(kCim_GetLog, {}))), 0);
        std::vector<std::string> texts;
        for (const auto& s : pushes_to(b)) {
            const uint8_t* p = s.data.data();
            const uint8_t* lim = p + s.data.size();
            // One push can carry several statements back to back, so each is unpacked in turn and
            // p moves past its body. A header or length that runs past the end stops the walk
            // before anything is read from it.
            while (p < lim) {
                T_ComSt st{};
                const uint8_t* body = com_unpack_com_st(p, lim, &st);
                if (body > lim || st.length > lim - body) break;
                if (st.type == kCim_MessagePush || st.type == kCim_SecretPush)
                    texts.push_back(read_push(Bytes(p, body + st.length), st.type, session).text);
                p = body + st.length;
            }
        }
        for (const auto& s : pushes_to(b)) answer_push(b, s, error_reply(answer));
        core_fake::sent.clear();
        return texts;
    }
    World w;
    Conn* a = nullptr;
    uint8_t session_a[16] = {}, session_b[16] = {};
};

TEST_F(CimMessages, AMessageToAnOfflineUserIsCountedAndDeliveredOnce)
{
    EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_Message, Header{}, "hello bob"))), 0);
    EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_Message, Header{}, "second"))), 0);
    Conn* b = bob_logs_on();
    EXPECT_EQ(welcome_counts(b).first, 2);
    EXPECT_EQ(get_log(b), (std::vector<std::string>{"hello bob", "second"})) << "in the order stored";
    EXPECT_TRUE(get_log(b).empty()) << "delivered once";
    drop(b);
    EXPECT_EQ(welcome_counts(bob_logs_on()).first, 0);
}

TEST_F(CimMessages, AnEncipheredMessageKeepsItsDataKeySealedInTheStore)
{
    const uint8_t data_key[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                  0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
    EXPECT_EQ(reply_code(w.request(a, secret("a secret for bob", data_key))), 0);

    std::ifstream f(std::string(w.folder()) + "/cim_cl.fs", std::ios::binary);
    const std::string store((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // An empty file would let the search below pass without proving anything.
    ASSERT_FALSE(store.empty());
    EXPECT_EQ(store.find(std::string(reinterpret_cast<const char*>(data_key), 16)), std::string::npos)
        << "the data key is in the store in the clear";

    Conn* b = bob_logs_on();
    EXPECT_EQ(welcome_counts(b).first, 1);
    EXPECT_EQ(get_log(b, 0, session_b), (std::vector<std::string>{"a secret for bob"}));
    EXPECT_TRUE(get_log(b, 0, session_b).empty());
}

TEST_F(CimMessages, AnEncipheredMessagePushedToAnOlderBuildStillHasItsKeySealed)
{
    const uint8_t data_key[16] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                                  0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
    Conn* b = bob_logs_on(50);   // the older header layout
    EXPECT_EQ(reply_code(w.request(a, secret("to an old client", data_key))), 0);
    ASSERT_EQ(pushes_to(b).size(), 1u);
    // One copy is kept so that the search below takes its begin and end from the same buffer.
    const Bytes push = pushes_to(b)[0].data;
    EXPECT_EQ(read_push(push, kCim_SecretPush, session_b).text, "to an old client");
    EXPECT_EQ(std::search(push.begin(), push.end(), data_key, data_key + 16), push.end()) << "the key went out bare";
}

TEST_F(CimMessages, AKind8HeaderWithoutAWholeKeyIsRefusedAndNothingStored)
{
    // L of 8: the block is shorter than a data key.
    T_Cmh c{};
    c.to_domain_id = kDomainId;
    c.to_account_id = 7;
    memcpy(c.to_pin, kPin, 4);
    c.kind = kCmh_Secret;
    uint8_t buf[64];
    uint8_t* p = cim_clt_pack_cmh_to(buf, buf + sizeof buf, &c, nullptr, "", nullptr, nullptr);
    // Rewrite L (after the 31 bytes of the header and the zero byte) to 8.
    buf[32] = 0;
    buf[33] = 8;
    EXPECT_EQ(reply_code(w.request(a, statement(kCim_Message, Bytes(buf, p)))), kCimS_Unknown);
    // The refusal code alone would not show that the message was left out of the store; Bob's
    // count of 0 does.
    EXPECT_EQ(welcome_counts(bob_logs_on()).first, 0);
}

TEST_F(CimMessages, APushNeverAcknowledgedIsStoredAndDeliveredAtTheNextLog)
{
    Conn* b = bob_logs_on();
    EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_Message, Header{}, "while you were here"))), 0);
    ASSERT_EQ(pushes_to(b).size(), 1u);
    EXPECT_EQ(read_push(pushes_to(b)[0].data, kCim_MessagePush).text, "while you were here");
    // Bob's connection goes away with the push still unanswered, and that is what makes the server
    // store the message.
    drop(b);
    b = bob_logs_on();
    EXPECT_EQ(welcome_counts(b).first, 1);
    EXPECT_EQ(get_log(b), (std::vector<std::string>{"while you were here"}));
}

TEST_F(CimMessages, ADeliveryAnsweredWith2IsDoneAndOtherFailuresAreStoredAgain)
{
    const struct {
        int32_t answer;
        bool again;
    } cases[] = {{0, false}, {kCimS_Unknown, false}, {kCimS_Malformed, true}, {kCimS_Disabled, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.answer);
        EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_Message, Header{}, "text"))), 0);
        Conn* b = bob_logs_on();
        EXPECT_EQ(get_log(b, k.answer).size(), 1u);
        // This second log is answered 0, which empties the store for the next case. With answer 3,
        // for example, the message comes once, is stored again, comes once more here and is then
        // done.
        EXPECT_EQ(get_log(b).size(), k.again ? 1u : 0u);
        drop(b);
    }
}

TEST_F(CimMessages, WhenTransactionsRunOutPartWayNothingIsSentAndTheChainStaysWhole)
{
    // Enough messages for several delivery transactions.
    const int kMessages = 60;
    for (int i = 0; i < kMessages; i++) {
        // The number makes each text different, so lost and repeated messages can be told apart
        // later; the padding brings each to at least 160 characters, over 9,600 in all.
        std::string text = "message " + std::to_string(i) + " " + std::string(150, 'x');
        ASSERT_EQ(reply_code(w.request(a, cmh_request(kCim_Message, Header{}, text.c_str()))), 0);
    }
    Conn* b = bob_logs_on();
    // Other work holds all but two transactions of the pool.
    std::vector<T_Transaction*> held;
    while (T_Transaction* tr = tr_new_tr()) held.push_back(tr);
    ASSERT_GT(held.size(), 2u);
    for (int i = 0; i < 2; i++) {
        tr_delete_tr(held.back());
        held.pop_back();
    }
    EXPECT_EQ(reply_code(w.request(b, statement(kCim_GetLog, {}))), 0);
    EXPECT_TRUE(pushes_to(b).empty()) << "part of a delivery went out";
    // The held transactions must go back before the next request, or that delivery would run short
    // as well.
    for (T_Transaction* tr : held) tr_delete_tr(tr);

    std::vector<std::string> texts = get_log(b);
    EXPECT_EQ(texts.size(), static_cast<size_t>(kMessages));
    // The size check above catches lost messages; the set drops duplicates, so 60 here as well
    // means each text came exactly once.
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), static_cast<size_t>(kMessages));
    EXPECT_TRUE(get_log(b).empty());
}

TEST_F(CimMessages, AFileMessageAlertsOnlyOldBuilds)
{
    for (uint8_t build : {41, 42}) {
        SCOPED_TRACE(build);
        Conn* b = bob_logs_on(build);
        Header h;
        h.kind = kCmh_FileText;
        EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_Message, h, "file waits"))), 0);
        bool alert = false;
        for (const auto& s : pushes_to(b)) {
            Bytes body;
            if (!find_statement(s.data, kCim_DisplayText, &body)) continue;
            // Starts at 1 so that the id of 0 tested below can only come from the unpacked
            // statement.
            uint32_t id = 1;
            uint16_t length = 0;
            uint8_t text[600] = {};
            cim_clt_unpack_display_text(body.data(), body.data() + body.size(), &id, &length, text, sizeof text);
            // Assigned afresh for each display text, so when several are pushed the last one
            // decides.
            alert = id == 0 && strstr(reinterpret_cast<char*>(text), "File Message") != nullptr;
        }
        EXPECT_EQ(alert, build == 41);
        drop(b);
    }
}

}  // namespace
