// The peer-proxy client (see peer_proxy.h). A 59 from any connected peer is
// answered, since a client that finds its proxy among its call peers asks
// one that never made it a proxy client. The relay links only clients that
// registered themselves: a requester is entered at the address its own
// connection's datagrams come from, as the transport authenticates them,
// and a target named in a 59 only when it is such a client already or is
// connected here (then at its own connection's address); an address the
// requester gives for a target is never used, so a peer cannot point the
// relay at a third party or move another client's traffic. Each request
// enters a bounded number of targets. Passwords stay in memory and never
// reach the log.
#include "session/peer_proxy.h"

#include <cstring>

#include "addressbook/uc_db.h"
#include "core/cim/cim_bodies.h"
#include "core/cim/cim_client.h"
#include "core/com_identity.h"
#include "core/com_state.h"
#include "core/uc_calls.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_hash.h"
#include "crypto/sec_wipe.h"
#include "net/pio_streams.h"
#include "net/relay.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "platform/uname.h"
#include "session/user_connections.h"
#include "session/user_session.h"
#include "session/user_statements.h"
#include "transport/com_ttp.h"

namespace {

// Holds the 4-byte statement header, the 8 fixed bytes of a NewUser request and 40 bytes per
// target. That makes room for 12 targets (12 + 12 * 40 = 492); a thirteenth would end at 532, so
// com_user_ppx_write_request leaves it Wanted.
constexpr uint32_t kRequestBuffer = 512;
// Large enough for the highest count a one-byte field can carry: 4 + 4 + 255 * 24 = 6128 bytes are
// needed and 6132 are reserved.
constexpr uint32_t kReplyBuffer = 8 + 255 * 24 + kStHeader;
// Name, account, domain, then the public and the private endpoint at 4 + 2 bytes each: 40 bytes.
// Both sizes must stay in step with the pack and unpack calls below, since the loops use them to
// decide whether a whole entry is left.
constexpr uint32_t kEntryIn = 20 + 4 + 4 + 6 + 6;    // a request entry
constexpr uint32_t kEntryOut = 20 + 4;               // a reply entry
// Targets one request may enter: enough for a client's calls, too few for
// one peer to fill the relay's 256 entries and shut out everyone else.
constexpr uint8_t kTargetsPerRequest = 16;

char g_com_user_ppx_default_name[kPpxDefaultNameSize];
char g_com_user_ppx_default_pass[kPpxDefaultPassSize];
char g_ppx_access_pass[17];

// ppx_key has two uses: com_user_ppx_connect stores a proxy's password text there, while
// com_user_ppx_find reads its first four bytes as a relay key. A result of 0 counts as no key.
uint32_t r_key(const T_Uc* uc) { return be_get32(uc->ppx_key); }

// Not a pure test: once the mark has expired, it resets the provider state. The bound is strict,
// so a proxy is still avoided 179 s after its failure and usable again at 180 s.
bool failed_recently(T_Uc* uc)
{
    if (uc->ppx_svc_provider != kPpxProv_Failed) return false;
    if (com_local_time() - uc->ppx_fail_time < kPpxAvoidSeconds) return true;
    uc->ppx_svc_provider = kPpxProv_None;   // an older mark is cleared
    return false;
}

// Failed shares its field with the roles, so marking a connection also drops whatever role it had.
// com_user_ppx_write_request then has no request type for it until a new role is set.
void mark_failed(T_Uc* uc)
{
    uc->ppx_svc_provider = kPpxProv_Failed;
    uc->ppx_fail_time = com_local_time();
}

// One record holds three separate call states. Any one of them being up is enough here, whereas
// the peer search in com_user_ppx_find insists on st.
bool is_up(const T_Uc* uc) { return uc->st == kUcst_Connected || uc->fst == 3 || uc->pst == 3; }

// User names travel as the 20-byte T_UName; addresses and ports bit-inverted.
uint8_t* pack_masked_ep(uint8_t* p, uint8_t* lim, uint32_t address, uint16_t port)
{
    uint8_t b[6];
    be_put32(b, address);
    be_put16(b + 4, port);
    // Address and port go out in network order and then inverted: port 9940 is 0x26D4 and travels
    // as D9 2B.
    p = com_pack_mem_mask(p, lim, b, 4);
    return com_pack_mem_mask(p, lim, b + 4, 2);
}
const uint8_t* unpack_masked_ep(const uint8_t* p, const uint8_t* lim, uint32_t* address, uint16_t* port)
{
    // Starts zeroed, so any byte the unpacker leaves unwritten reads as 0 instead of stack
    // contents.
    uint8_t b[6] = {};
    p = com_unpack_mem_mask(p, lim, b, 4);
    p = com_unpack_mem_mask(p, lim, b + 4, 2);
    *address = be_get32(b);
    *port = be_get16(b + 4);
    return p;
}

// The default domain: the logged-on user's.
const char* default_domain() { return g_myID.domain; }

// Entries carry no domain name, so the lookup assumes the logged-on user's domain. Callers must
// expect null for a name that is not active there.
T_Uc* active_named(const T_UName* name) { return uc_db_active_select(default_domain(), name); }

// Where uc's datagrams come from: its connection's peer, which the
// transport follows only on authenticated packets. False when it has no
// connection, or is itself reached through a relay (no address of its own).
bool own_address(const T_Uc* uc, T_TtpEp* ep)
{
    *ep = T_TtpEp{};
    if (uc == nullptr || uc->tc == nullptr) return false;
    // ep is filled in even when the answer turns out to be false, for instance for a relay port,
    // so callers have to test the result before using it.
    com_ttp_get_tc_ep(uc->tc, ep);
    return ep->address != 0 && ep->port != 0 && ep->port != kPIO_RelayPort;
}

// Enters a target named in a request: a client registered here already
// stays as it is; one connected here is entered at its own address. The
// entry's account and domain must be the connection's own.
bool enter_target(T_Uc* dst, uint32_t account, uint32_t domain, bool* connected, uint8_t* build)
{
    *connected = false;
    *build = 0;
    T_TtpEp ep{};
    // The ids in the request must equal those of the connected record. A known name paired with
    // someone else's account therefore does not get that record's address and falls through to the
    // lookup by ids below.
    if (dst != nullptr && dst->st == kUcst_Connected && dst->uid.account_id == account &&
        dst->did.domain_id == domain && own_address(dst, &ep)) {
        *connected = true;
        *build = dst->peer_build;
        // Targets are entered with key 0, which matches the ppx_via_key of 0 that
        // com_user_ppx_proc_reply sets on the asking side. connected and build are already set
        // here, so they are reported even if the insert fails and the entry is marked rejected.
        return ppx_insert_dst(account, domain, 0, true, ep.address, ep.port);
    }
    // This path goes by account and domain alone, so it also serves a client with no active call
    // here. The entry read into known is discarded; only its existence matters. Account 0 is
    // refused outright.
    T_PpxDst known{};
    return account != 0 && ppx_select_dst(account, domain, &known);
}

void copy_pass(char* out, size_t size, const char* text)
{
    // Wiping first keeps the tail of a longer old password from surviving behind a shorter new
    // one, and makes null text mean an empty password.
    sec_wipe(out, size);
    if (text) strncpyn(out, text, static_cast<int32_t>(size));
}

}  // namespace

bool com_user_ppx_available() { return g_cim_state.server_version >= 3; }

void com_user_ppx_set_default(const char* user_name, const char* text)
{
    // A null name is stored as the empty string, which switches the default proxy off:
    // com_user_ppx_connect_default returns null for it.
    strncpyn(g_com_user_ppx_default_name, user_name ? user_name : "", sizeof g_com_user_ppx_default_name);
    ttp_os_log("com_user_ppx_set_default uname %s\n", g_com_user_ppx_default_name);
    copy_pass(g_com_user_ppx_default_pass, sizeof g_com_user_ppx_default_pass, text);
}

// Both buffers must have the full sizes given in the signature. The caller ends up with a plain
// copy of the password and is responsible for wiping it.
void com_user_ppx_get_default(char name[kPpxDefaultNameSize], char pass[kPpxDefaultPassSize])
{
    strncpyn(name, g_com_user_ppx_default_name, kPpxDefaultNameSize);
    strncpyn(pass, g_com_user_ppx_default_pass, kPpxDefaultPassSize);
}

void com_user_ppx_access_password_set(const char* password)
{
    copy_pass(g_ppx_access_pass, sizeof g_ppx_access_pass, password);
}
// Hands out the module's own buffer, not a copy, so its text changes with the next
// com_user_ppx_access_password_set.
const char* com_user_ppx_access_password_get() { return g_ppx_access_pass; }

namespace {

// False when no key could be derived (no checksum context): every password
// would then give the same code, so such a code proves nothing.
bool make_access_code(uint8_t code[16], const char* name, const char* password)
{
    uint8_t key[16];
    SecWipe wipe_key(key);
    char pass[17] = {};
    SecWipe wipe_pass(pass);
    // Only the part of the password that fits these 17 bytes takes part. Both sides derive the
    // code through this function, so an overlong password is cut alike on each.
    strncpyn(pass, password ? password : "", sizeof pass);
    memset(code, 0, 16);
    // The name is the plaintext block: "alice" gives 5 letters and 11 zero bytes, and a name
    // longer than 16 bytes is cut without a terminator.
    const size_t n = name ? strnlen(name, 16) : 0;
    if (n) memcpy(code, name, n);
    // On failure code still holds the padded name unenciphered, so com_user_ppx_accept_ppx_client
    // has to look at the result before it compares.
    if (!sec_str2key16(pass, key)) return false;
    sec_encrypt(code, 16, key);
    return true;
}

}  // namespace

void com_user_ppx_access_code(uint8_t code[16], const char* name, const char* password)
{
    make_access_code(code, name, password);
}

// The code is not deciphered. The expected one is computed from the claimed name and our own
// access password, and the two are compared. A match sets the Client role, which makes
// com_user_ppx_proc_logon answer this user's request and com_user_ppx_write_request send it none.
bool com_user_ppx_accept_ppx_client(T_Uc* uc, const char* name, const uint8_t code[16])
{
    if (!com_user_ppx_available() || uc == nullptr) return false;
    uint8_t want[16];
    SecWipe wipe(want);
    if (!make_access_code(want, name, g_ppx_access_pass) || memcmp(want, code, 16) != 0) return false;
    uc->ppx_svc_provider = kPpxProv_Client;
    return true;
}

T_Uc* com_user_ppx_connect(const char* name, const char* password)
{
    T_UName user{};
    com_uname_from_string(&user, name);
    // Uses get where active_named uses select, because the proxy may have no active record yet and
    // one is needed to call it.
    T_Uc* uc = uc_db_active_get(default_domain(), &user);
    if (uc == nullptr) return nullptr;
    // The core sends this as the access password of the kind-9 call.
    sec_wipe(uc->ppx_key, sizeof uc->ppx_key);
    // The field was just wiped, so a short password ends up zero-padded, while one that fills the
    // field has no terminator. This happens before the checks below, so the key is replaced even
    // when an existing call is reused.
    if (password) memcpy(uc->ppx_key, password, strnlen(password, sizeof uc->ppx_key));
    // A call of any of the three kinds that is under way or up is reused. The record returned may
    // still be connecting, so callers test is_up before sending on it.
    if (uc->st >= 1 && uc->st <= 4) {
        ttp_os_log("com_user_ppx_connect %s already connected uc_st %d\n", uc->uid.name.name, uc->st);
        return uc;
    }
    if (uc->fst >= 1 && uc->fst <= 3) {
        ttp_os_log("com_user_ppx_connect %s already connected uc_fst %d\n", uc->uid.name.name, uc->fst);
        return uc;
    }
    if (uc->pst >= 1 && uc->pst <= 3) {
        ttp_os_log("com_user_ppx_connect %s already connected uc_pst %d\n", uc->uid.name.name, uc->pst);
        return uc;
    }
    // Comes after the checks for live calls, so the failure mark only blocks new calls; an
    // existing connection has already been returned.
    if (failed_recently(uc)) {
        ttp_os_log("com_user_ppx_connect abort, already failed %s\n", uc->uid.name.name);
        return nullptr;
    }
    ttp_os_log("com_user_ppx_connect %s\n", uc->uid.name.name);
    // If the call cannot be started, pst and the start time stay as they were but uc is still
    // returned. A non-null result is therefore no proof that a call is in progress.
    if (cim_connect_user_begin(uc, kCmh_Ppx, 1)) {
        com_user_set_pst(uc, kUcst_LocalResponsePending);
        uc->ppx_start_time = ttp_os_time();
    }
    return uc;
}

T_Uc* com_user_ppx_connect_default()
{
    if (!com_user_ppx_available() || g_com_user_ppx_default_name[0] == '\0') return nullptr;
    ttp_os_log("com_user_ppx_connect_default %s\n", g_com_user_ppx_default_name);
    return com_user_ppx_connect(g_com_user_ppx_default_name, g_com_user_ppx_default_pass);
}

int32_t com_user_ppx_get_home_addr(int32_t value)
{
    // The address is not looked up here and value is returned unchanged. The effect is the Home
    // role, which makes the next request written to the default proxy one of type kPpx_Home.
    if (T_Uc* uc = com_user_ppx_connect_default()) uc->ppx_svc_provider = kPpxProv_Home;
    return value;
}

bool com_user_ppx_connected(uint32_t address, uint16_t port)
{
    // Compares the public endpoint stored in each record, not the address its transport currently
    // sees.
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i))
        if (uc->public_ep.address == address && uc->public_ep.port == port && is_up(uc)) return true;
    return false;
}

// Tries the proxy announced for the target first, then the default proxy, then the best connected
// call peer. The result is also 1 when only a call to the default proxy was set going: the request
// then travels with that call's logon, through com_user_ppx_proc_logon.
int32_t com_user_ppx_find(T_Uc* t)
{
    if (!com_user_ppx_available()) return 0;
    const char* who = t ? t->uid.name.name : "";
    // A record that already has a proxy role, or is marked Failed, is not given a proxy of its
    // own.
    if (t && t->ppx_svc_provider != kPpxProv_None) {
        ttp_os_log("com_user_ppx_find %s abort uc_ppx_svc_provider %d\n", who, t->ppx_svc_provider);
        return 0;
    }
    if (t && (t->ppx_svc_request & kPpxReq_InProgress)) {
        ttp_os_log("com_user_ppx_find %s abort PPX_SVC_REQUEST_INPROG\n", who);
        return 0;
    }
    uint32_t home_address = 0;
    uint16_t home_port = 0;
    const bool home = ppx_get_home_ppx(&home_address, &home_port);
    // An announced proxy counts only with address, port and key all non-zero. Its key is already
    // known, so no statement 59 is needed and the logon can start at once.
    if (t && t->ppx_address && t->ppx_port && r_key(t)) {
        ttp_os_log("com_user_ppx_find %s use ppx_r_addr\n", who);
        if (t->ppx_svc_request == kPpxReq_Failed && t->ppx_failed_address == t->ppx_address &&
            t->ppx_failed_port == t->ppx_port) {
            // Clearing the Failed state limits this skip to the current search. The failed
            // endpoint itself stays recorded and is still excluded in the peer loop below.
            t->ppx_svc_request = kPpxReq_None;
            ttp_os_log("com_user_ppx_find abort ppx_r_addr failed once\n");
        } else if (!home) {
            t->ppx_via_address = t->ppx_address;
            t->ppx_via_port = t->ppx_port;
            t->ppx_via_key = r_key(t);
            // Must be set before com_user_logon, because com_user_ppx_connect_uc puts a logon on
            // the relay only in exactly this state.
            t->ppx_svc_request = kPpxReq_LogOn;
            return com_user_logon(t) ? 1 : 0;
        } else {
            ttp_os_log("com_user_ppx_find preferring home_ppx %s\n", who);
        }
    }
    bool skip_default = false;
    // This block does not pick the home proxy itself. Its only effect on the choice is to leave
    // out the default proxy when the target has just failed through the home one.
    if (home && com_user_ppx_connected(home_address, home_port)) {
        ttp_os_log("com_user_ppx_find %s use home_ppx connected\n", who);
        if (t && t->ppx_svc_request == kPpxReq_Failed && t->ppx_failed_address == home_address &&
            t->ppx_failed_port == home_port) {
            t->ppx_svc_request = kPpxReq_None;
            ttp_os_log("com_user_ppx_find abort home_ppx failed once\n");
            skip_default = true;
        }
    }
    const uint32_t failed_address = t ? t->ppx_failed_address : 0;
    const uint16_t failed_port = t ? t->ppx_failed_port : 0;
    // Set before any proxy is asked, since com_user_ppx_write_request collects its targets by this
    // state. If no proxy is found it stays Wanted, and the next reply handled by
    // com_user_ppx_proc_reply searches again.
    if (t)
        t->ppx_svc_request = kPpxReq_Wanted;
    else
        ttp_os_log("com_user_ppx_find null target\n");
    const uint8_t role = t ? kPpxProv_NewUser : kPpxProv_Register;
    if (!skip_default) {
        if (T_Uc* p = com_user_ppx_connect_default()) {
            p->ppx_svc_provider = role;
            // When the proxy is not up yet nothing is sent here; the role set above is what its
            // logon later turns into a request.
            if (is_up(p)) com_user_ppx_send_request(p);
            return 1;
        }
    }
    T_Uc* best = nullptr;
    uint32_t best_rtt = 0;
    int32_t i = 0;
    while (T_Uc* c = uc_db_active_next(&i)) {
        if (c == t) continue;
        // The endpoint that failed for this target is marked, so other searches avoid it for the
        // full period too, not just this one.
        if (failed_address && c->public_ep.address == failed_address && c->public_ep.port == failed_port) {
            mark_failed(c);
            continue;
        }
        // Only an ordinary connected call qualifies, and a peer reached through a relay is passed
        // over, so relays are not chained.
        if (c->st != kUcst_Connected || c->public_ep.port == kPIO_RelayPort) continue;
        if (failed_recently(c)) continue;
        uint32_t sent = 0, resent = 0, rtt = 0;
        com_ttp_get_send_stats(c->tc, &sent, &resent, &rtt);
        // A round-trip time of 0 counts as unknown: it is accepted for want of better and replaced
        // by any measured value. With 0, 80 and 20 in that order, each peer in turn becomes the
        // best and the one at 20 is kept.
        if (best == nullptr || (rtt != 0 && (best_rtt == 0 || rtt < best_rtt))) {
            best = c;
            best_rtt = rtt;
        }
    }
    if (best == nullptr) {
        ttp_os_log("com_user_find_ppx_uc %s abort uc_ppx not found\n", who);
        return 0;
    }
    // The role has to be set before sending, because it decides the request type. The send result
    // is not checked: a request that cannot go out now is remembered in remote_requests.
    best->ppx_svc_provider = role;
    com_user_ppx_send_request(best);
    return 1;
}

// Returns the end of the statement, or buf itself when there is nothing to send, which callers
// test for. It also changes state: each target it lists is marked as in progress with this proxy.
uint8_t* com_user_ppx_write_request(T_Uc* proxy, uint8_t* buf, uint8_t* end)
{
    if (proxy->ppx_svc_provider == kPpxProv_Client) return buf;
    ttp_os_log("com_user_ppx_write_request %s uc_ppx_svc_provider %d\n", proxy->uid.name.name,
               proxy->ppx_svc_provider);
    uint8_t type;
    switch (proxy->ppx_svc_provider) {
    case kPpxProv_NewUser: type = kPpx_NewUser; break;
    case kPpxProv_Register: type = kPpx_Register; break;
    case kPpxProv_Home: type = kPpx_Home; break;
    default:
        ttp_os_log("com_user_ppx_request_ppx unknown PPX_TYPE %d\n", proxy->ppx_svc_provider);
        return buf;
    }
    uint8_t* p = buf + kStHeader;
    p = com_pack_byte(p, end, type);
    // The count is only known after the loop, so a zero holds its place and is overwritten through
    // this pointer.
    uint8_t* count_at = p;
    p = com_pack_byte(p, end, 0);
    p = com_pack_zero(p, end, 2);
    // A Home request has no key, so its body is just 4 bytes; com_user_ppx_proc_request makes the
    // same distinction when reading.
    if (type != kPpx_Home) p = com_pack_long(p, end, ppx_local_key());
    uint8_t count = 0;
    int32_t i = 0;
    while (type == kPpx_NewUser && count < 255) {
        T_Uc* t = uc_db_active_next(&i);
        if (t == nullptr) break;
        if (t->ppx_svc_request != kPpxReq_Wanted && t->ppx_svc_request != (kPpxReq_Wanted | kPpxReq_InProgress))
            continue;
        // A target already in progress is listed again only for the proxy that has it. That lets
        // an unsent request be rebuilt, while a second proxy is not asked for the same target.
        if ((t->ppx_svc_request & kPpxReq_InProgress) &&
            (t->ppx_proxy_account != proxy->uid.account_id || t->ppx_proxy_domain != proxy->did.domain_id)) {
            ttp_os_log("com_user_ppx_request_ppx PPX_SVC_NEW_USER in progress %s\n", t->uid.name.name);
            continue;
        }
        // The entry is built through q and p moves only once it fits. An entry that overruns is
        // thus left out whole and its target keeps its old state.
        uint8_t* q = com_pack_mem(p, end, &t->uid.name, sizeof(T_UName));
        q = com_pack_long(q, end, t->uid.account_id);
        q = com_pack_long(q, end, t->did.domain_id);
        q = pack_masked_ep(q, end, t->public_ep.address, t->public_ep.port);
        q = pack_masked_ep(q, end, t->private_ep.address, t->private_ep.port);
        if (q > end) break;
        p = q;
        count++;
        ttp_os_log("com_user_ppx_request_ppx PPX_SVC_NEW_USER %s\n", t->uid.name.name);
        t->ppx_svc_request |= kPpxReq_InProgress;
        t->ppx_proxy_account = proxy->uid.account_id;
        t->ppx_proxy_domain = proxy->did.domain_id;
    }
    // Reached when even the fixed part does not fit. No targets have been marked by then, since an
    // entry could not have fitted either.
    if (p > end) return buf;
    *count_at = count;
    // The header is written last, when the body length is known. One target gives 8 + 40 = 48 in
    // the length field and 52 bytes in total.
    com_pack_com_sta(buf, end, kUserSt_PpxRequest, 0, static_cast<uint16_t>(p - buf - kStHeader));
    return p;
}

int32_t com_user_ppx_send_request(T_Uc* proxy)
{
    uint8_t buf[kRequestBuffer];
    uint8_t* end = com_user_ppx_write_request(proxy, buf, buf + sizeof buf);
    if (end == buf) return 0;
    // A proxy without a connection is treated like a busy one: both leave the pending flag set,
    // and a later successful send clears it. Other send results leave the flag as it was.
    const int32_t r = proxy->tc ? com_ttp_connected_request(proxy->tc, 0, proxy, buf, static_cast<uint32_t>(end - buf))
                                : kComTtp_NotNow;
    if (r == kComTtp_NotNow) {
        proxy->remote_requests |= kRemotePendingPpx;
        ttp_os_log("com_user_ppx_request_ppx pending wait\n");
        return 0;
    }
    if (r != kComTtp_Sent) return 0;
    proxy->remote_requests &= static_cast<uint8_t>(~kRemotePendingPpx);
    return 1;
}

void com_user_ppx_request_ppx(T_Uc* proxy) { com_user_ppx_send_request(proxy); }

uint8_t* com_user_ppx_proc_request(T_Uc* client, const T_ComSt*, const uint8_t* body, const uint8_t* end,
                                   uint8_t* reply, uint8_t* reply_end)
{
    uint8_t type = 0, count = 0;
    uint32_t key = 0;
    const uint8_t* p = com_unpack_byte(body, end, &type);
    p = com_unpack_byte(p, end, &count);
    p = com_unpack_zero(p, end, 2);
    if (p > end) return reply;
    if (type == kPpx_NewUser || type == kPpx_Register) {
        p = com_unpack_long(p, end, &key);
        if (p > end) return reply;
    }
    ttp_os_log("com_user_ppx_proc_request from %s type %d count %d\n", client->uid.name.name, type, count);
    uint8_t* q = reply + kStHeader;
    q = com_pack_byte(q, reply_end, type);
    uint8_t* count_at = q;
    q = com_pack_byte(q, reply_end, 0);
    q = com_pack_zero(q, reply_end, 2);
    uint8_t out_count = 0;
    T_TtpEp from{};
    // The requester is entered first, with the key it sent, and the targets depend on that.
    // Without an address of its own it gets a reply with count 0 and none of its targets are
    // looked at.
    const bool source = (type == kPpx_NewUser || type == kPpx_Register) && own_address(client, &from) &&
                        ppx_insert_dst(client->uid.account_id, client->did.domain_id, key, true, from.address,
                                       from.port);
    if ((type == kPpx_NewUser || type == kPpx_Register) && !source)
        ttp_os_log("com_user_ppx_proc_request %s not entered as a relay client\n", client->uid.name.name);
    if (type == kPpx_NewUser && source) {
        uint8_t entered = 0, refused = 0;
        // The loop is bounded by the whole entries present as well as by the claimed count. A
        // count of 5 with four entries and 10 stray bytes yields four reply entries.
        for (uint8_t i = 0; i < count && end - p >= static_cast<long>(kEntryIn); i++) {
            T_UName name{};
            uint32_t account = 0, domain = 0, pub_address = 0, priv_address = 0;
            uint16_t pub_port = 0, priv_port = 0;
            p = com_unpack_mem(p, end, &name, sizeof name);
            p = com_unpack_long(p, end, &account);
            p = com_unpack_long(p, end, &domain);
            // The requester's endpoints for the target are read past, never used.
            p = unpack_masked_ep(p, end, &pub_address, &pub_port);
            p = unpack_masked_ep(p, end, &priv_address, &priv_port);
            // The name comes from the peer and may lack a terminator; it is used as a string from
            // here on.
            name.name[sizeof name.name - 1] = '\0';
            bool connected = false;
            uint8_t build = 0;
            // The limit is tested first, so past it enter_target is not called, yet the entry is
            // still answered as rejected. Refusals do not use up the limit: 40 copies of one
            // connected target give 16 accepted and 24 rejected.
            const bool rejected = entered >= kTargetsPerRequest ||
                                  !enter_target(active_named(&name), account, domain, &connected, &build);
            if (rejected) refused++;
            else entered++;
            uint8_t* e = com_pack_mem(q, reply_end, &name, sizeof name);
            e = com_pack_byte(e, reply_end, rejected ? 1 : 0);
            e = com_pack_byte(e, reply_end, connected ? 1 : 0);
            e = com_pack_byte(e, reply_end, build);
            e = com_pack_byte(e, reply_end, 0);
            if (e > reply_end) break;
            q = e;
            out_count++;
        }
        // One line for the request, whatever the peer put in it.
        if (refused)
            ttp_os_log("com_user_ppx_proc_request from %s refused %d targets\n", client->uid.name.name, refused);
    } else if (type == kPpx_Register) {
        if (source)
            ttp_os_log("com_user_ppx_proc_request_ppx src %s account %d dst all\n", client->uid.name.name,
                       client->uid.account_id);
        // A Register reply has no entries; its count alone says whether the requester was entered.
        // com_user_ppx_proc_reply adopts a home proxy only when the count is above 0.
        out_count = source ? 1 : 0;
    } else if (type == kPpx_Home) {
        out_count = 1;
    }
    if (q > reply_end) return reply;
    *count_at = out_count;
    com_pack_com_sta(reply, reply_end, kUserSt_PpxRequest, 0, static_cast<uint16_t>(q - reply - kStHeader));
    return q;
}

void com_user_ppx_proc_request_ppx(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data, const uint8_t* end)
{
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    // The header did not fit in the data, so st and body cannot be relied on.
    if (body > end) {
        com_send_error(tc, msg, 3);
        return;
    }
    // The body ends at the statement's length or the message's end.
    const uint8_t* stop = end - body > st.length ? body + st.length : end;
    uint8_t reply[kReplyBuffer];
    uint8_t* r = com_user_ppx_proc_request(uc, &st, body, stop, reply, reply + sizeof reply);
    if (r == reply) {
        com_send_error(tc, msg, 3);
        return;
    }
    com_ttp_reply_send(tc, msg, reply, static_cast<uint32_t>(r - reply));
}

// Serves both ends of a proxy logon. With null data it writes our request to the proxy and returns
// its length, 0 if there is none. Otherwise it writes the accept statement, the answer to a
// request carried in the logon, and the service statement, or returns -1 if they do not fit.
int32_t com_user_ppx_proc_logon(T_Uc* uc, const uint8_t* data, const uint8_t* end, uint8_t* reply, uint32_t size)
{
    uint8_t* lim = reply + size;
    if (data == nullptr) {   // the client's logon carries its request
        return static_cast<int32_t>(com_user_ppx_write_request(uc, reply, lim) - reply);
    }
    uint8_t* p = com_pack_com_sta(reply, lim, kUserSt_PpxAccept, 0, 0);
    if (uc->ppx_svc_provider == kPpxProv_Client) {
        ttp_os_log("com_user_ppx_proc_logon PPX_SVC_F_PPX_CLIENT %s\n", uc->uid.name.name);
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(data, end, &st);
        if (body <= end && st.type == kUserSt_PpxRequest) {
            const uint8_t* stop = end - body > st.length ? body + st.length : end;
            // If the request is malformed, p comes back unchanged and the service statement simply
            // follows the accept statement.
            p = com_user_ppx_proc_request(uc, &st, body, stop, p, lim);
        }
    } else {
        ttp_os_log("com_user_ppx_proc_logon PPX_SERVER %s\n", uc->uid.name.name);
    }
    p = com_user_write_service(p, lim, uc);
    return p > lim ? -1 : static_cast<int32_t>(p - reply);
}

void com_user_ppx_proc_reply(T_Uc* proxy, const T_ComSt*, const uint8_t* body, const uint8_t* end)
{
    uint8_t type = 0, count = 0;
    const uint8_t* p = com_unpack_byte(body, end, &type);
    p = com_unpack_byte(p, end, &count);
    p = com_unpack_zero(p, end, 2);
    if (p > end) return;
    ttp_os_log("com_user_ppx_proc_reply type %d count %d\n", type, count);
    if (count > 0 && proxy->ppx_svc_provider != kPpxProv_Client)
        ppx_register_home_ppx(proxy->public_ep.address, proxy->public_ep.port);
    for (uint8_t i = 0; type == kPpx_NewUser && i < count && end - p >= static_cast<long>(kEntryOut); i++) {
        T_UName name{};
        uint8_t rejected = 0, connected = 0, build = 0;
        p = com_unpack_mem(p, end, &name, sizeof name);
        p = com_unpack_byte(p, end, &rejected);
        p = com_unpack_byte(p, end, &connected);
        p = com_unpack_byte(p, end, &build);
        p = com_unpack_zero(p, end, 1);
        name.name[sizeof name.name - 1] = '\0';
        T_Uc* t = active_named(&name);
        if (t == nullptr) continue;
        // Only a target with an outstanding request is acted on, state 1 | 0x20 = 0x21. A repeated
        // answer finds the state already moved on, and a name that was not asked for is ignored.
        if (t->ppx_svc_request != (kPpxReq_Wanted | kPpxReq_InProgress)) {
            ttp_os_log("com_user_proc_reply_ppx %s wrong uc_ppx_svc_request %d \n", t->uid.name.name,
                       t->ppx_svc_request);
            continue;
        }
        // Leaves the target Wanted. A rejected one stays that way and is picked up by the search
        // at the end of this function.
        t->ppx_svc_request &= static_cast<uint8_t>(~kPpxReq_InProgress);
        ttp_os_log("com_user_proc_reply_ppx %s rejected %d connected %d \n", t->uid.name.name, rejected, connected);
        if (rejected) {
            // The proxy must be marked before that final search, or it could be chosen again
            // straight away.
            mark_failed(proxy);
            if (t->ppx_proxy_account == proxy->uid.account_id && t->ppx_proxy_domain == proxy->did.domain_id)
                t->ppx_proxy_account = t->ppx_proxy_domain = 0;
            continue;
        }
        // The relay to log on through is the answering proxy itself. As in the announced case, the
        // state has to be LogOn before com_user_logon is called.
        t->ppx_via_address = proxy->public_ep.address;
        t->ppx_via_port = proxy->public_ep.port;
        t->ppx_via_key = 0;
        t->ppx_svc_request = kPpxReq_LogOn;
        com_user_logon(t);
    }
    // Runs after any well-formed reply, including a Register one. Targets with a request still in
    // progress do not equal plain Wanted and are left alone.
    int32_t i = 0;
    while (T_Uc* t = uc_db_active_next(&i))
        if (t->ppx_svc_request == kPpxReq_Wanted) com_user_ppx_find(t);
}

void com_user_ppx_proc_accept(T_Uc* uc)
{
    if (uc->ppx_svc_provider != kPpxProv_Client)
        ttp_os_log("com_user_ppx_proc_accept PPX_SERVER %s\n", uc->uid.name.name);
    // Nothing is sent when the proxy call is already up or there is no connection to send on.
    if (uc->pst == kUcst_Connected || uc->tc == nullptr) return;
    const uint8_t out[kStHeader] = {kUserSt_PpxConnect, 0, 0, 0};
    com_ttp_connected_request(uc->tc, 0, uc, out, sizeof out);
}

void com_user_ppx_proc_connect_ppx(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t*, const uint8_t*)
{
    ttp_os_log("com_user_ppx_proc_connect_ppx %s\n", uc->uid.name.name);
    const uint8_t out[kStHeader] = {kUserSt_PpxConnect, 0, 0, 0};
    com_ttp_reply_send(tc, msg, out, sizeof out);
    // The reply goes out before our own request. A user who is our proxy client is not asked,
    // since the roles run the other way.
    if (uc->ppx_svc_provider != kPpxProv_Client) com_user_ppx_send_request(uc);
}

uint32_t com_user_ppx_connect_timeout()
{
    uint32_t address = 0;
    uint16_t port = 0;
    // The direct attempt is cut to 4000 ms only while a home proxy is known; otherwise the result
    // is 0. The address and port are fetched just to make the query.
    return ppx_get_home_ppx(&address, &port) ? kPpxDirectTimeoutMs : 0;
}

bool com_user_ppx_connect_uc(T_Uc* t, T_TtpEp* ep)
{
    // An exact comparison: once a relayed logon is under way the state is 6 | 0x20 = 0x26, so a
    // second call does not register another relay id.
    if (t->ppx_svc_request != kPpxReq_LogOn) return false;
    const uint32_t id = ppx_register_sd(1, t->uid.account_id, t->did.domain_id, t->ppx_via_key, t->ppx_via_address,
                                        t->ppx_via_port);
    if (id == 0) {
        ttp_os_log("com_user_logon ppx_register_sd fails\n");
        return false;
    }
    // The real endpoint must be saved before it is overwritten; com_user_ppx_timeout puts it back.
    // Until then the relay id stands in the address field, and kPIO_RelayPort tells it apart from
    // a real address.
    t->ppx_saved_ep = t->public_ep;
    t->ppx_relay_id = id;
    t->public_ep.address = id;
    t->public_ep.port = kPIO_RelayPort;
    t->public_ep.relay = 0;
    t->ppx_svc_request = kPpxReq_LogOn | kPpxReq_InProgress;
    *ep = t->public_ep;
    return true;
}

void com_user_ppx_connect_opened(T_Uc* t)
{
    // The flag is removed first so that 0x26 compares equal to LogOn. A target in another state
    // loses only the flag.
    t->ppx_svc_request &= static_cast<uint8_t>(~kPpxReq_InProgress);
    if (t->ppx_svc_request == kPpxReq_LogOn) t->ppx_svc_request = kPpxReq_None;
}

void com_user_ppx_timeout(T_Uc* t)
{
    t->ppx_svc_request &= static_cast<uint8_t>(~kPpxReq_InProgress);
    if (t->ppx_svc_request == kPpxReq_LogOn) {
        // Recording the proxy's endpoint along with Failed is what lets the next com_user_ppx_find
        // pass over it.
        t->ppx_svc_request = kPpxReq_Failed;
        t->ppx_failed_address = t->ppx_via_address;
        t->ppx_failed_port = t->ppx_via_port;
    }
    // Has to come before the search below, which compares public endpoints. The relay id is kept,
    // as com_user_ppx_disconnected still needs it to unregister.
    if (t->public_ep.port == kPIO_RelayPort && t->ppx_relay_id != 0) t->public_ep = t->ppx_saved_ep;
    T_Uc* c = t;
    // Here the connection that timed out was itself a proxy. It is marked failed, and the search
    // goes on for another record with the same public endpoint; if there is none, nothing more is
    // done.
    if (t->ppx_svc_provider >= kPpxProv_NewUser && t->ppx_svc_provider <= kPpxProv_Home) {
        ttp_os_log("com_user_ppx_timeout %s uc_ppx_svc_provider %d\n", t->uid.name.name, t->ppx_svc_provider);
        mark_failed(t);
        c = nullptr;
        int32_t i = 0;
        while (T_Uc* each = uc_db_active_next(&i))
            if (each->public_ep.address == t->public_ep.address && each->public_ep.port == t->public_ep.port &&
                each != t) {
                c = each;
                break;
            }
        if (c == nullptr) return;
    }
    if (c->st == kUcst_ConnectAccepted || c->fst == 2) {
        ttp_os_log("Connect timeout %d looking for proxy\n", (ttp_os_time() - c->st_time) / 1000);
        // The start time is renewed only when a proxy was found, so a fruitless search does not
        // extend the wait.
        if (com_user_ppx_find(c)) c->ppx_start_time = ttp_os_time();
    }
}

// Finds the proxy by the account and domain noted when the request was written. The result is null
// once those ids are cleared and match no other record, or when the proxy is no longer active.
T_Uc* com_user_ppx_from_uc(T_Uc* relayed)
{
    int32_t i = 0;
    while (T_Uc* each = uc_db_active_next(&i))
        if (each != relayed && each->uid.account_id == relayed->ppx_proxy_account &&
            each->did.domain_id == relayed->ppx_proxy_domain)
            return each;
    return nullptr;
}

void com_user_ppx_disconnected(T_Uc* t)
{
    if (t->ppx_relay_id != 0) {
        // Looked up before the ids are cleared on the next line, because the lookup reads them.
        // Zeroing the relay id afterwards keeps a second call from unregistering it again.
        T_Uc* proxy = com_user_ppx_from_uc(t);
        t->ppx_proxy_account = t->ppx_proxy_domain = 0;
        ppx_unregister_sd(t->ppx_relay_id);
        t->ppx_relay_id = 0;
        if (proxy) com_user_ppx_disconnect_idle(proxy);
    }
    // Must stay the last step, as t is handed over for deletion. A client that still has a cc is
    // kept.
    if (t->ppx_svc_provider == kPpxProv_Client && t->cc == nullptr) com_user_delete_uc(t);
}

void com_user_ppx_disconnect_idle(T_Uc*) {}

void com_user_ppx_follow(T_Uc* uc)
{
    T_TtpEp ep{};
    T_PpxDst e{};
    if (uc == nullptr || uc->st == kUcst_Deleted || !own_address(uc, &ep)) return;
    // Only users already entered in the relay are moved; an ordinary contact whose address changes
    // is not added by this.
    if (!ppx_select_dst(uc->uid.account_id, uc->did.domain_id, &e)) return;
    // An unchanged address ends here, so repeated calls do not rewrite the entry.
    if (e.address == ep.address && e.port == ep.port) return;
    ttp_os_log("com_user_ppx_follow %s\n", uc->uid.name.name);
    ppx_insert_dst(uc->uid.account_id, uc->did.domain_id, 0, true, ep.address, ep.port);
}
