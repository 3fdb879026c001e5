// The data key and its statements: a fresh key per first peer, the
// preference switched during a call, suspension for a peer that cannot
// decipher, statement 51 against OpenSSL's AES-128 ECB under the logon key
// on both sides, the calling code, and authority keys stored for tickets.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/com_service.h"
#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "core/tkt_sections.h"
#include "core/uc_calls.h"
#include "crypto/sec_random.h"
#include "host/file_test_root.h"
#include "platform/timebase.h"
#include "platform/uname.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "session/data_key.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/session/peer_ticket.h"
#include "tests/support/session/session_world.h"
#include "tests/support/session/session_fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using session_fake::state;

// Runs OpenSSL's AES-128 ECB over n bytes as an independent check on the module's own cipher.
// Padding is off, so n must be a multiple of 16; any other length fails in the final step and
// gives an empty vector.
Bytes openssl_ecb(const uint8_t key[16], const uint8_t* in, int n, bool encrypt)
{
    // EVP_CipherUpdate may ask for up to one block more than the input length, hence the 16 spare
    // bytes; the resize below cuts them off again.
    Bytes out(static_cast<size_t>(n) + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out.data(), &a, in, n) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // An empty result cannot equal a 16-byte expectation, so an OpenSSL failure shows up as a
    // failed comparison in the caller.
    if (!ok) return {};
    out.resize(static_cast<size_t>(a + b));
    return out;
}

// Makes a recognisable 16-byte key: consecutive bytes starting at seed * 31 modulo 256. Seed 7
// gives 217 to 232; seed 42 gives 1302, which wraps to 22, so 22 to 37.
void fill(uint8_t* k, uint8_t seed)
{
    for (int i = 0; i < 16; i++) k[i] = static_cast<uint8_t>(seed * 31 + i);
}

// Takes the key by value, so it can still be compared after the module has cleared or replaced its
// own. Null becomes an empty vector, which differs from a 16-byte key.
Bytes key_copy(const uint8_t* k) { return k != nullptr ? Bytes(k, k + 16) : Bytes{}; }

// The encryption preference and the data key are module state that outlives a test, so the fixture
// switches both off around each one. Tests turn on what they need, the preference before
// com_user_data_key_init(true).
class DataKey : public SessionWorld {
protected:
    void SetUp() override
    {
        SessionWorld::SetUp();
        sec_random_init(3, 4);
        ttp_random_init(5);
        com_user_encrypt_set(false);
    }
    void TearDown() override
    {
        com_user_encrypt_set(false);
        com_user_data_key_init(false);
        SessionWorld::TearDown();
    }
    // A contact record of its own, on no list.
    T_Uc* loose(const char* name)
    {
        contacts.push_back(std::make_unique<T_Uc>());
        T_Uc* uc = contacts.back().get();
        com_uname_from_string(&uc->uid.name, name);
        return uc;
    }
    // Owns the records through pointers, so a T_Uc* from loose() stays valid when a later call
    // makes the vector grow.
    std::vector<std::unique_ptr<T_Uc>> contacts;
    uint8_t buf[256];
    // One past the last byte of buf, as the statement writers expect; they report lack of room by
    // returning lim + 1.
    uint8_t* lim = buf + sizeof buf;
};

TEST_F(DataKey, EachFirstPeerGetsAFreshKeyThatTheSenderUses)
{
    com_user_encrypt_set(true);
    com_user_data_key_init(true);
    Bytes first = key_copy(com_user_data_key_get());
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(key_copy(CC_com_rfp_encrypt_key()), first);
    // The last peer goes: no key, nothing enciphered.
    com_user_data_key_init(false);
    EXPECT_EQ(com_user_data_key_get(), nullptr);
    EXPECT_EQ(CC_com_rfp_encrypt_key(), nullptr);
    com_user_data_key_init(true);
    Bytes second = key_copy(com_user_data_key_get());
    ASSERT_EQ(second.size(), 16u);
    EXPECT_NE(second, first);
    EXPECT_EQ(key_copy(CC_com_rfp_encrypt_key()), second);
}

TEST_F(DataKey, PreferenceOffDuringACallStopsAtOnceAndOnOnlyAlerts)
{
    com_user_encrypt_set(true);
    com_user_data_key_init(true);
    // Only the state is set, no call is opened: a connected contact is what makes the switches
    // below happen during a call.
    contact("carol")->st = kUcst_Connected;
    com_user_encrypt_set(false);
    EXPECT_FALSE(com_user_encrypt_get());
    EXPECT_EQ(com_user_data_key_get(), nullptr);
    EXPECT_EQ(CC_com_rfp_encrypt_key(), nullptr);
    EXPECT_TRUE(state().alerts.empty());

    com_user_encrypt_set(true);
    EXPECT_TRUE(com_user_encrypt_get());
    // The count of one also covers the earlier switch to off, which must raise no alert.
    ASSERT_EQ(state().alerts.size(), 1u);
    EXPECT_EQ(state().alerts[0], "You must close all connections and reconnect before encryption will begin.");
    EXPECT_EQ(CC_com_rfp_encrypt_key(), nullptr);   // only the next first peer gets a key
}

TEST_F(DataKey, SuspendedForAPeerWithoutAKeyUntilTheLastSuchPeerGoes)
{
    com_user_encrypt_set(true);
    com_user_data_key_init(true);
    Bytes key = key_copy(com_user_data_key_get());
    T_Uc* old = loose("oldie");
    T_Uc* other = loose("other");
    T_Uc* modern = loose("modern");
    // Set by hand here; com_user_read_data_key sets the same field when a peer's statement 51
    // arrives.
    modern->data_key_seen = 1;
    // Peers that sent statement 51 are never asked about.
    com_user_data_key_recv_new(modern);
    EXPECT_TRUE(state().questions.empty());
    // The user answers no: encryption goes on.
    com_user_data_key_recv_new(old);
    ASSERT_EQ(state().questions.size(), 1u);
    // rfind with position 0 tests for a prefix, so the rest of the question's wording is left
    // open.
    EXPECT_EQ(state().questions[0].rfind("oldie is using a version of Dornak that cannot perform decryption.", 0), 0u);
    EXPECT_FALSE(com_user_encrypt_suspended());
    EXPECT_EQ(key_copy(CC_com_rfp_encrypt_key()), key);
    // Yes suspends.
    state().yes_no_answer = 1;
    // The same peer is asked about again: the earlier no is not remembered, otherwise the new
    // answer could not take effect.
    com_user_data_key_recv_new(old);
    EXPECT_TRUE(com_user_encrypt_suspended());
    EXPECT_EQ(CC_com_rfp_encrypt_key(), nullptr);

    // While another connected peer lacks the key, encryption stays off.
    for (T_Uc* uc : {old, other}) {
        uc->st = kUcst_Connected;
        uc->cc = CC_CreateCC(0, 0);
        uc->cc->uc = uc;
    }
    // Here it is the other contact, still connected and with data_key_seen at 0, that keeps
    // encryption suspended.
    com_user_data_key_recv_done(old);
    EXPECT_TRUE(com_user_encrypt_suspended());
    old->st = kUcst_Idle;
    CC_DeleteCC(old->cc);
    LogCapture log;
    // The departing contact is itself still marked connected during this call, yet encryption
    // resumes, so the search for remaining peers must leave out the one passed in.
    com_user_data_key_recv_done(other);
    EXPECT_FALSE(com_user_encrypt_suspended());
    EXPECT_TRUE(log.has("Resume encryption, incompatible receiver disconnected"));
    // Suspension withholds the key from the sender without replacing it, so peers that already
    // hold it can go on deciphering.
    EXPECT_EQ(key_copy(CC_com_rfp_encrypt_key()), key);
}

// Both directions use the same logon key, kept in different fields. For a request the writer takes
// session_key and the reader peer_key; for a reply the writer takes peer_key and the reader
// session_key. A mix-up on either side would break the comparison with the original key.
TEST_F(DataKey, StatementFiftyOneIsTheKeyUnderTheLogonKeyAndReadsBackOnBothSides)
{
    com_user_encrypt_set(true);
    com_user_data_key_init(true);
    Bytes key = key_copy(com_user_data_key_get());
    uint8_t logon_key[16];
    fill(logon_key, 7);
    // The caller holds the logon key as its own; the callee as the ticket's.
    T_Uc* callee_view = loose("callee");
    memcpy(callee_view->session_key, logon_key, 16);
    T_Uc* caller_view = loose("caller");
    memcpy(caller_view->peer_key, logon_key, 16);

    struct Side {
        bool in_request;   // written by the caller into its request
        T_Uc* writer;      // the writer's record of its peer
        T_Uc* reader;      // the reader's record of its peer
    };
    for (Side s : {Side{true, callee_view, caller_view}, Side{false, caller_view, callee_view}}) {
        SCOPED_TRACE(s.in_request);
        uint8_t* end = com_user_write_data_key(buf, lim, s.writer, s.in_request);
        // 4 bytes of statement header plus the 16-byte key, which is exactly one cipher block and
        // needs no padding.
        ASSERT_EQ(end - buf, 20);
        T_ComSt st{};
        com_unpack_com_st(buf, end, &st);
        EXPECT_EQ(st.type, kUserSt_DataKey);
        EXPECT_EQ(st.length, 16);
        EXPECT_EQ(openssl_ecb(logon_key, key.data(), 16, true), Bytes(buf + 4, end));
        EXPECT_EQ(openssl_ecb(logon_key, buf + 4, 16, false), key);

        // Cleared so that the 1 expected below can come only from this read.
        s.reader->data_key_seen = 0;
        EXPECT_EQ(com_user_read_data_key(buf + 4, end, &st, s.reader, s.in_request), end);
        EXPECT_EQ(s.reader->data_key_seen, 1);
        EXPECT_EQ(key_copy(s.reader->data_key_ref), key);
    }

    // A key read from a reply is handed to the party at once.
    T_CC* cc = CC_com_remote_open(callee_view, nullptr, "callee", kCCOpen_Accepted, "");
    ASSERT_NE(cc, nullptr);
    // The read reaches the party through the contact's cc, so this link must stand before the
    // statement is read. In the loop above cc was null, and the read stored the key in the contact
    // alone.
    callee_view->cc = cc;
    uint8_t* end = com_user_write_data_key(buf, lim, caller_view, false);
    T_ComSt st{};
    com_unpack_com_st(buf, end, &st);
    com_user_read_data_key(buf + 4, end, &st, callee_view, false);
    EXPECT_EQ(key_copy(cc->cp->data_key_ptr), key);
}

// The fixture leaves encryption off, so the writer emits just the 4-byte header with length 0.
// Reading it still sets data_key_seen, which tells a peer that sends no key now from one that
// never sent the statement.
TEST_F(DataKey, NoKeyInUseIsAnnouncedWithAShortBody)
{
    T_Uc* uc = loose("peer");
    uint8_t* end = com_user_write_data_key(buf, lim, uc, true);
    ASSERT_EQ(end - buf, 4);
    T_ComSt st{};
    com_unpack_com_st(buf, end, &st);
    EXPECT_EQ(st.type, kUserSt_DataKey);
    EXPECT_EQ(st.length, 0);
    // Points at a key beforehand, so the null checked below proves that an empty body withdraws a
    // key received earlier.
    uc->data_key_ref = uc->data_key;
    EXPECT_EQ(com_user_read_data_key(buf + 4, end, &st, uc, true), end);
    EXPECT_EQ(uc->data_key_seen, 1);
    EXPECT_EQ(uc->data_key_ref, nullptr);
}

TEST_F(DataKey, StatementsRunningPastTheMessageAreNotRead)
{
    T_Uc* uc = loose("peer");
    // The message ends after 8 bytes of a larger buffer.
    uint8_t body[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    T_ComSt st{kUserSt_DataKey, 0, 16};
    // The header claims 16 bytes but 8 remain, so the result is end + 1, which is body + 9, and
    // the contact stays untouched.
    EXPECT_EQ(com_user_read_data_key(body, body + 8, &st, uc, true), body + 9);
    EXPECT_EQ(uc->data_key_seen, 0);
    T_ComSt pin{kUserSt_Pin, 0, 4};
    // The same rule for the calling code: 4 bytes claimed, 2 present, result body + 3.
    EXPECT_EQ(com_user_read_pin(body, body + 2, &pin, uc), body + 3);
    EXPECT_EQ(uc->uid.name.pin[0], 0);
}

TEST_F(DataKey, CallingCodeOfZerosKeepsTheStoredOne)
{
    T_Uc* uc = loose("peer.abcd");
    T_ComSt st{kUserSt_Pin, 0, 4};
    const uint8_t zeros[4] = {};
    // The zeros are consumed like any other body, so the caller moves on past them, but they do
    // not overwrite the code taken from the name.
    EXPECT_EQ(com_user_read_pin(zeros, zeros + 4, &st, uc), zeros + 4);
    EXPECT_EQ(memcmp(uc->uid.name.pin, "abcd", 4), 0);
    const uint8_t code[4] = {'w', 'x', 'y', 'z'};
    com_user_read_pin(code, code + 4, &st, uc);
    EXPECT_EQ(memcmp(uc->uid.name.pin, "wxyz", 4), 0);

    // Sent only while calls are accepted without a code.
    T_UName own{};
    com_uname_from_string(&own, "me.1234");
    // Returning buf itself means nothing was written; it must not be confused with lim + 1, the
    // sign for lack of room.
    EXPECT_EQ(com_user_write_pin(buf, lim, &own), buf);
    state().accept_no_pin = true;
    uint8_t* end = com_user_write_pin(buf, lim, &own);
    ASSERT_EQ(end - buf, 8);
    T_ComSt sent{};
    com_unpack_com_st(buf, end, &sent);
    EXPECT_EQ(sent.type, kUserSt_Pin);
    EXPECT_EQ(sent.length, 4);
    EXPECT_EQ(memcmp(buf + 4, "1234", 4), 0);
}

// Without a code in the name, builds 52 and 53 pass while 51, 54 and 0 fail, so the build test is
// no simple minimum. A code in the name, even the two letters of "peer.ab", makes build 54 pass. A
// null contact is refused.
TEST_F(DataKey, ReachableWithoutACodeByBuildOrCode)
{
    struct Case {
        uint8_t build;
        const char* name;
        bool valid;
    };
    const Case cases[] = {{53, "peer", true}, {52, "peer", true}, {54, "peer", false},
                          {51, "peer", false}, {54, "peer.ab", true}, {0, "peer", false}};
    for (const Case& c : cases) {
        T_Uc* uc = loose(c.name);
        uc->peer_build = c.build;
        EXPECT_EQ(com_user_pin_valid(uc), c.valid) << int(c.build) << " " << c.name;
    }
    EXPECT_FALSE(com_user_pin_valid(nullptr));
}

TEST_F(DataKey, StoredAuthorityKeyOpensAUserTicketMadeUnderIt)
{
    HostFileTestRoot root;
    uint8_t client_key[16];
    fill(client_key, 11);
    LogCapture log;
    T_Service sv{};
    strcpy(sv.host, "cim.example.org");
    fill(sv.uu_key, 12);
    // Saving before a table is open must only log and return.
    com_user_ak_lu_save_key(&sv);
    EXPECT_TRUE(log.has("com_user_ak_lu_save_key no database!"));
    com_user_ak_lu_new("Dornak:", client_key);
    ASSERT_NE(com_user_ak_lu_get(), nullptr);
    com_user_ak_lu_save_key(&sv);
    EXPECT_TRUE(log.has("com_user_ak_lu_save_key cim.example.org"));

    // A user-to-user ticket the presence server seals with that key.
    T_Ticket caller{};
    ASSERT_TRUE(peer_test_ticket(sv.uu_key, "alice.1234", &caller));
    uint8_t tk[2048];
    uint8_t* tk_lim = tk + sizeof tk;
    // Starts at a value other than success, so the 0 expected below has to be set by the decoder.
    int32_t code = -1;
    T_Ut1 ut1{};
    ASSERT_EQ(tkt_ut1_from_ut(&ut1, &caller), 1);
    T_TkSession ses{0, 2000, {}};
    fill(ses.key, 42);
    uint8_t* end = tkt_encode_user_ticket1(tk, tk_lim, &ut1, &ses);

    // Reopened from its file, the table opens the ticket.
    com_user_ak_lu_new("Dornak:", client_key);
    T_Ticket seen{};
    tkt_decode_ticket(tk, end, &code, &seen, nullptr, com_user_ak_lu_get());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(memcmp(seen.session.key, ses.key, 16), 0);
    EXPECT_EQ(seen.user.account_id, 500u);
    // Another user's table does not know the authority.
    uint8_t other_key[16];
    fill(other_key, 13);
    com_user_ak_lu_delete();
    T_AkLu* stranger = tkt_ak_lu_new(nullptr, nullptr, other_key);
    T_Ticket t2{};
    tkt_decode_ticket(tk, end, &code, &t2, nullptr, stranger);
    // The ticket bytes are unchanged and code still holds 0 from the decode above, so a nonzero
    // value shows that this call failed for want of the authority's key.
    EXPECT_NE(code, 0);
    // This table was made directly and is not the module's, so com_user_ak_lu_delete would not
    // free it.
    tkt_ak_lu_delete(stranger);
}

}  // namespace
