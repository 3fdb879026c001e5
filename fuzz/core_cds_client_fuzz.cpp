// Feeds arbitrary bytes to the place-directory client wherever its
// server's bytes reach it: as a request the server pushes (through the
// connection's handler and cds_clt_proc_request), as the reply that
// completes the logon, a contents fetch, a home-contents fetch, a join or
// a call list, and to the body readers. Above the client run the real
// address book and places model on their files, so what the server sends
// reaches the Places tab's trees: a fetch is the one the model sends when a
// path is opened, and pushes come while a place the model loaded is shown.
// Nothing may read outside the data, and every reader either moves forward
// within it or reports it short. The first byte picks the road; the rest is
// the message. Every input starts from the same state: the files are
// emptied and the address book opened again, and the fakes, the queue and
// the logon state are reset before each.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/pl_model.h"
#include "addressbook/uc_db.h"
#include "addressbook/uicon_db.h"
#include "core/cds/cds_client.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_trans.h"
#include "crypto/sec_hash.h"
#include "fuzz/db_fuzz_root.h"
#include "host/clock.h"
#include "platform/log.h"
#include "tests/support/addressbook/ab_fakes.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/core/ttp/com_ttp_double.h"

static void quiet(int32_t, const unsigned char*) {}

static constexpr const char* kUser = "Dornak:u:";

// The address book of user bob on fresh files, the Places tab shown;
// false when it could not be opened.
static bool open_book()
{
    const std::string& root = db_fuzz_fresh_root();
    ab_fake::reset();
    for (const char* d : {"/u", "/u/images", "/u/messages"}) mkdir((root + d).c_str(), 0700);
    if (!uc_db_new(kUser, "Dornak:u:images:", 7)) return false;
    if (!uicon_db_new(kUser)) {
        uc_db_delete();
        return false;
    }
    T_Identity id{};
    strcpy(id.domain, "example.org");
    id.name_count = 1;
    strcpy(id.names[0].name, "bob");
    memcpy(id.names[0].pin, "1234", 4);
    com_ab_new(kUser, &id, "Dornak:u:messages:");
    com_ab_set_ppc(kAtPlaces, 0);
    return true;
}

static void close_book()
{
    if (g_ab.active) com_ab_delete();
    uicon_db_delete();
    uc_db_delete();
}

// Answers every request sent since the mark with the message.
static void reply_all(size_t mark, T_ComTtpTc* tc, T_TtpMsg* msg, uint8_t* buf, uint32_t n)
{
    com_submit_transQ(&g_com_transQ);
    for (size_t i = mark; i < core_fake::sent.size(); i++)
        cds_connect_handler(tc, msg, core_fake::sent[i].context, kMsg_Reply, nullptr, 0, buf, n);
}

// Opens the place "Plaza" as a shortcut under the root and gives it the
// answer of a fetch that lists nothing: place 100 is the shown page.
static void show_place()
{
    com_pl_open_path("Plaza", 0);
    const uint32_t tree_id = g_pl.load_tree_id;
    T_PlEntry* page = com_pl_load_parent(tree_id, 100, kPnf_Place, 0);
    com_pl_load_complete(0, tree_id, page, nullptr);
}

static void check_at(const uint8_t* start, const uint8_t* q, const uint8_t* lim, int line)
{
    if (q != lim + 1 && (q < start || q > lim)) {
        fprintf(stderr, "reader at line %d ran outside its data\n", line);
        abort();
    }
}
#define check(start, q, lim) check_at(start, q, lim, __LINE__)

static void bodies(const uint8_t* buf, const uint8_t* lim)
{
    uint32_t id = 0, a = 0, b = 0, c = 0;
    T_CdsMbr m{};
    check(buf, cds_clt_unpack_mbr(buf, lim, &id, &m), lim);
    check(buf, cds_clt_unpack_mbr1(buf, lim, &id, &m), lim);
    check(buf, cds_clt_unpack_mbr2(buf, lim, &id, &m), lim);
    check(buf, cds_clt_unpack_mbr_c(buf, lim, &id, &m), lim);
    if (strlen(m.name) >= sizeof m.name || strlen(m.text) >= sizeof m.text) abort();
    T_CdsPlc plc{}, names{};
    check(buf, cds_clt_unpack_plc(buf, lim, &plc, &names), lim);
    T_CdsText t{};
    check(buf, cds_clt_unpack_text(buf, lim, &id, &t), lim);
    if (strlen(t.text) >= sizeof t.text) abort();
    char name[kCdsMbrName], domain[kCdsDomain], text[kCdsChatText], path[kCdsPath];
    check(buf, cds_unpack_node_msg(buf, lim, &id, &a, &b, name, domain, text, sizeof text), lim);
    uint8_t out[64];
    uint16_t n = 0;
    const uint8_t* q = cds_clt_unpack_display_text(buf, lim, &id, &n, out, sizeof out);
    check(buf, q, lim);
    if (q <= lim && n > sizeof out) abort();
    T_UAddr ua{};
    check(buf, cds_unpack_uaddr(buf, lim, &ua), lim);
    check(buf, cds_unpack_node_identifier(buf, lim, &id, &a, &b, &c), lim);
    // The server's readers of the client's requests.
    T_CdsCreate cr{};
    check(buf, cds_srv_unpack_plc_create(buf, lim, &id, &a, &cr), lim);
    T_CdsLnk l{};
    check(buf, cds_srv_unpack_lnk_create(buf, lim, &l), lim);
    check(buf, cds_srv_unpack_txt_create(buf, lim, &l, &t), lim);
    uint8_t add = 0, key[4];
    check(buf, cds_srv_unpack_mbr_add(buf, lim, &id, &a, &add, domain, name), lim);
    check(buf, cds_srv_unpack_mbr_parents(buf, lim, &id, &a, domain, name), lim);
    check(buf, cds_srv_unpack_node_join(buf, lim, &id, key, text, &ua), lim);
    check(buf, cds_srv_unpack_path(buf, lim, &id, &a, &b, path), lim);
    check(buf, cds_srv_unpack_ban_user(buf, lim, &id, &a, &b, domain, name), lim);
    check(buf, cds_srv_unpack_broadcast(buf, lim, &id, text, sizeof text), lim);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        log_set_sink(quiet);
        sec_init(1, 2);
        tr_new_pool(16, 8);
        g_hcds = static_cast<T_Service*>(calloc(1, sizeof(T_Service)));
        g_hcds->type = kSvType_Cds;
        strcpy(g_hcds->host, "cds.example.org");
        for (int i = 0; i < 16; i++) g_hcds->session_key[i] = static_cast<uint8_t>(i * 7 + 1);
        strcpy(g_com_domain_default, "example.org");
        host_clock_fake_on(1000);
        host_clock_fake_calendar(1700000000);
        ready = true;
    }
    if (size == 0) return 0;
    // A copy of exactly the message's size, so any read past it is caught.
    uint32_t n = static_cast<uint32_t>(size - 1);
    uint8_t* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    memcpy(buf, data + 1, n);
    const uint8_t* lim = buf + n;

    tr_delete_transQ(&g_com_transQ);
    tr_init_transQ(&g_com_transQ);
    core_fake::reset();
    core_fake::reset_ttp();
    g_cds_state = T_ServiceState{};
    g_cds_state.state = kSs_LoggedOn;
    g_hcds->state = kSv_Idle;
    g_hcds->ep = T_TtpEp{0x0A000001, kPortCds, 0};
    g_hcds->ticket.held = 1;
    static T_ComTtpTc tc;
    g_hcds->tc = &tc;
    T_TtpMsg msg{};
    if (!open_book()) {
        free(buf);
        return 0;
    }
    const size_t mark = core_fake::sent.size();

    const uint8_t pick = (data[0] >> 1) % 8;
    T_Transaction* tr = nullptr;
    switch (pick) {
    case 0:
    case 1:
    case 2:
        show_place();
        cds_connect_handler(&tc, &msg, nullptr, kMsg_Request, buf, n, nullptr, 0);
        break;
    case 3:
        g_cds_state.state = kSs_LogonInProgress;
        tr = tr_new_tr();
        if (tr != nullptr) {
            tr->service = g_hcds;
            tr->state = kTrs_Sent;
            tr->complete = cds_home_logon_complete;
            cds_connect_handler(&tc, &msg, tr, (data[0] & 1) ? kMsg_Refused : kMsg_Accepted, nullptr, 0, buf, n);
        }
        break;
    case 4:
        // The fetch of a place opened by its path, then its reply.
        com_pl_open_path(data[0] & 0x10 ? "Plaza/Room" : "Plaza", 0);
        reply_all(mark, &tc, &msg, buf, n);
        break;
    case 5:
        // A home found by its path with a calling code, to join its room.
        com_pl_open_path("home.alice.1234/", 1);
        reply_all(mark, &tc, &msg, buf, n);
        break;
    case 6:
        show_place();
        cds_room_join_begin(1, 500, 0x20, nullptr, "hi", tree_id(pl_page()));
        cds_call_list_begin(500);
        reply_all(mark, &tc, &msg, buf, n);
        break;
    default: bodies(buf, lim); break;
    }
    close_book();
    g_hcds->tc = nullptr;
    tr_delete_transQ(&g_com_transQ);
    if (tr != nullptr) tr_delete_tr(tr);
    free(buf);
    return 0;
}
