// The screen change coder. Pictures are 16-bit pixels, big-endian, of which
// the top bit is ignored and cleared in all that is stored and sent; a
// picture is handled as 8x8 blocks over its size rounded up to multiples of
// 8, numbered row by row. One change encoder (T_Upe) keeps the last picture
// of the local screen in block order with the encoder version at which each
// block last changed; each receiver has a receiver encoder (T_Upi) with its
// own deflate stream, so an update carries only the blocks that receiver
// lacks, then a run-length map of them; a decoder (T_Upd) per watched
// source turns updates back into a picture. Main thread.
#pragma once
#include <cstdint>

struct T_LzC;
struct T_LzD;

constexpr int32_t kUpBlockSide = 8;
constexpr uint32_t kUpBlockBytes = 128;   // 8 rows of 8 pixels of 2 bytes
// The largest picture side a decoder takes from a peer.
constexpr int32_t kUpdMaxSide = 4096;
// The map's length travels as a u16.
constexpr uint32_t kUpMapMax = 65535;
// Receiver encoder states.
enum : uint8_t { kUpi_Ready = 1, kUpi_Waiting = 2 };

struct T_Upe {
    uint32_t id;          // ms when made
    uint32_t version;     // +1 after each scan that found a change
    uint32_t scan_time;   // ms
    int32_t width, height, rwidth, rheight;
    uint8_t* store;       // the last picture in block order, top bits clear
    uint32_t store_size;
    uint32_t* versions;   // per block: encoder version of its last change
    uint32_t blocks;
};

struct T_Upi {
    T_LzC* lz;
    uint32_t upe_id;
    uint32_t version;       // change-encoder version this receiver was sent
    uint32_t encode_time;   // ms
    uint8_t state;          // kUpi_*
    uint8_t* buffer;        // the update being sent, statement head included
    uint32_t buffer_size;
    uint32_t comp_length, map_length;
    uint32_t total_length;  // statement head, header and data, rounded up to 4
    uint32_t sent;          // bytes of the update already sent
    uint32_t prefix_length; // id and version repeated in each continuation
};

struct T_Upd {
    uint32_t id, version;
    T_LzD* lz;
    uint8_t* data;          // compressed blocks of the update being received
    uint32_t data_capacity, data_expected, data_got;
    uint8_t* flags;         // one per block
    uint8_t* map;
    uint32_t map_capacity, map_expected, map_got;
    int32_t width, height, rwidth, rheight;
    bool full_redraw;
    bool swap;              // pixels arrive little-endian
};

// Change encoder; null when memory runs out.
T_Upe* UPE_New(int32_t width, int32_t height);
void UPE_Delete(T_Upe* upe);
// Compares a picture of the encoder's size with the store.
void UPE_FindChange(T_Upe* upe, const uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes);
// Writes the compressed blocks upi lacks, then their map, into [start, end);
// the end of the map. upi then holds the lengths and waits.
uint8_t* UPE_EncodePix(T_Upe* upe, T_Upi* upi, uint8_t* start, uint8_t* end);

// Receiver encoder for upe's pictures; null when memory runs out.
T_Upi* UPI_New(const T_Upe* upe);
void UPI_Delete(T_Upi* upi);

// Decoder; null for a side above kUpdMaxSide or when memory runs out.
T_Upd* UPD_New(uint32_t id, int32_t width, int32_t height);
void UPD_Delete(T_Upd* upd);
// Draws the received update into a picture (width x height, row_bytes apart).
void UPD_Decode(T_Upd* upd, uint8_t* bits, int32_t width, int32_t height, int32_t row_bytes);
// Decodes into the content window's picture and redraws it.
void UPD_Display(T_Upd* upd);

// The map of the blocks whose version is above old; stops at out_end.
uint8_t* run_length_encode_chg(uint32_t old, const uint32_t* first, const uint32_t* end, uint8_t* out,
                               uint8_t* out_end);
// Expands a map into block flags (0 or 1); the end of the flags written.
uint8_t* run_length_decode(uint8_t* flags, uint8_t* flags_end, const uint8_t* map, const uint8_t* map_end);
