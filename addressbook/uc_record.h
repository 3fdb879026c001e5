// The contact record as stored: the 228 bytes of a T_Uc in the contacts
// file "addresses", packed and unpacked field by field (the live part of a
// T_Uc never reaches the file), the visit that upgrades and checks each
// stored record while the file loads, and the missed-contacts entry.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/uc_calls.h"

// Stored layout (big-endian), version 6:
//   0  48  domain record: four words (domain id first), domain name (32)
//  48   4  account id            52   4  account creation word
//  56   4  account flags         60   8  machine id (key of "blocked")
//  68   1  name index            69  20  user address: name (16), calling code (4)
//  89   3  zero                  92  12  public endpoint: address, port, 0 (2), relay
// 104  12  private endpoint     116   4  ticket time offset (signed seconds)
// 120   2  presence server port 122  32  presence server host name
// 154  16  session key, always written as zeros
// 170   2  zero                 172  12  three address-book node ids
// 184   4  access word          188   4  override time
// 192   1  override             193   1  presence byte (cleared at load)
// 194   2  unread messages      196   4  last activity
// 200   4  last alert           204   4  connection opened
// 208   4  connection closed    212   4  connected seconds
// 216   1  transfer permission  217   1  file-offer setting (new: 1)
// 218   1  held quietly         219   1  audio/video-message setting
// 220   4  last file transfer   224   1  audio/video messages waiting
// 225   1  dialog options       226   2  zero
inline constexpr uint32_t kUcVersion = 6;
inline constexpr uint32_t kUcOffDomainName = 16;
inline constexpr uint32_t kUcOffUser = 69;
inline constexpr uint32_t kUcOffCimHost = 122;
inline constexpr uint32_t kUcOffSessionKey = 154;
inline constexpr uint32_t kUcOffUnread = 194;
inline constexpr uint32_t kUcOffHeldQuietly = 218;
inline constexpr uint32_t kUcOffAvmUnplayed = 224;
// The record of a version below 5 kept these fields further on.
inline constexpr uint32_t kUcOldOffNodes = 444;     // 20 bytes: node ids, access, override time
inline constexpr uint32_t kUcOldSize = 472;

void uc_pack(const T_Uc* uc, uint8_t out[kUcStored]);
// Fills the stored fields of uc; the live ones are left as they are.
void uc_unpack(const uint8_t in[kUcStored], T_Uc* uc);

// True when a NUL lies within the first size bytes and every byte before
// it is a printable character (32 to 127).
bool com_valid_string(const char* text, int32_t size);

// 1 when the user address names a guest (its name opens with a quote).
inline bool uc_is_guest(const T_UName* user) { return user->name[0] == '"'; }

// Brings a stored record of the given file version up to version 6 in
// place (data holds at least kUcOldSize bytes, so a record of a version
// below 5 is read at its old offsets), checks it and clears what a load
// clears. false drops the record. own_account: the logged-on user's, whose
// guests keep their access words.
bool uc_upgrade(uint32_t version, uint8_t* data, uint32_t own_account);

// Missed-contacts list entry (60 bytes in the original layout): next,
// previous, user address, domain name.
struct T_UcMissed {
    T_UcMissed* next;
    T_UcMissed* prev;
    T_UName user;
    char domain[32];
};
