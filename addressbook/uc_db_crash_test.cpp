// Crash safety of the contacts, blocked and icon files together: a child
// inserts contacts, updates them, blocks machine ids, writes icons and
// reopens all three until a simulated power loss at a seeded write or sync
// (host/file_fault.h crash mode). After each crash the three files open;
// when unsynced writes are dropped every acknowledged change is there and
// the one in flight is whole or absent; when they are garbled every record
// but the one in flight is intact.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <set>

#include "addressbook/uc_db.h"
#include "addressbook/uicon_db.h"
#include "db/record_db.h"
#include "host/file_fault.h"
#include "platform/log.h"
#include "tests/support/addressbook/ab_fixture.h"

namespace {

// An operation is sent before the child touches the files and its ack after the calls return, so
// the last operation without an ack is the one the crash interrupted. The parent takes every kind
// other than the two acks as an operation.
enum Kind : uint32_t { kInsert = 1, kUpdate, kBlock, kIcon, kReopen, kAckOk = 9, kAckFail };

struct Msg {
    uint32_t kind, key, value;
};

void send(int fd, uint32_t kind, uint32_t key = 0, uint32_t value = 0)
{
    Msg m{kind, key, value};
    if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(3);
}

// A pipe read may deliver part of a message, so the bytes are gathered until a whole one is there.
// False at end of file, which comes only when every write end is closed; the parent must therefore
// close its own copy after the fork.
bool receive(int fd, Msg* m)
{
    size_t got = 0;
    while (got < sizeof *m) {
        ssize_t n = read(fd, reinterpret_cast<char*>(m) + got, sizeof *m - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

T_UName name_of(uint32_t key) { return ab_member(("k" + std::to_string(key)).c_str()); }

// An unlent record carrying just the ids that blocking and icons use. The key is both the account
// id and the second word of the machine id, so each key gives its own blocked record.
T_Uc ids_of(uint32_t key)
{
    T_Uc uc{};
    uc.did.domain_id = 1;
    uc.uid.account_id = key;
    be_put32(uc.uid.id, 0x4D494400);
    be_put32(uc.uid.id + 4, key);
    return uc;
}

// What the files should hold.
struct Model {
    std::map<uint32_t, uint32_t> contacts;   // key -> connected seconds
    std::set<uint32_t> blocked;
    std::map<uint32_t, uint8_t> icons;       // key -> byte of every pixel

    // A new contact starts with 0 connected seconds, as the insertion stores a zeroed record.
    // Reopening changes nothing here.
    void apply(const Msg& op)
    {
        if (op.kind == kInsert) contacts[op.key] = 0;
        if (op.kind == kUpdate) contacts[op.key] = op.value;
        if (op.kind == kBlock) blocked.insert(op.key);
        if (op.kind == kIcon) icons[op.key] = static_cast<uint8_t>(op.value);
    }
};

// uc_db_new succeeds even without its blocked database, so a failure there shows up later, as
// block lookups that find nothing.
bool open_all()
{
    return uc_db_new(kAbUserFolder, kAbImages, kAbOwnAccount) && uicon_db_new(kAbUserFolder);
}

void close_all()
{
    uc_db_delete();
    uicon_db_delete();
}

[[noreturn]] void child_run(int fd, uint32_t seed, uint32_t crash_at, HostCrashMode mode, uint32_t first_key)
{
    log_set_sink([](int32_t, const unsigned char*) {});
    // Armed before the files are opened, so that the writes and syncs of opening count towards the
    // crash point too.
    host_file_crash_arm(crash_at, seed, mode);
    std::mt19937 rng(seed);
    if (!open_all()) _exit(2);
    uint32_t next_key = first_key;
    std::vector<uint32_t> keys;
    // Keys of earlier rounds are taken up again even if their insertion was lost. An update of
    // such a key finds no contact and is answered with kAckFail, which leaves the parent's model
    // alone.
    for (uint32_t k = 1; k < first_key; k++) keys.push_back(k);
    for (int op = 0; op < 100000; ++op) {
        uint32_t pick = rng() % 100;
        // Out of 100 picks about 30 insert, 30 update, 15 block, 18 write an icon and 7 reopen.
        // With no key yet, only an insertion is possible.
        if (pick < 30 || keys.empty()) {
            uint32_t key = next_key++;
            send(fd, kInsert, key);
            T_UName u = name_of(key);
            T_Uc* uc = uc_db_name_get("example.org", &u);
            if (uc != nullptr) keys.push_back(key);
            uc_db_return_uc(uc);
            send(fd, uc != nullptr ? kAckOk : kAckFail);
            continue;
        }
        uint32_t key = keys[rng() % keys.size()];
        uint32_t value = rng();
        if (pick < 60) {
            send(fd, kUpdate, key, value);
            T_UName u = name_of(key);
            T_Uc* uc = uc_db_name_select("example.org", &u);
            bool ok = false;
            if (uc != nullptr) {
                uc->connected_time = value;
                uc_db_update_uc(uc);
                ok = true;   // a failed write ends the child in the crash
                uc_db_return_uc(uc);
            }
            send(fd, ok ? kAckOk : kAckFail);
        } else if (pick < 75) {
            send(fd, kBlock, key);
            T_Uc uc = ids_of(key);
            send(fd, uc_db_mid_is_blocked(true, &uc) ? kAckOk : kAckFail);
        } else if (pick < 93) {
            send(fd, kIcon, key, value & 0xFF);
            T_Uc uc = ids_of(key);
            T_Uicon* icon = uicon_get_uc(&uc);
            if (icon != nullptr) {
                // 30 x 40 pixels at two bytes each make 2400 bytes. All get one value, so a
                // picture mixed from two writes shows as unequal bytes.
                memset(uicon_get_bits_30x40(icon), static_cast<int>(value & 0xFF), 2400);
                uicon_set_30x40(icon);
                uicon_return_bits(icon, true);
            }
            send(fd, icon != nullptr ? kAckOk : kAckFail);
        } else {
            // Sent with key 0, which no record uses as keys start at 1: a crash during reopening
            // excuses no loss at all.
            send(fd, kReopen);
            close_all();
            if (!open_all()) _exit(2);
            send(fd, kAckOk);
        }
    }
    _exit(0);
}

// Live slots of a record file just rewritten by its open.
uint32_t live_slots(const std::string& file, uint32_t record_size)
{
    std::string d = ab_read_file(file);
    uint32_t n = 0;
    // Each slot is a 4-byte word and the record, so blocked records of 20 bytes lie 24 apart. A
    // nonzero word marks a live slot; a cut-off slot at the end is not counted.
    for (size_t at = kDbHeaderSize; at + 4 + record_size <= d.size(); at += 4 + record_size)
        if (be_get32(reinterpret_cast<const uint8_t*>(d.data()) + at) != 0) n++;
    return n;
}

class ContactsCrash : public AbWorld, public ::testing::WithParamInterface<HostCrashMode> {};

TEST_P(ContactsCrash, PowerLossKeepsEveryAcknowledgedChange)
{
    const bool garble = GetParam() == kCrashGarble;
    // The parent must not hold the files open while the child changes them, and the fork would
    // hand the child the open databases.
    close_all();
    std::mt19937 rng(garble ? 77031 : 20261215);
    Model model;
    // The key counter, the model and the files carry over from round to round, so later crashes
    // hit files that have already been recovered.
    uint32_t next_key = 1;
    int total_ops = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        uint32_t child_seed = rng();
        uint32_t crash_at = 1 + rng() % 150;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            child_run(fds[1], child_seed, crash_at, GetParam(), next_key);
        }
        ::close(fds[1]);
        Msg m{}, inflight{};
        bool pending = false;
        while (receive(fds[0], &m)) {
            if (m.kind == kAckOk || m.kind == kAckFail) {
                if (m.kind == kAckOk && pending) model.apply(inflight);
                // The key is used up even if the insertion failed. After key 5 the next child
                // starts at 6 and takes 1 to 5 as existing keys.
                if (pending && inflight.kind == kInsert) next_key = inflight.key + 1;
                pending = false;
                ++total_ops;
                continue;
            }
            inflight = m;
            pending = true;
        }
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kHostCrashExit) << "child status " << status;
        if (pending && inflight.kind == kInsert) next_key = inflight.key + 1;

        ASSERT_TRUE(open_all()) << "the files must open after a crash";
        // model is the state without the interrupted operation, done the state with it; the files
        // may show either.
        Model done = model;
        if (pending) done.apply(inflight);
        auto in_flight = [&](uint32_t kind, uint32_t key) {
            return pending && inflight.key == key && (inflight.kind == kind || (kind == kUpdate && inflight.kind == kInsert));
        };
        // Contacts: each acknowledged one with its value; the one in flight
        // as before or after it.
        for (auto [key, value] : std::map<uint32_t, uint32_t>(model.contacts)) {
            T_UName u = name_of(key);
            T_Uc* uc = uc_db_name_select("example.org", &u);
            if (in_flight(kUpdate, key)) {
                if (uc != nullptr) {
                    // With 7 acknowledged and an update to 9 interrupted, 7 and 9 both pass.
                    // Whatever the file holds becomes the expected value for the next round.
                    EXPECT_TRUE(uc->connected_time == value || uc->connected_time == done.contacts[key] || garble)
                        << key;
                    model.contacts[key] = uc->connected_time;
                } else {
                    EXPECT_TRUE(garble) << "contact " << key << " lost";   // its garbled name is refused
                    model.contacts.erase(key);
                }
            } else {
                ASSERT_NE(uc, nullptr) << "contact " << key << " lost";
                EXPECT_EQ(uc->connected_time, value) << key;
            }
            uc_db_return_uc(uc);
        }
        // The new contact may be there or not. It is looked up with select, since uc_db_name_get
        // would insert it.
        if (pending && inflight.kind == kInsert) {
            T_UName u = name_of(inflight.key);
            T_Uc* uc = uc_db_name_select("example.org", &u);
            if (uc != nullptr) model.contacts[inflight.key] = uc->connected_time;
            uc_db_return_uc(uc);
        }
        // Blocked ids.
        for (uint32_t key : std::set<uint32_t>(model.blocked)) {
            T_Uc uc = ids_of(key);
            // With false nothing is inserted, but a match still rewrites the record with the
            // current time.
            if (uc_db_mid_is_blocked(false, &uc)) continue;
            // An id blocked earlier can be blocked again, which rewrites its record; only such a
            // rewrite, interrupted and garbled, may lose it.
            EXPECT_TRUE(garble && pending && inflight.kind == kBlock && inflight.key == key) << "block " << key << " lost";
            model.blocked.erase(key);
        }
        if (pending && inflight.kind == kBlock && !model.blocked.count(inflight.key)) {
            T_Uc uc = ids_of(inflight.key);
            if (uc_db_mid_is_blocked(false, &uc)) model.blocked.insert(inflight.key);
        }
        // Icons: every pixel the last acknowledged byte.
        std::map<uint32_t, uint8_t> icons = model.icons;
        // emplace keeps an existing entry, so the 0 is added only for a first icon, to have the
        // loop visit it.
        if (pending && inflight.kind == kIcon) icons.emplace(inflight.key, 0);
        for (auto [key, byte] : icons) {
            T_Uicon* icon = uicon_db_select(1, key, 0);
            bool flying = pending && inflight.kind == kIcon && inflight.key == key;
            if (icon == nullptr) {
                // A dropped write may lose only an icon that was never acknowledged; the older
                // picture must survive.
                EXPECT_TRUE(flying && (garble || !model.icons.count(key))) << "icon " << key << " lost";
                model.icons.erase(key);
                continue;
            }
            uint8_t* bits = icon + kUiconOffLarge;
            bool whole = std::all_of(bits, bits + 2400, [&](uint8_t b) { return b == bits[0]; });
            if (flying) {
                if (!garble) {
                    EXPECT_TRUE(whole);
                    EXPECT_TRUE(bits[0] == byte || bits[0] == static_cast<uint8_t>(inflight.value) || bits[0] == 0);
                }
                model.icons[key] = bits[0];
            } else {
                EXPECT_TRUE(whole) << "icon " << key;
                EXPECT_EQ(bits[0], byte) << "icon " << key;
            }
            uicon_db_return(icon);
        }
        // Nothing beyond: after a drop no record the child never made.
        close_all();
        if (!garble) {
            // The lookups above found every expected record, so equal counts rule out strays. The
            // model already includes an interrupted change that reached the file.
            EXPECT_EQ(live_slots(path("addresses.dat"), kUcStored), model.contacts.size());
            EXPECT_EQ(live_slots(path("blocked.dat"), kUcBlockedSize), model.blocked.size());
            EXPECT_EQ(live_slots(path("icons.dat"), kUiconSize), model.icons.size());
        }
    }
    // Guards against crash points so early that hardly any operation is tested; failed ones and
    // reopenings count too.
    EXPECT_GE(total_ops, 100);
    open_all();   // for the fixture's teardown
}

// A further mode would need its own name here, and the test would hold it to the rules for dropped
// writes.
INSTANTIATE_TEST_SUITE_P(Modes, ContactsCrash, ::testing::Values(kCrashDrop, kCrashGarble),
                         [](const auto& info) { return info.param == kCrashDrop ? "Drop" : "Garble"; });

}  // namespace
