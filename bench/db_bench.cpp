// The record database against SQLite and LMDB in the same run: 10,000
// durable inserts (each waits for the disk, so more would only take longer)
// and 10 passes of point lookups over all of them, 16-byte records by a
// 32-bit key, each side in its own worker process so that its resident memory can
// be told apart (ours: file layer, page cache, loaded records and the index;
// SQLite: its page cache; LMDB: the pages of its map it touched).
//
// Equal durability: every insert is on disk when it returns. Ours writes
// the slot and fdatasyncs the data file per insert. SQLite runs each insert
// as its own transaction with journal_mode=WAL, synchronous=FULL and
// locking_mode=EXCLUSIVE (the setting for a store one process owns): one
// WAL sync per commit. LMDB commits one write transaction per insert with
// its default, fully durable flags (data and meta page synced). Lookups:
// ours through the index; SQLite a prepared statement on the INTEGER
// PRIMARY KEY, after a checkpoint has moved every page into the database
// file and with mmap_size set, so that its reads come from the mapped file
// (its fastest read setting); LMDB mdb_get inside a read transaction per
// chunk. All sides look keys up in the same seeded order. Each side's
// settings are printed beside its rates.
//
// Interleaving: the inserts are cut into 10 chunks and the lookups into 30
// passes, and the sides take turns, chunk by chunk (ours, SQLite, LMDB,
// ours, ...), so that machine noise falls on all of them. Each side's rate
// is taken from its median chunk (a pass of a millisecond or two that a busy
// machine stalled says nothing about the store); the rate over all chunks
// is printed beside it.
#include <lmdb.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/sqlite_pragma.h"
#include "db/record_db.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/log.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kChunks = 10;
constexpr int kChunk = kRecords / kChunks;
constexpr int kPasses = 30;
constexpr uint32_t kSize = 16;

std::vector<uint32_t> g_order;  // lookup order, a seeded permutation

int32_t key_fn(const uint8_t* data, uint32_t* key, int32_t)
{
    key[0] = be_get32(data);
    return 0;
}

void fill(uint8_t* rec, uint32_t k)
{
    be_put32(rec, k);
    be_put32(rec + 4, k * 2654435761u);
    be_put32(rec + 8, ~k);
    be_put32(rec + 12, k ^ 0x5A5A5A5Au);
}

long resident_kib()
{
    FILE* f = fopen("/proc/self/statm", "r");
    long size = 0, res = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &size, &res) != 2)
            res = 0;
        fclose(f);
    }
    return res * (sysconf(_SC_PAGESIZE) / 1024);
}

// One side of the comparison: opens its store, inserts or looks up chunk
// c, and fails loudly (the run is void) when anything goes wrong.
struct Side {
    virtual ~Side() = default;
    virtual const char* name() const = 0;
    virtual void open(const std::string& dir) = 0;
    virtual void insert(int c) = 0;
    virtual uint64_t lookup(int c) = 0;
    // Between the inserts and the lookups: readies the store for reading.
    virtual void ready_lookups() {}
    // The settings the side runs with, as one line.
    virtual std::string settings() const = 0;
};

[[noreturn]] void die(const char* side, const char* what)
{
    fprintf(stderr, "%s: %s failed\n", side, what);
    _exit(3);
}

struct Ours : Side {
    T_Dbh* dbh = nullptr;
    const char* name() const override { return "ours"; }
    void open(const std::string&) override
    {
        // The "addresses" parameters: list limit 8, 64 a block, cache 16.
        dbh = db_init_dbh("Dornak:", "bench", 1, key_fn, nullptr, 1, kSize, 0, 8, 64, 16);
        if (dbh == nullptr)
            die(name(), "open");
    }
    void insert(int c) override
    {
        uint8_t rec[kSize];
        for (uint32_t k = static_cast<uint32_t>(c * kChunk + 1); k <= static_cast<uint32_t>((c + 1) * kChunk); ++k) {
            fill(rec, k);
            uint32_t off = db_insert_record(dbh, rec);
            if (off == 0 || db_insert_key(dbh, &k, off) == nullptr)
                die(name(), "insert");
        }
    }
    uint64_t lookup(int c) override
    {
        uint64_t sum = 0;
        (void)c;   // every pass looks up every key
        for (int i = 0; i < kRecords; ++i) {
            uint32_t k = g_order[static_cast<size_t>(i)];
            T_Dbl* dbl;
            uint8_t* data = db_search(dbh, &k, &dbl);
            if (data == nullptr)
                die(name(), "lookup");
            sum += be_get32(data + 4);
            db_return_data(dbh, dbl, true);
        }
        return sum;
    }
    std::string settings() const override
    {
        return "fdatasync of the data file per insert; list limit 8, 64 a block, cache 16; lookups through the "
               "index";
    }
};

struct Sqlite : Side {
    sqlite3* db = nullptr;
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* sel = nullptr;
    const char* name() const override { return "SQLite"; }
    void open(const std::string& dir) override
    {
        if (sqlite3_open((dir + "/bench.sqlite").c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db,
                         "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "PRAGMA cache_size=-2000; CREATE TABLE r (k INTEGER PRIMARY KEY, v BLOB NOT NULL)",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "INSERT INTO r (k, v) VALUES (?, ?)", -1, &ins, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT v FROM r WHERE k = ?", -1, &sel, nullptr) != SQLITE_OK)
            die(name(), "open");
    }
    void insert(int c) override
    {
        uint8_t rec[kSize];
        for (uint32_t k = static_cast<uint32_t>(c * kChunk + 1); k <= static_cast<uint32_t>((c + 1) * kChunk); ++k) {
            fill(rec, k);
            sqlite3_bind_int64(ins, 1, k);
            sqlite3_bind_blob(ins, 2, rec, kSize, SQLITE_STATIC);
            if (sqlite3_step(ins) != SQLITE_DONE)
                die(name(), "insert");
            sqlite3_reset(ins);
        }
    }
    uint64_t lookup(int c) override
    {
        uint64_t sum = 0;
        (void)c;   // every pass looks up every key
        for (int i = 0; i < kRecords; ++i) {
            sqlite3_bind_int64(sel, 1, g_order[static_cast<size_t>(i)]);
            if (sqlite3_step(sel) != SQLITE_ROW)
                die(name(), "lookup");
            sum += be_get32(static_cast<const uint8_t*>(sqlite3_column_blob(sel, 0)) + 4);
            sqlite3_reset(sel);
        }
        return sum;
    }
    void ready_lookups() override
    {
        if (sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA mmap_size=268435456", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            die(name(), "checkpoint");
    }
    std::string pragma(const char* name) const { return sqlite_pragma(db, name); }
    std::string settings() const override
    {
        return "journal_mode=" + pragma("journal_mode") + " synchronous=" + pragma("synchronous") +
               " locking_mode=" + pragma("locking_mode") + " cache_size=" + pragma("cache_size") +
               " mmap_size=" + pragma("mmap_size") + " (lookups after a checkpoint)";
    }
};

struct Lmdb : Side {
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    const char* name() const override { return "LMDB"; }
    void open(const std::string& dir) override
    {
        std::string path = dir + "/lmdb";
        MDB_txn* txn = nullptr;
        if (mkdir(path.c_str(), 0700) != 0 || mdb_env_create(&env) != 0 ||
            mdb_env_set_mapsize(env, 256u << 20) != 0 || mdb_env_open(env, path.c_str(), 0, 0600) != 0 ||
            mdb_txn_begin(env, nullptr, 0, &txn) != 0 || mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) != 0 ||
            mdb_txn_commit(txn) != 0)
            die(name(), "open");
    }
    void insert(int c) override
    {
        uint8_t rec[kSize];
        for (uint32_t k = static_cast<uint32_t>(c * kChunk + 1); k <= static_cast<uint32_t>((c + 1) * kChunk); ++k) {
            fill(rec, k);
            MDB_txn* txn = nullptr;
            MDB_val key{sizeof k, &k}, val{kSize, rec};
            if (mdb_txn_begin(env, nullptr, 0, &txn) != 0 || mdb_put(txn, dbi, &key, &val, 0) != 0 ||
                mdb_txn_commit(txn) != 0)
                die(name(), "insert");
        }
    }
    uint64_t lookup(int c) override
    {
        uint64_t sum = 0;
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0)
            die(name(), "lookup");
        (void)c;   // every pass looks up every key
        for (int i = 0; i < kRecords; ++i) {
            uint32_t k = g_order[static_cast<size_t>(i)];
            MDB_val key{sizeof k, &k}, val;
            if (mdb_get(txn, dbi, &key, &val) != 0)
                die(name(), "lookup");
            sum += be_get32(static_cast<const uint8_t*>(val.mv_data) + 4);
        }
        mdb_txn_abort(txn);
        return sum;
    }
    std::string settings() const override
    {
        return "default (durable) flags, map of 256 MiB, MDB_INTEGERKEY; one read transaction per pass";
    }
};

// A worker process serving one side: a command byte in ('I' or 'L' and a
// chunk number, 'R' to ready the lookups, 'S' for the settings, 'M' for
// memory, 'Q'), a double back ('S': its length, then the line).
struct Worker {
    pid_t pid;
    int to, from;
};

// The least any store can do for a durable insert: one write of the
// record into space already allocated and one fdatasync. Printed beside the
// peers to show how close each side is to what the disk allows.
struct Floor : Side {
    int fd = -1;
    uint64_t at = 0;
    const char* name() const override { return "floor"; }
    void open(const std::string& dir) override
    {
        std::string path = dir + "/floor.bin";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        std::vector<uint8_t> zero(static_cast<size_t>(kRecords) * (kSize + 4), 0);
        if (fd < 0 || pwrite(fd, zero.data(), zero.size(), 0) != static_cast<ssize_t>(zero.size()) ||
            fdatasync(fd) != 0)
            die(name(), "open");
    }
    void insert(int c) override
    {
        uint8_t rec[kSize + 4];
        for (uint32_t k = static_cast<uint32_t>(c * kChunk + 1); k <= static_cast<uint32_t>((c + 1) * kChunk); ++k) {
            be_put32(rec, k);
            fill(rec + 4, k);
            if (pwrite(fd, rec, sizeof rec, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof rec) ||
                fdatasync(fd) != 0)
                die(name(), "insert");
            at += sizeof rec;
        }
    }
    uint64_t lookup(int) override { return 0; }
    std::string settings() const override { return "one pwrite and one fdatasync per insert"; }
};

Worker start(Side* side, const std::string& dir)
{
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0)
        die("bench", "pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        long base = resident_kib();
        side->open(dir);
        uint64_t sink = 0;
        for (;;) {
            char cmd[2];
            if (read(down[0], cmd, 2) != 2 || cmd[0] == 'Q')
                break;
            double out = 0;
            auto t0 = std::chrono::steady_clock::now();
            std::string line;
            if (cmd[0] == 'I')
                side->insert(cmd[1]);
            else if (cmd[0] == 'L')
                sink += side->lookup(cmd[1]);
            else if (cmd[0] == 'R')
                side->ready_lookups();
            else if (cmd[0] == 'S')
                line = side->settings();
            out = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (cmd[0] == 'M')
                out = static_cast<double>(resident_kib() - base);
            if (cmd[0] == 'S')
                out = static_cast<double>(line.size());
            if (write(up[1], &out, sizeof out) != static_cast<ssize_t>(sizeof out) ||
                write(up[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
        }
        if (sink == 1)
            fprintf(stderr, "-");
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    return Worker{pid, down[1], up[0]};
}

double ask(const Worker& w, char cmd, int chunk)
{
    char m[2] = {cmd, static_cast<char>(chunk)};
    double out = -1;
    if (write(w.to, m, 2) != 2 || read(w.from, &out, sizeof out) != static_cast<ssize_t>(sizeof out))
        die("bench", "a worker");
    return out;
}

std::string settings_of(const Worker& w)
{
    std::string line(static_cast<size_t>(ask(w, 'S', 0)), '\0');
    for (size_t got = 0; got < line.size();) {
        const ssize_t n = read(w.from, line.data() + got, line.size() - got);
        if (n <= 0)
            die("bench", "a worker");
        got += static_cast<size_t>(n);
    }
    return line;
}

}  // namespace

int main()
{
    log_set_sink([](int32_t, const unsigned char*) {});
    HostFileTestRoot root;
    g_order.resize(kRecords);
    for (int i = 0; i < kRecords; ++i)
        g_order[static_cast<size_t>(i)] = static_cast<uint32_t>(i + 1);
    std::shuffle(g_order.begin(), g_order.end(), std::mt19937(12345));

    Ours ours;
    Sqlite sqlite;
    Lmdb lmdb;
    Floor floor;
    Side* sides[4] = {&ours, &sqlite, &lmdb, &floor};
    Worker w[4];
    for (int s = 0; s < 4; ++s)
        w[s] = start(sides[s], root.base());
    // Seconds per chunk, side by side; the rates from the median chunk.
    std::vector<double> ins[4], look[3];
    for (int c = 0; c < kChunks; ++c)
        for (int s = 0; s < 4; ++s)
            ins[s].push_back(ask(w[s], 'I', c));
    for (int s = 0; s < 3; ++s)
        ask(w[s], 'R', 0);
    for (int c = 0; c < kPasses; ++c)
        for (int s = 0; s < 3; ++s)
            look[s].push_back(ask(w[s], 'L', c));
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto total = [](const std::vector<double>& v) {
        double t = 0;
        for (double x : v)
            t += x;
        return t;
    };
    double ins_rate[3], look_rate[3];
    printf("%d records of %u bytes, each insert durable on return; rates per second from the median chunk"
           " (over all chunks)\n",
           kRecords, kSize);
    for (int s = 0; s < 4; ++s)
        printf("  %-6s settings: %s\n", sides[s]->name(), settings_of(w[s]).c_str());
    for (int s = 0; s < 3; ++s) {
        double kib = ask(w[s], 'M', 0);
        ins_rate[s] = kChunk / median(ins[s]);
        look_rate[s] = kRecords / median(look[s]);
        printf("  %-6s inserts %8.0f (%8.0f)  lookups %10.0f (%10.0f)  resident %6.0f KiB\n", sides[s]->name(),
               ins_rate[s], kRecords / total(ins[s]), look_rate[s], kPasses * kRecords / total(look[s]), kib);
    }
    printf("insert rate ours/SQLite: %.2fx  ours/LMDB: %.2fx (target >= 1x both); over all chunks %.2fx, %.2fx\n",
           ins_rate[0] / ins_rate[1], ins_rate[0] / ins_rate[2], total(ins[1]) / total(ins[0]),
           total(ins[2]) / total(ins[0]));
    double floor_rate = kChunk / median(ins[3]);
    printf("  floor  inserts %8.0f (%8.0f)  one write and one fdatasync each\n", floor_rate, kRecords / total(ins[3]));
    printf("insert rate ours/floor: %.2fx  SQLite/floor: %.2fx  LMDB/floor: %.2fx\n", ins_rate[0] / floor_rate,
           ins_rate[1] / floor_rate, ins_rate[2] / floor_rate);
    printf("lookup rate ours/SQLite: %.2fx (target >= 5x)  ours/LMDB: %.2fx (target >= 1x); over all chunks "
           "%.2fx, %.2fx\n",
           look_rate[0] / look_rate[1], look_rate[0] / look_rate[2], total(look[1]) / total(look[0]),
           total(look[2]) / total(look[0]));
    for (const Worker& x : w) {
        char q[2] = {'Q', 0};
        if (write(x.to, q, 2) != 2)
            perror("quit");
        int status = 0;
        waitpid(x.pid, &status, 0);
    }
    return 0;
}
