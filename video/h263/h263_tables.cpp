// The H.263 code tables, written as bit strings the way the standard prints
// them, and the reading lookups built from them on first use.
#include "video/h263/h263_tables.h"

#include "video/h263/h263_kernels.h"
#include "video/h263/h263_transform.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns a string of '0' and '1' into a code, first character as the top bit, so "00101" gives code
// 5 with length 5. The length is what keeps the leading zeros, so "101" is a different code of the
// same value. The code field holds 16 bits; the longest string here has 13.
constexpr Vlc B(const char* s)
{
    Vlc v{0, 0};
    for (; *s; ++s) {
        v.code = static_cast<uint16_t>((v.code << 1) | (*s == '1'));
        ++v.len;
    }
    return v;
}

// Packs one event with its code, in the table's order of LAST, RUN and |LEVEL|; the casts need
// each of them to fit 8 bits.
constexpr TcoefCode T(int last, int run, int level, const char* s)
{
    const Vlc v = B(s);
    return TcoefCode{static_cast<uint8_t>(last), static_cast<uint8_t>(run),
                     static_cast<uint8_t>(level), v.code, v.len};
}

}  // namespace

const Vlc cbpcm_intra_tab[9] = {
    B("1"),    B("001"),    B("010"),    B("011"),      // mode 3, CBPC 0..3
    B("0001"), B("000001"), B("000010"), B("000011"),   // mode 4
    B("000000001"),                                     // stuffing
};

// Stuffing takes slot 20, so mode 5 starts at 21 and breaks the mode x 4 + CBPC rule: mode 2 with
// CBPC 3 is slot 11, while mode 5 with CBPC 3 is slot 24.
const Vlc cbpcm_inter_tab[25] = {
    B("1"),           B("0011"),          B("0010"),          B("000101"),         // mode 0
    B("011"),         B("0000111"),       B("0000110"),       B("000000101"),      // mode 1
    B("010"),         B("0000101"),       B("0000100"),       B("00000101"),       // mode 2
    B("00011"),       B("00000100"),      B("00000011"),      B("0000011"),        // mode 3
    B("000100"),      B("000000100"),     B("000000011"),     B("000000010"),      // mode 4
    B("000000001"),                                                                // stuffing
    B("00000000010"), B("0000000001100"), B("0000000001110"), B("0000000001111"),  // mode 5
};

const Vlc cbpy_tab[16] = {
    B("0011"), B("00101"), B("00100"),  B("1001"), B("00011"), B("0111"),
    B("000010"), B("1011"), B("00010"), B("000011"), B("0101"), B("1010"),
    B("0100"), B("1000"), B("0110"), B("11"),
};

const Vlc mvtab[33] = {
    B("1"),            B("01"),           B("001"),          B("0001"),
    B("000011"),       B("0000101"),      B("0000100"),      B("0000011"),
    B("000001011"),    B("000001010"),    B("000001001"),    B("0000010001"),
    B("0000010000"),   B("0000001111"),   B("0000001110"),   B("0000001101"),
    B("0000001100"),   B("0000001011"),   B("0000001010"),   B("0000001001"),
    B("0000001000"),   B("0000000111"),   B("0000000110"),   B("0000000101"),
    B("0000000100"),   B("00000000111"),  B("00000000110"),  B("00000000101"),
    B("00000000100"),  B("00000000011"),  B("00000000010"),  B("000000000011"),
    B("000000000010"),
};

// Within each (LAST, RUN) pair the levels climb from 1 without a gap. An event beyond the last
// listed level, such as LAST 0, RUN 0, level 13, has no code here.
const TcoefCode coeff_tab[102] = {
    // LAST 0
    T(0, 0, 1, "10"), T(0, 0, 2, "1111"), T(0, 0, 3, "010101"), T(0, 0, 4, "0010111"),
    T(0, 0, 5, "00011111"), T(0, 0, 6, "000100101"), T(0, 0, 7, "000100100"),
    T(0, 0, 8, "0000100001"), T(0, 0, 9, "0000100000"), T(0, 0, 10, "00000000111"),
    T(0, 0, 11, "00000000110"), T(0, 0, 12, "00000100000"),
    T(0, 1, 1, "110"), T(0, 1, 2, "010100"), T(0, 1, 3, "00011110"), T(0, 1, 4, "0000001111"),
    T(0, 1, 5, "00000100001"), T(0, 1, 6, "000001010000"),
    T(0, 2, 1, "1110"), T(0, 2, 2, "00011101"), T(0, 2, 3, "0000001110"),
    T(0, 2, 4, "000001010001"),
    T(0, 3, 1, "01101"), T(0, 3, 2, "000100011"), T(0, 3, 3, "0000001101"),
    T(0, 4, 1, "01100"), T(0, 4, 2, "000100010"), T(0, 4, 3, "000001010010"),
    T(0, 5, 1, "01011"), T(0, 5, 2, "0000001100"), T(0, 5, 3, "000001010011"),
    T(0, 6, 1, "010011"), T(0, 6, 2, "0000001011"), T(0, 6, 3, "000001010100"),
    T(0, 7, 1, "010010"), T(0, 7, 2, "0000001010"),
    T(0, 8, 1, "010001"), T(0, 8, 2, "0000001001"),
    T(0, 9, 1, "010000"), T(0, 9, 2, "0000001000"),
    T(0, 10, 1, "0010110"), T(0, 10, 2, "000001010101"),
    T(0, 11, 1, "0010101"), T(0, 12, 1, "0010100"), T(0, 13, 1, "00011100"),
    T(0, 14, 1, "00011011"), T(0, 15, 1, "000100001"), T(0, 16, 1, "000100000"),
    T(0, 17, 1, "000011111"), T(0, 18, 1, "000011110"), T(0, 19, 1, "000011101"),
    T(0, 20, 1, "000011100"), T(0, 21, 1, "000011011"), T(0, 22, 1, "000011010"),
    T(0, 23, 1, "00000100010"), T(0, 24, 1, "00000100011"), T(0, 25, 1, "000001010110"),
    T(0, 26, 1, "000001010111"),
    // LAST 1
    T(1, 0, 1, "0111"), T(1, 0, 2, "000011001"), T(1, 0, 3, "00000000101"),
    T(1, 1, 1, "001111"), T(1, 1, 2, "00000000100"),
    T(1, 2, 1, "001110"), T(1, 3, 1, "001101"), T(1, 4, 1, "001100"),
    T(1, 5, 1, "0010011"), T(1, 6, 1, "0010010"), T(1, 7, 1, "0010001"), T(1, 8, 1, "0010000"),
    T(1, 9, 1, "00011010"), T(1, 10, 1, "00011001"), T(1, 11, 1, "00011000"),
    T(1, 12, 1, "00010111"), T(1, 13, 1, "00010110"), T(1, 14, 1, "00010101"),
    T(1, 15, 1, "00010100"), T(1, 16, 1, "00010011"),
    T(1, 17, 1, "000011000"), T(1, 18, 1, "000010111"), T(1, 19, 1, "000010110"),
    T(1, 20, 1, "000010101"), T(1, 21, 1, "000010100"), T(1, 22, 1, "000010011"),
    T(1, 23, 1, "000010010"), T(1, 24, 1, "000010001"),
    T(1, 25, 1, "0000000111"), T(1, 26, 1, "0000000110"), T(1, 27, 1, "0000000101"),
    T(1, 28, 1, "0000000100"),
    T(1, 29, 1, "00000100100"), T(1, 30, 1, "00000100101"), T(1, 31, 1, "00000100110"),
    T(1, 32, 1, "00000100111"),
    T(1, 33, 1, "000001011000"), T(1, 34, 1, "000001011001"), T(1, 35, 1, "000001011010"),
    T(1, 36, 1, "000001011011"), T(1, 37, 1, "000001011100"), T(1, 38, 1, "000001011101"),
    T(1, 39, 1, "000001011110"), T(1, 40, 1, "000001011111"),
};

// No code in coeff_tab starts with these seven bits, so one lookup can tell an escape from an
// ordinary event.
const Vlc tcoef_escape = B("0000011");

const uint8_t zig_zag_scan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Must stay the exact inverse of zig_zag_scan: scan index 2 is raster position 8 there, and entry
// 8 here is 2. A change to one table needs the matching change to the other.
const uint8_t zigzagnew[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

const uint8_t STRENGTH[31] = {1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6,  6,  7,  7, 7,
                              8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12};

namespace {

// Owns the arrays behind one flat lookup. Codes are spread over every index they prefix, so a
// reader needs a single peek per symbol.
struct LutStore {
    std::vector<int16_t> sym;
    std::vector<uint8_t> len;
    VlcLut lut{};

    // Indexes that no code covers keep symbol -1 and length 0, which is how a reader recognises an
    // invalid bit pattern.
    explicit LutStore(int bits) : sym(size_t{1} << bits, -1), len(size_t{1} << bits, 0)
    {
        lut.bits = bits;
    }
    // Fills each index whose top bits are the code. With 6 index bits, "0011" has shift 2 and
    // fills 12 to 15, whatever the two bits after it. The code must not be longer than the index,
    // or the shift goes negative, and the set must be prefix-free, or a later code overwrites an
    // earlier one.
    void add(Vlc v, int s)
    {
        const int shift = lut.bits - v.len;
        const size_t first = static_cast<size_t>(v.code) << shift;
        for (size_t i = 0; i < (size_t{1} << shift); ++i) {
            sym[first + i] = static_cast<int16_t>(s);
            len[first + i] = v.len;
        }
    }
    // Takes the pointers from the store in its final static place, so moving it out of the
    // building lambda cannot leave them stale. Later calls set the same values again.
    const VlcLut& done()
    {
        lut.sym = sym.data();
        lut.len = len.data();
        return lut;
    }
};

}  // namespace

const VlcLut& MCBPCtabintra()
{
    static LutStore s = [] {
        LutStore t(9);
        // The index width of 9 is the length of the longest code, the stuffing. Entry 5 becomes (1
        // << 4) | 4 = 20, meaning CBPC 1 and mode 4.
        for (int i = 0; i < 8; ++i) t.add(cbpcm_intra_tab[i], ((i & 3) << 4) | (i < 4 ? 3 : 4));
        t.add(cbpcm_intra_tab[8], kVlcStuffing);
        return t;
    }();
    return s.done();
}

const VlcLut& MCBPCtab()
{
    static LutStore s = [] {
        LutStore t(13);
        for (int i = 0; i < 20; ++i) t.add(cbpcm_inter_tab[i], ((i & 3) << 4) | (i >> 2));
        t.add(cbpcm_inter_tab[20], kVlcStuffing);
        // Subtracting 21 skips the stuffing slot: entry 22 gives (1 << 4) | 5 = 21. The largest
        // symbol is 53, so kVlcStuffing at 100 cannot clash.
        for (int i = 21; i < 25; ++i) t.add(cbpcm_inter_tab[i], (((i - 21) & 3) << 4) | 5);
        return t;
    }();
    return s.done();
}

const VlcLut& CBPYtab()
{
    static LutStore s = [] {
        LutStore t(6);
        for (int i = 0; i < 16; ++i) t.add(cbpy_tab[i], i);
        return t;
    }();
    return s.done();
}

const VlcLut& TMNMVtab()
{
    static LutStore s = [] {
        LutStore t(12);
        for (int i = 0; i < 33; ++i) t.add(mvtab[i], i);
        return t;
    }();
    return s.done();
}

const VlcLut& DCT3Dtab()
{
    static LutStore s = [] {
        LutStore t(12);
        // Level takes the low 4 bits, enough for the largest listed level of 12, and run the 8
        // bits above. LAST 1, RUN 40, level 1 gives 4096 + 640 + 1 = 4737, well below kVlcEscape.
        for (const TcoefCode& c : coeff_tab) t.add(Vlc{c.code, c.len}, (c.last << 12) | (c.run << 4) | c.level);
        t.add(tcoef_escape, kVlcEscape);
        return t;
    }();
    return s.done();
}

uint8_t* clp = nullptr;
// Start of the allocation, kept because clp points inside it and cannot be passed to free.
static uint8_t* clp_base = nullptr;
int16_t Dequant_Table[256][32];
int32_t abs_diff[511];

// Magnitude is q x (2 x |level| + 1), less 1 for even q, with the sign put back afterwards. Level
// -3 at q 4 gives -(4 x 7 - 1) = -27, and level 2 at q 5 gives 25. Level 0 and the q 0 column stay
// 0. The largest value, 31 x 257 = 7967, fits 16 bits.
static void ehc_initDequantTables()
{
    for (int q = 0; q < 32; ++q) {
        for (int level = -127; level <= 128; ++level) {
            int v = 0;
            if (level != 0 && q != 0) {
                const int mag = level < 0 ? -level : level;
                v = q * (2 * mag + 1) - ((q & 1) == 0 ? 1 : 0);
                if (level < 0) v = -v;
            }
            Dequant_Table[level + 127][q] = static_cast<int16_t>(v);
        }
    }
}

static void ehc_InitAbsDiff()
{
    for (int d = -255; d <= 255; ++d) abs_diff[d + 255] = d < 0 ? -d : d;
}

// Returns 0 only when the clamp table cannot be allocated, before the other tables are built; a
// later call then tries again. Repeated calls keep the allocation and rewrite the arithmetic
// tables with the same values.
int initCodec()
{
    if (!clp_base) {
        clp_base = static_cast<uint8_t*>(std::malloc(1024));
        if (!clp_base) return 0;
        // 384 entries below zero and 640 from zero up fill the 1024 bytes, so clp[-5] reads 0 and
        // clp[300] reads 255 without a branch.
        clp = clp_base + 384;
        for (int i = -384; i < 640; ++i) clp[i] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
    }
    ehc_initDequantTables();
    ehc_InitAbsDiff();
    // The transforms' tables: decoders need the inverse's prescale even in a
    // process that never creates an encoder.
    ehc_initQDCT();
    // The choice is made once per process, so a further initCodec does not replace a kernel level
    // selected since.
    static bool kernels_chosen = false;
    if (!kernels_chosen) {
        select_kernels(best_kernel_level());
        kernels_chosen = true;
    }
    // Build the reading lookups now, so no decode pays for them.
    MCBPCtabintra();
    MCBPCtab();
    CBPYtab();
    TMNMVtab();
    DCT3Dtab();
    return 1;
}

// Frees only the clamp table; the other tables and lookups stay. No codec instance may use clp
// after this until initCodec runs again. Clearing clp_base makes that call allocate afresh and a
// second dispose harmless.
void disposeCodec()
{
    std::free(clp_base);
    clp_base = nullptr;
    clp = nullptr;
}
