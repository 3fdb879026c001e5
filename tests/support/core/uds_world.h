// Test fixture for the user-directory client's operations: a temporary
// client folder with the "services" database, the transaction pool and
// queue, and a UDS record that holds a ticket-granting ticket and is
// connected through the transport double, so that a request is composed
// and "sent" by the first submission pass. Replies are injected by
// completing the sent transaction; the fake clock runs. Header-only, for
// the core's test program.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_statement.h"
#include "core/com_trans.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/random.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/core/ttp/com_ttp_double.h"

class UdsWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_clock_fake_on(1000);
        host_clock_fake_calendar(1700000000);
        host_random_fix(162);
        sec_init(5, 6);
        core_fake::reset();
        core_fake::reset_ttp();
        tr_new_pool(16, 8);
        tr_init_transQ(&g_com_transQ);
        strcpy(g_com_domain_default, "example.org");
        tkt_set_keys("old-password", "example.org", g_client_key, g_client_key_part);
        g_client_svc_dbh = com_service_init("Dornak:");
        ASSERT_NE(g_client_svc_dbh, nullptr);
        g_uds = com_load_service(g_client_svc_dbh, kSvType_Uds, "example.org", kPortUds, "alice", "example.org",
                                 g_client_key);
        ASSERT_NE(g_uds, nullptr);
        g_uds->ticket.held = 1;
        for (int i = 0; i < 16; i++) g_uds->ticket.user.key[i] = static_cast<uint8_t>(0x30 + i);
        g_uds->ep = T_TtpEp{0x7F000001, kPortUds, 0};
        g_uds->tc = com_ttp_connect(0, 0, 1, &g_uds->ep, nullptr, nullptr, g_uds, nullptr, nullptr, 0);
        core_fake::connects.clear();
    }
    void TearDown() override
    {
        tr_delete_transQ(&g_com_transQ);
        for (T_Service** sv : {&g_uds, &g_hcim, &g_hcds}) {
            if (*sv) com_delete_service(*sv);
            *sv = nullptr;
        }
        com_service_shutdown(g_client_svc_dbh);
        g_client_svc_dbh = nullptr;
        tr_delete_pool();
        core_fake::reset_ttp();
        core_fake::reset();
        host_random_unfix();
        host_clock_fake_off();
    }

    // One submission pass; returns how many requests have been sent so far.
    size_t submit()
    {
        com_submit_transQ(&g_com_transQ);
        return core_fake::sent.size();
    }
    T_Transaction* sent_tr(size_t i) { return static_cast<T_Transaction*>(core_fake::sent.at(i).context); }
    // Completes sent request i with reply (what it queues waits for the
    // next submit).
    void reply(size_t i, const std::vector<uint8_t>& r)
    {
        com_tr_complete(sent_tr(i), r.data(), static_cast<int32_t>(r.size()), 0);
    }

    // An error statement with code and text, then the statements given.
    static std::vector<uint8_t> error_reply(int32_t code, const char* text = nullptr,
                                            const std::vector<uint8_t>& more = {})
    {
        uint8_t buf[600];
        int32_t n = text ? com_return_error_text(buf, sizeof buf, code, text) : com_return_error(buf, sizeof buf, code);
        std::vector<uint8_t> r(buf, buf + n);
        r.insert(r.end(), more.begin(), more.end());
        return r;
    }

    // The statements of a message: (type, body).
    static std::vector<std::pair<uint8_t, std::vector<uint8_t>>> statements(const std::vector<uint8_t>& m)
    {
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
        const uint8_t* p = m.data();
        const uint8_t* end = p + m.size();
        while (p < end) {
            T_ComSt st;
            const uint8_t* body = com_unpack_com_st(p, end, &st);
            if (body > end || end - body < st.length) break;
            out.push_back({st.type, std::vector<uint8_t>(body, body + st.length)});
            p = body + st.length;
        }
        return out;
    }

    HostFileTestRoot root;
};
