// The change coder: its run-length maps, the scan (top bits ignored,
// versions), and updates that a decoder turns back into the picture,
// including the partial last block column and the cap on the map's length.
#include "session/screen_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tests/support/session/synthetic_screen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Deletes through UPE_Delete because the encoder owns its store and versions arrays, which a plain
// delete would leak. Holding it in a unique_ptr matters here, since a failed ASSERT returns from
// the test at once and skips whatever cleanup stood at its end.
struct UpeDeleter {
    void operator()(T_Upe* e) const { UPE_Delete(e); }
};
struct UpiDeleter {
    void operator()(T_Upi* i) const { UPI_Delete(i); }
};
struct UpdDeleter {
    void operator()(T_Upd* d) const { UPD_Delete(d); }
};

TEST(ScreenCoder, RunLengthMapsAndTheirFlags)
{
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, bool>> runs;   // count, changed
        Bytes map;
    };
    // Each map is a list of run lengths that starts with an unchanged run, so a changed first
    // block needs a leading 0. A 255 does not end its run: 300 becomes 255 and 45, and 600 becomes
    // 255, 255, 90. A run of exactly 255 therefore needs a 0 after it, or the decoder would take
    // the next count as more of the same kind.
    const Case cases[] = {
        {"300 unchanged then one", {{300, false}, {1, true}}, {255, 45, 1}},
        {"a first block that changed", {{1, true}, {2, false}, {1, true}}, {0, 1, 2, 1}},
        {"exactly 255 unchanged", {{255, false}, {1, true}}, {255, 0, 1}},
        {"a long changed run", {{2, false}, {600, true}}, {2, 255, 255, 90}},
        {"nothing changed", {{5, false}}, {5}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> versions;
        Bytes want_flags;
        for (auto [n, changed] : c.runs)
            for (uint32_t i = 0; i < n; i++) {
                // The map is made with old = 4 and the comparison is strict, so a version equal to
                // old counts as unchanged.
                versions.push_back(changed ? 9 : 4);
                want_flags.push_back(changed ? 1 : 0);
            }
        // A map can be one byte longer than the number of blocks, when every run is 1 and the
        // leading 0 comes on top.
        Bytes map(versions.size() + 2);
        uint8_t* end = run_length_encode_chg(4, versions.data(), versions.data() + versions.size(), map.data(),
                                             map.data() + map.size());
        map.resize(static_cast<size_t>(end - map.data()));
        EXPECT_EQ(map, c.map) << c.what;

        // 7 is neither flag value, so a flag the decoder failed to write shows up in the
        // comparison.
        Bytes flags(versions.size(), 7);
        uint8_t* fend = run_length_decode(flags.data(), flags.data() + flags.size(), map.data(), map.data() + map.size());
        EXPECT_EQ(fend - flags.data(), static_cast<long>(flags.size())) << c.what;
        EXPECT_EQ(flags, want_flags) << c.what;
    }
    // A map never writes past its end, and flags never past theirs.
    const uint32_t v[3] = {9, 1, 9};
    // The full map for 9, 1, 9 would be 0, 1, 1, 1. With room for one byte the encoder keeps the 0
    // and drops the rest, leaving the second byte as it was.
    uint8_t small[2] = {0xEE, 0xEE};
    EXPECT_EQ(run_length_encode_chg(4, v, v + 3, small, small + 1), small + 1);
    EXPECT_EQ(small[1], 0xEE);
    const uint8_t big[] = {255, 255};
    uint8_t flags[10];
    // The two counts ask for 510 flags; expansion stops at the tenth.
    EXPECT_EQ(run_length_decode(flags, flags + 10, big, big + 2), flags + 10);
}

TEST(ScreenCoder, ScanCountsOnlyRealChanges)
{
    SyntheticScreen s(40, 24, 5);   // 5 x 3 blocks
    std::unique_ptr<T_Upe, UpeDeleter> e(UPE_New(s.width, s.height));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->blocks, 15u);
    UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
    EXPECT_EQ(e->version, 1u);
    for (uint32_t b = 0; b < e->blocks; b++) EXPECT_EQ(e->versions[b], 1u);

    UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
    EXPECT_EQ(e->version, 1u) << "an unchanged picture";

    // Pixel 17,9 lies in block column 2 of block row 1, which is block 1 * 5 + 2 = 7. The scan
    // masks the top bit before comparing, so neither the version nor the stored copy moves.
    s.set(17, 9, static_cast<uint16_t>(s.at(17, 9) ^ 0x8000));
    UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
    EXPECT_EQ(e->version, 1u) << "a top bit alone";

    // The top bit is still flipped from the step before; the low bit alone has to raise the
    // version, and only block 7 may carry the new one.
    s.set(17, 9, static_cast<uint16_t>(s.at(17, 9) ^ 0x0001));
    UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
    EXPECT_EQ(e->version, 2u);
    for (uint32_t b = 0; b < e->blocks; b++) EXPECT_EQ(e->versions[b], b == 7u ? 2u : 1u) << b;
}

TEST(ScreenCoder, ScanFindsTheChangedBlockAnywhereInAWideRow)
{
    // 131 whole blocks and a partial one per row: the compare runs 64
    // blocks at a time, two to a vector, so the cases sit on those edges.
    SyntheticScreen s(131 * 8 + 3, 19, 11);
    std::unique_ptr<T_Upe, UpeDeleter> e(UPE_New(s.width, s.height));
    ASSERT_TRUE(e);
    const uint32_t cols = 132;
    ASSERT_EQ(e->blocks, cols * 3);
    UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
    // Compare groups start at columns 0, 64 and 128. The last group holds three blocks, so with
    // vectors 128 and 129 form a pair and 130 is left to the scalar compare. Column 131 is partial
    // and is read through read_edge_block, as is all of block row 2, which has only 3 of its 8
    // pixel rows inside the picture.
    for (int32_t bx : {0, 1, 62, 63, 64, 65, 127, 128, 129, 130, 131}) {
        for (int32_t by : {0, 1, 2}) {
            // The block's last pixel that lies inside the picture.
            const int32_t x = std::min(bx * 8 + 7, s.width - 1), y = std::min(by * 8 + 7, s.height - 1);
            // One encoder serves all the cases, so each is measured against the version the last
            // one left. Blocks changed earlier hold lower versions and cannot be mistaken for this
            // one.
            const uint32_t before = e->version;
            s.set(x, y, static_cast<uint16_t>(s.at(x, y) ^ 0x8000));
            UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
            ASSERT_EQ(e->version, before) << "top bit of block " << bx << "," << by;
            s.set(x, y, static_cast<uint16_t>(s.at(x, y) ^ 0x0101));
            UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
            ASSERT_EQ(e->version, before + 1) << bx << "," << by;
            const uint32_t changed = static_cast<uint32_t>(by) * cols + static_cast<uint32_t>(bx);
            for (uint32_t b = 0; b < e->blocks; b++) {
                if (e->versions[b] == e->version) {
                    ASSERT_EQ(b, changed) << "block " << bx << "," << by;
                }
            }
            ASSERT_EQ(e->versions[changed], e->version);
        }
    }
}

// Encodes what upi lacks and decodes it into picture (row_bytes apart).
void send_update(T_Upe* e, T_Upi* i, T_Upd* d, Bytes& picture, int32_t row_bytes)
{
    // buffer_size allows for the whole picture stored uncompressed, one map byte per block and 64
    // bytes more, so even a full update fits.
    Bytes out(i->buffer_size);
    uint8_t* end = UPE_EncodePix(e, i, out.data(), out.data() + out.size());
    // The map follows the compressed blocks without a gap; comp_length is the only thing that
    // tells where it begins.
    ASSERT_EQ(static_cast<uint32_t>(end - out.data()), i->comp_length + i->map_length);
    // The copies below do no checking of their own, so the lengths are held against the decoder's
    // capacities first. A failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_LE(i->comp_length, d->data_capacity);
    ASSERT_LE(i->map_length, d->map_capacity);
    memcpy(d->data, out.data(), i->comp_length);
    memcpy(d->map, out.data() + i->comp_length, i->map_length);
    // UPD_Decode takes the amount of input from these two counts, so they must be set before it
    // runs.
    d->data_got = i->comp_length;
    d->map_got = i->map_length;
    UPD_Decode(d, picture.data(), e->width, e->height, row_bytes);
}

TEST(ScreenCoder, UpdatesRebuildThePictureWithTopBitsCleared)
{
    // 100 pixels wide: 13 block columns, the last one 4 pixels wide.
    SyntheticScreen s(100, 21, 11);
    std::unique_ptr<T_Upe, UpeDeleter> e(UPE_New(s.width, s.height));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rwidth / 8, 13);
    std::unique_ptr<T_Upi, UpiDeleter> i(UPI_New(e.get()));
    std::unique_ptr<T_Upd, UpdDeleter> d(UPD_New(e->id, s.width, s.height));
    ASSERT_TRUE(i && d);
    const int32_t row_bytes = s.width * 2 + 4;
    // Sentinels beyond the picture's width must stay untouched.
    Bytes picture(static_cast<size_t>(row_bytes) * s.height, 0xAB);

    UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
    send_update(e.get(), i.get(), d.get(), picture, row_bytes);
    EXPECT_EQ(i->version, e->version);
    EXPECT_EQ(d->map_got, 2u) << "receiver at 0 gets every block: map 0, 39";
    EXPECT_TRUE(s.shown_in(picture.data(), row_bytes));
    // The last block column covers pixels 96 to 103, while the picture ends at 99. Drawing the
    // whole block would overwrite the 4 spare bytes of this row and run on into the next.
    for (int32_t y = 0; y < s.height; y++)
        for (int32_t x = s.width * 2; x < row_bytes; x++) ASSERT_EQ(picture[static_cast<size_t>(y) * row_bytes + x], 0xAB);

    // The same picture buffer is drawn into each round. An update carries only the blocks changed
    // since the last one, so the rest must still be there from earlier rounds.
    for (int round = 0; round < 3; round++) {
        s.change(20);
        UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
        send_update(e.get(), i.get(), d.get(), picture, row_bytes);
        EXPECT_TRUE(s.shown_in(picture.data(), row_bytes)) << round;
    }
}

TEST(ScreenCoder, LittleEndianUpdatesAreDrawnSwapped)
{
    SyntheticScreen s(16, 8, 3);
    std::unique_ptr<T_Upe, UpeDeleter> e(UPE_New(s.width, s.height));
    std::unique_ptr<T_Upi, UpiDeleter> i(UPI_New(e.get()));
    std::unique_ptr<T_Upd, UpdDeleter> d(UPD_New(e->id, s.width, s.height));
    // The update is encoded as usual, big-endian; the flag makes UPD_Decode exchange the two bytes
    // of each pixel as it draws.
    d->swap = true;
    Bytes picture(static_cast<size_t>(s.width) * 2 * s.height);
    UPE_FindChange(e.get(), s.bits.data(), s.width, s.height, s.row_bytes);
    send_update(e.get(), i.get(), d.get(), picture, s.width * 2);
    EXPECT_TRUE(s.shown_in(picture.data(), s.width * 2, true));
}

TEST(ScreenCoder, AMapPastItsLengthFieldSendsEveryBlock)
{
    // 2048 x 2048: 65,536 blocks; every other block in block order changed
    // needs a map of one byte per block, more than a u16 length holds.
    const int32_t w = 2048, h = 2048;
    std::unique_ptr<T_Upe, UpeDeleter> e(UPE_New(w, h));
    std::unique_ptr<T_Upi, UpiDeleter> i(UPI_New(e.get()));
    ASSERT_TRUE(e && i);
    Bytes pixels(static_cast<size_t>(w) * h * 2, 0);
    UPE_FindChange(e.get(), pixels.data(), w, h, w * 2);
    Bytes out(i->buffer_size);
    // This brings the receiver up to version 1. Left at 0 it would lack every block anyway, and
    // the next update would never reach the limit on the map.
    UPE_EncodePix(e.get(), i.get(), out.data(), out.data() + out.size());
    // Columns per row are even in number, so the alternation runs on unbroken from row to row. The
    // map would take a leading 0 and 65,536 ones, 65,537 bytes, and UPE_EncodePix falls back to
    // old = 0.
    for (int32_t by = 0; by < h / 8; by++)
        for (int32_t bx = 0; bx < w / 8; bx += 2) pixels[static_cast<size_t>(by * 8) * w * 2 + bx * 16] = 1;
    UPE_FindChange(e.get(), pixels.data(), w, h, w * 2);
    UPE_EncodePix(e.get(), i.get(), out.data(), out.data() + out.size());
    // With every block marked, the map is 0, then 255 repeated 257 times, then 1: 259 bytes in
    // all.
    EXPECT_LE(i->map_length, kUpMapMax);
    Bytes flags(e->blocks);
    uint8_t* fend = run_length_decode(flags.data(), flags.data() + flags.size(), out.data() + i->comp_length,
                                      out.data() + i->comp_length + i->map_length);
    ASSERT_EQ(fend - flags.data(), static_cast<long>(e->blocks));
    for (uint8_t f : flags) ASSERT_EQ(f, 1);
}

TEST(ScreenCoder, DecodersRefuseOversizedPictures)
{
    struct Case {
        int32_t w, h;
        bool made;
    };
    // The limit is inclusive and holds for each side by itself. It is tested before any size is
    // worked out: 65535 x 65535 would give 67,108,864 blocks, whose bytes do not fit in 32 bits.
    const Case cases[] = {{4096, 4096, true}, {4097, 8, false}, {8, 4097, false}, {65535, 65535, false}};
    for (const Case& c : cases) {
        std::unique_ptr<T_Upd, UpdDeleter> d(UPD_New(1, c.w, c.h));
        EXPECT_EQ(d != nullptr, c.made) << c.w << "x" << c.h;
    }
}

}  // namespace
