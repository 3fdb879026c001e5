// Presence, user location and access lists against a recorded presence
// peer: the presence merge updates exactly the matching contacts; the
// user location marks a user that does not exist and refuses guests; an
// access answer about another user is ignored; the calling code and call
// statistics queue only what they should.
#include <gtest/gtest.h>

#include "tests/support/core/cim_world.h"

namespace {

namespace cf = core_fake;

// Runs the presence requests against a fake peer and checks both the bytes sent and what the
// replies change. The tests queue a request with a begin function, let submit send it, read the
// statements from cf::sent and, where the answer matters, feed one back with reply. The fixture's
// helpers build list items together with their matching contacts, and compose presence replies.
// Tests that repeat a request in a loop clear the sent messages and the queue first, since those
// are shared between rounds.
class CimPresence : public CimWorld {
protected:
    T_CimPresenceItem item(uint32_t account_id, uint32_t domain_id, const char* user)
    {
        T_CimPresenceItem it{};
        it.account_id = account_id;
        it.domain_id = domain_id;
        strncpy(it.user, user, sizeof it.user - 1);
        strcpy(it.domain, "example.org");
        contact(user, domain_id, account_id);
        return it;
    }
    // The end mark has the highest account id, so sorting must place it last wherever the caller
    // put it.
    static T_CimPresenceItem end_item()
    {
        T_CimPresenceItem it{};
        it.account_id = 0xFFFFFFFF;
        return it;
    }
    Bytes presence_reply(const std::vector<T_CimQueryReply>& entries)
    {
        return error_reply(0, nullptr, statement(kCim_QueryReply, [&](uint8_t* p, uint8_t* lim) {
            for (const T_CimQueryReply& e : entries)
                p = cim_pack_query_reply(p, lim, e.domain_id, e.account_id, 0, e.status);
            return p;
        }));
    }
    // A name without a contact gives "none", which differs from every expected value, so a missing
    // contact fails the check and cannot pass as offline.
    std::string online(const char* user)
    {
        for (auto& c : cf::contacts)
            if (strcmp(c.uc->uid.name.name, user) == 0) return std::to_string(c.uc->online);
        return "none";
    }
};

TEST_F(CimPresence, MergeUpdatesExactlyTheMatchingContacts)
{
    struct Case {
        const char* name;
        std::vector<T_CimQueryReply> entries;
        const char* first;   // online of (5,1), (5,2), (7,1)
        const char* second;
        const char* third;
    };
    // Entries read domain, account, name index, status: {2, 5, 0, 3} sets bob, account 5 in domain
    // 2, to 3. Account 6 in the last case falls between 5 and 7, so the merge moves on to carol,
    // finds no match and changes nobody.
    const Case cases[] = {
        {"in order", {{2, 5, 0, 3}, {1, 7, 0, 4}}, "0", "3", "4"},
        // After (7, 1) the list has passed (5, 2): that entry is skipped.
        {"out of order", {{1, 7, 0, 4}, {2, 5, 0, 3}}, "0", "0", "4"},
        {"unknown user", {{3, 6, 0, 9}}, "0", "0", "0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // item() registers the contacts anew in each round, so those of the round before must go
        // first, along with their online values.
        cf::reset();
        cf::sent.clear();
        tr_delete_transQ(&g_com_transQ);
        // Handed over unsorted; the query sorts them and sends the end last.
        T_CimPresenceItem list[] = {item(7, 1, "carol"), end_item(), item(5, 2, "bob"), item(5, 1, "alan")};
        ASSERT_EQ(cim_query_notify_begin(1, 2, list, 4, nullptr, 0), 1);
        EXPECT_EQ(list[0].account_id, 5u);
        EXPECT_EQ(list[1].domain_id, 2u);
        EXPECT_EQ(list[3].account_id, 0xFFFFFFFFu);
        ASSERT_EQ(submit(), 1u);
        auto st = statements(cf::sent[0].data);
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].first, kCim_Query);
        const Bytes& b = st[0].second;
        // Two leading bytes, query and status, then nine bytes for each of the four items: domain,
        // account and name index. The end mark is sent too.
        ASSERT_GE(b.size(), 2u + 4 * 9);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(b[1], 2);
        // The second item starts at 2 + 9 = 11, and its account follows the four domain bytes, at
        // 15.
        EXPECT_EQ(be_get32(b.data() + 2 + 9 + 4), 5u);   // second entry: account 5
        EXPECT_EQ(be_get32(b.data() + 2 + 9), 2u);       // in domain 2
        EXPECT_EQ(b[2 + 8], 0x80);                        // name index 0 with its bit
        reply(0, presence_reply(k.entries));
        EXPECT_EQ(online("alan"), k.first);
        EXPECT_EQ(online("bob"), k.second);
        EXPECT_EQ(online("carol"), k.third);
        // Every contact the merge selected has been given back, including when an entry matched
        // nothing.
        EXPECT_EQ(cf::outstanding_lends(), 0);
    }
}

TEST_F(CimPresence, UserLocationMarksAMissingUserAndRefusesGuests)
{
    T_Uc* guest = contact("\"kim\"");
    EXPECT_EQ(cim_uls_begin(guest, nullptr, 0), 0);
    // The refusal happens before queueing, so nothing goes out.
    EXPECT_EQ(submit(), 0u);

    T_Uc* uc = contact("nobody");
    // Set so that the check below can show that a no-user answer does not trigger the address
    // book's update.
    uc->notify_update = 1;
    ASSERT_EQ(cim_uls_begin(uc, nullptr, 0), 1);
    ASSERT_EQ(submit(), 1u);
    auto st = statements(cf::sent[0].data);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].first, kCim_UlsQuery);
    char domain[32];
    T_UName name{};
    const Bytes& b = st[0].second;
    ASSERT_LE(cim_srv_unpack_uls_query(b.data(), b.data() + b.size(), domain, &name), b.data() + b.size());
    EXPECT_STREQ(domain, "example.org");
    EXPECT_STREQ(name.name, "nobody");
    // The domain is 9 and only the account is 0, which shows that a single zero id marks the user
    // as missing.
    reply(0, error_reply(0, nullptr, statement(kCim_UlsReply, [](uint8_t* p, uint8_t* lim) {
        return cim_srv_pack_uls_reply(p, lim, 9, 0, 0);
    })));
    EXPECT_EQ(uc->connect_result, kAcl_NoUser);
    EXPECT_EQ(uc->message_result, kAcl_NoUser);
    EXPECT_EQ(uc->uid.account_id, 0u);
    EXPECT_EQ(cf::count("com_ab_set_notify_update"), 0);
    // The contact is still refreshed once, because its results changed.
    EXPECT_EQ(cf::count("com_uc_acl_update"), 1);

    // A reply of another type leaves the contact as it was.
    T_Uc* other = contact("other");
    ASSERT_EQ(cim_uls_begin(other, nullptr, 0), 1);
    ASSERT_EQ(submit(), 2u);
    // The body is a well-formed location reply with account 44; only the statement type is wrong,
    // so the type check alone must stop it.
    reply(1, error_reply(0, nullptr, statement(kCim_AclAnswer, [](uint8_t* p, uint8_t* lim) {
        return cim_srv_pack_uls_reply(p, lim, 9, 44, 0);
    })));
    EXPECT_EQ(other->uid.account_id, 0u);
    // The count is still 1 from the first contact, so the second reply caused no refresh.
    EXPECT_EQ(cf::count("com_uc_acl_update"), 1);
}

TEST_F(CimPresence, AccessAnswerTakenOnlyForItsContact)
{
    T_Uc* uc = contact("bob", 9, 20);
    uc->uid.name_index = 1;
    struct Case {
        uint32_t account_id;
        uint8_t index;
        uint8_t expect_call;
    };
    // Carried across rounds: the message result stays 0 while answers are ignored and is 2 from
    // the accepted one on.
    uint8_t expect_message = 0;
    // The first case differs in the account, the second in the name index, and the third matches
    // 20/1. The matching one has to come last, because the contact is shared and keeps its
    // results.
    for (Case k : {Case{21, 1, 0}, Case{20, 0, 0}, Case{20, 1, kAcl_Busy}}) {
        SCOPED_TRACE(std::to_string(k.account_id) + "/" + std::to_string(k.index));
        cf::sent.clear();
        tr_delete_transQ(&g_com_transQ);
        ASSERT_EQ(cim_get_acl_begin(uc, 1), 1);
        ASSERT_EQ(submit(), 1u);
        auto st = statements(cf::sent[0].data);
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].first, kCim_AclQuery);
        reply(0, error_reply(0, nullptr, statement(kCim_AclAnswer, [&](uint8_t* p, uint8_t* lim) {
            return cim_srv_pack_acl_response(p, lim, 9, k.account_id, k.index, kAcl_Busy, 2);
        })));
        if (k.expect_call) expect_message = 2;
        EXPECT_EQ(uc->connect_result, k.expect_call);
        EXPECT_EQ(uc->message_result, expect_message);
    }
}

TEST_F(CimPresence, CallingCodesAndStatisticsQueueWhatTheyShould)
{
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {9, 9, 9, 9};
    ASSERT_EQ(cim_set_cds_pin_begin(a), 1);
    ASSERT_EQ(cim_set_cds_pin_begin(a), 1);   // the same code: its twin
    ASSERT_EQ(cim_set_cds_pin_begin(b), 1);
    // Three calls give two messages: the repeated code shares its user data with the first and
    // does not go out again.
    ASSERT_EQ(submit(), 2u);
    auto first = statements(cf::sent[0].data), second = statements(cf::sent[1].data);
    EXPECT_EQ(first.at(0), (std::pair<uint8_t, Bytes>{kCim_SetPin, Bytes(a, a + 4)}));
    EXPECT_EQ(second.at(0), (std::pair<uint8_t, Bytes>{kCim_SetPin, Bytes(b, b + 4)}));

    uint8_t stats[kCimStatsLen] = {};
    // Byte 3 is the low byte of the first big-endian word, so the report's sum is 1.
    stats[3] = 1;
    EXPECT_EQ(cim_submit_uu_stats_begin(stats, 0), 0);   // the server did not ask
    g_cim.stats_wanted = 1;
    ASSERT_EQ(cim_submit_uu_stats_begin(stats, 0), 1);
    // Byte 11 ends the word at offset 8 and raises the sum from 1 to 2, which keeps this report
    // apart from the one still queued.
    stats[11] = 1;   // another report
    ASSERT_EQ(cim_submit_uu_stats_begin(stats, 0), 1);
    // The count covers the whole test: two codes and two reports.
    EXPECT_EQ(submit(), 4u);
    EXPECT_EQ(statements(cf::sent[3].data).at(0).first, kCim_UuStats);
}

TEST_F(CimPresence, OnlineStatusAndContactModesComposedWhenSent)
{
    g_myID.name_count = 2;
    g_myID.cmm[0] = 0x11;
    g_myID.cmm[1] = 0x23;
    ASSERT_EQ(cim_set_online_status_begin(), 1);
    ASSERT_EQ(cim_acl_set_cmm_begin(0, 0), 1);
    ASSERT_EQ(submit(), 2u);
    // One status byte, then zeros up to a length of four.
    EXPECT_EQ(statements(cf::sent[0].data).at(0), (std::pair<uint8_t, Bytes>{kCim_OnlineStatus, {1, 0, 0, 0}}));
    EXPECT_EQ(cf::sent[1].data[1], 1);   // the client's update
    // The count 2, the two modes and one byte of padding.
    EXPECT_EQ(statements(cf::sent[1].data).at(0).second, (Bytes{2, 0x11, 0x23, 0}));

    // Not logged on: the request waits for the logon.
    reply(0, error_reply(0));
    // Both the logged-on state and the connection are taken away, so the next request has to begin
    // with a logon.
    g_cim_state.state = kSs_Off;
    g_hcim->tc = nullptr;
    tr_delete_transQ(&g_com_transQ);
    ASSERT_EQ(cim_set_online_status_begin(), 1);
    for (int i = 0; i < 4; i++) submit();
    // Still the two messages from before: the status is held back over several rounds while the
    // logon is unanswered.
    EXPECT_EQ(cf::sent.size(), 2u);
    EXPECT_FALSE(cf::connects.empty());   // the logon went out first
}

}  // namespace
