// Picture header: the extended form the program writes for its own sizes,
// the short form for the five standard sizes, and the reader that accepts
// exactly the options the encoder can produce (plus the deblocking filter).
//
// The source-format code of a custom size is 101 inside the extended type
// and the supplemental bytes carry a 32-bit time stamp and the frame
// importance; peers read this layout, so it stays as it is.
#include "video/h263/h263_internal.h"

namespace {

struct StdFormat {
    int width, height;
};
constexpr StdFormat standard_formats[5] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

constexpr uint32_t kPictureStart = 0x20;  // 22 bits: 17-bit start code + group 0

void ehc_putTimeStamp(BitWriter& w, uint32_t stamp)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        w.putbits(1, 1);
        w.putbits(8, (stamp >> shift) & 0xFF);
    }
}

void ehc_putFrameImportance(BitWriter& w, int importance)
{
    w.putbits(1, 1);
    w.putbits(8, static_cast<uint32_t>(importance) & 0xFF);
}

uint32_t ehc_getTimeStamp(BitReader& r)
{
    uint32_t stamp = 0;
    for (int i = 0; i < 4; ++i) {
        if (!r.getbits(1)) return 0;
        stamp = (stamp << 8) | r.getbits(8);
    }
    return stamp;
}

int ehc_getFrameImportance(BitReader& r) { return r.getbits(1) ? static_cast<int>(r.getbits(8)) : 0; }

bool ehc_getPictureHeader(BitReader& r, PictureParams& p, CodecOptions& o)
{
    p.tr = static_cast<int>(r.getbits(8));
    if (r.getbits(5) != 0x10) return false;  // type bits 1, 0, 0, 0, 0
    const int sf = static_cast<int>(r.getbits(3));
    if (sf == 0 || sf == 7) return false;
    if (sf != 6) {
        // Short form.
        p.format = sf - 1;
        p.width = standard_formats[p.format].width;
        p.height = standard_formats[p.format].height;
        o.plustype = 0;
        p.rounding = 0;
        p.coding_type = static_cast<int>(r.getbits(1));
        o.umv = static_cast<int>(r.getbits(1));
        o.sac = static_cast<int>(r.getbits(1));
        o.adv_pred = static_cast<int>(r.getbits(1));
        o.pb = static_cast<int>(r.getbits(1));
        o.aic = o.deblocking = o.slice = o.rps = o.isd = o.aiv = o.mq = 0;
        p.quant = static_cast<int>(r.getbits(5));
        if (r.getbits(1)) return false;  // continuous presence multipoint
    } else {
        o.plustype = 1;
        p.ufep = static_cast<int>(r.getbits(3));
        if (p.ufep > 1) return false;
        int esf = -1;
        if (p.ufep == 1) {
            esf = static_cast<int>(r.getbits(3));
            o.pcf = static_cast<int>(r.getbits(1));
            o.umv = static_cast<int>(r.getbits(1));
            o.sac = static_cast<int>(r.getbits(1));
            o.adv_pred = static_cast<int>(r.getbits(1));
            o.aic = static_cast<int>(r.getbits(1));
            o.deblocking = static_cast<int>(r.getbits(1));
            o.slice = static_cast<int>(r.getbits(1));
            o.rps = static_cast<int>(r.getbits(1));
            o.isd = static_cast<int>(r.getbits(1));
            o.aiv = static_cast<int>(r.getbits(1));
            o.mq = static_cast<int>(r.getbits(1));
            if (o.pcf || o.isd) return false;
            if (r.getbits(4) != 0x8) return false;
            o.pb = 0;
        }
        p.coding_type = static_cast<int>(r.getbits(3));
        if (r.getbits(1)) return false;  // RPR
        if (r.getbits(1)) return false;  // RRU
        p.rounding = static_cast<int>(r.getbits(1));
        if (r.getbits(3) != 0x1) return false;
        if (r.getbits(1)) return false;  // continuous presence multipoint
        if (p.ufep == 1) {
            if (esf == 5) {
                o.par = static_cast<int>(r.getbits(4));
                if (o.par != 2) return false;
                const int wi = static_cast<int>(r.getbits(9));
                if (!r.getbits(1)) return false;  // marker
                const int hi = static_cast<int>(r.getbits(9));
                p.format = 5;
                p.width = (wi + 1) * 4;
                p.height = hi * 4;
            } else if (esf >= 1 && esf <= 4) {
                p.format = esf - 1;
                p.width = standard_formats[p.format].width;
                p.height = standard_formats[p.format].height;
            } else {
                return false;  // 0, 6 and 7 name no size
            }
        }
    }
    // The encoder never sets these; their macroblock syntax is not decoded
    // (unrestricted vectors would also read outside the borderless planes).
    if (p.coding_type > 1) return false;
    if (o.umv || o.sac || o.adv_pred || o.pb || o.aic || o.slice || o.rps || o.aiv || o.mq) return false;
    p.quant = o.plustype ? static_cast<int>(r.getbits(5)) : p.quant;
    if (p.quant == 0) return false;  // would index below the strength table
    p.time_stamp = ehc_getTimeStamp(r);
    p.importance = ehc_getFrameImportance(r);
    p.final_flag = static_cast<int>(r.getbits(1));
    return !r.overrun;
}

}  // namespace

int CountBitsPicture(BitWriter& w, const PictureParams& p, const CodecOptions& o, size_t* deblocking_bit)
{
    const size_t start = w.bitcount();
    w.putbits(22, kPictureStart);
    w.putbits(8, static_cast<uint32_t>(p.tr) & 0xFF);
    w.putbits(5, 0x10);
    if (o.plustype) {
        w.putbits(3, 6);
        w.putbits(3, 1);  // UFEP: the option part follows
        w.putbits(3, p.format == 5 ? 5 : static_cast<uint32_t>(p.format + 1));
        w.putbits(1, 0);  // custom picture clock
        w.putbits(1, static_cast<uint32_t>(o.umv));
        w.putbits(1, static_cast<uint32_t>(o.sac));
        w.putbits(1, static_cast<uint32_t>(o.adv_pred));
        w.putbits(1, static_cast<uint32_t>(o.aic));
        if (deblocking_bit) *deblocking_bit = w.bitcount();
        w.putbits(1, static_cast<uint32_t>(o.deblocking));
        w.putbits(1, static_cast<uint32_t>(o.slice));
        w.putbits(1, static_cast<uint32_t>(o.rps));
        w.putbits(1, static_cast<uint32_t>(o.isd));
        w.putbits(1, static_cast<uint32_t>(o.aiv));
        w.putbits(1, static_cast<uint32_t>(o.mq));
        w.putbits(4, 0x8);
        w.putbits(3, static_cast<uint32_t>(p.coding_type));
        w.putbits(2, 0);  // RPR, RRU
        w.putbits(1, static_cast<uint32_t>(p.rounding));
        w.putbits(3, 0x1);
        w.putbits(1, 0);  // continuous presence multipoint
        if (p.format == 5) {
            w.putbits(4, 0x2);  // pixel aspect 12:11
            w.putbits(9, static_cast<uint32_t>(p.width / 4 - 1));
            w.putbits(1, 1);
            w.putbits(9, static_cast<uint32_t>(p.height / 4));
        }
        w.putbits(5, static_cast<uint32_t>(p.quant));
    } else {
        w.putbits(3, static_cast<uint32_t>(p.format + 1));
        w.putbits(1, static_cast<uint32_t>(p.coding_type));
        w.putbits(4, 0);  // UMV, SAC, advanced prediction, PB
        w.putbits(5, static_cast<uint32_t>(p.quant));
        w.putbits(1, 0);  // continuous presence multipoint
    }
    ehc_putTimeStamp(w, p.time_stamp);
    ehc_putFrameImportance(w, p.importance);
    w.putbits(1, 0);
    return static_cast<int>(w.bitcount() - start);
}

int ehc_getHeader(BitReader& r, PictureParams& p, CodecOptions& o)
{
    if (!r.startCode()) return 0;
    r.flushbits(17);
    const int gn = static_cast<int>(r.showbits(5));
    if (gn == 31) {
        r.flushbits(5);
        return 0;
    }
    if (gn != 0) return gn + 1;
    r.flushbits(5);
    return ehc_getPictureHeader(r, p, o) ? 1 : 0;
}

int standard_format_row(int width, int height)
{
    for (int i = 0; i < 5; ++i)
        if (standard_formats[i].width == width && standard_formats[i].height == height) return i;
    return -1;
}
