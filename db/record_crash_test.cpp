// Crash safety of the record database: a child process inserts, updates,
// deletes and reopens (which rewrites the whole file) until a simulated
// power loss at a seeded write or sync (host/file_fault.h crash mode: every
// write since the file's last sync is kept or dropped, sector by sector);
// after each crash the database must open with every write that had
// reported success, nothing damaged, and at most the one operation in
// flight either done or not.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

enum Kind : uint32_t { kInsert = 1, kUpdate, kDelete, kReopen, kAckOk = 9, kAckFail };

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
            send(fd, kUpdate, key, value);
            T_Dbl* dbl;
            uint8_t* data = db_search(dbh, &key, &dbl);
            bool ok = false;
            if (data != nullptr) {
                test_record(rec, key, value);
                ok = db_update_record(dbh, dbl, rec) == 1;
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

void apply_op(std::map<uint32_t, uint32_t>* m, const Msg& op)
{
    if (op.kind == kInsert || op.kind == kUpdate)
        (*m)[op.key] = op.value;
    else if (op.kind == kDelete)
        m->erase(op.key);
}

TEST(RecordDbCrash, PowerLossAtRandomPointsLosesNoAcknowledgedWrite)
{
    HostFileTestRoot root;
    std::mt19937 rng(20240611);
    std::map<uint32_t, uint32_t> model;
    int total_ops = 0;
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
                    apply_op(&model, inflight);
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
        std::map<uint32_t, uint32_t> done = model;
        if (pending)
            apply_op(&done, inflight);
        ASSERT_TRUE(got == model || got == done)
            << "stored " << got.size() << " records, acknowledged " << model.size();
        model = got;  // the interrupted operation is settled either way
    }
    EXPECT_GE(total_ops, 120);
}

}  // namespace
