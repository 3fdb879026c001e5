// Ticket sections: the statements a ticket is made of, each body either in
// the clear or sealed (a keyed checksum over the fields, zeros to at least
// 16 bytes and a multiple of 4, then the whole body enciphered in place);
// the encoders and decoders of every section body, the client keys made from
// password and domain, and T_Ticket, the decoded ticket held by a service
// record and a peer connection, with its stored 1068-byte form. No state;
// main thread (the checksum context and the key generator are main-thread).
#pragma once
#include <cstdint>

#include "core/com_statement.h"

// Section types.
enum : uint8_t {
    kTk_Authority = 1,
    kTk_Domain = 2,
    kTk_User = 3,
    kTk_ClientUser = 4,
    kTk_Session = 5,
    kTk_TgtSession = 6,
    kTk_ServiceClass = 8,
    kTk_NamesClear = 9,
    kTk_MachineId = 11,
    kTk_ServiceUserKey = 12,
    kTk_DomainValues = 14,
    kTk_Email = 15,
    kTk_Join = 16,
    kTk_ClientEmail = 17,
    kTk_GuestName = 19,
    kTk_UserClear = 20,
    kTk_DomainClear = 21,
    kTk_KeyList = 22,
};

// Reader codes.
enum : int32_t {
    kTk_Ok = 0,
    kTk_Malformed = 3,
    kTk_NoAuthority = 4,
    kTk_UnknownDomain = 6,
    kTk_UnknownUser = 8,
    kTk_Skew = 10,
    kTk_DomainExpired = 11,
    kTk_UserExpired = 12,
    kTk_BadDomain = 13,
    kTk_BadUser = 14,
    kTk_BadRequest = 15,
    kTk_BadSession = 17,
    kTk_BadSealed = 18,
    kTk_AccountLimit = 24,
};

constexpr int32_t kTkSealedMax = 512;   // longest sealed body a reader opens
constexpr int32_t kTkMaxNames = 8;

// Widths of the bodies a ticket keeps as received; longer ones are refused.
constexpr uint16_t kTkAuthorityBody = 56;
constexpr uint16_t kTkDomainBody = 80;
constexpr uint16_t kTkUserBody = 216;
constexpr uint16_t kTkEmailBody = 80;
constexpr uint16_t kTkJoinBody = 16;
constexpr uint16_t kTkTgtSessionBody = 24;
constexpr uint16_t kTkMachineBody = 24;

struct T_TkAuthority {
    uint32_t id;
    char name[32];
};

// The domain record (stored at 112 of a ticket).
struct T_TkDomain {
    uint32_t checksum;
    uint32_t issue;
    uint32_t expiry;
    uint8_t key[16];
    uint32_t domain_id;
    uint32_t value2;
    uint32_t account_limit;
    uint32_t value4;
    char name[32];
    // The service a server's domain section was sealed for (a service type;
    // 0: any). Written after the key only when set, so sections without it
    // keep their bytes; never part of the stored forms.
    uint8_t service;
};

// The user record (stored at 276).
struct T_TkUser {
    uint32_t checksum;
    uint32_t issue;
    uint32_t expiry;
    uint8_t key[16];
    uint32_t account_id;
    uint32_t creation_time;
    uint32_t flags;          // kTkUidGuest
    uint8_t id[8];
    uint8_t name_count;
    T_UName names[kTkMaxNames];
};

// The session record (stored at 712).
struct T_TkSession {
    uint32_t checksum;
    uint32_t time;
    uint8_t key[16];
};

struct T_TkGuest {
    T_UName name;
    uint8_t index;
};

struct T_TkKeyList {
    uint8_t kind;
    uint8_t length;          // at most 30
    uint8_t bytes[30];
};

struct T_Ticket {
    T_ComSt auth_hdr;
    uint32_t auth_id;
    char auth_name[32];
    uint8_t auth_body[kTkAuthorityBody];
    T_TkDomain domain;
    T_ComSt domain_hdr;
    uint8_t domain_body[kTkDomainBody];
    T_TkUser user;
    T_ComSt user_hdr;
    uint8_t held;            // the ticket is present and usable
    uint8_t user_body[kTkUserBody];
    T_TkSession session;
    T_ComSt s6_hdr;
    uint8_t s6_body[kTkTgtSessionBody];
    T_Svcl svcl;
    T_ComSt email_hdr;
    char email[65];
    uint8_t email_body[kTkEmailBody];
    uint32_t join_address;
    uint32_t join_port;
    uint32_t join_relay;
    T_ComSt join_hdr;
    uint8_t join_body[kTkJoinBody];
    uint32_t auth_cutoff;
    T_TkGuest guest;
    T_TkKeyList tkl;
};

// Stored forms of the domain and user records, as a stored ticket and the
// user-directory server's domain and account records hold them. Texts are
// zero-filled after their end; reading ends every text inside its field
// and keeps at most kTkMaxNames names.
constexpr uint32_t kTkDomainStored = 76;
constexpr uint32_t kTkUserStored = 212;
void tkt_store_domain(uint8_t out[kTkDomainStored], const T_TkDomain* d);
void tkt_load_domain(T_TkDomain* d, const uint8_t in[kTkDomainStored]);
void tkt_store_user(uint8_t out[kTkUserStored], const T_TkUser* u);
void tkt_load_user(T_TkUser* u, const uint8_t in[kTkUserStored]);

// Stored form of a ticket (inside the stored service record).
constexpr uint32_t kTicketStored = 1068;
void tkt_store_ticket(uint8_t out[kTicketStored], const T_Ticket* t);
void tkt_load_ticket(T_Ticket* t, const uint8_t in[kTicketStored]);

// Section headers.
const uint8_t* tkt_unpack_tkh(const uint8_t* p, const uint8_t* lim, T_ComSt* hdr);
uint8_t* tkt_pack_tkh(uint8_t* p, uint8_t* lim, const T_ComSt* hdr);
uint8_t* tkt_pack_tkha(uint8_t* p, uint8_t* lim, uint8_t type, uint8_t flag, uint16_t length);
// Writes a whole section: header, then the body that the encoder writes.
// Returns the end, past lim on overflow.
template <class Encode>
uint8_t* tkt_section(uint8_t* p, uint8_t* lim, uint8_t type, Encode encode)
{
    uint8_t* body = p + kStHeader;
    if (p > lim || lim - p < kStHeader) return lim + 1;
    uint8_t* end = encode(body, lim);
    if (end > lim) return lim + 1;
    tkt_pack_tkha(p, lim, type, 0, static_cast<uint16_t>(end - body));
    return end;
}

// The sealing steps every sealed body shares. tkt_seal pads the fields that
// run from body to end, stores the checksum (with checksum set; the fields
// then start at body + 4) and enciphers under key (none: clear). Returns the
// end, past lim when the padding does not fit (nothing sealed).
uint8_t* tkt_seal(uint8_t* body, uint8_t* end, uint8_t* lim, const uint8_t* key, bool checksum);
// Copies a received body (at most 512 bytes) into buf, deciphers it under
// key (none: clear) and checks its sum: kTk_Ok, kTk_Malformed, or mismatch.
int32_t tkt_open_sealed(const uint8_t* body, uint32_t len, uint8_t* buf, const uint8_t* key, bool checksum,
                        int32_t mismatch);

// Random filler (at most 16 bytes) and its reader.
uint8_t* tkt_pack_rand(uint8_t* p, uint8_t* lim, uint32_t n);
const uint8_t* tkt_unpack_rand(const uint8_t* p, const uint8_t* lim, uint32_t n);

// Encoders of section bodies. key null: the clear form where a section has
// one (checksummed, not enciphered, with random bytes for its own key).
uint8_t* tkt_encode_domain(uint8_t* p, uint8_t* lim, const T_TkDomain* d, const uint8_t* key);
uint8_t* tkt_encode_domainp(uint8_t* p, uint8_t* lim, const T_TkDomain* d, const uint8_t* key);
uint8_t* tkt_encode_user(uint8_t* p, uint8_t* lim, const T_TkUser* u, const uint8_t* key,
                         int32_t name_index);
uint8_t* tkt_encode_session(uint8_t* p, uint8_t* lim, const T_TkSession* s, const uint8_t* key);
uint8_t* tkt_encode_ukey(uint8_t* p, uint8_t* lim, const T_TkUser* u, const uint8_t* key);
uint8_t* tkt_encode_machineID(uint8_t* p, uint8_t* lim, const uint8_t machine_id[8],
                              const uint8_t hw_hash[8], const uint8_t* key);
uint8_t* tkt_encode_email(uint8_t* p, uint8_t* lim, const char* email, const uint8_t* key);
uint8_t* tkt_encode_tkg(uint8_t* p, uint8_t* lim, const T_TkGuest* g, const uint8_t* key);
uint8_t* tkt_encode_tkl(uint8_t* p, uint8_t* lim, const T_TkKeyList* l, const uint8_t* key);
uint8_t* tkt_encode_ud_clear(uint8_t* p, uint8_t* lim, const char* domain, const T_UName* user);
uint8_t* tkt_pack_authority(uint8_t* p, uint8_t* lim, const T_TkAuthority* a);
uint8_t* tkt_encode_uu_key(uint8_t* p, uint8_t* lim, uint32_t value, const uint8_t key[16],
                           const uint8_t* seal_key);
uint8_t* tkt_encode_join_tkt(uint8_t* p, uint8_t* lim, const T_TtpEp* ep, const uint8_t* key);

// Decoders: each sets *code (kTk_Ok, kTk_Malformed or its section's mismatch
// code) and, on kTk_Ok, fills its destination.
void tkt_decode_domain(const uint8_t* body, uint32_t len, int32_t* code, T_TkDomain* d, const uint8_t* key);
void tkt_decode_domainp(const uint8_t* body, uint32_t len, int32_t* code, T_TkDomain* d, const uint8_t* key);
void tkt_decode_user(const uint8_t* body, uint32_t len, int32_t* code, T_TkUser* u, const uint8_t* key);
void tkt_decode_session(const uint8_t* body, uint32_t len, int32_t* code, T_TkSession* s,
                        const uint8_t* key);
void tkt_decode_ukey(const uint8_t* body, uint32_t len, int32_t* code, T_TkUser* u, const uint8_t* key);
void tkt_decode_machineID(const uint8_t* body, uint32_t len, int32_t* code, uint8_t machine_id[8],
                          uint8_t hw_hash[8], const uint8_t* key);
void tkt_decode_email(const uint8_t* body, uint32_t len, int32_t* code, char email[65], const uint8_t* key);
void tkt_decode_tkg(const uint8_t* body, uint32_t len, int32_t* code, T_TkGuest* g, const uint8_t* key);
void tkt_decode_tkl(const uint8_t* body, uint32_t len, int32_t* code, T_TkKeyList* l, const uint8_t* key);
void tkt_decode_ud_clear(const uint8_t* body, uint32_t len, int32_t* code, char domain[32], T_UName* user);
void tkt_unpack_authority(const uint8_t* body, uint32_t len, int32_t* code, T_TkAuthority* a);
const uint8_t* tkt_decode_uu_key(const uint8_t* p, const uint8_t* lim, uint32_t* value, uint8_t key_out[16],
                                 const uint8_t* key);
void tkt_decode_join_tkt(const uint8_t* body, uint32_t len, int32_t* code, T_Ticket* t, const uint8_t* key);

// K and P from password and domain; an empty password gives zero keys.
void tkt_set_keys(const char* password, const char* domain, uint8_t k_out[16], uint8_t p_out[16]);

// Authority-key table (tkt_ak_lu.h).
struct T_AkLu;

// Whole tickets. The client's reader of a ticket from a service (session key
// s), and the reader of a ticket presented to a server or peer (with the
// authority-key table, or none); both stop at the first failing section.
struct T_TkMachine {
    T_ComSt hdr;
    uint8_t body[kTkMachineBody];
};
const uint8_t* tkt_unpack_ticket(const uint8_t* p, const uint8_t* lim, int32_t* code, T_Ticket* t,
                                 const uint8_t* s);
const uint8_t* tkt_decode_ticket(const uint8_t* p, const uint8_t* lim, int32_t* code, T_Ticket* t,
                                 T_TkMachine* machine, T_AkLu* table);
