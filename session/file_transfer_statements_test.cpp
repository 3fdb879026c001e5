// The file-transfer statements against a scripted peer: hostile names stay
// inside the peer's folder or are refused, the data statement's bounds,
// enciphered data without a key, an unknown FILE_NEW, the re-offer request
// (48) and its refusals, and URLs from peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/client_folders.h"
#include "session/data_key.h"
#include "tests/support/common/log_capture.h"
#include "session/file_transfer_state.h"
#include "tests/support/session/avm_fakes.h"
#include "tests/support/session/ft_world.h"
#include "tests/support/session/transport_pacing.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b)
{
    for (uint8_t x : b) a.push_back(x);
    return a;
}

Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes out;
    for (uint32_t w : ws)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
    return out;
}

Bytes text0(const std::string& s)
{
    Bytes out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

class FtStatements : public FtWorld {
protected:
    void SetUp() override
    {
        FtWorld::SetUp();
        pacing_fake::state().url_recv = true;
        carol->transfer_permission = 1;
    }
    // Statement 25 (or 26) offering an item.
    static Bytes offer(uint32_t id, uint32_t total, const std::string& name, const std::string& source = "carol",
                       uint8_t type = kUserSt_FileUrl)
    {
        return st(type, words({id, total, 0, 1500000000, 1600000000}) + text0(source) + text0(name) + words({0}));
    }
    // Statement 21 with the file header (no resource fork) and a data statement.
    static Bytes file_new(uint32_t id, uint32_t total, const std::string& name, const Bytes& data, uint8_t kind = 23)
    {
        Bytes head = words({id, total, 1500000000, 1600000000, 0x44415441, 0x54455854}) + text0(name);
        while (head.size() % 4) head.push_back(0);
        return st(kUserSt_FileNew, head + words({0})) + st(kind, data);
    }
    static Bytes file_cont(uint32_t id, uint32_t offset, const Bytes& data, uint8_t kind = 23)
    {
        return st(kUserSt_FileCont, words({id, offset})) + st(kind, data);
    }
    static uint8_t type_of(const std::vector<Bytes>& replies) { return replies.size() == 1 ? replies[0][0] : 0; }
    static uint32_t value_of(const std::vector<Bytes>& replies) { return replies.size() == 1 ? word(replies[0], 8) : 0; }

    std::set<std::string> all_files()
    {
        std::vector<std::string> v;
        walk(root.data(), "", &v);
        return {v.begin(), v.end()};
    }
    T_Ft* received(uint32_t id) { return com_user_ft_find(*ft_queue(carol, kFtQRecv), id); }
    // Replays a statement as a played recording does: no connection.
    void replay(const Bytes& m)
    {
        auto held = std::make_unique<uint8_t[]>(m.size());
        std::copy(m.begin(), m.end(), held.get());
        com_user_proc_request_ft(nullptr, nullptr, carol, held.get(), held.get() + m.size());
    }
    // The user asked for item id of type kind (announced as kb KB): its 48
    // is out and the record waits on the request queue.
    T_Ft* requested(uint32_t id, uint8_t kind, const char* name, uint32_t kb)
    {
        T_RlEntry e = rl_entry(carol, id, kRl_Requested, name, kb);
        e.type = kind;
        if (!com_user_recv_log_add(&e) || !com_user_ft_load_rl(&e)) return nullptr;
        com_user_ft_connected(carol);
        T_Ft* ft = com_user_ft_find(*ft_queue(carol, kFtQReq), id);
        return ft && ft->st == kFt_RecvRequested ? ft : nullptr;
    }
};

// Every name a peer sends is refused or lands inside "files/carol"; the
// state files next to it are left as they were.
TEST_F(FtStatements, HostileNamesStayInsideThePeersFolderOrAreRefused)
{
    ASSERT_TRUE(com_user_sent_state_add(carol, "mine.txt", "Dornak:x:mine.txt", 77, kSent_Available, 'F'));
    const std::string state_file = posix("files/carol/.sent_state.1");
    Bytes state_before = read_fork(user("files:carol:.sent_state.1"));
    ASSERT_EQ(state_before.size(), 512u);
    const struct {
        const char* what;
        std::string name;
        std::string source;
        const char* header = nullptr;   // the name in the file header, when not the offer's
    } cases[] = {
        {"parent folders", "..\\..\\x", "carol"},
        {"absolute", "\\etc\\passwd", "carol"},
        {"empty component", "a\\\\b", "carol"},
        {"300 characters", std::string(300, 'n'), "carol"},
        {"control characters", "c\x01\x1f.txt", "carol"},
        {"the send log", "send_log.txt", "carol"},
        {"the sent state", ".sent_state.1", "carol"},
        {"a folder's send log", "d\\send_log.txt", "carol"},
        {"the compaction name", "tmp", "carol"},
        {"a number equal to another id", "1001", "carol"},
        {"a slash inside a name", "a/b", "carol"},
        {"a source user of two folders", "y.txt", "x:y"},
        {"a source user going up", "z.txt", ".."},
        {"the send log named only in the header", "ok1.txt", "carol", "send_log.txt"},
        {"the sent state named only in the header", "ok2.txt", "carol", ".sent_state.1"},
        {"parent folders named only in the header", "ok3.txt", "carol", "..\\..\\w"},
    };
    std::set<std::string> before = all_files();
    uint32_t id = 1000;
    for (const auto& c : cases) {
        id++;
        auto r = deliver(carol, offer(id, 5, c.name, c.source));
        if (type_of(r) == kUserSt_UrlReq)
            deliver(carol, file_new(id, 5, c.header ? c.header : c.name, {'h', 'e', 'l', 'l', 'o'}));
        EXPECT_EQ(com_user_ft_find(*ft_queue(carol, kFtQRecv), id), nullptr) << c.what;
    }
    for (const auto& f : all_files()) {
        if (before.count(f)) continue;
        EXPECT_EQ(f.rfind("Dornak Data/com/alice/files/carol/", 0), 0u) << "written outside the peer's folder: " << f;
    }
    EXPECT_EQ(read_fork(user("files:carol:.sent_state.1")), state_before);
    EXPECT_FALSE(db_os_file_exists(user("files:carol:send_log.txt").c_str()));
    // An item found in a third user's folder is only read there: a child
    // with nothing to fetch is dropped without deleting that folder's files.
    char out[256];
    ASSERT_EQ(com_make_user_path(out, "alice", "files", "dave", nullptr), 1);
    ASSERT_TRUE(make_file(user("files:dave:x"), pattern(5)));
    ASSERT_TRUE(make_file(user("files:dave:555"), pattern(3)));
    ASSERT_TRUE(db_os_file_set_date(user("files:dave:x").c_str(), 1500000000, 1600000000));
    EXPECT_EQ(type_of(deliver(carol, offer(555, 5, "x", "dave", kUserSt_FileUrl2))), kUserSt_FileReply2);
    EXPECT_EQ(read_fork(user("files:dave:555")), pattern(3));
    // The received "tmp" survives the sent state's compaction.
    ASSERT_TRUE(db_os_file_exists(user("files:carol:tmp").c_str()));
    ASSERT_TRUE(com_user_sent_state_compress(carol));
    EXPECT_EQ(read_fork(user("files:carol:tmp")), (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

// Each case offers item 7 (10 bytes), gets 38, then sends one data request.
TEST_F(FtStatements, DataStatementsOutsideTheirBoundsCancelWith39)
{
    com_user_data_key_init(true);
    const Bytes ten(10, 'a');
    const Bytes bad_length = Bytes{kUserSt_FileNew, 0, 0, 0} + st(23, ten);
    Bytes header = file_new(7, 10, "f.bin", {});
    header.resize(header.size() - 4);   // the empty data statement's header
    const struct {
        const char* what;
        bool key;
        Bytes request;
        uint8_t reply;
        uint32_t value;
        bool kept = false;   // the record is left alone
    } cases[] = {
        {"whole file", false, file_new(7, 10, "f.bin", ten), kUserSt_FileReply, 10},
        {"longer than missing", false, file_new(7, 10, "f.bin", Bytes(20, 'a')), kUserSt_FileReply, 10},
        {"no data statement", false, header, kUserSt_FileCancel, 0},
        {"data past the message end", false, header + Bytes{23, 0, 0, 16, 'a', 'a'}, kUserSt_FileCancel, 0},
        {"enciphered without a key", false, file_new(7, 10, "f.bin", Bytes(16, 'a'), 52), kUserSt_FileCancel, 0},
        {"enciphered below a block", true, file_new(7, 10, "f.bin", Bytes(12, 'a'), 52), kUserSt_FileCancel, 0},
        {"enciphered beyond the buffer", true, file_new(7, 10, "f.bin", Bytes(32772, 'a'), 52), kUserSt_FileCancel,
         0},
        {"sender stopped", false, header + st(kUserSt_FileCancel, {}), kUserSt_FileCancel, 0},
        {"header cut short", false, bad_length, kUserSt_FileCancel, 0, true},
    };
    for (const auto& c : cases) {
        carol->data_key_ref = c.key ? com_user_data_key_get() : nullptr;
        ASSERT_EQ(type_of(deliver(carol, offer(7, 10, "f.bin"))), kUserSt_UrlReq) << c.what;
        auto r = deliver(carol, c.request);
        EXPECT_EQ(type_of(r), c.reply) << c.what;
        EXPECT_EQ(value_of(r), c.value) << c.what;
        EXPECT_EQ(com_user_ft_find(*ft_queue(carol, kFtQRecv), 7) != nullptr, c.kept) << c.what;
        com_user_ft_cancel_recv_uc(carol, false);
        db_os_file_remove(user("files:carol:f.bin").c_str());
    }
    com_user_data_key_init(false);
}

TEST_F(FtStatements, FileContOneByteOffCancelsAndAnUnknownFileNewTouchesNothing)
{
    ASSERT_EQ(type_of(deliver(carol, offer(7, 100, "a.bin"))), kUserSt_UrlReq);
    ASSERT_EQ(type_of(deliver(carol, offer(8, 100, "b.bin"))), kUserSt_UrlReq);
    auto r = deliver(carol, file_new(7, 100, "a.bin", Bytes(40, 'x')));
    ASSERT_EQ(type_of(r), kUserSt_FileReply);
    EXPECT_EQ(value_of(r), 40u);
    // A FILE_NEW for an id nobody offered: 39, and both records stay.
    EXPECT_EQ(type_of(deliver(carol, file_new(99, 100, "z.bin", Bytes(4, 'z')))), kUserSt_FileCancel);
    EXPECT_NE(com_user_ft_find(*ft_queue(carol, kFtQRecv), 7), nullptr);
    EXPECT_NE(com_user_ft_find(*ft_queue(carol, kFtQRecv), 8), nullptr);
    // One byte off: the transfer is canceled.
    EXPECT_EQ(type_of(deliver(carol, file_cont(7, 41, Bytes(8, 'x')))), kUserSt_FileCancel);
    EXPECT_EQ(com_user_ft_find(*ft_queue(carol, kFtQRecv), 7), nullptr);
    // A FILE_NEW for the second record cancels the first one first.
    ASSERT_EQ(type_of(deliver(carol, offer(9, 100, "c.bin"))), kUserSt_UrlReq);
    EXPECT_EQ(type_of(deliver(carol, file_new(9, 100, "c.bin", Bytes(4, 'c')))), kUserSt_FileReply);
    EXPECT_EQ(com_user_ft_find(*ft_queue(carol, kFtQRecv), 8), nullptr);
}

TEST_F(FtStatements, ReofferRequestsAnswerBySentState)
{
    char out[256];
    ASSERT_EQ(com_make_client_path(out, "alice", "outbox"), 1);
    ASSERT_TRUE(make_file(user("outbox:ready.txt"), pattern(100)));
    const std::string ready = user("outbox:ready.txt");
    ASSERT_TRUE(com_user_sent_state_add(carol, "paused.txt", ready.c_str(), 21, kSent_Paused, 'F'));
    ASSERT_TRUE(com_user_sent_state_add(carol, "gone.txt", ready.c_str(), 22, kSent_Canceled, 'F'));
    ASSERT_TRUE(com_user_sent_state_add(carol, "ready.txt", ready.c_str(), 23, kSent_Available, 'F'));
    ASSERT_TRUE(com_user_sent_state_add(carol, "moved.txt", "Dornak:nowhere:moved.txt", 24, kSent_Available, 'F'));
    const struct {
        uint32_t id;
        uint8_t reply;
        uint32_t value;
    } cases[] = {
        {0, kUserSt_FileSent, 0},             // no id
        {21, kUserSt_FileSent, 0},            // paused: for now
        {22, kUserSt_FileSent, 0xFFFFFFFF},   // canceled: for good
        {99, kUserSt_FileSent, 0xFFFFFFFF},   // never offered
        {24, kUserSt_FileSent, 0xFFFFFFFF},   // its file is gone
        {23, kUserSt_UrlInit, 0},             // offered again
    };
    for (const auto& c : cases) {
        auto r = deliver(carol, st(kUserSt_UrlInit, words({c.id, 0})));
        EXPECT_EQ(type_of(r), c.reply) << c.id;
        EXPECT_EQ(value_of(r), c.value) << c.id;
    }
    T_Ft* queued = com_user_ft_find(*ft_queue(carol, kFtQSend), 23);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->requested, 1);
}

// A peer that logged on for the file alone (no call, its file
// sub-connection up) is sent the item it asks for again.
TEST_F(FtStatements, ReofferOverAFileOnlyConnectionIsQueued)
{
    char out[256];
    ASSERT_EQ(com_make_client_path(out, "alice", "outbox"), 1);
    const std::string ready = user("outbox:ready.txt");
    ASSERT_TRUE(make_file(ready, pattern(100)));
    ASSERT_TRUE(com_user_sent_state_add(carol, "ready.txt", ready.c_str(), 23, kSent_Available, 'F'));
    carol->st = kUcst_Idle;
    carol->fst = 3;   // the file sub-connection is logged on
    auto r = deliver(carol, st(kUserSt_UrlInit, words({23, 0})));
    EXPECT_EQ(type_of(r), kUserSt_UrlInit);
    T_Ft* queued = com_user_ft_find(*ft_queue(carol, kFtQSend), 23);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->requested, 1);
}

TEST_F(FtStatements, SixteenTemporaryRefusalsKeepTheItemWaitingTheSeventeenthEndsIt)
{
    T_RlEntry e = rl_entry(carol, 5, kRl_Requested, "doc.txt", 3);
    ASSERT_TRUE(com_user_recv_log_add(&e));
    ASSERT_TRUE(com_user_ft_load_rl(&e));
    for (int i = 1; i <= 17; i++) {
        com_user_ft_connected(carol);   // the queue moves to the request queue, 48 goes out
        ASSERT_NE(com_user_ft_find(*ft_queue(carol, kFtQReq), 5), nullptr) << i;
        answer(carol, st(kUserSt_FileSent, words({5, 0})));
        T_RlEntry now{};
        ASSERT_GE(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, 5, &now), 0);
        if (i <= 16) {
            EXPECT_EQ(now.status, kRl_Requested) << i;
            EXPECT_NE(com_user_ft_find(g_ftm.connect_queue, 5), nullptr) << i;
        } else {
            EXPECT_EQ(now.status, kRl_SenderCancel);
            EXPECT_EQ(com_user_ft_find(g_ftm.connect_queue, 5), nullptr);
            ASSERT_FALSE(ft_fake::state().chat_lines.empty());
            EXPECT_EQ(ft_fake::state().chat_lines.back().second, "{ID=5,F} Send canceled: doc.txt (3 KB)");
        }
    }
}

TEST_F(FtStatements, OnlyWebAddressesFromPeersAreOpened)
{
    const struct {
        const char* url;
        uint8_t type;
        bool opened;
    } cases[] = {
        {"http://example.org/a", kUserSt_FileUrl, true},
        {"HTTPS://example.org/b", kUserSt_FileUrl, true},
        {"www.example.org/c:d", kUserSt_FileUrl, true},
        {"file:///etc/passwd", kUserSt_FileUrl, false},
        {"javascript:alert(1)", kUserSt_FileUrl, false},
        {"smb://host/share", kUserSt_FileUrl, false},
        {"http://example.org/e", kUserSt_FileUrl2, false},   // a 26 never opens
    };
    for (const auto& c : cases) {
        ft_fake::state().navigated.clear();
        auto r = deliver(carol, offer(0, 0, c.url, "carol", c.type));
        EXPECT_EQ(type_of(r), kUserSt_FileReply2) << c.url;
        EXPECT_EQ(ft_fake::state().navigated.size(), c.opened ? 1u : 0u) << c.url;
        EXPECT_EQ(*ft_queue(carol, kFtQRecv), nullptr) << c.url;
    }
}

TEST_F(FtStatements, ItemsAreAskedAboutOneDialogAtATime)
{
    carol->transfer_permission = 0;
    // A short photo name comes without asking; a long one is asked about.
    EXPECT_EQ(type_of(deliver(carol, offer(33, 10, "snap.JPG"))), kUserSt_UrlReq);
    EXPECT_EQ(type_of(deliver(carol, offer(31, 10, std::string(26, 'p') + ".jpg"))), kUserSt_FileReply3);
    EXPECT_EQ(type_of(deliver(carol, offer(32, 10, "two.txt"))), kUserSt_FileReply3);
    ASSERT_EQ(ft_fake::state().dialogs.size(), 1u);
    // Accept always: both waiting items are accepted and their 38s go out.
    size_t mark = core_fake::sent.size();
    com_user_recv_dialog_complete(carol->did.name, carol->uid.name.name, ft_fake::state().dialogs[0].ft, 3);
    EXPECT_EQ(carol->transfer_permission, 1);
    int reqs = 0;
    for (size_t i = mark; i < core_fake::sent.size(); i++) reqs += core_fake::sent[i].data[0] == kUserSt_UrlReq;
    EXPECT_EQ(reqs, 2);
    EXPECT_EQ(ft_fake::state().dialogs.size(), 1u);
}

// A played recording names carol, whom the user always accepts from, with
// URL receiving on. What it replays (a file, a photo and a URL offered as
// statements without a transport connection, and a URL pushed as data)
// waits for the question and pauses the playback; unanswered, nothing
// lands in her folder, nothing opens and her setting stays.
TEST_F(FtStatements, ARecordingsItemsWaitForTheQuestionWhateverTheContactsSetting)
{
    carol->st = kUcst_Playout;
    avm_fake::reset();
    const std::set<std::string> before = all_files();
    for (const Bytes& m : {offer(41, 10, "doc.txt"), offer(42, 10, "snap.jpg"), offer(0, 0, "http://example.org/u")})
        replay(m);
    com_user_ft_ask_url(carol, "http://example.org/p");
    int waiting = 0;
    for (T_Ft* ft = *ft_queue(carol, kFtQRecv); ft; ft = ft->next)
        waiting += ft->st == kFt_RecvAskOpen || ft->st == kFt_RecvAskChild;
    EXPECT_EQ(waiting, 4);
    EXPECT_EQ(ft_fake::state().dialogs.size(), 1u) << "one question at a time";
    const auto& calls = avm_fake::state().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "AVF_com_playout_pause 1"), calls.end());
    EXPECT_TRUE(ft_fake::state().navigated.empty());
    EXPECT_EQ(all_files(), before);
    EXPECT_EQ(carol->transfer_permission, 1);
    com_user_ft_clear(ft_queue(carol, kFtQRecv));
    carol->st = kUcst_Connected;
    carol->dialog_open = 0;
}

// With the receiver set to ask, data for an id the user has not accepted
// (still asked about, or refused) is answered 39 and writes nothing, and a
// refused record goes; what the user accepts comes in.
TEST_F(FtStatements, DataForAnIdTheUserHasNotAcceptedIsRefusedAndWritesNothing)
{
    carol->transfer_permission = 0;
    const std::set<std::string> before = all_files();
    const Bytes hello{'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(type_of(deliver(carol, offer(61, 5, "asked.txt"))), kUserSt_FileReply3);
    ASSERT_EQ(type_of(deliver(carol, offer(62, 5, "next.txt"))), kUserSt_FileReply3);
    ASSERT_EQ(ft_fake::state().dialogs.size(), 1u);
    for (uint32_t id : {61u, 62u}) {
        EXPECT_EQ(type_of(deliver(carol, file_new(id, 5, "asked.txt", hello))), kUserSt_FileCancel) << id;
        EXPECT_EQ(type_of(deliver(carol, file_cont(id, 0, hello))), kUserSt_FileCancel) << id;
        ASSERT_NE(received(id), nullptr) << id << " still waits for the user";
    }
    EXPECT_EQ(all_files(), before);
    // Refused while the connection takes no more requests: its 39 is still
    // due when the peer sends data anyway.
    pacing_fake::state().send_available = 0;
    com_user_recv_dialog_complete(carol->did.name, carol->uid.name.name, ft_fake::state().dialogs[0].ft, 0);
    ASSERT_NE(received(61), nullptr);
    EXPECT_EQ(received(61)->st, kFt_RecvRefused);
    EXPECT_EQ(type_of(deliver(carol, file_new(61, 5, "asked.txt", hello))), kUserSt_FileCancel);
    EXPECT_EQ(received(61), nullptr);
    EXPECT_EQ(all_files(), before);
    // Accepted: its 38 goes and the data is taken.
    pacing_fake::state().send_available = 8;
    ASSERT_EQ(ft_fake::state().dialogs.size(), 2u);
    com_user_recv_dialog_complete(carol->did.name, carol->uid.name.name, ft_fake::state().dialogs[1].ft, 2);
    EXPECT_EQ(type_of(deliver(carol, file_new(62, 5, "next.txt", hello))), kUserSt_FileReply);
    EXPECT_EQ(read_fork(user("files:carol:next.txt")), hello);
}

// Forty offers, each followed by its data: one question, a bounded number
// of offers waiting for it, the rest refused with one log line, and
// nothing written.
TEST_F(FtStatements, APeerCannotQueueUnboundedQuestions)
{
    carol->transfer_permission = 0;
    const std::set<std::string> before = all_files();
    LogCapture log;
    int waiting = 0, refused = 0;
    for (uint32_t id = 100; id < 140; id++) {
        const std::string name = "f" + std::to_string(id) + ".txt";
        const uint8_t r = type_of(deliver(carol, offer(id, 5, name)));
        waiting += r == kUserSt_FileReply3;
        refused += r == kUserSt_FileReply2;
        EXPECT_EQ(type_of(deliver(carol, file_new(id, 5, name, {'d', 'a', 't', 'a', '!'}))), kUserSt_FileCancel);
    }
    EXPECT_EQ(waiting, kFtWaitingMax);
    EXPECT_EQ(refused, 40 - kFtWaitingMax);
    EXPECT_EQ(ft_fake::state().dialogs.size(), 1u);
    int records = 0;
    for (T_Ft* f = *ft_queue(carol, kFtQRecv); f; f = f->next) records++;
    EXPECT_EQ(records, kFtWaitingMax);
    EXPECT_EQ(log.count("waiting offers"), 1);
    EXPECT_EQ(all_files(), before);
    // Answering frees room: the next offer waits again.
    com_user_recv_dialog_complete(carol->did.name, carol->uid.name.name, ft_fake::state().dialogs[0].ft, 0);
    EXPECT_EQ(type_of(deliver(carol, offer(200, 5, "later.txt"))), kUserSt_FileReply3);
}

// Children (26) come unasked only under a folder the user asked for, with
// a name that lies inside it, and within the size its offer announced.
TEST_F(FtStatements, ChildrenComeUnaskedOnlyInsideARequestedFolderAndItsSize)
{
    carol->transfer_permission = 0;
    const auto child = [](uint32_t id, uint32_t total, const std::string& name, uint32_t parent) {
        return st(kUserSt_FileUrl2,
                  words({id, total, 0, 1500000000, 1600000000}) + text0("carol") + text0(name) + words({parent}));
    };
    // A file asked for is no folder: nothing comes under it.
    ASSERT_NE(requested(70, 'F', "report.pdf", 1), nullptr);
    const std::set<std::string> before = all_files();
    for (const char* name : {"extra.desktop", "deep\\er\\x.sh", "autorun.dka", "report.pdf\\x"})
        EXPECT_EQ(type_of(deliver(carol, child(71, 5, name, 70))), kUserSt_FileReply2) << name;
    EXPECT_EQ(*ft_queue(carol, kFtQRecv), nullptr);
    EXPECT_TRUE(ft_fake::state().dialogs.empty());
    EXPECT_EQ(all_files(), before);
    // Nor does the item itself come back as a folder's child.
    EXPECT_NE(type_of(deliver(carol, child(70, 5, "evil.sh", 0))), kUserSt_UrlReq);
    EXPECT_NE(com_user_ft_find(*ft_queue(carol, kFtQReq), 70), nullptr);
    EXPECT_EQ(all_files(), before);
    com_user_ft_cancel_recv_uc(carol, false);
    ft_fake::state().dialogs.clear();
    carol->dialog_open = 0;
    com_user_ft_req_cancel(carol, 70, true);
    // A folder of 2 KB asked for.
    ASSERT_NE(requested(80, 'D', "pics", 2), nullptr);
    const struct {
        const char* name;
        uint32_t total;
        bool taken;
    } cases[] = {
        {"pics\\a.jpg", 1000, true},
        {"pics\\sub\\b.txt", 1000, true},
        {"extra.desktop", 5, false},
        {"deep\\er\\x.sh", 5, false},
        {"picsx\\y.txt", 5, false},
        {"pics", 5, false},
        {"..\\pics\\z.txt", 5, false},
        {"\\pics\\z.txt", 5, false},
        {"pics\\c.txt", 100, false},   // beyond the 2 KB announced
        {"pics\\d.txt", 48, true},     // what is left of it
    };
    uint32_t id = 800;
    for (const auto& c : cases) {
        id++;
        const auto r = deliver(carol, child(id, c.total, c.name, 80));
        EXPECT_EQ(type_of(r), c.taken ? kUserSt_UrlReq : kUserSt_FileReply2) << c.name;
        T_Ft* ft = received(id);
        EXPECT_EQ(ft != nullptr, c.taken) << c.name;
        if (ft) {
            EXPECT_EQ(ft->requested, 1) << c.name;
        }
    }
    EXPECT_TRUE(ft_fake::state().dialogs.empty());
    EXPECT_EQ(all_files(), before);
}

// However many children a folder's size would allow, one request brings
// at most a bounded number of them.
TEST_F(FtStatements, ARequestedFolderBringsABoundedNumberOfChildren)
{
    ASSERT_NE(requested(90, 'D', "many", 100000), nullptr);
    int taken = 0;
    for (uint32_t n = 0; n <= static_cast<uint32_t>(kFtFolderChildrenMax); n++) {
        const Bytes m = st(kUserSt_FileUrl2, words({5000 + n, 1, 0, 1500000000, 1600000000}) + text0("carol") +
                                                 text0("many\\c" + std::to_string(n)) + words({90}));
        taken += type_of(deliver(carol, m)) == kUserSt_UrlReq;
    }
    EXPECT_EQ(taken, kFtFolderChildrenMax);
}

// A received file named like a transfer's temporary file is neither
// replaced by that transfer nor removed when it is refused.
TEST_F(FtStatements, AReceivedFileNamedAsAnIdSurvivesThatIdsTransfer)
{
    const Bytes kept = pattern(7, 4);
    char out[256];
    ASSERT_EQ(com_make_user_path(out, "alice", "files", "carol", nullptr), 1);
    ASSERT_TRUE(make_file(user("files:carol:555"), kept));
    ASSERT_TRUE(make_file(user("files:carol:556"), kept));
    ASSERT_EQ(type_of(deliver(carol, offer(555, 5, "five.txt"))), kUserSt_UrlReq);
    EXPECT_EQ(type_of(deliver(carol, file_new(555, 5, "five.txt", {'n', 'e', 'w', '!', '!'}))), kUserSt_FileCancel);
    carol->transfer_permission = 0;
    ASSERT_EQ(type_of(deliver(carol, offer(556, 5, "six.txt"))), kUserSt_FileReply3);
    com_user_recv_dialog_complete(carol->did.name, carol->uid.name.name, ft_fake::state().dialogs.back().ft, 0);
    EXPECT_EQ(received(556), nullptr);
    EXPECT_EQ(read_fork(user("files:carol:555")), kept);
    EXPECT_EQ(read_fork(user("files:carol:556")), kept);
}

// A played recording's data comes in only for what the watcher accepted,
// and a recording never stands for something this side asked for.
TEST_F(FtStatements, ARecordingWritesOnlyWhatTheWatcherAccepted)
{
    T_ComTtpTc* const live = carol->tc;
    carol->st = kUcst_Playout;
    carol->tc = carol->tc_client = nullptr;
    const std::set<std::string> before = all_files();
    const Bytes hello{'h', 'e', 'l', 'l', 'o'};
    // Asked about: the replayed data is dropped.
    replay(offer(43, 5, "played.txt"));
    ASSERT_NE(received(43), nullptr);
    replay(file_new(43, 5, "played.txt", hello));
    EXPECT_EQ(all_files(), before);
    // Refused: the record goes at once, and so does later data.
    ASSERT_EQ(ft_fake::state().dialogs.size(), 1u);
    com_user_recv_dialog_complete(carol->did.name, carol->uid.name.name, ft_fake::state().dialogs[0].ft, 0);
    EXPECT_EQ(received(43), nullptr);
    replay(file_new(43, 5, "played.txt", hello));
    EXPECT_EQ(all_files(), before);
    // An id on the request queue is not taken as asked for.
    T_Ft* asked = com_user_ft_new(ft_queue(carol, kFtQReq));
    ASSERT_NE(asked, nullptr);
    asked->id = 44;
    asked->requested = 1;
    asked->st = kFt_RecvRequested;
    replay(offer(44, 5, "wanted.txt"));
    ASSERT_NE(received(44), nullptr);
    EXPECT_EQ(received(44)->requested, 0);
    replay(file_new(44, 5, "wanted.txt", hello));
    EXPECT_EQ(all_files(), before);
    // Accepted by the watcher: it comes in.
    ASSERT_EQ(ft_fake::state().dialogs.size(), 2u);
    com_user_recv_dialog_complete(carol->did.name, carol->uid.name.name, ft_fake::state().dialogs[1].ft, 2);
    replay(file_new(44, 5, "wanted.txt", hello));
    EXPECT_EQ(read_fork(user("files:carol:wanted.txt")), hello);
    com_user_ft_clear(ft_queue(carol, kFtQRecv));
    com_user_ft_clear(ft_queue(carol, kFtQReq));
    carol->st = kUcst_Connected;
    carol->tc = carol->tc_client = live;
    carol->dialog_open = 0;
}

}  // namespace
