// Feeds arbitrary messages to the three readers of what a peer sends: the
// request dispatcher, the reply walker and the logon of a connect request.
// The first byte picks the reader (bits 0-1) and the contact's call and
// file states (bits 2-4, 5-6); the rest is the message, in a buffer of
// exactly its size so any read past it is caught. Every request must be
// answered at most once, and the logon's reply must fit its buffer.
//
// The world is the session tests' one, set up here without a test
// framework: a temporary user folder with the contacts database, the fake
// clock and calendar, call control with its pools, a presence-service
// record for the logged-on user "alice" of example.org, the core's
// transport double and the recording fakes. The contacts database is
// opened once (making its files is slow); every input starts with the
// contact "bob" as it was first stored, and fresh pools, fakes and clock,
// and releases every contact at its end.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addressbook/uc_db.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/uc_calls.h"
#include "crypto/sec_random.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "session/session_actions.h"
#include "session/user_connections.h"
#include "session/user_logon.h"
#include "session/user_statements.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/session/action_fakes.h"
#include "tests/support/session/session_fakes.h"
#include "tests/support/session/session_logon.h"

namespace {

void quiet(int32_t, const unsigned char*) {}

constexpr size_t kStored = offsetof(T_Uc, lend);   // the stored part of a contact

T_Service g_service;
T_Uc g_bob_stored;   // bob's stored part as first made

T_UName bob_name()
{
    T_UName name{};
    strcpy(name.name, "bob");
    return name;
}

// The user folder and the contacts database, once per process.
bool open_contacts()
{
    static HostFileTestRoot root;
    static bool open = false;
    if (open) return true;
    log_set_sink(quiet);
    host_clock_fake_on(1000000);
    host_clock_fake_calendar(1700000000);
    mkdir((root.data() + "/u").c_str(), 0700);
    mkdir((root.data() + "/u/images").c_str(), 0700);
    if (!uc_db_new("Dornak:u:", "Dornak:u:images:", 7)) return false;
    const T_UName name = bob_name();
    T_Uc* uc = uc_db_active_get("example.org", &name);
    if (uc == nullptr) return false;
    uc->uid.account_id = 100;
    uc->did.domain_id = 1;
    memcpy(&g_bob_stored, uc, kStored);
    open = true;
    return true;
}

void open_world()
{
    session_fake::reset();
    action_fake::reset();
    core_fake::reset_ttp();
    host_clock_fake_on(1000000);
    host_clock_fake_calendar(1700000000);
    ttp_random_init(7);
    sec_random_init(1, 2);
    av_CM_cP_Initialize();
    CC_Init(nullptr);
    session_test_log_on(&g_service, 7);
    com_set_in_background(0);
}

// Releases every contact (none may keep the input's transport record) and
// the pools.
void close_world(T_ComTtpTc* tc)
{
    com_message_button_up(com_message_target(), 0);
    int32_t i = 0;
    while (T_Uc* u = uc_db_active_next(&i)) {
        for (T_ComTtpTc** f : {&u->tc, &u->tc_client, &u->tc_server, &u->tc_disconnect})
            if (*f == tc) *f = nullptr;
        com_user_delete_uc(u);
    }
    uc_db_active_cleanup();
    g_hcim = nullptr;
    g_cim_state = T_ServiceState{};
    CC_Shutdown();
    av_CM_cP_Shutdown();
    core_fake::reset_ttp();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || !open_contacts()) return 0;
    open_world();
    const T_UName name = bob_name();
    T_Uc* uc = uc_db_active_get("example.org", &name);
    if (uc == nullptr) abort();
    memcpy(uc, &g_bob_stored, kStored);
    T_ComTtpTc tc{};
    tc.cid = 5;
    tc.kind = kTc_Accepted;
    const uint8_t mode = data[0];
    uc->st = static_cast<uint8_t>((mode >> 2) % 5);
    uc->fst = static_cast<uint8_t>((mode >> 5) & 3);
    uc->tc = uc->tc_client = &tc;

    const size_t n = size - 1;
    uint8_t* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(buf, data + 1, n);
    T_TtpMsg msg{};
    switch (mode & 3) {
    case 0:
        com_user_proc_request(&tc, &msg, uc, buf, buf + n);
        if (core_fake::replies.size() > 1) abort();
        break;
    case 1:
        com_user_proc_reply(&tc, uc, buf, buf + n);
        break;
    default: {
        uint8_t reply[kComTtpConnectReply];
        uint32_t length = sizeof reply;
        com_user_proc_logon(&tc, &msg, buf, buf + n, reply, &length);
        if (length > sizeof reply) abort();
        break;
    }
    }
    free(buf);
    close_world(&tc);
    return 0;
}
