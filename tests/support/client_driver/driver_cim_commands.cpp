// The client driver's call set-up commands. The driver stands in for the
// peer sessions: it sets the contact's state as they would and starts the
// presence request; the outcome shows as the calls the core makes above it.
//   connect <user> <kind> <domain id> <account id>   a call (0), file
//                                         transfer (5) or peer proxy (9)
//                                         to user of this domain
//   accept <user> [<kind>]                accepts a pushed request (1, 6, 10)
//   refuse <user> [<kind> [<text>]]       refuses it (2, 7, 11), or withdraws
//                                         this user's own request (2)
//   check-ticket <hex>                    decodes a peer's user-to-user
//                                         ticket under this client's "ak_lu"
//                                         and validates it: "<decode code>
//                                         <validation code> <user name>"
// And whenever a contact's user-to-user ticket comes (from the presence
// server for a call, from the place directory for a room member), a line
//   "event uu_ticket <user> <hex>"
// with the ticket a logon to that user presents. It shows on both sides of
// a call even when only one side's logon runs: a side whose peer logged on
// first keeps the ticket of its own late push but starts no logon.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cim/cim_client.h"
#include "core/cim/cim_bodies.h"
#include "core/com_identity.h"
#include "core/tkt_kinds.h"
#include "addressbook/uc_db.h"
#include "core/uc_calls.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/timebase.h"
#include "session/data_key.h"
#include "tests/support/client_driver/driver_commands.h"

namespace {

constexpr size_t kTicketMax = 1024;

int32_t number(const std::string& w) { return static_cast<int32_t>(strtol(w.c_str(), nullptr, 0)); }

std::string hex(const uint8_t* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

bool unhex(const std::string& s, std::vector<uint8_t>* out)
{
    if (s.size() % 2 != 0 || s.size() / 2 > kTicketMax) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// The contact of that user name in this user's domain.
T_Uc* contact(const std::string& user, bool active)
{
    T_UName name{};
    com_uname_from_string(&name, user.c_str());
    return active ? uc_db_active_get(g_myID.domain, &name) : uc_db_active_select(g_myID.domain, &name);
}

// The ticket a peer logon to the contact presents, with a fresh session.
void print_uu_ticket(T_Uc* uc)
{
    T_TkSession session{};
    SecWipe wipe_session(session);
    session.time = com_local_time();
    sec_random_16(session.key);
    uint8_t buf[kTicketMax];
    uint8_t* end = tkt_encode_user_ticket1(buf, buf + sizeof buf, &uc->ut1, &session);
    if (end > buf + sizeof buf) return;
    printf("event uu_ticket %s %s\n", uc->uid.name.name, hex(buf, static_cast<size_t>(end - buf)).c_str());
}

std::string check_ticket(const std::string& text)
{
    std::vector<uint8_t> data;
    T_AkLu* ak_lu = com_user_ak_lu_get();
    if (ak_lu == nullptr || !unhex(text, &data) || data.empty()) return "-1";
    T_Ticket t{};
    SecWipe wipe_t(t);
    int32_t code = -1;
    tkt_decode_ticket(data.data(), data.data() + data.size(), &code, &t, nullptr, ak_lu);
    if (code != 0) return std::to_string(code);
    return "0 " + std::to_string(tkt_validate_ticket(&t)) + " " + t.user.names[0].name;
}

int32_t connect(const std::vector<std::string>& w)
{
    T_Uc* uc = contact(w[1], true);
    const int32_t kind = number(w[2]);
    uc->did.domain_id = static_cast<uint32_t>(number(w[3]));
    uc->uid.account_id = static_cast<uint32_t>(number(w[4]));
    // What the sessions set when they call.
    if (kind == kCmh_Call) uc->st = kUcst_RemoteResponsePending;
    else if (kind == kCmh_File) uc->fst = 1;
    else if (kind == kCmh_Ppx) uc->pst = 1;
    return cim_connect_user_begin(uc, kind, 1);
}

int32_t answer(const std::vector<std::string>& w, bool accept)
{
    // The contact of the request, or one found by "locate": the server
    // decides whether this user was asked.
    T_Uc* uc = contact(w[1], false);
    if (uc == nullptr) uc = contact(w[1], true);
    if (uc == nullptr) return 0;
    const int32_t kind = w.size() > 2 ? number(w[2]) : (accept ? kCmh_CallAccepted : kCmh_CallRefused);
    if (!accept) {
        snprintf(uc->response, sizeof uc->response, "%s", w.size() > 3 ? w[3].c_str() : "");
        return cim_connect_refuse_begin(uc, kind, 0);
    }
    if (kind == kCmh_CallAccepted) uc->st = kUcst_ConnectAccepted;
    else if (kind == kCmh_FileAccepted) uc->fst = 2;
    else if (kind == kCmh_PpxAccepted) uc->pst = 2;
    return cim_connect_accept_begin(uc, kind, 1);
}

}  // namespace

void driver_cim_maint()
{
    // The ticket last printed for each user, wiped at exit with the map.
    struct Held {
        T_Ut1 ut1{};
        ~Held() { sec_wipe(&ut1, sizeof ut1); }
    };
    static std::map<std::string, Held> printed;
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index)) {
        if (uc->ut1.user_hdr.length == 0) continue;
        Held& h = printed[std::string(uc->uid.name.name, strnlen(uc->uid.name.name, sizeof uc->uid.name.name))];
        if (memcmp(&h.ut1, &uc->ut1, sizeof h.ut1) == 0) continue;
        h.ut1 = uc->ut1;
        print_uu_ticket(uc);
    }
}

bool driver_cim_command(const std::vector<std::string>& w, std::string* out)
{
    const std::string& c = w[0];
    const size_t n = w.size();
    if (c == "connect" && n == 5) {
        *out = std::to_string(connect(w));
    } else if (c == "accept" && (n == 2 || n == 3)) {
        *out = std::to_string(answer(w, true));
    } else if (c == "refuse" && n >= 2 && n <= 4) {
        *out = std::to_string(answer(w, false));
    } else if (c == "check-ticket" && n == 2) {
        *out = check_ticket(w[1]);
    } else {
        return false;
    }
    return true;
}
