// Service records: saved and loaded through the "services" database with
// their keys sealed and the session key zeroed (Python's struct reads the
// stored bytes at their offsets), reuse for a new logon, the host name a
// record is looked up by, the address lookup and unavailability.
#include "core/com_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/com_state.h"
#include "core/com_trans.h"
#include "core/core_settings.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/random.h"
#include "platform/bytes.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/platform/run_command.h"

namespace {

// Runs the service record code against a real database file under a temporary root, with fixed
// randomness and fakes for the core and the transport. The storage tests save a record, free it,
// then check both the raw file bytes and a freshly loaded copy. The naming test walks a table of
// hosts through the prefix rules, and the lookup test drives the transaction queue by calling the
// fake resolver's callback itself. The fixture opens the database before each test and closes it
// afterwards, but the service globals, queue and clock are set up and undone in the one test that
// uses them.
void fill(uint8_t* k, int n, uint8_t seed)
{
    for (int i = 0; i < n; i++) k[i] = static_cast<uint8_t>(seed + 7 * i);
}

class Services : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixed before any record is loaded, because loading draws the session key and, for a new
        // record, the user-to-user key.
        host_random_fix(105);
        sec_init(3, 4);
        core_fake::reset();
        core_fake::reset_ttp();
        fill(client_key, 16, 90);
        dbh = com_service_init("Dornak:");
        ASSERT_NE(dbh, nullptr);
    }
    void TearDown() override
    {
        // Closed here, while the root member and its files still exist.
        com_service_shutdown(dbh);
        host_random_unfix();
        // The override is a global and would otherwise carry over into the next test.
        dns_local_set("", "");
    }

    HostFileTestRoot root;
    T_Dbh* dbh = nullptr;
    uint8_t client_key[16];
};

TEST_F(Services, SavedRecordKeepsItsKeysAndComesBackWithFreshRunTime)
{
    // Nothing is stored yet, so this takes the branch that draws a new user-to-user key.
    T_Service* sv = com_load_service(dbh, kSvType_Cim, "", kPortCim, "Alice", "example.org", client_key);
    ASSERT_NE(sv, nullptr);
    uint8_t uu[16];
    memcpy(uu, sv->uu_key, 16);
    EXPECT_EQ(sv->ep.port, kPortCim);
    // Changing the host does not change the key of a home service, so the later load with an empty
    // host still finds this row.
    strcpy(sv->host, "cim.example.org");
    sv->last_good = T_TtpEp{0x0A000001, kPortCim, 0};
    sv->clock_offset = -75;
    fill(sv->ticket.user.key, 16, 1);
    fill(sv->ticket.session.key, 16, 2);
    sv->ticket.held = 1;
    sv->ticket.tkl.length = 20;
    fill(sv->ticket.tkl.bytes, 30, 3);
    sv->state = kSv_Connecting;   // run time, never stored
    ASSERT_EQ(com_save_service(dbh, sv, client_key), 1);
    // Copied first, since com_delete_service wipes the record before freeing it.
    T_Service saved = *sv;
    com_delete_service(sv);

    // The stored bytes at their offsets, read by Python.
    std::string path = root.data() + "/services.dat";
    // The first row starts 68 bytes into the file. Within it, 212 is the ticket's domain (56 +
    // 156), 380 the name count, 381 the first name, 776 to 791 the session key and 1093 the key
    // list length.
    std::string py = "python3 -c \"import struct;d=open('" + path + "','rb').read()[68:68+1140];"
                     "print(d[0],d[5:20].decode(),struct.unpack('>I',d[40:44])[0],struct.unpack('>H',d[44:46])[0],"
                     "struct.unpack('>i',d[52:56])[0],d[212:223].decode(),d[380],d[381:386].decode(),d[548],"
                     "sum(d[776:792]),d[1093])\"";
    // 167772161 is 0x0A000001 read in network order. The name is stored as typed, with its
    // capital, because normalising happens only in the key. The 0 is the sum of the zeroed session
    // key.
    EXPECT_EQ(run_command(py), "2 cim.example.org 167772161 9947 -75 example.org 1 Alice 1 0 20");
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 68u + 1140u);
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(file.data()) + 68;
    // The user key is sealed under the client key, the key list over its 20 bytes.
    uint8_t k[30];
    memcpy(k, rec + 344, 16);
    EXPECT_NE(memcmp(k, saved.ticket.user.key, 16), 0);
    sec_decrypt(k, 16, client_key);
    EXPECT_EQ(memcmp(k, saved.ticket.user.key, 16), 0);
    memcpy(k, rec + 1094, 30);
    // Opening 20 bytes has to give back the full 30, which shows that sealing covered exactly the
    // list's length and left the rest untouched.
    sec_decrypt(k, 20, client_key);
    EXPECT_EQ(memcmp(k, saved.ticket.tkl.bytes, 30), 0);

    // The lower-case spelling finds the row saved for Alice, because the key holds the normalised
    // name.
    T_Service* back = com_load_service(dbh, kSvType_Cim, "", kPortCim, "alice", "example.org", client_key);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(memcmp(back->uu_key, uu, 16), 0);
    EXPECT_EQ(memcmp(back->ticket.user.key, saved.ticket.user.key, 16), 0);
    EXPECT_EQ(memcmp(back->ticket.tkl.bytes, saved.ticket.tkl.bytes, 30), 0);
    const uint8_t zero[16] = {};
    EXPECT_EQ(memcmp(back->ticket.session.key, zero, 16), 0);
    EXPECT_STREQ(back->host, "cim.example.org");
    EXPECT_EQ(back->clock_offset, -75);
    EXPECT_EQ(back->state, kSv_Idle);
    EXPECT_EQ(back->tc, nullptr);
    // The stored last good address does not become the address in use; that waits for a lookup.
    EXPECT_EQ(back->ep.address, 0u);
    // The ticket is held but names no port, so the port comes from the last good endpoint.
    EXPECT_EQ(back->ep.port, kPortCim);
    EXPECT_EQ(memcmp(back->client_key, client_key, 16), 0);
    EXPECT_NE(memcmp(back->session_key, zero, 16), 0);
    // The session key is drawn again at each load, so it differs from the one in use when the
    // record was saved.
    EXPECT_NE(memcmp(back->session_key, saved.session_key, 16), 0);

    // Reused for the same logon: run time cleared, client key copy with it.
    back->state = kSv_Unavailable;
    EXPECT_EQ(com_srv_active_reset(back, kSvType_Cim, "", "ALICE", "example.org", client_key), 1);
    EXPECT_EQ(back->state, kSv_Idle);
    // The same arguments now fail, because the first reset wiped the record's copy of the client
    // key.
    EXPECT_EQ(com_srv_active_reset(back, kSvType_Cim, "", "alice", "example.org", client_key), 0);

    com_delete_service_db(dbh, back);
    T_Service* gone = com_load_service(dbh, kSvType_Cim, "", kPortCim, "alice", "example.org", client_key);
    EXPECT_EQ(gone->ticket.held, 0);
    // A different user-to-user key shows that the old row was not found and a new record was made.
    EXPECT_NE(memcmp(gone->uu_key, uu, 16), 0);
    com_delete_service(gone);
}

// A ticket taken in an earlier run is saved before any logon succeeds, so
// the stored last good endpoint still has the port the record was loaded
// with; the next run must log on where the ticket's deployment serves.
TEST_F(Services, AHeldTicketsPortIsThePortInUseAfterALoad)
{
    struct Case { const char* name; uint8_t held; uint16_t ticket_port; uint16_t want; };
    // Only the first case meets both conditions, a held ticket and a nonzero port; the other two
    // fall back on the port given at load.
    const Case cases[] = {{"ticket held", 1, 19948, 19948},
                          {"ticket not held", 0, 19948, kPortCds},
                          {"ticket without a port", 1, 0, kPortCds}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_Service* sv = com_load_service(dbh, kSvType_Cds, "", kPortCds, "alice", "example.org", client_key);
        ASSERT_NE(sv, nullptr);
        strcpy(sv->host, "cds.example.org");
        sv->ticket.held = c.held;
        sv->ticket.svcl = T_Svcl{0, c.ticket_port, kSvType_Cds, "cds.example.org"};
        // This field is not stored, so the expected port can come back only through the ticket.
        sv->ep.port = c.ticket_port;   // as taking the ticket sets it
        ASSERT_EQ(com_save_service(dbh, sv, client_key), 1);
        com_delete_service(sv);

        T_Service* back = com_load_service(dbh, kSvType_Cds, "", kPortCds, "alice", "example.org", client_key);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->ep.port, c.want);
        back->state = kSv_Unavailable;   // reused for the same logon: the same port
        // Works because the load has just set the client key copy that the reset compares.
        ASSERT_EQ(com_srv_active_reset(back, kSvType_Cds, "", "alice", "example.org", client_key), 1);
        EXPECT_EQ(back->ep.port, c.want);
        // Removing the row as well lets the next case start with nothing stored.
        com_delete_service_db(dbh, back);   // frees the record too
    }
}

TEST_F(Services, ShortKeyListIsSealedOverSixteenBytes)
{
    T_Service* sv = com_load_service(dbh, kSvType_Uds, "example.org", kPortUds, "bob", "example.org", client_key);
    // Below the minimum of 16, so sealing covers six bytes beyond the list's own length.
    sv->ticket.tkl.length = 10;
    fill(sv->ticket.tkl.bytes, 30, 5);
    ASSERT_EQ(com_save_service(dbh, sv, client_key), 1);
    std::ifstream in(root.data() + "/services.dat", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint8_t k[30];
    memcpy(k, file.data() + 68 + 1094, 30);
    // Opened over 16 bytes, not 10, and then compared over the full 30. Saving sealed a packed
    // copy, so the list in sv is still in clear for the comparison.
    sec_decrypt(k, 16, client_key);
    EXPECT_EQ(memcmp(k, sv->ticket.tkl.bytes, 30), 0);
    com_delete_service(sv);
}

TEST_F(Services, HostNamesFollowThePrefixRules)
{
    const std::string prefix = core_host_prefix();
    const std::string domain = core_service_domain();
    struct Case {
        uint8_t type;
        std::string host, ticket_domain, want;
    };
    // Each row isolates one rule: prefix added, "uds." recognised in any case, prefix not doubled,
    // service domain tail left alone, guest treated like home, and the bare domain matched without
    // regard to case. The last row checks the cut to 39 characters.
    const Case cases[] = {
        {kSvType_Uds, "example.org", "example.org", prefix + "example.org"},
        {kSvType_Uds, "UDS.example.org", "example.org", "UDS.example.org"},
        {kSvType_Uds, prefix + "example.org", "example.org", prefix + "example.org"},
        {kSvType_Uds, "corp." + domain, "x", "corp." + domain},
        {kSvType_Uds | kSvType_Guest, "example.org", "", prefix + "example.org"},
        {kSvType_Cim, "Example.org", "example.org", prefix + "Example.org"},
        {kSvType_Cim, "cim7.example.org", "example.org", "cim7.example.org"},
        {kSvType_Cds, "example.org", "example.org", prefix + "example.org"},
        {kSvType_Uds, core_partner_host_kept(), "", core_partner_host_kept()},
        {kSvType_Uds, core_partner_host_domain(), "", prefix + core_partner_host_domain()},
        {kSvType_Uds, std::string(31, 'a'), "", (prefix + std::string(31, 'a')).substr(0, 39)},
    };
    for (const Case& c : cases) {
        T_Service sv{};
        sv.type = c.type;
        // Copies 31 bytes into a zeroed record, so the 31-letter host stays terminated.
        strncpy(sv.host, c.host.c_str(), 31);
        strncpy(sv.ticket.domain.name, c.ticket_domain.c_str(), 31);
        char out[64];
        // Zero means that a name and not an override address was written.
        EXPECT_EQ(dns_get_host_name(&sv, out, sizeof out), 0);
        EXPECT_EQ(std::string(out), c.want) << c.host;
    }
    // The second partner, already prefixed, is looked up as the service domain.
    T_Service sv{};
    sv.type = kSvType_Uds;
    // This host begins with "uds.", so it gets no prefix and equals the setting exactly. In the
    // table above the partner host did get the prefix, and so was not replaced.
    ASSERT_TRUE(core_set_partner_host_domain("uds.partner.net"));
    strcpy(sv.host, "uds.partner.net");
    char out[64];
    dns_get_host_name(&sv, out, sizeof out);
    EXPECT_EQ(std::string(out), domain);
    // The setting outlives the record, so it is changed again before the remaining checks.
    ASSERT_TRUE(core_set_partner_host_domain("directory.partner-two.net"));

    // The local override names an address instead.
    strcpy(sv.host, "example.org");
    // The override has to name the prefixed host, since that is what is looked up; its different
    // capitals show that case is ignored.
    dns_local_set((prefix + "EXAMPLE.org").c_str(), "127.0.0.1:9950");
    EXPECT_EQ(dns_get_host_name(&sv, out, sizeof out), 1);
    EXPECT_STREQ(out, "127.0.0.1:9950");
    EXPECT_TRUE(ends_in_tail("host.Example.ORG", "example.org"));
    // The text is shorter than the tail, which must give false without reading before its start.
    EXPECT_FALSE(ends_in_tail("org", "example.org"));
}

TEST_F(Services, AddressLookupUsesTheAnswerThenTheLastGoodAddress)
{
    host_clock_fake_on(0);
    tr_new_pool(16, 8);
    tr_init_transQ(&g_com_transQ);
    T_Service sv{};
    sv.type = kSvType_Cim;
    strcpy(sv.ticket.domain.name, "example.org");
    // Makes this record the home presence service, so that com_sv_unavailable changes g_cim_state
    // for it.
    g_hcim = &sv;
    // No host yet: no lookup.
    EXPECT_EQ(com_get_addr_begin(&sv, 0), 0);

    strcpy(sv.host, "cim.example.org");
    ASSERT_EQ(com_get_addr_begin(&sv, 0), 1);
    EXPECT_EQ(sv.state, kSv_Lookup);
    // Queueing alone sends nothing in this test; submitting the queue is what reaches the fake
    // resolver.
    com_submit_transQ(&g_com_transQ);
    ASSERT_EQ(core_fake::lookups.size(), 1u);
    EXPECT_EQ(core_fake::lookups[0].name, "cim.example.org");
    uint8_t answer[4];
    be_put32(answer, 0x0A000009);
    // The test plays the resolver: the four bytes go back with the owner the lookup was made with.
    core_fake::lookups[0].callback(core_fake::lookups[0].owner, answer, 4, 0);
    EXPECT_EQ(sv.state, kSv_Idle);
    EXPECT_EQ(sv.ep.address, 0x0A000009u);

    // A failed lookup with a last good address goes on with it.
    sv.last_good.address = 0x0A000007;
    ASSERT_EQ(com_get_addr_begin(&sv, 1), 1);
    com_submit_transQ(&g_com_transQ);
    // All ones stands for a failed lookup even though four bytes arrived.
    be_put32(answer, 0xFFFFFFFF);
    core_fake::lookups.back().callback(core_fake::lookups.back().owner, answer, 4, 0);
    EXPECT_EQ(sv.ep.address, 0x0A000007u);
    EXPECT_EQ(sv.state, kSv_Idle);

    // Without one the service becomes unavailable and the session waits to retry.
    sv.last_good.address = 0;
    g_cim_state = T_ServiceState{};
    ASSERT_EQ(com_get_addr_begin(&sv, 1), 1);
    // The lookup now fails during the submit, so no callback is made by hand.
    core_fake::lookup_ok = false;
    com_submit_transQ(&g_com_transQ);
    EXPECT_EQ(sv.state, kSv_Unavailable);
    EXPECT_EQ(g_cim_state.state, kSs_WaitRetry);
    // The earlier fallback on the last good address raised no status update; only becoming
    // unavailable did.
    EXPECT_EQ(core_fake::status_updates, 1);
    // An unavailable service refuses a new lookup until something sets its state back.
    EXPECT_EQ(com_get_addr_begin(&sv, 1), 0);
    EXPECT_STREQ(com_network_error(&sv), "Can't contact cim.example.org.  Check your network or try later.");

    // The global points at a local variable, so it has to be cleared before the test returns.
    g_hcim = nullptr;
    tr_delete_transQ(&g_com_transQ);
    host_clock_fake_off();
}

}  // namespace
