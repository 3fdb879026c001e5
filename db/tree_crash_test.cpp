// Crash safety of the tree database: a child process adds and deletes nodes
// and reopens the tree until a simulated power loss at a seeded write or
// sync (host/file_fault.h crash mode: every write since the node file's last
// sync is kept or dropped, sector by sector). After each crash the tree must
// open (through repair where the open refuses it) with every node whose
// change had reported success under its parent, no node whose deletion had
// reported success, and nothing else but nodes whose addition was in flight
// at some crash: a new node's record is written before the links that reach
// it, so a crash between leaves it for a later repair to place again.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "db/tree_db.h"
#include "host/file_fault.h"
#include "host/file_test_root.h"
#include "platform/log.h"

namespace {

constexpr uint32_t kLen = 16;
enum Kind : uint32_t { kAdd = 1, kDelete, kReopen, kAckOk = 9, kAckFail };

struct Msg {
    uint32_t kind, node, parent;   // node names are numbers; the root is 0
};

int32_t by_name(const void* a, const void* b)
{
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

T_TrDb* open_tree()
{
    int32_t count = 0;
    T_TrDb* t = tree_trbd_new("Dornak:", "crash", 7, by_name, nullptr, 16, 4, kLen, &count);
    if (t != nullptr)
        return t;
    if (tree_trbd_repair("Dornak:", "crash", 7, by_name, nullptr, 16, 4, kLen) == 0)
        tree_trdb_save_corrupt("Dornak:", "crash");
    return tree_trbd_new("Dornak:", "crash", 7, by_name, nullptr, 16, 4, kLen, &count);
}

// node -> parent of every node reachable from the root, and their ids.
std::map<uint32_t, uint32_t> collect(T_TrDb* t, std::map<uint32_t, uint32_t>* ids = nullptr)
{
    std::map<uint32_t, uint32_t> out;
    std::function<void(T_TreeNd*, uint32_t)> walk = [&](T_TreeNd* n, uint32_t name) {
        for (T_TreeNd* c = tree_next_child(n, nullptr); c != nullptr; c = tree_next_child(n, c)) {
            uint32_t k = 0;
            sscanf(reinterpret_cast<const char*>(tree_data(c)), "n%u", &k);
            out[k] = name;
            if (ids)
                (*ids)[k] = tree_id(c);
            walk(c, k);
        }
    };
    walk(tree_root(t), 0);
    return out;
}

void send(int fd, uint32_t kind, uint32_t node = 0, uint32_t parent = 0)
{
    Msg m{kind, node, parent};
    if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m))
        _exit(3);
}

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

[[noreturn]] void child_run(int fd, uint32_t seed, uint32_t crash_at, uint32_t first_name)
{
    log_set_sink([](int32_t, const unsigned char*) {});
    host_file_crash_arm(crash_at, seed, kCrashDrop);
    std::mt19937 rng(seed);
    T_TrDb* t = open_tree();
    if (t == nullptr)
        _exit(2);
    std::map<uint32_t, uint32_t> ids;
    std::map<uint32_t, uint32_t> have = collect(t, &ids);
    uint32_t next = first_name;   // names are never used twice
    for (int op = 0; op < 100000; ++op) {
        uint32_t pick = rng() % 100;
        if (pick < 60 || have.empty()) {
            uint32_t parent = 0;
            if (!have.empty() && rng() % 3 != 0) {
                auto it = have.begin();
                std::advance(it, static_cast<long>(rng() % have.size()));
                parent = it->first;
            }
            uint32_t k = next++;
            send(fd, kAdd, k, parent);
            char name[kLen] = {};
            snprintf(name, sizeof name, "n%u", k);
            T_TreeNd* p = parent == 0 ? tree_root(t) : tree_select(t, ids[parent]);
            T_TreeNd* n = p != nullptr ? tree_new_child(p, name) : nullptr;
            if (n != nullptr) {
                have[k] = parent;
                ids[k] = tree_id(n);
            }
            send(fd, n != nullptr ? kAckOk : kAckFail);
        } else if (pick < 85) {
            // A node without children (deleting one detaches its children).
            auto it = have.begin();
            std::advance(it, static_cast<long>(rng() % have.size()));
            uint32_t k = it->first;
            bool leaf = true;
            for (auto& e : have)
                leaf = leaf && e.second != k;
            if (!leaf)
                continue;
            send(fd, kDelete, k);
            T_TreeNd* n = tree_select(t, ids[k]);
            if (n != nullptr) {
                tree_delete_nd(n);
                have.erase(k);
            }
            send(fd, n != nullptr ? kAckOk : kAckFail);
        } else {
            send(fd, kReopen);
            tree_trdb_delete(t);
            t = open_tree();
            if (t == nullptr)
                _exit(2);
            ids.clear();
            collect(t, &ids);
            send(fd, kAckOk);
        }
    }
    _exit(0);
}

void apply_op(std::map<uint32_t, uint32_t>* m, const Msg& op)
{
    if (op.kind == kAdd)
        (*m)[op.node] = op.parent;
    else if (op.kind == kDelete)
        m->erase(op.node);
}

// Twenty rounds of crashes on one fresh tree, their points drawn from seed.
void crash_rounds(uint32_t seed)
{
    HostFileTestRoot root;
    std::mt19937 rng(seed);
    std::map<uint32_t, uint32_t> model;
    std::map<uint32_t, uint32_t> maybe;   // additions in flight at a crash: node -> parent
    int total_ops = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        uint32_t child_seed = rng();
        uint32_t crash_at = 1 + rng() % 80;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            child_run(fds[1], child_seed, crash_at, 1 + static_cast<uint32_t>(round) * 100000);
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

        T_TrDb* t = open_tree();
        ASSERT_NE(t, nullptr) << "the open after a crash must succeed";
        std::map<uint32_t, uint32_t> got = collect(t);
        tree_trdb_delete(t);
        if (pending && inflight.kind == kAdd)
            maybe[inflight.node] = inflight.parent;
        std::string diff;   // "+node<parent" stored but never acknowledged, "-node" lost
        for (auto& g : got) {
            auto m = model.find(g.first);
            if (m != model.end() ? m->second != g.second
                                 : !maybe.count(g.first) || maybe.at(g.first) != g.second)
                diff += " +" + std::to_string(g.first) + "<" + std::to_string(g.second) +
                        (maybe.count(g.first) ? "(maybe<" + std::to_string(maybe.at(g.first)) + ")" : "");
        }
        for (auto& m : model)
            if (!got.count(m.first) && !(pending && inflight.kind == kDelete && inflight.node == m.first))
                diff += " -" + std::to_string(m.first);
        ASSERT_TRUE(diff.empty()) << "stored " << got.size() << " nodes, acknowledged " << model.size()
                                  << ":" << diff;
        model = got;
    }
    EXPECT_GE(total_ops, 100);
}

TEST(TreeDbCrash, PowerLossAtRandomPointsLosesNoAcknowledgedNode)
{
    // Seeds whose crash points once lost nodes: 6 tears an append so that
    // the file ends inside a record, then reopens and adds behind it. The
    // variable DK_CRASH_SEED runs just the seed it names instead.
    std::vector<uint32_t> seeds{6, 10};
    if (const char* env = getenv("DK_CRASH_SEED"))
        seeds = {static_cast<uint32_t>(atoi(env))};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        crash_rounds(seed);
        if (HasFatalFailure())
            return;
    }
}

// A page of temporary children under a stored parent (inserted first, in
// the middle and last, one with a child of its own, some deleted again)
// syncs nothing; a power loss then, whichever of their unsynced writes it
// keeps, reopens the stored tree as it was, without repair and without a
// temporary node. With a stored child added behind them (its commit makes
// their links durable too) the stored tree is that too.
TEST(TreeDbCrash, TemporaryChildrenSyncNothingAndAreGoneAfterAPowerLoss)
{
    struct Case {
        bool stored_after;
        uint32_t seed;
    };
    // Each seed keeps and drops another choice of the unsynced writes.
    std::vector<Case> cases;
    for (uint32_t seed = 1; seed <= 4; ++seed)
        for (bool stored_after : {false, true})
            cases.push_back({stored_after, seed});
    for (Case k : cases) {
        SCOPED_TRACE(testing::Message() << "stored child after: " << k.stored_after << " seed " << k.seed);
        HostFileTestRoot root;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            log_set_sink([](int32_t, const unsigned char*) {});
            T_TrDb* t = open_tree();
            if (t == nullptr)
                _exit(100);
            char name[kLen] = {};
            auto named = [&](uint32_t k) -> const char* {
                snprintf(name, sizeof name, "n%u", k);
                return name;
            };
            T_TreeNd* p = tree_new_child(tree_root(t), named(1));
            T_TreeNd* a = p != nullptr ? tree_new_child(p, named(2)) : nullptr;
            T_TreeNd* b = a != nullptr ? tree_new_child(p, named(3)) : nullptr;
            if (b == nullptr)
                _exit(101);
            host_file_fault_clear();
            host_file_crash_arm(0, k.seed, kCrashDrop);
            T_TreeNd* first = tree_insert_temp(p, nullptr, named(90));
            T_TreeNd* mid = tree_insert_temp(p, a, named(91));
            T_TreeNd* last = b;
            for (uint32_t i = 0; i < 40; ++i)
                last = tree_insert_temp(p, last, named(100 + i));
            T_TreeNd* top = tree_insert_temp(tree_root(t), nullptr, named(92));
            if (first == nullptr || mid == nullptr || last == nullptr || top == nullptr ||
                tree_new_child(mid, named(93)) == nullptr)
                _exit(102);
            tree_delete_nd(mid);
            tree_delete_nd(last);
            uint32_t syncs = host_file_fault_calls(kFopFsync);
            if (k.stored_after && tree_new_child(p, named(4)) == nullptr)
                _exit(103);
            host_file_crash_now();
            _exit(static_cast<int>(std::min(syncs, 99u)));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "syncs (100 and up: the child's setup failed)";

        int32_t count = 0;
        T_TrDb* t = tree_trbd_new("Dornak:", "crash", 7, by_name, nullptr, 16, 4, kLen, &count);
        ASSERT_NE(t, nullptr) << "the stored tree must open without repair";
        std::map<uint32_t, uint32_t> want{{1, 0}, {2, 1}, {3, 1}};
        if (k.stored_after)
            want[4] = 1;
        EXPECT_EQ(collect(t), want);
        T_TreeNd* p = tree_next_child(tree_root(t), nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(tree_child_count(tree_root(t)), 1);
        EXPECT_EQ(tree_child_count(p), k.stored_after ? 3 : 2);
        tree_trdb_delete(t);
    }
}

}  // namespace
