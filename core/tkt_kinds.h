// The tickets and sealed requests of the service, assembled from sections:
// the TGT request and the TGT, the service ticket, authenticators made from
// a held ticket, the user-to-user ticket a presence or place server issues
// and the peer logon made from it, the user-creation record between
// servers, the sealed change-password, administrator and account-creation
// bodies; the checks a server or peer applies to a presented ticket; the
// compact user and domain ids. The server-side encoders are here too. Each
// composer writes sections from p and returns the end (past lim on
// overflow). Main thread.
#pragma once
#include <cstdint>

#include "core/tkt_sections.h"

// What a server holds of a domain: its record (with its key) and its
// domain section as stored, sealed under the authority's key.
struct T_TkDomainInfo {
    T_TkDomain rec;
    T_ComSt hdr;
    uint8_t body[kTkDomainBody];
};
// Seals the domain record under the authority key into info's section.
int32_t tkt_make_domain_info(T_TkDomainInfo* info, const T_TkDomain* d, const uint8_t authority_key[16]);

// The user-to-user ticket kept for one peer logon.
struct T_Ut1 {
    T_ComSt auth_hdr;
    uint8_t auth_body[kTkAuthorityBody];
    T_ComSt domain_hdr;
    uint8_t domain_reserved;
    uint8_t domain_body[kTkDomainBody];
    T_ComSt user_hdr;
    uint8_t held;
    uint8_t user_body[80];
    T_ComSt join_hdr;            // length 0: no join section
    uint8_t join_body[kTkJoinBody];
    uint32_t expiry;
    T_UName name;
    uint8_t user_key[16];
};

uint8_t* tkt_encode_get_TGT(uint8_t* p, uint8_t* lim, const char* domain, const T_TkUser* user,
                            T_TkSession* session, const uint8_t k[16], const uint8_t pk[16],
                            const uint8_t hw_hash[8]);
uint8_t* tkt_encode_tgt(uint8_t* p, uint8_t* lim, const T_TkAuthority* a, const T_TkDomainInfo* d,
                        const char* email, const T_TkUser* user, const T_TkUser* client_user,
                        const uint8_t s[16]);
uint8_t* tkt_encode_user_ticket(uint8_t* p, uint8_t* lim, const T_Ticket* held, const T_TkSession* session,
                                const T_TkGuest* guest);
uint8_t* tkt_encode_svt(uint8_t* p, uint8_t* lim, const T_TkAuthority* a, const T_TkDomainInfo* d,
                        const T_TkUser* user, const T_Svcl* svcl, const T_TkKeyList* keys,
                        const uint8_t s[16]);
int32_t tkt_encode_svt_ut(T_Ticket* t, const T_TkAuthority* a, const T_TkDomainInfo* d, const T_TkUser* user,
                          const T_Svcl* svcl);
// peer_key: the key the peer gave the server at its logon (its U), which
// seals the domain record; requester_key seals the user key for the caller.
uint8_t* tkt_encode_uu_tkt(uint8_t* p, uint8_t* lim, const T_TkAuthority* a, const T_TkDomain* d,
                           const uint8_t peer_key[16], const T_TkUser* user, int32_t name_index,
                           const T_TtpEp* room, const uint8_t requester_key[16]);
int32_t tkt_ut1_from_ut(T_Ut1* ut1, const T_Ticket* t);
uint8_t* tkt_encode_user_ticket1(uint8_t* p, uint8_t* lim, const T_Ut1* ut1, const T_TkSession* session);
uint8_t* tkt_encode_user_create(uint8_t* p, uint8_t* lim, const T_TkDomain* d, const T_TkUser* user);

uint8_t* tkt_encode_change_pass(uint8_t* p, uint8_t* lim, const uint8_t new_k[16], const uint8_t new_p[16],
                                const char* text, const uint8_t key[16]);
int32_t tkt_decode_change_pass(const uint8_t* body, uint32_t len, uint8_t new_k[16], uint8_t new_p[16],
                               char text[16], const uint8_t key[16]);
uint8_t* tkt_encode_admin(uint8_t* p, uint8_t* lim, const uint8_t* data, uint32_t length, const uint8_t key[16]);
// Deciphers the data (the body less its checksum, at most size bytes) into
// out and sets *out_length; 0, 3 or 18.
int32_t tkt_decode_admin(const uint8_t* body, uint32_t len, uint8_t* out, uint32_t size, uint32_t* out_length,
                         const uint8_t key[16]);

struct T_TkCreateAcc {
    uint8_t request_type;
    char email[65];
    char domain[32];
    T_UName name;
    uint8_t k[16];
    uint8_t p[16];
    uint8_t machine_id[8];
    char guid[16];
};
uint8_t* tkt_encode_create_acc(uint8_t* p, uint8_t* lim, const T_TkCreateAcc* req);
// kTk_Ok with the request filled, kTk_BadRequest on a checksum mismatch,
// kTk_Malformed when short.
int32_t tkt_decode_create_acc_k(const uint8_t* data, uint32_t length, T_TkCreateAcc* req);

// Checks of a decoded ticket, in order; the first code that applies, else 0.
int32_t tkt_validate_ticket(const T_Ticket* t);
int32_t tkt_validate_session(const T_TkSession* s);

void tkt_tkuid_from_tku(T_TkUid* uid, const T_TkUser* user, int32_t name_index);
void tkt_tkdid_from_tkd(T_TkDid* did, const T_TkDomain* d);
