// Chat, URLs, objects, banners and audio payloads: what the glue writes and
// what it makes of a recorded peer's packets.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audio/upper_calls.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "crypto/party_cipher.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/pio_streams.h"
#include "net/rfp_buckets.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "session/cc_records.h"
#include "tests/support/media/media_packets.h"
#include "video/media_calls.h"

using namespace media_world;

namespace {

// Checks both directions of the payload glue against a simulated surrounding that records what is
// written, shown, decoded or opened. Outgoing checks call a writer and read the recorded head and
// data bytes. Incoming checks build a packet, or turn a recorded write back into one, queue it
// with push_ack under the party's user id and let VT_Ack_ReadPackets deliver it. The records add
// up within a test, so table-driven cases clear the list they count before each run. Key-frame and
// banner checks also call their readers directly, with state they own or look up.
class MediaPayloads : public MediaFixture {
protected:
    // Puts the recipient bytes in front of the chat line, the order in which a private packet
    // carries them.
    std::vector<uint8_t> payload(const std::vector<uint8_t>& head_tail, const std::vector<uint8_t>& line)
    {
        std::vector<uint8_t> p = head_tail;
        p.insert(p.end(), line.begin(), line.end());
        return p;
    }
};

// Builds the eight-byte recipient block: address in bytes 0 to 3, port in 4 and 5, both
// big-endian, the flag in byte 6 and zero in byte 7. The enciphered packets here set the flag to
// 1.
std::vector<uint8_t> addr_port(uint32_t address, uint16_t port, uint8_t flag = 0)
{
    std::vector<uint8_t> v(8, 0);
    be_put32(v.data(), address);
    be_put16(v.data() + 4, port);
    v[6] = flag;
    return v;
}

TEST_F(MediaPayloads, AChatLineGoesOutCutTo255CharactersAndMovesTheStartPoint)
{
    ASSERT_EQ(VT_WriteChat(std::string(300, 'x').c_str(), 0), 0);
    ASSERT_EQ(world().adts.size(), 1u);
    const AdtWrite& w = world().adts[0];
    EXPECT_EQ(be_get16(w.head.data()), 1);
    EXPECT_EQ(w.stream, 0);
    EXPECT_EQ(w.priority, 0x30);
    // 300 characters are cut to 255; with the count byte in front and two more bytes that makes
    // 258.
    ASSERT_EQ(w.data.size(), 258u);
    EXPECT_EQ(w.data[0], 255);
    // The start point lies just past the line, so a receiver that joins now doesn't get it again.
    EXPECT_EQ(gChat_seqNum, static_cast<uint16_t>(w.seq + 1));
    // A null text writes no line, just a marker at the current start point.
    VT_WriteChat(nullptr, 0);
    EXPECT_TRUE(world().adts.back().marker);
    EXPECT_EQ(world().adts.back().seq, gChat_seqNum);
}

// Runs public, private, lost and malformed packets through one party. The private cases differ in
// recipient, port and the party's consent, and each of these alone is enough to keep the line
// hidden.
TEST_F(MediaPayloads, ReceivedChatShowsWithItsKind)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    p->private_accepted = true;
    const auto line = chat_line("hi there");
    // A head that claims 2,044 bytes, more than the engine's packets hold.
    std::vector<uint8_t> oversized = line;
    oversized.resize(2044 - 20);
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        bool accept_private;
        int32_t kind;  // -1: nothing shown
    } cases[] = {
        {"public", make_adt(1, 1, 0, line), true, 0},
        {"private", make_adt(2, 2, 0, payload({0x7F, 0, 0, 1}, line)), true, 0x0100},
        {"private with port", make_adt(4, 3, 0, payload(addr_port(kLocalAddr, kLocalPort), line)), true, 0x0100},
        {"private with another port", make_adt(4, 4, 0, payload(addr_port(kLocalAddr, 1), line)), true, -1},
        {"private to someone else", make_adt(2, 5, 0, payload({10, 0, 0, 9}, line)), true, -1},
        {"private while not accepted", make_adt(2, 6, 0, payload({0x7F, 0, 0, 1}, line)), false, -1},
        {"lost for good", make_lost_adt(7, 0), true, 0xFF00},
        {"cut before its recipient", make_adt(4, 8, 0, {0x7F, 0}), true, -1},
        {"longer than any packet the engine holds", make_adt(1, 9, 0, oversized), true, -1},
    };
    for (const Case& c : cases) {
        // Set for each case because the reader consults it on delivery; the same recipient bytes
        // are shown in one case and dropped in another.
        p->private_accepted = c.accept_private;
        world().chats.clear();
        push_ack(c.packet, static_cast<uintptr_t>(p->rfp_user_id));
        VT_Ack_ReadPackets();
        if (c.kind < 0) {
            EXPECT_TRUE(world().chats.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(world().chats.size(), 1u) << c.what;
        EXPECT_EQ(world().chats[0].kind, c.kind) << c.what;
        // A packet lost for good still shows an entry, with its own kind and no text.
        EXPECT_EQ(world().chats[0].text, c.kind == 0xFF00 ? "" : "hi there") << c.what;
        EXPECT_EQ(world().chats[0].name, "peer") << c.what;
    }
}

TEST_F(MediaPayloads, AnEncipheredPrivateLineArrivesUnderThePeersChatKey)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    p->send_cipher_on = 1;
    std::memcpy(p->send_key, key, 4);
    // A private party plus an active send cipher is what makes VT_WriteChat choose the enciphered
    // type, 5.
    gPrivate_cP = p;
    ASSERT_EQ(VT_WriteChat("a private line", 0), 0);
    // Back to public before the receiving half, which uses the same party as the sender.
    gPrivate_cP = nullptr;
    const AdtWrite& w = world().adts.back();
    ASSERT_EQ(be_get16(w.head.data()), 5);
    // The recipient block starts after the two 16-bit words of the head, so its flag byte 6 is
    // head byte 10.
    EXPECT_EQ(w.head[10], 1);
    // Enciphering makes the line four bytes longer.
    EXPECT_EQ(w.data.size(), chat_line("a private line").size() + 4);
    // The peer's side: the line is addressed to where it receives us.
    p->dest_address = kPeerAddr;
    p->dest_port = kPeerPort;
    // The key alone isn't enough: the line is private, so the party's consent is set as well.
    p->private_accepted = true;
    p->recv_cipher_on = 1;
    std::memcpy(p->recv_key, key, 4);
    push_ack(adt_of(w), static_cast<uintptr_t>(p->rfp_user_id));
    VT_Ack_ReadPackets();
    ASSERT_EQ(world().chats.size(), 1u);
    EXPECT_EQ(world().chats[0].kind, 0x0100);
    EXPECT_EQ(world().chats[0].text, "a private line");
    // Without the receive key the line is not shown.
    p->recv_cipher_on = 0;
    push_ack(adt_of(w), static_cast<uintptr_t>(p->rfp_user_id));
    VT_Ack_ReadPackets();
    // Still the one line from before: the second delivery added nothing.
    EXPECT_EQ(world().chats.size(), 1u);
}

// A playback that replays everything meets a line addressed to another party. It can be read only
// with the key under which the local side sends to that party, so the same packet is tried before
// and after that key is set.
TEST_F(MediaPayloads, APlaybackEchoesAnotherPartysEncipheredLineOnlyWithItsSendCipher)
{
    T_cP* player = add_party(kPeerAddr, kPeerPort);
    T_cP* other = add_party(kPeer2Addr, kPeer2Port);
    VT_RFP_CP_Open(player);
    player->playback = player->replays_all = player->private_accepted = true;
    const uint8_t key[4] = {9, 8, 7, 6};
    uint8_t enc[64];
    const auto line = chat_line("seen");
    // Passed by pointer: plain length going in, enciphered length coming out, which then bounds
    // the copy out of enc.
    uint16_t len = static_cast<uint16_t>(line.size());
    ASSERT_EQ(ENC_QDH_Encrypt(line.data(), &len, key, enc, sizeof enc), 1);
    // The recipient is the second party's address and port, although the packet arrives through
    // the player.
    auto packet = make_adt(5, 1, 0, payload(addr_port(kPeer2Addr, kPeer2Port, 1), std::vector<uint8_t>(enc, enc + len)));
    push_ack(packet, static_cast<uintptr_t>(player->rfp_user_id));
    VT_Ack_ReadPackets();
    EXPECT_TRUE(world().echoes.empty());
    other->send_cipher_on = 1;
    std::memcpy(other->send_key, key, 4);
    push_ack(packet, static_cast<uintptr_t>(player->rfp_user_id));
    VT_Ack_ReadPackets();
    ASSERT_EQ(world().echoes.size(), 1u);
    // Sender, recipient and text in one string. Both names read "peer", so this doesn't tell the
    // two parties apart.
    EXPECT_EQ(world().echoes[0], "peer>peer:seen");
}

TEST_F(MediaPayloads, ObjectPrefixPadsTheDescriptorAndAnEmptyObjectOnlyMarksTheStart)
{
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const uint8_t desc[5] = {0xA, 0xB, 0xC, 0xD, 0xE};
    ASSERT_EQ(VT_AuxWrite(data, 2, 10, 0, desc, 5), 0);
    ASSERT_EQ(world().adts.size(), 1u);
    const AdtWrite& w = world().adts[0];
    // Sixteen bytes: type and message words (4), kind (1), total (3) and the five descriptor bytes
    // padded to 8.
    ASSERT_EQ(w.head.size(), 16u);
    EXPECT_EQ(w.head[4], 2);
    // The total is a 24-bit number. It counts the padded descriptor, 8, and the 10 data bytes, but
    // not the two bytes that pad the data to 12.
    EXPECT_EQ(uint32_t{w.head[5]} << 16 | be_get16(&w.head[6]), 8u + 10u);
    EXPECT_EQ(std::vector<uint8_t>(w.head.begin() + 8, w.head.end()),
              (std::vector<uint8_t>{0xA, 0xB, 0xC, 0xD, 0xE, 0, 0, 0}));
    EXPECT_EQ(w.data.size(), 12u);
    world().adts.clear();
    // Length 0 succeeds without sending a piece; what is recorded is a marker.
    EXPECT_EQ(VT_AuxWrite(data, 2, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(world().adts.size(), 1u);
    EXPECT_TRUE(world().adts[0].marker);
    uint8_t long_desc[65] = {};
    // A descriptor of 65 bytes is refused with -2.
    EXPECT_EQ(VT_AuxWrite(data, 2, 10, 0, long_desc, 65), -2);
}

// Zero is skipped, which leaves 65535 numbers. 65536 writes therefore pass from 65535 to 1 at
// least once, wherever the counter stood when the test began.
TEST_F(MediaPayloads, MessageNumbersRunFrom65535ToOne)
{
    const uint8_t data[4] = {};
    uint16_t last = 0;
    for (int i = 0; i < 65536; ++i) {
        // Keeps the list at one entry, so index 0 below is the write just made.
        world().adts.clear();
        ASSERT_EQ(VT_AuxWrite(data, 2, 4, 0, nullptr, 0), 0);
        const uint16_t message = be_get16(world().adts[0].head.data() + 2);
        ASSERT_NE(message, 0);
        if (last == 65535) {
            EXPECT_EQ(message, 1);
        }
        last = message;
    }
}

// An icon and a key frame go out in pieces and come back whole through the
// readers, with the sender's size code and stamp.
TEST_F(MediaPayloads, IconAndKeyFrameComeBackWholeFromTheirPieces)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    std::vector<uint8_t> icon(2400), frame(5000);
    // Patterned contents, so that dropped or shuffled pieces show up when the whole object is
    // compared.
    for (size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13 + 1);
    // The fourth argument, 1, asks for a start point at this object; that is why markers appear
    // among the writes.
    ASSERT_EQ(VT_AuxWrite(icon.data(), 2, 2400, 1, nullptr, 0), 0);
    uint8_t stamp[4];
    be_put32(stamp, 0x00AB1234);
    ASSERT_EQ(VT_ADTV_Write(frame.data(), 2, 5000, 1, stamp, 4), 0);
    size_t pieces = 0;
    for (const AdtWrite& w : world().adts) {
        // Markers carry no piece of the object, so they aren't fed to the reader.
        if (w.marker) continue;
        ++pieces;
        push_ack(adt_of(w), static_cast<uintptr_t>(p->rfp_user_id));
    }
    EXPECT_GT(pieces, 12u);
    // A start marker follows each object's first piece.
    EXPECT_TRUE(world().adts[1].marker);
    VT_Ack_ReadPackets();
    ASSERT_EQ(world().icons.size(), 1u);
    EXPECT_EQ(world().icons[0], icon);
    ASSERT_EQ(world().frames.size(), 1u);
    EXPECT_EQ(world().frames[0].data, frame);
    // The wire total is 5004, stamp word included; the reader takes off four before it tells the
    // decoder the frame length.
    EXPECT_EQ(world().frames[0].total, 5000u);
    // Of the stamp word 0x00AB1234 the reader keeps the low 16 bits.
    EXPECT_EQ(world().frames[0].stamp, 0x1234);
    // Size code 2 stands for 320 by 240.
    EXPECT_EQ(world().frames[0].width, 320);
    EXPECT_EQ(world().frames[0].height, 240);
}

// Calls the key-frame reader directly. One receive state runs through all rows, so their order
// matters: each sequence number is judged against the one before it, and each new message number
// replaces the object in progress.
TEST_F(MediaPayloads, KeyFramePiecesThatRepeatOrNameNoSizeAreNotDecoded)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    T_PartyMedia* m = vt_media_of(p);
    // Size code 1, total 12, stamp word 0x1234, then eight frame bytes; the total is the stamp's 4
    // plus 8.
    const std::vector<uint8_t> first{1, 0, 0, 12, 0, 0, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        uint16_t seq, message;
        std::vector<uint8_t> data;
        size_t frames;  // pieces the decoder has seen
    } cases[] = {
        {"first piece", 10, 7, first, 1},
        {"the same piece again", 10, 7, first, 1},
        {"an older piece", 9, 7, {9, 9, 9, 9}, 1},
        {"size code 3", 11, 8, {3, 0, 0, 8, 0, 0, 0, 1, 1, 2, 3, 4}, 1},
        {"a total under 4", 12, 9, {1, 0, 0, 2, 0, 0, 0, 1}, 1},
        {"next frame", 13, 10, first, 2},
    };
    for (const Case& c : cases) {
        // The repeat gives a sequence difference of 0 and the older piece one of -1, and both are
        // turned away before anything changes. Code 3 and total 2 do begin a new object but stop
        // short of the decoder.
        VT_ADTV_Read(&m->adtv, c.data.data(), static_cast<int32_t>(c.data.size()), c.seq, c.message, p, nullptr);
        EXPECT_EQ(world().frames.size(), c.frames) << c.what;
    }
    // The last row's prefix has replaced the code 3 taken two objects earlier.
    EXPECT_EQ(m->adtv.kind, 1);
}

// A recorded peer's objects under message numbers 65535 and then 1: the
// readers take the second as a new object, not as more of the first.
TEST_F(MediaPayloads, ObjectsNumbered65535AndThen1AreTwoObjects)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    const auto handle = static_cast<uintptr_t>(p->rfp_user_id);
    // Message number, prefix (kind, total), [stamp word,] eight bytes.
    const std::vector<uint8_t> icon{2, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> frame{1, 0, 0, 12, 0, 0, 0x43, 0x21, 1, 2, 3, 4, 5, 6, 7, 8};
    uint16_t seq = 1;
    // One sequence count runs across both objects and both streams, so no packet looks like a
    // repeat.
    for (uint16_t message : {uint16_t{65535}, uint16_t{1}}) {
        push_ack(make_adt(3, seq++, message, icon, 1), handle);
        push_ack(make_adt(6, seq++, message, frame, 2), handle);
    }
    VT_Ack_ReadPackets();
    // Two complete icons mean the second started again at position 0 instead of being added to the
    // eight bytes of the first.
    EXPECT_EQ(world().icons.size(), 2u);
    ASSERT_EQ(world().frames.size(), 2u);
    for (const Frame& f : world().frames) {
        EXPECT_EQ(f.data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(f.stamp, 0x4321);
    }
}

// The recording extraction hands recorded packets to the key-frame reader
// with a video record and no party; only a whole key frame of a known size
// counts as decoded.
TEST_F(MediaPayloads, RecordedKeyFramePacketsDecodeIntoTheVideoRecord)
{
    // The reader only needs a non-null record to take its path without a party.
    T_VR* record = reinterpret_cast<T_VR*>(&world());  // a record that is never read by the tap
    const std::vector<uint8_t> frame{1, 0, 0, 12, 0, 0, 0x43, 0x21, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> cut = make_adt(6, 1, 7, frame, 2);
    be_put16(cut.data(), RFP_Word(kRFP_ADT, 16));  // a head without the payload's words
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        bool decoded;
        size_t frames;  // pieces the decoder has seen
    } cases[] = {
        {"a whole key frame", make_adt(6, 1, 7, frame, 2), true, 1},
        {"a key frame of size code 3", make_adt(6, 1, 7, {3, 0, 0, 12, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}, 2), false,
         0},
        {"the first of two pieces", make_adt(6, 1, 7, {1, 0, 0, 16, 0, 0, 0, 1, 1, 2, 3, 4}, 2), false, 1},
        {"lost for good", make_lost_adt(1, 2), false, 0},
        {"cut short", cut, false, 0},
        {"a chat line", make_adt(1, 1, 0, chat_line("hi"), 0), false, 0},
    };
    for (const Case& c : cases) {
        world().frames.clear();
        // Fresh state for each case: message 7 comes back in several rows and has to count as a
        // new object each time.
        T_AdtvRecv state{};
        EXPECT_EQ(VT_RFP_ProcADTV(c.packet.data(), &state, record), c.decoded) << c.what;
        // The flag in the state must agree with the return value. The first of two pieces reaches
        // the decoder, so it is counted as seen, yet neither reports a decoded frame.
        EXPECT_EQ(state.decoded, c.decoded ? 1 : 0) << c.what;
        EXPECT_EQ(world().frames.size(), c.frames) << c.what;
    }
}

// The banner is cut twice: 40 letters go in, 31 are sent and 30 are kept, followed by a
// terminating zero.
TEST_F(MediaPayloads, BannerGoesOutAs31AndIsKeptAs30)
{
    std::vector<uint8_t> banner{40};
    for (int i = 0; i < 40; ++i) banner.push_back(static_cast<uint8_t>('a' + i % 26));
    VT_WriteBannerPacket(banner.data());
    ASSERT_EQ(world().bdts.size(), 1u);
    const auto& out = world().bdts[0].packet;
    EXPECT_EQ(world().bdts[0].stream, 1);
    // A 20-byte header, the count byte and 31 letters.
    ASSERT_EQ(out.size(), 52u);
    EXPECT_EQ(out[20], 31);
    EXPECT_EQ(be_get32(&out[8]), 0x1000u);
    EXPECT_EQ(out[12] & 0x0F, 9);
    EXPECT_EQ(be_get16(&out[16]), 0x1000);
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    T_localFwd lf{};
    // A copy, so the packet can be passed through a writable pointer while the recorded one stays
    // as it was.
    std::vector<uint8_t> in = out;
    lf.packet = in.data();
    lf.length = static_cast<uint32_t>(in.size());
    lf.client_handle = static_cast<uintptr_t>(p->rfp_user_id);
    VT_ReadBannerPacket(&lf);
    EXPECT_EQ(p->banner[0], 30);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->banner + 1)), std::string(banner.begin() + 1, banner.begin() + 31));
    EXPECT_EQ(world().banners_drawn, 1);
}

// Follows one 37-byte frame through VT_Audio_Payload_Get and VT_Audio_Payload_Write. The header
// length returned by the first is handed to the second, and a private frame's header is four bytes
// longer to hold the recipient's address.
TEST_F(MediaPayloads, AudioFramesCarryTheirPadAndThePrivateChannel)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    struct Case {
        const char* what;
        uint32_t channel;        // 0: public
        uint32_t requested;
        uint32_t header, mask;
    } cases[] = {
        {"public", 0, 0, 20, 0x100},
        {"private, channel requested", kVT_Private1, kVT_Private1 | 0x100, 24, kVT_Private1},
        {"private, only public audio requested", kVT_Private1, 0x100, 24, kVT_Private1 | 0x100},
    };
    for (const Case& c : cases) {
        world().bdts.clear();
        // Filled again for each case, so that the rate limit doesn't decide the result.
        rfp_bw_set_level(&gLocalSend_bucket, 100000);  // room for audio
        p->requested_mask = c.requested;
        if (c.channel) {
            // Makes the party one of the receivers whose masks VT_RFP_PrivateDT walks.
            p->receiver = true;
            VT_RFP_PrivateDT(p, c.channel);
            gPrivate_cP = p;
        } else {
            VT_RFP_Public();
        }
        // Needed in the private cases: VT_RFP_PrivateDT published before gPrivate_cP was set here,
        // so the snapshot didn't yet name the party.
        vt_private_publish();
        int32_t room = 0, header = 0;
        uint8_t* frame = VT_Audio_Payload_Get(&room, &header);
        ASSERT_NE(frame, nullptr) << c.what;
        EXPECT_EQ(static_cast<uint32_t>(header), c.header) << c.what;
        EXPECT_EQ(room, static_cast<int32_t>(500 - c.header)) << c.what;
        std::memset(frame, 0x5A, 37);
        VT_Audio_Payload_Write(frame, header, 37, 0x2010, 0x00017777);
        ASSERT_EQ(world().bdts.size(), 1u) << c.what;
        const auto& out = world().bdts[0].packet;
        EXPECT_EQ(world().bdts[0].stream, 2) << c.what;
        EXPECT_EQ(out.size(), c.header + 37) << c.what;
        // Public: 20 + 37 = 57, rounded up to 60. Private: 24 + 37 = 61, rounded up to 64. Either
        // way the pad is 3.
        EXPECT_EQ((out.size() + 3) & ~size_t{3}, c.header == 20 ? 60u : 64u) << c.what;
        EXPECT_EQ(be_get32(&out[8]), c.mask) << c.what;
        EXPECT_EQ(out[12] & 0x0F, 3) << c.what;
        // The low bits carry the pad of 3, and a private frame adds 0x1000, so 0x2010 becomes
        // 0x2013 or 0x3013.
        EXPECT_EQ(be_get16(&out[16]), (c.channel ? 0x3010 : 0x2010) | 3) << c.what;
        // The time value 0x00017777 is sent as its low 16 bits.
        EXPECT_EQ(be_get16(&out[18]), 0x7777) << c.what;
        if (c.channel) {
            EXPECT_EQ(be_get32(&out[20]), kPeerAddr) << c.what;
        }
    }
    // Without a call every frame is given back: the audio writers see the
    // call's end from the next maintenance pass on.
    gCC_Connected = 0;
    VT_RFP_Maint();
    int32_t room = 0, header = 0;
    uint8_t* frame = VT_Audio_Payload_Get(&room, &header);
    ASSERT_NE(frame, nullptr);
    VT_Audio_Payload_Write(frame, header, 37, 0x2010, 1);
    // The frame taken after the call's end comes back as one abort.
    EXPECT_EQ(world().bdt_aborts, 1);
}

TEST_F(MediaPayloads, OnlyWebAddressesReachTheBrowser)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    struct Case {
        const char* sent;
        const char* opened;  // null: refused
    } cases[] = {
        {"http://example.com/a", "http://example.com/a"},
        {"HTTPS://example.com", "HTTPS://example.com"},
        {"www.example.com/x", "http://www.example.com/x"},
        {"example.com:8080/x", "http://example.com:8080/x"},
        {"ftp://example.com", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"mailto:a@b.c", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        world().urls.clear();
        const std::string sent = c.sent;
        // Count byte, text and a closing zero.
        std::vector<uint8_t> url(sent.size() + 2, 0);
        url[0] = static_cast<uint8_t>(sent.size());
        std::copy(sent.begin(), sent.end(), url.begin() + 1);
        // The same sequence number serves every case; a repeat isn't dropped on this path.
        push_ack(make_adt(7, 1, 0, url, 3), static_cast<uintptr_t>(p->rfp_user_id));
        VT_Ack_ReadPackets();
        if (!c.opened) {
            EXPECT_TRUE(world().urls.empty()) << c.sent;
            continue;
        }
        ASSERT_EQ(world().urls.size(), 1u) << c.sent;
        EXPECT_EQ(world().urls[0], c.opened);
    }
}

// A played recording's party pushes URLs under a name nobody checked: they
// go to its contact's question, never straight to the browser, and are
// dropped when no contact stands behind the party.
TEST_F(MediaPayloads, URLsPushedByARecordingWaitForTheContactsQuestion)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    p->playback = true;
    auto uc = std::make_unique<T_Uc>();
    // Begins without a contact behind it, so the first push has nobody to ask.
    T_CC cc{};
    p->cc = &cc;
    auto push = [&](const std::string& text) {
        std::vector<uint8_t> url(text.size() + 2, 0);
        url[0] = static_cast<uint8_t>(text.size());
        std::copy(text.begin(), text.end(), url.begin() + 1);
        push_ack(make_adt(7, 1, 0, url, 3), static_cast<uintptr_t>(p->rfp_user_id));
        VT_Ack_ReadPackets();
    };
    push("http://example.com/none");
    EXPECT_TRUE(world().asked_urls.empty());
    cc.uc = uc.get();
    push("www.example.com/x");
    push("file:///etc/passwd");
    EXPECT_TRUE(world().urls.empty());
    // One question from three pushes: the first came before the contact was set and the file
    // address is refused here too.
    ASSERT_EQ(world().asked_urls.size(), 1u);
    EXPECT_EQ(world().asked_urls[0].first, uc.get());
    EXPECT_EQ(world().asked_urls[0].second, "http://www.example.com/x");
    // The contact record lives on this test's stack, so the party must let go of it before the
    // test returns.
    p->cc = nullptr;
}

// Type 0 is split by value: 1 gives 0x0200 and 0 gives 0x0300. Types 2, 3 and 4 give 0x0400 to
// 0x0600, and a type without a mapping, 9, passes through as the kind itself.
TEST_F(MediaPayloads, CoreMessagesShowWithTheKindTheirTypeGives)
{
    struct Case {
        int32_t value, type, kind;
    } cases[] = {{1, 0, 0x0200}, {0, 0, 0x0300}, {0, 2, 0x0400}, {0, 3, 0x0500}, {0, 4, 0x0600}, {0, 9, 9}};
    for (const Case& c : cases) {
        world().chats.clear();
        VT_com_display_message(2, c.value, c.type, "server", 1700000000u, "text");
        ASSERT_EQ(world().chats.size(), 1u);
        EXPECT_EQ(world().chats[0].kind, c.kind) << c.type;
        EXPECT_EQ(world().chats[0].time, 1700000000u);
        EXPECT_EQ(world().chats[0].tab, 2);
    }
}

}  // namespace
