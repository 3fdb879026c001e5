// A synthetic screen for the screen-sharing tests: 16-bit big-endian pixels
// with random top bits (which sharing must ignore), rows with slack, and a
// change of a share of its 8x8 blocks per frame. Header-only.
#pragma once
#include <cstdint>
#include <vector>

struct SyntheticScreen {
    int32_t width, height, row_bytes;
    std::vector<uint8_t> bits;
    uint32_t seed;

    SyntheticScreen(int32_t w, int32_t h, uint32_t s) : width(w), height(h), row_bytes(w * 2 + 10), seed(s)
    {
        bits.assign(static_cast<size_t>(row_bytes) * static_cast<size_t>(h), 0);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) set(x, y, static_cast<uint16_t>(next()));
    }
    uint32_t next()
    {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    void set(int32_t x, int32_t y, uint16_t v)
    {
        uint8_t* p = bits.data() + static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x) * 2;
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    }
    uint16_t at(int32_t x, int32_t y) const
    {
        const uint8_t* p = bits.data() + static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x) * 2;
        return static_cast<uint16_t>((p[0] << 8) | p[1]);
    }
    // Repaints about percent of the 8x8 blocks with new pixels.
    void change(int32_t percent)
    {
        for (int32_t by = 0; by < (height + 7) / 8; by++)
            for (int32_t bx = 0; bx < (width + 7) / 8; bx++) {
                if (static_cast<int32_t>(next() % 100) >= percent) continue;
                for (int32_t y = by * 8; y < by * 8 + 8 && y < height; y++)
                    for (int32_t x = bx * 8; x < bx * 8 + 8 && x < width; x++)
                        set(x, y, static_cast<uint16_t>(next()));
            }
    }
    // True when the picture (row_bytes apart, big-endian unless swapped)
    // holds this screen with every top bit cleared.
    bool shown_in(const uint8_t* picture, int32_t picture_row_bytes, bool swapped = false) const
    {
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) {
                const uint8_t* p = picture + static_cast<size_t>(y) * picture_row_bytes + static_cast<size_t>(x) * 2;
                const uint16_t v = swapped ? static_cast<uint16_t>((p[1] << 8) | p[0])
                                           : static_cast<uint16_t>((p[0] << 8) | p[1]);
                if (v != (at(x, y) & 0x7FFF)) return false;
            }
        return true;
    }
};
