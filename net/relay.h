// Relaying: the 28-byte relay header in front of a relayed datagram, the
// table of peers this node reaches through a relay (endpoint side) and the
// table of clients registered with this node as a relay (relay side), with
// the bandwidth limiter of forwarded datagrams.
#pragma once
#include <cstdint>

struct T_PioStream;
struct T_udpRead;

enum : uint32_t {
    kPPX_HeaderLen = 28,
    kPPX_MinDatagram = 32,  // header and at least one word of packet
    kPPX_Kind = 15,
    kPPX_TableSize = 256,
    kPPX_Release = 128,      // registration message type: release
    kPPX_MonitorMs = 180000,
    kPPX_IdleMs = 299999,    // a client unseen for longer may be replaced
    kPPX_RefusalsKept = 8,   // refusals remembered so that each is logged once
};

// T_PpxHdr field offsets.
enum : uint32_t {
    kPPX_OffWord = 0,
    kPPX_OffType = 2,
    kPPX_OffHlen = 3,
    kPPX_OffSrcAccount = 4,
    kPPX_OffSrcDomain = 8,
    kPPX_OffSrcKey = 12,
    kPPX_OffDstAccount = 16,
    kPPX_OffDstDomain = 20,
    kPPX_OffDstKey = 24,
};

uint32_t ppx_id(uint32_t account, uint32_t domain, uint32_t type);

void ppx_init(T_PioStream* stream);
void ppx_shutdown();
void ppx_set_account(uint32_t account, uint32_t domain, uint32_t key);
uint32_t ppx_local_key();
void ppx_register_home_ppx(uint32_t address, uint16_t port);
bool ppx_get_home_ppx(uint32_t* address, uint16_t* port);

// Endpoint side (main thread).
uint32_t ppx_register_sd(uint32_t type, uint32_t account, uint32_t domain, uint32_t key,
                         uint32_t relay_address, uint16_t relay_port);
void ppx_unregister_sd(uint32_t id);
// Registers the peer of relay id from the copy of the header last saved from
// it; relay_word is the transport's word for the peer (0: none is kept).
void ppx_register_ep(uint32_t id, uint16_t port, uint32_t relay_word);
// Copies the header last saved from the unregistered peer of relay id into
// out (28 bytes); false when none was. Any thread.
bool ppx_saved_header(uint32_t id, uint8_t* out);
void ppx_wakeup_udp();

// One entry of the relayed-peer table as read by ppx_select_sd_id.
struct T_PpxSd {
    uint32_t id, account, domain, key, relay_address;
    uint16_t relay_port;
    uint8_t type, flags;
};
bool ppx_select_sd_id(uint32_t id, T_PpxSd* out);

// Relay side.
bool ppx_insert_dst(uint32_t account, uint32_t domain, uint32_t key, bool force,
                    uint32_t address, uint16_t port);
struct T_PpxDst {
    uint32_t account, domain, key, address;
    uint16_t port;
    uint8_t flags;
    uint32_t last_seen, last_forwarded;
};
bool ppx_select_dst(uint32_t account, uint32_t domain, T_PpxDst* out);
void ppx_activity_monitor(bool forced, uint32_t interval_ms);

// Statistics: replaces a relay id and port 4 by the relay's network endpoint.
void ppx_get_network_ep(uint32_t* address, uint16_t* port);

// Forwarding limiter.
void ppx_bw_set_kbps(uint32_t kbps);
struct T_PpxBwCounts {
    uint32_t rate, level, maximum, counted, dropped;
};
void ppx_bw_counts(T_PpxBwCounts* out);

// Packet-layer hooks. PIO_Read_PPX_Header: 1 when the buffer goes on to the
// engine (header stripped), 0 when it was consumed (dropped or forwarded).
int32_t PIO_Read_PPX_Header(T_udpRead* r);
uint32_t PIO_Write_PPX_Header(uint8_t* header, uint32_t packet_length, uint32_t* address,
                              uint16_t* port);
uint32_t PIO_Write_PPX_Header_Reply(uint8_t* header, uint32_t packet_length, uint32_t* address,
                                    uint16_t* port, const uint8_t* saved);
void PIO_ppx_pt(T_PioStream* s);
