// Audio/video messages, chat lines and a logon document's call between two
// client drivers on our own presence server (tests/e2e/presence_drivers.h).
// Alice records a message for Bob; it is offered through the presence
// service as a file message, Bob is asked (his setting is "ask"), and the
// file travels over a file connection the two open through the server;
// both ends' indexes, the bytes on both disks, Bob's player and his delete
// are checked, and the same without the send confirmation. A logon
// document's call request rings Bob once Alice is logged on, and typed
// lines go where they belong: "*open" to a contact not connected stays
// here, to a connected one opens its chat window, and a line for the
// message target goes as a presence message. Every wait is for a line of
// a child, with a failure bound.
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/presence_drivers.h"

namespace {

// The fake recorder writes 4,000 bytes for each second.
constexpr size_t kBytesPerSecond = 4000;

// One record of a driver's "avm-index": "<transfer id> <kind> <status>
// <name> <archive id>".
struct AvmRec {
    std::string id, kind;
    int status = -1;
    std::string name, archive;
};

struct AvmIndex {
    std::vector<AvmRec> recs;
    std::string summary;   // "<count> <current> <unplayed> <play button>"
};

AvmIndex avm_index(Driver& d, const std::string& user)
{
    const size_t from = d.lines().size();
    AvmIndex out;
    out.summary = d.run("avm-index " + user);
    for (size_t i = from; i < d.lines().size(); i++) {
        std::istringstream s(d.lines()[i]);
        std::string event, avm;
        int index = -1;
        AvmRec r;
        if (s >> event >> avm >> index >> r.id >> r.kind >> r.status >> r.name >> r.archive && avm == "avm")
            out.recs.push_back(r);
    }
    return out;
}

// SHA-256 of a file as hex, "" when it cannot be read.
std::string sha256_of(const std::string& posix)
{
    std::ifstream f(posix, std::ios::binary);
    if (!f) return "";
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    std::string hex;
    char two[3];
    for (unsigned char c : md) {
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return hex;
}

size_t size_of(const std::string& posix)
{
    std::ifstream f(posix, std::ios::binary | std::ios::ate);
    return f ? static_cast<size_t>(f.tellg()) : 0;
}

// Records an audio message of seconds for user; its file name.
std::string record(Driver& d, const std::string& user, int seconds)
{
    const std::string r = d.run("record " + user + " A " + std::to_string(seconds));
    EXPECT_EQ(r.substr(0, 2), "1 ") << d.log();
    return r.size() > 2 ? r.substr(2) : "";
}

// The transfer id of a record, as the offer text carries it.
std::string offer_prefix(const AvmRec& r) { return "{ID=" + r.id + ",A}"; }

// Archived lines of Bob's that carry the offer with this id.
int archived(Driver& d, const std::string& user, const std::string& id)
{
    const size_t from = d.lines().size();
    EXPECT_EQ(d.run("archive " + user), "1");
    int n = 0;
    for (size_t i = from; i < d.lines().size(); i++)
        n += d.lines()[i].rfind("call av_UI_ChatWindow_AppendMessage ", 0) == 0 &&
             d.lines()[i].find("{ID=" + id + ",") != std::string::npos;
    return n;
}

TEST(AvmDriver, AConfirmedMessageIsAskedForReceivedPlayedAndDeleted)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));

    // Alice's line to Bob's tab asks him to open his chat window, but he
    // is not connected: it stays here and nothing goes out.
    EXPECT_EQ(a->run("target bob"), "bob");
    EXPECT_EQ(a->run("say *OPEN"), "1 alice|bob is not connected");

    const std::string name = record(*a, "bob", 3);
    EXPECT_EQ(a->wait_for_ever("event avm-dialog send bob "),
              "event avm-dialog send bob Audio message recorded|Duration 3 seconds");
    AvmIndex ai = avm_index(*a, "bob");
    ASSERT_EQ(ai.recs.size(), 1u);
    EXPECT_EQ(ai.recs[0].status, 9) << "awaiting the confirmation";
    EXPECT_EQ(ai.recs[0].name, name);
    EXPECT_EQ(ai.recs[0].archive, "0");
    const std::string sent = a->run("avm-file bob sent " + name);
    EXPECT_EQ(size_of(sent), 3 * kBytesPerSecond);

    // Send: the offer goes as a file message; the record waits for the end
    // of its transfer with the archive id of its chat line.
    EXPECT_EQ(a->run("avm-send"), "1");
    ai = avm_index(*a, "bob");
    ASSERT_EQ(ai.recs.size(), 1u);
    EXPECT_EQ(ai.recs[0].status, 1) << "offered";
    EXPECT_NE(ai.recs[0].archive, "0");
    const std::string offer = offer_prefix(ai.recs[0]) + " Get audio msg: " + name + " (12 KB)";

    // Bob is asked; Okay with the radio buttons untouched accepts.
    EXPECT_NE(b->wait_for("call com_user_recv_cmh alice " + offer), "") << b->log();
    EXPECT_EQ(b->wait_for("event avm-dialog recv "),
              "event avm-dialog recv alice alice wishes to send you an audio/video message accept 1");
    EXPECT_EQ(b->run("avm-accept"), "1");
    EXPECT_NE(b->wait_for("call CC_com_remote_open alice alice 4 "), "") << b->log();   // shown when complete
    AvmIndex bi = avm_index(*b, "alice");
    ASSERT_EQ(bi.recs.size(), 1u);
    EXPECT_EQ(bi.recs[0].id, ai.recs[0].id);
    EXPECT_EQ(bi.recs[0].status, 2) << "complete, unplayed";
    EXPECT_NE(bi.recs[0].archive, "0") << "the archived offer's id";
    EXPECT_EQ(bi.summary, "1 0 1 1") << "current, the contact unplayed, ready to play";
    const std::string received = b->run("avm-file alice recv " + name);
    ASSERT_NE(received, "-");
    EXPECT_NE(received.find("/recv/"), std::string::npos) << received;
    EXPECT_EQ(sha256_of(received), sha256_of(sent));
    EXPECT_NE(sha256_of(sent), "");
    EXPECT_EQ(archived(*b, "alice", bi.recs[0].id), 1) << "the offer is archived once";

    // Alice's transfer ends: status 3.
    EXPECT_NE(a->wait_for("call AVF_com_play_status_change status 3 "), "") << a->log();
    EXPECT_EQ(avm_index(*a, "bob").recs[0].status, 3);

    // Play hands Bob's received file to the player and marks it played.
    const std::string played = b->run("avm-play alice");
    EXPECT_EQ(played.substr(0, 2), "1 ");
    EXPECT_NE(played.find(":avmsg:alice:recv:" + name), std::string::npos) << played;
    EXPECT_EQ(b->wait_for_ever("call AVF_com_play_path " + name + " preview 0"),
              "call AVF_com_play_path " + name + " preview 0 status 6 direction 0");
    bi = avm_index(*b, "alice");
    EXPECT_EQ(bi.recs[0].status, 6);
    EXPECT_EQ(bi.summary, "1 0 0 2") << "played, none unplayed, playing";

    // Delete removes the file, the record and the archived chat line.
    EXPECT_EQ(b->run("avm-delete alice").substr(0, 2), "1 ");
    EXPECT_EQ(b->run("avm-file alice recv " + name), "-");
    bi = avm_index(*b, "alice");
    ASSERT_EQ(bi.recs.size(), 1u);
    EXPECT_EQ(bi.recs[0].id, "0") << "dead";
    EXPECT_EQ(archived(*b, "alice", ai.recs[0].id), 0);

    EXPECT_EQ(count_lines(*b, "call av_UI_ChatWindow_Open"), 0) << "the *OPEN went nowhere";
    quit(a);
    quit(b);
}

TEST(AvmDriver, WithoutConfirmationARecordingIsOfferedAtOnceAndKeepsNineUntilItsTransferEnds)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    EXPECT_EQ(a->run("avms 1"), "1");
    const std::string name = record(*a, "bob", 2);
    AvmIndex ai = avm_index(*a, "bob");
    ASSERT_EQ(ai.recs.size(), 1u);
    EXPECT_EQ(ai.recs[0].status, 9) << "offered, still awaiting";
    EXPECT_EQ(count_lines(*a, "event avm-dialog send"), 0) << "no confirmation";

    EXPECT_EQ(b->wait_for("event avm-dialog recv "),
              "event avm-dialog recv alice alice wishes to send you an audio/video message accept 1");
    EXPECT_EQ(b->run("avm-accept"), "1");
    EXPECT_NE(a->wait_for("call AVF_com_play_status_change status 11 "), "") << a->log();
    EXPECT_EQ(avm_index(*a, "bob").recs[0].status, 11);
    EXPECT_NE(b->wait_for_ever("call CC_com_remote_open alice alice 4 "), "") << b->log();
    EXPECT_EQ(sha256_of(b->run("avm-file alice recv " + name)), sha256_of(a->run("avm-file bob sent " + name)));
    quit(a);
    quit(b);
}

TEST(AvmDriver, ALogonDocumentsCallRingsAfterLogonAndChatLinesGoWhereTheyBelong)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> b = w.logged_on(5, "bob", "bpw");
    // The document's requests wait for the logon, which runs them once.
    std::unique_ptr<Driver> a =
        w.logged_on(4, "alice", "apw", {"cfg call bob.1234 1", "cfg insert carol.5"});
    EXPECT_NE(a->wait_for_ever("call com_open_user bob 1 1"), "") << a->log();
    EXPECT_EQ(a->run("cfg state"), "0 - 0");
    const std::string people = a->run("book people");
    EXPECT_NE(people.find("carol.5"), std::string::npos) << people;
    ASSERT_EQ(b->wait_for(sound(kSoundRing)), sound(kSoundRing)) << b->log();
    EXPECT_EQ(b->run("answer alice accept"), "1");
    EXPECT_NE(a->wait_for("call av_UI_CPWindow_NotifyConnection"), "") << a->log();

    // Connected: "*open" opens Bob's chat window, which Alice is told.
    EXPECT_EQ(a->run("target bob"), "bob");
    EXPECT_EQ(a->run("say *open"), "1 alice|Open chat request pending...");
    EXPECT_NE(b->wait_for("call av_UI_ChatWindow_Open"), "") << b->log();
    // The line that shows it (the driver may print more lines after it).
    const std::string opened = a->wait_for("call VT_com_display_message ");
    EXPECT_NE(opened.find("bob has opened chat window"), std::string::npos) << opened << a->log();

    // A line for the target goes through the presence service.
    EXPECT_EQ(a->run("say hello there"), "1 alice|hello there");
    EXPECT_NE(b->wait_for("call com_user_recv_cmh alice hello there "), "") << b->log();
    quit(a);
    quit(b);
}

}  // namespace
