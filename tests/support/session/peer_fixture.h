// The smallest world of the peer connection tests: the session fakes and
// the transport double reset, the fake clock and calendar on, and contacts
// made by name and put on the active list. Header-only.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/uc_calls.h"
#include "host/clock.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/session/peer_world.h"
#include "tests/support/session/session_fakes.h"

class PeerWorld : public ::testing::Test {
protected:
    static constexpr int64_t kCalendar = 1700000000;

    void SetUp() override
    {
        session_fake::reset();
        core_fake::reset_ttp();
        host_clock_fake_on(1000);
        host_clock_fake_calendar(kCalendar);
    }
    void TearDown() override
    {
        session_fake::reset();
        core_fake::reset_ttp();
        host_clock_fake_off();
    }
    // A contact "name" in example.org, on the active list.
    T_Uc* contact(const char* name)
    {
        contacts.push_back(std::make_unique<T_Uc>());
        T_Uc* uc = contacts.back().get();
        snprintf(uc->uid.name.name, sizeof uc->uid.name.name, "%s", name);
        snprintf(uc->did.name, sizeof uc->did.name, "example.org");
        peer_fake::world().active.push_back(uc);
        return uc;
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
    // Recorded lines starting with prefix.
    static int calls(const std::string& prefix) { return session_fake::count(prefix); }
    static void advance(uint32_t ms) { host_clock_fake_advance(ms); }

    std::vector<std::unique_ptr<T_Uc>> contacts;
    std::vector<std::unique_ptr<T_ComTtpTc>> records;
};
