// Reading a recording file: its header, its record sections and its packet
// entries, from an open file or from bytes in memory. The reader never
// allocates and never trusts a length: a record is taken only when its
// fixed part is whole, a packet only up to 1400 bytes, and a cut file ends
// with kAvfRead_Short rather than with whatever lay in the buffer. Records
// that carry bulk data (pictures, the key-frame store, statements) are left
// pending for the caller to read or skip; the next read skips what is left.
// Playback, export and the fuzz target read through it. Main thread (one
// reader per file; no shared state).
#pragma once
#include <cstdint>

#include "record/avf_format.h"
#include "session/version_record.h"

struct T_AvFile;

enum : int32_t {
    kAvfRead_Ok = 0,
    kAvfRead_End = 1,           // clean end of the file where a record or entry would start
    kAvfRead_Short = 2,         // the file ends inside a header, record or entry
    kAvfRead_BadLength = 3,     // an entry longer than 1400 bytes that is no escape
    kAvfRead_NotRecording = 4,  // a header of another kind
    kAvfRead_Content = 5,       // a header with bit 0x40: a file for the content window
};

struct T_AvfReader {
    T_AvFile* file;         // the open file, or null when reading memory
    const uint8_t* data;    // memory
    uint32_t size;
    uint32_t pos;
    uint32_t pending;       // bytes of the current record not yet taken
};

void avf_reader_file(T_AvfReader* r, T_AvFile* file);
void avf_reader_memory(T_AvfReader* r, const uint8_t* data, uint32_t size);

// Ok with the kind mapped (3 -> 0x83, 4 -> 0x84), Content, NotRecording or
// Short. The header is filled in every case but Short.
int32_t avf_read_header(T_AvfReader* r, T_AVF_fH* h);

struct T_AvfRecord {
    uint8_t type;
    uint32_t length;
    // A known type with its fixed part whole; for 10, 13, 14 the payload is
    // pending. Unknown or cut records are not usable and already skipped.
    bool usable;
    char user[21];              // 1: the user name, always terminated
    T_NwXVers vers;             // 4
    uint32_t address;           // 7, 11; 12: the remote address
    uint16_t port;              // 11; 12: the remote port
    uint32_t local_address;     // 12
    uint16_t local_port;        // 12
    uint16_t height, width;     // 9
    uint8_t bits;               // 9
    uint32_t start, duration;   // 15
};

// The next record; Ok, End (no bytes left at a record head) or Short.
int32_t avf_read_record(T_AvfReader* r, T_AvfRecord* rec);
// Takes n (at most pending) payload bytes of the current record.
int32_t avf_read_payload(T_AvfReader* r, uint8_t* out, uint32_t n);
int32_t avf_skip_payload(T_AvfReader* r);

struct T_AvfEntry {
    uint16_t time;      // cs of recording time, modulo 65536
    uint16_t length;    // packet bytes; 0xFFFF for an escape
    bool escape;
};

// The next packet entry, its packet copied into packet (room for 1400).
// Ok, End, Short or BadLength (the entry's head is then taken).
int32_t avf_read_entry(T_AvfReader* r, T_AvfEntry* e, uint8_t* packet);

// What one record section says about its party.
struct T_AvfParty {
    uint8_t key_type;               // 7, 11 or 12: the record that named the party; 0 none
    uint32_t address;               // the party's key; the port flipped for session parties
    uint16_t port;
    bool has_route;
    uint32_t route_remote, route_local;
    uint16_t route_rport, route_lport;
    bool has_user;                  // a user record made the party
    char user[21];
    bool has_vers;
    T_NwXVers vers;
    bool has_picfmt;
    uint16_t height, width;
    uint8_t bits;
    bool has_info;
    uint32_t start, duration;
};

// The section's hand-overs, each optional. payload gets the pictures (only
// after a picture format whose size the picture's length matches), key-frame
// stores and statements, and reads or skips them through the reader (what
// it leaves is skipped); a non-zero answer ends the section with that code.
struct T_AvfSectionCalls {
    void* ctx;
    int32_t (*payload)(void* ctx, T_AvfReader* r, const T_AvfRecord* rec, T_AvfParty* party);
    void (*user)(void* ctx, T_AvfParty* party);
};

// Reads records until end (6), session (8) or the end of the file; sets
// *terminator to 6, 8 or 0. Ok, Short or a payload call's code.
int32_t avf_read_section(T_AvfReader* r, bool session, T_AvfParty* party, const T_AvfSectionCalls* calls,
                         uint8_t* terminator);

// Pictures playback takes: 160x120, 320x240 or 640x480 at 16 or 32 bits.
bool avf_picture_format_ok(uint16_t height, uint16_t width, uint8_t bits);
inline uint32_t avf_picture_bytes(uint16_t height, uint16_t width, uint8_t bits)
{
    return static_cast<uint32_t>(height) * width * bits / 8;
}
