// The core's life cycle under the fake clock: the retry interval's range,
// a lost session retried only once its interval has passed and only after
// a first success, the contact mode sent after 3 s of stability (and not
// at all when it changes back), logons refused while one runs, the records
// a logon sets up, the logon text's wait, and what a logoff closes.
#include "core/com_life.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_trans.h"
#include "core/core_settings.h"
#include "core/tkt_sections.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/calendar.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/core/ttp/com_ttp_double.h"

namespace {

TEST(CoreRetry, IntervalsStayInRange)
{
    struct Case {
        uint32_t from;
        int32_t success;
        uint32_t low, high;
    } cases[] = {
        {100, 0, 119, 150}, {1500, 0, 1800, 1800}, {1800, 0, 1800, 1800}, {1199, 0, 1767, 1798},
        {0, 0, 14, 45},     {12, 0, 14, 45},       {100, 1, 30, 61},      {1800, 1, 30, 61},
    };
    for (const Case& c : cases) {
        uint32_t seen_low = 0xFFFFFFFF, seen_high = 0;
        for (int i = 0; i < 400; i++) {
            T_ServiceState ss{};
            ss.retry_interval = c.from;
            com_client_adjust_retry(&ss, c.success);
            seen_low = std::min(seen_low, ss.retry_interval);
            seen_high = std::max(seen_high, ss.retry_interval);
        }
        EXPECT_GE(seen_low, c.low) << c.from << " " << c.success;
        EXPECT_LE(seen_high, c.high) << c.from << " " << c.success;
        if (c.low != c.high) {
            EXPECT_LT(seen_low, seen_high) << c.from;   // the jitter is drawn
        }
    }
    // A run of failures after a success grows by half less the jitter,
    // reaches 1800 s and stays there.
    T_ServiceState ss{};
    com_client_adjust_retry(&ss, 1);
    for (int i = 0; i < 40; i++) {
        uint32_t i30 = std::max(ss.retry_interval, kRetryMinSeconds);
        com_client_adjust_retry(&ss, 0);
        ASSERT_LE(ss.retry_interval, std::min(i30 + i30 / 2, kRetryMaxSeconds));
        ASSERT_GE(ss.retry_interval, std::min(i30 + i30 / 2 - 31, kRetryMaxSeconds));
    }
    EXPECT_EQ(ss.retry_interval, kRetryMaxSeconds);
}

class Life : public ::testing::Test {
protected:
    void SetUp() override
    {
        core_fake::reset();
        core_fake::reset_ttp();
        host_clock_fake_on(1000);
        host_clock_fake_calendar(1700000000);
        ASSERT_EQ(com_init(), 1);
        T_Identity id;
        com_client_init_id(&id);
        strcpy(id.domain, "example.org");
        com_uname_from_string(&id.logon_name, "Alice");
        strcpy(id.password, "pw");
        id.remember_user = 1;
        g_myID = id;
    }
    void TearDown() override
    {
        com_shutdown();
        host_clock_fake_off();
    }
    void seconds(uint32_t s) { host_clock_fake_advance(s * 1000); }

    HostFileTestRoot root;
    LogCapture log;
};

TEST_F(Life, LostSessionIsRetriedOnceItsIntervalPassed)
{
    g_cim_state.state = kSs_WaitRetry;
    g_cim_state.failure_time = com_local_time();
    g_cim_state.retry_interval = 40;
    // Never logged on in this run: no retry, however long.
    seconds(100);
    com_maint();
    EXPECT_EQ(log.count("cim_home_logon_begin"), 0);

    g_cim_state.logged_on_once = 1;
    g_cim_state.failure_time = com_local_time();
    seconds(39);
    com_maint();
    EXPECT_EQ(log.count("cim_home_logon_begin"), 0);
    seconds(1);
    com_maint();
    EXPECT_EQ(log.count("cim_home_logon_begin"), 1);
    EXPECT_EQ(g_cim_state.state, kSs_Off);
    EXPECT_GE(g_cim_state.retry_interval, 29u);
    EXPECT_LE(g_cim_state.retry_interval, 60u);
    ASSERT_NE(g_uds, nullptr);
    com_maint();
    EXPECT_EQ(log.count("cim_home_logon_begin"), 1);   // state 0 now: nothing more
    EXPECT_GE(core_fake::maint_passes, 4);
}

TEST_F(Life, PlaceDirectoryIsRetriedOnlyWhileThePresenceSessionIsUp)
{
    g_cim_state.logged_on_once = 1;
    g_cim_state.state = kSs_LoggedOn;
    g_cds_state.logged_on_once = 1;
    g_cds_state.state = kSs_WaitRetry;
    g_cds_state.failure_time = com_local_time();
    g_cds_state.retry_interval = 1800;
    seconds(1799);
    com_maint();
    EXPECT_EQ(log.count("cds_home_logon_begin"), 0);
    seconds(1);
    g_cim_state.state = kSs_LogonInProgress;   // the presence session is not up: wait
    com_maint();
    EXPECT_EQ(log.count("cds_home_logon_begin"), 0);
    g_cim_state.state = kSs_LoggedOn;
    com_maint();
    EXPECT_EQ(log.count("cds_home_logon_begin"), 1);
    EXPECT_EQ(g_cds_state.state, kSs_Off);
    EXPECT_EQ(g_cds_state.retry_interval, kRetryMaxSeconds);
}

TEST_F(Life, ContactModeIsSentAfterThreeStableSeconds)
{
    g_cim_state.logged_on_once = 1;
    g_cim_state.state = kSs_LoggedOn;
    g_myID.cmm[0] = 0x42;
    core_fake::ab_cmm = 0x42;
    com_maint();
    seconds(10);
    com_maint();
    EXPECT_EQ(log.count("Update server cmm"), 0);   // the same as the identity's

    core_fake::ab_cmm = 0x43;   // busy
    com_maint();
    host_clock_fake_advance(2999);
    com_maint();
    EXPECT_EQ(log.count("cim_set_cmm_begin"), 0);
    host_clock_fake_advance(1);
    com_maint();
    EXPECT_EQ(log.count("Update server cmm 3 accept_no_pin 40"), 1);
    EXPECT_EQ(log.count("cim_set_cmm_begin"), 1);
    EXPECT_EQ(core_fake::last("com_pl_set_call_busy_status"), "com_pl_set_call_busy_status 1");
    EXPECT_EQ(g_myID.cmm[0], 0x43);
    seconds(10);
    com_maint();
    EXPECT_EQ(log.count("cim_set_cmm_begin"), 1);

    // A change and back within 3 s sends nothing.
    core_fake::ab_cmm = 0x12;
    com_maint();
    seconds(2);
    com_maint();
    core_fake::ab_cmm = 0x43;
    com_maint();
    seconds(10);
    com_maint();
    EXPECT_EQ(log.count("cim_set_cmm_begin"), 1);
    // A change that the address book moves on from before it settles is not sent either.
    core_fake::ab_cmm = 0x12;
    com_maint();
    seconds(2);
    core_fake::ab_cmm = 0x02;
    com_maint();
    seconds(2);
    com_maint();
    EXPECT_EQ(log.count("cim_set_cmm_begin"), 1);
    seconds(1);
    com_maint();
    EXPECT_EQ(log.count("Update server cmm 2 accept_no_pin 0"), 1);
    EXPECT_EQ(core_fake::last("com_pl_set_call_busy_status"), "com_pl_set_call_busy_status 0");
}

TEST_F(Life, LogonSetsUpTheRecordsAndIsRefusedWhileOneRuns)
{
    char message[128] = "";
    // The logon hands over to the presence client's logon, and its result
    // says whether that logon was queued.
    const int32_t started = com_client_logon(&g_myID, message, sizeof message);
    EXPECT_EQ(started, 1);   // the presence logon is queued
    EXPECT_EQ(log.count("cim_home_logon_begin"), 1);
    EXPECT_EQ(started != 0, g_com_transQ.head != nullptr);
    ASSERT_NE(g_uds, nullptr);
    ASSERT_NE(g_hcim, nullptr);
    ASSERT_NE(g_hcds, nullptr);
    EXPECT_EQ(g_uds->type, kSvType_Uds);
    EXPECT_STREQ(g_uds->host, "example.org");
    EXPECT_EQ(g_uds->ep.port, kPortUds);
    EXPECT_EQ(g_hcim->type, kSvType_Cim);
    EXPECT_EQ(g_hcds->ep.port, kPortCds);
    EXPECT_EQ(memcmp(g_hcds->uu_key, g_hcim->uu_key, 16), 0);   // same (empty) host
    uint8_t k[16], p[16];
    tkt_set_keys("pw", "example.org", k, p);
    EXPECT_EQ(memcmp(g_client_key, k, 16), 0);
    EXPECT_EQ(memcmp(g_client_key_part, p, 16), 0);
    EXPECT_STREQ(message, "");

    T_Service* uds = g_uds;
    g_cim_state.state = kSs_LogonInProgress;
    EXPECT_EQ(com_client_logon(&g_myID, message, sizeof message), 0);
    EXPECT_TRUE(log.has("cs_status = 4"));
    EXPECT_EQ(log.count("cim_home_logon_begin"), 1);
    EXPECT_EQ(g_uds, uds);

    // A presence session waiting to retry gives way to a new logon, which
    // keeps the same user's records, sets them idle and starts again.
    g_cim_state.state = kSs_WaitRetry;
    for (T_Service* sv : {g_uds, g_hcim, g_hcds}) sv->state = kSv_Disconnecting;
    const int32_t again = com_client_logon(&g_myID, message, sizeof message);
    EXPECT_EQ(log.count("cim_home_logon_begin"), 2);
    EXPECT_EQ(again != 0, g_com_transQ.head != nullptr);
    EXPECT_EQ(g_uds, uds);
    for (T_Service* sv : {g_uds, g_hcim, g_hcds}) EXPECT_EQ(sv->state, kSv_Idle) << sv->type;

    // Without the services database the logon says why.
    g_cim_state.state = kSs_Off;
    com_service_shutdown(g_client_svc_dbh);
    EXPECT_EQ(com_client_logon(&g_myID, message, sizeof message), 0);
    EXPECT_STREQ(message, "Disk access error.  Check free space and write permissions.");
    EXPECT_TRUE(log.has("com_client_logon_init error g_client_svc_dbh = NULL"));
}

TEST_F(Life, GuestRecordsGoByTheHostAndTakeTheGuestName)
{
    g_myID.flags = kIdFlagGuest;
    com_uname_from_string(&g_myID.logon_name, "\"nick\"");
    com_uname_from_string(&g_myID.names[0], "Bob");
    ASSERT_EQ(com_client_logon_init(&g_myID), 1);
    EXPECT_EQ(g_uds->type, kSvType_Uds | kSvType_Guest);
    EXPECT_EQ(g_hcds->type, kSvType_Cds | kSvType_Guest);
    EXPECT_STREQ(g_uds->ticket.user.names[0].name, "Bob");
    EXPECT_STREQ(g_hcim->ticket.guest.name.name, "\"nick\"");
    EXPECT_EQ(g_hcim->ticket.guest.index, 0);

    // A guest ticket naming the guest by index: the identity and the
    // place-directory record take that name.
    T_Ticket t{};
    t.user.flags = kIdFlagGuest | 0x200;
    t.user.name_count = 1;
    com_uname_from_string(&t.user.names[0], "Bob");
    com_uname_from_string(&t.guest.name, "\"nick2\"");
    t.guest.index = 3;
    com_client_update_id(&t, g_uds);
    EXPECT_EQ(g_myID.name_index, 3);
    EXPECT_STREQ(g_myID.logon_name.name, "\"nick2\"");
    EXPECT_STREQ(g_hcds->ticket.guest.name.name, "\"nick2\"");
    EXPECT_EQ(g_myID.flags, kIdFlagGuest | 0x200u);
    EXPECT_TRUE(log.has("com_client_update_id guest iname 3"));
}

std::vector<int32_t> g_ends;   // lengths (statuses) the test transactions ended with
void record_end(T_Transaction*, const uint8_t*, int32_t length) { g_ends.push_back(length); }
int32_t wait_cont(T_Transaction*) { return 1; }

TEST_F(Life, ARecordReplacedForAnotherUserTakesItsTransactionsAlong)
{
    ASSERT_EQ(com_client_logon_init(&g_myID), 1);
    T_Service* old = g_uds;
    g_ends.clear();
    T_Transaction* waiting = tr_new_tr();
    waiting->service = old;
    waiting->kind = kTr_Request;
    waiting->state = kTrs_Waiting;
    waiting->cont = wait_cont;
    waiting->complete = record_end;
    ASSERT_EQ(com_queue_tr(&g_com_transQ, waiting, 6, 1), 1);
    T_Transaction* lookup = tr_new_tr();
    lookup->service = old;
    lookup->kind = kTr_Lookup;
    lookup->state = kTrs_Ready;
    lookup->complete = record_end;
    ASSERT_EQ(com_queue_tr(&g_com_transQ, lookup, 2, 1), 1);
    com_submit_transQ(&g_com_transQ);   // the lookup goes out
    ASSERT_EQ(lookup->state, kTrs_Sent);

    com_uname_from_string(&g_myID.logon_name, "Bob");
    ASSERT_EQ(com_client_logon_init(&g_myID), 1);
    EXPECT_EQ(g_ends, std::vector<int32_t>{kTrStatus_Cancelled});   // the waiting one, at once
    EXPECT_EQ(g_com_transQ.head, lookup);
    EXPECT_EQ(lookup->service, nullptr);
    // The lookup's answer comes later: it ends cancelled, touching no record.
    const uint8_t address[4] = {127, 0, 0, 1};
    core_fake::lookups.at(0).callback(core_fake::lookups.at(0).owner, address, 4, 0);
    EXPECT_EQ(g_ends, (std::vector<int32_t>{kTrStatus_Cancelled, kTrStatus_Cancelled}));
    com_submit_transQ(&g_com_transQ);   // nothing here may reach a freed record
}

TEST_F(Life, LogonTextWaitsForTheDialogAndTheForeground)
{
    com_client_logon_text_reset();
    core_fake::logon_open = 1;
    com_client_logon_text_set("Welcome back", 0);
    EXPECT_EQ(core_fake::count("VT_com_display_text"), 0);
    core_fake::logon_open = 0;
    core_fake::in_background = 1;
    com_client_logon_text_set(nullptr, 0);
    EXPECT_EQ(core_fake::count("VT_com_display_text"), 0);
    core_fake::in_background = 0;
    com_client_logon_text_set(nullptr, 0);
    EXPECT_EQ(core_fake::last("VT_com_display_text"), "VT_com_display_text 0 Welcome back 12");
    com_client_logon_text_set("Again", 0);   // disarmed until the next logon
    EXPECT_EQ(core_fake::count("VT_com_display_text"), 1);
}

TEST_F(Life, LogoffClosesTheUsersDataAndKeepsLocalDataUnlessConfirmed)
{
    com_client_logon(&g_myID, nullptr, 0);
    g_cim_state.logged_on_once = 1;
    g_cim_state.state = kSs_LoggedOn;
    g_myID.delete_local_armed = 1;
    strcpy(g_myID.folder, "12-34");
    core_fake::calls.clear();
    com_client_logoff(1);
    EXPECT_EQ(g_cim_state.state, kSs_Off);
    EXPECT_EQ(g_cim_state.logged_on_once, 0);
    std::vector<std::string> want = {
        "com_ui_logon_complete 0 35",   // the queued presence logon is cancelled
        "com_pl_join_sync -", "av_UI_ChatOutputDelete -1", "com_ab_logoff", "com_user_delete",
        "ui_com_server_status_update", "com_profile_access_activate 0",
        "ui_com_confirm_dlg Confirmation Required Delete all addresses, messages, and received files stored on this computer?",
    };
    EXPECT_EQ(core_fake::calls, want);
    EXPECT_EQ(g_myID.delete_local_armed, 0);
    EXPECT_NE(g_uds, nullptr);   // not confirmed: nothing forgotten

    core_fake::confirm = 1;
    g_myID.delete_local_armed = 1;
    com_client_logoff(1);
    EXPECT_EQ(g_uds, nullptr);
    EXPECT_EQ(g_hcim, nullptr);
    EXPECT_EQ(g_hcds, nullptr);
}

}  // namespace
