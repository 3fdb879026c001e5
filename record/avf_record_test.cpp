// The recorder on the fake engine queue and clock: what a self and a
// session recording write, in which order and with which times; pausing,
// the size limit, escaped statements, saving, and messages.
#include "record/avf_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/com_identity.h"
#include "crypto/sec_hash.h"
#include "host/dialog.h"
#include "host/file_fault.h"
#include "host/file_test_root.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "record/avf_read.h"
#include "record/avf_record_id.h"
#include "record/avf_uc.h"
#include "record/avf_write.h"
#include "session/cc_records.h"
#include "video/vp_records.h"
#include "platform/file_record.h"
#include "tests/support/record/record_fakes.h"
#include "tests/support/record/recording_dump.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using namespace record_fake;

const char kSaved[] = "Dornak:saved.dkm";

Bytes packet(uint8_t fill, size_t n) { return Bytes(n, fill); }

// A 16-bit picture of w x h whose pixels count up.
struct Picture {
    Picture(uint16_t w, uint16_t h)
        : pixels(static_cast<size_t>(w) * h * 2)
    {
        for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 7);
        image.pixels = pixels.data();
        image.width = w;
        image.height = h;
        image.depth = 16;
        image.row_bytes = static_cast<uint16_t>(w * 2);
    }
    Bytes pixels;
    T_VP_Image image{};
};

class Recorder : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        host_dialog_reset();
        sec_init(1, 2);
        AVF_Init(0, 0, 0, 1);
        AVF_Record_Set_Session(0);
        gAVF_Record_Local_pause = 0;
        strcpy(g_myID.domain, "example.org");
        strcpy(g_myID.names[0].name, "me");
        g_myID.domain_id = 7;
        g_myID.account_id = 1001;
    }
    void TearDown() override
    {
        AVF_Record_Session_Stop(1);
        AVF_RecordLocalStop(1);
        AVF_Shutdown();
        host_dialog_reset();
        reset();
    }
    // Stops the running recording, saving it under kSaved, and lists it.
    Dump stop_and_read()
    {
        host_dialog_queue_save(kSaved, false);
        AVF_Record_ButtonClick(0);
        EXPECT_EQ(gAVF_replay_type, 1);
        return dump_recording(file_bytes(kSaved));
    }

    HostFileTestRoot root;
};

TEST_F(Recorder, SelfRecordingPausedTenSecondsIsTenSecondsShort)
{
    AVF_Record_ButtonClick(0);
    ASSERT_TRUE(AVF_Record_Local());
    advance_cs(500);
    queue_packet(packet(1, 40));
    AVF_ClearWriteQ();
    AVF_Record_ButtonClick(1);   // pause
    EXPECT_TRUE(called("RFP_AVF_Record_Pause 1"));
    EXPECT_TRUE(AVF_Record_Local_Pause());
    advance_cs(1000);
    EXPECT_EQ(AVF_GetRecordSec(), 5u);
    state().calls.clear();
    AVF_Record_ButtonClick(1);   // resume: a full frame first, then packets again
    EXPECT_EQ(state().calls, (Lines{"VP_Encode_FullFrame", "RFP_AVF_Record_Pause 0"}));
    advance_cs(200);
    queue_packet(packet(2, 40));
    advance_cs(300);
    EXPECT_EQ(AVF_GetRecordSec(), 10u);
    EXPECT_FALSE(AVF_Record_Local_Pause());
    const Dump d = stop_and_read();
    EXPECT_FALSE(AVF_Record_On());
    EXPECT_TRUE(AVF_Record_Local_Replay());
    EXPECT_EQ(d.duration, 1000u);   // 20 s of wall time, 10 of them paused
    const Lines tail(d.lines.end() - 2, d.lines.end());
    EXPECT_EQ(tail, (Lines{"E 500 40", "E 700 40"}));
}

// Entries keep the low 16 bits of the recording time, so a recording past
// 655.35 s wraps to 0; the duration field holds the whole time.
TEST_F(Recorder, EntryTimesWrapAfter65536Centiseconds)
{
    AVF_Record_ButtonClick(0);
    advance_cs(65500);
    queue_packet(packet(1, 10));
    advance_cs(100);
    queue_packet(packet(2, 10));
    const uint8_t statement[] = {20, 0, 0, 0};
    AVF_com_record(statement, sizeof statement);
    const Dump d = stop_and_read();
    const Lines tail(d.lines.end() - 5, d.lines.end());
    EXPECT_EQ(tail, (Lines{"E 65500 10", "E 64 10", "X 64", "R 14 [20]", "R 6"}));
    EXPECT_EQ(d.duration, 65600u);
}

TEST_F(Recorder, SelfRecordingHeaderAndEscapedStatements)
{
    Picture pic(320, 240);
    state().local_picture = &pic.image;
    AVF_Record_ButtonClick(0);
    queue_packet(packet(3, 100));
    advance_cs(250);
    const uint8_t statement[] = {21, 0, 0, 4, 1, 2, 3, 4};
    AVF_com_record(statement, sizeof statement);   // drains first, then escapes at the recording time
    const Dump d = stop_and_read();
    EXPECT_EQ(d.lines, (Lines{"H 131", "R 14 [2,43]", "R 4", "R 1", "R 15", "R 9", "R 6", "E 0 100", "X 250",
                              "R 14 [21]", "R 6"}));
    ASSERT_EQ(d.statements.size(), 2u);
    EXPECT_EQ(d.statements[1], Bytes(statement, statement + sizeof statement));
    // The record id names the local user with the picture-size code of a 320 picture.
    T_AvfRecordId id;
    ASSERT_TRUE(avf_parse_record_id(d.statements[0].data() + 12 + 4, d.statements[0][14] << 8 | d.statements[0][15],
                                    &id));
    EXPECT_TRUE(id.checked);
    EXPECT_EQ(id.account_id, 1001u);
    EXPECT_STREQ(id.display, "example.org");
    EXPECT_EQ(id.code, 3);
    EXPECT_EQ(std::string(d.parties[0].user), "me");
}

// Statements of another user's requests are preceded by that user's record
// id, once per change of user; an id written while nothing records does
// not count.
TEST_F(Recorder, RecordIdIsUpdatedOncePerChangeOfUser)
{
    T_Uc* bob = add_contact("example.org", "bob");
    bob->did.domain_id = 7;
    bob->uid.account_id = 2002;
    com_user_update_record_id(bob);   // not recording: nothing written, nothing remembered
    AVF_Record_ButtonClick(0);
    const uint8_t screen[] = {44, 0, 0, 0};
    for (T_Uc* who : {bob, bob, static_cast<T_Uc*>(nullptr), static_cast<T_Uc*>(nullptr), bob}) {
        com_user_update_record_id(who);
        com_user_record_statement(screen, sizeof screen);
    }
    const Dump d = stop_and_read();
    const Lines tail(d.lines.begin() + 6, d.lines.end());   // behind H, 14, 4, 1, 15 and 6
    EXPECT_EQ(tail, (Lines{"X 0", "R 14 [43]", "R 6", "X 0", "R 14 [44]", "R 6", "X 0", "R 14 [44]", "R 6",
                           "X 0", "R 14 [43]", "R 6", "X 0", "R 14 [44]", "R 6", "X 0", "R 14 [44]", "R 6",
                           "X 0", "R 14 [43]", "R 6", "X 0", "R 14 [44]", "R 6"}));
}

// A recording with video asks for the sound too: a self recording is the
// user's pictures and voice.
TEST_F(Recorder, LoopBackRequestAsksForTheRecordingSize)
{
    struct Case {
        int width;   // 0: no picture
        int32_t video;
        uint8_t code;
        uint32_t mask;
    };
    const Case cases[] = {{0, 0, 2, 0x100}, {160, 1, 2, 0x1CF}, {320, 1, 3, 0x1DF}, {640, 1, 4, 0x1FF}, {640, 0, 2, 0x100}};
    for (const Case& c : cases) {
        Picture pic(static_cast<uint16_t>(c.width ? c.width : 160), static_cast<uint16_t>(c.width ? c.width * 3 / 4 : 120));
        state().local_picture = c.width ? &pic.image : nullptr;
        AVF_RecordLocalPath(c.video, nullptr, 0, nullptr);
        ASSERT_TRUE(AVF_Record_Local());
        EXPECT_EQ(AVF_Recording_Res(), c.code) << c.width;
        const Bytes& q = state().last_req;
        ASSERT_EQ(q.size(), 60u);
        EXPECT_EQ(be_get32(&q[kHead_Mask]), c.mask) << c.width;
        EXPECT_EQ(be_get32(&q[kHead_AC]), 0x77665544u);
        EXPECT_EQ(be_get16(&q[kREQ_Kbps]), 300);
        EXPECT_EQ(q[kREQ_Repeat], 255);
        EXPECT_EQ(q[kREQ_Class], 5);
        EXPECT_EQ(q[48], 12);
        EXPECT_EQ(be_get16(&q[50]), 9100);
        EXPECT_EQ(be_get32(&q[52]), 0x0A000001u);
        EXPECT_NE(AVF_Receiver_DT(0x0A000001u, 9100), nullptr);
        EXPECT_EQ(AVF_Receiver_DT(0x0A000001u, 9101), nullptr);
        host_dialog_queue_cancel();
        AVF_RecordLocalStop(0);
        EXPECT_EQ(AVF_Receiver_DT(0x0A000001u, 9100), nullptr);
    }
}

TEST_F(Recorder, LoopBackRequestIsRepeatedAndFollowsTheRate)
{
    AVF_RecordLocalStart();
    state().calls.clear();
    advance_cs(2999);
    AVF_Maint();
    EXPECT_FALSE(called("RFP_Local_WriteREQ"));
    advance_cs(1);
    AVF_Maint();
    EXPECT_TRUE(called("RFP_Local_WriteREQ"));
    state().last_req.clear();
    AVF_Record_SetRate(120);
    ASSERT_EQ(state().last_req.size(), 60u);
    EXPECT_EQ(be_get16(&state().last_req[kREQ_Kbps]), 120);
}

TEST_F(Recorder, OneKilobyteLimitEndsAfterTheLastWholeEntry)
{
    AVF_Record_SetSize(1);
    AVF_Record_ButtonClick(0);
    const uint32_t header = gAVF_bytesOut;
    for (int i = 0; i < 10; i++) queue_packet(packet(static_cast<uint8_t>(i), 196));
    host_dialog_queue_save(kSaved, false);
    AVF_ClearWriteQ();
    EXPECT_FALSE(AVF_Recording());
    EXPECT_EQ(state().returned, 10u);   // written or not, every record went back
    const Bytes bytes = file_bytes(kSaved);
    const Dump d = dump_recording(bytes);
    const uint32_t whole = (1024 - header) / 200;
    EXPECT_EQ(d.packets.size(), whole);
    EXPECT_EQ(bytes.size(), header + whole * 200);
    EXPECT_NE(d.lines.back(), "!");
    EXPECT_GT(bytes.size() + 200, 1024u);
}

// A statement written during the recording is an escaped entry like a
// packet's: one that would take the file past the limit ends the recording
// there instead, and the file keeps what came before it whole.
TEST_F(Recorder, StatementPastTheLimitEndsTheRecordingBeforeIt)
{
    struct Case {
        uint32_t room;      // bytes under the limit left before the statement
        bool written;
    };
    const uint8_t body[] = {21, 0, 0, 4, 1, 2, 3, 4};
    const uint32_t entry = 4 + 4 + sizeof body + 4;   // escape, statement record, end record
    for (const Case c : {Case{entry, true}, Case{entry - 1, false}}) {
        SCOPED_TRACE(c.room);
        AVF_Record_SetSize(1);
        AVF_Record_ButtonClick(0);
        // A packet that leaves exactly c.room bytes.
        queue_packet(packet(1, 1024 - c.room - gAVF_bytesOut - 4));
        host_dialog_queue_save(kSaved, true);
        AVF_com_record(body, sizeof body);
        if (AVF_Recording()) AVF_Record_ButtonClick(0);
        else EXPECT_FALSE(c.written);
        EXPECT_EQ(gAVF_replay_type, 1);
        const Bytes bytes = file_bytes(kSaved);
        const Dump d = dump_recording(bytes);
        EXPECT_LE(bytes.size(), 1024u);
        EXPECT_EQ(d.packets.size(), 1u);
        EXPECT_EQ(d.statements.size(), c.written ? 2u : 1u);
        EXPECT_NE(d.lines.back(), "!");
    }
}

TEST_F(Recorder, SessionChoiceIsKeptWhileRecording)
{
    AVF_Record_ButtonClick(0);
    AVF_Record_ButtonClick(3);
    EXPECT_EQ(AVF_Get_Session(), 0);
    host_dialog_queue_cancel();
    AVF_Record_ButtonClick(0);
    AVF_Record_ButtonClick(3);
    EXPECT_EQ(AVF_Get_Session(), 1);
}

TEST_F(Recorder, CancelledSaveLeavesNoTemporaryFile)
{
    AVF_Record_ButtonClick(0);
    char temp[256];
    ASSERT_EQ(av_File_ToPath(&gAVF_write_file, temp), 1);
    EXPECT_FALSE(file_bytes(temp).empty());
    host_dialog_queue_cancel();
    AVF_Record_ButtonClick(0);
    EXPECT_EQ(gAVF_replay_type, 0);
    T_AvFile f;
    av_File_InitFile(&f);
    EXPECT_NE(av_File_FromPath(&f, temp), 0);
}

TEST_F(Recorder, MessageHoldsPushToTalkAndGivesSecondsPlusOne)
{
    T_Uc* to = add_contact("example.org", "bob");
    to->uid.account_id = 55;
    char path[256] = "Dornak:message.dkm";
    ASSERT_EQ(AVF_com_record_path(path, 1, 0, 1, 1700000000, to), 1);
    EXPECT_TRUE(state().ptt);
    advance_cs(345);
    queue_packet(packet(9, 30));
    EXPECT_EQ(AVF_com_record_path(path, 0, 0, 1, 0, nullptr), 4);
    EXPECT_FALSE(state().ptt);
    EXPECT_STREQ(path, "Dornak:message.dkm");
    EXPECT_TRUE(host_dialog_shown().empty());   // a given path needs no save dialog
    const Dump d = dump_recording(file_bytes(path));
    EXPECT_EQ(d.lines, (Lines{"H 131", "R 14 [2,43]", "R 4", "R 1", "R 15", "R 14 [50]", "R 6", "E 345 30"}));
    EXPECT_EQ(d.duration, 345u);
}

TEST_F(Recorder, WriteFailureEndsTheRecordingAndKeepsWhatWasWritten)
{
    AVF_Record_ButtonClick(0);
    queue_packet(packet(1, 50));
    AVF_ClearWriteQ();
    queue_packet(packet(2, 50));
    host_file_fault_fail(kFopWrite, 1);
    host_dialog_queue_save(kSaved, false);
    AVF_ClearWriteQ();
    EXPECT_FALSE(AVF_Recording());
    host_file_fault_clear();
    const Dump d = dump_recording(file_bytes(kSaved));
    EXPECT_EQ(d.packets.size(), 1u);
}

// A scripted call: two parties, one of which allows recording; it withdraws
// and gives its permission again mid-call.
class SessionRecording : public Recorder {
protected:
    struct Party {
        T_cP cp{};
        T_CC cc{};
        T_VR vr{};
    };
    void add(Party& p, const char* name, uint32_t laddr, uint16_t lport, bool allows)
    {
        strcpy(p.cp.name, name);
        strcpy(p.cc.name, name);
        p.cp.cc = &p.cc;
        p.cc.cp = &p.cp;
        p.cc.remote_laddr = laddr;
        p.cc.remote_lport = lport;
        p.cc.local_laddr = gCC_RFP_LAddr;
        p.cc.local_lport = gCC_RFP_LPort;
        p.cc.remote_sac = 0x99;
        p.cc.uc = add_contact("example.org", name);
        p.cp.connected = true;
        p.cp.allows_recording = allows;
        p.cp.next = gCPListHead;
        gCPListHead = &p.cp;
    }
    // The party's announcement: an SAA of 32 bytes (word: kind 3, 8 words).
    static Bytes saa(uint8_t fill)
    {
        Bytes b(32, fill);
        be_put16(b.data(), RFP_Word(kRFP_SAA, 32));
        return b;
    }
};

TEST_F(SessionRecording, ScriptedCallIsWrittenAndReadBackEntryByEntry)
{
    Picture local(320, 240), remote(160, 120);
    state().local_picture = &local.image;
    Party a, b;
    add(a, "alice", 0x0A000002, 0x2001, true);
    add(b, "bob", 0x0A000003, 0x2002, false);
    a.vr.shown = &remote.image;
    a.cp.vr = &a.vr;
    state().stores[&a.vr] = Bytes{0, 2, 0, 0, 0, 5, 0, 0, 0xAB, 0xCD};

    AVF_Record_Set_Session(1);
    AVF_Record_ButtonClick(0);
    ASSERT_TRUE(gAVF_Record_session);
    EXPECT_TRUE(a.cp.rec_start_pending);
    EXPECT_FALSE(b.cp.rec_start_pending);
    EXPECT_TRUE(called("RFP_AVF_Record_Begin 1"));
    EXPECT_TRUE(called("VT_RFP_ResetSAA_DT 1"));

    // The script: what the engine hands over, in order.
    std::vector<Bytes> expected;
    advance_cs(10);
    queue_packet(packet(0x10, 80));   // local outgoing, before alice joins
    expected.push_back(packet(0x10, 80));
    const Bytes a_saa = saa(0x21);
    AVF_Record_Session_StartCP(&a.cp, a_saa.data(), 1);
    expected.push_back(a_saa);
    EXPECT_TRUE(a.cp.recorded);
    EXPECT_EQ(a.cc.uc->avf_recorded, 1);
    advance_cs(20);
    queue_packet(packet(0x22, 300));   // alice's video
    expected.push_back(packet(0x22, 300));
    AVF_ClearWriteQ();

    // Alice withdraws: no longer recorded; allowing again marks her to be added.
    a.cp.allows_recording = false;
    AVF_Update_record_allowed(&a.cp);
    EXPECT_FALSE(a.cp.recorded);
    EXPECT_EQ(a.cc.uc->avf_recorded, 0);
    a.cp.allows_recording = true;
    AVF_Update_record_allowed(&a.cp);
    EXPECT_TRUE(a.cp.rec_start_pending);
    advance_cs(30);
    const Bytes a_saa2 = saa(0x23);
    AVF_Record_Session_StartCP(&a.cp, a_saa2.data(), 1);
    expected.push_back(a_saa2);

    const Dump d = stop_and_read();
    EXPECT_FALSE(a.cp.recorded);
    const Lines head{"H 132", "R 8", "R 12", "R 14 [2,43]", "R 7", "R 4", "R 1", "R 9", "R 10", "R 6"};
    const Lines joined{"R 12", "R 14 [43]", "R 7", "R 4", "R 1", "R 9", "R 10", "R 13", "R 6"};
    Lines want = head;
    want.push_back("E 10 80");
    want.push_back("X 0");
    want.insert(want.end(), joined.begin(), joined.end());
    want.push_back("E 10 32");
    want.push_back("E 30 300");
    want.push_back("X 0");
    want.insert(want.end(), joined.begin(), joined.end());
    want.push_back("E 60 32");
    EXPECT_EQ(d.lines, want);
    EXPECT_EQ(d.packets, expected);
    // Parties: the local user, then alice twice, her port keyed with its high byte flipped.
    ASSERT_EQ(d.parties.size(), 4u);
    EXPECT_EQ(d.parties[1].port, gCC_RFP_LPort ^ 0xFF00);
    EXPECT_EQ(d.parties[2].address, 0x0A000002u);
    EXPECT_EQ(d.parties[2].port, 0x2001 ^ 0xFF00);
    EXPECT_EQ(std::string(d.parties[2].user), "alice");
    EXPECT_EQ(d.parties[2].width, 160);
}

// What a reader makes of a whole recording, item by item: the same walk
// for a file and for its bytes in memory.
int32_t walk_payload(void* ctx, T_AvfReader* r, const T_AvfRecord* rec, T_AvfParty*)
{
    auto* out = static_cast<Lines*>(ctx);
    Bytes b(rec->length > 64 ? 64 : rec->length);
    const int32_t rc = avf_read_payload(r, b.data(), static_cast<uint32_t>(b.size()));
    out->push_back("P " + std::to_string(rec->type) + " " + std::to_string(rc) + " " +
                   std::string(b.begin(), b.end()));
    return rc;
}

Lines walk(T_AvfReader* r)
{
    Lines out;
    T_AVF_fH h;
    out.push_back("H " + std::to_string(avf_read_header(r, &h)));
    if (out.back() != "H 0") return out;
    auto section = [&] {
        T_AvfParty party{};
        T_AvfSectionCalls calls{&out, walk_payload, nullptr};
        uint8_t term = 0;
        const int32_t rc = avf_read_section(r, h.kind == kAVF_KindSession, &party, &calls, &term);
        out.push_back("S " + std::to_string(rc) + " " + std::to_string(term) + " " + party.user);
        return std::make_pair(rc, term);
    };
    auto first = section();
    if (first.first != kAvfRead_Ok) return out;
    if (first.second == kNwX_Session && section().first != kAvfRead_Ok) return out;
    uint8_t packet[kAVF_MaxPacket];
    for (;;) {
        T_AvfEntry e;
        const int32_t rc = avf_read_entry(r, &e, packet);
        out.push_back("E " + std::to_string(rc) + " " + std::to_string(e.time) + " " + std::to_string(e.length));
        if (rc != kAvfRead_Ok) break;
        if (e.escape) {
            if (section().first != kAvfRead_Ok) break;
            continue;
        }
        out.back() += " " + std::string(packet, packet + e.length);
    }
    return out;
}

// The file reader and the memory reader agree on a whole session recording
// and on every cut of it, payloads and skips over the end included.
TEST_F(SessionRecording, FileAndMemoryReadersAgreeOnWholeAndCutFiles)
{
    Picture local(160, 120);
    state().local_picture = &local.image;
    Party a, b;
    add(a, "alice", 0x0A000002, 0x2001, true);
    AVF_Record_Set_Session(1);
    AVF_Record_ButtonClick(0);
    const Bytes a_saa = saa(0x21);
    AVF_Record_Session_StartCP(&a.cp, a_saa.data(), 1);
    for (int i = 0; i < 5; i++) {
        advance_cs(7);
        queue_packet(packet(static_cast<uint8_t>(0x30 + i), 100 + i * 50));
    }
    const Dump full = stop_and_read();
    const Bytes bytes = file_bytes(kSaved);
    ASSERT_GT(bytes.size(), 38500u);   // the local picture alone is 38400
    std::vector<size_t> cuts = {bytes.size(), 0, 3, 8, 10, 13, 20, 100, 1000, 38000, bytes.size() - 1,
                                bytes.size() - 40, bytes.size() - 103};
    for (size_t cut : cuts) {
        const std::string name = "Dornak:cut" + std::to_string(cut);
        T_AvFile folder, f;
        av_File_GetAppDir(&folder);
        ASSERT_EQ(av_File_CreateFile(&folder, name.c_str() + 7, &f), 0);
        if (cut) {
            ASSERT_EQ(av_File_WriteBytes(&f, static_cast<int32_t>(cut), bytes.data()), 0);
        }
        av_File_CloseFile(&f);
        ASSERT_EQ(av_File_OpenFile(&f, 0), 0);
        T_AvfReader from_file, from_memory;
        avf_reader_file(&from_file, &f);
        avf_reader_memory(&from_memory, bytes.data(), static_cast<uint32_t>(cut));
        const Lines a_lines = walk(&from_file);
        EXPECT_EQ(a_lines, walk(&from_memory)) << cut;
        if (cut == bytes.size()) {
            EXPECT_EQ(a_lines.back(), "E 1 0 0");
        }
        av_File_CloseFile(&f);
    }
    EXPECT_EQ(full.packets.size(), 6u);
}

}  // namespace
