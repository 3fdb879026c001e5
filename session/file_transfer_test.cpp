// Whole transfers between a sender and a receiver in one process: items
// pushed to a contact who accepts everything, items offered by message and
// requested with a click (connect queue, 48, re-offer, 38, segments),
// enciphered segments, a resume from ".finfo", and the byte-for-byte result
// with both forks and the dates.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/client_folders.h"
#include "session/data_key.h"
#include "session/file_transfer_messages.h"
#include "session/file_transfer_state.h"
#include "session/later_calls.h"
#include "session/user_logon.h"
#include "session/user_connections.h"
#include "tests/support/session/transport_pacing.h"
#include "tests/support/session/ft_world.h"

namespace {

class FileTransfer : public FtWorld {
protected:
    void SetUp() override
    {
        FtWorld::SetUp();
        char out[256];
        ASSERT_EQ(com_make_client_path(out, "alice", "outbox"), 1);
    }
    // Pushes the item at path from bob's side to carol's, who accepts all.
    void push(const std::string& path)
    {
        pacing_fake::state().url_send = true;
        pacing_fake::state().url_recv = true;
        carol->transfer_permission = 1;
        char name[256];
        com_user_ft_url(path.c_str(), name, 0, 'F');
        com_user_ft_url_complete(bob);
        // Sender and receiver share this process: the receiver must not
        // find the sender's original through the sent-log cache.
        com_user_sent_log_cache_new();
        pump();
    }
    std::string outbox(const std::string& name) { return user("outbox:" + name); }
    std::string received(const std::string& name) { return user("files:carol:" + name); }
};

TEST_F(FileTransfer, PushedFilesArriveWholeWithBothForksAndDates)
{
    const struct {
        const char* name;
        size_t data, rsrc;
    } cases[] = {
        {"odd.bin", 12345, 0},        // a last segment that is not a multiple of 4
        {"large.bin", 300000, 0},     // many segments, the ramp and FILE_CONT
        {"forked.txt", 70001, 333},   // the resource fork after the data fork
        {"rsrc-only", 0, 5000},       // no data fork, only a resource fork
    };
    for (const auto& c : cases) {
        Bytes data = pattern(c.data, 3), rsrc = pattern(c.rsrc, 9);
        ASSERT_TRUE(make_file(outbox(c.name), data, rsrc)) << c.name;
        push(outbox(c.name));
        EXPECT_EQ(read_fork(received(c.name)), data) << c.name;
        EXPECT_EQ(read_fork(received(c.name), true), rsrc) << c.name;
        uint32_t created = 0, modified = 0;
        EXPECT_EQ(db_os_file_get_date(received(c.name).c_str(), &created, &modified), 1);
        EXPECT_EQ(created, 1500000000u) << c.name;
        EXPECT_EQ(modified, 1600000000u) << c.name;
        EXPECT_EQ(*ft_queue(bob, kFtQSend), nullptr) << c.name;
        EXPECT_EQ(*ft_queue(carol, kFtQRecv), nullptr) << c.name;
    }
    // Nothing but the finished files: no temporary file or ".finfo" left.
    std::vector<std::string> files;
    walk(posix("files/carol"), "", &files);
    std::sort(files.begin(), files.end());
    std::vector<std::string> want;
    for (const auto& c : cases) want.push_back(c.name);
    std::sort(want.begin(), want.end());
    std::vector<std::string> plain;
    for (const auto& f : files)
        if (f.find('.') != 0) plain.push_back(f);
    EXPECT_EQ(plain, want);
    // The unasked sends are logged for the peer.
    char path[256];
    EXPECT_TRUE(com_user_sent_log_find(bob, "odd.bin", 0, path));
}

TEST_F(FileTransfer, AFolderTreeArrivesWithItsSubfolders)
{
    char out[256];
    ASSERT_EQ(com_make_user_path(out, "alice", "outbox", "tree", "sub:"), 1);
    ASSERT_TRUE(make_file(outbox("tree:a.txt"), pattern(10)));
    ASSERT_TRUE(make_file(outbox("tree:sub:b.txt"), pattern(70000, 5), pattern(17)));
    push(outbox("tree:"));
    EXPECT_EQ(read_fork(received("tree:a.txt")), pattern(10));
    EXPECT_EQ(read_fork(received("tree:sub:b.txt")), pattern(70000, 5));
    EXPECT_EQ(read_fork(received("tree:sub:b.txt"), true), pattern(17));
}

TEST_F(FileTransfer, AWebPageGoesWithItsFilesFolderAndAnEmptyFileCreatesNothing)
{
    char out[256];
    ASSERT_EQ(com_make_user_path(out, "alice", "outbox", "index_files", nullptr), 1);
    ASSERT_TRUE(make_file(outbox("index_files:pic.gif"), pattern(900)));
    ASSERT_TRUE(make_file(outbox("index.htm"), pattern(300)));
    ASSERT_TRUE(make_file(outbox("zero"), {}));
    push(outbox("index.htm"));
    EXPECT_EQ(read_fork(received("index.htm")), pattern(300));
    EXPECT_EQ(read_fork(received("index_files:pic.gif")), pattern(900));
    push(outbox("zero"));
    EXPECT_FALSE(db_os_file_exists(received("zero").c_str()));
    EXPECT_EQ(*ft_queue(bob, kFtQSend), nullptr);
    EXPECT_EQ(*ft_queue(carol, kFtQRecv), nullptr);
}

TEST_F(FileTransfer, EnciphersOnlyTowardAPeerHoldingTheKeyAndTheFileStillMatches)
{
    com_user_data_key_init(true);
    ASSERT_NE(com_user_data_key_get(), nullptr);
    memcpy(carol->data_key, com_user_data_key_get(), 16);
    const struct {
        const char* name;
        bool exchanged;   // the peer took part in the key exchange
    } cases[] = {{"plain.bin", false}, {"secret.bin", true}};
    for (const auto& c : cases) {
        bob->data_key_sent = c.exchanged;
        carol->data_key_seen = c.exchanged;
        carol->data_key_ref = c.exchanged ? carol->data_key : nullptr;
        Bytes data = pattern(40005, 7);   // a 5-byte tail after the full segments
        ASSERT_TRUE(make_file(outbox(c.name), data, pattern(9)));
        size_t mark = core_fake::sent.size();
        push(outbox(c.name));
        int enciphered = 0, plain = 0;
        for (size_t i = mark; i < core_fake::sent.size(); i++) {
            const auto& s = core_fake::sent[i];
            if (s.tc != bob->tc || s.data.size() < 8) continue;
            size_t next = 4 + ((size_t{s.data[2]} << 8) | s.data[3]);
            if (next >= s.data.size()) continue;
            enciphered += s.data[next] == 52;
            plain += s.data[next] == 23;
        }
        EXPECT_EQ(enciphered > 0, c.exchanged) << c.name;
        EXPECT_EQ(plain > 0, !c.exchanged) << c.name;
        EXPECT_EQ(read_fork(received(c.name)), data) << c.name;
        EXPECT_EQ(read_fork(received(c.name), true), pattern(9)) << c.name;
    }
    com_user_data_key_init(false);
}

TEST_F(FileTransfer, AnOfferByMessageIsRequestedByAClickAndFetched)
{
    Bytes data = pattern(5000, 2);
    ASSERT_TRUE(make_file(outbox("report.pdf"), data));
    ASSERT_EQ(com_user_ft_message_uc(bob, 'F', outbox("report.pdf").c_str()), 1);
    ASSERT_EQ(ft_fake::state().messages.size(), 1u);
    std::string text = ft_fake::state().messages[0].substr(2);
    uint32_t id = 0;
    ASSERT_EQ(com_user_ft_parse_message_type(text.c_str(), static_cast<int32_t>(text.size()), &id), 'F');
    EXPECT_EQ(text, "{ID=" + std::to_string(id) + ",F} Get file: report.pdf (5 KB)");

    // carol's side: the offer arrives live, nothing is fetched unasked.
    carol->file_offer = 0;
    com_user_ft_message_recv(0, kFtMsg_FromPeer | kFtMsg_Live, carol, 0, text.c_str(),
                             static_cast<int32_t>(text.size()), 0, nullptr, nullptr);
    EXPECT_EQ(g_ftm.connect_queue, nullptr);
    com_user_ft_message_click(carol, id, 'F', text.c_str(), true);
    ASSERT_FALSE(ft_fake::state().chat_lines.empty());
    EXPECT_EQ(ft_fake::state().chat_lines.back().second,
              "{ID=" + std::to_string(id) + ",F} Requesting file: report.pdf (5 KB)");
    // The peer is connected, so the item went on to the request queue and
    // its 48 is out; the sender re-offers it from its sent state.
    // bob's sent state names bob as the peer: the pump routes carol's 48 to
    // bob and bob's offer back to carol.
    pump();
    EXPECT_EQ(read_fork(received("report.pdf")), data);
    T_RlEntry e{};
    ASSERT_GE(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, id, &e), 0);
    EXPECT_EQ(e.status, kRl_Complete);
    EXPECT_EQ(com_user_sent_state_get_status(bob, id), kSent_Complete);
    // Both sides rewrite their line: the receiver's opens the file, the
    // sender's says it was sent.
    std::vector<std::string> lines;
    for (const auto& l : ft_fake::state().chat_lines) lines.push_back(l.second);
    const std::string tag = "{ID=" + std::to_string(id) + ",F} ";
    EXPECT_NE(std::find(lines.begin(), lines.end(), tag + "Open file: report.pdf (5 KB)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), tag + "Sent file: report.pdf (5 KB)"), lines.end());
}

// The sharing window's stop ends every send to every user: each item tells
// its receiver once, the receiver keeps no partial file, and nothing more
// goes either way.
TEST_F(FileTransfer, StoppingAllSendsCancelsEachItemOnceAndLeavesNothingAtTheReceiver)
{
    pacing_fake::state().url_send = true;
    pacing_fake::state().url_recv = true;
    carol->transfer_permission = 1;
    const char* names[] = {"one.bin", "two.bin"};
    for (const char* n : names) {
        ASSERT_TRUE(make_file(outbox(n), pattern(1000000, 3)));
        char name[256];
        ASSERT_EQ(com_user_ft_url(outbox(n).c_str(), name, 0, 'F'), 1);
        com_user_ft_url_complete(bob);
    }
    com_user_sent_log_cache_new();
    pump(6);
    const T_Ft* head = *ft_queue(bob, kFtQSend);
    ASSERT_NE(head, nullptr);
    ASSERT_GT(head->offset, 0u);
    ASSERT_LT(head->offset, head->total);
    const size_t mark = core_fake::sent.size();
    com_user_ft_cancel_send_all();
    EXPECT_EQ(*ft_queue(bob, kFtQSend), nullptr);
    EXPECT_EQ(g_ftm.send_busy, 0);
    EXPECT_LT(pump(), 50) << "the exchange ends after the cancels";
    int cancels = 0, data = 0;
    for (size_t i = mark; i < core_fake::sent.size(); i++) {
        const Bytes& d = core_fake::sent[i].data;
        if (core_fake::sent[i].tc != bob->tc || (d[0] != kUserSt_FileNew && d[0] != kUserSt_FileCont)) continue;
        const size_t next = 4 + ((size_t{d[2]} << 8) | d[3]);
        cancels += next < d.size() && d[next] == kUserSt_FileCancel;
        data += next < d.size() && d[next] != kUserSt_FileCancel;
    }
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(data, 0);
    EXPECT_EQ(*ft_queue(carol, kFtQRecv), nullptr);
    std::vector<std::string> files;
    walk(posix("files"), "", &files);
    for (const auto& f : files) EXPECT_EQ(f.find("carol/"), std::string::npos) << f;
    const auto& shown = ft_fake::state().content_status;
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Sending to bob: one.bin canceled"), shown.end());
}

// Both ends opened a connection at once and the offer request (48) went out
// on the one that the double connection's resolution drops: no answer can
// come on it, so it goes again on the connection that stays.
TEST_F(FileTransfer, ARequestSentOnTheDroppedHalfOfADoubleConnectionGoesAgainOnTheOther)
{
    T_ComTtpTc* accepted = tc(40);
    T_ComTtpTc* opened = tc(41);
    core_fake::remote_cids = {{accepted, 1}, {opened, 100}};   // sums 41 and 141: the accepted one goes
    for (const bool carried_by_dropped : {true, false}) {
        SCOPED_TRACE(carried_by_dropped);
        const std::string name = carried_by_dropped ? "crossed.bin" : "kept.bin";
        ASSERT_TRUE(make_file(outbox(name), pattern(5000, 4)));
        ft_fake::state().messages.clear();
        ASSERT_EQ(com_user_ft_message_uc(bob, 'F', outbox(name).c_str()), 1);
        const std::string text = ft_fake::state().messages[0].substr(2);
        uint32_t id = 0;
        com_user_ft_parse_message_type(text.c_str(), static_cast<int32_t>(text.size()), &id);
        carol->tc_server = accepted;
        carol->tc_client = opened;
        carol->tc = carried_by_dropped ? accepted : opened;
        com_user_ft_message_click(carol, id, 'F', text.c_str(), true);
        const T_Ft* asked = com_user_ft_find(*ft_queue(carol, kFtQReq), id);
        ASSERT_NE(asked, nullptr);
        ASSERT_EQ(asked->st, kFt_RecvRequested);   // its 48 is out
        const size_t mark = core_fake::sent.size();
        com_user_resolve_double_connect(carol, opened);
        ASSERT_EQ(carol->tc, opened);
        int again = 0;
        for (size_t i = mark; i < core_fake::sent.size(); i++) {
            const Bytes& d = core_fake::sent[i].data;
            again += core_fake::sent[i].tc == opened && d[0] == kUserSt_UrlInit && word(d, 4) == id;
        }
        EXPECT_EQ(again, carried_by_dropped ? 1 : 0);
        EXPECT_EQ(asked->st, kFt_RecvRequested);
        com_user_ft_req_cancel(carol, id, true);
    }
}

// A requested item whose connection drops mid-transfer waits on the connect
// queue; when the connection is back the sender starts where the receiver
// stands, unless the peer's build is too old to resume.
TEST_F(FileTransfer, AnInterruptedRequestResumesFromTheBytesAlreadyHeld)
{
    const struct {
        const char* name;
        uint8_t build;
        bool resumes;
    } cases[] = {{"big.iso", 60, true}, {"old.bin", 41, false}};
    for (const auto& c : cases) {
        Bytes data = pattern(200000, 4);
        ASSERT_TRUE(make_file(outbox(c.name), data));
        ft_fake::state().messages.clear();
        ASSERT_EQ(com_user_ft_message_uc(bob, 'F', outbox(c.name).c_str()), 1);
        std::string text = ft_fake::state().messages[0].substr(2);
        uint32_t id = 0;
        com_user_ft_parse_message_type(text.c_str(), static_cast<int32_t>(text.size()), &id);
        carol->peer_build = c.build;
        com_user_ft_message_click(carol, id, 'F', text.c_str(), true);
        // Let a few segments through, then the connection drops.
        pump(6);
        T_Ft* r = com_user_ft_find(*ft_queue(carol, kFtQRecv), id);
        ASSERT_NE(r, nullptr) << c.name;
        uint32_t held = r->offset;
        ASSERT_GT(held, 0u) << c.name;
        ASSERT_LT(held, data.size()) << c.name;
        com_user_ft_disconnected(carol, false);
        com_user_ft_send_complete_uc(bob);
        next_from_sender.clear();
        next_from_receiver.clear();
        taken_all = core_fake::sent.size();
        ASSERT_NE(com_user_ft_find(g_ftm.connect_queue, id), nullptr) << c.name << " waits on the connect queue";
        com_user_ft_connected(carol);
        size_t mark = core_fake::sent.size();
        pump();
        EXPECT_EQ(read_fork(received(c.name)), data) << c.name;
        // The first data request after the reconnect.
        uint8_t first = 0;
        uint32_t offset = 0;
        for (size_t i = mark; i < core_fake::sent.size() && !first; i++) {
            const auto& s = core_fake::sent[i].data;
            if (core_fake::sent[i].tc != bob->tc || (s[0] != kUserSt_FileCont && s[0] != kUserSt_FileNew)) continue;
            first = s[0];
            offset = s[0] == kUserSt_FileCont ? word(s, 8) : 0;
        }
        EXPECT_EQ(first, c.resumes ? kUserSt_FileCont : kUserSt_FileNew) << c.name;
        EXPECT_EQ(offset, c.resumes ? held : 0u) << c.name;
    }
}

// The receiver restarts mid-transfer and asks again before the sender has
// seen the old connection end: the sender's send from before must not go
// on at its old offset beside the re-offered one.
TEST_F(FileTransfer, AReofferReplacesASendTheSenderStillHeldForARestartedReceiver)
{
    Bytes data = pattern(200000, 6);
    ASSERT_TRUE(make_file(outbox("film.mov"), data));
    ASSERT_EQ(com_user_ft_message_uc(bob, 'F', outbox("film.mov").c_str()), 1);
    std::string text = ft_fake::state().messages[0].substr(2);
    uint32_t id = 0;
    com_user_ft_parse_message_type(text.c_str(), static_cast<int32_t>(text.size()), &id);
    carol->peer_build = 60;
    com_user_ft_message_click(carol, id, 'F', text.c_str(), true);
    pump(6);
    T_Ft* r = com_user_ft_find(*ft_queue(carol, kFtQRecv), id);
    ASSERT_NE(r, nullptr);
    const uint32_t held = r->offset;
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, data.size());
    // Only carol's side drops; bob's send of the item stays, past held.
    com_user_ft_disconnected(carol, false);
    next_from_sender.clear();
    next_from_receiver.clear();
    taken_all = core_fake::sent.size();
    T_Ft* old = com_user_ft_find(*ft_queue(bob, kFtQSend), id);
    ASSERT_NE(old, nullptr);
    old->offset = held + 4096;
    com_user_ft_connected(carol);
    const size_t mark = core_fake::sent.size();
    pump();
    EXPECT_EQ(read_fork(received("film.mov")), data);
    // One send goes on, from where carol stands, and nothing of the item is
    // left on bob's queue once it is in.
    std::vector<uint32_t> offsets;
    for (size_t i = mark; i < core_fake::sent.size(); i++) {
        const auto& d = core_fake::sent[i].data;
        if (core_fake::sent[i].tc == bob->tc && d[0] == kUserSt_FileCont) offsets.push_back(word(d, 8));
    }
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(offsets[0], held);
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    EXPECT_EQ(com_user_ft_find(*ft_queue(bob, kFtQSend), id), nullptr);
    T_RlEntry e{};
    ASSERT_GE(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, id, &e), 0);
    EXPECT_EQ(e.status, kRl_Complete);
    EXPECT_EQ(com_user_sent_state_get_status(bob, id), kSent_Complete);
}

// A send runs on the connection that carries the user's transfers: when
// that connection is dropped to make way for a new one, the send ends with
// it instead of going on over the new connection at its old offset.
TEST_F(FileTransfer, DroppingTheConnectionThatCarriesASendEndsTheSend)
{
    Bytes data = pattern(200000, 7);
    ASSERT_TRUE(make_file(outbox("clip.mov"), data));
    ASSERT_EQ(com_user_ft_message_uc(bob, 'F', outbox("clip.mov").c_str()), 1);
    std::string text = ft_fake::state().messages[0].substr(2);
    uint32_t id = 0;
    com_user_ft_parse_message_type(text.c_str(), static_cast<int32_t>(text.size()), &id);
    com_user_ft_message_click(carol, id, 'F', text.c_str(), true);
    pump(6);
    ASSERT_NE(com_user_ft_find(*ft_queue(bob, kFtQSend), id), nullptr);
    T_ComTtpTc* const carrier = bob->tc;
    bob->tc_client = carrier;
    com_user_delete_tc(bob, carrier, false);
    EXPECT_EQ(bob->tc, nullptr);
    EXPECT_EQ(*ft_queue(bob, kFtQSend), nullptr);
    EXPECT_EQ(g_ftm.send_busy, 0);
}

// A later item of the same name never replaces an earlier one: it gets
// the next free "name (n)" form, kept within the name length.
TEST_F(FileTransfer, ASecondFileOfTheSameNameGetsANewNameInsteadOfReplacingTheFirst)
{
    const std::string long_name = std::string(26, 'l') + ".txt";   // 30 characters, the most kept as it is
    const struct {
        std::string name;
        std::string arrived[3];
    } cases[] = {
        {"note.txt", {"note.txt", "note (2).txt", "note (3).txt"}},
        {"Makefile", {"Makefile", "Makefile (2)", "Makefile (3)"}},
        {long_name, {long_name, std::string(22, 'l') + " (2).txt", std::string(22, 'l') + " (3).txt"}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 3; i++) {
            // Another item each time: other contents and dates, so another id.
            db_os_file_remove(outbox(c.name).c_str());
            ASSERT_TRUE(make_file(outbox(c.name), pattern(100 + i, static_cast<uint8_t>(i)), {},
                                  1600000000 + static_cast<uint32_t>(i)));
            push(outbox(c.name));
        }
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(read_fork(received(c.arrived[i])), pattern(100 + i, static_cast<uint8_t>(i))) << c.arrived[i];
    }
    // A folder's file meets the one that came with the folder before.
    char out[256];
    ASSERT_EQ(com_make_user_path(out, "alice", "outbox", "tree", nullptr), 1);
    ASSERT_TRUE(make_file(outbox("tree:a.txt"), pattern(10)));
    push(outbox("tree:"));
    db_os_file_remove(outbox("tree:a.txt").c_str());
    ASSERT_TRUE(make_file(outbox("tree:a.txt"), pattern(20), {}, 1600000009));
    push(outbox("tree:"));
    EXPECT_EQ(read_fork(received("tree:a.txt")), pattern(10));
    EXPECT_EQ(read_fork(received("tree:a (2).txt")), pattern(20));
}

// A requested item that meets a file of its name arrives under a new one,
// and its line and receive-log entry lead to it.
TEST_F(FileTransfer, ARequestedItemThatMeetsAFileOfItsNameIsFoundUnderItsNewName)
{
    char out[256];
    ASSERT_EQ(com_make_user_path(out, "alice", "files", "carol", nullptr), 1);
    ASSERT_TRUE(make_file(received("report.pdf"), pattern(30, 9), {}, 1400000000));
    const Bytes data = pattern(5000, 2);
    ASSERT_TRUE(make_file(outbox("report.pdf"), data));
    ASSERT_EQ(com_user_ft_message_uc(bob, 'F', outbox("report.pdf").c_str()), 1);
    const std::string text = ft_fake::state().messages[0].substr(2);
    uint32_t id = 0;
    com_user_ft_parse_message_type(text.c_str(), static_cast<int32_t>(text.size()), &id);
    com_user_ft_message_click(carol, id, 'F', text.c_str(), true);
    pump();
    EXPECT_EQ(read_fork(received("report.pdf")), pattern(30, 9));
    EXPECT_EQ(read_fork(received("report (2).pdf")), data);
    T_RlEntry e{};
    ASSERT_GE(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, id, &e), 0);
    EXPECT_EQ(e.status, kRl_Complete);
    char path[256];
    ASSERT_TRUE(com_user_recv_log_fpath(&e, path));
    EXPECT_EQ(std::string(path), received("report (2).pdf"));
    std::vector<std::string> lines;
    for (const auto& l : ft_fake::state().chat_lines) lines.push_back(l.second);
    const std::string tag = "{ID=" + std::to_string(id) + ",F} ";
    EXPECT_NE(std::find(lines.begin(), lines.end(), tag + "Open file: report (2).pdf (5 KB)"), lines.end());
}

// A folder offered by message and asked for arrives whole: the size its
// offer announced holds every file in it.
TEST_F(FileTransfer, ARequestedFolderArrivesWhole)
{
    char out[256];
    ASSERT_EQ(com_make_user_path(out, "alice", "outbox", "album", "deep:"), 1);
    ASSERT_TRUE(make_file(outbox("album:one.bin"), pattern(3000, 1)));
    ASSERT_TRUE(make_file(outbox("album:deep:two.bin"), pattern(70000, 2), pattern(100, 3)));
    ASSERT_TRUE(make_file(outbox("album:empty"), {}));
    ASSERT_EQ(com_user_ft_message_uc(bob, 'F', outbox("album:").c_str()), 1);
    const std::string text = ft_fake::state().messages[0].substr(2);
    uint32_t id = 0;
    ASSERT_EQ(com_user_ft_parse_message_type(text.c_str(), static_cast<int32_t>(text.size()), &id), 'D');
    com_user_ft_message_click(carol, id, 'D', text.c_str(), true);
    pump();
    EXPECT_EQ(read_fork(received("album:one.bin")), pattern(3000, 1));
    EXPECT_EQ(read_fork(received("album:deep:two.bin")), pattern(70000, 2));
    EXPECT_EQ(read_fork(received("album:deep:two.bin"), true), pattern(100, 3));
    EXPECT_EQ(*ft_queue(carol, kFtQRecv), nullptr);
}

}  // namespace
