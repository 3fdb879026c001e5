// Tickets end to end: sections sealed here open under OpenSSL's
// AES-128-CBC-CTS and the reverse; tickets made by the server-side encoders
// open with the client's and the peer's readers and pass or fail
// validation; wrong keys, unknown authorities and over-long sections are
// refused with their codes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/random.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "tests/support/core/stored_records.h"
#include "tests/support/crypto/openssl_cts.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills 16 bytes counting up from seed * 31 modulo 256: seed 1 gives 31 to 46, and seed 9 starts
// at 279 - 256 = 23. As 31 is odd, two different seeds give different first bytes, so keys made
// from different seeds cannot coincide.
void fill(uint8_t* k, uint8_t seed)
{
    for (int i = 0; i < 16; i++) k[i] = static_cast<uint8_t>(seed * 31 + i);
}

// Sets up one authority, one domain sealed under that authority's key, and one user whose record
// is in date. googletest builds a new fixture for each test, so a test may overwrite buf or the
// records without disturbing the next.
class Tickets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Randomness and clock are pinned before any record is made, and now is read only after
        // the calendar is set. On a running clock, tests at an exact second, such as the
        // 180-second window, could tip over.
        host_random_fix(14);
        sec_init(1, 2);
        host_clock_fake_on(0);
        host_clock_fake_calendar(1800000000);
        now = com_local_time();

        authority = T_TkAuthority{7, "uds.example.org"};
        fill(authority_key, 1);
        domain = T_TkDomain{};
        // The values are chosen to pass validation: the domain was issued 100 seconds ago and
        // lasts another day, and account 500 below stays under the account limit of 1000.
        domain.issue = now - 100;
        domain.expiry = now + 86400;
        fill(domain.key, 2);
        domain.domain_id = 42;
        domain.value2 = 2;
        domain.account_limit = 1000;
        domain.value4 = 4;
        strcpy(domain.name, "example.org");
        // Tickets issued in the authority's name carry this sealed form, so a reader's table must
        // hold authority_key to open them. A failure here stops the test body from running.
        ASSERT_TRUE(tkt_make_domain_info(&info, &domain, authority_key));

        user = T_TkUser{};
        user.issue = now - 50;
        user.expiry = now + 3600;
        fill(user.key, 3);
        user.account_id = 500;
        user.creation_time = 99;
        // The id is eight bytes with no terminator, hence memcpy and not strcpy.
        memcpy(user.id, "IDIDIDID", 8);
        user.name_count = 3;
        // The part after the dot is kept apart from the name itself: "ally.77" reads back later
        // with the name "ally".
        com_uname_from_string(&user.names[0], "alice.1234");
        com_uname_from_string(&user.names[1], "al");
        com_uname_from_string(&user.names[2], "ally.77");
        fill(s, 4);
    }
    void TearDown() override
    {
        // The fakes are process-wide, so they are undone here or they would carry over into
        // whichever test runs next.
        host_clock_fake_off();
        host_random_unfix();
    }

    // A table that knows the authority's key.
    T_AkLu* table_with(const char* name, uint32_t id, const uint8_t key[16])
    {
        // The two null arguments stand where the persistence test gives a location and a file
        // name. The caller owns the table and must hand it to tkt_ak_lu_delete.
        uint8_t master[16];
        fill(master, 9);
        T_AkLu* t = tkt_ak_lu_new(nullptr, nullptr, master);
        tkt_ak_lu_new_ak(t, name, id, key);
        return t;
    }

    uint32_t now = 0;
    T_TkAuthority authority{};
    uint8_t authority_key[16];
    T_TkDomain domain{};
    T_TkDomainInfo info{};
    T_TkUser user{};
    // The TGT and the service ticket are both made with this key, and the client unpacks both with
    // it.
    uint8_t s[16];
    uint8_t buf[2048];
    // One past the last usable byte, the limit handed to the encoders.
    uint8_t* lim = buf + sizeof buf;
};

TEST_F(Tickets, SessionSectionOpensUnderOpenSslAndTheReverse)
{
    T_TkSession ses{0, 0x11223344, {}};
    fill(ses.key, 5);
    uint8_t key[16];
    fill(key, 6);
    uint8_t body[64];
    uint8_t* end = tkt_encode_session(body, body + sizeof body, &ses, key);
    // Four bytes of checksum, four of time and sixteen of key. That is one and a half AES blocks,
    // and ciphertext stealing keeps the sealed length equal to the plain length.
    ASSERT_EQ(end - body, 24);
    Bytes plain = openssl_cts(key, Bytes(body, end), false);
    ASSERT_EQ(plain.size(), 24u);
    uint8_t sum[4];
    // The checksum covers the 20 bytes after itself, that is the time and the key.
    sec_checksum(plain.data() + 4, 20, sum, 20);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 4), Bytes(sum, sum + 4));
    EXPECT_EQ(be_get32(plain.data() + 4), 0x11223344u);
    EXPECT_EQ(Bytes(plain.begin() + 8, plain.end()), Bytes(ses.key, ses.key + 16));

    // Sealed by OpenSSL: checksum, time, key, then opened here.
    Bytes mine(24);
    be_put32(mine.data() + 4, 0x55667788);
    memcpy(mine.data() + 8, ses.key, 16);
    // Computed last, because it covers the time and key written just above.
    sec_checksum(mine.data() + 4, 20, mine.data(), 20);
    Bytes sealed = openssl_cts(key, mine, true);
    T_TkSession back{};
    // Starting from -1 makes sure that a 0 seen afterwards was written by the decoder.
    int32_t code = -1;
    tkt_decode_session(sealed.data(), 24, &code, &back, key);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(back.time, 0x55667788u);
    EXPECT_EQ(memcmp(back.key, ses.key, 16), 0);
}

TEST_F(Tickets, SectionBodiesHaveTheirSizesAndWrongKeysTheirCodes)
{
    uint8_t right[16], wrong[16];
    fill(right, 11);
    fill(wrong, 12);
    uint8_t body[600];
    uint8_t* blim = body + sizeof body;
    int32_t code = -1;

    uint8_t* end = tkt_encode_domainp(body, blim, &domain, right);
    EXPECT_EQ(end - body, 24);
    T_TkDomain d{};
    // The wrong key is tried first, and its code shows which section failed: kTk_BadSealed here
    // and for the e-mail, but kTk_BadUser, kTk_BadDomain and kTk_BadSession for the sections that
    // have a code of their own.
    tkt_decode_domainp(body, 24, &code, &d, wrong);
    EXPECT_EQ(code, kTk_BadSealed);
    tkt_decode_domainp(body, 24, &code, &d, right);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(d.account_limit, 1000u);

    // Index -1 seals all the names, so the count comes back as 3. A real index, as in the next
    // case, seals just that name, and the reader finds it in slot 0 whatever its index was.
    end = tkt_encode_user(body, blim, &user, right, -1);
    uint32_t n = static_cast<uint32_t>(end - body);
    T_TkUser u{};
    tkt_decode_user(body, n, &code, &u, wrong);
    EXPECT_EQ(code, kTk_BadUser);
    tkt_decode_user(body, n, &code, &u, right);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(u.name_count, 3);
    EXPECT_STREQ(u.names[2].name, "ally");
    EXPECT_EQ(memcmp(u.key, user.key, 16), 0);

    // For one name: count 1 and the name the index picks.
    end = tkt_encode_user(body, blim, &user, right, 2);
    tkt_decode_user(body, static_cast<uint32_t>(end - body), &code, &u, right);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(u.name_count, 1);
    EXPECT_STREQ(u.names[0].name, "ally");

    end = tkt_encode_domain(body, blim, &domain, right);
    tkt_decode_domain(body, static_cast<uint32_t>(end - body), &code, &d, wrong);
    EXPECT_EQ(code, kTk_BadDomain);
    end = tkt_encode_email(body, blim, "a@example.org", right);
    char email[65];
    tkt_decode_email(body, static_cast<uint32_t>(end - body), &code, email, wrong);
    EXPECT_EQ(code, kTk_BadSealed);
    T_TkSession ses{0, 1, {}};
    end = tkt_encode_session(body, blim, &ses, right);
    tkt_decode_session(body, 24, &code, &ses, wrong);
    EXPECT_EQ(code, kTk_BadSession);

    // A 513-byte body is refused before anything is deciphered.
    tkt_decode_session(body, 513, &code, &ses, right);
    EXPECT_EQ(code, kTk_Malformed);

    // The user-to-user key block: 24 bytes ending in four zeros before sealing.
    end = tkt_encode_uu_key(body, blim, 9, user.key, nullptr);
    ASSERT_EQ(end - body, 24);
    EXPECT_EQ(be_get32(body + 20), 0u);
    end = tkt_encode_uu_key(body, blim, 9, user.key, right);
    uint32_t value = 0;
    uint8_t k[16];
    // The reader returns the position after the block, so getting end back shows that it consumed
    // exactly the 24 bytes.
    EXPECT_EQ(tkt_decode_uu_key(body, end, &value, k, right), end);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(memcmp(k, user.key, 16), 0);
}

TEST_F(Tickets, EmptyPasswordGivesZeroKeys)
{
    uint8_t k[16], p[16], zero[16] = {};
    tkt_set_keys("", "Example.org", k, p);
    EXPECT_EQ(memcmp(k, zero, 16), 0);
    EXPECT_EQ(memcmp(p, zero, 16), 0);
    uint8_t k2[16], p2[16];
    tkt_set_keys("secret", "Example.org", k, p);
    tkt_set_keys("secret", "example.org", k2, p2);
    EXPECT_NE(memcmp(k, zero, 16), 0);
    EXPECT_EQ(memcmp(k, k2, 16), 0);   // the domain is normalised
    EXPECT_EQ(memcmp(p, p2, 16), 0);
}

// The logon chain: TGT, service ticket, logon ticket checked by the service.
TEST_F(Tickets, TgtAndServiceTicketOpenForClientAndService)
{
    // Only the key differs between the two user records. Finding Ku in the unpacked ticket
    // therefore proves that the client's own record was opened, and not the one made from user.
    T_TkUser client_user = user;
    fill(client_user.key, 20);   // Ku
    uint8_t* end = tkt_encode_tgt(buf, lim, &authority, &info, "alice@example.org", &user, &client_user, s);
    ASSERT_LE(end, lim);
    T_Ticket tgt{};
    int32_t code = -1;
    EXPECT_EQ(tkt_unpack_ticket(buf, end, &code, &tgt, s), end);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(memcmp(tgt.user.key, client_user.key, 16), 0);
    EXPECT_EQ(tgt.domain.account_limit, 1000u);
    EXPECT_STREQ(tgt.email, "alice@example.org");
    EXPECT_STREQ(tgt.auth_name, "uds.example.org");
    // Besides the opened values, the ticket keeps the domain and user sections with their headers,
    // and a length above zero shows they are there.
    EXPECT_GT(tgt.domain_hdr.length, 0);
    EXPECT_GT(tgt.user_hdr.length, 0);
    // Under another session key the client user record does not open.
    uint8_t other[16];
    fill(other, 21);
    T_Ticket bad{};
    tkt_unpack_ticket(buf, end, &code, &bad, other);
    EXPECT_EQ(code, kTk_BadSealed);   // the domain values come first

    // Service ticket with a key list.
    T_Svcl svcl{0x7F000001, 9947, 2, "cim.example.org"};
    // Again a key of its own, so that the check on Kc below cannot be met by the key from the TGT
    // step.
    T_TkUser svc_user = user;
    fill(svc_user.key, 22);   // Kc
    T_TkKeyList keys{1, 20, {}};
    end = tkt_encode_svt(buf, lim, &authority, &info, &svc_user, &svcl, &keys, s);
    T_Ticket svt{};
    tkt_unpack_ticket(buf, end, &code, &svt, s);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(memcmp(svt.user.key, svc_user.key, 16), 0);
    EXPECT_EQ(svt.svcl.port, 9947);
    EXPECT_STREQ(svt.svcl.host, "cim.example.org");
    EXPECT_EQ(svt.tkl.length, 20);

    // The logon ticket, as the service reads it with its authority table.
    T_TkSession ses{0, now, {}};
    memcpy(ses.key, s, 16);
    // buf is written again for each ticket in this test, so tickets unpacked earlier, such as svt,
    // must not depend on what it held.
    end = tkt_encode_user_ticket(buf, lim, &svt, &ses, nullptr);
    T_AkLu* table = table_with("uds.example.org", 7, authority_key);
    T_Ticket seen{};
    // The table is the reader's only source of keys. It holds the authority's key, which opens the
    // domain section, and the user and session values have to be reached from there.
    tkt_decode_ticket(buf, end, &code, &seen, nullptr, table);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(tkt_validate_ticket(&seen), 0);
    EXPECT_EQ(memcmp(seen.session.key, s, 16), 0);
    EXPECT_EQ(seen.user.account_id, 500u);
    EXPECT_EQ(seen.domain.domain_id, 42u);

    // The server's own copy of the service ticket carries the same sections.
    T_Ticket own{};
    // Builds the ticket structure directly, without a pass through bytes. Success is 1 here,
    // unlike the decoders' codes, where 0 is success.
    ASSERT_EQ(tkt_encode_svt_ut(&own, &authority, &info, &svc_user, &svcl), 1);
    EXPECT_EQ(memcmp(own.user.key, svc_user.key, 16), 0);
    uint8_t* end2 = tkt_encode_user_ticket(buf, lim, &own, &ses, nullptr);
    T_Ticket seen2{};
    tkt_decode_ticket(buf, end2, &code, &seen2, nullptr, table);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(memcmp(seen2.session.key, s, 16), 0);

    // The 180-second window, either way.
    for (int32_t skew : {180, -180, 181, -181}) {
        // The cast makes a negative skew wrap, so adding -180 gives now - 180. Exactly 180 seconds
        // either way still validates and 181 gives code 10. Decoding succeeds in all four cases,
        // because the window is checked only by tkt_validate_ticket.
        ses.time = now + static_cast<uint32_t>(skew);
        end = tkt_encode_user_ticket(buf, lim, &svt, &ses, nullptr);
        T_Ticket t{};
        tkt_decode_ticket(buf, end, &code, &t, nullptr, table);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(tkt_validate_ticket(&t), (skew == 180 || skew == -180) ? 0 : 10) << skew;
    }

    // Wrong authority key: 13; unknown authority: 4.
    uint8_t wrong[16];
    fill(wrong, 30);
    T_AkLu* wrong_table = table_with("uds.example.org", 7, wrong);
    T_Ticket t{};
    // The loop left the time at now - 181. With it put back the ticket is good in itself, and the
    // refusals below come from the tables alone.
    ses.time = now;
    end = tkt_encode_user_ticket(buf, lim, &svt, &ses, nullptr);
    tkt_decode_ticket(buf, end, &code, &t, nullptr, wrong_table);
    EXPECT_EQ(code, kTk_BadDomain);
    // This table has the right id and the right key but another host name, which shows that an
    // authority is not found by its id alone.
    T_AkLu* stranger = table_with("other.example.org", 7, authority_key);
    T_Ticket t2{};
    tkt_decode_ticket(buf, end, &code, &t2, nullptr, stranger);
    EXPECT_EQ(code, kTk_NoAuthority);
    EXPECT_EQ(t2.domain.domain_id, 0u);   // nothing deciphered
    tkt_ak_lu_delete(table);
    tkt_ak_lu_delete(wrong_table);
    tkt_ak_lu_delete(stranger);
}

TEST_F(Tickets, UserToUserTicketWithAndWithoutRoom)
{
    uint8_t peer_u[16], caller_s[16];
    fill(peer_u, 40);
    fill(caller_s, 41);
    // For this kind of ticket the presence server acts as the authority, and the peer's key peer_u
    // takes the place of the authority's key.
    T_TkAuthority cim{1, "cim.example.org"};
    for (bool with_room : {false, true}) {
        SCOPED_TRACE(with_room);
        T_TtpEp room{0x0A000005, 5000, 3};
        // The domain record goes in as it is, along with peer_u, instead of the ready-sealed info.
        // The one ticket then serves two readers: the caller opens its part with caller_s, and the
        // peer opens the rest through its table.
        uint8_t* end = tkt_encode_uu_tkt(buf, lim, &cim, &domain, peer_u, &user, 2,
                                         with_room ? &room : nullptr, caller_s);
        T_Ticket caller{};
        int32_t code = -1;
        tkt_unpack_ticket(buf, end, &code, &caller, caller_s);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(memcmp(caller.user.key, user.key, 16), 0);
        // The join section is present only when a room was given. Its 16 bytes must reach the peer
        // too, and without a room the peer's join address and port stay zero.
        EXPECT_EQ(caller.join_hdr.length, with_room ? 16 : 0);
        T_Ut1 ut1{};
        caller.user.names[0] = user.names[2];
        // Reduces the opened ticket to the part a caller keeps for the peer logon, and returns 1
        // on success. tkt_encode_user_ticket1 adds the new session to that part.
        ASSERT_EQ(tkt_ut1_from_ut(&ut1, &caller), 1);
        T_TkSession ses{0, now, {}};
        fill(ses.key, 42);
        end = tkt_encode_user_ticket1(buf, lim, &ut1, &ses);

        // The peer registered the server's host with its own U.
        T_AkLu* table = table_with("cim.example.org", 1, peer_u);
        T_Ticket peer{};
        tkt_decode_ticket(buf, end, &code, &peer, nullptr, table);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(tkt_validate_ticket(&peer), 0);
        EXPECT_EQ(memcmp(peer.user.key, user.key, 16), 0);
        EXPECT_EQ(memcmp(peer.session.key, ses.key, 16), 0);
        EXPECT_STREQ(peer.user.names[0].name, "ally");
        EXPECT_EQ(peer.join_hdr.length, with_room ? 16 : 0);
        EXPECT_EQ(peer.join_address, with_room ? 0x0A000005u : 0u);
        EXPECT_EQ(peer.join_port, with_room ? 5000u : 0u);
        tkt_ak_lu_delete(table);
    }
}

TEST_F(Tickets, OverlongSectionsAreRefusedNotCut)
{
    struct Case {
        uint8_t type;
        uint16_t width;
    };
    // Each width is the largest body accepted for that type. For kTk_Domain, 80 bytes pass while
    // 81 and 513 are malformed.
    const Case cases[] = {{kTk_Authority, 56}, {kTk_Domain, 80}, {kTk_User, 216},
                          {kTk_Email, 80},     {kTk_Join, 16},   {kTk_TgtSession, 24}};
    for (const Case& c : cases) {
        // The cast is needed because width + 1 is an int, and the braced list must have a single
        // element type.
        for (uint16_t len : {c.width, static_cast<uint16_t>(c.width + 1), uint16_t{513}}) {
            memset(buf, 0, sizeof buf);
            // Only the header is written; adding len steps over a body of zeros that no key has
            // sealed. An accepted section was therefore judged by its length and not opened.
            uint8_t* end = tkt_pack_tkha(buf, lim, c.type, 0, len) + len;
            int32_t code = -1;
            T_Ticket t{};
            tkt_decode_ticket(buf, end, &code, &t, nullptr, nullptr);
            // A kept section that fits its field is accepted as it stands.
            EXPECT_EQ(code, len == c.width ? kTk_Ok : kTk_Malformed) << int(c.type) << " " << len;
            if (c.type == kTk_TgtSession) continue;   // the client never reads section 6
            T_Ticket t2{};
            tkt_unpack_ticket(buf, end, &code, &t2, s);
            EXPECT_EQ(code, len == c.width ? kTk_Ok : kTk_Malformed) << int(c.type) << " " << len;
        }
    }
    // A section whose length runs past the data.
    uint8_t* end = tkt_pack_tkha(buf, lim, kTk_User, 0, 40) + 39;
    int32_t code = -1;
    T_Ticket t{};
    tkt_decode_ticket(buf, end, &code, &t, nullptr, nullptr);
    EXPECT_EQ(code, kTk_Malformed);
}

// Several rows break more than one rule at once, and the expected code belongs to the check that
// runs first. In "no domain" both records have also expired and there is no user, yet the answer
// is 6 and not 11, 8 or 12.
TEST_F(Tickets, ValidationChecksInOrder)
{
    struct Case {
        const char* name;
        uint32_t domain_id, domain_expiry_from_now, account_id, user_expiry_from_now, cutoff, issue_ago;
        int32_t code;
    };
    // Added to now in 32 bits this wraps to now - 1, an expiry one second ago.
    const uint32_t past = static_cast<uint32_t>(-1);
    const Case cases[] = {
        {"ok", 1, 10, 5, 10, 0, 10, 0},
        {"no domain", 0, past, 0, past, 0, 10, 6},
        {"domain expired", 1, past, 0, past, 0, 10, 11},
        {"no user", 1, 10, 0, past, 0, 10, 8},
        {"user expired", 1, 10, 5, past, 0, 10, 12},
        {"issued before cut-off", 1, 10, 5, 10, 1, 10, 12},
        {"above the limit", 1, 10, 1001, 10, 0, 10, 24},
        {"top sixteen pass", 1, 10, 0xFFFFFFF0u, 10, 0, 10, 0},
        {"just below them", 1, 10, 0xFFFFFFEFu, 10, 0, 10, 24},
    };
    for (const Case& c : cases) {
        T_Ticket t{};
        t.domain.domain_id = c.domain_id;
        t.domain.expiry = now + c.domain_expiry_from_now;
        t.domain.account_limit = 1000;
        t.user.account_id = c.account_id;
        t.user.expiry = now + c.user_expiry_from_now;
        t.user.issue = now - c.issue_ago;
        // The column is a switch: 0 means no cut-off, anything else sets it five seconds back. A
        // record issued ten seconds ago is then too old and gets 12, the same code as an expired
        // user.
        t.auth_cutoff = c.cutoff ? now - 5 : 0;
        // Keeps the session inside the 180-second window, so that code 10 cannot hide the result
        // of a row.
        t.session.time = now;
        EXPECT_EQ(tkt_validate_ticket(&t), c.code) << c.name;
    }
}

TEST_F(Tickets, SealedRequestsOpenOnlyUnderTheirKey)
{
    uint8_t k[16], p[16], key[16], other[16];
    fill(k, 50);
    fill(p, 51);
    fill(key, 52);
    fill(other, 53);
    uint8_t* end = tkt_encode_change_pass(buf, lim, k, p, "hint", key);
    uint8_t k2[16], p2[16];
    char text[16];
    uint32_t n = static_cast<uint32_t>(end - buf);
    // The refused attempt and the good one read the same bytes, so the key alone decides between
    // them.
    EXPECT_EQ(tkt_decode_change_pass(buf, n, k2, p2, text, other), kTk_BadRequest);
    EXPECT_EQ(tkt_decode_change_pass(buf, n, k2, p2, text, key), 0);
    EXPECT_EQ(memcmp(k2, k, 16), 0);
    EXPECT_STREQ(text, "hint");
    end = tkt_encode_change_pass(buf, lim, k, p, nullptr, key);
    // A null hint is allowed. text still holds "hint" from the call before, so the decoder has to
    // write the empty text itself.
    EXPECT_EQ(tkt_decode_change_pass(buf, static_cast<uint32_t>(end - buf), k2, p2, text, key), 0);
    EXPECT_STREQ(text, "");

    // Twenty bytes do not fill a whole number of AES blocks, so the uneven tail is tested as well.
    const uint8_t data[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    end = tkt_encode_admin(buf, lim, data, 20, key);
    uint8_t out[64];
    uint32_t out_len = 0;
    EXPECT_EQ(tkt_decode_admin(buf, static_cast<uint32_t>(end - buf), out, sizeof out, &out_len, other), kTk_BadSealed);
    EXPECT_EQ(tkt_decode_admin(buf, static_cast<uint32_t>(end - buf), out, sizeof out, &out_len, key), 0);
    EXPECT_EQ(memcmp(out, data, 20), 0);

    T_TkCreateAcc req{};
    req.request_type = 3;
    strcpy(req.email, "new@example.org");
    strcpy(req.domain, "example.org");
    com_uname_from_string(&req.name, "newbie");
    memcpy(req.k, k, 16);
    memcpy(req.p, p, 16);
    strcpy(req.guid, "G-123");
    // Unlike the two requests above, neither the encoder nor the decoder of this one is handed a
    // key.
    end = tkt_encode_create_acc(buf, lim, &req);
    T_TkCreateAcc back{};
    ASSERT_EQ(tkt_decode_create_acc_k(buf, static_cast<uint32_t>(end - buf), &back), 0);
    EXPECT_EQ(back.request_type, 3);
    EXPECT_STREQ(back.email, "new@example.org");
    EXPECT_STREQ(back.name.name, "newbie");
    EXPECT_STREQ(back.guid, "G-123");
    // Flips one bit in the last byte. The refusal shows that the check reaches the end of the
    // request; ten bytes, by contrast, are too few to be a request and give kTk_Malformed.
    buf[end - buf - 1] ^= 1;
    EXPECT_EQ(tkt_decode_create_acc_k(buf, static_cast<uint32_t>(end - buf), &back), kTk_BadRequest);
    EXPECT_EQ(tkt_decode_create_acc_k(buf, 10, &back), kTk_Malformed);
}

TEST_F(Tickets, AuthorityKeysPersistSealedUnderTheMasterKey)
{
    // Declared first and so destroyed last, after the tables that keep their file under this root.
    HostFileTestRoot root;
    uint8_t master[16], key[16], got[16];
    fill(master, 60);
    fill(key, 61);
    T_AkLu* t = tkt_ak_lu_new("Dornak:", "ak_lu", master);
    ASSERT_NE(t->dbh, nullptr);
    tkt_ak_lu_new_ak(t, "cim.example.org", 1, key);
    // A value other than 0, so that the check below proves that the lookup wrote the cut-off.
    uint32_t cutoff = 9;
    ASSERT_EQ(tkt_ak_lu_select(t, "cim.example.org", 1, got, &cutoff), 1);
    EXPECT_EQ(cutoff, 0u);
    // The first table is gone before its file is read, and the second one can then know the key
    // only from that file.
    tkt_ak_lu_delete(t);

    std::ifstream in(root.data() + "/ak_lu.dat", std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without this a missing or empty file would pass the search below, since nothing is found in
    // an empty string.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(std::string(reinterpret_cast<char*>(key), 16)), std::string::npos);

    t = tkt_ak_lu_new("Dornak:", "ak_lu", master);
    ASSERT_EQ(tkt_ak_lu_select(t, "cim.example.org", 1, got, &cutoff), 1);
    EXPECT_EQ(memcmp(got, key, 16), 0);
    // The same name under another id is not found, so name and id together identify an entry.
    EXPECT_EQ(tkt_ak_lu_select(t, "cim.example.org", 2, got, &cutoff), 0);
    tkt_ak_lu_delete(t);
}

// The domain and user records are stored inside every held ticket and, by
// the user-directory server, in its domain and account records: their bytes
// are a file format.
Bytes at(std::initializer_list<std::pair<size_t, Bytes>> fields, size_t size)
{
    // Bytes that no field covers stay zero, so a comparison with the result also requires zeros in
    // the gaps and tails of the record.
    Bytes out(size, 0);
    // Nothing checks the bounds here: each offset plus its length must fit within size.
    for (const auto& [offset, bytes] : fields) std::copy(bytes.begin(), bytes.end(), out.begin() + offset);
    return out;
}

// Leaves out the terminator; in the expected records it comes from the zeros that at() fills in.
Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

Bytes run(uint8_t from, int n)
{
    Bytes b;
    for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(from + i));
    return b;
}

TEST(StoredTicket, DomainAndUserRecordsKeepTheirBytesAndReadBack)
{
    const T_TkDomain d = test_stored_domain();
    const T_TkUser u = test_stored_user();
    // The name starts at 44 and has 32 bytes, which gives the 76 of the whole record.
    const Bytes domain = at({{0, {1, 2, 3, 4}},
                             {4, {5, 6, 7, 8}},
                             {8, {9, 10, 11, 12}},
                             {12, run(0xD0, 16)},
                             {28, {0x11, 0x12, 0x13, 0x14}},
                             {32, {0x15, 0x16, 0x17, 0x18}},
                             {36, {0x19, 0x1A, 0x1B, 0x1C}},
                             {40, {0x1D, 0x1E, 0x1F, 0x20}},
                             {44, text("example.org")}},
                            76);
    // The count is at 48 and the names follow from 49 in steps of 20: sixteen bytes of name and
    // four of calling code. Eight names end at 209, and three zero bytes bring the record to 212.
    // The second name has fifteen characters, the longest that still leaves room for a terminator.
    const Bytes user = at({{0, {0x21, 0x22, 0x23, 0x24}},
                           {4, {0x25, 0x26, 0x27, 0x28}},
                           {8, {0x29, 0x2A, 0x2B, 0x2C}},
                           {12, run(0xE0, 16)},
                           {28, {0x31, 0x32, 0x33, 0x34}},
                           {32, {0x35, 0x36, 0x37, 0x38}},
                           {36, {0, 0, 0, 0x80}},
                           {40, text("MACHINE!")},
                           {48, {2}},
                           {49, text("alice")},
                           {65, text("1234")},
                           {69, text("fifteen.chars.x")},
                           {85, text("9876")}},
                          212);
    static T_Ticket t;
    // Clears any padding as well, which plain assignment to the fields need not do.
    memset(&t, 0, sizeof t);
    t.domain = d;
    t.user = u;
    uint8_t stored[kTicketStored];
    tkt_store_ticket(stored, &t);
    // The domain record takes bytes 112 to 187 of the stored ticket and the user record bytes 276
    // to 487. Moving either would make tickets already stored unreadable.
    EXPECT_EQ(Bytes(stored + 112, stored + 188), domain);
    EXPECT_EQ(Bytes(stored + 276, stored + 488), user);

    static T_Ticket back;
    tkt_load_ticket(&back, stored);
    EXPECT_EQ(memcmp(&back.domain, &d, sizeof d), 0);
    EXPECT_EQ(memcmp(&back.user, &u, sizeof u), 0);

    // Damage read back stays inside the record: texts end, at most eight names.
    memset(stored + 156, 'x', 32);
    memset(stored + 325, 'y', 20);
    stored[324] = 200;
    tkt_load_ticket(&back, stored);
    EXPECT_EQ(strlen(back.domain.name), 31u);
    EXPECT_EQ(strlen(back.user.names[0].name), 15u);
    EXPECT_EQ(back.user.name_count, kTkMaxNames);
}

}  // namespace
