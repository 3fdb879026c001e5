// Contact pictures: saved and loaded at the reduction the buffer's room
// asks for, refused headers that leave the buffer alone, the box filters
// against block means worked out here, and the icon made from a picture.
#include "addressbook/uc_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "addressbook/uicon_db.h"
#include "tests/support/addressbook/ab_fixture.h"

namespace {

// Pictures are written either by uc_db_save_image or as raw bytes under the same path, read back
// with uc_db_load_image, and compared component by component with block sums recomputed from the
// source pixels. The fixture keeps one lent contact whose ids fix that path, so a test can put a
// file of its own where the loader looks. Load buffers are mostly prefilled with 0xEE, which makes
// a write after a refusal visible. The filter tests need no contact and call RGB_DS and RGB16_DS
// directly. Icon tests pair each uicon_get_uc with uicon_db_return.
class Pictures : public AbWorld {
protected:
    void SetUp() override
    {
        AbWorld::SetUp();
        T_UName u = ab_member("ann");
        uc = uc_db_name_get("example.org", &u);
        ASSERT_NE(uc, nullptr);
        // These three ids become the file name 3-41-2. The account id must not be 0, or
        // uc_db_save_image refuses the contact.
        uc->did.domain_id = 3;
        uc->uid.account_id = 41;
        uc->uid.name_index = 2;
    }
    void TearDown() override
    {
        // The lend taken in SetUp goes back while the base fixture is still up.
        uc_db_return_uc(uc);
        AbWorld::TearDown();
    }
    // Has to agree with the order uc_db_image_fname uses (domain, account, name index) and with
    // the ids set in SetUp.
    std::string picture_path() const { return path("images/3-41-2"); }

    T_Uc* uc = nullptr;
};

// A 32-bit picture whose components are a function of the position.
std::vector<uint8_t> picture32(int w, int h, uint32_t seed)
{
    // A fixed seed gives the same pixels on each run, so a failing position can be reproduced.
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    // Every fourth byte, the first of its pixel, stays 0 as the 32-bit format requires; the
    // generator is not advanced for it.
    for (size_t i = 0; i < p.size(); i++) p[i] = i % 4 == 0 ? 0 : static_cast<uint8_t>(rng());
    return p;
}

std::vector<uint8_t> picture16(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 2);
    // The mask keeps the top bit 0, as in the 0RRRRRGGGGGBBBBB layout.
    for (size_t i = 0; i < p.size(); i += 2) be_put16(&p[i], static_cast<uint16_t>(rng() & 0x7FFF));
    return p;
}

// Component k (0 red, 1 green, 2 blue) of a pixel, at its own width.
uint32_t comp(const uint8_t* px, int depth, int k)
{
    if (depth == 32) return px[1 + k];
    // The shift is 10, 5 or 0, so 0x7C00 gives 31 for red and 0 for green and blue. The result has
    // 5 bits here but 8 bits at depth 32.
    return (be_get16(px) >> (10 - 5 * k)) & 31;
}

TEST_F(Pictures, A640x480PictureInAQuarterOfTheRoomComesBackHalvedAt16Bits)
{
    std::vector<uint8_t> pic = picture32(640, 480, 1);
    ASSERT_TRUE(uc_db_save_image(uc, kUcImage32, 640, 480, pic.data(), static_cast<uint32_t>(pic.size())));
    // Needed: 480 rows x the wider row (the file's 2,560 bytes).
    uint32_t needed = 480 * 2560;
    // Depth 16 differs from the stored 32, so factor 1 asks for all 1,228,800 bytes. A quarter,
    // 307,200, is exactly the share of factor 2.
    std::vector<uint8_t> buf(needed / 4, 0xEE);
    uint32_t capacity = needed / 4;
    int32_t format = 0, width = 0, height = 0;
    ASSERT_TRUE(uc_db_load_image(uc, &format, &width, &height, 16, buf.data(), 640, &capacity));
    // The format given back is the stored one, not the depth asked for.
    EXPECT_EQ(format, kUcImage32);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    // The count is the file's size over the factor squared, 307,200, although 240 rows of 640
    // bytes fill only 153,600.
    EXPECT_EQ(capacity, 480u * 2560 / 4);
    // Each pixel: the floor of the block's mean, cut to 5 bits.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            for (int k = 0; k < 3; k++) {
                uint32_t sum = 0;
                for (int i = 0; i < 2; i++)
                    for (int j = 0; j < 2; j++) sum += comp(&pic[((2 * y + i) * 640 + 2 * x + j) * 4], 32, k);
                // RGB_DS shifts the sum right by 2 + 3 = 5 in one go, which equals the floor of
                // the mean cut by 3 bits: a sum of 1020 gives 31 either way.
                ASSERT_EQ(comp(&buf[y * 640 + x * 2], 16, k), (sum / 4) >> 3) << x << "," << y << " " << k;
            }
}

TEST_F(Pictures, RoomDecidesTheFactorAndTooLittleLeavesTheBufferUntouched)
{
    std::vector<uint8_t> pic = picture16(160, 120, 2);
    ASSERT_TRUE(uc_db_save_image(uc, kUcImage16, 160, 120, pic.data(), static_cast<uint32_t>(pic.size())));
    // 38,400 bytes: file rows of 320 are at least as wide as any stride passed below, so they set
    // the need. The limits are then 38,400, 9,600 and 2,400 for factors 1, 2 and 4, each tried
    // exactly and one byte short.
    const uint32_t needed = 120 * 320;
    struct Case {
        uint32_t capacity;
        int32_t factor;   // 0: refused
    } cases[] = {
        {needed, 1}, {needed - 1, 2}, {needed / 4, 2}, {needed / 4 - 1, 4}, {needed / 16, 4}, {needed / 16 - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        // The vector keeps its full size whatever capacity is claimed, so writing past the claim
        // shows as a changed byte instead of leaving the allocation. At factor 1 the byte after
        // the last row is the guard itself.
        std::vector<uint8_t> buf(needed + 1, 0xEE);   // one guard byte
        uint32_t capacity = c.capacity;
        int32_t format = -1, width = -1, height = -1;
        // The stride is the reduced row, 320, 160 or 80 bytes, so output rows lie without gaps.
        // The max avoids dividing by the 0 that marks a refusal.
        bool ok = uc_db_load_image(uc, &format, &width, &height, 16, buf.data(), 320 / std::max(c.factor, 1),
                                   &capacity);
        ASSERT_EQ(ok, c.factor != 0);
        if (!ok) {
            EXPECT_EQ(buf, std::vector<uint8_t>(needed + 1, 0xEE));
            EXPECT_EQ(capacity, c.capacity);
            EXPECT_EQ(width, -1);
            // Must leave here: the checks below divide by the factor, which is 0 for a refused
            // case.
            continue;
        }
        int f = c.factor;
        EXPECT_EQ(width, 160 / f);
        EXPECT_EQ(height, 120 / f);
        EXPECT_EQ(capacity, needed / (f * f));
        int row = 320 / f;
        for (int y = 0; y < 120 / f; y++)
            for (int x = 0; x < 160 / f; x++)
                for (int k = 0; k < 3; k++) {
                    uint32_t sum = 0;
                    for (int i = 0; i < f; i++)
                        for (int j = 0; j < f; j++) sum += comp(&pic[((f * y + i) * 160 + f * x + j) * 2], 16, k);
                    // At equal 16-bit depth a reduction runs through RGB16_DS, which divides, so
                    // the integer mean is expected; at factor 1 this is the pixel itself.
                    ASSERT_EQ(comp(&buf[y * row + x * 2], 16, k), sum / (f * f));
                }
        // Nothing past the rows loaded.
        EXPECT_EQ(buf[static_cast<size_t>(row) * (120 / f)], 0xEE);
    }
}

TEST(BoxFilters, SixteenTo32BitsAtFactorTwoIsTheBlockSumShiftedLeftByOne)
{
    std::vector<uint8_t> src = picture16(8, 6, 3);
    std::vector<uint8_t> dst(4 * 3 * 4, 0xEE);
    // The factor 2 shift of 2 less the 3 bits gained gives -1, a left shift by 1. The largest sum,
    // 4 x 31 = 124, becomes 248, so the cut to 8 bits loses nothing.
    RGB_DS(dst.data(), 16, 32, 2, src.data(), 16, 16, 6, 8);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            // The filter writes the unused byte too, replacing the 0xEE fill.
            EXPECT_EQ(dst[y * 16 + x * 4], 0);
            for (int k = 0; k < 3; k++) {
                uint32_t sum = 0;
                for (int i = 0; i < 2; i++)
                    for (int j = 0; j < 2; j++) sum += comp(&src[(2 * y + i) * 16 + (2 * x + j) * 2], 16, k);
                EXPECT_EQ(dst[y * 16 + x * 4 + 1 + k], sum << 1);
            }
        }
}

TEST(BoxFilters, SixteenBitRowsAdvanceByAnEvenStride)
{
    // An odd destination stride is used with its lowest bit cleared.
    std::vector<uint8_t> src(4 * 4 * 2);
    for (size_t i = 0; i < src.size(); i += 2) be_put16(&src[i], 0x7FFF);
    std::vector<uint8_t> dst(64, 0);
    RGB16_DS(dst.data(), 9, 2, src.data(), 8, 4, 4);
    EXPECT_EQ(be_get16(&dst[0]), 0x7FFF);
    EXPECT_EQ(be_get16(&dst[2]), 0x7FFF);
    EXPECT_EQ(be_get16(&dst[8]), 0x7FFF);   // second row at 8, not 9
    // With the row at 8 its bytes run FF, 7F, FF from here; a row at 9 would put 7F here and FF at
    // 10.
    EXPECT_EQ(dst[9], 0xFF);
    EXPECT_EQ(dst[10], 0x7F);
    EXPECT_EQ(dst[12], 0);
}

TEST_F(Pictures, AContactWithoutAccountIdHasNoPictureFile)
{
    uc->uid.account_id = 0;
    std::vector<uint8_t> pic = picture16(80, 60, 4);
    EXPECT_FALSE(uc_db_save_image(uc, kUcImage16, 80, 60, pic.data(), static_cast<uint32_t>(pic.size())));
    // The refusal comes before the file is opened, so not even an empty file may appear.
    EXPECT_NE(access(path("images/3-0-2").c_str(), F_OK), 0);
}

// ---- Hostile headers ----

struct Header {
    const char* what;
    uint16_t format, width, height;
    // Separate from file_size so that a header can claim more than the file holds.
    uint32_t size;
    uint32_t file_size;   // bytes of pixels actually in the file
    bool loads;
};

std::string picture_file(const Header& h)
{
    // The 0x11 filler is what the sound cases look for in the buffer.
    std::string f(kUcImageHeader + h.file_size, '\x11');
    auto* p = reinterpret_cast<uint8_t*>(f.data());
    memset(p, 0, kUcImageHeader);
    be_put32(p, 1);
    // The ids match the contact, but the loader reads only format, width, height and size from the
    // header.
    be_put32(p + 4, 3), be_put32(p + 8, 41), p[12] = 2;
    be_put16(p + 14, h.format), be_put16(p + 16, h.width), be_put16(p + 18, h.height);
    be_put32(p + 20, h.size);
    return f;
}

TEST_F(Pictures, HostileHeadersAreRefusedWithTheBufferUntouched)
{
    // Most refused cases break one rule and keep the others: width 641 still has whole rows of
    // 1,282 bytes, and height 481 has full 16-byte rows. Height 0 must be caught before the size
    // is divided by it.
    const Header cases[] = {
        {"sound 16-bit", 1, 80, 60, 9600, 9600, true},
        {"sound 32-bit, wide rows", 2, 80, 60, 60 * 400, 60 * 400, true},
        {"format 0", 0, 80, 60, 9600, 9600, false},
        {"format 3", 3, 80, 60, 9600, 9600, false},
        {"width 641", 1, 641, 60, 60 * 1282, 60 * 1282, false},
        {"height 0", 1, 80, 0, 9600, 9600, false},
        {"height 481", 1, 8, 481, 481 * 16, 481 * 16, false},
        {"size 0", 1, 80, 60, 0, 9600, false},
        {"size 0xFFFFFFFF", 1, 80, 60, 0xFFFFFFFF, 9600, false},
        // Whole rows that only the file's length refuses (an allocation of
        // the claimed size would be gigabytes: ASan fails the test).
        {"size 0xFFFFFFFF in one row", 1, 80, 1, 0xFFFFFFFF, 9600, false},
        {"rows far past the file", 1, 8, 480, 480u * 8388608u, 9600, false},
        {"size not whole rows", 1, 80, 60, 9601, 9601, false},
        {"rows narrower than the width", 2, 80, 60, 9600, 9600, false},
        {"file one byte short", 1, 80, 60, 9600, 9599, false},
        {"file without pixels", 1, 80, 60, 9600, 0, false},
    };
    for (const Header& h : cases) {
        SCOPED_TRACE(h.what);
        ab_write_file(picture_path(), picture_file(h));
        std::vector<uint8_t> buf(60 * 400, 0xEE);
        uint32_t capacity = static_cast<uint32_t>(buf.size());
        int32_t format = -1, width = -1, height = -1;
        // The depth follows the stored format, so the sound cases load at factor 1 by plain row
        // copy. The wide-row case copies 320 of each 400 bytes, and even its first byte arrives as
        // 0x11, where a filter would write 0.
        bool ok = uc_db_load_image(uc, &format, &width, &height, h.format == 2 ? 32 : 16, buf.data(),
                                   h.format == 2 ? 320 : 160, &capacity);
        EXPECT_EQ(ok, h.loads);
        if (!h.loads) {
            EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0xEE));
            EXPECT_EQ(capacity, buf.size());
            EXPECT_EQ(format, -1);
        } else {
            EXPECT_EQ(buf[0], 0x11);
            EXPECT_EQ(width, 80);
        }
    }
    // A missing file and a header cut short fail too.
    ab_write_file(picture_path(), picture_file(cases[0]).substr(0, 20));
    uint32_t capacity = 100;
    // Left unset because a failed load writes none of them.
    int32_t format, width, height;
    uint8_t buf[100] = {};
    EXPECT_FALSE(uc_db_load_image(uc, &format, &width, &height, 16, buf, 160, &capacity));
    unlink(picture_path().c_str());
    EXPECT_FALSE(uc_db_load_image(uc, &format, &width, &height, 16, buf, 160, &capacity));
}

// ---- Icons from pictures ----

TEST_F(Pictures, IconsComeFromA480RowPictureBy16AndFromA30RowOneWhole)
{
    // 640 x 480 at 32 bits, each 16 x 16 block one colour.
    std::vector<uint8_t> big(640 * 480 * 4);
    // Each block has one colour, so its mean is that colour: 256 x 200 shifted right by 8 + 3
    // gives 25, the same as 200 >> 3.
    auto colour = [](int bx, int by, int k) { return static_cast<uint8_t>((bx * 7 + by * 13 + k * 50) & 0xFF); };
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            for (int k = 0; k < 3; k++) big[(y * 640 + x) * 4 + 1 + k] = colour(x / 16, y / 16, k);
    uc_db_save_icon(uc, big.data(), 32, 640, 480, 640 * 4);
    T_Uicon* icon = uicon_get_uc(uc);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon[kUiconOffAuth], 1);
    const uint8_t* bits = icon + kUiconOffLarge;
    for (int by = 0; by < 30; by++)
        for (int bx = 0; bx < 40; bx++)
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(comp(&bits[by * 80 + bx * 2], 16, k), colour(bx, by, k) >> 3u) << bx << "," << by;
    // Returned only after the comparison, since bits points into the lent icon.
    uicon_db_return(icon);

    // 30 rows: the received icon as it is.
    std::vector<uint8_t> small = picture16(40, 30, 5);
    uc_db_save_icon(uc, small.data(), 16, 40, 30, 80);
    icon = uicon_get_uc(uc);
    EXPECT_EQ(memcmp(icon + kUiconOffLarge, small.data(), 2400), 0);
    uicon_db_return(icon);
    // Another height leaves the bits alone.
    std::vector<uint8_t> odd = picture16(80, 100, 6);
    // Only the pixel copy is skipped for 100 rows; the icon is still lent, stored and returned.
    uc_db_save_icon(uc, odd.data(), 16, 80, 100, 160);
    icon = uicon_get_uc(uc);
    EXPECT_EQ(memcmp(icon + kUiconOffLarge, small.data(), 2400), 0);
    uicon_db_return(icon);
    // Stored: a reopen reads the same bits.
    uicon_db_delete();
    // Opens the same folder again; the icon is fetched anew because the earlier pointer belongs to
    // the database just deleted.
    ASSERT_TRUE(uicon_db_new(kAbUserFolder));
    icon = uicon_get_uc(uc);
    EXPECT_EQ(memcmp(icon + kUiconOffLarge, small.data(), 2400), 0);
    uicon_db_return(icon);
}

}  // namespace
