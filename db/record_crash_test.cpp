// Crash safety of the record database: a child process inserts, updates
// (committed or lazy), deletes and reopens (which rewrites the whole file)
// until a simulated power loss at a seeded write or sync (host/file_fault.h
// crash mode: every write since the file's last sync is kept or dropped,
// sector by sector); after each crash the database must open with every
// committed write that had reported success, nothing damaged, each record
// lazily updated since the last commit holding its committed value or one
// of the lazy ones, and at most the one operation in flight either done or
// not.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <vector>

#include "db/record_db.h"
#include "host/file_fault.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "tests/support/db/db_fixture.h"

namespace {

enum Kind : uint32_t { kInsert = 1, kUpdate, kDelete, kReopen, kUpdateLazy, kAckOk = 9, kAckFail };

struct Msg {
    uint32_t kind, key, value;
};

void send(int fd, uint32_t kind, uint32_t key = 0, uint32_t value = 0)
{
    Msg m{kind, key, value};
    if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m))
        _exit(3);
}

// Receives one message; false at the end of the pipe.
bool receive(int fd, Msg* m)
{
    size_t got = 0;
    while (got < sizeof *m) {
        ssize_t n = read(fd, reinterpret_cast<char*>(m) + got, sizeof *m - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void child_run(int fd, uint32_t seed, uint32_t crash_at)
{
    log_set_sink([](int32_t, const unsigned char*) {});
    host_file_crash_arm(crash_at, seed, kCrashDrop);
    std::mt19937 rng(seed);
    T_Dbh* dbh = test_open("crash");
    if (dbh == nullptr)
        _exit(2);
    bool damaged = false;
    std::map<uint32_t, uint32_t> have = test_collect(dbh, &damaged);
    uint32_t next_key = have.empty() ? 1 : have.rbegin()->first + 1;
    for (int op = 0; op < 100000; ++op) {
        uint32_t pick = rng() % 100;
        uint8_t rec[kTestRecordSize];
        if (pick < 40 || have.empty()) {
            uint32_t key = next_key++, value = rng();
            send(fd, kInsert, key, value);
            test_record(rec, key, value);
            uint32_t off = db_insert_record(dbh, rec);
            bool ok = off != 0 && db_insert_key(dbh, &key, off) != nullptr;
            if (ok)
                have[key] = value;
            send(fd, ok ? kAckOk : kAckFail);
            continue;
        }
        auto it = have.begin();
        std::advance(it, static_cast<long>(rng() % have.size()));
        uint32_t key = it->first;
        if (pick < 75) {
            uint32_t value = rng();
            T_Dbl* dbl;
            uint8_t* data = db_search(dbh, &key, &dbl);
            // Lazily only records within one sector: one across a boundary
            // may come back mixed (see db_update_record_lazy).
            uint32_t at = data != nullptr ? db_offset(dbl) : 0;
            bool lazy = pick >= 63 && at / 512 == (at + kTestRecordSize - 1) / 512;
            send(fd, lazy ? kUpdateLazy : kUpdate, key, value);
            bool ok = false;
            if (data != nullptr) {
                test_record(rec, key, value);
                ok = (lazy ? db_update_record_lazy(dbh, dbl, rec) : db_update_record(dbh, dbl, rec)) == 1;
                db_return_data(dbh, dbl, true);
            }
            if (ok)
                it->second = value;
            send(fd, ok ? kAckOk : kAckFail);
        } else if (pick < 85) {
            send(fd, kDelete, key);
            bool ok = db_delete_key_record(dbh, &key) == 1;
            if (ok)
                have.erase(it);
            send(fd, ok ? kAckOk : kAckFail);
        } else {
            send(fd, kReopen);
            db_delete_dbh(dbh);
            dbh = test_open("crash");
            if (dbh == nullptr)
                _exit(2);
            send(fd, kAckOk);
        }
    }
    _exit(0);
}

// What the file may hold: the committed records, and for each record
// lazily updated since the last commit the values it may hold instead.
struct Model {
    std::map<uint32_t, uint32_t> committed;
    std::map<uint32_t, std::vector<uint32_t>> lazy;

    // An operation that reported success. A committed one commits every
    // lazy update before it (the file's sync takes them along).
    void apply(const Msg& op)
    {
        if (op.kind == kUpdateLazy) {
            lazy[op.key].push_back(op.value);
            return;
        }
        for (const auto& [key, values] : lazy)
            committed[key] = values.back();
        lazy.clear();
        apply_committed(op);
    }
    void apply_committed(const Msg& op)
    {
        if (op.kind == kInsert || op.kind == kUpdate)
            committed[op.key] = op.value;
        else if (op.kind == kDelete)
            committed.erase(op.key);
        else if (op.kind == kUpdateLazy)
            lazy[op.key].push_back(op.value);
    }
    bool holds(const std::map<uint32_t, uint32_t>& got) const
    {
        if (got.size() != committed.size())
            return false;
        for (const auto& [key, value] : got) {
            auto c = committed.find(key);
            if (c == committed.end())
                return false;
            auto l = lazy.find(key);
            bool maybe = l != lazy.end() && std::find(l->second.begin(), l->second.end(), value) != l->second.end();
            if (c->second != value && !maybe)
                return false;
        }
        return true;
    }
};

TEST(RecordDbCrash, PowerLossAtRandomPointsLosesNoAcknowledgedWrite)
{
    HostFileTestRoot root;
    std::mt19937 rng(20240611);
    Model model;
    int total_ops = 0, lazy_ops = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        uint32_t child_seed = rng();
        // The crash comes at a seeded write or sync: each operation makes
        // two or three, a reopen (which rewrites the whole file) a few more.
        uint32_t crash_at = 1 + rng() % 120;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            child_run(fds[1], child_seed, crash_at);
        }
        close(fds[1]);

        Msg m{};
        Msg inflight{};
        bool pending = false;
        while (receive(fds[0], &m)) {
            if (m.kind == kAckOk || m.kind == kAckFail) {
                if (m.kind == kAckOk && pending)
                    model.apply(inflight);
                lazy_ops += m.kind == kAckOk && pending && inflight.kind == kUpdateLazy;
                pending = false;
                ++total_ops;
                continue;
            }
            inflight = m;
            pending = true;
        }
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kHostCrashExit)
            << "child did not end in the crash: " << status;

        T_Dbh* dbh = test_open("crash");
        ASSERT_NE(dbh, nullptr) << "the open after a kill must succeed";
        bool damaged = false;
        std::map<uint32_t, uint32_t> got = test_collect(dbh, &damaged);
        db_delete_dbh(dbh);
        EXPECT_FALSE(damaged);
        // The operation in flight may have landed without the lazy updates
        // before it (the crash came before its commit).
        Model done = model;
        if (pending)
            done.apply_committed(inflight);
        ASSERT_TRUE(model.holds(got) || done.holds(got))
            << "stored " << got.size() << " records, acknowledged " << model.committed.size();
        model = Model{got, {}};  // the interrupted operation is settled either way
    }
    EXPECT_GE(total_ops, 120);
    EXPECT_GT(lazy_ops, 0);
}

}  // namespace
