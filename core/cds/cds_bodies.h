// The statements of the place directory (CDS), both sides: their type
// numbers, the node identifier, the place record (T_CdsPlc), the member
// record (T_CdsMbr) in its four wire forms, the text record, and the
// bodies of the requests, replies and pushes. Packers and unpackers follow
// the statement layer's rule: position and limit in, new position out, the
// limit plus one on overflow (or a body that runs past its statement).
// Readers never write past their destination: strings are cut to their
// field and a wire length is trusted only within its bound. The user
// address is the presence service's wire form (cim_pack_uaddr). No state;
// any thread.
#pragma once
#include <cstdint>

#include "core/cim/cim_bodies.h"
#include "core/com_statement.h"

struct T_Ticket;

enum : uint8_t {
    kCds_Ticket = 16,          // logon: the service ticket and authenticator
    kCds_Logoff = 18,
    kCds_EpPrivate = 19,
    kCds_UuKey = 20,
    kCds_UAddr = 21,
    kCds_UuTicket = 22,
    kCds_GetContents = 23,
    kCds_GetPath = 24,
    kCds_HomeNode = 25,
    kCds_MbrNode = 26,
    kCds_EpPublic = 27,
    kCds_MbrComment = 28,
    kCds_InsertPath = 29,
    kCds_UuInfo = 30,
    kCds_PlcCreate = 32,
    kCds_NodeDelete = 33,
    kCds_LnkCreate = 34,
    kCds_LnkDelete = 35,
    kCds_Join = 36,
    kCds_Leave = 37,
    kCds_LnkFlags = 38,
    kCds_BanUser = 40,
    kCds_Moderator = 41,
    kCds_TxtCreate = 42,
    kCds_LnkToBan = 43,
    kCds_BanLnkDelete = 44,
    kCds_Broadcast = 45,
    kCds_RoomAdd = 47,
    kCds_ServerRoot = 48,
    kCds_Plc = 49,
    kCds_Mbr = 51,
    kCds_MbrConnect = 52,
    kCds_NodeId = 53,
    kCds_Children = 54,
    kCds_Members = 55,
    kCds_MbrConnectList = 56,
    kCds_MbrDisconnect = 58,
    kCds_MbrPin = 59,
    kCds_MbrParents = 60,
    kCds_Parents = 61,
    kCds_PlcChild = 62,
    kCds_NodeUpdate = 63,
    kCds_PrevId = 64,
    kCds_NodeRemove = 65,
    kCds_MbrRemove = 66,
    kCds_Count = 67,
    kCds_Counts = 68,
    kCds_MsgChat = 69,
    kCds_JoinNew = 70,
    kCds_JoinUpdate = 71,
    kCds_Texts = 72,
    kCds_Text = 73,
    kCds_More = 74,
    kCds_MbrDelete = 75,
    kCds_DisplayText = 76,
    kCds_NodeMsg = 78,
    kCds_DisplayUrl = 79,
    kCds_Status = 80,
    kCds_MbrAdd = 81,
    kCds_CallList = 82,
    kCds_NodeKey = 83,
};

// Node flags as the client reads them.
constexpr uint32_t kCdsNodeType = 0x7;     // type 1: a member node
constexpr uint32_t kCdsNodeMember = 1;
constexpr uint32_t kCdsDirectRoom = 0x10;  // members connect to each other directly
constexpr uint32_t kCdsChatRoom = 0x20;

constexpr int32_t kCdsPlcName = 28;
constexpr int32_t kCdsPlcText = 24;
constexpr int32_t kCdsMbrName = 16;
constexpr int32_t kCdsMbrText = 24;
constexpr int32_t kCdsDomain = 32;
constexpr int32_t kCdsPath = 256;
constexpr int32_t kCdsTextRecord = 1020;
constexpr int32_t kCdsChatText = 512;       // chat line, URL, node message
constexpr int32_t kCdsCountPairs = 128;

struct T_CdsPlc {
    uint32_t node_id;
    uint32_t flags;              // bits 28-31: the kind of link it is listed through
    uint32_t child_count;
    uint16_t member_count;
    char name[kCdsPlcName];
    char text[kCdsPlcText];
};

struct T_CdsMbr {
    uint32_t account_id;
    uint32_t domain_id;
    uint8_t name_index;          // 16 or more: a guest
    uint8_t flags;
    uint8_t pin[4];
    char name[kCdsMbrName];
    char text[kCdsMbrText];      // the member's comment
};

struct T_CdsText {
    uint16_t flags;
    uint16_t value;
    char text[kCdsTextRecord];
};

// A link: its parent, child and flags, and the name and text it shows.
struct T_CdsLnk {
    uint32_t parent_id;
    uint32_t child_id;
    uint32_t flags;
    char name[kCdsPlcName];
    char text[kCdsPlcText];
};

// What a place is made with (statement 32).
struct T_CdsCreate {
    uint8_t value1;
    uint8_t value2;
    uint16_t member_limit;
    char name[kCdsPlcName];
    char text[kCdsPlcText];
};

// Writes a whole statement at st: the body that encode(body, lim) writes,
// zeros to 4, then the header. The end, or lim + 1.
template <class Encode>
uint8_t* cds_statement(uint8_t* st, uint8_t* lim, uint8_t type, uint8_t flag, Encode encode)
{
    if (st > lim || lim - st < kStHeader) return lim + 1;
    uint8_t* body = st + kStHeader;
    uint8_t* end = encode(body, lim);
    if (end > lim) return lim + 1;
    end = com_pad_4(end, lim, body);
    if (end > lim || end - body > 0xFFFF) return lim + 1;
    com_pack_com_sta(st, lim, type, flag, static_cast<uint16_t>(end - body));
    return end;
}

// ---- Both sides ----
uint8_t* cds_pack_node_identifier(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t flags, uint32_t previous,
                                  uint32_t key);
const uint8_t* cds_unpack_node_identifier(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* flags,
                                          uint32_t* previous, uint32_t* key);
uint8_t* cds_pack_home_node(uint8_t* p, uint8_t* lim, uint32_t home_id, uint32_t flags, uint32_t key);
const uint8_t* cds_unpack_home_node(const uint8_t* p, const uint8_t* lim, uint32_t* home_id, uint32_t* flags,
                                    uint32_t* key);
uint8_t* cds_pack_uaddr(uint8_t* p, uint8_t* lim, const T_UAddr* ua);
const uint8_t* cds_unpack_uaddr(const uint8_t* p, const uint8_t* lim, T_UAddr* ua);
// The whole statement 78.
uint8_t* cds_pack_node_msg(uint8_t* st, uint8_t* lim, uint32_t node_id, uint32_t time, uint32_t account_id,
                           const char* name, const char* domain, const char* text);
// The body of statement 78; an absent trailing account id reads as 0.
const uint8_t* cds_unpack_node_msg(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* time,
                                   uint32_t* account_id, char name[kCdsMbrName], char domain[kCdsDomain], char* text,
                                   int32_t text_size);

// ---- Client side ----
uint8_t* cds_clt_pack_ep_private(uint8_t* st, uint8_t* lim, const T_TtpEp* ep);
// Name and text go to second when given (first keeps them empty).
const uint8_t* cds_clt_unpack_plc(const uint8_t* p, const uint8_t* lim, T_CdsPlc* plc, T_CdsPlc* second);
uint8_t* cds_clt_pack_plc_create(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t flags, const T_CdsCreate* c);
uint8_t* cds_clt_pack_lnk_create(uint8_t* p, uint8_t* lim, const T_CdsLnk* l);
uint8_t* cds_clt_pack_lnk_to_ban(uint8_t* p, uint8_t* lim, uint32_t parent_id, uint32_t child_id, uint8_t add);
// Member readers (statement body to its end); the member id first.
const uint8_t* cds_clt_unpack_mbr(const uint8_t* p, const uint8_t* lim, uint32_t* mbr_id, T_CdsMbr* m);
const uint8_t* cds_clt_unpack_mbr1(const uint8_t* p, const uint8_t* lim, uint32_t* mbr_id, T_CdsMbr* m);
const uint8_t* cds_clt_unpack_mbr2(const uint8_t* p, const uint8_t* lim, uint32_t* mbr_id, T_CdsMbr* m);
const uint8_t* cds_clt_unpack_mbr_c(const uint8_t* p, const uint8_t* lim, uint32_t* mbr_id, T_CdsMbr* m);
// Statements 41 and 47.
uint8_t* cds_clt_pack_mbr_add(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t mbr_id, uint8_t add,
                              const char* domain, const char* name);
uint8_t* cds_clt_pack_mbr_parents(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t flags, const char* domain,
                                  const char* name);
uint8_t* cds_clt_pack_ban_user(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t mbr_id, uint32_t duration,
                               const char* domain, const char* name);
// Statements 21, 22 and 30 up to lim; others skipped. *error 0, 3 (a
// statement runs past lim) or the ticket reader's code, where it stops.
const uint8_t* cds_clt_unpack_uu_connect(const uint8_t* p, const uint8_t* lim, int32_t* error, T_UAddr* ua,
                                         T_Ticket* t, uint32_t* connection_flags, uint32_t* create_date);
uint8_t* cds_clt_pack_node_join(uint8_t* p, uint8_t* lim, uint32_t node_id, const uint8_t key[4], const char* comment,
                                const T_UAddr* ua);
uint8_t* cds_clt_pack_call_list(uint8_t* p, uint8_t* lim, uint32_t node_id);
uint8_t* cds_clt_pack_path(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t flags, uint32_t key, const char* path);
uint8_t* cds_clt_pack_broadcast(uint8_t* p, uint8_t* lim, uint32_t node_id, const char* text);
uint8_t* cds_clt_pack_txt_create(uint8_t* p, uint8_t* lim, const T_CdsLnk* l, const T_CdsText* t);
const uint8_t* cds_clt_unpack_text(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, T_CdsText* t);
// A text longer than the buffer is cut to it; *length the bytes kept.
const uint8_t* cds_clt_unpack_display_text(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint16_t* length,
                                           uint8_t* buf, int32_t size);
const uint8_t* cds_clt_unpack_display_url(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint8_t* kind,
                                          uint16_t* value, char* url, int32_t size);

// ---- Server side ----
uint8_t* cds_srv_pack_ep_public(uint8_t* st, uint8_t* lim, const T_TtpEp* ep);
uint8_t* cds_srv_pack_plc(uint8_t* p, uint8_t* lim, const T_CdsPlc* plc);
uint8_t* cds_srv_pack_mbr(uint8_t* p, uint8_t* lim, uint32_t mbr_id, const T_CdsMbr* m);
uint8_t* cds_srv_pack_mbr1(uint8_t* p, uint8_t* lim, uint32_t mbr_id, const T_CdsMbr* m);
uint8_t* cds_srv_pack_mbr2(uint8_t* p, uint8_t* lim, uint32_t mbr_id, const T_CdsMbr* m);
uint8_t* cds_srv_pack_mbr_c(uint8_t* p, uint8_t* lim, uint32_t mbr_id, const T_CdsMbr* m);
uint8_t* cds_srv_pack_text(uint8_t* p, uint8_t* lim, uint32_t node_id, const T_CdsText* t);
uint8_t* cds_srv_pack_display_text(uint8_t* p, uint8_t* lim, uint32_t node_id, uint16_t length, const uint8_t* bytes);
uint8_t* cds_srv_pack_display_url(uint8_t* p, uint8_t* lim, uint32_t node_id, uint8_t kind, uint16_t value,
                                  const char* url);
uint8_t* cds_srv_pack_msg_chat(uint8_t* st, uint8_t* lim, const char* text);
// Statements 21 (the member's user address), 22 (a user-to-user ticket as
// the presence server makes it, with a join section naming the chat room,
// by which the member takes the receiver's logon as a room member's) and
// 30 (connection flags, creation date).
uint8_t* cds_srv_pack_uu_connect(uint8_t* st, uint8_t* lim, const T_CimUuTicket* tk, const T_UAddr* ua,
                                 const T_TkUser* user, int32_t index, uint32_t connection_flags,
                                 uint32_t create_date, uint32_t room_id);
const uint8_t* cds_srv_unpack_plc_create(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* flags,
                                         T_CdsCreate* c);
const uint8_t* cds_srv_unpack_lnk_create(const uint8_t* p, const uint8_t* lim, T_CdsLnk* l);
const uint8_t* cds_srv_unpack_lnk_to_ban(const uint8_t* p, const uint8_t* lim, uint32_t* parent_id, uint32_t* child_id,
                                         uint8_t* add);
const uint8_t* cds_srv_unpack_mbr_add(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* mbr_id,
                                      uint8_t* add, char domain[kCdsDomain], char name[kCdsMbrName]);
const uint8_t* cds_srv_unpack_mbr_parents(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* flags,
                                          char domain[kCdsDomain], char name[kCdsMbrName]);
// A user address is read only when a whole one follows the padded comment;
// else *ua is zeroed.
const uint8_t* cds_srv_unpack_node_join(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint8_t key[4],
                                        char comment[kCdsMbrText], T_UAddr* ua);
const uint8_t* cds_srv_unpack_call_list(const uint8_t* p, const uint8_t* lim, uint32_t* node_id);
const uint8_t* cds_srv_unpack_path(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* flags,
                                   uint32_t* key, char path[kCdsPath]);
// Name and domain are read only when bytes follow the duration.
const uint8_t* cds_srv_unpack_ban_user(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* mbr_id,
                                       uint32_t* duration, char domain[kCdsDomain], char name[kCdsMbrName]);
const uint8_t* cds_srv_unpack_broadcast(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, char* text,
                                        int32_t size);
const uint8_t* cds_srv_unpack_txt_create(const uint8_t* p, const uint8_t* lim, T_CdsLnk* l, T_CdsText* t);
