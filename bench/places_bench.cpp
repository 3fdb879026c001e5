// A place's contents applied and its page built: a directory reply of
// 1,000 places and 200 members handed to the places model as the
// place-directory client hands it over (the reply's start drops the
// page's old entries, each record becomes a temporary entry after the
// previous one, the end adds the page's controls and lists it in the
// address book's window). The window here is a stand-in that keeps what
// the real window keeps per listed row between draws (the node, its type
// for the icon, whether a picture came) and, at the page's end, builds both
// column texts of the rows a 600 x 800 window shows, as its redraw would;
// it draws nothing and records no calls. No outside peer
// keeps this model; the limit is our own tree database, so the other side
// is the same 1,200 records inserted as temporary nodes of that tree,
// walked once and dropped. Both pages are temporary entries, as a page
// reached by browsing is (under a saved entry the tree database writes the
// saved parent's links as temporary children come and go, but syncs none
// of it, on both sides).
//
// Interleaving: 30 passes, the sides taking turns; each side's rate is its
// median pass. Both check what they built (1,200 entries listed, and the
// same sum of node ids: the tree's from its one walk, ours from the page
// after its clock stops), so nothing is optimised away.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/pl_model.h"
#include "addressbook/uc_db.h"
#include "addressbook/uicon_db.h"
#include "addressbook/window_calls.h"
#include "core/cds/cds_bodies.h"
#include "core/com_life.h"
#include "core/uc_calls.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/log.h"

namespace {

constexpr int kPlaces = 1000;
constexpr int kMembers = 200;
constexpr int kPasses = 30;
constexpr size_t kShownRows = 40;   // a 600 x 800 window's list

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Reply {
    std::vector<T_CdsPlc> places;
    std::vector<T_CdsMbr> members;
};

Reply make_reply()
{
    Reply r;
    for (int i = 0; i < kPlaces; i++) {
        T_CdsPlc p{};
        p.node_id = 10000u + static_cast<uint32_t>(i);
        p.flags = (i % 10 == 0) ? 0x1010u : 0x80u;
        p.member_count = static_cast<uint16_t>(i % 7);
        snprintf(p.name, sizeof p.name, "Place %04d", i);
        snprintf(p.text, sizeof p.text, "comment %d", i);
        r.places.push_back(p);
    }
    for (int i = 0; i < kMembers; i++) {
        T_CdsMbr m{};
        m.account_id = 500u + static_cast<uint32_t>(i);
        m.domain_id = 3;
        m.flags = (i & 1) ? 0x80 : 0;
        snprintf(m.name, sizeof m.name, "member%03d", i);
        r.members.push_back(m);
    }
    return r;
}

uint64_t id_sum(const Reply& r)
{
    uint64_t sum = 0;
    for (const T_CdsPlc& p : r.places) sum += p.node_id;
    for (int i = 0; i < kMembers; i++) sum += 20000u + static_cast<uint32_t>(i);
    return sum;
}

// Ours: the reply applied to the page and the page built.
void apply(T_TreeNd* page, const Reply& r)
{
    const uint32_t id = tree_id(page);
    g_pl.load_tree_id = id;
    T_TreeNd* parent = com_pl_load_parent(id, 900, 0x80, 0);
    T_TreeNd* last = nullptr;
    for (const T_CdsPlc& p : r.places) last = com_pl_insert_node(0, parent, last, &p, 0);
    for (int i = 0; i < kMembers; i++) last = com_pl_insert_mbr(parent, last, 20000u + static_cast<uint32_t>(i), &r.members[i]);
    com_pl_load_complete(0, id, parent, last);
}

struct ListedRow {
    T_TreeNd* nd;
    uint8_t type;
    bool picture;
};
std::vector<ListedRow> g_rows;   // the window's rows of the page being listed
size_t g_text_bytes = 0;         // column text built for the shown rows

// What the window listed, checked after the clock stops: 0 when it is not
// the whole reply or the shown rows had no texts.
uint64_t listed_sum()
{
    if (g_rows.size() != static_cast<size_t>(kPlaces + kMembers) || g_text_bytes == 0) return 0;
    uint64_t sum = 0;
    for (const ListedRow& r : g_rows) sum += r.type != kAbt_None ? pl_node_id(r.nd) : 0;
    return sum;
}

// The tree alone: the same records inserted as temporary nodes, walked
// once, dropped.
uint64_t raw(T_TreeNd* parent, const std::vector<std::vector<uint8_t>>& records)
{
    T_TreeNd* last = nullptr;
    for (const auto& rec : records) last = tree_insert_temp(parent, last, rec.data());
    uint64_t sum = 0;
    for (T_TreeNd* c = tree_next_child(parent, nullptr); c != nullptr; c = c->next)
        sum += be_get32(tree_nd_data(c) + kPleNodeId);
    tree_delete_temp_children(parent, true);
    return sum;
}

std::vector<std::vector<uint8_t>> raw_records(const Reply& r)
{
    std::vector<std::vector<uint8_t>> out;
    for (const T_CdsPlc& p : r.places) {
        std::vector<uint8_t> d(kPleSize, 0);
        d[kPleClass] = 0x81;
        be_put32(d.data() + kPleNodeId, p.node_id);
        be_put32(d.data() + kPleFlags, p.flags);
        memcpy(d.data() + kPleName, p.name, kPleNameSize);
        out.push_back(d);
    }
    for (int i = 0; i < kMembers; i++) {
        std::vector<uint8_t> d(kPleSize, 0);
        d[kPleClass] = 0x80;
        d[kPleRole] = kPlr_Member;
        be_put32(d.data() + kPleNodeId, 20000u + static_cast<uint32_t>(i));
        memcpy(d.data() + kPleName, r.members[i].name, sizeof r.members[i].name);
        out.push_back(d);
    }
    return out;
}

}  // namespace

// The window's calls: rows kept, nothing drawn.
void ui_com_ab_clear() { g_rows.clear(); }
void ui_com_ab_init_entries(int32_t count, int32_t) { g_rows.reserve(static_cast<size_t>(std::max(count, 0))); }
void ui_com_ab_insert(T_TreeNd* nd, const uint8_t* picture)
{
    if (nd != nullptr) {
        g_rows.push_back(ListedRow{nd, com_ab_type(nd), picture != nullptr});
        return;
    }
    g_text_bytes = 0;
    for (size_t r = 0; r < std::min(kShownRows, g_rows.size()); r++) {
        uint8_t cut_at_start = 0;
        g_text_bytes += strlen(com_ab_column_text(0, g_rows[r].nd, &cut_at_start));
        g_text_bytes += strlen(com_ab_column_text(1, g_rows[r].nd, nullptr));
    }
}
void ui_com_ab_create() {}
void ui_com_ab_show() {}
void ui_com_ab_close() {}
void ui_com_ab_set_button(int32_t, int32_t, const char*) {}
void ui_com_ab_set_up(int32_t, const char*) {}
int32_t ui_com_ab_get_top_idx() { return 0; }
void ui_com_ab_set_top_idx(int32_t) {}
void ui_com_ab_center_idx(int32_t) {}
void ui_com_ab_update_idx(int32_t, const uint8_t*) {}
void ui_com_ab_input_enable(int32_t) {}
void ui_com_ab_set_input(const char*) {}
void ui_com_ab_display_file(const char*) {}
void ui_com_ab_display_text(const char*, int32_t) {}
void ui_com_menu_ab_update() {}
int32_t ui_com_ab_get_text(char*, int32_t) { return 0; }
int32_t ui_com_pl_get_text(T_Pled*) { return 0; }
void ui_com_pl_get_text_set_title(const char*) {}
int32_t ui_com_pl_edit_admin(T_Pled*) { return 0; }
int32_t ui_com_open_file_dlg(char*, int32_t) { return 0; }
int32_t ui_com_save_file_dlg(const char*, char*, int32_t) { return 0; }
void ui_com_help_alert(const char*) {}

int main()
{
    log_set_sink([](int32_t, const unsigned char*) {});
    strcpy(g_com_domain_default, "example.org");
    host_clock_fake_on(1000);
    host_clock_fake_calendar(1700000000);
    HostFileTestRoot root;
    for (const char* d : {"/u", "/u/images", "/u/messages"}) mkdir((root.data() + d).c_str(), 0700);
    if (!uc_db_new("Dornak:u:", "Dornak:u:images:", 7) || !uicon_db_new("Dornak:u:")) {
        fprintf(stderr, "places benchmark: no contacts or icon database\n");
        return 1;
    }
    T_Identity id{};
    strcpy(id.domain, "example.org");
    id.name_count = 1;
    strcpy(id.names[0].name, "bench");
    com_ab_new("Dornak:u:", &id, "Dornak:u:messages:");
    com_ab_set_ppc(kAtPlaces, 0);
    // Pages reached by browsing are temporary entries, as their contents are.
    T_CdsPlc big{};
    big.node_id = 900;
    big.flags = 0x80;
    strcpy(big.name, "Big");
    T_TreeNd* page = com_pl_insert_node(0, pl_root(), nullptr, &big, 0);
    strcpy(big.name, "Raw");
    T_TreeNd* other = com_pl_insert_node(0, pl_root(), nullptr, &big, 0);
    if (page == nullptr || other == nullptr) {
        fprintf(stderr, "places benchmark: no places tree\n");
        return 1;
    }
    const Reply reply = make_reply();
    const auto records = raw_records(reply);
    const uint64_t want = id_sum(reply);
    std::vector<double> ours, tree;
    for (int p = 0; p < kPasses; p++) {
        auto t0 = Clock::now();
        apply(page, reply);
        auto t1 = Clock::now();
        uint64_t b = raw(other, records);
        auto t2 = Clock::now();
        uint64_t a = listed_sum();
        if (a != want || b != want) {
            fprintf(stderr, "places benchmark: sums differ (ours %llu, tree %llu, want %llu)\n",
                    static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                    static_cast<unsigned long long>(want));
            return 1;
        }
        ours.push_back(1.0 / secs(t0, t1));
        tree.push_back(1.0 / secs(t1, t2));
    }
    com_ab_delete();
    uc_db_delete();
    uicon_db_delete();
    const double a = median(ours), b = median(tree);
    printf("a place's contents: %d places and %d members per reply; %d interleaved passes, median each\n", kPlaces,
           kMembers, kPasses);
    printf("  ours: reply applied (old entries dropped, entries made, counts, controls) and page listed\n"
           "        (node and type per row, the %zu shown rows' column texts; no drawing): %.0f pages/s\n",
           kShownRows, a);
    printf("  tree: the same %d records inserted as temporary nodes, walked once, dropped: %.0f passes/s\n",
           kPlaces + kMembers, b);
    printf("places model / tree database: %.2fx (target >= 0.5x)\n", a / b);
    return 0;
}
