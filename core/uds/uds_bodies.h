// The statements of the user-directory service (UDS), both sides: their
// type numbers, the inner administrator statements, and the packers and
// unpackers of every UDS body (the account-creation body, the fetched
// account list, the account page, the guest password, the sealed
// provisional-user request and its confirmation push), plus the 8-byte
// hash of the machine's hardware address that the ticket-granting request
// carries. Packers and unpackers follow the statement layer's rule: they
// take the position and the limit, return the new position, and on
// overflow return the limit plus one having written or read nothing usable.
// Sealed bodies are opened from a copy of at most 512 bytes. The client
// and the directory server share this file; no state but the hash and the
// administrator key. Main thread.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "platform/uname.h"

// Statements of UDS requests and replies.
enum : uint8_t {
    kUds_Logon = 2,             // request: service header, service byte 1
    kUds_LogonReply = 3,        // reply: version
    kUds_Time = 5,              // reply: time
    kUds_Redirect = 7,          // reply: redirect, after code kCom_Redirect
    kUds_GetTgt = 17,           // request, flag 1: ticket-granting request
    kUds_Auth = 18,             // request, flag 1: authenticator
    kUds_GetCimTicket = 20,     // request, flag 1, after 18: empty
    kUds_GetCdsTicket = 21,     // request, flag 1, after 18: empty
    kUds_ChangePass = 24,       // request after 18: sealed new keys
    kUds_Admin = 27,            // request after 18: sealed inner statement
    kUds_CimTicket = 30,        // reply: CIM service ticket
    kUds_Tgt = 31,              // reply: ticket-granting ticket
    kUds_CdsTicket = 34,        // reply: CDS service ticket
    kUds_AccountPage = 41,      // request after 18 / reply: sealed address
    kUds_AccountList = 42,      // reply: fetch header and records
    kUds_GetTgtGuest = 44,      // request, flag 1: the same for a guest
    kUds_ChangeGuestPass = 45,  // request after 18: as 24 plus the password
    kUds_GetGuestPass = 47,     // request after 18: empty / reply: one block
    kUds_CreatePuser = 48,      // request: sealed provisional user
    kUds_ConfirmPuser = 49,     // push: sealed confirmation
};

// Inner administrator statements (carried sealed inside statement 27).
enum : uint8_t {
    kUdsA_DisableByName = 28,   // domain, user name, u8 mode
    kUdsA_DisableByEmail = 29,  // e-mail, u8 mode
    kUdsA_QueryByName = 36,     // domain, user name
    kUdsA_QueryByEmail = 37,    // e-mail
    kUdsA_CreateUser = 39,      // create-user body, then 46 and 40
    kUdsA_Email = 40,           // e-mail string
    kUdsA_Fetch = 42,           // u32 start index, u8 field mask, 3 zeros
    kUdsA_Time = 43,            // empty
    kUdsA_JoinPath = 46,        // join path string
    kUdsA_Logon = 50,           // empty
};

// Page kinds of the account-page request.
enum : uint8_t {
    kUdsPage_Own = 33,
    kUdsPage_Other = 34,        // carries the other user's name and domain
};

// Fields of a fetched account, by the field mask.
enum : uint8_t {
    kUdsF_Email = 1,
    kUdsF_Created = 2,
    kUdsF_LastLogon = 4,
    kUdsF_Fourth = 8,
};

// Result codes of the service (the flag byte of the error statement of a
// refusal): every part of the server answers with them, the client reads them.
enum : int32_t {
    kUdsR_Ok = 0,
    kUdsR_OldBuild = 1,
    kUdsR_NotHandled = 2,
    kUdsR_BadFormat = 3,
    kUdsR_UnknownAccount = 8,
    kUdsR_ClockSkew = 10,
    kUdsR_TicketCutOff = 12,
    kUdsR_BadSeal = 15,
    kUdsR_BadMac = 16,
    kUdsR_GuestRefused = 17,
    kUdsR_AdminRefused = 18,
    kUdsR_UserExists = 19,
    kUdsR_BadName = 21,
    kUdsR_WriteFailed = 23,
    kUdsR_NoRegServer = 26,
    kUdsR_NoFit = 27,
    kUdsR_NoDomain = 29,
    kUdsR_AdminNoUser = 40,
    kUdsR_UnknownEmail = 45,
    kUdsR_TooManyTries = 47,
    kUdsR_TotalLimit = 48,
    kUdsR_DomainNotServed = 49,
    kUdsR_ActiveLimit = 51,
    kUdsR_GuestNotAllowed = 52,
    kUdsR_EmailRefused = 56,
    kUdsR_AdminNoEmail = 60,
    kUdsR_EmailHasAccount = 61,
};

// Reader codes of the sealed bodies.
enum : int32_t {
    kUds_Ok = 0,
    kUds_Malformed = 3,
    kUds_BadSum = 15,
};

constexpr int32_t kUdsSealedMax = 512;   // the most of a sealed body a reader opens
constexpr int32_t kUdsGuestPassMax = 15; // characters of a guest password
constexpr int32_t kUdsPageTextMax = 3071;

// Statement 39's body.
struct T_UdsCreateUser {
    char domain[32];
    char name[21];
    uint8_t key[16];
    uint8_t pkey[16];
    uint8_t reset;      // 1: set the password of an existing account
    uint8_t kind;       // create kind, 0 or 1
};

// The head of reply 42.
struct T_UdsFetchHeader {
    uint32_t last_index;   // index of the last account walked
    uint8_t fields;        // kUdsF_* mask of the records that follow
    uint8_t done;          // non-zero: no more accounts follow
};

// One fetched account as the client holds it.
struct T_UdsFetchRec {
    uint32_t account;
    T_UName name;
    uint8_t disabled;
    char email[65];
    uint32_t created;      // seconds since 1970
    uint32_t last_logon;   // seconds since 1970
    uint32_t fourth;       // as the server supplies it
};

// Statement 48's fields (sealed under the provisional-user request key).
struct T_UdsPuserRequest {
    char domain[32];
    char name[16];
    char password[65];
    char email[65];
    uint8_t machine_id[8];
    uint8_t notify;
    uint8_t request_type;  // 0, 1 or 2
};

// Push 49's fields (sealed under the administrator key).
struct T_UdsConfirmPuser {
    uint8_t kind;
    char domain[32];
    char name[16];
    char password1[65];
    char password2[65];
    char email[65];
    uint32_t address;      // IPv4, host order (network order on the wire)
    uint32_t value2;
    uint8_t notify;
};

// The hash of the hardware address (zero until computed) and the key that
// opens confirmation pushes (zero until an administrator logs on).
extern uint8_t g_enet_hash[8];
extern uint8_t g_uds_clt_admin_key[16];

// Computes g_enet_hash when its first byte is zero: the first 8 bytes of
// the keyed hash of the 6-byte hardware address; 8 zero bytes (tried again
// next time) when the address cannot be read.
void uds_get_enet_hash();

// Statement 39: domain, user name, key, partial key, reset, kind, zeros to 4
// from the body start p.
uint8_t* uds_pack_create_user(uint8_t* p, uint8_t* lim, const T_UdsCreateUser* u);
const uint8_t* uds_unpack_create_user(const uint8_t* p, const uint8_t* lim, T_UdsCreateUser* u);

// Reply 42: the header, then records while the statement lasts.
uint8_t* uds_srv_pack_fetch_header(uint8_t* p, uint8_t* lim, uint32_t last_index, uint8_t fields, uint8_t done);
const uint8_t* uds_clt_unpack_fetch_header(const uint8_t* p, const uint8_t* lim, T_UdsFetchHeader* h);
uint8_t* uds_srv_pack_fetch(uint8_t* p, uint8_t* lim, uint8_t fields, const T_UdsFetchRec* rec);
const uint8_t* uds_clt_unpack_fetch(const uint8_t* p, const uint8_t* lim, uint8_t fields, T_UdsFetchRec* rec);

// Statement 48: writes the sealed body from p (the fields 4 bytes on) and
// returns its end; seals only when the body fits (else the limit plus one).
uint8_t* uds_clt_pack_create_puser(uint8_t* p, uint8_t* lim, const T_UdsPuserRequest* u, const uint8_t key[16]);
// 0, 15 (checksum differs) or 3 (a field ran past the body); u is filled on 0.
int32_t uds_srv_unpack_create_puser(const uint8_t* body, uint32_t length, T_UdsPuserRequest* u, const uint8_t key[16]);

// Push 49, sealed the same way under the key given.
uint8_t* uds_srv_pack_confirm_puser(uint8_t* p, uint8_t* lim, const T_UdsConfirmPuser* c, const uint8_t key[16]);
void uds_clt_unpack_confirm_puser(const uint8_t* body, const uint8_t* end, T_UdsConfirmPuser* c,
                                  const uint8_t key[16], int32_t* code);

// Request 41's body: u8 page kind, 3 zeros, the text when given, zeros to 4.
uint8_t* uds_pack_acc_url_req(uint8_t* p, uint8_t* lim, uint8_t kind, const char* text);
// Reads the kind and the text (empty when absent) into text[size].
const uint8_t* uds_unpack_acc_url_req(const uint8_t* p, const uint8_t* lim, uint8_t* kind, char* text,
                                      int32_t size);
// Reply 41's body: the page address sealed under the session key.
uint8_t* uds_srv_pack_acc_url(uint8_t* p, uint8_t* lim, const char* url, const uint8_t key[16]);
// kUds_Ok with url filled, kUds_BadSum on a checksum mismatch, kUds_Malformed
// when the body is 512 bytes or more or too short; url is empty unless kUds_Ok.
int32_t uds_clt_unpack_acc_url(const uint8_t* body, uint32_t length, char* url, int32_t size,
                               const uint8_t key[16]);

// Reply 47's body: the guest password, NUL-padded to 16 bytes and
// enciphered as one block under the session key.
uint8_t* uds_srv_pack_gpass(uint8_t* p, uint8_t* lim, const char* password, const uint8_t key[16]);
// kUds_Ok with out holding at most 15 characters, kUds_Malformed when shorter
// than 16 bytes.
int32_t uds_clt_unpack_gpass(const uint8_t* body, uint32_t length, char out[16], const uint8_t key[16]);

// Inner administrator bodies.
uint8_t* uds_pack_admin_name(uint8_t* p, uint8_t* lim, const char* domain, const char* name);
const uint8_t* uds_unpack_admin_name(const uint8_t* p, const uint8_t* lim, char domain[32], char name[21]);
uint8_t* uds_pack_admin_disable(uint8_t* p, uint8_t* lim, const char* domain, const char* name, uint8_t mode);
const uint8_t* uds_unpack_admin_disable(const uint8_t* p, const uint8_t* lim, char domain[32], char name[21],
                                        uint8_t* mode);
// The address goes whole; a reader finds one of more than 64 characters
// short, so that no other account's address is acted on.
uint8_t* uds_pack_admin_disable_email(uint8_t* p, uint8_t* lim, const char* email, uint8_t mode);
const uint8_t* uds_unpack_admin_disable_email(const uint8_t* p, const uint8_t* lim, char email[65], uint8_t* mode);
uint8_t* uds_pack_admin_fetch(uint8_t* p, uint8_t* lim, uint32_t start, uint8_t fields);
const uint8_t* uds_unpack_admin_fetch(const uint8_t* p, const uint8_t* lim, uint32_t* start, uint8_t* fields);

// Writes one whole statement (header, body by the encoder, zeros to 4; the
// length counts the padding); returns its end, or the limit plus one.
template <class Encode>
uint8_t* uds_statement(uint8_t* p, uint8_t* lim, uint8_t type, uint8_t flag, Encode encode)
{
    if (p > lim || lim - p < kStHeader) return lim + 1;
    uint8_t* body = p + kStHeader;
    uint8_t* end = encode(body, lim);
    if (end > lim) return lim + 1;
    end = com_pad_4(end, lim, body);
    if (end > lim || end - body > 0xFFFF) return lim + 1;
    com_pack_com_sta(p, lim, type, flag, static_cast<uint16_t>(end - body));
    return end;
}
