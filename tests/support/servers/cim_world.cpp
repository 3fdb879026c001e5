// The test world of the presence server (see cim_world.h).
#include "tests/support/servers/cim_world.h"

#include <cstring>

#include "core/cim/cim_bodies.h"
#include "core/com_trans.h"
#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/random.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/strings.h"
#include "core/server_calls.h"
#include "servers/cim/cim_srv.h"
#include "tests/support/core/ttp/com_ttp_double.h"

namespace cim_world {

namespace {

// Runs a presence server inside the test process, with tickets minted on the spot. logon_head does
// the main work, also for other services: it builds the authority, domain, user and service
// sections, encodes them as a service ticket, unpacks that ticket and writes the opening of a
// logon from it. Keys and ids come from the account number through bytes_of, so logon_keys can
// work them out again later. What the server sends is read from core_fake's lists. This authority
// key both makes the domain sections and goes into the server's table, and the two uses must
// agree.
const uint8_t kAuthorityKey[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                   0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
const char kAuthority[] = "authority.example.org";

uint32_t g_next_host = 10;

template <class Encode>
void add(Bytes& m, Encode encode)
{
    size_t at = m.size();
    // The vector grows by 2048 bytes for the encoder to write into and is then trimmed to what was
    // used.
    m.resize(at + 2048);
    uint8_t* end = encode(m.data() + at, m.data() + m.size());
    // An encoding that ran past the room is dropped whole, which leaves m at its old length.
    if (end > m.data() + m.size()) end = m.data() + at;
    m.resize(static_cast<size_t>(end - m.data()));
}

template <class Encode>
void add_statement(Bytes& m, uint8_t type, Encode encode)
{
    add(m, [&](uint8_t* st, uint8_t* lim) {
        uint8_t* body = st + kStHeader;
        // The body is written first, behind the space for the header, because the header needs its
        // padded length: a body of 5 bytes is stored with length 8.
        uint8_t* end = com_pad_4(encode(body, lim), lim, body);
        com_pack_com_sta(st, lim, type, 0, static_cast<uint16_t>(end - body));
        return end;
    });
}

void bytes_of(uint8_t* out, uint32_t seed, int n)
{
    // Seed 5 gives 156, 163, 170 and so on, cut to 8 bits. Callers add different offsets to the
    // account number to get different keys for one account.
    for (int i = 0; i < n; i++) out[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
}

}  // namespace

World::World(bool fake_clock) : root_(std::make_unique<HostFileTestRoot>()), fake_(fake_clock)
{
    // The destructor tests the same flag, so a world on the real clocks does not switch off fakes
    // it never switched on.
    if (fake_) {
        host_random_fix(77);
        host_clock_fake_on(0);
        host_clock_fake_calendar(kNow);
    }
    sec_init(5, 6);
    core_fake::reset_ttp();
    tr_new_pool(16, 64);
    cim_srv_reset();
    // The storage key is put in the folder before the stores open.
    cim_storage_key_make(root_->data().c_str());
    cim_db_open("Dornak:");
    strncpyn(g_cim_my_name, kCimName, sizeof g_cim_my_name);
    strncpyn(g_cim_base_path, root_->data().c_str(), sizeof g_cim_base_path);
    const uint8_t master[16] = {1};
    ak_lu_ = tkt_ak_lu_new(nullptr, nullptr, master);
    add_test_authority(ak_lu_);
    g_cim_ak_lu = ak_lu_;
}

World::~World()
{
    cim_db_close();
    cim_srv_reset();
    // The server's pointer goes first, so that it does not outlive the table deleted next.
    g_cim_ak_lu = nullptr;
    tkt_ak_lu_delete(ak_lu_);
    core_fake::reset_ttp();
    tr_delete_pool();
    if (fake_) {
        host_clock_fake_off();
        host_random_unfix();
    }
}

const char* World::folder() const { return root_->data().c_str(); }

void World::restart()
{
    // Nobody is logged off and the server is not reset here; connections and the key table carry
    // on over the reopened stores.
    cim_db_close();
    cim_db_open("Dornak:");
}

Bytes logon_head(const Who& who, uint8_t service, uint8_t session_key[16])
{
    const uint32_t now = com_local_time();
    T_TkAuthority a{1, {}};
    strncpyn(a.name, kAuthority, sizeof a.name);
    T_TkDomain d{};
    // The domain section is valid from an hour ago for ten more years, so tests of expiry work
    // through the user section.
    d.issue = now - 3600;
    d.expiry = now + 10u * 365 * 86400;
    for (int i = 0; i < 16; i++) d.key[i] = static_cast<uint8_t>(0x30 + i);
    d.domain_id = who.domain_id;
    d.value2 = 2;
    d.account_limit = 100000;
    d.value4 = 4;
    strncpyn(d.name, who.domain, sizeof d.name);
    d.service = who.sealed_for;
    T_TkDomainInfo info{};
    // This must be the key that add_test_authority stores, along with the same authority name and
    // number 1.
    tkt_make_domain_info(&info, &d, kAuthorityKey);
    T_TkUser user{};
    user.issue = now - who.issued_ago;
    // A user section lasts 432000 seconds, which is five days. With the default issued_ago of 10
    // there are 431990 seconds left; an issued_ago above 432000 gives a ticket that has already
    // expired.
    user.expiry = user.issue + 432000;
    bytes_of(user.key, who.account, 16);
    user.account_id = who.account;
    user.creation_time = now - 86400;
    user.flags = who.guest ? kTkUserGuest : 0;
    bytes_of(user.id, who.account + 50, 8);
    user.name_count = 1;
    strncpyn(user.names[0].name, who.name, sizeof user.names[0].name);
    memcpy(user.names[0].pin, "1234", 4);
    // The port follows the service byte: service 4 gets 9949.
    T_Svcl svcl{0x7F000002, static_cast<uint16_t>(9945 + service), service, {}};
    strncpyn(svcl.host, who.service, sizeof svcl.host);
    uint8_t s[16];
    bytes_of(s, who.account + 99, 16);
    uint8_t svt[2048];
    // The ticket is encoded and opened again with the same s, so t holds what a client would have
    // after unpacking it.
    uint8_t* end = tkt_encode_svt(svt, svt + sizeof svt, &a, &info, &user, &svcl, nullptr, s);
    T_Ticket t{};
    int32_t code = 0;
    tkt_unpack_ticket(svt, end, &code, &t, s);
    t.held = 1;
    // The guest fields are set after the unpacking that fills t. They reach the request just for
    // guests, since the ticket statement below passes t.guest on only when who.guest is set.
    if (who.guest_name != nullptr) strncpyn(t.guest.name.name, who.guest_name, sizeof t.guest.name.name);
    t.guest.index = who.guest_index;
    T_TkSession session{};
    session.time = now;
    bytes_of(session.key, who.account + 7, 16);
    // The caller needs this key for statements that follow the head, such as the user-to-user key.
    memcpy(session_key, session.key, 16);

    Bytes m;
    // The header is packed field by field so that version and build come from who. The padding
    // counts from b, the start of the body, and puts the last byte on a 4-byte boundary behind the
    // name.
    add_statement(m, kSt_ServiceHeader, [&](uint8_t* p, uint8_t* lim) {
        uint8_t* b = p;
        p = com_pack_byte(p, lim, service);
        p = com_pack_byte(p, lim, who.version);
        p = com_pack_byte(p, lim, who.build);
        p = com_pack_string(p, lim, who.service);
        p = com_pad_4(p, lim, b);
        return com_pack_byte(p, lim, 1);
    });
    // Leaving out the ticket changes nothing else: session_key is filled all the same and the time
    // still follows.
    if (who.ticket) {
        add_statement(m, kCim_Ticket, [&](uint8_t* p, uint8_t* lim) {
            return tkt_encode_user_ticket(p, lim, &t, &session, who.guest ? &t.guest : nullptr);
        });
    }
    add(m, [&](uint8_t* p, uint8_t* lim) { return com_pack_time_st(p, lim); });
    return m;
}

void add_test_authority(T_AkLu* table) { tkt_ak_lu_new_ak(table, kAuthority, 1, kAuthorityKey); }

Bytes World::logon_request(const Who& who)
{
    uint8_t session_key[16];
    Bytes m = logon_head(who, kSvc_Cim, session_key);
    T_TtpEp ep{0x0A000000u + who.account, 5000, 0};
    add(m, [&](uint8_t* p, uint8_t* lim) { return cim_clt_pack_ep_private(p, lim, &ep); });
    uint8_t uu[16];
    // The offset 3 must match the one in logon_keys.
    bytes_of(uu, who.account + 3, 16);
    add_statement(m, kCim_UuKey, [&](uint8_t* p, uint8_t* lim) { return tkt_encode_uu_key(p, lim, 1, uu, session_key); });
    return m;
}

Conn* World::logon(const Who& who)
{
    // The server keeps working with c->tc after the logon, so its address must hold; a deque does
    // not move its elements when one is added at the end.
    conns_.emplace_back();
    Conn* c = &conns_.back();
    c->tc.kind = kTc_Accepted;
    c->tc.cid = g_next_host;
    c->tc.ep = T_TtpEp{0x7F000000u + g_next_host++, 40000, 0};
    Bytes req = logon_request(who);
    uint8_t buf[kComTtpConnectReply];
    uint32_t n = sizeof buf;
    T_TtpMsg msg{};
    c->result = cim_server_proc_logon(&c->tc, &msg, req.data(), req.data() + req.size(), buf, &n);
    c->reply.assign(buf, buf + n);
    return c;
}

Bytes World::request(Conn* c, const Bytes& req) { return handle_request(c, req); }

Bytes handle_request(Conn* c, const Bytes& req)
{
    // Old replies are cleared first, so the count below covers this request alone. An empty result
    // stands for no handler, no reply or several replies.
    core_fake::replies.clear();
    T_TtpMsg msg{};
    Bytes copy = req;
    if (c->tc.handler == nullptr) return {};
    c->tc.handler(&c->tc, &msg, nullptr, kMsg_Request, copy.data(), static_cast<uint32_t>(copy.size()), nullptr, 0);
    if (core_fake::replies.size() != 1) return {};
    return core_fake::replies.back().data;
}

void logon_keys(const Who& who, uint8_t session[16], uint8_t uu[16])
{
    // These offsets repeat those of logon_head and World::logon_request; a change there has to be
    // made here too.
    bytes_of(session, who.account + 7, 16);
    bytes_of(uu, who.account + 3, 16);
}

std::vector<core_fake::Sent> pushes_to(const Conn* c)
{
    std::vector<core_fake::Sent> out;
    for (const auto& s : core_fake::sent)
        if (s.tc == &c->tc) out.push_back(s);
    return out;
}

void answer_push(Conn* c, const core_fake::Sent& push, const Bytes& reply)
{
    T_TtpMsg msg{};
    Bytes copy = reply;
    // The push's own context goes back with the answer, which lets the server tell which push is
    // meant. The reply takes the last pointer and length, and the request pair stays empty.
    c->tc.handler(&c->tc, &msg, push.context, kMsg_Reply, nullptr, 0, copy.data(),
                  static_cast<uint32_t>(copy.size()));
}

// The connection needs a handler, so this is for use after a logon that set one.
void drop(Conn* c) { c->tc.handler(&c->tc, nullptr, c->tc.owner, kMsg_Disconnected, nullptr, 0, nullptr, 0); }

Bytes error_reply(int32_t code)
{
    uint8_t buf[16];
    int32_t n = com_return_error(buf, sizeof buf, code);
    return Bytes(buf, buf + n);
}

Bytes words(std::initializer_list<uint32_t> v)
{
    Bytes b;
    for (uint32_t x : v) {
        uint8_t q[4];
        // The words 1 and 258 become 00 00 00 01 00 00 01 02.
        be_put32(q, x);
        b.insert(b.end(), q, q + 4);
    }
    return b;
}

}  // namespace cim_world
