// File transfer between two real clients through our own presence server:
// Alice offers files, a folder tree with a resource fork and a web page with
// its "_files" folder by message; Bob clicks each, and what lands in his
// "files/alice" folder matches her originals byte for byte, sidecars
// included. Every wait is for a line of a child, with a failure bound.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/presence_drivers.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

bool write_file(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A file with its hidden sidecar: type, creator, creation date and a
// resource fork, as the file layer keeps them beside a file.
bool write_forked(const std::string& dir, const std::string& name, const Bytes& data, const Bytes& rsrc)
{
    Bytes side(32);
    memcpy(side.data(), "DKSC", 4);
    side[5] = 1;   // version
    side[7] = 1;   // the creation date is set
    put32(side, 8, 0x54455854);    // 'TEXT'
    put32(side, 12, 0x74746578);   // 'ttex'
    put32(side, 16, 1500000000);
    side.insert(side.end(), rsrc.begin(), rsrc.end());
    return write_file(dir + "/" + name, data) && write_file(dir + "/.dk~i." + name, side);
}

std::string shell(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "(popen)";
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    out += "exit " + std::to_string(pclose(p));
    return out;
}

// The folder a driver keeps a peer's received files in.
std::string received_dir(const Driver& d, const std::string& peer)
{
    std::string found = shell("find '" + d.home() + "' -type d -path '*/files/" + peer + "' 2>/dev/null");
    const size_t nl = found.find('\n');
    return nl == std::string::npos ? "" : found.substr(0, nl);
}

// The id of the next file message from user that reaches d.
uint32_t offer_id(Driver& d, const std::string& user)
{
    const std::string l = d.wait_for("call com_user_recv_cmh " + user + " {ID=");
    unsigned id = 0;
    const size_t at = l.find("{ID=");
    if (at == std::string::npos || sscanf(l.c_str() + at, "{ID=%u,", &id) != 1) return 0;
    return id;
}

struct Item {
    const char* path;    // under Alice's "outbox"
    const char* shown;   // the complete line's word: "file" or "folder"
};

// Alice's outbox: a 0-byte, an odd-length and a 1-MB file, a folder tree
// with a forked file, and a page with its "_files" folder.
void make_outbox(const std::string& home)
{
    const std::string o = home + "/outbox";
    ASSERT_EQ(mkdir(o.c_str(), 0700), 0);
    ASSERT_TRUE(write_file(o + "/empty.bin", {}));
    ASSERT_TRUE(write_file(o + "/odd.bin", pattern(12345, 1)));
    ASSERT_TRUE(write_file(o + "/mega.bin", pattern(1 << 20, 2)));
    for (const char* d : {"/tree", "/tree/sub", "/tree/sub/deeper", "/index_files"})
        ASSERT_EQ(mkdir((o + d).c_str(), 0700), 0);
    // The receiver keeps every file's type, creator and dates in a sidecar:
    // the sender's files have theirs, so that the trees compare whole.
    ASSERT_TRUE(write_forked(o + "/tree", "top.txt", pattern(100, 3), {}));
    ASSERT_TRUE(write_forked(o + "/tree/sub", "forked.txt", pattern(70001, 4), pattern(333, 5)));
    ASSERT_TRUE(write_forked(o + "/tree/sub/deeper", "last.bin", pattern(4097, 6), {}));
    ASSERT_TRUE(write_file(o + "/index.htm", Bytes{'<', 'p', '>', 'x'}));
    ASSERT_TRUE(write_forked(o + "/index_files", "pic.gif", pattern(2000, 7), {}));
}

TEST(FtDriver, OffersByMessageArriveWholeWhenClicked)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    make_outbox(a->home());
    const Item items[] = {
        {"odd.bin", "file"}, {"mega.bin", "file"}, {"tree", "folder"}, {"index.htm", "file"},
    };
    // An empty file has nothing to fetch: no offer goes out.
    EXPECT_EQ(a->run("offer bob outbox/empty.bin"), "0");
    std::vector<std::pair<uint32_t, std::string>> ids;   // "<type> <user> <name>" of each item's record
    for (const Item& it : items) {
        EXPECT_EQ(a->run(std::string("offer bob outbox/") + it.path), "1") << it.path << a->log();
        const uint32_t id = offer_id(*b, "alice");
        ids.emplace_back(id, std::string(it.shown[1] == 'i' ? "F" : "D") + " alice " + it.path);
        ASSERT_NE(id, 0u) << it.path << b->log();
        EXPECT_EQ(b->run("click alice " + std::to_string(id)), "1");
        const std::string done = "call av_UI_ChatOutput_AdjustFileMsg " + std::to_string(id) + " {ID=" +
                                 std::to_string(id) + "," + (it.shown[1] == 'i' ? "F" : "D") + "} Open " + it.shown;
        ASSERT_NE(b->wait_for_ever(done, 30000), "") << it.path << "\n" << b->log() << "\n" << a->log();
    }
    const std::string got = received_dir(*b, "alice");
    ASSERT_NE(got, "") << shell("find '" + b->home() + "'");
    for (const char* f : {"odd.bin", "mega.bin", "index.htm"})
        EXPECT_EQ(shell("cmp '" + a->home() + "/outbox/" + f + "' '" + got + "/" + f + "'"), "exit 0") << f;
    // The tree whole, hidden sidecars (type, creator, date, resource fork) with it.
    EXPECT_EQ(shell("diff -r '" + a->home() + "/outbox/tree' '" + got + "/tree'"), "exit 0");
    // A page offered by message goes alone: its folder travels only when pushed.
    EXPECT_EQ(shell("test -e '" + got + "/index_files'"), "exit 256");
    EXPECT_EQ(shell("sha256sum < '" + a->home() + "/outbox/mega.bin' | cut -c1-64"),
              shell("sha256sum < '" + got + "/mega.bin' | cut -c1-64"));
    // Bob's receive log read back as its 136-byte records: each item complete,
    // under Alice's name; Alice's sent state holds whole 512-byte records.
    const std::string records = shell(
        "python3 -c 'import struct,sys\n"
        "d=open(sys.argv[1],\"rb\").read()\n"
        "assert len(d)%136==0\n"
        "for i in range(0,len(d),136):\n"
        " r=struct.unpack(\">IBBBxI20s32s64sII\",d[i:i+136])\n"
        " print(r[0],chr(r[1]),chr(r[2]),r[5].split(b\"\\0\")[0].decode(),r[7].split(b\"\\0\")[0].decode())' '" +
        got + "/../.recv_state.2'");
    for (const auto& [id, line] : ids)
        EXPECT_NE(records.find(std::to_string(id) + " C " + line), std::string::npos) << records;
    EXPECT_EQ(records.substr(records.size() - 6), "exit 0") << records;
    EXPECT_EQ(shell("test $(( $(stat -c %s '" + a->home() + "/'*/*/*/files/bob/.sent_state.1) % 512 )) -eq 0"), "exit 0");
    EXPECT_EQ(a->run("quit"), "1");
    EXPECT_EQ(b->run("quit"), "1");
}

// The next item pushed by user that reaches d whole: the content window
// opens it ("<user>.<code>:<name>|<path>").
bool pushed_arrives(Driver& d, const std::string& user, const std::string& name)
{
    for (;;) {
        const std::string l = d.wait_for("call ui_browser_navigate_file " + user, 30000);
        if (l.empty()) return false;
        if (l.find(":" + name + "|") != std::string::npos) return true;
    }
}

// Alice pushes her outbox to Bob in a call; his first answer is "always",
// so the rest come unasked. With encryption on at both ends each hands the
// other its data key at the logon, and her segments go enciphered (52).
void push_outbox_in_a_call(bool encrypt)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    make_outbox(a->home());
    if (encrypt) {
        for (Driver* d : {a.get(), b.get()}) EXPECT_EQ(d->run("encrypt 1"), "1");
    }
    call_and_accept(*a, *b);
    const std::string cipher = encrypt ? "1" : "0";
    EXPECT_EQ(printed(*a, "ft-state", "event ftcipher bob "), std::vector<std::string>{cipher}) << a->log();
    EXPECT_EQ(printed(*b, "ft-state", "event ftcipher alice "), std::vector<std::string>{cipher}) << b->log();
    EXPECT_EQ(a->run("push outbox/odd.bin"), "1");
    EXPECT_NE(b->wait_for("call ui_browser_permit_dialog alice ", 30000), "") << b->log();
    EXPECT_EQ(b->run("permit alice 3"), "1");
    ASSERT_TRUE(pushed_arrives(*b, "alice", "odd.bin")) << b->log();
    for (const char* item : {"mega.bin", "tree", "index.htm"}) {
        EXPECT_EQ(a->run(std::string("push outbox/") + item), "1") << item;
        ASSERT_TRUE(pushed_arrives(*b, "alice", item)) << item << "\n" << b->log() << "\n" << a->log();
    }
    EXPECT_EQ(count_lines(*b, "call ui_browser_permit_dialog "), 1) << "asked once";
    // Still the same keys at the end: every segment went as it began.
    EXPECT_EQ(printed(*a, "ft-state", "event ftcipher bob "), std::vector<std::string>{cipher});
    const std::string got = received_dir(*b, "alice");
    ASSERT_NE(got, "");
    for (const char* f : {"odd.bin", "mega.bin", "index.htm"})
        EXPECT_EQ(shell("cmp '" + a->home() + "/outbox/" + f + "' '" + got + "/" + f + "'"), "exit 0") << f;
    for (const char* d : {"tree", "index_files"})
        EXPECT_EQ(shell("diff -r '" + a->home() + "/outbox/" + d + "' '" + got + "/" + d + "'"), "exit 0") << d;
    // The benchmark's round trip of a segment-long request: Bob answers the
    // statement he does not know, each of the five in turn.
    unsigned length = 0, low = 0, median = 0;
    const std::string rtt = a->run("seg-rtt bob 5");
    ASSERT_EQ(sscanf(rtt.c_str(), "%u %u %u", &length, &low, &median), 3) << rtt << "\n" << a->log();
    EXPECT_GT(length, 2000u) << rtt;
    EXPECT_LE(length, 32768u) << rtt;
    EXPECT_LE(low, median) << rtt;
    EXPECT_EQ(a->run("seg-rtt nobody 5"), "0");
    EXPECT_EQ(a->run("hangup bob"), "1");
}

TEST(FtDriver, PushesInACallArriveWholeAfterOnePermission) { push_outbox_in_a_call(false); }

TEST(FtDriver, PushesWithEncryptionOnAtBothEndsGoEncipheredAndArriveWhole) { push_outbox_in_a_call(true); }

std::string hex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t x : b) {
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}

// One statement of the peer protocol: type, flag 0, the body's length
// padded to 4, the body.
Bytes statement(uint8_t type, Bytes body)
{
    while (body.size() % 4) body.push_back(0);
    Bytes out;
    out.reserve(4 + body.size());
    for (uint8_t b : {type, uint8_t{0}, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())})
        out.push_back(b);
    for (uint8_t b : body) out.push_back(b);
    return out;
}

Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes out;
    for (uint32_t w : ws)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
    return out;
}

Bytes text0(const std::string& t)
{
    Bytes out(t.begin(), t.end());
    out.push_back(0);
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint32_t kCreated = 1500000000, kModified = 1600000000;

// A scripted sender's offer of a top item (25) and its first segment (21
// with the file header, then the data as 23).
std::string raw_offer(uint32_t id, const std::string& name, const std::string& source, uint32_t total)
{
    return hex(statement(25, words({id, total, 0, kCreated, kModified}) + text0(source) + text0(name) + words({0})));
}

std::string raw_file_new(uint32_t id, const std::string& name, const Bytes& data)
{
    Bytes head = words({id, static_cast<uint32_t>(data.size()), kCreated, kModified, 0x44415441, 0x54455854}) +
                 text0(name);
    while (head.size() % 4) head.push_back(0);
    return hex(statement(21, head + words({0})) + statement(23, data));
}

// Every file under dir (links not followed) with its digest.
std::map<std::string, std::string> digests(const std::string& dir)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(shell("cd '" + dir + "' && find . -type f ! -name driver.log -print0 | "
                                   "xargs -0 -r sha256sum"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 67 || line.compare(0, 5, "exit ") == 0) continue;
        out[line.substr(66)] = line.substr(0, 64);
    }
    return out;
}

// Bob's end scripted: his offers name things Alice's file layer must keep
// inside "files/bob" or refuse. A walk of her data folder then finds every
// new or changed file inside that folder and her state files there as they
// were; nothing is written outside it.
TEST(FtDriver, HostileNamesFromAScriptedPeerStayInsideItsFolder)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    make_outbox(a->home());
    call_and_accept(*a, *b);
    // Alice's state files for Bob: a pushed file ("send_log.txt"), then an
    // offer by message (".sent_state.1"), which Bob fetches in the call.
    EXPECT_EQ(a->run("push outbox/index_files/pic.gif"), "1");
    EXPECT_NE(b->wait_for("call ui_browser_permit_dialog alice ", 30000), "") << b->log();
    EXPECT_EQ(b->run("permit alice 3"), "1");
    ASSERT_NE(a->wait_for("call ui_browser_set_status_bar Send to bob complete", 30000), "") << a->log();
    EXPECT_EQ(a->run("offer bob outbox/odd.bin"), "1");
    ASSERT_NE(a->wait_for("call av_UI_ChatSetFTStatus Send to bob complete", 30000), "") << a->log();
    // Bob's first offer asks Alice once; "always" lets the rest in unasked.
    EXPECT_EQ(b->run("raw alice " + raw_offer(900, "first.txt", "bob", 5)), "1 40 0");
    EXPECT_NE(a->wait_for("call ui_browser_permit_dialog bob ", 30000), "") << a->log();
    EXPECT_EQ(a->run("permit bob 3"), "1");
    EXPECT_EQ(b->run("raw alice " + raw_file_new(900, "first.txt", {'f', 'i', 'r', 's', 't'})), "1 24 5");
    ASSERT_TRUE(pushed_arrives(*a, "bob", "first.txt")) << a->log();
    const std::string files = shell("find '" + a->home() + "' -type d -path '*/files/bob' | head -1");
    const std::string bob_dir = files.substr(0, files.find('\n'));
    ASSERT_NE(bob_dir, "") << files;
    const std::string folder = bob_dir.substr(a->home().size() + 1) + "/";   // relative, as the walk gives it
    const auto before = digests(a->home());
    for (const char* state : {"send_log.txt", ".sent_state.1"})
        ASSERT_EQ(before.count("./" + folder + state), 1u) << state;

    // Each raw waits for Alice's answer ("1 <type> <value>"): 27 refuses an
    // offer, 38 asks for its data; 24 takes data, 39 refuses it.
    const struct {
        std::string name, source;
        std::string header;   // the file header's name, when not the offer's
        const char* offer_answer = nullptr;   // when one is certain
        const char* data_answer = nullptr;
    } cases[] = {
        {"..\\..\\x", "bob", ""},
        {"\\etc\\passwd", "bob", ""},
        {"a\\\\b", "bob", ""},
        {std::string(300, 'n'), "bob", ""},
        {"c\x01\x1f\x7f.txt", "bob", ""},
        {"send_log.txt", "bob", "", "1 27 0", "1 39 0"},
        {".sent_state.1", "bob", ""},   // its initial '.' renamed: no state file's name
        {"tmp", "bob", ""},
        {"1003", "bob", ""},   // another item's id, so its temporary name
        {"y.txt", "x:y", ""},
        {"z.txt", "..", ""},
        {"ok1.txt", "bob", "send_log.txt", "1 38 0", "1 39 0"},
        {"ok2.txt", "bob", ".sent_state.1"},
        {"ok3.txt", "bob", "..\\..\\w"},
    };
    uint32_t id = 1000;
    for (const auto& c : cases) {
        id++;
        const std::string header = c.header.empty() ? c.name : c.header;
        const std::string offered = b->run("raw alice " + raw_offer(id, c.name, c.source, 5));
        const std::string taken = b->run("raw alice " + raw_file_new(id, header, {'h', 'e', 'l', 'l', 'o'}));
        EXPECT_EQ(offered.substr(0, 2), "1 ") << id;
        EXPECT_NE(offered, "1 -") << id;
        EXPECT_NE(taken, "1 -") << id;
        if (c.offer_answer) {
            EXPECT_EQ(offered, c.offer_answer) << id;
        }
        if (c.data_answer) {
            EXPECT_EQ(taken, c.data_answer) << id;
        }
    }
    EXPECT_EQ(b->run("raw alice " + raw_offer(2000, "last.txt", "bob", 4)), "1 38 0");
    EXPECT_EQ(b->run("raw alice " + raw_file_new(2000, "last.txt", {'l', 'a', 's', 't'})), "1 24 4");
    ASSERT_TRUE(pushed_arrives(*a, "bob", "last.txt")) << a->log();
    const auto after = digests(a->home());
    for (const auto& [path, digest] : after) {
        const auto was = before.find(path);
        if (was != before.end() && was->second == digest) continue;
        EXPECT_EQ(path.rfind("./" + folder, 0), 0u) << "written outside Bob's folder: " << path;
    }
    for (const char* state : {"send_log.txt", ".sent_state.1"})
        EXPECT_EQ(after.at("./" + folder + state), before.at("./" + folder + state)) << state;
    EXPECT_EQ(a->run("hangup bob"), "1");
}

// Bob is killed while a 4-MB file comes in. Restarted on the same data
// folder, the item waits on his connect queue; the next pass connects again
// and the transfer goes on from the partial file its ".finfo" describes.
TEST(FtDriver, AReceiverKilledMidTransferResumesWhereItStopped)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    char tmpl[] = "/tmp/dornak-bob-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string bob_home = tmpl;
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw");
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw", {}, bob_home);
    locate(*a, "bob");
    locate(*b, "alice");
    ASSERT_EQ(mkdir((a->home() + "/outbox").c_str(), 0700), 0);
    const uint32_t total = 4u << 20;
    ASSERT_TRUE(write_file(a->home() + "/outbox/big.bin", pattern(total, 8)));
    EXPECT_EQ(a->run("offer bob outbox/big.bin"), "1");
    const uint32_t id = offer_id(*b, "alice");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(b->run("click alice " + std::to_string(id)), "1");
    // Some of it is in: the progress line shows a share below the whole.
    for (;;) {
        const std::string l = b->wait_for("call av_UI_ChatSetFTStatus Receiving from alice: big.bin", 30000);
        ASSERT_NE(l, "") << b->log() << "\n--- alice ---\n" << a->log();
        int percent = 0;
        const size_t at = l.find("KB ");
        if (at != std::string::npos && sscanf(l.c_str() + at + 3, "%d%%", &percent) == 1 && percent >= 5) {
            ASSERT_LT(percent, 90) << "too late to stop it";
            break;
        }
    }
    kill(b->pid(), SIGKILL);
    b.reset();
    b = w.logged_on(5, "bob", "bpw", {}, bob_home);
    const std::string done = "call av_UI_ChatOutput_AdjustFileMsg " + std::to_string(id) + " {ID=" + std::to_string(id) +
                             ",F} Open file";
    // A clean resume takes about a second here, a few under the sanitizers.
    ASSERT_NE(b->wait_for_ever(done, 20000), "") << b->log() << "\n--- alice ---\n" << a->log();
    const std::string log = b->log();
    const size_t at = log.find("com_user_ft_recv_resume path ");
    ASSERT_NE(at, std::string::npos) << log;
    unsigned held = 0, whole = 0;
    const size_t len = log.find(" length = ", at);
    ASSERT_NE(len, std::string::npos);
    ASSERT_EQ(sscanf(log.c_str() + len, " length = %u tlength %u", &held, &whole), 2);
    EXPECT_GT(held, 0u) << "resumed, not started over";
    EXPECT_LT(held, total);
    EXPECT_EQ(whole, total);
    const std::string got = received_dir(*b, "alice");
    EXPECT_EQ(shell("cmp '" + a->home() + "/outbox/big.bin' '" + got + "/big.bin'"), "exit 0");
    EXPECT_EQ(b->run("quit"), "1");
    b.reset();
    shell("rm -rf '" + bob_home + "'");
}

// A file offered by message over a link that loses one datagram in ten at
// both ends (the drivers' impairment filter on what their sockets receive)
// arrives whole. DK_FT_LOSS_SEED seeds the losses, so that many runs side by
// side each see their own, and DK_FT_LOSS_MB sets the file's size (1 MB
// unless set: a larger one only takes longer).
TEST(FtDriver, AFileCrossesALossyLinkWhole)
{
    const char* seed = getenv("DK_FT_LOSS_SEED");
    setenv("DK_DRIVER_IMPAIR", (std::string(seed ? seed : "7") + " 100 0 0 0").c_str(), 1);
    Deployment w;
    std::unique_ptr<Driver> a, b;
    const bool on = both_on(w, &a, &b);
    unsetenv("DK_DRIVER_IMPAIR");
    ASSERT_TRUE(on);
    ASSERT_EQ(mkdir((a->home() + "/outbox").c_str(), 0700), 0);
    const char* mb = getenv("DK_FT_LOSS_MB");
    ASSERT_TRUE(write_file(a->home() + "/outbox/big.bin", pattern(static_cast<size_t>(mb ? atoi(mb) : 1) << 20, 9)));
    EXPECT_EQ(a->run("offer bob outbox/big.bin"), "1");
    const uint32_t id = offer_id(*b, "alice");
    ASSERT_NE(id, 0u) << b->log();
    EXPECT_EQ(b->run("click alice " + std::to_string(id)), "1");
    const std::string done = "call av_UI_ChatOutput_AdjustFileMsg " + std::to_string(id) + " {ID=" + std::to_string(id) +
                             ",F} Open file";
    // Every lost segment and reply costs a retry wait: well under the
    // drivers' two minutes, even for 4 MB on a busy machine.
    ASSERT_NE(b->wait_for_ever(done, 110000), "") << b->log() << "\n--- alice ---\n" << a->log();
    EXPECT_EQ(shell("cmp '" + a->home() + "/outbox/big.bin' '" + received_dir(*b, "alice") + "/big.bin'"), "exit 0");
    // The goodbyes cross the same lossy link: their end is not waited for.
    a->run("quit");
    b->run("quit");
}

}  // namespace
