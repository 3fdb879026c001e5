// The recording reader against hand-built files: headers of every kind,
// records cut short or padded, entries at and past the packet limit, cut
// files, and what a section makes of its records.
#include "record/avf_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds small recordings in byte vectors and checks what the reader makes of them through its
// memory source. rec, u32, entry and cat assemble the input; rec and entry can state a length that
// differs from the bytes supplied, which is how cut data is made. Most tests walk a table of cases
// with a new reader for each, comparing the return code first and the filled fields where the code
// makes them meaningful. The section tests also pass a Seen object through the call context to
// record which hand-overs took place.
Bytes rec(uint8_t type, const Bytes& data, int32_t declared = -1)
{
    Bytes b(4);
    // A negative declared length means the real size of data. A larger one makes a cut record: ten
    // bytes declared as 32 leave the reader 22 short.
    be_put32(b.data(), avf_nwx_head(type, declared < 0 ? static_cast<uint32_t>(data.size()) : declared));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Big-endian, as the reader expects: 0xCAFE0001 becomes CA FE 00 01.
Bytes u32(uint32_t v)
{
    Bytes b(4);
    be_put32(b.data(), v);
    return b;
}

// length is written as given and not checked against packet, so a head can promise 10 bytes with 3
// behind it.
Bytes entry(uint16_t time, uint16_t length, const Bytes& packet = {})
{
    Bytes b(4);
    be_put16(b.data(), time);
    be_put16(b.data() + 2, length);
    b.insert(b.end(), packet.begin(), packet.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(AvfRead, HeaderKinds)
{
    struct Case {
        Bytes bytes;
        int32_t rc;
        uint8_t kind;
    };
    // The plain kinds 3 and 4 come back as 0x83 and 0x84, while 0xC3 keeps its value because the
    // content bit is tested before the mapping. Seven bytes are one too few for a header, and an
    // empty input is Short too.
    const Case cases[] = {
        {{0x83, 1, 0, 0, 0, 0, 0, 9}, kAvfRead_Ok, 0x83},
        {{0x84, 1, 0x12, 0x34, 1, 2, 3, 4}, kAvfRead_Ok, 0x84},
        {{3, 1, 0, 0, 0, 0, 0, 0}, kAvfRead_Ok, 0x83},
        {{4, 1, 0, 0, 0, 0, 0, 0}, kAvfRead_Ok, 0x84},
        {{0xC3, 1, 0, 0, 0, 0, 0, 0}, kAvfRead_Content, 0xC3},
        {{0x40, 0, 0, 0, 0, 0, 0, 0}, kAvfRead_Content, 0x40},
        {{0x85, 1, 0, 0, 0, 0, 0, 0}, kAvfRead_NotRecording, 0x85},
        {{0x03, 1, 0, 0, 0, 0, 0}, kAvfRead_Short, 0},
        {{}, kAvfRead_Short, 0},
    };
    for (const Case& c : cases) {
        T_AvfReader r;
        avf_reader_memory(&r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        T_AVF_fH h{};
        // The message shows the first byte of the failing case; the empty case has none, so it
        // must not be indexed.
        EXPECT_EQ(avf_read_header(&r, &h), c.rc) << int(c.bytes.empty() ? 0 : c.bytes[0]);
        // A Short header is never unpacked, so its kind says nothing about the input.
        if (c.rc != kAvfRead_Short) {
            EXPECT_EQ(h.kind, c.kind);
        }
    }
    T_AvfReader r;
    const Bytes session = {0x84, 1, 0x12, 0x34, 1, 2, 3, 4};
    avf_reader_memory(&r, session.data(), 8);
    T_AVF_fH h{};
    ASSERT_EQ(avf_read_header(&r, &h), kAvfRead_Ok);
    EXPECT_EQ(h.start_cs, 0x1234);
    EXPECT_EQ(h.laddr, 0x01020304u);
}

// A record of known type shorter than its fixed part (or an address not
// exactly 4) is skipped whole, and the reader stays in step: the address
// record behind it is read.
TEST(AvfRead, CutRecordsAreSkippedWhole)
{
    struct Case {
        uint8_t type;
        uint32_t length;
        bool usable;
    };
    // Sizes sit on both sides of a limit where one matters: 51 and 52 for a user record, 3, 4 and
    // 5 for an address, which must match exactly. Type 99 is unknown, and 70000 is over the 65535
    // a statement may hold.
    const Case cases[] = {
        {kNwX_User, 51, false},    {kNwX_User, 52, true},    {kNwX_User, 60, true},
        {kNwX_Vers, 31, false},    {kNwX_Vers, 32, true},    {kNwX_Addr, 3, false},
        {kNwX_Addr, 5, false},     {kNwX_Addr, 4, true},     {kNwX_PicFmt, 7, false},
        {kNwX_PicFmt, 8, true},    {kNwX_Route, 11, false},  {kNwX_Route, 12, true},
        {kNwX_Info, 11, false},    {kNwX_Info, 16, true},    {kNwX_AddrPort, 7, false},
        {99, 20, false},           {kNwX_Statement, 70000, false},
    };
    for (const Case& c : cases) {
        // The filler is not zero, so a reader that lost its place would see a head of type 0x41
        // and not the address record expected next.
        Bytes data(c.length, 0x41);
        const Bytes file = cat({rec(c.type, data), rec(kNwX_Addr, u32(0xCAFE0001))});
        T_AvfReader r;
        avf_reader_memory(&r, file.data(), static_cast<uint32_t>(file.size()));
        T_AvfRecord a, b;
        ASSERT_EQ(avf_read_record(&r, &a), kAvfRead_Ok) << int(c.type) << " " << c.length;
        EXPECT_EQ(a.usable, c.usable) << int(c.type) << " " << c.length;
        ASSERT_EQ(avf_read_record(&r, &b), kAvfRead_Ok) << int(c.type) << " " << c.length;
        EXPECT_TRUE(b.usable);
        EXPECT_EQ(b.address, 0xCAFE0001u);
        // End proves that the two records used up the file exactly, with no byte left over.
        EXPECT_EQ(avf_read_record(&r, &b), kAvfRead_End);
    }
}

TEST(AvfRead, FixedFieldsAreParsed)
{
    Bytes user(52, 0);
    memset(user.data(), 'n', 20);   // a name that fills all 20 bytes comes out terminated
    // Remote address, local address, remote port, local port. The two ports differ, so swapping
    // them in the parser would show.
    const Bytes route = {1, 2, 3, 4, 5, 6, 7, 8, 0x12, 0x34, 0x56, 0x78};
    // Height comes before width: 0, 120 is the height and 0, 160 the width, followed by 16 bits.
    const Bytes pic = {0, 120, 0, 160, 16, 0, 0, 0};
    // 0, 0, 1, 0 is a start of 256 and 0, 0, 0x27, 0x10 a duration of 10000. The last four bytes
    // fill up the fixed part and are not stored in the record.
    const Bytes info = {0, 0, 1, 0, 0, 0, 0x27, 0x10, 0, 0, 0, 0};
    const Bytes file = cat({rec(kNwX_User, user), rec(kNwX_Route, route), rec(kNwX_PicFmt, pic), rec(kNwX_Info, info)});
    T_AvfReader r;
    avf_reader_memory(&r, file.data(), static_cast<uint32_t>(file.size()));
    T_AvfRecord a;
    ASSERT_EQ(avf_read_record(&r, &a), kAvfRead_Ok);
    // Building the string from a plain char pointer stops at the terminator, so a missing one
    // would give a longer name.
    EXPECT_EQ(std::string(a.user), std::string(20, 'n'));
    ASSERT_EQ(avf_read_record(&r, &a), kAvfRead_Ok);
    EXPECT_EQ(a.address, 0x01020304u);
    EXPECT_EQ(a.local_address, 0x05060708u);
    EXPECT_EQ(a.port, 0x1234);
    EXPECT_EQ(a.local_port, 0x5678);
    ASSERT_EQ(avf_read_record(&r, &a), kAvfRead_Ok);
    EXPECT_EQ(a.height, 120);
    EXPECT_EQ(a.width, 160);
    EXPECT_EQ(a.bits, 16);
    ASSERT_EQ(avf_read_record(&r, &a), kAvfRead_Ok);
    EXPECT_EQ(a.start, 256u);
    EXPECT_EQ(a.duration, 10000u);
}

TEST(AvfRead, EntriesUpToThePacketLimit)
{
    struct Case {
        Bytes bytes;
        int32_t rc;
        bool escape;
        uint16_t length;
    };
    // 1400 is the last length accepted and 1401 the first refused. 0xFFFE is refused as well, so
    // 0xFFFF alone counts as an escape. Two bytes are half a head and give Short, while no bytes
    // at all give End.
    const Case cases[] = {
        {entry(7, 3, {1, 2, 3}), kAvfRead_Ok, false, 3},
        {entry(7, 1400, Bytes(1400, 9)), kAvfRead_Ok, false, 1400},
        {entry(7, 1401, Bytes(1401, 9)), kAvfRead_BadLength, false, 1401},
        {entry(7, 0xFFFE), kAvfRead_BadLength, false, 0xFFFE},
        {entry(0, 0xFFFF), kAvfRead_Ok, true, 0xFFFF},
        {entry(7, 0), kAvfRead_Ok, false, 0},
        {entry(7, 10, {1, 2, 3}), kAvfRead_Short, false, 10},
        {{0, 7}, kAvfRead_Short, false, 0},
        {{}, kAvfRead_End, false, 0},
    };
    for (const Case& c : cases) {
        T_AvfReader r;
        avf_reader_memory(&r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        T_AvfEntry e;
        // Exactly as large as the limit, so the 1400-byte case fills it to the last byte.
        uint8_t packet[kAVF_MaxPacket];
        EXPECT_EQ(avf_read_entry(&r, &e, packet), c.rc) << c.length;
        // After Short the length may not have been read: with two bytes of head the entry is still
        // all zero.
        if (c.rc == kAvfRead_Ok || c.rc == kAvfRead_BadLength) {
            EXPECT_EQ(e.escape, c.escape);
            EXPECT_EQ(e.length, c.length);
        }
        // The packet starts behind the four-byte head. An escape leaves the buffer unwritten, so
        // there is nothing to compare.
        if (c.rc == kAvfRead_Ok && !c.escape) {
            EXPECT_EQ(memcmp(packet, c.bytes.data() + 4, c.length), 0);
        }
    }
}

// Collects what the section calls report: payload types in the order they came, and the number of
// user records.
struct Seen {
    std::vector<uint8_t> types;
    int users = 0;
};

int32_t on_payload(void* ctx, T_AvfReader* r, const T_AvfRecord* rec, T_AvfParty*)
{
    static_cast<Seen*>(ctx)->types.push_back(rec->type);
    uint8_t first = 0;
    // Taking a single byte leaves the rest pending, which tests that the next record read skips
    // it. An empty payload must not be read, since asking for 1 byte with 0 pending gives Short
    // and would end the section.
    return rec->length ? avf_read_payload(r, &first, 1) : kAvfRead_Ok;   // the rest is skipped
}

void on_user(void* ctx, T_AvfParty*) { static_cast<Seen*>(ctx)->users++; }

TEST(AvfRead, SectionNamesItsPartyByTheFirstAddressRecord)
{
    const Bytes route = {10, 0, 0, 2, 10, 0, 0, 1, 0x23, 0x45, 0x11, 0x11};
    const Bytes pic = {0, 120, 0, 160, 16, 0, 0, 0};
    const Bytes addr_port = {10, 9, 9, 9, 0x01, 0x02, 0, 0};
    // The route comes first and names the party; the address record behind it must change nothing.
    // The first picture has 160 * 120 * 2 = 38400 bytes, which is what 16 bits at that size need.
    const Bytes file = cat({rec(kNwX_Route, route), rec(kNwX_AddrPort, addr_port), rec(kNwX_User, Bytes(52, 'b')),
                            rec(kNwX_PicFmt, pic), rec(kNwX_Picture, Bytes(160 * 120 * 2, 1)),
                            rec(kNwX_Picture, Bytes(100, 1)),  // not the announced size: not handed over
                            rec(kNwX_Statement, {1, 0, 0, 0}), rec(kNwX_KeyStore, Bytes(9, 3)),
                            rec(kNwX_End, {}), rec(kNwX_Addr, u32(5))});
    struct Case {
        bool session;
        uint16_t port;
    };
    // For a session party the high byte of the port is inverted, so 0x2345 becomes 0xDC45.
    for (const Case c : {Case{false, 0x2345}, Case{true, 0x2345 ^ 0xFF00}}) {
        T_AvfReader r;
        avf_reader_memory(&r, file.data(), static_cast<uint32_t>(file.size()));
        Seen seen;
        T_AvfSectionCalls calls{&seen, on_payload, on_user};
        T_AvfParty party{};
        // Starts at a value the reader does not set, so the check proves that the terminator was
        // written.
        uint8_t term = 0xEE;
        ASSERT_EQ(avf_read_section(&r, c.session, &party, &calls, &term), kAvfRead_Ok);
        EXPECT_EQ(term, kNwX_End);
        EXPECT_EQ(party.key_type, kNwX_Route);
        EXPECT_EQ(party.address, 0x0A000002u);
        EXPECT_EQ(party.port, c.port);
        EXPECT_EQ(party.route_local, 0x0A000001u);
        EXPECT_EQ(seen.users, 1);
        // The 100-byte picture is missing from the list because its length does not match the
        // format.
        EXPECT_EQ(seen.types, (std::vector<uint8_t>{kNwX_Picture, kNwX_Statement, kNwX_KeyStore}));
        // The reader stopped at the end record: what follows is the next section's.
        T_AvfRecord next;
        ASSERT_EQ(avf_read_record(&r, &next), kAvfRead_Ok);
        EXPECT_EQ(next.address, 5u);
    }
}

TEST(AvfRead, SectionEndsAtSessionOrEndOfFileOrCut)
{
    struct Case {
        Bytes bytes;
        int32_t rc;
        uint8_t term;
    };
    // The statement declares 9 bytes and has 3. Its head reads well and on_payload takes one byte;
    // Short then comes from the next record read, which has 8 to skip and finds 2. The version
    // record is cut inside its fixed part, and the last case inside a head.
    const Case cases[] = {
        {cat({rec(kNwX_Addr, u32(1)), rec(kNwX_Session, {})}), kAvfRead_Ok, kNwX_Session},
        {rec(kNwX_Addr, u32(1)), kAvfRead_Ok, 0},
        {rec(kNwX_Vers, Bytes(10, 0), 32), kAvfRead_Short, 0},
        {rec(kNwX_Statement, Bytes(3, 0), 9), kAvfRead_Short, 0},
        {{0, 0}, kAvfRead_Short, 0},
    };
    for (const Case& c : cases) {
        T_AvfReader r;
        avf_reader_memory(&r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        Seen seen;
        T_AvfSectionCalls calls{&seen, on_payload, on_user};
        T_AvfParty party{};
        uint8_t term = 0xEE;
        EXPECT_EQ(avf_read_section(&r, false, &party, &calls, &term), c.rc);
        EXPECT_EQ(term, c.term);
    }
}

TEST(AvfRead, PicturesOnlyInTheSizesPlaybackTakes)
{
    struct Case {
        uint16_t h, w;
        uint8_t bits;
        bool ok;
    };
    // Height stands first. 24 and 8 bits are refused even at a good size, and the 0xFFFF pair
    // stands for sizes whose byte count would not fit in 32 bits.
    const Case cases[] = {{120, 160, 16, true}, {240, 320, 32, true}, {480, 640, 16, true}, {31, 40, 16, false},
                          {120, 160, 24, false}, {480, 640, 8, false}, {0, 0, 16, false}, {0xFFFF, 0xFFFF, 32, false}};
    for (const Case& c : cases) EXPECT_EQ(avf_picture_format_ok(c.h, c.w, c.bits), c.ok) << c.w << "x" << c.h;
}

}  // namespace
