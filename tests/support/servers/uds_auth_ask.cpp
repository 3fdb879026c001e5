// The client's side of authenticated requests (see uds_auth_ask.h).
#include "tests/support/servers/uds_auth_ask.h"

#include <cstring>

#include "core/tkt_kinds.h"
#include "core/uds/uds_bodies.h"

namespace uds_world {

namespace {

// Composes a client's authenticated requests as bytes and opens the replies to them. auth_block
// writes the ticket statement and puts finished sub statements behind it; the sub_ functions make
// those, and sub_admin wraps the statements that the admin_ functions build. The builders that
// take s encode with that key, and open_svt and open_gpass need a key to open a reply's body. This
// helper gives them a common buffer of 4096 bytes and returns an empty message when an encoding
// runs past it. The open_ functions compare the reply's type and length before they decode its
// body.
template <class Encode>
Bytes statement(uint8_t type, uint8_t flag, Encode encode)
{
    Bytes b(4096);
    uint8_t* end = uds_statement(b.data(), b.data() + b.size(), type, flag, encode);
    b.resize(end > b.data() + b.size() ? 0 : static_cast<size_t>(end - b.data()));
    return b;
}

}  // namespace

Bytes auth_block(const T_Ticket& held, const uint8_t s[16], uint32_t time, const Bytes& subs)
{
    T_TkSession session{};
    session.time = time;
    // The authenticator is made from this key and time, so a test can choose a time that is off
    // from the server's clock.
    memcpy(session.key, s, 16);
    Bytes b = statement(kUds_Auth, 1, [&](uint8_t* p, uint8_t* l) {
        return tkt_encode_user_ticket(p, l, &held, &session, nullptr);
    });
    // subs holds complete statements with their own headers and is added unchanged, so several can
    // be joined beforehand.
    b.insert(b.end(), subs.begin(), subs.end());
    return b;
}

// The encoder returns its start pointer, which makes a body of length zero. The flag is 1 here,
// while admin_empty sends 0.
Bytes sub_empty(uint8_t type) { return statement(type, 1, [](uint8_t* p, uint8_t*) { return p; }); }

Bytes sub_change_pass(bool guest, const char* password, const char* domain, const uint8_t s[16])
{
    uint8_t k[16], pk[16];
    // Both keys are derived from the password and the domain together, so the same password gives
    // the right keys only with the account's own domain. The password text itself is handed to the
    // encoder just for a guest.
    tkt_set_keys(password, domain, k, pk);
    return statement(guest ? kUds_ChangeGuestPass : kUds_ChangePass, 0, [&](uint8_t* p, uint8_t* l) {
        return tkt_encode_change_pass(p, l, k, pk, guest ? password : nullptr, s);
    });
}

Bytes sub_pin(const char pin[4], uint8_t index)
{
    return statement(25, 0, [&](uint8_t* p, uint8_t* l) {
        // Four characters are copied without a terminator and the index follows them, five bytes
        // in total. pin must therefore point to at least four bytes.
        p = com_pack_mem(p, l, pin, 4);
        return com_pack_byte(p, l, index);
    });
}

Bytes sub_admin(const Bytes& inner, const uint8_t s[16])
{
    // inner may hold more than one statement, as the result of admin_create does when a join path
    // or an email is given.
    return statement(kUds_Admin, 0, [&](uint8_t* p, uint8_t* l) {
        return tkt_encode_admin(p, l, inner.data(), static_cast<uint32_t>(inner.size()), s);
    });
}

Bytes admin_query_name(const char* domain, const char* name)
{
    return statement(kUdsA_QueryByName, 0,
                     [&](uint8_t* p, uint8_t* l) { return uds_pack_admin_name(p, l, domain, name); });
}

Bytes admin_query_email(const char* email)
{
    return statement(kUdsA_QueryByEmail, 0, [&](uint8_t* p, uint8_t* l) { return com_pack_string(p, l, email); });
}

Bytes admin_disable_name(const char* domain, const char* name, uint8_t remove)
{
    return statement(kUdsA_DisableByName, 0,
                     [&](uint8_t* p, uint8_t* l) { return uds_pack_admin_disable(p, l, domain, name, remove); });
}

Bytes admin_disable_email(const char* email, uint8_t remove)
{
    return statement(kUdsA_DisableByEmail, 0,
                     [&](uint8_t* p, uint8_t* l) { return uds_pack_admin_disable_email(p, l, email, remove); });
}

Bytes admin_create(const char* domain, const char* name, const char* password, const char* email, uint8_t reset,
                   const char* join)
{
    T_UdsCreateUser u{};
    // u starts out zeroed and the copy stops one byte before the end, so the names stay terminated
    // and longer ones are cut.
    strncpy(u.domain, domain, sizeof u.domain - 1);
    strncpy(u.name, name, sizeof u.name - 1);
    tkt_set_keys(password, domain, u.key, u.pkey);
    u.reset = reset;
    Bytes b = statement(kUdsA_CreateUser, 0, [&](uint8_t* p, uint8_t* l) { return uds_pack_create_user(p, l, &u); });
    // The optional statements follow the create statement, join path first and email second. A
    // null pointer leaves one out, while an empty string still sends it.
    if (join) {
        Bytes j = statement(kUdsA_JoinPath, 0, [&](uint8_t* p, uint8_t* l) { return com_pack_string(p, l, join); });
        b.insert(b.end(), j.begin(), j.end());
    }
    if (email) {
        Bytes e = statement(kUdsA_Email, 0, [&](uint8_t* p, uint8_t* l) { return com_pack_string(p, l, email); });
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

Bytes admin_empty(uint8_t type) { return statement(type, 0, [](uint8_t* p, uint8_t*) { return p; }); }

Bytes admin_fetch(uint32_t start, uint8_t fields)
{
    return statement(kUdsA_Fetch, 0,
                     [&](uint8_t* p, uint8_t* l) { return uds_pack_admin_fetch(p, l, start, fields); });
}

int32_t reply_text(const Bytes& reply, std::string* text)
{
    const uint8_t* lim = reply.data() + reply.size();
    T_ComSt st{};
    com_unpack_com_st(reply.data(), lim, &st);
    // st starts zeroed and the size is compared too, so a reply shorter than a header gives -1, as
    // does a statement of another type.
    if (reply.size() < kStHeader || st.type != kSt_Error) return -1;
    char buf[600] = {};
    int32_t code = -1;
    // When the text runs past the reply, an empty string is returned for it, not a partial one.
    if (com_unpack_error_text(reply.data(), lim, &code, buf, sizeof buf) > lim) buf[0] = '\0';
    if (text) *text = buf;
    // The result is the flag of the error statement; the code unpacked above is not passed on.
    return st.flag;
}

int32_t open_svt(const Bytes& reply, uint8_t type, const uint8_t s[16], T_Ticket* t)
{
    const uint8_t* lim = reply.data() + reply.size();
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(reply.data(), lim, &st);
    // The statement has to fill the reply exactly: a length of 100 needs 100 bytes behind the
    // header, and trailing bytes give -1.
    if (body > lim || st.type != type || st.length != lim - body) return -1;
    // The -1 stays unless the unpacking sets a code, and t is cleared so that nothing from an
    // earlier ticket remains in it.
    int32_t code = -1;
    memset(t, 0, sizeof *t);
    tkt_unpack_ticket(body, lim, &code, t, s);
    return code;
}

std::string open_gpass(const Bytes& reply, const uint8_t s[16])
{
    const uint8_t* lim = reply.data() + reply.size();
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(reply.data(), lim, &st);
    char out[16] = {};
    // A wrong type, a wrong length and a failed unpacking all lead to "?", which a test can tell
    // from an empty password.
    if (body > lim || st.type != kUds_GetGuestPass || st.length != lim - body ||
        uds_clt_unpack_gpass(body, st.length, out, s) != 0)
        return "?";
    return out;
}

bool open_fetch(const Bytes& reply, std::vector<uint32_t>* accounts, std::vector<std::string>* emails, bool* done)
{
    const uint8_t* lim = reply.data() + reply.size();
    T_ComSt st{};
    const uint8_t* p = com_unpack_com_st(reply.data(), lim, &st);
    if (p > lim || st.type != kUds_AccountList || st.length != lim - p) return false;
    T_UdsFetchHeader h{};
    p = uds_clt_unpack_fetch_header(p, lim, &h);
    // done is written only once the header has been read within the reply.
    if (p > lim) return false;
    *done = h.done != 0;
    // A rest of fewer than 25 bytes ends the loop and is not read as a record.
    while (lim - p >= 25) {
        T_UdsFetchRec r{};
        p = uds_clt_unpack_fetch(p, lim, h.fields, &r);
        // Records read before a bad one stay in the vectors. These are added to and not cleared,
        // so the caller can collect several replies in them.
        if (p > lim) return false;
        accounts->push_back(r.account);
        emails->push_back(r.email);
    }
    return true;
}

}  // namespace uds_world
