// The user's own account operations against injected replies: password
// changes (refusals, guest password set and removed, the account password
// re-keying the records and asking for a fresh presence ticket), the guest
// password, profile pages (merging, the sealed address, the home page on
// failure) and provisional accounts.
#include <gtest/gtest.h>

#include "core/com_identity.h"
#include "core/com_state.h"
#include "core/uds/uds_bodies.h"
#include "core/uds/uds_client.h"
#include "core/uds/uds_pass.h"
#include "core/uds/uds_profile.h"
#include "core/uds/uds_puser.h"
#include "host/url_open.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "tests/support/core/uds_world.h"

namespace {

// Fixture that puts the client in a known identity: alice's domain is example.org, her account
// password is "old-password", and no new password is waiting. Tests drive the real request code
// through submit(), inject replies, and then read the globals and the calls the fakes recorded.
class UdsAccountOps : public UdsWorld {
protected:
    void SetUp() override
    {
        // The base fixture goes first, so the values below are laid over whatever it set up.
        UdsWorld::SetUp();
        // An empty g_new_pass with the guest flag clear is the account change that
        // uds_change_pass_begin refuses; tests that want a request change one of the two.
        g_new_pass[0] = '\0';
        g_new_pass_is_guest = 0;
        memset(&g_cim_state, 0, sizeof g_cim_state);
        memset(&g_myID, 0, sizeof g_myID);
        strcpy(g_myID.domain, "example.org");
        strcpy(g_myID.password, "old-password");
        host_url_recorder_on();
        // The recorder's list may already hold entries, so its present size is kept as the
        // baseline from which opened() slices.
        recorded = host_url_recorded().size();
    }
    void TearDown() override
    {
        host_url_recorder_off();
        UdsWorld::TearDown();
    }

    // The addresses opened since SetUp.
    std::vector<std::string> opened() const
    {
        const std::vector<std::string>& all = host_url_recorded();
        return std::vector<std::string>(all.begin() + static_cast<long>(recorded), all.end());
    }
    // A kind-2 request leaves the record disconnecting; the transport's
    // disconnect would bring it back to idle.
    void reply_and_idle(size_t i, const std::vector<uint8_t>& r)
    {
        // The completion must run before the state is forced, since it is the completion that
        // leaves the record disconnecting. Setting idle first would be overwritten, and the next
        // submit() would find the record busy.
        reply(i, r);
        g_uds->state = kSv_Idle;
    }

    size_t recorded = 0;
};

TEST_F(UdsAccountOps, EmptyAccountPasswordIsRefusedButAnEmptyGuestPasswordRemovesGuestLogons)
{
    // With the same empty password the guest flag alone decides: clear gives 0 and an untouched
    // queue, set gives a request.
    EXPECT_EQ(uds_change_pass_begin(1), 0);
    EXPECT_EQ(g_com_transQ.count, 0u);

    g_new_pass_is_guest = 1;
    ASSERT_NE(uds_change_pass_begin(1), 0);
    ASSERT_EQ(submit(), 1u);
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> s = statements(core_fake::sent[0].data);
    ASSERT_EQ(s.size(), 2u);
    // The operation's own statement is the second of the two here; the provisional account request
    // further down has its own at index 0.
    EXPECT_EQ(s[1].first, kUds_ChangeGuestPass);
    reply_and_idle(0, error_reply(0));
    // A guest change reports success with text 130, an account change with text 49, so the two
    // outcomes cannot be confused.
    EXPECT_EQ(core_fake::last("com_reg_set_status"), std::string("com_reg_set_status ") + uss(130));
    EXPECT_EQ(core_fake::last("com_ui_reg_complete"), "com_ui_reg_complete 1 0 -");
    // The invite dialog is told once, with the empty password, so it stops offering the one just
    // removed.
    EXPECT_EQ(core_fake::count("com_set_invite_pass"), 1);
    EXPECT_EQ(core_fake::invite_pass, "");
    uint8_t k[16], p[16];
    tkt_set_keys("old-password", "example.org", k, p);
    EXPECT_EQ(memcmp(g_client_key, k, 16), 0);   // a guest password keys nothing
}

TEST_F(UdsAccountOps, AccountPasswordChangeRekeysAndFetchesAFreshPresenceTicket)
{
    g_hcim = com_load_service(g_client_svc_dbh, kSvType_Cim, "", kPortCim, "alice", "example.org", g_client_key);
    g_hcds = com_load_service(g_client_svc_dbh, kSvType_Cds, "", kPortCds, "alice", "example.org", g_client_key);
    ASSERT_TRUE(g_hcim && g_hcds);
    // The tickets are marked held by hand, so that the zeros expected after the change show they
    // were really dropped.
    g_hcim->ticket.held = 1;
    g_hcds->ticket.held = 1;
    g_cim_state.logged_on_once = 1;
    strcpy(g_new_pass, "new-password");

    ASSERT_NE(uds_change_pass_begin(1), 0);
    ASSERT_EQ(submit(), 1u);
    EXPECT_EQ(statements(core_fake::sent[0].data).at(1).first, kUds_ChangePass);
    // A failure leaves everything as it was.
    uint8_t old_key[16];
    memcpy(old_key, g_client_key, 16);
    // Code 52 stands for any refusal here: the key and the UDS ticket must survive it.
    reply_and_idle(0, error_reply(kUdsR_GuestNotAllowed));
    EXPECT_EQ(core_fake::last("com_ui_reg_complete"), "com_ui_reg_complete 0 52 -");
    EXPECT_EQ(memcmp(g_client_key, old_key, 16), 0);
    EXPECT_EQ(g_uds->ticket.held, 1);

    // g_new_pass is not set again. An empty one would be refused, so this also shows that the
    // failure kept the pending password.
    ASSERT_NE(uds_change_pass_begin(1), 0);
    ASSERT_EQ(submit(), 2u);
    reply_and_idle(1, error_reply(0));
    EXPECT_EQ(core_fake::last("com_reg_set_status"), std::string("com_reg_set_status ") + uss(49));
    EXPECT_EQ(core_fake::last("com_ui_reg_complete"), "com_ui_reg_complete 1 0 -");
    EXPECT_STREQ(g_myID.password, "new-password");
    uint8_t k[16], p[16];
    // The expected keys are derived independently from the new password and the domain, and both
    // halves are compared, since either one left stale would go unnoticed otherwise.
    tkt_set_keys("new-password", "example.org", k, p);
    EXPECT_EQ(memcmp(g_client_key, k, 16), 0);
    EXPECT_EQ(memcmp(g_client_key_part, p, 16), 0);
    // All three tickets go, not just that of the service that carried the request.
    EXPECT_EQ(g_uds->ticket.held, 0);
    EXPECT_EQ(g_hcim->ticket.held, 0);
    EXPECT_EQ(g_hcds->ticket.held, 0);

    // The saved UDS record opens under the new key and keeps its user key.
    T_Service* again = com_load_service(g_client_svc_dbh, kSvType_Uds, "example.org", kPortUds, "alice",
                                        "example.org", g_client_key);
    // This is a second record read back from the store, not g_uds itself, so it proves what was
    // saved. The test owns it and deletes it below.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(memcmp(again->ticket.user.key, g_uds->ticket.user.key, 16), 0);
    com_delete_service(again);

    // The presence ticket is asked for again, which first needs a new TGT.
    bool cim_ticket = false;
    // The whole queue is searched for the continuation, because other requests may stand before
    // it.
    for (T_Transaction* x = g_com_transQ.head; x; x = x->next) cim_ticket |= x->cont == uds_get_CIM_ticket_cont;
    EXPECT_TRUE(cim_ticket);
}

TEST_F(UdsAccountOps, GuestPasswordComesDecipheredToTheInviteDialog)
{
    ASSERT_NE(uds_get_gpass_begin(1), 0);
    ASSERT_EQ(submit(), 1u);
    uint8_t body[64];
    // The packer seals the password under the session key that g_uds holds, so the client can open
    // it only with that same key. The returned end gives the reply its exact length.
    uint8_t* end = uds_statement(body, body + sizeof body, kUds_GetGuestPass, 0, [&](uint8_t* p, uint8_t* lim) {
        return uds_srv_pack_gpass(p, lim, "open-sesame", g_uds->session_key);
    });
    reply_and_idle(0, error_reply(0, nullptr, std::vector<uint8_t>(body, end)));
    // The fake logs "(password)" in place of the value, so the value is checked separately through
    // invite_pass. The last argument is the status text, empty on success.
    EXPECT_EQ(core_fake::last("com_set_invite_pass"), "com_set_invite_pass (password) \"\"");
    EXPECT_EQ(core_fake::invite_pass, "open-sesame");

    // Not offered: an empty password with the status text.
    ASSERT_NE(uds_get_gpass_begin(1), 0);
    ASSERT_EQ(submit(), 2u);
    reply_and_idle(1, error_reply(kUdsR_GuestNotAllowed));
    EXPECT_EQ(core_fake::last("com_set_invite_pass"), std::string("com_set_invite_pass (password) ") + uss(146));
    EXPECT_EQ(core_fake::invite_pass, "");
}

TEST_F(UdsAccountOps, ProfilePagesNeedAccessAndMergeByKind)
{
    EXPECT_EQ(uds_get_acc_url_begin(kUdsPage_Other, "bob@example.org", 1, nullptr), 0);
    EXPECT_EQ(g_com_transQ.count, 0u);

    // Bit 0x40 of the ticket's user flags is what opens profile pages; without it the call above
    // returned 0 and queued nothing.
    g_uds->ticket.user.flags |= 0x40;
    ASSERT_NE(uds_get_acc_url_begin(kUdsPage_Other, "bob@example.org", 1, nullptr), 0);
    // The second request reports success but is merged into the waiting one of the same kind: the
    // count stays 1 and the name sent is bob's, not carol's.
    ASSERT_NE(uds_get_acc_url_begin(kUdsPage_Other, "carol@example.org", 1, nullptr), 0);
    EXPECT_EQ(g_com_transQ.count, 1u);
    ASSERT_EQ(submit(), 1u);
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> s = statements(core_fake::sent[0].data);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].first, kUds_AccountPage);
    uint8_t kind = 0;
    char text[64];
    uds_unpack_acc_url_req(s[1].second.data(), s[1].second.data() + s[1].second.size(), &kind, text, sizeof text);
    EXPECT_EQ(kind, kUdsPage_Other);
    EXPECT_STREQ(text, "bob@example.org");

    // A retry after an authentication error carries the name over.
    reply_and_idle(0, error_reply(kTk_BadDomain));
    // Stands in for a ticket exchange, so the retry can be sent at once.
    g_uds->ticket.held = 1;
    ASSERT_EQ(submit(), 2u);
    s = statements(core_fake::sent[1].data);
    uds_unpack_acc_url_req(s[1].second.data(), s[1].second.data() + s[1].second.size(), &kind, text, sizeof text);
    EXPECT_STREQ(text, "bob@example.org");

    uint8_t page[600];
    uint8_t* end = uds_statement(page, page + sizeof page, kUds_AccountPage, 0, [&](uint8_t* p, uint8_t* lim) {
        return uds_srv_pack_acc_url(p, lim, "https://pages.example.org/bob", g_uds->session_key);
    });
    reply_and_idle(1, error_reply(0, nullptr, std::vector<uint8_t>(page, end)));
    // The blank page comes first and the address second, once for the merged pair.
    EXPECT_EQ(opened(), (std::vector<std::string>{"about:blank", "https://pages.example.org/bob"}));
}

TEST_F(UdsAccountOps, ProfilePageWithBadChecksumOpensNothingAndAFailureOpensTheHomePage)
{
    g_uds->ticket.user.flags |= 0x40;
    ASSERT_NE(uds_get_acc_url_begin(kUdsPage_Own, nullptr, 1, nullptr), 0);
    ASSERT_EQ(submit(), 1u);
    uint8_t page[600];
    uint8_t* end = uds_statement(page, page + sizeof page, kUds_AccountPage, 0, [&](uint8_t* p, uint8_t* lim) {
        return uds_srv_pack_acc_url(p, lim, "https://pages.example.org/alice", g_uds->session_key);
    });
    // Flips one bit in the body, past the header, so the statement still parses and only its
    // checksum fails. The reply code stays 0.
    page[kStHeader + 5] ^= 0x10;
    reply_and_idle(0, error_reply(0, nullptr, std::vector<uint8_t>(page, end)));
    // It also shows that about:blank is opened by the completion, not when the request is made.
    EXPECT_TRUE(opened().empty());   // the empty address opens nothing

    ASSERT_NE(uds_get_acc_url_begin(kUdsPage_Own, nullptr, 1, nullptr), 0);
    ASSERT_EQ(submit(), 2u);
    // An error code, unlike a damaged address, falls back to the home page, text 107.
    reply_and_idle(1, error_reply(kCom_Unknown));
    EXPECT_EQ(opened(), (std::vector<std::string>{"about:blank", uss(107)}));
}

TEST_F(UdsAccountOps, ProvisionalAccountOutcomes)
{
    memset(&g_puser_id, 0, sizeof g_puser_id);
    strcpy(g_puser_id.domain, "example.org");
    strcpy(g_puser_id.email, "new@example.org");
    g_puser_id.remember_domain = 1;
    g_puser_request_type = 0;

    // Code 19 without a text from the server.
    ASSERT_NE(uds_create_puser_begin(1), 0);
    ASSERT_EQ(submit(), 1u);
    EXPECT_EQ(statements(core_fake::sent[0].data).at(0).first, kUds_CreatePuser);
    reply(0, error_reply(kUdsR_UserExists));
    // With no server text the message is built from the code, hence "error = 19".
    EXPECT_EQ(core_fake::last("com_ui_reg_complete"), "com_ui_reg_complete 0 19 error = 19");
    EXPECT_EQ(sent_tr(0)->state, kTrs_Dead);
    // The refused identity stays in g_puser_id and is not copied to g_myID, so the next attempt
    // can reuse it.
    EXPECT_STREQ(g_myID.email, "");

    // Code 61 counts as success; the identity becomes the client's.
    ASSERT_NE(uds_create_puser_begin(1), 0);
    ASSERT_EQ(submit(), 2u);
    // The server's own words are shown when it sends some.
    reply(1, error_reply(kUdsR_EmailHasAccount, "Check your mail"));
    EXPECT_EQ(core_fake::last("com_ui_reg_complete"), "com_ui_reg_complete 1 61 Check your mail");
    EXPECT_STREQ(g_myID.email, "new@example.org");

    // Code 2: the domain takes no e-mail registration.
    ASSERT_NE(uds_create_puser_begin(1), 0);
    ASSERT_EQ(submit(), 3u);
    reply(2, error_reply(kCom_Unknown));
    EXPECT_EQ(core_fake::last("com_ui_reg_complete"), std::string("com_ui_reg_complete 0 2 ") + uss(117));
}

}  // namespace
