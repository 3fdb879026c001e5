// Messages against a recorded presence peer: a message waits for the
// contact's user location and goes out with its ids; every refusal code
// lands on the contact; enciphered messages keep one key per loaded
// contact; a pushed enciphered message of every length a peer may send is
// read inside its buffer; pushed messages and call-log records reach the
// contact they come from.
#include <gtest/gtest.h>

#include "crypto/sec_cbc_cts.h"
#include "tests/support/core/cim_world.h"

namespace {

namespace cf = core_fake;

class CimMessages : public CimWorld {
protected:
    // The statement of sent request i: its type and body.
    std::pair<uint8_t, Bytes> request(size_t i)
    {
        auto st = statements(cf::sent.at(i).data);
        EXPECT_EQ(st.size(), 1u);
        return st.empty() ? std::pair<uint8_t, Bytes>{} : st[0];
    }
};

TEST_F(CimMessages, MessageWaitsForTheUserLocationAndHoldsItsOwnLend)
{
    T_UName bob{"bob", {}};
    T_Uc* uc = uc_db_name_select("example.org", &bob);
    ASSERT_EQ(uc, nullptr);
    contact("bob");
    uc = uc_db_name_select("example.org", &bob);
    ASSERT_NE(uc, nullptr);
    ASSERT_EQ(cim_message_user_begin(uc, kCmh_Text, "hello", nullptr, nullptr), 1);
    // The caller gives its contact back at once; the request keeps its own.
    uc_db_return_uc(uc);
    EXPECT_EQ(cf::outstanding_lends(), 1);
    EXPECT_EQ(cf::last("com_ab_log_message"), "com_ab_log_message bob hello -1");

    ASSERT_EQ(submit(), 1u);   // the user location goes first
    auto [type, body] = request(0);
    EXPECT_EQ(type, kCim_UlsQuery);
    Bytes ids(12);
    cim_srv_pack_uls_reply(ids.data(), ids.data() + ids.size(), 9, 77, 1);
    Bytes st = statement(kCim_UlsReply, [&](uint8_t* p, uint8_t* lim) {
        return cim_srv_pack_uls_reply(p, lim, 9, 77, 1);
    });
    reply(0, error_reply(0, nullptr, st));
    EXPECT_EQ(uc->did.domain_id, 9u);
    EXPECT_EQ(uc->uid.account_id, 77u);
    ASSERT_EQ(submit(), 2u);
    auto [mtype, mbody] = request(1);
    EXPECT_EQ(mtype, kCim_Message);
    T_Cmh c{};
    char text[64];
    int32_t size = sizeof text, code = -1;
    cim_srv_unpack_cmh_to(mbody.data(), mbody.data() + mbody.size(), &c, nullptr, text, &size, nullptr, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(c.to_domain_id, 9u);
    EXPECT_EQ(c.to_account_id, 77u);
    EXPECT_EQ(c.kind, kCmh_Text);
    EXPECT_EQ(c.seq, 1u);
    EXPECT_EQ(c.sender.name_index, 2);
    EXPECT_STREQ(text, "hello");

    reply(1, error_reply(0));
    tr_delete_transQ(&g_com_transQ);
    EXPECT_EQ(cf::outstanding_lends(), 0);
}

TEST_F(CimMessages, RefusalCodesLandOnTheContact)
{
    struct Case {
        int32_t code;
        uint8_t connect_result, message_result;
        const char* status;   // the last call-control status, "" for none
    };
    const Case cases[] = {
        {6, 15, 15, ""},  {8, 15, 15, ""},
        {25, 0, 2, ""},   {31, 17, 17, ""},
        {33, 0, 0, "CC_com_set_status - \"\""},
        {34, 0, 0, "CC_com_set_status - \"\""},
        {40, 0, 0, "CC_com_set_status - Error 40"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        cf::calls.clear();
        cf::sent.clear();
        tr_delete_transQ(&g_com_transQ);
        T_Uc* uc = contact(("u" + std::to_string(k.code)).c_str(), 9, 100 + static_cast<uint32_t>(k.code));
        ASSERT_EQ(cim_message_user_begin(uc, kCmh_Text, "hi", nullptr, nullptr), 1);
        ASSERT_EQ(submit(), 1u);
        reply(0, error_reply(k.code));
        EXPECT_EQ(uc->connect_result, k.connect_result);
        EXPECT_EQ(uc->message_result, k.message_result);
        EXPECT_EQ(cf::last("CC_com_set_status"), k.status);
        bool failed_send = k.code >= 33;
        EXPECT_EQ(cf::count("com_message_button_up"), failed_send ? 1 : 0);
        EXPECT_EQ(cf::count("com_uc_acl_update"), failed_send ? 0 : 1);
    }
}

TEST_F(CimMessages, WrongCallingCodeFromThePlacesResendsTheStoredMessage)
{
    T_Uc* uc = contact("carol", 9, 5);
    uc->pin_flags = kUcPin_FromPlaces | kUcPin_Valid;
    memcpy(uc->cds_pin, "\x01\x02\x03\x04", 4);
    ASSERT_EQ(cim_message_user_begin(uc, kCmh_Text, "hi", nullptr, nullptr), 1);
    ASSERT_EQ(submit(), 1u);
    Bytes first = cf::sent[0].data;
    reply(0, error_reply(kCimR_BadPin));
    EXPECT_EQ(uc->pin_flags & kUcPin_Valid, 0);
    EXPECT_EQ(uc->connect_result, 0);   // a resend was queued instead
    int resends = 0;
    for (T_Transaction* x = g_com_transQ.head; x != nullptr; x = x->next)
        if (x->state == kTrs_Waiting && x->message_length == first.size() &&
            memcmp(x->message, first.data(), first.size()) == 0)
            resends++;
    EXPECT_EQ(resends, 1);
    EXPECT_EQ(g_cim.message_seq, 1u);   // the same message number
}

TEST_F(CimMessages, EncipheredMessagesKeepOneKeyPerLoadedContact)
{
    cf::encrypt_messages = true;
    T_Uc* uc = contact("dave", 9, 6);
    for (const char* text : {"first", "second"}) {
        ASSERT_EQ(cim_message_user_begin(uc, kCmh_Text, text, nullptr, nullptr), 1);
    }
    ASSERT_EQ(submit(), 2u);
    EXPECT_EQ(uc->msg_key_made, 1);
    for (size_t i = 0; i < 2; i++) {
        auto [type, body] = request(i);
        T_Cmh c{};
        uint8_t stored[64];
        int32_t size = sizeof stored, code = -1;
        cim_srv_unpack_cmh_to(body.data(), body.data() + body.size(), &c, nullptr, stored, &size,
                              g_hcim->session_key, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(c.kind, kCmh_Secret);
        EXPECT_EQ(memcmp(stored, uc->msg_key, 16), 0) << i;   // the data key, deciphered by the server
    }
    // A file offer's text stays plain.
    ASSERT_EQ(cim_message_user_begin(uc, kCmh_FileText, "file", nullptr, nullptr), 1);
    ASSERT_EQ(submit(), 3u);
    auto [type, body] = request(2);
    EXPECT_EQ(body[29], kCmh_FileText);   // the kind, after ids, code, place, room and index
}

// What a peer may send as kind 8 reaches the contact as the empty, the
// deciphered or the empty text; the buffer is the handler's own 1024 bytes.
TEST_F(CimMessages, PushedEncipheredMessageLengths)
{
    uint8_t data_key[16];
    for (int i = 0; i < 16; i++) data_key[i] = static_cast<uint8_t>(0xA0 + i);
    // The server's stored block: the data key in the clear, then the text
    // under the data key, as a sender's client packs it.
    auto block = [&](const std::string& text) {
        Bytes b(16 + std::max<size_t>(text.size() + 1, 16));
        memcpy(b.data(), data_key, 16);
        memcpy(b.data() + 16, text.c_str(), text.size());
        sec_encrypt(b.data() + 16, static_cast<int32_t>(b.size() - 16), data_key);
        return b;
    };
    struct Case {
        const char* name;
        Bytes stored;
        std::string expect;
    };
    const Case cases[] = {
        {"L16", Bytes(16, 7), "\"\""},
        {"L20", Bytes(20, 7), "\"\""},
        {"L32", block("hi"), "hi"},
        {"larger than the buffer", block(std::string(1100, 'x')), "\"\""},
        {"exactly the buffer", block(std::string(1023, 'y')), std::string(1023, 'y')},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cf::calls.clear();
        T_Cmh c = from("erin", 8, kCmh_Secret);
        EXPECT_EQ(push(message_push(c, k.stored.data(), static_cast<int32_t>(k.stored.size()))), 0);
        EXPECT_EQ(cf::last("com_user_recv_cmh"), "com_user_recv_cmh erin " + k.expect + " 1024 0 0");
    }
}

TEST_F(CimMessages, PushedMessagesAndCallLogReachTheirSenders)
{
    EXPECT_EQ(push(text_push("frank", 11, "hey")), 0);
    EXPECT_EQ(cf::last("uc_db_name_get"), "uc_db_name_get example.org frank");
    EXPECT_EQ(cf::last("com_user_recv_cmh"), "com_user_recv_cmh frank hey 1024 0 0");
    T_UName frank{"frank", {}};
    T_Uc* uc = uc_db_name_select("example.org", &frank);
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(uc->uid.account_id, 11u);   // refreshed from the header
    EXPECT_NE(uc->last_contact, 0u);
    uc_db_return_uc(uc);

    cf::calls.clear();
    EXPECT_EQ(push(log_push({from("gina", 12, kCmh_Call | kCmh_Logged), from("hank", 13, kCmh_Call)})), 0);
    EXPECT_EQ(lines("com_user_recv_cmh"),
              (std::vector<std::string>{"com_user_recv_cmh gina - 0 0 0", "com_user_recv_cmh hank - 0 0 0"}));
    EXPECT_EQ(cf::outstanding_lends(), 0);

    Bytes cut = text_push("ivan", 14, "cut");
    cut.resize(cut.size() - 8);
    com_pack_com_sta(cut.data(), cut.data() + cut.size(), kCim_MessagePush, 0,
                     static_cast<uint16_t>(cut.size() - kStHeader));
    cf::calls.clear();
    EXPECT_EQ(push(cut), kCom_Malformed);
    EXPECT_EQ(cf::count("com_user_recv_cmh"), 0);
}

}  // namespace
