// The data key that enciphers the media this client sends, the peers' data
// keys (statement 51), the calling code (statement 56) and the per-user
// authority keys ("ak_lu") that check the user tickets peers present.
// While the encryption preference is on, a fresh random key is made when
// the first peer connects and cleared when the last one goes; the user may
// suspend encryption while a peer that cannot decipher is connected. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/session_calls.h"

struct T_AkLu;
struct T_Uc;

constexpr uint8_t kUserSt_DataKey = 51;
constexpr uint8_t kUserSt_Pin = 56;

void com_user_encrypt_set(bool on);
void com_user_data_key_init(bool on);
// The data key, or null while none is in use.
const uint8_t* com_user_data_key_get();
void com_user_data_key_recv_new(T_Uc* uc);
void com_user_data_key_recv_done(T_Uc* uc);
bool com_user_encrypt_suspended();

// Statement 51 with the data key enciphered under the session key of the
// logon between the two peers: the ticket key when it goes in a reply
// (this side accepted the logon), the own logon key when it goes in a
// request (this side called). An empty body while no key is in use. Returns
// the new end, or lim + 1 when it does not fit. A key that fits marks uc as
// holding it, until the key or uc's connection is made afresh.
uint8_t* com_user_write_data_key(uint8_t* p, uint8_t* lim, T_Uc* uc, bool in_request);
// Reads statement 51 (header st, body at body, message end at end); returns
// the end of the statement, or end + 1 when it runs past the message.
const uint8_t* com_user_read_data_key(const uint8_t* body, const uint8_t* end, const T_ComSt* st, T_Uc* uc,
                                      bool in_request);

// Statement 56 with the calling code of own (the user address in use, from
// the identity), only while calls are accepted without a code; otherwise
// nothing. Returns the new end, or lim + 1.
uint8_t* com_user_write_pin(uint8_t* p, uint8_t* lim, const T_UName* own);
const uint8_t* com_user_read_pin(const uint8_t* body, const uint8_t* end, const T_ComSt* st, T_Uc* uc);

void com_user_ak_lu_new(const char* folder, const uint8_t client_key[16]);
void com_user_ak_lu_delete();
// The open authority-key table, or null.
T_AkLu* com_user_ak_lu_get();
