// Machine identifiers of the accounts. A client presents its own 8-byte
// identifier and an 8-byte hash of its hardware address; the server turns
// them into a private identifier (given back to the client in its part of
// the ticket) and a public one (what other servers and users see), with a
// kind byte: 3 hardware-based, 4 made from the client's identifier or its
// address. The two hash keys are settings whose defaults are the built-in
// values; every stored identifier derives from them, so a deployment keeps
// them for good. Main thread.
#pragma once
#include <cstdint>

#include "transport/com_ttp.h"

constexpr uint8_t kUdsMidHardware = 3;
constexpr uint8_t kUdsMidOther = 4;

// The two keys: hardware hash to client identifier, client identifier to
// public identifier. Never logged.
extern uint8_t g_uds_mid_hw_key[16];
extern uint8_t g_uds_mid_pub_key[16];
void uds_set_machine_id_keys(const uint8_t hw_key[16], const uint8_t pub_key[16]);

// section: the machine section's client identifier (8) and hardware hash
// (8); on return its first 8 bytes are the private identifier. pub_out and
// kind_out receive the public identifier and the kind.
void uds_make_machineID(T_ComTtpTc* tc, uint8_t section[16], uint8_t pub_out[8], uint8_t* kind_out);

// Up to 120 bytes as upper-case hex pairs in one log line.
void uds_log_bytes(const uint8_t* bytes, int32_t count);
