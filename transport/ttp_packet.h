// The transport packet: a 12-byte header, an option area and a payload,
// every field big-endian. Header (offset, width, field):
//    0 u32 control word "voacrc": bits 31-30 version (0), 29-26 option words,
//          25 ack, 24 continuation (data) or cumulative (ack), 23 reply,
//          22-20 zero, 19-0 the receiver's CID (0 in connect requests and
//          endpoint-ticket packets)
//    4 u16 mseq      6 u8 segment      7 u8 try byte (distance << 4 | try)
//    8 u32 fmac (UMAC-32 over bytes 12.., 0 in endpoint-ticket packets)
//   12 option area (4 x option words), then the payload
// Options: u8 type, u8 value length, value; the walk steps 2 + length.
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

enum : uint32_t {
    kTtp_HeaderLen = 12,
    kTtp_MinPacket = 12,
    kTtp_MaxPacket = 1376,
    kTtp_MaxOptions = 60,
    kTtp_OptBuf = 64,
    kTtp_MaxLenConnect = 436,
    kTtp_TicketReqLen = 44,
    kTtp_TicketRepLen = 20,
    // Smallest largest-packet a peer may announce: below it a first segment
    // (header, authentication area, 64 bytes of options) would hold no data.
    kTtp_MinPeerPacket = 128,

    kCw_VersionMask = 0xC0000000,
    kCw_OptShift = 26,
    kCw_OptMask = 0x3C000000,
    kCw_Ack = 0x02000000,
    kCw_Cont = 0x01000000,      // data packet: a later segment
    kCw_Cumulative = 0x01000000, // ack packet
    kCw_Reply = 0x00800000,
    kCw_CidMask = 0x000FFFFF,

    kOpt_Mac = 1,
    kOpt_Connect = 2,
    kOpt_Disconnect = 3,
    kOpt_EpKey = 4,
    kOpt_Sizes = 5,
    kOpt_Window = 6,
    kOpt_KaTimeout = 7,
    kOpt_DisconnectAfter = 8,
    kOpt_TrueLength = 9,

    kOptLen_Mac = 10,
    kOptLen_Connect = 12,
    kOptLen_Sizes = 12,
    kOptLen_KaTimeout = 8,
};

inline uint32_t ttp_cw_options_bytes(uint32_t cw) { return ((cw & kCw_OptMask) >> kCw_OptShift) * 4; }
inline uint32_t ttp_cw_cid(uint32_t cw) { return cw & kCw_CidMask; }

// The node's size record, in option 5's layout: largest packet, largest
// request, largest reply this node accepts.
struct T_TtpSizes {
    uint16_t max_packet;
    uint32_t max_request;
    uint32_t max_reply;
};
extern T_TtpSizes g_ttp_sizes;
void ttp_init_sizes();
void ttp_set_sizes_rr_recv(uint32_t max_request, uint32_t max_reply);

// The first dispatch of a received packet (worker, under the lock). The
// packet belongs to the transport from the call on: a refused packet is
// given back here. Returns the chain of messages to deliver, or null, and a code.
T_TtpMsg* ttp_recv_packet(T_udpRead* pkt, const T_TtpEp* source, uint8_t* hdr, uint32_t length,
                          uint16_t* code);

// Checks that the option area of a packet of length bytes lies inside it;
// returns its size in bytes, or -1 (code 1025).
int32_t ttp_options_area(const uint8_t* hdr, uint32_t length);

// Applies options 2 to 9 to the connection. The key destination receives
// option 4 (at most words_expected words). With true_length given, option 9
// sets it (4 x value) when that fits inside the packet. Returns 0, or 1025
// when an option runs past the area or option 9 names more than the packet.
int32_t ttp_parse_options(T_TtpCc* cc, uint8_t* key_dest, uint32_t words_expected,
                          uint32_t* true_length, uint32_t packet_length, const uint8_t* area,
                          uint32_t area_length);
// Finds option 2: the sender's CID and its 8-byte ticket. 0, or 1025.
int32_t ttp_find_ot_conn(const uint8_t* area, uint32_t area_length, uint32_t* cid, uint8_t ticket[8]);
// The place of the first option of the type (its type byte) inside the
// area, or null; ttp_find_ot_mac finds option 1.
const uint8_t* ttp_find_ot(const uint8_t* area, uint32_t area_length, uint8_t type);
const uint8_t* ttp_find_ot_mac(const uint8_t* area, uint32_t area_length);

// Option writers: each writes at cur when the option fits before end, pads
// with up to 3 zero bytes while room remains, and returns the cursor after
// the option (unchanged when it did not fit).
uint8_t* ttp_write_opt_connect(uint8_t* cur, uint8_t* end, uint32_t own_cid);
uint8_t* ttp_write_opt_disconnect(uint8_t* cur, uint8_t* end, uint8_t type, uint16_t last_answered);
uint8_t* ttp_write_opt_ep_key(uint8_t* cur, uint8_t* end, const uint8_t* words, uint32_t n);
uint8_t* ttp_write_opt_sizes(uint8_t* cur, uint8_t* end);
uint8_t* ttp_write_opt_ka_timeout(uint8_t* cur, uint8_t* end, uint32_t remote, uint32_t local);

// Builds, authenticates and sends an acknowledgement packet to the peer.
void ttp_send_ack(T_TtpCc* cc, uint32_t control_bits, uint16_t mseq, uint8_t segment,
                  uint8_t try_byte, const uint8_t* options, uint32_t options_length);

// The same to another endpoint (the new-endpoint challenge).
void ttp_send_ack_to(T_TtpCc* cc, const T_TtpEp* to, uint32_t control_bits, uint16_t mseq, uint8_t segment,
                     uint8_t try_byte, const uint8_t* options, uint32_t options_length);

uint32_t ttp_maxlen_connect();
