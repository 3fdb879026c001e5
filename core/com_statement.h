// The one wire encoding of every service message, peer message and ticket
// section: statements of a 4-byte header (u8 type, u8 flag, u16 body
// length) and a body zero-padded to 4 bytes, made of big-endian numbers,
// NUL-terminated strings, raw bytes and bit-inverted endpoints. Packers and
// unpackers take the position and the limit (the first byte past the
// usable buffer) and return the new position; on overflow they touch
// nothing and return the limit plus one, so a caller chains them and tests
// once at the end. The servers use the same functions. No state; any thread
// except for com_send_error*, which reply through the transport (main).
#pragma once
#include <cstdint>

#include "platform/uname.h"
#include "transport/ttp_types.h"

struct T_ComTtpTc;

// Statement types that mean the same in every service.
enum : uint8_t {
    kSt_Error = 1,
    kSt_ServiceHeader = 2,
    kSt_Version = 3,
    kSt_Time = 5,
    kSt_Redirect = 7,
};

// Result codes the core itself gives (the flag byte of an error statement).
enum : int32_t {
    kCom_Ok = 0,
    kCom_Unknown = 2,
    kCom_Malformed = 3,
    kCom_TruncatedError = 5,
    kCom_ClockSkew = 10,
    kCom_Refused = 16,
    kCom_NoData = 28,
    kCom_Redirect = 29,
    kCom_NoAnswer = 33,
    kCom_Unavailable = 34,
    kCom_Cancelled = 35,
};

// Services named by the first byte of a service header.
enum : uint8_t {
    kSvc_Uds = 1,
    kSvc_Cim = 2,
    kSvc_Cds = 4,
    kSvc_Peer = 5,
};

constexpr int32_t kStHeader = 4;

struct T_ComSt {
    uint8_t type;
    uint8_t flag;
    uint16_t length;
};

// A service class in memory; on the wire type, inverted port, inverted
// address, host name, padding.
struct T_Svcl {
    uint32_t address;   // IPv4, host order
    uint16_t port;
    uint8_t type;
    char host[32];
};

// Compact user id carried in message headers.
struct T_TkUid {
    uint32_t account_id;
    uint32_t creation_time;
    uint32_t flags;        // 0x80 guest
    uint8_t id[8];
    uint8_t name_index;
    T_UName name;
};

// Compact domain id.
struct T_TkDid {
    uint32_t domain_id;
    uint32_t value2;
    uint32_t account_limit;
    uint32_t value4;
    char name[32];
};

constexpr uint32_t kTkUidGuest = 0x80;

// Packers.
uint8_t* com_pack_byte(uint8_t* p, uint8_t* lim, uint8_t v);
uint8_t* com_pack_short(uint8_t* p, uint8_t* lim, uint16_t v);
uint8_t* com_pack_long(uint8_t* p, uint8_t* lim, uint32_t v);
uint8_t* com_pack_string(uint8_t* p, uint8_t* lim, const char* text);   // null: one NUL
uint8_t* com_pack_mem(uint8_t* p, uint8_t* lim, const void* src, uint32_t n);
uint8_t* com_pack_mem_mask(uint8_t* p, uint8_t* lim, const void* src, uint32_t n);
uint8_t* com_pack_zero(uint8_t* p, uint8_t* lim, uint32_t n);
uint8_t* com_pack_ep(uint8_t* p, uint8_t* lim, const T_TtpEp* ep);
uint8_t* com_pack_uname(uint8_t* p, uint8_t* lim, const T_UName* name);
uint8_t* com_pack_svcl(uint8_t* p, uint8_t* lim, const T_Svcl* svcl);
uint8_t* com_pack_tkuid(uint8_t* p, uint8_t* lim, const T_TkUid* uid);
uint8_t* com_pack_tkdid(uint8_t* p, uint8_t* lim, const T_TkDid* did);
// The version body: the two bytes of version (high byte first), two zeros.
uint8_t* com_srv_pack_vers(uint8_t* p, uint8_t* lim, uint16_t version);

// Unpackers; a failed read leaves the destination as it was.
const uint8_t* com_unpack_byte(const uint8_t* p, const uint8_t* lim, uint8_t* v);
const uint8_t* com_unpack_short(const uint8_t* p, const uint8_t* lim, uint16_t* v);
const uint8_t* com_unpack_long(const uint8_t* p, const uint8_t* lim, uint32_t* v);
// Stores at most size - 1 characters, always terminated; skips the rest of
// a longer string and its NUL; size 0 (or a null destination) skips.
const uint8_t* com_unpack_string(const uint8_t* p, const uint8_t* lim, char* out, int32_t size);
// As com_unpack_string, but a string of size characters or more is a
// failed read (past lim, out as it was): for fields that name something,
// where a cut text would name something else.
const uint8_t* com_unpack_string_whole(const uint8_t* p, const uint8_t* lim, char* out, int32_t size);
const uint8_t* com_unpack_mem(const uint8_t* p, const uint8_t* lim, void* out, uint32_t n);
const uint8_t* com_unpack_mem_mask(const uint8_t* p, const uint8_t* lim, void* out, uint32_t n);
const uint8_t* com_unpack_zero(const uint8_t* p, const uint8_t* lim, uint32_t n);
const uint8_t* com_unpack_ep(const uint8_t* p, const uint8_t* lim, T_TtpEp* ep);
const uint8_t* com_unpack_uname(const uint8_t* p, const uint8_t* lim, T_UName* name);
const uint8_t* com_unpack_tkuid(const uint8_t* p, const uint8_t* lim, T_TkUid* uid);
const uint8_t* com_unpack_tkdid(const uint8_t* p, const uint8_t* lim, T_TkDid* did);
// Reads a service class at data; *code becomes kCom_Malformed when it runs past
// data + length. Returns the position after it.
const uint8_t* com_unpack_svcl(const uint8_t* data, uint32_t length, int32_t* code, T_Svcl* svcl);

// Padding relative to base.
uint8_t* com_pad_4(uint8_t* p, uint8_t* lim, const uint8_t* base);
const uint8_t* com_unpad_4(const uint8_t* p, const uint8_t* lim, const uint8_t* base);
uint8_t* com_pad_4m16(uint8_t* p, uint8_t* lim, const uint8_t* base);

// Statement headers.
uint8_t* com_pack_com_sta(uint8_t* p, uint8_t* lim, uint8_t type, uint8_t flag, uint16_t length);
const uint8_t* com_unpack_com_st(const uint8_t* p, const uint8_t* lim, T_ComSt* st);

// Common statements.
int32_t com_return_error(uint8_t* buf, int32_t size, int32_t code);
int32_t com_return_error_text(uint8_t* buf, int32_t size, int32_t code, const char* text);
void com_send_error(T_ComTtpTc* tc, T_TtpMsg* msg, int32_t code);
void com_send_error_text(T_ComTtpTc* tc, T_TtpMsg* msg, int32_t code, const char* text);
// One statement of a pushed request: header, body, its end and the end of
// the request. Sets *code (0 when it went well, kCom_Unknown for a type the
// client does not take) and returns where the walk resumes; where it
// returns less than end, the walk resumes at end.
typedef const uint8_t* (*T_ComPushSt)(const T_ComSt* st, const uint8_t* body, const uint8_t* end,
                                       const uint8_t* lim, int32_t* code);
// Walks a pushed request's statements: the first non-zero code met, or
// kCom_Malformed for a statement that runs past the data. Main thread.
int32_t com_proc_push(const uint8_t* data, uint32_t length, T_ComPushSt each);
const uint8_t* com_unpack_error(const uint8_t* p, const uint8_t* lim, int32_t* code);
const uint8_t* com_unpack_error_text(const uint8_t* p, const uint8_t* lim, int32_t* code, char* text,
                                     int32_t size);
void com_return_time(uint8_t* buf, int32_t* size);
uint8_t* com_pack_time_st(uint8_t* p, uint8_t* lim);
const uint8_t* com_unpack_time(const uint8_t* p, const uint8_t* lim, uint32_t* time);
int32_t com_return_redirect(uint8_t* buf, int32_t size, uint32_t address, uint16_t port,
                            int32_t network_order);
const uint8_t* com_unpack_redirect(const uint8_t* p, const uint8_t* lim, uint32_t* address,
                                   uint16_t* port, uint16_t* raw_port);
const uint8_t* com_clt_unpack_vers(const uint8_t* p, const uint8_t* lim, uint32_t* version);

// The service header, first statement of every connect request: service
// byte, client version (32), build (57), the name, zeros to 4 from the
// statement start, the application byte (1; 2 from a server), 3 zeros.
constexpr uint8_t kComClientVersion = 32;
constexpr uint8_t kComClientBuild = 57;
struct T_ComSvh {
    uint8_t service;
    uint8_t version;
    uint8_t build;
    char name[32];
    uint8_t application;
};
// Writes the whole statement at p; returns its end, or the limit plus one.
uint8_t* com_pack_service_header(uint8_t* p, uint8_t* lim, uint8_t service, const char* name, uint8_t application);
// Reads the body of a service header statement (body to end) into h; a
// missing application byte reads as 0. The end of the body, or lim + 1
// when the fixed fields or the name run past it.
const uint8_t* com_unpack_service_header(const uint8_t* body, const uint8_t* end, T_ComSvh* h);

// The core's connect-request handler: dispatches by the service byte of the
// first statement to the servers' logons or the peer logon.
int32_t com_proc_connect_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length,
                                 uint8_t* reply, uint32_t* reply_length);
