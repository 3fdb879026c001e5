// Decoder: instances with their four per-importance buffers and reference
// slots, the layers shared by all decoders of one width, and the picture
// loop that reads macroblocks and reconstructs them.
//
// Pictures come from any party. Everything read stays inside the received
// bytes plus the three appended end bytes; a read that reaches the end ends
// the picture. A picture whose size (rounded up to 16) is not the
// instance's, or that announces an option the encoder never uses, is
// refused before anything is written. After a bit error the loop skips to
// the next start code and the macroblocks in between keep their older
// content. Main thread only; decoders of one width must not run at once.
#include "video/h263/h263_decoder.h"

#include <cstring>
#include <new>

#include "video/h263/h263_transform.h"

DecoderLayer* decLayerPtrAG[4] = {};
int di_allocatedAG[4] = {};

namespace {

int g_last_frame_id = 0;  // frame identifier of the last group header read, for the whole module

int size_class(int width)
{
    switch (width) {
    case 160: return 0;
    case 320: return 1;
    case 640: return 2;
    case 80: return 3;
    default: return -1;
    }
}

// Zeroes one block of coefficients with plain vector stores (a string
// store's start-up costs more than the 128 bytes themselves).
inline void clear_block(int16_t* p)
{
    using Lane = int16_t __attribute__((vector_size(16)));
    Lane* v = reinterpret_cast<Lane*>(p);  // blocks are 16-byte aligned
    v[0] = v[1] = v[2] = v[3] = v[4] = v[5] = v[6] = v[7] = Lane{};
}

enum Step { GOB_DATA = 0, MB_DATA = 2, BLOCK_DATA = 3, RECONSTRUCT = 5, RESYNC = 6, END = 8 };

struct PictureLoop {
    DecoderLayer& L;
    BitReader& r;
    FrameBuffer* cur;
    const FrameBuffer* ref;
    int cols, rows, total;
    int col = 0, row = 0;
    int gn = 0;
    bool err = false;
    bool first_step = true;
    bool group_start = false;
    bool began_with_group = false;
    int quant = 0;
    // Deblocking row by row behind the reconstruction (see run): the
    // macroblock rows whose band is filtered.
    bool deblock_behind = false;
    int deblocked = 0;
    // The reading lookups, fetched once per picture.
    const VlcLut& mv_codes = TMNMVtab();
    const VlcLut& mcbpc_inter = MCBPCtab();
    const VlcLut& mcbpc_intra = MCBPCtabintra();
    const VlcLut& cbpy_codes = CBPYtab();
    const VlcLut& coef_codes = DCT3Dtab();

    void fail(const char* module, const char* msg)
    {
        error(module, msg, 2);
        err = true;
    }

    int getGOBData()
    {
        if (!r.startCode()) return END;
        r.flushbits(17);
        const int n = static_cast<int>(r.getbits(5));
        const int fid = static_cast<int>(r.getbits(2));
        const int gq = static_cast<int>(r.getbits(5));
        // A picture that begins with a group header under a new frame
        // identifier takes the other coding type of the last header.
        if (began_with_group && fid != g_last_frame_id) L.pic.coding_type ^= 1;
        g_last_frame_id = fid;
        began_with_group = false;
        if (n >= rows || n == 0) {
            fail("dec_pic", "GN out of range");
            return RESYNC;
        }
        if (gq == 0) {
            fail("dec_pic", "GN out of range");  // a zero quantiser cannot be used: resync
            return RESYNC;
        }
        row = n;
        col = 0;
        quant = gq;
        group_start = true;
        return MB_DATA;
    }

    int read_mvd(int* out)
    {
        const int mag = r.getvlc(mv_codes);
        if (mag < 0) return 0;
        *out = (mag != 0 && r.getbits(1)) ? -mag : mag;
        return 1;
    }

    int getMBData()
    {
        MacroblockRecord& mb = L.grid.at(row, col);
        mb.quant = quant;
        mb.done = 0;
        if (L.pic.coding_type == 1 && r.getbits(1)) {
            mb.cod = 1;
            mb.mode = MODE_INTER;
            mb.cbp = 0;
            mb.mv = MotionVector{};
        } else {
            mb.cod = 0;
            const int mcbpc = r.getvlc(L.pic.coding_type == 1 ? mcbpc_inter : mcbpc_intra);
            if (mcbpc < 0) {
                fail("dec_vlc", L.pic.coding_type == 1 ? "Invalid MCBPC code" : "Invalid MCBPCintra code");
                return RESYNC;
            }
            if (mcbpc == kVlcStuffing) return MB_DATA;
            const int mode = mcbpc & 7;
            const int cbpc = mcbpc >> 4;
            int cbpy = r.getvlc(cbpy_codes);
            if (cbpy < 0) {
                fail("dec_vlc", "Invalid CBPY code");
                return RESYNC;
            }
            if (!is_intra(mode)) cbpy = 15 - cbpy;
            mb.mode = static_cast<uint8_t>(mode);
            mb.cbp = static_cast<uint8_t>(cbpy * 4 + cbpc);
            if (mode == MODE_INTER4V || mode == MODE_INTER4V_Q) {
                fail("dec_pic", "8x8 vectors not allowed in normal prediction mode");
                return RESYNC;
            }
            if (mode == MODE_INTER_Q || mode == MODE_INTRA_Q) {
                static const int dq[4] = {-1, -2, 1, 2};
                quant += dq[r.getbits(2)];
                if (quant < 1 || quant > 31) {
                    quant = quant < 1 ? 1 : 31;
                    fail("dec_pic", "Quantizer out of range: clipping");
                }
                mb.quant = quant;
            }
            if (!is_intra(mode)) {
                int dx, dy;
                if (!read_mvd(&dx) || !read_mvd(&dy)) {
                    fail("dec_vlc", "Invalid motion_vector code");
                    return RESYNC;
                }
                int px, py;
                findPMV(L.grid, col, row, &px, &py, group_start);
                int vx = px + dx, vy = py + dy;
                vx = vx >= 32 ? vx - 64 : vx < -32 ? vx + 64 : vx;
                vy = vy >= 32 ? vy - 64 : vy < -32 ? vy + 64 : vy;
                const int x0 = col * 16 + (vx >> 1), y0 = row * 16 + (vy >> 1);
                if (x0 < 0 || x0 + 16 + (vx & 1) > cur->width) {
                    fail("dec_pic", "mvx out of range: searching for sync\n");
                    return RESYNC;
                }
                if (y0 < 0 || y0 + 16 + (vy & 1) > cur->height) {
                    fail("dec_pic", "mvy out of range: searching for sync\n");
                    return RESYNC;
                }
                mb.mv = MotionVector{vx >> 1, vy >> 1, vx & 1, vy & 1, 0};
            } else {
                mb.mv = MotionVector{};
            }
        }
        if (err) return RESYNC;
        return (col == 0 && row == 0) ? BLOCK_DATA : RECONSTRUCT;
    }

    // Coefficients of one block, dequantised as they are read. Each event
    // is taken from one 32-bit window at the read position: the code, then
    // its sign bit or the escape's last, run and level (at most 22 bits).
    // Bits past the end read as 0 in the window as they do through the
    // reader (the buffer's slack is zero), and a position past the end is
    // brought back to it and marks the reader overrun, as a read would.
    bool getBlock(int16_t* coef, int start, int q)
    {
        const VlcLut& t = coef_codes;
        const uint8_t* const buf = r.buf;
        const size_t end = r.size * 8;
        size_t pos = r.pos;
        bool ok = true;
        for (int i = start;;) {
            uint64_t w;
            std::memcpy(&w, buf + (pos >> 3), 8);  // pos <= end: inside the slack at worst
            const uint32_t v = static_cast<uint32_t>((__builtin_bswap64(w) << (pos & 7)) >> 32);
            const uint32_t code = v >> (32 - t.bits);
            const int s = t.sym[code];
            if (s < 0) {
                error("dec_blk", "invalid Huffman code in getBlock()", 2);
                ok = false;
                break;
            }
            const int len = t.len[code];
            const uint32_t rest = v << len;
            int last, run, level;
            if (s == kVlcEscape) {
                last = static_cast<int>(rest >> 31);
                run = static_cast<int>((rest >> 25) & 63);
                level = static_cast<int>((rest >> 17) & 255);
                pos += static_cast<size_t>(len) + 15;
                if (level > 127) level -= 256;
            } else {
                last = s >> 12;
                run = (s >> 4) & 0xFF;
                level = (rest >> 31) ? -(s & 15) : s & 15;
                pos += static_cast<size_t>(len) + 1;
            }
            if (pos > end) {
                pos = end;
                r.overrun = true;
            }
            if (level == -128) {
                error("dec_blk", "invalid Huffman code in getBlock()", 2);
                ok = false;
                break;
            }
            i += run;
            if (i > 63) {
                error("dec_blk", "DCT coeff index (i) out of bounds", 2);
                ok = false;
                break;
            }
            coef[zig_zag_scan[i]] = static_cast<int16_t>(dequant_level(level, q));
            ++i;
            if (last) break;
            if (r.overrun) {
                ok = false;
                break;
            }
        }
        r.pos = pos;
        return ok;
    }

    int getBlockData()
    {
        MacroblockRecord& mb = L.grid.at(row, col);
        if (mb.cod) {
            mb.done = 1;
            return RESYNC;
        }
        const bool intra = is_intra(mb.mode);
        // A macroblock read but not yet rebuilt keeps its blocks in its own
        // slot.
        if (L.work_owner >= 0 && L.work_owner != mb.position &&
            L.grid.slots[static_cast<size_t>(L.work_owner)].done)
            std::memcpy(L.coef[static_cast<size_t>(L.work_owner)].c, L.work.c, sizeof(BlockSet));
        if (L.blocks_in_work) L.work_owner = mb.position;
        // Only coded blocks are read by the inverse transform; an uncoded
        // intra block needs its DC alone.
        BlockSet& coef = L.blocks_in_work ? L.work.c : L.coef[static_cast<size_t>(mb.position)].c;
        if (!intra) {
            // Coded blocks only, in order (block b is bit 5 - b).
            for (unsigned left = mb.cbp; left;) {
                const int b = __builtin_clz(left) - 26;
                left &= ~(32u >> b);
                clear_block(coef[b]);
                if (!getBlock(coef[b], 0, mb.quant)) {
                    err = true;
                    return RESYNC;
                }
            }
            mb.done = 1;
            return RESYNC;
        }
        for (int b = 0; b < 6; ++b)
            if (mb.cbp & (32 >> b)) clear_block(coef[b]);
        for (int b = 0; b < 6; ++b) {
            int dc = static_cast<int>(r.getbits(8));
            if (dc == 128) error("dec_blk", "Illegal DC-coeff: 1000000", 2);
            if (dc == 255) dc = 128;
            coef[b][0] = static_cast<int16_t>(dc * 8);
            if ((mb.cbp & (32 >> b)) && !getBlock(coef[b], 1, mb.quant)) {
                err = true;
                return RESYNC;
            }
        }
        mb.done = 1;
        return RESYNC;
    }

    int ReconstructMB()
    {
        const int idx = col + row * cols - 1;
        if (idx < 0 || idx >= total || !cur) return END;
        const int pc = col > 0 ? col - 1 : cols - 1, pr = col > 0 ? row : row - 1;  // col is always below cols
        MacroblockRecord& mb = L.grid.at(pr, pc);
        // Only a macroblock whose data were read completely in this picture
        // is rebuilt; one skipped by a resync keeps the older content.
        if (mb.done) {
            if (!is_intra(mb.mode) && !ref) return END;
            const BlockSet& coef =
                L.work_owner == mb.position ? L.work.c : L.coef[static_cast<size_t>(mb.position)].c;
            decode_macroblock(mb, coef, ref, *cur, pc, pr, L.pic.rounding);
            mb.done = 0;
        }
        // Rows up to pr are final: the band above, while it is still in cache.
        if (deblock_behind && pc == cols - 1 && pr > deblocked) {
            ehc_DeblockRows(*cur, L.grid, deblocked, pr);
            deblocked = pr;
        }
        return col + row * cols < total ? BLOCK_DATA : END;
    }

    int Resync()
    {
        int idx = col + row * cols;
        if (!first_step) {
            ++idx;
            if (++col == cols) col = 0, ++row;
        }
        first_step = false;
        if (col == 0) group_start = false;
        if (idx == 0 && gn != 0) {
            group_start = true;
            col = 0;
            row = gn;
            return GOB_DATA;
        }
        if (idx >= total) return RECONSTRUCT;
        if (err) {
            error("dec_pic", "A Fault Condition Has Occurred - Resyncing", 2);
            if (!r.startCode()) return END;
            err = false;
        }
        if (r.showbits(22) < 64) {
            if (!r.startCode()) return END;
            const int v = static_cast<int>(r.showbits(22));
            if (v == 63 || v == 32) return END;
            gn = v - 32;
            col = 0;
            row = gn;
            if (gn >= rows) {
                fail("dec_pic", "GN out of range");
                return RESYNC;
            }
            return GOB_DATA;
        }
        return MB_DATA;
    }

    // in_order: the data hold no start code before the appended end code,
    // so macroblocks are read and rebuilt in raster order only, and once
    // the last macroblock of row r is reached no row up to r, nor its
    // records, changes again. Band r - 1 is then deblocked at once, with
    // the result of filtering the whole picture at its end.
    void run(int first_gn, bool in_order)
    {
        deblock_behind = L.deblock_behind && in_order && cur && L.opt.deblocking;
        gn = first_gn;
        began_with_group = first_gn != 0;
        L.grid.prepare_guards();
        L.work_owner = -1;
        for (int rr = 0; rr < rows; ++rr)
            for (int cc = 0; cc < cols; ++cc) L.grid.at(rr, cc).done = 0;
        quant = L.pic.quant;
        int step = RESYNC;
        while (step != END) {
            if (r.overrun) break;
            switch (step) {
            case GOB_DATA: step = getGOBData(); break;
            case MB_DATA: step = getMBData(); break;
            case BLOCK_DATA: step = getBlockData(); break;
            case RECONSTRUCT: step = ReconstructMB(); break;
            default: step = Resync(); break;
            }
        }
        if (cur && L.opt.deblocking) ehc_DeblockRows(*cur, L.grid, deblocked, rows);
    }
};

void free_layer(DecoderLayer* l) { delete l; }

// Whether the n data bytes of buf (followed by the end code 00 00 FC) hold
// no start code, that is no 16 zero bits in a row, from byte `from` on. Such
// a run takes in a whole zero byte; a run that reaches the end code is the
// end of the picture.
bool no_start_code_ahead(const uint8_t* buf, size_t n, size_t from)
{
    size_t i = from;
    while (i < n) {
        const void* z = std::memchr(buf + i, 0, n - i);
        if (!z) return true;
        const size_t j = static_cast<size_t>(static_cast<const uint8_t*>(z) - buf);
        size_t m = j;
        while (buf[m] == 0) ++m;  // stops at the end code's FC at the latest
        if (m >= n) return true;
        const int before = j > 0 ? __builtin_ctz(buf[j - 1] | 0x100) : 0;
        const int after = __builtin_clz(static_cast<unsigned>(buf[m])) - 24;
        if (before + 8 * static_cast<int>(m - j) + after >= 16) return false;
        i = m;
    }
    return true;
}

}  // namespace

H263Decoder* decoderInit(int width, int height)
{
    const int cls = size_class(width);
    if (cls < 0 || height <= 0) return nullptr;
    const int w = (width + 15) & ~15, h = (height + 15) & ~15;
    if (h / 16 > kMaxMbRows) return nullptr;
    if (!initCodec()) return nullptr;
    H263Decoder* d = new (std::nothrow) H263Decoder;
    if (!d) return nullptr;
    bool ok = true;
    for (FrameBuffer*& f : d->frame) ok = ok && (f = allocateFrame(w, h)) != nullptr;
    DecoderLayer* layer = decLayerPtrAG[cls];
    bool new_layer = false;
    if (ok && !layer) {
        layer = new (std::nothrow) DecoderLayer;
        new_layer = true;
        ok = layer && layer->grid.init(w / 16, kMaxMbRows);
        if (ok) {
            try {
                layer->coef.resize(layer->grid.slots.size());
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
        if (ok) {
            layer->pic.width = 0;  // no header read yet
            layer->pic.height = 0;
        }
    }
    if (!ok) {
        for (FrameBuffer* f : d->frame) FreeFrame(f);
        if (new_layer) free_layer(layer);
        delete d;
        return nullptr;
    }
    if (new_layer) {
        decLayerPtrAG[cls] = layer;
        di_allocatedAG[cls] = 0;
    }
    di_allocatedAG[cls]++;
    d->layer = layer;
    d->size_class = cls;
    return d;
}

int decodeFrame(H263Decoder* d, const uint8_t* data, int length)
{
    if (!d) return 3;
    DecoderLayer& L = *d->layer;
    if (length < 0) length = 0;
    const size_t n = static_cast<size_t>(length);
    // Data, the end code 00 00 FC, and slack for the reader's 8-byte loads.
    if (L.buf.size() < n + 3 + 8) {
        try {
            L.buf.assign(n + 3 + 8, 0);
        } catch (const std::bad_alloc&) {
            return 3;
        }
    }
    if (n) std::memcpy(L.buf.data(), data, n);
    L.buf[n] = 0x00;
    L.buf[n + 1] = 0x00;
    L.buf[n + 2] = 0xFC;
    std::memset(L.buf.data() + n + 3, 0, 8);
    BitReader& r = L.bits;
    r.init(L.buf.data(), n + 3);

    PictureParams p = L.pic;
    CodecOptions o = L.opt;
    const int h = ehc_getHeader(r, p, o);
    if (h <= 0) return 2;
    if (h > 1) {
        if (p.width == 0) return 2;  // no picture header to take the parameters from
        r.pos -= 17;                 // leave the group start code for the loop to read
    }
    const FrameBuffer& f0 = *d->frame[0];
    if (((p.width + 15) & ~15) != f0.width || ((p.height + 15) & ~15) != f0.height) return 2;
    L.pic = p;
    L.opt = o;
    const int imp = p.importance;
    if (imp > 3) return 3;
    FrameBuffer* cur = d->frame[imp];
    FrameBuffer* ref = d->ref[imp];
    if (!ref && !(p.coding_type == 0 && imp == 0)) return 3;

    PictureLoop loop{L, r, cur, ref, f0.width / 16, f0.height / 16, (f0.width / 16) * (f0.height / 16)};
    loop.run(h - 1, no_start_code_ahead(L.buf.data(), n, r.pos / 8));

    if (imp < 3) {
        for (int k = imp + 1; k <= 3; ++k) d->ref[k] = d->frame[imp];
    } else {
        d->ref[3] = d->frame[3];
        std::swap(d->frame[2], d->frame[3]);
    }
    return 0;
}

const uint8_t* getDecLum(const H263Decoder* d) { return d->ref[3] ? d->ref[3]->y : nullptr; }
const uint8_t* getDecCb(const H263Decoder* d) { return d->ref[3] ? d->ref[3]->cb : nullptr; }
const uint8_t* getDecCr(const H263Decoder* d) { return d->ref[3] ? d->ref[3]->cr : nullptr; }

void decoderDispose(H263Decoder* d)
{
    if (!d) return;
    for (FrameBuffer* f : d->frame) FreeFrame(f);
    const int cls = d->size_class;
    if (--di_allocatedAG[cls] == 0) {
        free_layer(decLayerPtrAG[cls]);
        decLayerPtrAG[cls] = nullptr;
    }
    delete d;
}
