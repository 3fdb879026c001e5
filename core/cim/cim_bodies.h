// The statements of the presence service (CIM), both sides: their type
// numbers and result codes, the user address (T_UAddr), the message header
// (T_Cmh) that carries call requests, call answers, text messages and
// call-log records in its request and push layouts, the welcome, the
// ticket group, contact modes, access lists, user location, presence
// query and notify, the user-to-user connect, display texts and URLs, call
// statistics, the log string and the sealed default peer proxy; and the
// decoding of a contact's access word. Packers and unpackers follow the
// statement layer's rule: position and limit in, new position out, the
// limit plus one on overflow. Readers never write past their destination:
// strings are cut to their field, text blocks that do not fit are skipped,
// and a wire length is trusted only within its bound. No state; any thread.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/tkt_sections.h"

struct T_Ticket;
struct T_TkAuthority;
struct T_TkDomain;
struct T_TkUser;

// Statements of the presence service.
enum : uint8_t {
    kCim_ServiceHeader = 2,
    kCim_Time = 5,
    kCim_Ticket = 16,         // logon: the service ticket and authenticator
    kCim_Logoff = 18,         // push: empty
    kCim_Welcome = 19,        // logon reply
    kCim_EpPrivate = 20,      // logon
    kCim_EpPublic = 21,       // logon; logon reply
    kCim_UuKey = 22,          // logon
    kCim_GetLog = 23,         // request: empty
    kCim_CallLog = 24,        // push: call-log records
    kCim_SetPin = 25,         // request: 4 bytes
    kCim_Tkg = 28,            // logon reply: ticket group
    kCim_UuStats = 29,        // logon reply: empty; request: a statistics record
    kCim_LogString = 30,      // logon reply
    kCim_DefaultPpx = 31,     // logon reply: sealed
    kCim_ConReq = 32,         // request: T_Cmh request layout
    kCim_ConReqPush = 33,     // push: T_Cmh push layout
    kCim_ConRep = 34,         // request, flag 1
    kCim_ConRepPush = 35,     // push, then 39 and 38
    kCim_Message = 36,        // request
    kCim_MessagePush = 37,    // push (kinds 3, 4)
    kCim_UuTicket = 38,       // user-to-user ticket
    kCim_UAddr = 39,          // the peer's user address
    kCim_SecretPush = 40,     // push (kind 8)
    kCim_AclQuery = 48,
    kCim_AclAnswer = 49,
    kCim_AclSet = 50,
    kCim_Cmm = 51,            // flag 1 the client's update, 0 the full list
    kCim_UlsQuery = 52,
    kCim_UlsReply = 53,
    kCim_Query = 54,
    kCim_QueryReply = 55,
    kCim_OnlineStatus = 56,
    kCim_Notify = 57,         // push
    kCim_DisplayText = 76,    // push or logon reply
    kCim_DisplayUrl = 78,     // push
};

// Result codes of the presence service.
enum : int32_t {
    kCimR_NoUser = 6,
    kCimR_NoUser2 = 8,
    kCimR_BadIndex = 22,
    kCimR_Refused = 25,       // a text follows
    kCimR_Offline = 26,
    kCimR_StoreFailed = 27,
    kCimR_BadPin = 31,
    kCimR_NoRetry53 = 53,
    kCimR_NoRetry54 = 54,
    kCimR_MobileNoDomain = 55,
};

// Kinds of a message header.
enum : uint8_t {
    kCmh_Call = 0,
    kCmh_CallAccepted = 1,
    kCmh_CallRefused = 2,
    kCmh_Text = 3,
    kCmh_FileText = 4,
    kCmh_File = 5,
    kCmh_FileAccepted = 6,
    kCmh_FileRefused = 7,
    kCmh_Secret = 8,
    kCmh_Ppx = 9,
    kCmh_PpxAccepted = 10,
    kCmh_PpxRefused = 11,
    kCmh_Logged = 0x20,       // added by the server's access check
};

// Access results (acl_connect_result, and what the client keeps).
enum : uint8_t {
    kAcl_Accept = 1,
    kAcl_Ring = 2,
    kAcl_Busy = 3,
    kAcl_Blocked = 4,
    kAcl_NoUser = 15,
    kAcl_BadPin = 17,
};

// The endpoints under which a user can be reached.
struct T_UAddr {
    uint32_t public_address;
    uint32_t private_address;
    uint16_t public_port;
    uint16_t private_port;
    uint32_t proxy_key;
    uint32_t proxy_address;
    uint16_t proxy_port;
};
constexpr uint32_t kUAddrWire = 24;

// One call request, call answer, text message or call-log record.
struct T_Cmh {
    uint32_t count;
    uint32_t server_time;
    uint32_t to_domain_id;
    uint32_t to_account_id;
    uint8_t to_pin[4];
    uint8_t to_index;
    uint8_t kind;
    uint32_t place_id;
    uint32_t room_id;
    uint32_t seq;             // sequence, or the answer code of a response
    uint32_t sender_time;
    uint32_t sender_address;
    T_TkUid sender;           // name_index: the sender's name index
    T_TkDid sender_domain;
};
constexpr uint32_t kCmhKeyLen = 16;

// What the server tells a client at logon.
struct T_CimWelcome {
    uint32_t ticket_left;     // seconds
    uint32_t last_logon;      // server clock; -1 just disconnected; 0 none
    uint32_t prev_address;
    uint16_t messages;
    uint16_t missed;
    T_TtpEp ep;               // the public endpoint
    char text[256];
};

// One entry of a presence reply (statement 55).
struct T_CimQueryReply {
    uint32_t domain_id;
    uint32_t account_id;
    uint8_t value;
    uint8_t status;
};

constexpr uint32_t kCimStatsLen = 48;
constexpr int32_t kCimModes = 8;
constexpr uint8_t kCmmTemp = 0x08;    // changed only for the moment
constexpr uint8_t kCmmNoPinBit = 0x40;

// ---- Client side ----
uint8_t* cim_clt_pack_ep_private(uint8_t* st, uint8_t* lim, const T_TtpEp* ep);
uint8_t* cim_clt_pack_ep_public(uint8_t* st, uint8_t* lim, const T_TtpEp* ep);
const uint8_t* cim_clt_unpack_welcome(const uint8_t* p, const uint8_t* lim, T_CimWelcome* w);
const uint8_t* cim_clt_unpack_tkg(const uint8_t* p, const uint8_t* lim, T_TkGuest* g);
uint8_t* cim_clt_pack_acl_set(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id, uint32_t access,
                              uint8_t index);
uint8_t* cim_clt_pack_acl_query(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id,
                                const uint8_t pin[4], uint8_t index);
const uint8_t* cim_clt_unpack_acl_response(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                           uint32_t* account_id, uint8_t* index, uint8_t* call, uint8_t* message);
// A header in the request layout; text: the text (or the 16-byte key for
// kinds 0, 5, 9); data_key and session_key for kind 8. Returns the padded end.
uint8_t* cim_clt_pack_cmh_to(uint8_t* p, uint8_t* lim, const T_Cmh* cmh, const T_UAddr* ua, const void* text,
                             const uint8_t* data_key, const uint8_t* session_key);
void cim_clt_set_cmh_to_account(uint8_t* header, uint8_t* lim, uint32_t domain_id, uint32_t account_id);
void cim_clt_set_cmh_to_pin(uint8_t* header, uint8_t* lim, const uint8_t pin[4]);
// A header in the push layout (see the .cpp for what *size becomes).
const uint8_t* cim_clt_unpack_cmh_from(const uint8_t* p, const uint8_t* lim, T_Cmh* cmh, T_UAddr* ua, void* buf,
                                       int32_t* size, const uint8_t* session_key);
const uint8_t* cim_clt_unpack_cmh_log(const uint8_t* p, const uint8_t* lim, T_Cmh* cmh);
uint8_t* cim_clt_pack_uls_query(uint8_t* p, uint8_t* lim, const char* domain, const T_UName* user);
const uint8_t* cim_clt_unpack_uls_reply(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                        uint32_t* account_id, uint8_t* index);
// Statements 39 and 38 until lim; *error 0, 3 (runs past), or the ticket's code.
const uint8_t* cim_clt_unpack_uu_connect(const uint8_t* p, const uint8_t* lim, int32_t* error, T_UAddr* ua,
                                         T_Ticket* t);
const uint8_t* cim_clt_unpack_display_text(const uint8_t* p, const uint8_t* lim, uint32_t* id, uint16_t* length,
                                           uint8_t* buf, int32_t size);
const uint8_t* cim_clt_unpack_display_url(const uint8_t* p, const uint8_t* lim, uint32_t* id, uint8_t* target,
                                          uint16_t* number, char* url, int32_t size);
const uint8_t* cim_clt_unpack_ppx_id(const uint8_t* p, const uint8_t* lim, T_UName* name, char text[64],
                                     const uint8_t session_key[16]);

// ---- Both sides ----
uint8_t* cim_pack_uaddr(uint8_t* p, uint8_t* lim, const T_UAddr* ua);
const uint8_t* cim_unpack_uaddr(const uint8_t* p, const uint8_t* lim, T_UAddr* ua);
uint8_t* cim_pack_cmm(uint8_t* p, uint8_t* lim, const uint8_t* modes, int32_t count, uint8_t mask);
const uint8_t* cim_unpack_cmm(const uint8_t* p, const uint8_t* lim, uint8_t* modes, int32_t* size);
uint8_t* cim_pack_query_notify(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id, uint8_t value);
const uint8_t* cim_unpack_query_notify(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                       uint32_t* account_id, uint8_t* value);
uint8_t* cim_pack_query_reply(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id, uint8_t value,
                              uint8_t status);
const uint8_t* cim_unpack_query_reply(const uint8_t* p, const uint8_t* lim, T_CimQueryReply* r);
uint8_t* cim_pack_notify(uint8_t* p, uint8_t* lim, const char* domain, const char* user, uint8_t status);
const uint8_t* cim_unpack_notify(const uint8_t* p, const uint8_t* lim, char domain[32], char user[16],
                                 uint8_t* status);
uint8_t* cim_pack_uu_stats(uint8_t* st, uint8_t* lim, const uint8_t stats[kCimStatsLen]);
const uint8_t* cim_unpack_uu_stats(const uint8_t* p, const uint8_t* lim, uint8_t stats[kCimStatsLen]);
uint8_t* cim_pack_log_string(uint8_t* st, uint8_t* lim, const char* first, const char* second);
const uint8_t* cim_unpack_log_string(const uint8_t* p, const uint8_t* lim, char* first, int32_t first_size,
                                     char* second, int32_t second_size);

// ---- Server side ----
// What a server keeps of a logged-on user that the logon statements set.
struct T_CimSrvUser {
    int32_t clock_offset;     // client time minus server time
    T_TtpEp ep_private;
    T_TtpEp ep_public;
    uint32_t uu_value;
    uint8_t uu_key[16];
    uint8_t cmm[kCimModes];
    uint8_t cmm_saved[kCimModes];
};
// Reads the logon statements that follow the ticket; *code 0 or 3.
const uint8_t* cim_srv_unpack_statements(const uint8_t* p, const uint8_t* lim, T_CimSrvUser* u, uint32_t now,
                                         const uint8_t* session_key, int32_t* code);
uint8_t* cim_srv_pack_welcome(uint8_t* st, uint8_t* lim, const T_CimWelcome* w);
uint8_t* cim_srv_pack_tkg(uint8_t* st, uint8_t* lim, const T_TkGuest* g);
uint8_t* cim_srv_pack_ppx_id(uint8_t* st, uint8_t* lim, const T_UName* name, const char* text,
                             const uint8_t session_key[16]);
const uint8_t* cim_srv_unpack_acl_set(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                      uint32_t* account_id, uint32_t* access, uint8_t* index);
const uint8_t* cim_srv_unpack_acl_query(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                        uint32_t* account_id, uint8_t pin[4], uint8_t* index);
uint8_t* cim_srv_pack_acl_response(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id,
                                   uint8_t index, uint8_t call, uint8_t message);
// A header in the request layout. Kind 8: the L bytes are stored when L is
// below *size and L is at least 16, the data key deciphered in place under
// the sender's session key, *size set to L; L below 16 sets *code 2 and
// stores nothing. Other kinds as the client's reader.
const uint8_t* cim_srv_unpack_cmh_to(const uint8_t* p, const uint8_t* lim, T_Cmh* cmh, T_UAddr* ua, void* buf,
                                     int32_t* size, const uint8_t* session_key, int32_t* code);
uint8_t* cim_srv_pack_cmh_from(uint8_t* p, uint8_t* lim, const T_Cmh* cmh, const T_UAddr* ua, const void* data,
                               int32_t length, const uint8_t* receiver_key);
uint8_t* cim_srv_pack_cmh_from_old(uint8_t* p, uint8_t* lim, const T_Cmh* cmh, const void* data, int32_t length);
uint8_t* cim_srv_pack_cmh_log(uint8_t* p, uint8_t* lim, const T_Cmh* cmh);
void cim_srv_fix_cmh_data_key(uint8_t* body, int32_t length, bool encipher, const uint8_t key[16]);
const uint8_t* cim_srv_unpack_uls_query(const uint8_t* p, const uint8_t* lim, char domain[32], T_UName* user);
uint8_t* cim_srv_pack_uls_reply(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id, uint8_t index);
// Statement 39 with the peer's address, then 38 with a user-to-user ticket.
struct T_CimUuTicket {
    const T_TkAuthority* authority;
    const T_TkDomain* domain;
    const uint8_t* peer_key;       // the peer's user-to-user key
    const uint8_t* requester_key;  // seals the user key for the receiver
};
uint8_t* cim_srv_pack_uu_connect(uint8_t* st, uint8_t* lim, const T_CimUuTicket* tk, const T_UAddr* ua,
                                 const T_TkUser* user, int32_t index);
uint8_t* cim_srv_pack_display_text(uint8_t* p, uint8_t* lim, uint32_t id, uint16_t length, const uint8_t* bytes);

// ---- Access words ----
int32_t acl_connect_result(uint32_t access, int32_t caller_class);
int32_t acl_message_result(uint32_t access, int32_t caller_class);
