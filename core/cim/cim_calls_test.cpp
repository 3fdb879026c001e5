// Call set-up against a recorded presence peer: the client is logged on
// over the transport double; requests are read as the server reads them,
// replies and pushes are made with the server's encoders and injected at
// the transport's interface. A connect request carries the contact's ids
// and holds a lend of the contact while queued; failures show their
// status; pushed requests are answered by the access decision; accepts
// and pushed acceptances hand the peer's endpoints and a ticket that opens
// at the peer to the peer logon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cim/cim_client.h"
#include "core/com_identity.h"
#include "core/com_state.h"
#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "core/uc_calls.h"
#include "host/clock.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "tests/support/core/uds_world.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace cf = core_fake;

void fill(uint8_t* k, uint8_t seed)
{
    for (int i = 0; i < 16; i++) k[i] = static_cast<uint8_t>(seed * 29 + i);
}

// One statement with the body that encode writes.
template <class Encode>
void add_st(Bytes& m, uint8_t type, uint8_t flag, Encode encode)
{
    size_t at = m.size();
    m.resize(at + 1024);
    uint8_t* body = m.data() + at + kStHeader;
    uint8_t* end = encode(body, m.data() + m.size());
    ASSERT_LE(end, m.data() + m.size());
    end = com_pad_4(end, m.data() + m.size(), body);
    com_pack_com_sta(m.data() + at, end, type, flag, static_cast<uint16_t>(end - body));
    m.resize(static_cast<size_t>(end - m.data()));
}

class CimCalls : public UdsWorld {
protected:
    void SetUp() override
    {
        UdsWorld::SetUp();
        g_cim_state = T_ServiceState{};
        g_cim = T_CimClient{};
        com_client_init_id(&g_myID);
        strcpy(g_myID.domain, "example.org");
        com_uname_from_string(&g_myID.names[0], "alice");
        g_myID.name_count = 1;
        g_hcim = com_load_service(g_client_svc_dbh, kSvType_Cim, "cim.example.org", kPortCim, "alice",
                                  "example.org", g_client_key);
        ASSERT_NE(g_hcim, nullptr);
        fill(g_hcim->session_key, 3);
        g_hcim->ticket.held = 1;
        g_hcim->ep = T_TtpEp{0x0A000007, kPortCim, 0};
        g_hcim->handler = cim_connect_handler;
        g_hcim->tc = com_ttp_connect(0, 0, 1, &g_hcim->ep, nullptr, nullptr, g_hcim, nullptr, nullptr, 0);
        g_cim_state.state = kSs_LoggedOn;
        cf::connects.clear();
        cf::sent.clear();

        fill(peer_u, 7);
        domain.domain_id = 9;
        strcpy(domain.name, "example.org");
        fill(domain.key, 8);
        domain.expiry = com_local_time() + 86400;
        domain.account_limit = 1000;
        peer.account_id = 42;
        peer.creation_time = 99;
        peer.name_count = 1;
        com_uname_from_string(&peer.names[0], "bob");
        fill(peer.key, 9);
        peer.issue = com_local_time() - 10;
        peer.expiry = peer.issue + 3600;
        uc = contact("bob");
    }

    // A contact on the active list with its ids.
    T_Uc* contact(const char* name)
    {
        T_UName n{};
        com_uname_from_string(&n, name);
        T_Uc* c = uc_db_active_get("example.org", &n);
        c->did.domain_id = 9;
        c->uid.account_id = 42;
        return c;
    }

    // The header of a push from bob.
    T_Cmh from_bob(uint8_t kind)
    {
        T_Cmh c{};
        c.server_time = com_local_time();
        c.sender_time = c.server_time;
        c.sender_domain.domain_id = 9;
        strcpy(c.sender_domain.name, "example.org");
        c.sender.account_id = 42;
        com_uname_from_string(&c.sender.name, "bob");
        c.kind = kind;
        return c;
    }
    // Statements 39 and 38: bob's endpoints and a ticket for him that
    // opens under this client's presence session key (or the key given).
    void add_uu(Bytes& m, const uint8_t* requester_key = nullptr)
    {
        T_UAddr ua{0x0A000042, 0xC0A80042, 7000, 7001, 0, 0, 0};
        T_CimUuTicket tk{&cim_authority, &domain, peer_u, requester_key ? requester_key : g_hcim->session_key};
        size_t at = m.size();
        m.resize(at + 1024);
        uint8_t* end = cim_srv_pack_uu_connect(m.data() + at, m.data() + m.size(), &tk, &ua, &peer, 0);
        ASSERT_LE(end, m.data() + m.size());
        m.resize(static_cast<size_t>(end - m.data()));
    }
    Bytes push(uint8_t type, const T_Cmh& c, const void* data, int32_t length)
    {
        Bytes m;
        T_UAddr ua{};
        add_st(m, type, 0, [&](uint8_t* p, uint8_t* lim) {
            return cim_srv_pack_cmh_from(p, lim, &c, &ua, data, length, nullptr);
        });
        return m;
    }
    int32_t deliver(const Bytes& m) { return cim_clt_proc_push(m.data(), static_cast<uint32_t>(m.size())); }

    // The request sent last, read as the server reads it.
    T_Cmh sent_cmh(uint8_t type, T_UAddr* ua = nullptr, char* text = nullptr)
    {
        T_Cmh c{};
        EXPECT_FALSE(cf::sent.empty());
        if (cf::sent.empty()) return c;
        auto st = statements(cf::sent.back().data);
        EXPECT_EQ(st.size(), 1u);
        EXPECT_EQ(st.at(0).first, type);
        const Bytes& b = st.at(0).second;
        char buf[64] = "";
        int32_t size = sizeof buf;
        int32_t code = 0;
        T_UAddr a{};
        const uint8_t* end = cim_srv_unpack_cmh_to(b.data(), b.data() + b.size(), &c, &a, buf, &size, nullptr, &code);
        EXPECT_EQ(end, b.data() + b.size());
        EXPECT_EQ(code, 0);
        if (ua) *ua = a;
        if (text) strcpy(text, buf);
        return c;
    }

    T_TkAuthority cim_authority{1, "cim.example.org"};
    T_TkDomain domain{};
    T_TkUser peer{};
    uint8_t peer_u[16];   // the key the peer gave the server at its logon
    T_Uc* uc = nullptr;
};

TEST_F(CimCalls, ConnectRequestCarriesTheContactsIdsAndHoldsALendUntilDeleted)
{
    uc->uid.name_index = 1;
    memcpy(uc->uid.name.pin, "\x01\x02\x03\x04", 4);
    ASSERT_EQ(cim_connect_user_begin(uc, kCmh_Call, 1), 1);
    EXPECT_EQ(cf::outstanding_lends(), 1);
    // A file transfer to the same contact meanwhile is the same request.
    ASSERT_EQ(cim_connect_user_begin(uc, kCmh_File, 1), 1);
    EXPECT_EQ(cf::outstanding_lends(), 1);
    EXPECT_EQ(submit(), 1u);
    EXPECT_STREQ(uc->cim_host, "cim.example.org");
    EXPECT_STREQ(uc->sender.name, "alice");

    T_Cmh c = sent_cmh(kCim_ConReq);
    EXPECT_EQ(c.kind, kCmh_Call);
    EXPECT_EQ(c.to_domain_id, 9u);
    EXPECT_EQ(c.to_account_id, 42u);
    EXPECT_EQ(c.to_index, 1);
    EXPECT_EQ(memcmp(c.to_pin, "\x01\x02\x03\x04", 4), 0);

    reply(0, error_reply(0));
    EXPECT_EQ(cf::count("CC_com_set_status"), 0);
    // The answered request is held, then deleted with its lend.
    EXPECT_EQ(cf::outstanding_lends(), 1);
    host_clock_fake_advance((kTrHoldSeconds + 1) * 1000);
    submit();
    EXPECT_EQ(cf::outstanding_lends(), 0);
    EXPECT_EQ(g_com_transQ.head, nullptr);
}

// Each failure of a call shows its status and plays its sound; the call
// ends (state 0).
TEST_F(CimCalls, ConnectFailuresShowTheirStatus)
{
    struct Row {
        int32_t code;
        const char* text;
        int status;            // com_stst
        const char* sound;
        const char* shown;     // CC_com_set_status, "" when none
    } rows[] = {
        {kCimR_NoUser, nullptr, 0, "CC_com_sound_connect_response_error", ""},
        {kCimR_Refused, "Not today", 18, "CC_com_sound_connect_response_refuse", "Not today"},
        {kCimR_Offline, nullptr, 12, "CC_com_sound_connect_response_none", ""},
        {kCimR_BadPin, nullptr, 0, "CC_com_sound_connect_response_error", ""},
        {40, nullptr, 18, "CC_com_sound_connect_response_error", "Error 40"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        cf::calls.clear();
        cf::sent.clear();
        uc->status = 0;
        uc->st = kUcst_RemoteResponsePending;
        ASSERT_EQ(cim_connect_user_begin(uc, kCmh_Call, 1), 1);
        ASSERT_EQ(submit(), 1u);
        reply(0, error_reply(r.code, r.text));
        EXPECT_EQ(uc->status, r.status);
        EXPECT_EQ(cf::count(r.sound), 1);
        EXPECT_EQ(cf::last("CC_com_set_status"), r.shown[0] ? std::string("CC_com_set_status - ") + r.shown : "");
        EXPECT_EQ(cf::count("com_connect_button_complete"), 1);
        EXPECT_EQ(uc->st, kUcst_Idle);
        if (r.code == kCimR_NoUser || r.code == kCimR_BadPin) {
            int want = r.code == kCimR_NoUser ? kAcl_NoUser : kAcl_BadPin;
            EXPECT_EQ(uc->connect_result, want);
            EXPECT_EQ(cf::count("com_uc_acl_update"), 1);
        }
        tr_delete_transQ(&g_com_transQ);
        tr_init_transQ(&g_com_transQ);
    }
    EXPECT_EQ(cf::outstanding_lends(), 0);
}

// A wrong calling code that came from the place directory is fetched
// again: the request is queued once more with the code marked not valid,
// and waits on the place directory (which cannot answer here).
TEST_F(CimCalls, WrongCallingCodeFromThePlacesIsFetchedAgain)
{
    uc->pin_flags = kUcPin_FromPlaces | kUcPin_Valid;
    memcpy(uc->cds_pin, "\x09\x08\x07\x06", 4);
    ASSERT_EQ(cim_connect_user_begin(uc, kCmh_Call, 1), 1);
    ASSERT_EQ(submit(), 1u);
    EXPECT_EQ(memcmp(sent_cmh(kCim_ConReq).to_pin, "\x09\x08\x07\x06", 4), 0);
    reply(0, error_reply(kCimR_BadPin));
    EXPECT_EQ(uc->pin_flags & kUcPin_Valid, 0);
    EXPECT_EQ(cf::count("com_connect_button_complete"), 0);   // not ended yet
    EXPECT_EQ(submit(), 1u);   // not sent: the calling code comes first
    // The place directory cannot be asked: the call ends as no longer available.
    EXPECT_EQ(uc->status, 14);
    EXPECT_EQ(cf::count("com_connect_button_complete"), 1);
}

// A pushed call is answered as the access decision says.
TEST_F(CimCalls, PushedCallAnsweredByTheAccessDecision)
{
    struct Row {
        int32_t answer;
        uint8_t st;
        const char* opened;      // CC_com_remote_open line, "" when none
        const char* response;    // com_user_connect_response line, "" when none
        const char* sound;
    } rows[] = {
        {kAcl_Accept, kUcst_ConnectAccepted, "CC_com_remote_open bob bob 1 \"\"",
         "com_user_connect_response bob 1 1 Accepted", nullptr},
        {kAcl_Ring, kUcst_LocalResponsePending, "CC_com_remote_open bob bob 0 \"\"", "",
         "CC_com_sound_connect_request"},
        {kAcl_Busy, kUcst_Idle, "", "com_user_connect_response bob 2 3 Busy now", "CC_com_sound_connect_log"},
        {kAcl_Blocked, kUcst_Idle, "", "", "CC_com_sound_connect_log"},
    };
    cf::cc_open = true;
    uint8_t key[16] = {};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.answer);
        cf::calls.clear();
        cf::connect_answer = r.answer;
        uc->st = kUcst_Idle;
        uc->cc = nullptr;
        T_Cmh c = from_bob(kCmh_Call);
        c.to_index = 2;
        c.place_id = 77;
        EXPECT_EQ(deliver(push(kCim_ConReqPush, c, key, 16)), 0);
        EXPECT_EQ(uc->st, r.st);
        EXPECT_EQ(cf::last("CC_com_remote_open"), r.opened);
        EXPECT_EQ(cf::last("com_user_connect_response"), r.response);
        if (r.sound) {
            EXPECT_EQ(cf::count(r.sound), 1);
        }
        EXPECT_EQ(cf::last("com_ab_log_connect"), "com_ab_log_connect bob " + std::to_string(r.answer));
        EXPECT_EQ(uc->name_index_called, 2);
        EXPECT_EQ(uc->last_request_place, 77u);
    }

    // Ringing already: the second request is ignored and not answered.
    cf::calls.clear();
    uc->st = kUcst_LocalResponsePending;
    EXPECT_EQ(deliver(push(kCim_ConReqPush, from_bob(kCmh_Call), key, 16)), 0);
    EXPECT_EQ(cf::count("com_user_connect_request"), 0);
    EXPECT_EQ(cf::count("com_user_connect_response"), 0);

    // A logged request only goes into the contact's call log.
    cf::calls.clear();
    EXPECT_EQ(deliver(push(kCim_ConReqPush, from_bob(kCmh_Logged | kCmh_Text), "hi", 3)), 0);
    EXPECT_EQ(cf::last("com_ab_log_connect"), "com_ab_log_connect bob 3");
    EXPECT_EQ(cf::count("com_user_connect_request"), 0);
    EXPECT_EQ(cf::count("uc_db_update_uc"), 1);

    // A cut push is refused with 3.
    Bytes cut = push(kCim_ConReqPush, from_bob(kCmh_Call), key, 16);
    cut.resize(cut.size() - 8);
    be_put16(cut.data() + 2, static_cast<uint16_t>(cut.size() - 4));
    EXPECT_EQ(deliver(cut), kCom_Malformed);
}

// A file request during a call is refused with code 2: kind 7 to a client
// of build 48 on, kind 6 to an older one.
TEST_F(CimCalls, FileRequestDuringACallIsRefusedByThePeersBuild)
{
    uint8_t key[16] = {};
    for (auto [build, line] : {std::pair<uint8_t, const char*>{48, "com_user_connect_response bob 7 2 -"},
                               std::pair<uint8_t, const char*>{47, "com_user_connect_response bob 6 2 -"}}) {
        cf::calls.clear();
        uc->st = kUcst_ConnectAccepted;
        uc->peer_build = build;
        EXPECT_EQ(deliver(push(kCim_ConReqPush, from_bob(kCmh_File), key, 16)), 0);
        EXPECT_EQ(cf::last("com_user_connect_response"), line);
        EXPECT_EQ(cf::count("com_user_file_request"), 0);
    }
    cf::calls.clear();
    uc->st = kUcst_Idle;
    EXPECT_EQ(deliver(push(kCim_ConReqPush, from_bob(kCmh_File), key, 16)), 0);
    EXPECT_EQ(cf::last("com_user_connect_response"), "com_user_connect_response bob 6 1 -");
    EXPECT_EQ(uc->fst, 2);
}

// The callee accepts; the reply holds the caller's endpoints and a ticket
// that opens at the caller under the key it gave the server.
TEST_F(CimCalls, AcceptReplyStartsThePeerLogonWithATicketThePeerAccepts)
{
    uc->st = kUcst_ConnectAccepted;
    uc->place_id = 5;
    ASSERT_EQ(cim_connect_accept_begin(uc, kCmh_CallAccepted, 1), 1);
    EXPECT_EQ(cf::outstanding_lends(), 1);
    ASSERT_EQ(submit(), 1u);
    T_UAddr ua{};
    T_Cmh c = sent_cmh(kCim_ConRep, &ua);
    EXPECT_EQ(c.kind, kCmh_CallAccepted);
    EXPECT_EQ(c.seq, 1u);
    EXPECT_EQ(c.to_account_id, 42u);
    EXPECT_EQ(c.place_id, 5u);

    Bytes r = error_reply(0);
    add_uu(r);
    reply(0, r);
    EXPECT_EQ(cf::count("com_user_logon"), 1);
    EXPECT_EQ(uc->public_ep.address, 0x0A000042u);
    EXPECT_EQ(uc->public_ep.port, 7000);
    EXPECT_EQ(uc->private_ep.address, 0xC0A80042u);
    EXPECT_EQ(uc->private_ep.port, 7001);

    // The peer logon's ticket, as the peer reads it.
    T_TkSession ses{0, com_local_time(), {}};
    fill(ses.key, 11);
    uint8_t buf[1024];
    uint8_t* end = tkt_encode_user_ticket1(buf, buf + sizeof buf, &uc->ut1, &ses);
    ASSERT_LE(end, buf + sizeof buf);
    uint8_t master[16];
    fill(master, 12);
    T_AkLu* table = tkt_ak_lu_new(nullptr, nullptr, master);
    tkt_ak_lu_new_ak(table, "cim.example.org", 1, peer_u);
    T_Ticket seen{};
    int32_t code = -1;
    tkt_decode_ticket(buf, end, &code, &seen, nullptr, table);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tkt_validate_ticket(&seen), 0);
    EXPECT_STREQ(seen.user.names[0].name, "bob");
    tkt_ak_lu_delete(table);

    // A refusal queues with its text and ends with the rollover.
    cf::calls.clear();
    strcpy(uc->response, "Not now");
    ASSERT_EQ(cim_connect_refuse_begin(uc, kCmh_CallRefused, 0), 1);
    ASSERT_EQ(submit(), 2u);
    char text[64];
    EXPECT_EQ(sent_cmh(kCim_ConRep, nullptr, text).kind, kCmh_CallRefused);
    EXPECT_STREQ(text, "Not now");
    reply(1, error_reply(0));
    EXPECT_EQ(cf::count("com_user_rollover_complete"), 1);
}

// The caller's side: a pushed acceptance with the callee's endpoints and
// ticket starts the peer logon only from the states that wait for it; a
// ticket that does not open starts nothing; a refusal ends the call. Each
// push is answered 0, the user-to-user statements included.
TEST_F(CimCalls, PushedResponsesReachThePeerLogonOrEndTheCall)
{
    struct Row {
        uint8_t kind;
        uint8_t st, fst;
        int logons;
        uint8_t st_after;
    } rows[] = {
        {kCmh_CallAccepted, kUcst_RemoteResponsePending, 0, 1, kUcst_ConnectAccepted},
        {kCmh_CallAccepted, kUcst_Connected, 0, 0, kUcst_Connected},
        {kCmh_FileAccepted, kUcst_Idle, 1, 1, kUcst_Idle},
        {kCmh_FileAccepted, kUcst_Idle, 0, 0, kUcst_Idle},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " " + std::to_string(r.st) + " " + std::to_string(r.fst));
        cf::calls.clear();
        uc->st = r.st;
        uc->fst = r.fst;
        Bytes m = push(kCim_ConRepPush, from_bob(r.kind), nullptr, 0);
        add_uu(m);
        EXPECT_EQ(deliver(m), 0);
        EXPECT_EQ(cf::count("com_user_logon"), r.logons);
        EXPECT_EQ(uc->st, r.st_after);
    }

    // A ticket sealed for another client does not open: no peer logon,
    // and the push is refused.
    cf::calls.clear();
    uc->st = kUcst_RemoteResponsePending;
    Bytes other = push(kCim_ConRepPush, from_bob(kCmh_CallAccepted), nullptr, 0);
    uint8_t other_key[16];
    fill(other_key, 13);
    add_uu(other, other_key);
    EXPECT_NE(deliver(other), 0);
    EXPECT_EQ(cf::count("com_user_logon"), 0);
    EXPECT_EQ(uc->st, kUcst_RemoteResponsePending);

    // A refusal, followed by 39 and 38 as the server sends them.
    cf::calls.clear();
    Bytes no = push(kCim_ConRepPush, from_bob(kCmh_CallRefused), "Busy now", 9);
    add_uu(no);
    EXPECT_EQ(deliver(no), 0);
    EXPECT_EQ(uc->st, kUcst_Idle);
    EXPECT_EQ(cf::last("CC_com_set_status"), "CC_com_set_status - Busy now");
    EXPECT_EQ(cf::count("com_user_rollover"), 1);
    EXPECT_EQ(cf::count("com_user_logon"), 0);

    // A file refusal carries no code; 2 is taken, which keeps the queued
    // files; an unused contact is released.
    cf::calls.clear();
    uc->fst = 1;
    Bytes file_no = push(kCim_ConRepPush, from_bob(kCmh_FileRefused), "", 1);
    add_uu(file_no);
    EXPECT_EQ(deliver(file_no), 0);
    EXPECT_EQ(cf::last("com_user_ft_connect_refused"), "com_user_ft_connect_refused bob 2");
    EXPECT_EQ(uc->fst, 0);
    EXPECT_EQ(cf::count("com_user_delete_uc"), 1);

    // From someone with no active connection: ignored, still answered 0.
    cf::calls.clear();
    T_Cmh stranger = from_bob(kCmh_CallAccepted);
    com_uname_from_string(&stranger.sender.name, "carol");
    Bytes m = push(kCim_ConRepPush, stranger, nullptr, 0);
    add_uu(m);
    EXPECT_EQ(deliver(m), 0);
    EXPECT_EQ(cf::count("com_user_logon"), 0);
}

}  // namespace
