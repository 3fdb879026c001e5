// The server's side of the place directory's bodies against the client's
// packers and readers: the logon statements a client sends, read into the
// logged-on user; a place record made from the store's node and link, read
// back by the client; the member-add request between the servers; and what
// the readers do with short, overlong and unknown statements.
#include "servers/cds/cds_srv_bodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/tkt_sections.h"
#include "platform/bytes.h"
#include "servers/cds/cds_du.h"
#include "servers/cds/lndb.h"
#include "servers/uds/uds_db.h"
#include "tests/support/common/log_capture.h"

namespace {

constexpr uint32_t kNow = 1700000000;
const uint8_t kSession[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kUu[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                         0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

T_CdsDu logged_on_user()
{
    T_CdsDu du{};
    memcpy(du.key_block + 8, kSession, 16);
    strcpy(du.user.names[0].name, "alice");
    du.ready_since = 7;
    return du;
}

// Appends one statement made by the client's packers.
template <class Encode>
void statement(std::vector<uint8_t>& out, uint8_t type, Encode encode)
{
    uint8_t buf[256];
    uint8_t* end = cds_statement(buf, buf + sizeof buf, type, 0, encode);
    ASSERT_LE(end, buf + sizeof buf);
    out.insert(out.end(), buf, end);
}

// The statements a client sends after its ticket, as its logon writes them.
std::vector<uint8_t> logon_statements(uint32_t client_time, uint8_t call_busy)
{
    std::vector<uint8_t> out;
    statement(out, kSt_Time, [&](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, client_time); });
    uint8_t buf[64];
    T_TtpEp ep{};
    ep.address = 0x0A000002;
    ep.port = 5004;
    uint8_t* end = cds_clt_pack_ep_private(buf, buf + sizeof buf, &ep);
    out.insert(out.end(), buf, end);
    statement(out, kCds_UuKey, [&](uint8_t* b, uint8_t* l) { return tkt_encode_uu_key(b, l, 1, kUu, kSession); });
    statement(out, kCds_HomeNode, [&](uint8_t* b, uint8_t* l) { return cds_pack_home_node(b, l, 4321, 0, 0); });
    statement(out, kCds_MbrNode, [&](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, 8765); });
    statement(out, kCds_Status, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_byte(b, l, 3);
        b = com_pack_byte(b, l, 2);
        return com_pack_byte(b, l, call_busy);
    });
    return out;
}

const uint8_t* read_logon(const std::vector<uint8_t>& in, T_CdsDu* du)
{
    return cds_srv_unpack_logon(in.data(), in.data() + in.size(), du, kNow);
}

TEST(CdsSrvLogon, ReadsWhatTheClientSends)
{
    LogCapture log;
    const std::vector<uint8_t> in = logon_statements(kNow + 95, 0);
    T_CdsDu du = logged_on_user();
    EXPECT_EQ(read_logon(in, &du), in.data() + in.size());
    EXPECT_EQ(du.clock_offset, 95);
    EXPECT_EQ(du.priv_addr, 0x0A000002u);
    EXPECT_EQ(du.priv_port, 5004);
    EXPECT_EQ(du.uu_value, 1u);
    EXPECT_EQ(memcmp(du.uu_key, kUu, 16), 0);
    EXPECT_EQ(du.home_id, 4321u);
    EXPECT_EQ(du.mbr_id, 8765u);
    EXPECT_EQ(du.online, 3);
    EXPECT_EQ(du.call_busy, 0);
    EXPECT_EQ(du.ready_since, kNow - 3600);
    EXPECT_TRUE(log.has("call_list logon alice du_busy 0 ready_time " + std::to_string(int32_t(kNow - 3600))));
    EXPECT_FALSE(log.has("unknown type"));
}

TEST(CdsSrvLogon, BusyKeepsTheReadyTimeAndAClientBehindGetsANegativeOffset)
{
    const std::vector<uint8_t> in = logon_statements(kNow - 20, 1);
    T_CdsDu du = logged_on_user();
    EXPECT_EQ(read_logon(in, &du), in.data() + in.size());
    EXPECT_EQ(du.clock_offset, -20);
    EXPECT_EQ(du.call_busy, 1);
    EXPECT_EQ(du.ready_since, 7u);
}

TEST(CdsSrvLogon, UnknownTypesAreLoggedAndSkipped)
{
    LogCapture log;
    std::vector<uint8_t> in;
    statement(in, 99, [](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, 0xDEADBEEF); });
    statement(in, kCds_Logoff, [](uint8_t* b, uint8_t*) { return b; });
    statement(in, kCds_MbrNode, [](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, 55); });
    T_CdsDu du = logged_on_user();
    EXPECT_EQ(read_logon(in, &du), in.data() + in.size());
    EXPECT_EQ(du.mbr_id, 55u);
    EXPECT_TRUE(log.has("cds_srv_unpack_logon unknown type = 99"));
    EXPECT_TRUE(log.has("cds_srv_unpack_logon unknown type = 18"));
}

// A key sealed under another session key is read as the wrong key, never as
// the client's: the session key in the record is the one used.
TEST(CdsSrvLogon, TheKeyIsOpenedWithTheSessionKey)
{
    const std::vector<uint8_t> in = logon_statements(kNow, 0);
    T_CdsDu du = logged_on_user();
    du.key_block[8] ^= 1;
    read_logon(in, &du);
    EXPECT_NE(memcmp(du.uu_key, kUu, 16), 0);
}

TEST(CdsSrvLogon, BadInputStopsTheReading)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        uint32_t mbr_id;   // what the statements before the bad one left
    };
    std::vector<uint8_t> good;
    statement(good, kCds_MbrNode, [](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, 55); });
    auto with = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> v = good;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    std::vector<Case> cases = {
        {"a header cut short", with({kCds_MbrNode, 0}), 55},
        {"a statement running past the limit", with({kCds_MbrNode, 0, 0, 8, 0, 0, 0, 9}), 55},
        {"a member node without its id", with({kCds_MbrNode, 0, 0, 2, 0, 0}), 55},
        {"a status of two bytes", with({kCds_Status, 0, 0, 2, 1, 0}), 55},
        {"a time of two bytes", with({kSt_Time, 0, 0, 2, 1, 0}), 55},
        {"a home node of eight bytes", with({kCds_HomeNode, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0}), 55},
        {"an endpoint of four bytes", with({kCds_EpPrivate, 0, 0, 4, 1, 2, 3, 4}), 55},
        {"a key block of 20 bytes", with({kCds_UuKey, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 55},
    };
    // Every cut of a whole logon ends in a statement that runs past the limit.
    const std::vector<uint8_t> full = logon_statements(kNow, 0);
    for (size_t n = 1; n < full.size(); n++) {
        T_CdsDu du = logged_on_user();
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
        const uint8_t* end = cut.data() + cut.size();
        const uint8_t* q = cds_srv_unpack_logon(cut.data(), end, &du, kNow);
        // A cut that falls between statements reads cleanly.
        if (q != end) {
            EXPECT_EQ(q, end + 1) << "cut at " << n;
        }
    }
    for (const Case& c : cases) {
        T_CdsDu du = logged_on_user();
        const uint8_t* end = c.in.data() + c.in.size();
        EXPECT_EQ(cds_srv_unpack_logon(c.in.data(), end, &du, kNow), end + 1) << c.what;
        EXPECT_EQ(du.mbr_id, c.mbr_id) << c.what;
        EXPECT_EQ(du.uu_value, 0u) << c.what;
        EXPECT_EQ(du.home_id, 0u) << c.what;
        EXPECT_EQ(du.priv_addr, 0u) << c.what;
        EXPECT_EQ(du.clock_offset, 0) << c.what;
        EXPECT_EQ(du.ready_since, 7u) << c.what;
    }
}

// ---- Place records from the store ----

// A node record with its type data behind it, as the store keeps it.
struct StoredNode {
    alignas(T_LndbNode) uint8_t buf[sizeof(T_LndbNode) + 76] = {};
    T_LndbNode* node() { return reinterpret_cast<T_LndbNode*>(buf); }
};

StoredNode place(uint32_t id, uint32_t flags, uint32_t children, uint16_t members, const char* name,
                 const char* text)
{
    StoredNode s;
    T_LndbNode* n = s.node();
    n->id = id;
    n->flags = flags;
    n->c_count = children;
    uint8_t* d = lndb_data(n);
    be_put16(d + kPlcCount, members);
    memcpy(d + kPlcName, name, strnlen(name, kLndbNameSize));
    memcpy(d + kPlcText, text, strnlen(text, kLndbTextSize));
    return s;
}

T_CdsPlc read_plc(const T_LndbNode* node, const T_LndbLink* link, uint32_t link_flags)
{
    uint8_t buf[128];
    uint8_t* end = cds_srv_pack_plc(buf, buf + sizeof buf, node, link, link_flags);
    EXPECT_LE(end, buf + sizeof buf);
    EXPECT_EQ((end - buf) % 4, 0);
    T_CdsPlc plc{};
    EXPECT_EQ(cds_clt_unpack_plc(buf, end, &plc, nullptr), end);
    return plc;
}

TEST(CdsSrvPlc, FromTheNodeAndItsLink)
{
    StoredNode room = place(77, 0xA0000030, 3, 9, "Lobby", "come in");
    T_LndbLink link{};
    strcpy(link.name, "Front hall");
    strcpy(link.text, "as listed");
    link.flags = 0x50004000;

    T_CdsPlc own = read_plc(room.node(), nullptr, 0x30000000);
    EXPECT_EQ(own.node_id, 77u);
    EXPECT_EQ(own.flags, 0x30000030u);   // the node's own top bits give way to the link kind
    EXPECT_EQ(own.child_count, 3u);
    EXPECT_EQ(own.member_count, 9);
    EXPECT_STREQ(own.name, "Lobby");
    EXPECT_STREQ(own.text, "come in");

    T_CdsPlc listed = read_plc(room.node(), &link, link.flags);
    EXPECT_EQ(listed.flags, 0x50000030u);
    EXPECT_EQ(listed.member_count, 9);
    EXPECT_STREQ(listed.name, "Front hall");
    EXPECT_STREQ(listed.text, "as listed");
}

// A damaged record whose name and text fill their fields without a NUL is
// sent cut to the field, and nothing beyond it is read.
TEST(CdsSrvPlc, UnterminatedStoredNamesAreCut)
{
    const std::string name(kLndbNameSize, 'n'), text(kLndbTextSize, 't');
    StoredNode room = place(5, 0, 0, 0, name.c_str(), text.c_str());
    T_LndbLink link{};
    memset(link.name, 'L', sizeof link.name);
    memset(link.text, 'T', sizeof link.text);
    // On the wire too: the fixed fields, 27 + 1 and 23 + 1 string bytes, pad.
    for (const T_LndbLink* l : {static_cast<const T_LndbLink*>(nullptr), static_cast<const T_LndbLink*>(&link)}) {
        uint8_t buf[128];
        EXPECT_EQ(cds_srv_pack_plc(buf, buf + sizeof buf, room.node(), l, 0) - buf, 14 + 28 + 24 + 2);
    }
    T_CdsPlc own = read_plc(room.node(), nullptr, 0);
    EXPECT_EQ(std::string(own.name), name.substr(0, kLndbNameSize - 1));
    EXPECT_EQ(std::string(own.text), text.substr(0, kLndbTextSize - 1));
    T_CdsPlc listed = read_plc(room.node(), &link, 0);
    EXPECT_EQ(std::string(listed.name), std::string(kLndbNameSize - 1, 'L'));
    EXPECT_EQ(std::string(listed.text), std::string(kLndbTextSize - 1, 'T'));
}

TEST(CdsSrvPlc, AMemberNodeHasNoPlaceFieldsOfItsOwn)
{
    StoredNode s;
    T_LndbNode* n = s.node();
    n->id = 12;
    n->flags = kLndbMember;
    strcpy(reinterpret_cast<char*>(lndb_data(n) + kMbrName), "bob");
    lndb_data(n)[kPlcCount] = 0x12;
    T_CdsPlc plc = read_plc(n, nullptr, 0);
    EXPECT_EQ(plc.node_id, 12u);
    EXPECT_EQ(plc.member_count, 0);
    EXPECT_STREQ(plc.name, "");
    EXPECT_STREQ(plc.text, "");
}

TEST(CdsSrvPlc, OverflowIsReported)
{
    StoredNode room = place(77, 0, 3, 9, "Lobby", "come in");
    uint8_t buf[64];
    for (size_t n = 0; n < 28; n++)
        EXPECT_GT(cds_srv_pack_plc(buf, buf + n, room.node(), nullptr, 0), buf + n) << n;
}

// ---- Member add between the servers ----

T_UdsAccount account()
{
    T_UdsAccount acc{};
    acc.head.account_id = 9001;
    acc.head.flags = 0x00010004;
    strcpy(acc.head.names[0].name, "carol");
    memcpy(acc.head.names[0].pin, "7712", 4);
    strcpy(acc.head.names[1].name, "other");
    acc.domain_id = 34;   // the caller names the domain to send
    return acc;
}

std::vector<uint8_t> cadd(const T_UdsAccount& acc, const char* path)
{
    uint8_t buf[512];
    uint8_t* end = cds_statement(buf, buf + sizeof buf, kCds_MbrAdd, 0, [&](uint8_t* b, uint8_t* l) {
        return cds_clt_pack_mbr_cadd(b, l, 33, &acc, 2, path);
    });
    EXPECT_LE(end, buf + sizeof buf);
    return std::vector<uint8_t>(buf + kStHeader, end);
}

TEST(CdsSrvCadd, RoundTrip)
{
    const T_UdsAccount acc = account();
    const std::vector<uint8_t> body = cadd(acc, "Homes/Team");
    const uint8_t* end = body.data() + body.size();
    T_CdsCadd c{};
    EXPECT_EQ(cds_srv_unpack_cadd(body.data(), end, &c), end);
    EXPECT_EQ(c.domain_id, 33u);
    EXPECT_EQ(c.account_id, 9001u);
    EXPECT_EQ(c.flags, 0x00010004u);
    EXPECT_STREQ(c.name.name, "carol");
    EXPECT_EQ(memcmp(c.name.pin, "7712", 4), 0);
    EXPECT_EQ(c.kind, 2);
    EXPECT_STREQ(c.path, "Homes/Team");
}

TEST(CdsSrvCadd, ALongPathIsCutAndAShortBodyRefused)
{
    const T_UdsAccount acc = account();
    const std::string path(300, 'p');
    const std::vector<uint8_t> body = cadd(acc, path.c_str());
    T_CdsCadd c{};
    const uint8_t* end = body.data() + body.size();
    EXPECT_EQ(cds_srv_unpack_cadd(body.data(), end, &c), end);
    EXPECT_EQ(std::string(c.path), path.substr(0, kCdsPath - 1));

    const std::vector<uint8_t> small = cadd(acc, "x");
    // Every cut before the path's NUL leaves the body short; the record is
    // left as it was.
    const size_t nul = static_cast<size_t>(std::find(small.rbegin(), small.rend(), 'x').base() - small.begin());
    for (size_t n = 0; n <= nul; n++) {
        T_CdsCadd out{};
        out.kind = 0xEE;
        const uint8_t* lim = small.data() + n;
        EXPECT_GT(cds_srv_unpack_cadd(small.data(), lim, &out), lim) << n;
        EXPECT_EQ(out.kind, 0xEE) << n;
    }
}

}  // namespace
