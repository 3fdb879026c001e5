// The one world of the session tests: a temporary user folder with the
// contacts database open, the fake clock and calendar, call control with
// its pools, a presence-service record (so the user is logged on), the
// user "alice" of example.org, the core's transport double, and the
// recording fakes reset; requests to the directory services are recorded
// (tests/support/session/client_fakes.cpp).
// Header-only, for the session test program.
#pragma once
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addressbook/uc_db.h"
#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/uc_calls.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/timebase.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "session/session_actions.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/session/action_fakes.h"
#include "tests/support/session/cfg_fakes.h"
#include "tests/support/session/session_fakes.h"
#include "tests/support/session/session_logon.h"

class SessionWorld : public ::testing::Test {
protected:
    static constexpr uint32_t kStartMs = 1000000;
    static constexpr int64_t kCalendar = 1700000000;   // 14 November 2023
    static constexpr uint32_t kOwnAccount = 7;

    void SetUp() override
    {
        session_fake::reset();
        action_fake::reset();
        cfg_fake::reset();
        core_fake::reset_ttp();
        host_clock_fake_on(kStartMs);
        host_clock_fake_calendar(kCalendar);
        ttp_random_init(7);
        mkdir((root.data() + "/u").c_str(), 0700);
        mkdir((root.data() + "/u/images").c_str(), 0700);
        ASSERT_TRUE(uc_db_new("Dornak:u:", "Dornak:u:images:", kOwnAccount));
        av_CM_cP_Initialize();
        CC_Init(nullptr);
        session_test_log_on(&service, kOwnAccount);
        com_set_in_background(0);
    }
    void TearDown() override
    {
        com_message_button_up(com_message_target(), 0);
        g_hcim = nullptr;
        g_cim_state = T_ServiceState{};
        g_myID = T_Identity{};
        CC_Shutdown();
        av_CM_cP_Shutdown();
        uc_db_delete();
        core_fake::reset_ttp();
        host_clock_fake_off();
    }

    // An active contact the presence service knows (ids non-zero).
    T_Uc* contact(const char* name, uint32_t account = 100)
    {
        T_UName u{};
        snprintf(u.name, sizeof u.name, "%s", name);
        T_Uc* uc = uc_db_active_get("example.org", &u);
        if (uc == nullptr) return nullptr;
        uc->uid.account_id = account;
        uc->did.domain_id = 1;
        return uc;
    }
    // Takes a contact off the active list and frees it, as the idle pass does.
    static void forget(T_Uc* uc)
    {
        uc->st = kUcst_Deleted;
        uc_db_active_dirty();
        uc_db_active_cleanup();
    }
    // A transport record with this cid.
    T_ComTtpTc* tc(uint32_t cid)
    {
        records.push_back(std::make_unique<T_ComTtpTc>());
        T_ComTtpTc* t = records.back().get();
        t->cid = cid;
        t->kind = kTc_Accepted;
        return t;
    }
    static void advance(uint32_t ms) { host_clock_fake_advance(ms); }
    void advance_s(uint32_t seconds) { host_clock_fake_advance(seconds * 1000); }
    static int calls(const std::string& prefix) { return session_fake::count(prefix); }
    static int sounds(int16_t sound)
    {
        int n = 0;
        for (int16_t s : session_fake::state().sounds) n += s == sound ? 1 : 0;
        return n;
    }

    HostFileTestRoot root;
    std::vector<std::unique_ptr<T_ComTtpTc>> records;
    T_Service service{};
};
