// E-mail registration: a client asks for an account by name and address;
// the server records a provisional user with two random passwords and asks
// the registration server to mail them; the account is made when the user
// first logs on with one of them. The same request recovers a forgotten
// password and registers an assistant. Also the address rate limit, the
// expiry records of provisional users and the error replies every account
// creation shares. Main thread.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "transport/com_ttp.h"

struct T_UdsPuser;

constexpr uint32_t kUdsIpraBuckets = 256;
constexpr uint32_t kUdsIpraEntries = 32;
constexpr uint32_t kUdsIpraEntry = 12;   // address, last time, score (32 bits each)
constexpr uint32_t kUdsIpraBytes = kUdsIpraBuckets * kUdsIpraEntries * kUdsIpraEntry;
constexpr uint32_t kUdsIpraNewScore = 639;
constexpr uint32_t kUdsIpraRefuseAt = 600;     // a score this low or lower refuses
constexpr uint32_t kUdsIpraStale = 76800;      // seconds unused
constexpr uint32_t kUdsPuserRemailAfter = 180; // seconds before a provisional user is mailed again
constexpr uint32_t kUdsExpiryRecord = 20;      // expiry time, user name

// Statement 48: the reply is one error statement with a text.
void uds_proc_create_puser(T_ComTtpTc* tc, const T_ComSt* st, const uint8_t* body, const uint8_t* end,
                           uint8_t* reply, uint32_t* reply_length);

// True to refuse a registration from address (IPv4, host order) at now.
bool uds_puser_ipr_reject_ip(uint32_t address);
bool uds_puser_is_expired(const T_UdsPuser* pu);
// Appends the provisional user's expiry record (when a file is set).
void uds_puser_expire_write_check(const T_UdsPuser* pu, uint32_t time);

// The error replies of account creation; each answers the reply's length.
uint32_t com_return_ERR_BAD_NAME(uint8_t* reply, uint32_t room, const char* name);
uint32_t com_return_ERR_INVALID_DOMAIN(uint8_t* reply, uint32_t room, const char* domain);
uint32_t com_return_ERR_USER_EXISTS(uint8_t* reply, uint32_t room, const char* name);
uint32_t com_return_create_ERR(uint8_t* reply, uint32_t room, int32_t code);
