// Contacts looked up by name: 10,000 contacts (a quarter of them guests,
// whose calling code is part of their key) in our contacts database and in
// SQLite under the same 52-byte name key, then looked up by names in mixed
// capitals and small letters.
//
// Ours: uc_db_name_select, which folds the name into the key, finds the
// record through the index (loading it from the file's page cache and
// unpacking its 228 stored bytes when it is not among the 16 cached), and
// uc_db_return_uc. SQLite: the same key made by the same function, a
// prepared SELECT on the table's primary key (WITHOUT ROWID, so the key is
// the index), the 228-byte row unpacked into a contact record alike, with
// journal_mode=WAL, locking_mode=EXCLUSIVE, and, for reads, a checkpoint
// and mmap_size (its fastest read setting). Both look the names up in the
// same seeded order and the checksums of what they read must agree.
//
// Inserts are durable on both sides (ours: a write and a data sync per
// record; SQLite: one transaction per record with synchronous=FULL) and
// printed beside the lookups; the target is the lookups.
//
// Interleaving: each run inserts in 10 chunks and looks up in 10 passes,
// the sides taking turns chunk by chunk; a run's rate is its median chunk.
// Three runs, each in fresh files; the ratios' minimum and maximum over
// the runs are printed with each side's settings.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "addressbook/uc_db.h"
#include "addressbook/uc_record.h"
#include "core/com_life.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/calendar.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace {

constexpr int kContacts = 10000;
constexpr int kChunks = 10;
constexpr int kPasses = 10;
constexpr int kRuns = 3;
constexpr char kDomain[] = "example.org";

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Names {
    std::vector<T_UName> stored;   // as inserted
    std::vector<T_UName> lookup;   // a seeded order, in mixed case
};

Names make_names()
{
    Names n;
    std::mt19937 rng(20261215);
    for (int i = 0; i < kContacts; i++) {
        T_UName u{};
        if (i % 4 == 3) {
            snprintf(u.name, sizeof u.name, "\"gst%05d\"", i / 4 % 1000);   // guests share nicknames
            be_put32(u.pin, 100000u + static_cast<uint32_t>(i));
        } else {
            snprintf(u.name, sizeof u.name, "member%05d", i);
        }
        n.stored.push_back(u);
    }
    for (int p = 0; p < kContacts; p++) {
        T_UName u = n.stored[rng() % kContacts];
        for (char* c = u.name; *c; c++)
            if (rng() & 1) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
        n.lookup.push_back(u);
    }
    return n;
}

void key_bytes(const T_UName& u, uint8_t out[kUcKeyWords * 4])
{
    uint32_t key[kUcKeyWords];
    uc_db_key(kDomain, &u, key);
    for (int i = 0; i < kUcKeyWords; i++) be_put32(out + 4 * i, key[i]);
}

uint64_t digest(const T_Uc* uc) { return uc->last_contact + static_cast<uint8_t>(uc->uid.name.name[1]) + uc->file_offer; }

struct Ours {
    const Names* names;
    void open() { uc_db_new("Dornak:u:", "Dornak:u:images:", 7); }
    void close() { uc_db_delete(); }
    bool insert(int from, int to)
    {
        for (int i = from; i < to; i++) {
            T_Uc* uc = uc_db_name_get(kDomain, &names->stored[i]);
            if (uc == nullptr) return false;
            uc_db_return_uc(uc);
        }
        return true;
    }
    uint64_t lookups()
    {
        uint64_t sum = 0;
        for (const T_UName& u : names->lookup) {
            T_Uc* uc = uc_db_name_select(kDomain, &u);
            if (uc == nullptr) return 0;
            sum += digest(uc);
            uc_db_return_uc(uc);
        }
        return sum;
    }
};

struct Lite {
    const Names* names;
    sqlite3* db = nullptr;
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* sel = nullptr;
    T_Uc* uc = new T_Uc{};
    bool open(const std::string& dir)
    {
        return sqlite3_open((dir + "/contacts.sqlite").c_str(), &db) == SQLITE_OK &&
               sqlite3_exec(db,
                            "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                            "CREATE TABLE contacts (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID",
                            nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "INSERT INTO contacts (k, v) VALUES (?, ?)", -1, &ins, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "SELECT v FROM contacts WHERE k = ?", -1, &sel, nullptr) == SQLITE_OK;
    }
    void close()
    {
        sqlite3_finalize(ins);
        sqlite3_finalize(sel);
        sqlite3_close(db);
        ins = sel = nullptr;
        db = nullptr;
    }
    bool insert(int from, int to)
    {
        for (int i = from; i < to; i++) {
            // The record a new contact gets, packed as ours stores it.
            T_Uc fresh{};
            strncpyn(fresh.did.name, kDomain, sizeof fresh.did.name);
            fresh.uid.name = names->stored[i];
            fresh.last_contact = com_local_time();
            fresh.file_offer = 1;
            uint8_t rec[kUcStored], key[kUcKeyWords * 4];
            uc_pack(&fresh, rec);
            key_bytes(names->stored[i], key);
            sqlite3_bind_blob(ins, 1, key, sizeof key, SQLITE_STATIC);
            sqlite3_bind_blob(ins, 2, rec, sizeof rec, SQLITE_STATIC);
            if (sqlite3_step(ins) != SQLITE_DONE) return false;
            sqlite3_reset(ins);
        }
        return true;
    }
    bool ready_for_reads()
    {
        return sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA mmap_size=268435456", nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    }
    uint64_t lookups()
    {
        uint64_t sum = 0;
        for (const T_UName& u : names->lookup) {
            uint8_t key[kUcKeyWords * 4];
            key_bytes(u, key);
            sqlite3_bind_blob(sel, 1, key, sizeof key, SQLITE_STATIC);
            if (sqlite3_step(sel) != SQLITE_ROW || sqlite3_column_bytes(sel, 0) != static_cast<int>(kUcStored))
                return 0;
            uc_unpack(static_cast<const uint8_t*>(sqlite3_column_blob(sel, 0)), uc);
            sum += digest(uc);
            sqlite3_reset(sel);
        }
        return sum;
    }
    std::string pragma(const char* name)
    {
        sqlite3_stmt* st = nullptr;
        std::string out = "?";
        if (sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name).c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct RunResult {
    double ins[2], look[2];   // per second, median chunk; 0 ours, 1 SQLite
};

bool run(const Names& names, RunResult* r, std::string* lite_settings)
{
    HostFileTestRoot root;
    mkdir((root.data() + "/u").c_str(), 0700);
    Ours ours{&names};
    Lite lite{&names};
    ours.open();
    if (!lite.open(root.base())) return false;
    std::vector<double> ins[2], look[2];
    for (int c = 0; c < kChunks; c++) {
        int from = c * kContacts / kChunks, to = (c + 1) * kContacts / kChunks;
        auto t0 = Clock::now();
        if (!ours.insert(from, to)) return false;
        auto t1 = Clock::now();
        if (!lite.insert(from, to)) return false;
        auto t2 = Clock::now();
        ins[0].push_back((to - from) / secs(t0, t1));
        ins[1].push_back((to - from) / secs(t1, t2));
    }
    // Both read from a freshly opened store.
    ours.close();
    ours.open();
    if (!lite.ready_for_reads()) return false;
    *lite_settings = "journal_mode=" + lite.pragma("journal_mode") + " locking_mode=" + lite.pragma("locking_mode") +
                     " synchronous=" + lite.pragma("synchronous") + " cache_size=" + lite.pragma("cache_size") +
                     " mmap_size=" + lite.pragma("mmap_size") + " page_size=" + lite.pragma("page_size");
    for (int p = 0; p < kPasses; p++) {
        auto t0 = Clock::now();
        uint64_t a = ours.lookups();
        auto t1 = Clock::now();
        uint64_t b = lite.lookups();
        auto t2 = Clock::now();
        if (a == 0 || a != b) {
            fprintf(stderr, "checksums differ: ours %llu SQLite %llu\n", static_cast<unsigned long long>(a),
                    static_cast<unsigned long long>(b));
            return false;
        }
        look[0].push_back(kContacts / secs(t0, t1));
        look[1].push_back(kContacts / secs(t1, t2));
    }
    ours.close();
    lite.close();
    for (int s = 0; s < 2; s++) r->ins[s] = median(ins[s]), r->look[s] = median(look[s]);
    return true;
}

}  // namespace

int main()
{
    log_set_sink([](int32_t, const unsigned char*) {});
    strcpy(g_com_domain_default, kDomain);
    Names names = make_names();
    // A fixed calendar: every record's last activity is the same on both sides.
    host_clock_fake_on(0);
    host_clock_fake_calendar(1700000000);
    RunResult runs[kRuns];
    std::string lite_settings;
    for (RunResult& r : runs) {
        if (!run(names, &r, &lite_settings)) {
            fprintf(stderr, "contacts benchmark failed\n");
            return 1;
        }
    }
    printf("%d contacts (%d guests), looked up by names in mixed case; %d runs, each the median of %d interleaved "
           "chunks\n", kContacts, kContacts / 4, kRuns, kPasses);
    printf("  ours   settings: record database \"addresses\" v%u, %u-byte records, %d-word name key, cache 16, "
           "write and fdatasync per change\n", kUcVersion, kUcStored, kUcKeyWords);
    printf("  SQLite settings: %s %s, WITHOUT ROWID primary key on the %d-byte key, prepared statements\n",
           sqlite3_libversion(), lite_settings.c_str(), kUcKeyWords * 4);
    double lo = 1e30, hi = 0, ilo = 1e30, ihi = 0;
    for (int i = 0; i < kRuns; i++) {
        const RunResult& r = runs[i];
        double ratio = r.look[0] / r.look[1], iratio = r.ins[0] / r.ins[1];
        printf("  run %d  lookups ours %9.0f/s SQLite %9.0f/s (%.2fx)   durable inserts ours %7.0f/s SQLite %7.0f/s "
               "(%.2fx)\n", i + 1, r.look[0], r.look[1], ratio, r.ins[0], r.ins[1], iratio);
        lo = std::min(lo, ratio), hi = std::max(hi, ratio);
        ilo = std::min(ilo, iratio), ihi = std::max(ihi, iratio);
    }
    printf("lookup rate ours/SQLite: min %.2fx max %.2fx (target >= 1.0x); durable inserts ours/SQLite: min %.2fx "
           "max %.2fx\n", lo, hi, ilo, ihi);
    return 0;
}
