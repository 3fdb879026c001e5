// Feeds arbitrary messages to the three readers of what a peer sends: the
// request dispatcher, the reply walker and the logon of a connect request.
// The first byte picks the reader and the contact's call, file and proxy
// states; the rest is the message, in a buffer of exactly its size so any
// read past it is caught. Every request must be answered at most once.
// The contact is a real one of the contacts database, in a temporary
// folder made once; every contact is let go after each input, so inputs
// run alike.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "addressbook/uc_db.h"
#include "core/uc_calls.h"
#include "crypto/sec_random.h"
#include "host/file_test_root.h"
#include "platform/log.h"
#include "session/user_statements.h"
#include "session/user_logon.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/session/session_fakes.h"

static void quiet(int32_t, const unsigned char*) {}

static bool contacts_open()
{
    static HostFileTestRoot* root = nullptr;
    if (root == nullptr) {
        root = new HostFileTestRoot;
        mkdir((root->data() + "/u").c_str(), 0700);
        mkdir((root->data() + "/u/images").c_str(), 0700);
        if (!uc_db_new("Dornak:u:", "Dornak:u:images:", 7)) abort();
    }
    return true;
}

static void let_every_contact_go()
{
    int32_t i = 0;
    while (T_Uc* c = uc_db_active_next(&i)) c->st = kUcst_Deleted;
    uc_db_active_dirty();
    uc_db_active_cleanup();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    log_set_sink(quiet);
    if (size == 0 || !contacts_open()) return 0;
    static T_ComTtpTc tc;
    tc = T_ComTtpTc{};
    tc.cid = 5;
    tc.kind = kTc_Accepted;
    sec_random_init(1, 2);
    session_fake::reset();
    core_fake::reset_ttp();
    T_UName alice{};
    strcpy(alice.name, "alice");
    T_Uc* found = uc_db_active_get("example.org", &alice);
    if (found == nullptr) abort();
    T_Uc& uc = *found;
    const uint8_t mode = data[0];
    uc.st = static_cast<uint8_t>((mode >> 2) % 5);
    uc.fst = static_cast<uint8_t>((mode >> 5) & 3);
    uc.tc = uc.tc_client = &tc;

    const size_t n = size - 1;
    uint8_t* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(buf, data + 1, n);
    T_TtpMsg msg{};
    switch (mode & 3) {
    case 0:
        com_user_proc_request(&tc, &msg, &uc, buf, buf + n);
        if (core_fake::replies.size() > 1) abort();
        break;
    case 1:
        com_user_proc_reply(&tc, &uc, buf, buf + n);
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
    uc.tc = uc.tc_client = uc.tc_server = uc.tc_disconnect = nullptr;
    let_every_contact_go();
    return 0;
}
