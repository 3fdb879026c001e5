// Reading JPEG files into pictures: the region and box filter against a
// plain average of the fully decoded file, small files in the corner, gray
// files, and truncated or corrupt files that must give false.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "host/file_test_root.h"
#include "tests/support/video/video_world.h"

namespace {

using namespace video_world;

// A test picture: smooth colour ramps with some texture, 3 or 1 components.
std::vector<uint8_t> make_pixels(int w, int h, int comps)
{
    // Samples are interleaved row by row. Component c ramps c + 1 times as steeply as the first
    // and wraps at 256: with w 640 and x 320 the third one's ramp term is 382, which the mask
    // alone would leave as 126.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * comps);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c)
                px[(static_cast<size_t>(y) * w + x) * comps + c] =
                    static_cast<uint8_t>((x * (c + 1) * 255 / w + y * 128 / h + ((x / 7 + y / 5) % 3) * 10) & 255);
    return px;
}

// Encodes make_pixels into path. JPEG is lossy, so the tests compare the reader with decode_whole
// and not with these pixels. ASSERT_NE compiles only in a function that returns void.
void write_jpeg(const std::string& path, int w, int h, int comps)
{
    const std::vector<uint8_t> px = make_pixels(w, h, comps);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = comps;
    c.in_color_space = comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults are derived from in_color_space, so it has to be set first; with one component
    // the file itself becomes grayscale.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(px.data()) + static_cast<size_t>(c.next_scanline) * w * comps;
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Finishing writes the buffered rest and the end marker through f, so it must come before
    // fclose.
    jpeg_finish_compress(&c);
    std::fclose(f);
    jpeg_destroy_compress(&c);
}

// The whole file decoded as RGB, the reference the reader is checked against.
std::vector<uint8_t> decode_whole(const std::string& path, int* w, int* h)
{
    // The standard error manager exits the process on a fatal error, so call this only with files
    // that write_jpeg has produced.
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    // jpeg_read_header picks a default output colour space from the file, so the override must
    // follow it and precede the start. Gray files then give three equal bytes a pixel.
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    *w = static_cast<int>(c.output_width);
    *h = static_cast<int>(c.output_height);
    std::vector<uint8_t> out(static_cast<size_t>(*w) * *h * 3);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.data() + static_cast<size_t>(c.output_scanline) * *w * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    return out;
}

class Jpeg : public ::testing::Test {
protected:
    HostFileTestRoot root;
    std::string path(const char* name) const { return root.base() + "/" + name; }
};

TEST_F(Jpeg, RegionsAverageToAPlainMeanOfTheDecodedFile)
{
    // The regions follow from read_body's arithmetic. For 640x360 the height leads: rw = 160 * 360
    // / 120 = 480, leaving (640 - 480) / 2 = 80 columns each side. For 320x480 that rule gives
    // 640, wider than the file, so the width leads: rh = 120 * 320 / 160 = 240, and (480 - 240) /
    // 2 = 120 rows are skipped.
    const struct {
        int jw, jh;
        int rx, ry, rw, rh;  // the region the 160x120 picture shows
    } cases[] = {
        {640, 480, 0, 0, 640, 480},   // 4 x 4 blocks
        {640, 360, 80, 0, 480, 360},  // centred, 80 skipped each side
        {320, 480, 0, 120, 320, 240}, // taller: centred vertically
        {320, 240, 0, 0, 320, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.jw << "x" << c.jh);
        const std::string p = path("pic.jpg");
        write_jpeg(p, c.jw, c.jh, 3);
        int w = 0, h = 0;
        const std::vector<uint8_t> ref = decode_whole(p, &w, &h);
        Picture pic(160, 120);
        ASSERT_TRUE(VP_Image_From_JPEG(&pic.img, p.c_str()));
        // The regions are whole multiples of the picture, so the box filter carries no remainders
        // and each output pixel covers exactly bx by by file pixels, 3 by 3 for 640x360.
        const int bx = c.rw / 160, by = c.rh / 120;
        int worst = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    int sum = 0;
                    for (int dy = 0; dy < by; ++dy)
                        for (int dx = 0; dx < bx; ++dx)
                            sum += ref[((static_cast<size_t>(c.ry + y * by + dy)) * w + c.rx + x * bx + dx) * 3 + ch];
                    const int mean = sum / (bx * by);
                    const int got = pic.img.pixels[y * pic.img.row_bytes + 4 * x + 1 + ch];
                    worst = std::max(worst, std::abs(got - mean));
                }
        EXPECT_LE(worst, 1);
        EXPECT_EQ(pic.img.pixels[0], 0);
    }
}

TEST_F(Jpeg, SmallFileLandsTopLeftWithBlackAroundAndGrayFilesReadAsRgb)
{
    const std::string p = path("small.jpg");
    write_jpeg(p, 100, 100, 1);
    int w = 0, h = 0;
    const std::vector<uint8_t> ref = decode_whole(p, &w, &h);
    Picture pic(160, 120);
    // The non-zero fill proves that the reader writes the black itself: columns and rows past the
    // file leave a count of 0, and 0 is divided by 1.
    std::memset(pic.img.pixels, 0x77, static_cast<size_t>(pic.img.row_bytes) * 120);
    ASSERT_TRUE(VP_Image_From_JPEG(&pic.img, p.c_str()));
    // Steps of 3 still test both sides of the edge: 99 is the file's last row and column, 102 the
    // first sample outside.
    for (int y = 0; y < 120; y += 3)
        for (int x = 0; x < 160; x += 3) {
            const uint8_t* px = pic.img.pixels + y * pic.img.row_bytes + 4 * x;
            if (x < 100 && y < 100) {
                const uint8_t g = ref[(static_cast<size_t>(y) * 100 + x) * 3];
                EXPECT_EQ(px[1], g);
                EXPECT_EQ(px[2], g);
                EXPECT_EQ(px[3], g);
            } else {
                EXPECT_EQ(px[1] | px[2] | px[3], 0) << x << "," << y;
            }
        }
}

TEST_F(Jpeg, TruncatedCorruptOrMissingFilesGiveFalse)
{
    const std::string good = path("good.jpg");
    write_jpeg(good, 320, 240, 3);
    FILE* f = std::fopen(good.c_str(), "rb");
    std::vector<uint8_t> bytes(200000);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    auto write_file = [&](const std::string& p, const std::vector<uint8_t>& b) {
        FILE* o = std::fopen(p.c_str(), "wb");
        if (!b.empty()) std::fwrite(b.data(), 1, b.size(), o);
        std::fclose(o);
    };
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});                                                   // empty
    bad.push_back(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 300));  // header only
    bad.push_back(std::vector<uint8_t>(500, 0x5A));                     // no JPEG at all
    // The header is whole here, so the damage shows only while lines are read: the library merely
    // warns about the early end, and on_message turns that warning into a failure.
    bad.push_back(std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));  // cut in half
    std::vector<uint8_t> flipped = bytes;
    // Starting at 2 keeps the two-byte start marker, so the file still passes as a JPEG and fails
    // on the segments behind it.
    for (size_t i = 2; i < 400 && i < flipped.size(); i += 3) flipped[i] ^= 0xA5;
    bad.push_back(flipped);                                              // a garbled header
    for (size_t k = 0; k < bad.size(); ++k) {
        write_file(path("bad.jpg"), bad[k]);
        Picture pic(160, 120);
        EXPECT_FALSE(VP_Image_From_JPEG(&pic.img, path("bad.jpg").c_str())) << k;
    }
    Picture pic(160, 120);
    EXPECT_FALSE(VP_Image_From_JPEG(&pic.img, path("missing.jpg").c_str()));
    // A 16-bit picture is refused by the argument check, before the file is opened.
    Picture p16(160, 120, 16);
    EXPECT_FALSE(VP_Image_From_JPEG(&p16.img, good.c_str()));
    // The same file read into a 32-bit picture succeeds, so the refusal above was due to the depth
    // alone.
    EXPECT_TRUE(VP_Image_From_JPEG(&pic.img, good.c_str()));
}

}  // namespace
