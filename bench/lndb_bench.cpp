// The place-directory server's link/node store against SQLite and LMDB in
// one run: creating places and linking each under a parent, selecting
// every place by id after the store was closed and opened again, and
// listing the children of every parent. 1,000,000 places (DK_BENCH_NODES
// changes it): 1,000 parents under the root, the rest spread over them
// (about 1,000 children each, each new name sorting after its parent's
// earlier children, so ours appends after the list's last link; a name
// that sorts earlier costs ours a walk down the list instead). Each side runs in its own worker process, so
// that its resident memory can be told apart.
//
// Equal terms: every create-and-link is in the file when it returns and
// nothing is flushed. Ours writes each record at once without a flush.
// SQLite: journal_mode=WAL, synchronous=OFF, locking_mode=EXCLUSIVE,
// prepared statements, one transaction per create-and-link (node row and
// link row), records as blobs of our record sizes (96 and 84 bytes), an
// index on (parent, order, name) so that its listing comes sorted as ours
// does, a 1 GiB page cache and mmap_size of 1 GiB. LMDB: MDB_NOSYNC, a
// 4 GiB map, one write transaction per create-and-link putting the node,
// the link and a child-list key (parent, order, name, link id -> link
// record), a read transaction per chunk. Selecting: a seeded permutation
// of all ids, the same for every side. Listing: every parent's children in
// order, after a second reopen. The first pass after each reopen (ours
// reads each record then) is reported apart from the later passes.
//
// Interleaving: each phase is cut into chunks and the sides take turns
// chunk by chunk (ours, SQLite, LMDB, ours, ...). Rates come from the
// median chunk; the rate over all chunks is printed beside it.
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/sqlite_pragma.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "servers/cds/lndb.h"

namespace {

uint32_t g_nodes = 1000000;
constexpr uint32_t kParents = 1000;
constexpr int kChunks = 10;
constexpr int kPasses = 6;           // selection passes, the first right after the reopen
constexpr int kListPasses = 6;       // listing passes, the first right after a second reopen
std::vector<uint32_t> g_order;       // selection order over node numbers

[[noreturn]] void die(const char* side, const char* what)
{
    fprintf(stderr, "%s: %s failed\n", side, what);
    _exit(3);
}

long resident_kib()
{
    FILE* f = fopen("/proc/self/statm", "r");
    long size = 0, res = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &size, &res) != 2) res = 0;
        fclose(f);
    }
    return res * (sysconf(_SC_PAGESIZE) / 1024);
}

// Node i: a parent under the root for i < kParents, else a child of parent
// i % kParents. Its name, the same on every side.
void name_of(uint32_t i, char out[28]) { snprintf(out, 28, "n%09u", i); }

// What a listing adds up per child, on every side: two of its name's
// digits (and, where the child id is read, one for a nonzero id).
uint64_t name_sum(const char* name) { return static_cast<uint8_t>(name[9]) * 31u + static_cast<uint8_t>(name[6]); }

void node_record(uint8_t* rec, uint32_t i)
{
    memset(rec, 0, 96);
    be_put32(rec + 20, kLndbPlace);
    char name[28];
    name_of(i, name);
    memcpy(rec + 24 + kPlcName, name, strlen(name));
}

struct Side {
    virtual ~Side() = default;
    virtual const char* name() const = 0;
    virtual void open(const std::string& dir) = 0;
    virtual void create(int c) = 0;        // create-and-link chunk c
    virtual void reopen() = 0;
    virtual uint64_t select(int c) = 0;    // one pass over every node
    virtual uint64_t list(int c) = 0;      // one pass over every parent
    virtual std::string settings() const = 0;
};

uint32_t chunk_first(int c) { return static_cast<uint32_t>(static_cast<uint64_t>(g_nodes) * c / kChunks); }

struct Ours : Side {
    T_Lndb* db = nullptr;
    std::vector<uint32_t> ids;   // node number -> id
    T_LndbSizes sizes{{21, 4, 4, 4}, 21};
    const char* name() const override { return "ours"; }
    void open(const std::string&) override
    {
        db = lndb_open("Dornak:", "bench_", &sizes);
        if (db == nullptr) die(name(), "open");
        ids.resize(g_nodes);
    }
    void create(int c) override
    {
        T_LndbTable* t = &db->node[kLndbPlace];
        T_LndbNode* root = lndb_node_select(t, kLndbRootId, true);
        uint8_t rec[96];
        for (uint32_t i = chunk_first(c); i < chunk_first(c + 1); i++) {
            node_record(rec, i);
            T_LndbNode* n = lndb_node_create(db, kLndbPlace, rec + 24);
            T_LndbNode* parent = i < kParents ? root : lndb_node_select(t, ids[i % kParents], true);
            T_LndbLink tmpl{};
            name_of(i, tmpl.name);
            if (n == nullptr || parent == nullptr || lndb_node_lnk_create(db, parent, n, &tmpl) == nullptr)
                die(name(), "create");
            ids[i] = n->id;
        }
    }
    void reopen() override
    {
        lndb_close(db);
        db = lndb_open("Dornak:", "bench_", &sizes);
        if (db == nullptr) die(name(), "reopen");
    }
    uint64_t select(int) override
    {
        T_LndbTable* t = &db->node[kLndbPlace];
        uint64_t sum = 0;
        for (uint32_t i : g_order) {
            T_LndbNode* n = lndb_node_select(t, ids[i], true);
            if (n == nullptr) die(name(), "select");
            sum += lndb_data(n)[kPlcName + 9];
        }
        return sum;
    }
    uint64_t list(int) override
    {
        T_LndbTable* t = &db->node[kLndbPlace];
        uint64_t sum = 0;
        for (uint32_t p = 0; p < kParents; p++) {
            T_LndbNode* n = lndb_node_select(t, ids[p], true);
            if (n == nullptr) die(name(), "list");
            for (T_LndbLink* l = n->c_first; l; l = l->c_next) sum += name_sum(l->name) + (l->child_id != 0);
        }
        return sum;
    }
    std::string settings() const override
    {
        return "records written at once, no flush; index 2^21 places and links; lists kept in memory once loaded";
    }
};

struct Sqlite : Side {
    sqlite3* db = nullptr;
    sqlite3_stmt *ins_node = nullptr, *ins_link = nullptr, *sel = nullptr, *kids = nullptr, *begin = nullptr,
                 *commit = nullptr;
    std::string path;
    const char* name() const override { return "SQLite"; }
    void prepare()
    {
        if (sqlite3_exec(db,
                         "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                         "PRAGMA cache_size=-1048576; PRAGMA mmap_size=1073741824;"
                         "CREATE TABLE IF NOT EXISTS node (id INTEGER PRIMARY KEY, rec BLOB NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS link (id INTEGER PRIMARY KEY, parent INTEGER, child INTEGER,"
                         " ord INTEGER, name TEXT COLLATE NOCASE, rec BLOB NOT NULL);"
                         "CREATE INDEX IF NOT EXISTS kids ON link (parent, ord, name, child)",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "INSERT INTO node (id, rec) VALUES (?, ?)", -1, &ins_node, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "INSERT INTO link (parent, child, ord, name, rec) VALUES (?, ?, 0, ?, ?)", -1,
                               &ins_link, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT rec FROM node WHERE id = ?", -1, &sel, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT child, name FROM link WHERE parent = ? ORDER BY ord, name", -1, &kids,
                               nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr) != SQLITE_OK)
            die(name(), "open");
    }
    void open(const std::string& dir) override
    {
        path = dir + "/lndb.sqlite";
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die(name(), "open");
        prepare();
    }
    void finalize()
    {
        for (sqlite3_stmt* s : {ins_node, ins_link, sel, kids, begin, commit}) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    static void run(sqlite3_stmt* s)
    {
        if (sqlite3_step(s) != SQLITE_DONE) die("SQLite", "step");
        sqlite3_reset(s);
    }
    void create(int c) override
    {
        uint8_t rec[96], lrec[84] = {};
        for (uint32_t i = chunk_first(c); i < chunk_first(c + 1); i++) {
            node_record(rec, i);
            char nm[28];
            name_of(i, nm);
            memcpy(lrec + 32, nm, strlen(nm));
            run(begin);
            sqlite3_bind_int64(ins_node, 1, i + 2);
            sqlite3_bind_blob(ins_node, 2, rec, 96, SQLITE_STATIC);
            run(ins_node);
            sqlite3_bind_int64(ins_link, 1, i < kParents ? 1 : (i % kParents) + 2);
            sqlite3_bind_int64(ins_link, 2, i + 2);
            sqlite3_bind_text(ins_link, 3, nm, -1, SQLITE_STATIC);
            sqlite3_bind_blob(ins_link, 4, lrec, 84, SQLITE_STATIC);
            run(ins_link);
            run(commit);
        }
    }
    void reopen() override
    {
        finalize();
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die(name(), "reopen");
        prepare();
    }
    uint64_t select(int) override
    {
        uint64_t sum = 0;
        for (uint32_t i : g_order) {
            sqlite3_bind_int64(sel, 1, i + 2);
            if (sqlite3_step(sel) != SQLITE_ROW) die(name(), "select");
            sum += static_cast<const uint8_t*>(sqlite3_column_blob(sel, 0))[24 + kPlcName + 9];
            sqlite3_reset(sel);
        }
        return sum;
    }
    uint64_t list(int) override
    {
        uint64_t sum = 0;
        for (uint32_t p = 0; p < kParents; p++) {
            sqlite3_bind_int64(kids, 1, p + 2);
            while (sqlite3_step(kids) == SQLITE_ROW)
                sum += name_sum(reinterpret_cast<const char*>(sqlite3_column_text(kids, 1))) + (sqlite3_column_int64(kids, 0) != 0);
            sqlite3_reset(kids);
        }
        return sum;
    }
    std::string pragma(const char* name) const { return sqlite_pragma(db, name); }
    std::string settings() const override
    {
        return "journal_mode=" + pragma("journal_mode") + " synchronous=" + pragma("synchronous") +
               " locking_mode=" + pragma("locking_mode") + " cache_size=" + pragma("cache_size") +
               " mmap_size=" + pragma("mmap_size") +
               "; prepared statements, one transaction per create-and-link, index (parent, ord, name, child)";
    }
};

struct Lmdb : Side {
    MDB_env* env = nullptr;
    MDB_dbi nodes = 0, links = 0, kids = 0;
    std::string path;
    const char* name() const override { return "LMDB"; }
    void start()
    {
        MDB_txn* txn = nullptr;
        if (mdb_env_create(&env) != 0 || mdb_env_set_maxdbs(env, 4) != 0 ||
            mdb_env_set_mapsize(env, size_t{4} << 30) != 0 || mdb_env_open(env, path.c_str(), MDB_NOSYNC, 0600) != 0 ||
            mdb_txn_begin(env, nullptr, 0, &txn) != 0 ||
            mdb_dbi_open(txn, "node", MDB_CREATE | MDB_INTEGERKEY, &nodes) != 0 ||
            mdb_dbi_open(txn, "link", MDB_CREATE | MDB_INTEGERKEY, &links) != 0 ||
            mdb_dbi_open(txn, "kids", MDB_CREATE, &kids) != 0 || mdb_txn_commit(txn) != 0)
            die(name(), "open");
    }
    void open(const std::string& dir) override
    {
        path = dir + "/lmdb";
        if (mkdir(path.c_str(), 0700) != 0) die(name(), "open");
        start();
    }
    // Child-list key: parent (big-endian), order, lower-case name, link id.
    static size_t kid_key(uint8_t* k, uint32_t parent, const char* nm, uint32_t link)
    {
        be_put32(k, parent);
        be_put16(k + 4, 0);
        size_t n = strlen(nm);
        for (size_t j = 0; j < n; j++) k[6 + j] = static_cast<uint8_t>(tolower(static_cast<unsigned char>(nm[j])));
        k[6 + n] = 0;
        be_put32(k + 7 + n, link);
        return 11 + n;
    }
    void create(int c) override
    {
        uint8_t rec[96], lrec[84] = {}, k[48];
        for (uint32_t i = chunk_first(c); i < chunk_first(c + 1); i++) {
            node_record(rec, i);
            char nm[28];
            name_of(i, nm);
            uint32_t id = i + 2, parent = i < kParents ? 1 : (i % kParents) + 2;
            be_put32(lrec, id);
            be_put32(lrec + 12, id);
            be_put32(lrec + 24, parent);
            memcpy(lrec + 32, nm, strlen(nm));
            MDB_txn* txn = nullptr;
            MDB_val nk{sizeof id, &id}, nv{96, rec}, lv{84, lrec};
            MDB_val kk{kid_key(k, parent, nm, id), k};
            if (mdb_txn_begin(env, nullptr, 0, &txn) != 0 || mdb_put(txn, nodes, &nk, &nv, 0) != 0 ||
                mdb_put(txn, links, &nk, &lv, 0) != 0 || mdb_put(txn, kids, &kk, &lv, 0) != 0 ||
                mdb_txn_commit(txn) != 0)
                die(name(), "create");
        }
    }
    void reopen() override
    {
        mdb_env_close(env);
        start();
    }
    uint64_t select(int) override
    {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) die(name(), "select");
        uint64_t sum = 0;
        for (uint32_t i : g_order) {
            uint32_t id = i + 2;
            MDB_val k{sizeof id, &id}, v;
            if (mdb_get(txn, nodes, &k, &v) != 0) die(name(), "select");
            sum += static_cast<const uint8_t*>(v.mv_data)[24 + kPlcName + 9];
        }
        mdb_txn_abort(txn);
        return sum;
    }
    uint64_t list(int) override
    {
        MDB_txn* txn = nullptr;
        MDB_cursor* cur = nullptr;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0 || mdb_cursor_open(txn, kids, &cur) != 0)
            die(name(), "list");
        uint64_t sum = 0;
        for (uint32_t p = 0; p < kParents; p++) {
            uint8_t start[4];
            be_put32(start, p + 2);
            MDB_val k{4, start}, v;
            for (int rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE); rc == 0 && be_get32(static_cast<uint8_t*>(k.mv_data)) == p + 2;
                 rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
                const uint8_t* l = static_cast<const uint8_t*>(v.mv_data);
                sum += name_sum(reinterpret_cast<const char*>(l + 32)) + (be_get32(l + 12) != 0);
            }
        }
        mdb_cursor_close(cur);
        mdb_txn_abort(txn);
        return sum;
    }
    std::string settings() const override
    {
        return "MDB_NOSYNC, map 4 GiB, one write transaction per create-and-link (node, link, child-list key); "
               "one read transaction per pass";
    }
};

struct Worker {
    pid_t pid;
    int to, from;
};

// Commands: 'C' create chunk, 'O' reopen, 'S' select pass, 'L' list pass,
// 'M' resident KiB, 'T' settings, 'Q'. Answers a double (and for 'T' the
// line after it). Each side checks its sums against the first side's.
Worker start(Side* side, const std::string& dir)
{
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) die("bench", "pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        side->open(dir);
        for (;;) {
            char cmd[2];
            if (read(down[0], cmd, 2) != 2 || cmd[0] == 'Q') break;
            std::string line;
            double out = 0;
            auto t0 = std::chrono::steady_clock::now();
            uint64_t sum = 0;
            switch (cmd[0]) {
            case 'C': side->create(cmd[1]); break;
            case 'O': side->reopen(); break;
            case 'S': sum = side->select(cmd[1]); break;
            case 'L': sum = side->list(cmd[1]); break;
            case 'T': line = side->settings(); break;
            default: break;
            }
            out = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (cmd[0] == 'M') out = static_cast<double>(resident_kib());
            if (cmd[0] == 'T') out = static_cast<double>(line.size());
            if (write(up[1], &out, sizeof out) != static_cast<ssize_t>(sizeof out) ||
                write(up[1], &sum, sizeof sum) != static_cast<ssize_t>(sizeof sum) ||
                write(up[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
        }
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    return Worker{pid, down[1], up[0]};
}

double ask(const Worker& w, char cmd, int chunk, uint64_t* sum = nullptr)
{
    char m[2] = {cmd, static_cast<char>(chunk)};
    double out = -1;
    uint64_t s = 0;
    if (write(w.to, m, 2) != 2 || read(w.from, &out, sizeof out) != static_cast<ssize_t>(sizeof out) ||
        read(w.from, &s, sizeof s) != static_cast<ssize_t>(sizeof s))
        die("bench", "a worker");
    if (sum) *sum = s;
    return out;
}

std::string settings_of(const Worker& w)
{
    std::string line(static_cast<size_t>(ask(w, 'T', 0)), '\0');
    for (size_t got = 0; got < line.size();) {
        ssize_t n = read(w.from, line.data() + got, line.size() - got);
        if (n <= 0) die("bench", "a worker");
        got += static_cast<size_t>(n);
    }
    return line;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double total(const std::vector<double>& v)
{
    double t = 0;
    for (double x : v) t += x;
    return t;
}

}  // namespace

int main()
{
    if (const char* n = getenv("DK_BENCH_NODES")) g_nodes = static_cast<uint32_t>(std::max(atol(n), 10L * kParents));
    log_set_sink([](int32_t, const unsigned char*) {});
    HostFileTestRoot root;
    g_order.resize(g_nodes);
    for (uint32_t i = 0; i < g_nodes; i++) g_order[i] = i;
    std::shuffle(g_order.begin(), g_order.end(), std::mt19937(12345));

    Ours ours;
    Sqlite sqlite;
    Lmdb lmdb;
    Side* sides[3] = {&ours, &sqlite, &lmdb};
    Worker w[3];
    for (int s = 0; s < 3; s++) w[s] = start(sides[s], root.base());
    std::vector<double> make[3], first[3], sel[3], lfirst[3], lst[3];
    double reopen[3], kib_made[3], kib_end[3];
    uint64_t sums[3][2] = {};
    for (int c = 0; c < kChunks; c++)
        for (int s = 0; s < 3; s++) make[s].push_back(ask(w[s], 'C', c));
    for (int s = 0; s < 3; s++) kib_made[s] = ask(w[s], 'M', 0);
    for (int s = 0; s < 3; s++) reopen[s] = ask(w[s], 'O', 0);
    for (int c = 0; c < kPasses; c++)
        for (int s = 0; s < 3; s++) (c == 0 ? first[s] : sel[s]).push_back(ask(w[s], 'S', c, &sums[s][0]));
    // Listing starts from a store opened afresh as well, so that it does not
    // inherit the memory layout the selections left behind.
    for (int s = 0; s < 3; s++) ask(w[s], 'O', 0);
    for (int c = 0; c < kListPasses; c++)
        for (int s = 0; s < 3; s++) (c == 0 ? lfirst[s] : lst[s]).push_back(ask(w[s], 'L', c, &sums[s][1]));
    for (int s = 0; s < 3; s++) kib_end[s] = ask(w[s], 'M', 0);
    for (int s = 1; s < 3; s++)
        if (sums[s][0] != sums[0][0] || sums[s][1] != sums[0][1]) die(sides[s]->name(), "agreeing with ours");

    double chunk = static_cast<double>(g_nodes) / kChunks;
    printf("%u places under %u parents; rates per second from the median chunk (over all chunks)\n", g_nodes,
           kParents);
    for (int s = 0; s < 3; s++) printf("  %-6s settings: %s\n", sides[s]->name(), settings_of(w[s]).c_str());
    double mk[3], fs[3], sl[3], lf[3], ls[3];
    for (int s = 0; s < 3; s++) {
        mk[s] = chunk / median(make[s]);
        fs[s] = g_nodes / first[s][0];
        sl[s] = g_nodes / median(sel[s]);
        ls[s] = g_nodes / median(lst[s]);
        lf[s] = g_nodes / lfirst[s][0];
        printf("  %-6s create+link %8.0f (%8.0f)  reopen %6.3f s  first select pass %9.0f  selects %10.0f (%10.0f)"
               "  listed children first pass %9.0f, then %10.0f (%10.0f)  resident %7.0f KiB after creating, %7.0f KiB at the end\n",
               sides[s]->name(), mk[s], g_nodes / total(make[s]), reopen[s], fs[s], sl[s],
               g_nodes * (kPasses - 1) / total(sel[s]), lf[s], ls[s], g_nodes * (kListPasses - 1) / total(lst[s]), kib_made[s],
               kib_end[s]);
    }
    printf("create+link ours/SQLite: %.2fx (target >= 1x)  ours/LMDB: %.2fx\n", mk[0] / mk[1], mk[0] / mk[2]);
    printf("select by id ours/SQLite: %.2fx  ours/LMDB: %.2fx (target >= 1x both); first pass after the reopen "
           "%.2fx, %.2fx\n",
           sl[0] / sl[1], sl[0] / sl[2], fs[0] / fs[1], fs[0] / fs[2]);
    printf("list children ours/SQLite: %.2fx  ours/LMDB: %.2fx (target >= 1x both); first pass after the reopen "
           "%.2fx, %.2fx\n",
           ls[0] / ls[1], ls[0] / ls[2], lf[0] / lf[1], lf[0] / lf[2]);
    for (const Worker& x : w) {
        char q[2] = {'Q', 0};
        if (write(x.to, q, 2) != 2) perror("quit");
        int status = 0;
        waitpid(x.pid, &status, 0);
    }
    return 0;
}
