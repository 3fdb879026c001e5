// The peer-proxy client: the access code against AES itself, choosing and
// asking a proxy, the proxy's answer and the relay entries it makes, the
// client's logon through the relay, time-outs, and the 180-s avoidance of a
// proxy that failed. The relay tables and the presence client are recording
// fakes.
#include "session/peer_proxy.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/com_state.h"
#include "crypto/sec_hash.h"
#include "net/pio_streams.h"
#include "net/relay.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "session/user_statements.h"
#include "tests/support/session/transport_pacing.h"
#include "tests/support/session/relay_fakes.h"
#include "tests/support/session/screen_fakes.h"
#include "tests/support/session/session_world.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PeerProxy : public SessionWorld {
protected:
    void SetUp() override
    {
        SessionWorld::SetUp();
        sec_init(1, 2);
        relay_fake::reset();
        screen_fake::reset();
        g_cim_state.server_version = 3;
        com_user_ppx_set_default(nullptr, nullptr);
        com_user_ppx_access_password_set("");
    }
    void TearDown() override
    {
        com_user_ppx_set_default(nullptr, nullptr);
        com_user_ppx_access_password_set("");
        relay_fake::reset();
        sec_shutdown();
        SessionWorld::TearDown();
    }
    T_Uc* peer(const char* name, uint32_t cid, uint32_t address, uint8_t st = kUcst_Connected)
    {
        T_Uc* uc = contact(name, 100 + cid);
        uc->st = st;
        uc->tc = uc->tc_client = tc(cid);
        uc->public_ep = {address, 9940, 0};
        uc->tc->ep = uc->public_ep;   // where its connection's packets come from
        uc->private_ep = {0x0A000000 + cid, 9941, 0};
        uc->did.domain_id = 1;
        return uc;
    }
    // The statement-59 requests sent to uc.
    std::vector<Bytes> requests_to(const T_Uc* uc) const
    {
        std::vector<Bytes> out;
        for (const auto& s : core_fake::sent)
            if (s.tc == uc->tc && !s.data.empty() && s.data[0] == kUserSt_PpxRequest) out.push_back(s.data);
        return out;
    }
};

// The access code is the name, zero-padded, enciphered as one AES block.
TEST_F(PeerProxy, AccessCodeIsTheNameUnderThePasswordsKey)
{
    uint8_t code[16];
    com_user_ppx_access_code(code, "alice", "s3cret");
    uint8_t key[16], block[16] = {'a', 'l', 'i', 'c', 'e'}, want[32];
    sec_str2key16("s3cret", key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, want, &n, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(Bytes(code, code + 16), Bytes(want, want + 16));

    struct Case {
        const char* what;
        const char* local;      // our access password
        const char* presented;  // the one the client's code was made with
        uint8_t version;
        bool accepted;
    };
    const Case cases[] = {
        {"the right password", "s3cret", "s3cret", 3, true},
        {"another password", "s3cret", "guess", 3, false},
        {"an empty password both sides", "", "", 3, true},
        {"an empty guess", "s3cret", "", 3, false},
        {"proxies unavailable", "s3cret", "s3cret", 2, false},
    };
    for (const Case& c : cases) {
        T_Uc* client = peer("carl", 9, 0x01020309);
        client->ppx_svc_provider = 0;
        g_cim_state.server_version = c.version;
        com_user_ppx_access_password_set(c.local);
        com_user_ppx_access_code(code, "carl", c.presented);
        EXPECT_EQ(com_user_ppx_accept_ppx_client(client, "carl", code), c.accepted) << c.what;
        EXPECT_EQ(client->ppx_svc_provider, c.accepted ? kPpxProv_Client : kPpxProv_None) << c.what;
    }
    // Without a key to derive, every password would give one code: refused.
    g_cim_state.server_version = 3;
    com_user_ppx_access_password_set("s3cret");
    sec_shutdown();
    com_user_ppx_access_code(code, "carl", "anything");
    EXPECT_FALSE(com_user_ppx_accept_ppx_client(peer("carl", 9, 0x01020309), "carl", code));
    sec_init(1, 2);
}

TEST_F(PeerProxy, DefaultProxyIsCalledThenAskedForTheTarget)
{
    com_user_ppx_set_default("pat", "pw");
    T_Uc* target = peer("bob", 2, 0x02020202, kUcst_ConnectAccepted);
    EXPECT_EQ(com_user_ppx_find(target), 1);
    EXPECT_EQ(target->ppx_svc_request, kPpxReq_Wanted);
    EXPECT_EQ(calls("cim_connect_user_begin pat 9"), 1);
    T_UName pat{};
    strcpy(pat.name, "pat");
    T_Uc* proxy = uc_db_active_select("example.org", &pat);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->pst, 1);
    EXPECT_EQ(proxy->ppx_svc_provider, kPpxProv_NewUser);
    EXPECT_EQ(memcmp(proxy->ppx_key, "pw\0", 3), 0);

    // Once the proxy call is up, its logon carries statement 59 naming bob.
    proxy->uid.account_id = 300;
    proxy->did.domain_id = 1;
    uint8_t buf[512];
    const int32_t n = com_user_ppx_proc_logon(proxy, nullptr, nullptr, buf, sizeof buf);
    ASSERT_EQ(n, kStHeader + 8 + 40);
    EXPECT_EQ(buf[0], kUserSt_PpxRequest);
    EXPECT_EQ(buf[4], kPpx_NewUser);
    EXPECT_EQ(buf[5], 1);
    EXPECT_EQ(be_get32(buf + 8), 0x5EEDu);
    EXPECT_STREQ(reinterpret_cast<const char*>(buf + 12), "bob");
    EXPECT_EQ(be_get32(buf + 40) ^ 0xFFFFFFFFu, 0x02020202u) << "public address, inverted";
    EXPECT_EQ(target->ppx_svc_request, kPpxReq_Wanted | kPpxReq_InProgress);

    // A target whose request went to pat is not listed again to another proxy.
    T_Uc* other = peer("oscar", 4, 0x04040404);
    other->ppx_svc_provider = kPpxProv_NewUser;
    EXPECT_EQ(com_user_ppx_proc_logon(other, nullptr, nullptr, buf, sizeof buf), kStHeader + 8);
}

// A 59 type-1 body with one entry per target: name, account and the
// endpoints the requester gives for it.
struct Target {
    const char* name;
    uint32_t account, pub, priv;
};
Bytes request_body(uint32_t key, const std::vector<Target>& targets)
{
    Bytes body = {kPpx_NewUser, static_cast<uint8_t>(targets.size()), 0, 0};
    body.insert(body.end(), {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                             static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)});
    for (const Target& t : targets) {
        Bytes e(40, 0);
        strcpy(reinterpret_cast<char*>(e.data()), t.name);
        be_put32(&e[20], t.account);
        be_put32(&e[24], 1);
        be_put32(&e[28], ~t.pub);
        be_put16(&e[32], static_cast<uint16_t>(~9940u));
        be_put32(&e[34], ~t.priv);
        be_put16(&e[38], static_cast<uint16_t>(~9941u));
        body.insert(body.end(), e.begin(), e.end());
    }
    return body;
}

// The proxy enters the requester at the address its connection's packets
// come from, and a target only when it is connected here (at its own
// connection's address) or registered itself already; the endpoints the
// requester gives are never used, so no peer can point the relay at a
// third address or move another client.
TEST_F(PeerProxy, ProxyRegistersTheClientAndEachTarget)
{
    action_fake::state().public_ep = {0x09090909, 9940, 0};   // the proxy's own public address
    T_Uc* client = peer("ann", 1, 0x01010101);
    client->public_ep = {0x0E0E0E0E, 9940, 0};   // what the presence server said: not used
    T_Uc* near = peer("bob", 2, 0x02020202);
    near->peer_build = 77;
    T_Uc* self_registered = peer("carl", 3, 0x03030303, kUcst_Idle);
    ASSERT_TRUE(ppx_insert_dst(self_registered->uid.account_id, 1, 0xCA71, true, 0x03030303, 9940));
    // bob named at loopback, dan (not known here) behind the proxy's NAT,
    // carl, a stranger at a private address, and a last entry the body cuts off.
    Bytes body = request_body(0x1234, {{"bob", 102, 0x7F000001, 0},
                                       {"dan", 104, 0x09090909, 0xC0A80004},
                                       {"carl", 103, 0x0A0A0A0A, 0},
                                       {"eve", 105, 0x0A000001, 0x7F000001}});
    body[1] = 5;   // the fifth entry is cut off
    body.insert(body.end(), 10, 0);
    Bytes reply(600);
    T_ComSt st{kUserSt_PpxRequest, 0, static_cast<uint16_t>(body.size())};
    uint8_t* end = com_user_ppx_proc_request(client, &st, body.data(), body.data() + body.size(), reply.data(),
                                             reply.data() + reply.size());
    ASSERT_EQ(end - reply.data(), kStHeader + 4 + 4 * 24);
    EXPECT_EQ(reply[5], 4);
    const std::vector<relay_fake::Dst> ins(relay_fake::state().inserted.begin() + 1,
                                           relay_fake::state().inserted.end());   // after carl's own
    ASSERT_EQ(ins.size(), 2u);
    EXPECT_EQ(ins[0].account, 101u);
    EXPECT_EQ(ins[0].key, 0x1234u);
    EXPECT_EQ(ins[0].address, 0x01010101u) << "the client where its packets come from";
    EXPECT_EQ(ins[1].account, 102u);
    EXPECT_EQ(ins[1].key, 0u) << "targets are registered with key 0";
    EXPECT_TRUE(ins[1].connected);
    EXPECT_EQ(ins[1].address, 0x02020202u) << "bob at his own connection's address";
    // Reply entries: bob accepted, connected, his build; dan rejected; carl
    // accepted, not connected; eve rejected.
    const Bytes flags[] = {{0, 1, 77, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const size_t at = kStHeader + 4 + k * 24 + 20;
        EXPECT_EQ(Bytes(reply.begin() + at, reply.begin() + at + 4), flags[k]);
    }

    // The same request as a peer statement from an ordinary call peer is answered.
    Bytes m = {kUserSt_PpxRequest, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    T_TtpMsg msg{};
    com_user_ppx_proc_request_ppx(client->tc, &msg, client, m.data(), m.data() + m.size());
    ASSERT_EQ(core_fake::replies.size(), 1u);
    EXPECT_EQ(core_fake::replies[0].data[0], kUserSt_PpxRequest);

    // A failed relay entry is reported as rejected.
    relay_fake::state().insert_ok = false;
    end = com_user_ppx_proc_request(client, &st, body.data(), body.data() + body.size(), reply.data(),
                                    reply.data() + reply.size());
    EXPECT_EQ(reply[5], 0) << "no source, no entries";
}

// A requester with no address of its own (no connection, or one reached
// through a relay) is not entered, nor are its targets; one that names the
// same connected target over and over enters a bounded number of them.
TEST_F(PeerProxy, ARequesterWithoutItsOwnAddressOrTooManyTargetsIsRefused)
{
    peer("bob", 2, 0x02020202);
    const Bytes one = request_body(0x1234, {{"bob", 102, 0x02020202, 0}});
    Bytes reply(8 + 255 * 24 + 4);
    T_ComSt st{kUserSt_PpxRequest, 0, static_cast<uint16_t>(one.size())};
    struct Case { const char* name; const char* user; T_TtpEp ep; bool has_tc; };
    const Case cases[] = {{"no connection", "ann", {0x01010101, 9940, 0}, false},
                          {"reached through a relay", "amy", {0x40000123, kPIO_RelayPort, 0}, true},
                          {"no address", "abe", {0, 0, 0}, true}};
    uint32_t cid = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay_fake::reset();
        T_Uc* client = peer(c.user, cid++, 0x01010101);
        client->tc->ep = c.ep;
        if (!c.has_tc) client->tc = nullptr;
        com_user_ppx_proc_request(client, &st, one.data(), one.data() + one.size(), reply.data(),
                                  reply.data() + reply.size());
        EXPECT_EQ(reply[5], 0);
        EXPECT_TRUE(relay_fake::state().inserted.empty());
    }

    relay_fake::reset();
    T_Uc* client = peer("ann", 1, 0x01010101);
    std::vector<Target> many(40, Target{"bob", 102, 0x02020202, 0});
    const Bytes body = request_body(0x1234, many);
    T_ComSt big{kUserSt_PpxRequest, 0, static_cast<uint16_t>(body.size())};
    uint8_t* end = com_user_ppx_proc_request(client, &big, body.data(), body.data() + body.size(), reply.data(),
                                             reply.data() + reply.size());
    ASSERT_EQ(end - reply.data(), static_cast<long>(kStHeader + 4 + 40 * 24));
    int accepted = 0;
    for (size_t k = 0; k < 40; ++k) accepted += reply[kStHeader + 4 + k * 24 + 20] == 0;
    EXPECT_EQ(accepted, 16);
    EXPECT_EQ(relay_fake::state().inserted.size(), 1u + 16u);
}

// A relay client connected here moves in the relay with its connection,
// which the transport moves only on authenticated packets; a contact that
// is no relay client is not entered.
TEST_F(PeerProxy, ARelayClientFollowsItsConnectionsAddress)
{
    T_Uc* ann = peer("ann", 1, 0x01010101);
    T_Uc* bob = peer("bob", 2, 0x02020202);
    ASSERT_TRUE(ppx_insert_dst(ann->uid.account_id, 1, 0x1234, true, 0x01010101, 9940));
    const auto& ins = relay_fake::state().inserted;
    com_user_ppx_follow(ann);
    com_user_ppx_follow(bob);
    EXPECT_EQ(ins.size(), 1u) << "nothing moved";
    ann->tc->ep = {0x01010102, 40000, 0};
    bob->tc->ep = {0x02020203, 40000, 0};
    com_user_ppx_follow(ann);
    com_user_ppx_follow(bob);
    ASSERT_EQ(ins.size(), 2u);
    EXPECT_EQ(ins[1].account, ann->uid.account_id);
    EXPECT_EQ(ins[1].address, 0x01010102u);
    EXPECT_EQ(ins[1].port, 40000);
}

TEST_F(PeerProxy, AnAcceptedTargetLogsOnThroughTheRelayAndFallsBackOnTimeOut)
{
    T_Uc* proxy = peer("pat", 5, 0x05050505);
    T_Uc* target = peer("bob", 2, 0x02020202, kUcst_ConnectAccepted);
    target->ppx_svc_request = kPpxReq_Wanted | kPpxReq_InProgress;
    Bytes reply = {kPpx_NewUser, 1, 0, 0};
    Bytes e(24, 0);
    strcpy(reinterpret_cast<char*>(e.data()), "bob");
    reply.insert(reply.end(), e.begin(), e.end());
    T_ComSt st{kUserSt_PpxRequest, 0, static_cast<uint16_t>(reply.size())};
    com_user_ppx_proc_reply(proxy, &st, reply.data(), reply.data() + reply.size());
    EXPECT_TRUE(relay_fake::state().home) << "an answering proxy becomes the home proxy";
    EXPECT_EQ(relay_fake::state().home_address, 0x05050505u);
    ASSERT_EQ(relay_fake::state().registered.size(), 1u) << "the logon asked for the relay";
    EXPECT_EQ(relay_fake::state().registered[0].address, 0x05050505u);
    EXPECT_EQ(relay_fake::state().registered[0].key, 0u);
    EXPECT_EQ(target->ppx_svc_request, kPpxReq_LogOn | kPpxReq_InProgress);
    EXPECT_EQ(target->public_ep.port, 4);
    EXPECT_EQ(com_user_ppx_connect_timeout(), kPpxDirectTimeoutMs);

    // The relayed logon times out: the target gets its own endpoint back
    // and, still connecting, is searched for again past the failed proxy.
    com_user_ppx_timeout(target);
    EXPECT_EQ(target->public_ep.address, 0x02020202u);
    EXPECT_EQ(target->ppx_failed_address, 0x05050505u);
    EXPECT_EQ(target->ppx_svc_request, kPpxReq_Wanted);
    EXPECT_EQ(proxy->ppx_svc_provider, kPpxProv_Failed);
    EXPECT_TRUE(requests_to(proxy).empty());

    // An opened relayed connection ends the request.
    target->ppx_svc_request = kPpxReq_LogOn | kPpxReq_InProgress;
    com_user_ppx_connect_opened(target);
    EXPECT_EQ(target->ppx_svc_request, kPpxReq_None);
}

TEST_F(PeerProxy, ARejectingProxyIsAvoidedFor180Seconds)
{
    T_Uc* proxy = peer("pat", 5, 0x05050505, kUcst_Idle);
    T_Uc* target = peer("bob", 2, 0x02020202, kUcst_ConnectAccepted);
    target->ppx_svc_request = kPpxReq_Wanted | kPpxReq_InProgress;
    target->ppx_proxy_account = proxy->uid.account_id;
    target->ppx_proxy_domain = proxy->did.domain_id;
    Bytes reply = {kPpx_NewUser, 1, 0, 0};
    Bytes e(24, 0);
    strcpy(reinterpret_cast<char*>(e.data()), "bob");
    e[20] = 1;   // rejected
    reply.insert(reply.end(), e.begin(), e.end());
    T_ComSt st{kUserSt_PpxRequest, 0, static_cast<uint16_t>(reply.size())};
    com_user_ppx_proc_reply(proxy, &st, reply.data(), reply.data() + reply.size());
    EXPECT_EQ(proxy->ppx_svc_provider, kPpxProv_Failed);
    EXPECT_EQ(target->ppx_proxy_account, 0u);
    EXPECT_EQ(target->ppx_svc_request, kPpxReq_Wanted) << "searched for again";

    EXPECT_EQ(com_user_ppx_connect("pat", ""), nullptr);
    advance_s(179);
    EXPECT_EQ(com_user_ppx_connect("pat", ""), nullptr);
    advance_s(2);
    EXPECT_EQ(com_user_ppx_connect("pat", ""), proxy);
    EXPECT_EQ(proxy->ppx_svc_provider, kPpxProv_None);
}

TEST_F(PeerProxy, WithoutADefaultTheFastestUsableCallPeerIsAsked)
{
    T_Uc* target = peer("bob", 2, 0x02020202, kUcst_ConnectAccepted);
    T_Uc* slow = peer("sam", 3, 0x03030303);
    T_Uc* relayed = peer("rex", 4, 0x04040404);
    relayed->public_ep.port = 4;
    T_Uc* failed = peer("fay", 5, 0x05050505);
    failed->ppx_svc_provider = kPpxProv_Failed;
    failed->ppx_fail_time = com_local_time() - 10;
    T_Uc* fast = peer("fox", 6, 0x06060606);
    auto& rtt = pacing_fake::state().rtt_ms;
    rtt[3] = 80;
    rtt[4] = 5;
    rtt[5] = 5;
    rtt[6] = 20;
    EXPECT_EQ(com_user_ppx_find(target), 1);
    EXPECT_EQ(requests_to(fast).size(), 1u);
    EXPECT_TRUE(requests_to(slow).empty());
    EXPECT_TRUE(requests_to(relayed).empty());
    EXPECT_TRUE(requests_to(failed).empty());
    EXPECT_EQ(fast->ppx_svc_provider, kPpxProv_NewUser);
    EXPECT_EQ(target->ppx_svc_request, kPpxReq_Wanted | kPpxReq_InProgress);

    // A second search for the same target while its request is out is refused.
    EXPECT_EQ(com_user_ppx_find(target), 0);
}

TEST_F(PeerProxy, AnnouncedProxyIsUsedAtOnceUnlessAHomeProxyIsKnown)
{
    T_Uc* target = peer("bob", 2, 0x02020202, kUcst_ConnectAccepted);
    target->ppx_address = 0x07070707;
    target->ppx_port = 9940;
    be_put32(target->ppx_key, 0xABCD);
    com_user_ppx_find(target);
    ASSERT_EQ(relay_fake::state().registered.size(), 1u);
    EXPECT_EQ(relay_fake::state().registered[0].address, 0x07070707u);
    EXPECT_EQ(relay_fake::state().registered[0].key, 0xABCDu);

    T_Uc* other = peer("cy", 3, 0x03030303, kUcst_ConnectAccepted);
    other->ppx_address = 0x07070707;
    other->ppx_port = 9940;
    be_put32(other->ppx_key, 0xABCD);
    relay_fake::state().home = true;
    relay_fake::state().home_address = 0x08080808;
    com_user_ppx_find(other);
    EXPECT_EQ(relay_fake::state().registered.size(), 1u) << "the home proxy is preferred";
    EXPECT_EQ(other->ppx_svc_request, kPpxReq_Wanted);
}

}  // namespace
