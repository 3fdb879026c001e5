// Feeds arbitrary bytes to the readers of what a peer sends for file
// transfer: the request handler (offers, segments, send and re-offer
// requests, cancels), the reply handler, the file header and URL record
// unpackers, and the file-message parser. The first byte picks the reader
// (bits 0-2), whether the peer holds a data key (bit 3) and whether two
// accepted receive records (ids 1 and 2) wait for data (bit 4); the rest is
// the input, in a buffer of exactly its size so any read past it is
// caught. Every request is answered at most once, and every record goes
// back to the pool when file transfer stops.
//
// The world is the session tests' one (see session_proc_fuzz.cpp), with
// alice's user folder and file transfer started for each input.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "addressbook/uc_db.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/uc_calls.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "session/data_key.h"
#include "session/file_transfer.h"
#include "session/file_transfer_messages.h"
#include "session/later_calls.h"
#include "session/session_actions.h"
#include "session/user_connections.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/session/action_fakes.h"
#include "tests/support/session/ft_fakes.h"
#include "tests/support/session/session_fakes.h"
#include "tests/support/session/session_logon.h"
#include "tests/support/session/transport_pacing.h"

namespace {

void quiet(int32_t, const unsigned char*) {}

T_Service g_service;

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
    open = true;
    return true;
}

void add_waiting(T_Uc* uc, uint32_t id, uint32_t total, uint32_t data)
{
    T_Ft* ft = com_user_ft_new(ft_queue(uc, kFtQRecv));
    if (!ft) abort();
    ft->id = id;
    ft->total = total;
    ft->data_length = data;
    ft->st = kFt_RecvChild;
    ft->requested = 1;
    ft->type = 'F';
    strcpy(ft->name, "f.bin");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || !open_contacts()) return 0;
    session_fake::reset();
    action_fake::reset();
    ft_fake::reset();
    core_fake::reset_ttp();
    ttp_random_init(7);
    av_CM_cP_Initialize();
    CC_Init(nullptr);
    session_test_log_on(&g_service, 7);
    strcpy(g_myID.folder, "alice");
    pacing_fake::state().url_recv = true;
    ft_start();

    T_UName name{};
    strcpy(name.name, "bob");
    T_Uc* uc = uc_db_active_get("example.org", &name);
    if (uc == nullptr) abort();
    T_ComTtpTc tc{};
    tc.cid = 5;
    tc.kind = kTc_Accepted;
    uc->st = kUcst_Connected;
    uc->tc = uc->tc_client = &tc;
    uc->transfer_permission = 1;
    uc->peer_mac = 1;
    uc->peer_build = 60;
    const uint8_t mode = data[0];
    if (mode & 8) {
        com_user_data_key_init(true);
        memcpy(uc->data_key, com_user_data_key_get(), sizeof uc->data_key);
        uc->data_key_ref = uc->data_key;
    }
    if (mode & 16) {
        add_waiting(uc, 1, 100, 60);
        add_waiting(uc, 2, 0, 0);
    }

    const size_t n = size - 1;
    uint8_t* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(buf, data + 1, n);
    T_TtpMsg msg{};
    switch (mode & 7) {
    case 0:
    case 5:
        com_user_proc_request_ft(&tc, &msg, uc, buf, buf + n);
        if (core_fake::replies.size() > 1) abort();
        break;
    case 1: {
        // Each statement of a reply, as the reply walker hands them over.
        const uint8_t* p = buf;
        while (p + 4 <= buf + n) {
            T_ComSt st;
            const uint8_t* body = com_unpack_com_st(p, buf + n, &st);
            if (body > buf + n || st.length > buf + n - body) break;
            com_user_proc_reply_ft(uc, &st, body, body + st.length);
            p = body + st.length;
        }
        break;
    }
    case 2: {
        T_Ft ft{};
        com_user_unpack_fth(buf, buf + n, &ft);
        if (strnlen(ft.name, sizeof ft.name) == sizeof ft.name) abort();
        break;
    }
    case 3: {
        T_Ft ft{};
        com_user_unpack_url(buf, buf + n, &ft);
        if (strnlen(ft.source, sizeof ft.source) == sizeof ft.source) abort();
        break;
    }
    default: {
        const char* text = reinterpret_cast<const char*>(buf);
        const int32_t length = static_cast<int32_t>(n);
        uint32_t id = 0, kb = 0;
        uint8_t type = 0;
        char out_name[64];
        com_user_ft_message_parse_id(text, length, &id, &type, out_name, &kb);
        uc->chat_tab = 0;
        com_user_ft_message_recv(1, kFtMsg_FromPeer | ((mode & 8) ? kFtMsg_Live : 0), uc, 0, text, length, 0, &id,
                                 nullptr);
        ft_xchannel_recv(uc, text, length, 0);
        break;
    }
    }
    free(buf);
    uc->tc = uc->tc_client = nullptr;
    ft_stop();
    if (com_user_ft_in_use() != 0) abort();
    com_user_data_key_init(false);
    com_message_button_up(com_message_target(), 0);
    int32_t i = 0;
    while (T_Uc* u = uc_db_active_next(&i)) com_user_delete_uc(u);
    uc_db_active_cleanup();
    g_hcim = nullptr;
    g_cim_state = T_ServiceState{};
    CC_Shutdown();
    av_CM_cP_Shutdown();
    core_fake::reset_ttp();
    return 0;
}
