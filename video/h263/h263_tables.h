// Code tables of the H.263 bitstream and the codec-wide lookup tables.
//
// The variable-length codes are kept as lists of (code, length, meaning) so
// that the writers index them directly and the readers decode through flat
// lookup arrays built once from the same lists; one source for both sides.
// The codec-wide tables (`clp`, `Dequant_Table`, `abs_diff`) are built by
// initCodec and read by every instance on the main thread.
#pragma once
#include <cstdint>

struct Vlc {
    uint16_t code;
    uint8_t len;
};

// One TCOEF event: LAST, RUN, |LEVEL| with its code (sign bit not included).
struct TcoefCode {
    uint8_t last, run, level;
    uint16_t code;
    uint8_t len;
};

// MCBPC of intra pictures: index (mode 4 ? 4 : 0) + CBPC; index 8 is stuffing.
extern const Vlc cbpcm_intra_tab[9];
// MCBPC of inter pictures: index mode x 4 + CBPC for modes 0..4, 20 stuffing,
// 21..24 mode 5 with CBPC 0..3.
extern const Vlc cbpcm_inter_tab[25];
// CBPY by the intra reading of the four luma bits (Y0 most significant).
extern const Vlc cbpy_tab[16];
// MVD magnitude codes for 0..32 half pixels; a sign bit follows non-zero ones.
extern const Vlc mvtab[33];
extern const TcoefCode coeff_tab[102];
extern const Vlc tcoef_escape;
// Scan index -> raster position, and raster position -> scan index.
extern const uint8_t zig_zag_scan[64];
extern const uint8_t zigzagnew[64];
// Deblocking strength for QUANT 1..31 (index QUANT - 1).
extern const uint8_t STRENGTH[31];

// Decoded symbols of the reading tables; negative = no code.
constexpr int kVlcStuffing = 100;
constexpr int kVlcEscape = 0x7FFF;

// Reader lookups: peek `bits` bits, take sym[] and len[] at that value.
struct VlcLut {
    int bits;
    const int16_t* sym;
    const uint8_t* len;
};
const VlcLut& MCBPCtabintra();  // sym = (CBPC << 4) | mode, or kVlcStuffing
const VlcLut& MCBPCtab();       // same, inter pictures
const VlcLut& CBPYtab();        // sym = intra CBPY
const VlcLut& TMNMVtab();       // sym = magnitude 0..32
const VlcLut& DCT3Dtab();       // sym = last << 12 | run << 4 | level, or kVlcEscape

// Codec-wide tables (initCodec).
extern uint8_t* clp;  // addressed -384..639 (points into its allocation)
extern int16_t Dequant_Table[256][32];  // [level + 127][quantiser]
extern int32_t abs_diff[511];           // [difference + 255]

int initCodec();
void disposeCodec();

inline int dequant_level(int level, int q) { return Dequant_Table[level + 127][q]; }
